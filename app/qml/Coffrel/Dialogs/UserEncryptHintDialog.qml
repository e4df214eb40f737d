import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Tells a user who is not the creator of a security domain why "Encrypt Files" does nothing for
// them. Both buttons only close it.
BaseDialog {
    id: dialog

    title: qsTr("Encrypt File")
    dialogWidth: 448

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Image {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            source: "qrc:/icons/icon-info.svg"
            sourceSize.width: 18
            sourceSize.height: 18
        }

        Text {
            objectName: "hintText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Encryption can only be performed by the security domain creator. As a user, you only need to receive the encrypted files and import them into a security domain instance to use them normally.")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            lineHeight: 1.3
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 4
        spacing: 12

        SecondaryButton {
            objectName: "cancelButton"
            accent: true
            text: qsTr("Cancel")
            onClicked: dialog.close()
        }

        PrimaryButton {
            objectName: "okButton"
            text: qsTr("OK")
            onClicked: dialog.close()
        }
    }
}
