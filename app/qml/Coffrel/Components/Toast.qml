import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// A toast: a success mark and one line of text that slides down over an area of its parent
// (areaLeft, areaWidth), 60 px from the top, and closes `duration` ms after it was shown or its
// text was replaced. The text comes from the view that shows it.
Popup {
    id: toast

    property string text: ""
    // How long the toast stays, in ms.
    property int duration: 2000
    // The area the toast is centred over, in its parent's coordinates.
    property real areaLeft: 0
    property real areaWidth: parent ? parent.width : 0

    // Shows `message` (or the text already set): opens the toast, or replaces its text, and
    // starts its time again.
    function show(message) {
        if (message !== undefined)
            text = message
        toastTimer.restart()
        if (!opened)
            open()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: areaLeft + (areaWidth - width) / 2
    y: 60
    padding: 12
    leftPadding: 16
    rightPadding: 16

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: 30
            to: 60
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    background: Rectangle {
        color: Theme.Colors.backgroundWhite
        border.width: 1
        border.color: Theme.Colors.border
        radius: 8
    }

    contentItem: Row {
        spacing: 8

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            source: "qrc:/icons/icon-check-success.svg"
            sourceSize: Qt.size(40, 40)
        }

        Text {
            objectName: "toastText"
            anchors.verticalCenter: parent.verticalCenter
            text: toast.text
            textFormat: Text.PlainText
            color: Theme.Colors.textPrimary
            font.pixelSize: Theme.Typography.body
        }
    }

    Timer {
        id: toastTimer
        interval: toast.duration
        onTriggered: toast.close()
    }
}
