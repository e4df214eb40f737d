import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// The check-failed notice: 320 x 60 over an area of its parent (areaLeft, areaWidth), 60 px
// from the top, 4 s, for a text of up to two lines there. A longer text (the manual-install
// message with the folder of the installer) widens the notice up to the area's width less
// 48 px, and then makes it taller, so that no line of it is cut.
Popup {
    id: notice

    property string text: ""
    // The area the notice is centred over, in its parent's coordinates.
    property real areaLeft: 0
    property real areaWidth: parent ? parent.width : 0
    readonly property int maxWidth: Math.max(320, areaWidth - 48)
    // Beside the text: the paddings, the 20 px icon and the 8 px gap.
    readonly property int textSpacing: leftPadding + rightPadding + 28
    readonly property bool fitsFixedSize: fixedLayout.lineCount <= 2
    // The widest line of the text, unwrapped, with a pixel to spare against rounding.
    readonly property int naturalTextWidth: Math.ceil(naturalLayout.implicitWidth) + 1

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
    width: fitsFixedSize ? 320 : Math.min(maxWidth, Math.max(320, textSpacing + naturalTextWidth))
    height: fitsFixedSize ? 60
                          : Math.max(60, Math.ceil(textItem.implicitHeight) + topPadding
                                     + bottomPadding)
    x: areaLeft + (areaWidth - width) / 2
    y: 60
    padding: 12
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        color: Theme.Colors.backgroundWhite
        border.width: 1
        border.color: "#fee2e2"
        radius: 8
    }

    contentItem: Row {
        spacing: 8

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            source: "qrc:/icons/icon-warnning.svg"
            sourceSize: Qt.size(40, 40)
        }

        Text {
            id: textItem
            objectName: "checkFailedText"
            anchors.verticalCenter: parent.verticalCenter
            width: notice.availableWidth - 28
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: notice.fitsFixedSize ? 2 : 8
            elide: Text.ElideRight
            color: "#ef4444"
            font.pixelSize: Theme.Typography.body
        }
    }

    // The text as the fixed size lays it out, and unwrapped (its widest line).
    Text {
        id: fixedLayout
        visible: false
        width: 320 - notice.textSpacing
        text: notice.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: textItem.font
    }
    Text {
        id: naturalLayout
        visible: false
        text: notice.text
        textFormat: Text.PlainText
        font: textItem.font
    }

    Timer {
        id: noticeTimer
        interval: 4000
        onTriggered: notice.close()
    }
}
