import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The sign-in error overlay: over its whole area, the title, the reason and the button that
// starts the sign-in again. It takes every press, so that nothing behind it reacts. The view
// that shows it gives the texts.
Rectangle {
    id: overlay

    property string title: ""
    property string message: ""
    property string buttonText: ""

    signal retryRequested

    color: Theme.Colors.backgroundSidebar

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 480)
        spacing: 16

        Text {
            objectName: "loginErrorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: overlay.title
            textFormat: Text.PlainText
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h2
            font.bold: true
        }

        Text {
            objectName: "loginErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: overlay.message
            textFormat: Text.PlainText
            color: Theme.Colors.textSecondary
            font.pixelSize: Theme.Typography.body
        }

        PrimaryButton {
            objectName: "reloginButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: overlay.buttonText
            onClicked: overlay.retryRequested()
        }
    }
}
