import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The error notice: centred over an area of its parent (areaLeft, areaWidth), 24 px from the
// top, as wide as its text (wrapping at any character beyond the area's width less 48 px),
// closed 4 s after it opened or its text was replaced, but never while the pointer is over it,
// so that its text (an address, say) can be selected and copied. It takes no focus and blocks
// nothing.
Popup {
    id: notice

    property string text: ""
    // The area the notice is centred over, in its parent's coordinates.
    property real areaLeft: 0
    property real areaWidth: parent ? parent.width : 0
    readonly property int maxWidth: Math.max(320, areaWidth - 48)
    // What is left for the text beside the 16 px icon and the 8 px gap.
    readonly property int textRoom: maxWidth - leftPadding - rightPadding - 16 - 8
    // The text's width on one line, with a pixel to spare against rounding.
    readonly property int naturalTextWidth: Math.ceil(noticeMetrics.advanceWidth) + 1

    // Shows `message`: opens the notice, or replaces its text, and starts its time again.
    function show(message) {
        text = message
        noticeTimer.restart()
        if (!opened)
            open()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: areaLeft + (areaWidth - width) / 2
    y: 24
    width: Math.min(maxWidth, leftPadding + rightPadding + 16 + 8 + naturalTextWidth)
    padding: 12
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        implicitHeight: 46
        color: Theme.Colors.backgroundWhite
        border.width: 1
        border.color: "#fecaca"
        radius: 8
    }

    Row {
        spacing: 8

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: "qrc:/icons/icon-error.svg"
            sourceSize: Qt.size(32, 32)
        }

        SelectableText {
            objectName: "errorNoticeText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(notice.naturalTextWidth, notice.textRoom)
            text: notice.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.Colors.textPrimary
            font.pixelSize: Theme.Typography.body
        }
    }

    HoverHandler {
        id: noticeHover
    }

    // The text's width on one line, before any wrapping.
    TextMetrics {
        id: noticeMetrics
        text: notice.text
        font.pixelSize: Theme.Typography.body
    }

    Timer {
        id: noticeTimer
        objectName: "errorNoticeTimer"
        interval: 4000
        onTriggered: {
            if (noticeHover.hovered)
                restart()
            else
                notice.close()
        }
    }
}
