import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The prompt for an installer downloaded earlier: the question, the version, "Later" and
// "Install Now" (which starts the installer through UpdateManager). The view that shows it
// gives the texts and decides where it sits and what closing it means; installChosen tells
// whether it was closed by "Install Now".
BaseDialog {
    id: prompt

    property bool installChosen: false
    property string questionText: ""
    property string versionText: ""
    property string laterText: ""
    property string installText: ""

    dialogWidth: 448

    Text {
        objectName: "pendingInstallText"
        Layout.fillWidth: true
        text: prompt.questionText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.Colors.textPrimary
        font.pixelSize: Theme.Typography.body
    }

    Text {
        objectName: "pendingInstallVersion"
        Layout.fillWidth: true
        text: prompt.versionText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.Colors.textSecondary
        font.pixelSize: Theme.Typography.body
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 12

        SecondaryButton {
            objectName: "pendingInstallLaterButton"
            accent: true
            text: prompt.laterText
            onClicked: prompt.close()
        }

        PrimaryButton {
            objectName: "pendingInstallNowButton"
            text: prompt.installText
            onClicked: {
                prompt.installChosen = true
                prompt.close()
                UpdateManager.installUpdate()
            }
        }
    }
}
