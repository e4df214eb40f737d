import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The end of a successful encryption: says what to do with the sealed file, links to the guide
// about sealed files, opens the folder the file went to and, when the active server profile has
// a file-transfer service, offers to send the file to the command-line peer.
BaseDialog {
    id: popup

    // The folder the run wrote to; "Open File Save Directory" opens it.
    property string encryptOutputDir: ""
    // The sealed file of the run; empty when the run produced none.
    property string encryptedFilePath: ""

    // "Transfer File" needs a sealed file and a transfer service in the active profile.
    readonly property bool transferAvailable: encryptedFilePath !== ""
                                              && AppConfig.transferSignalUrl() !== ""

    signal sendToCliRequested(string filePath)

    function openGuide() {
        ExternalLinks.open(AppConfig.sealedFileGuideUrl())
    }

    // PathManager cleans the folder, creates it when missing and hands the desktop its
    // QUrl::fromLocalFile address, so blanks, "#", "%" and non-ASCII names survive.
    function openOutputDir() {
        PathManager.openPath(encryptOutputDir)
        close()
    }

    title: qsTr("Encryption Successful")
    dialogWidth: 448

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 64
        implicitHeight: 64
        radius: 32
        color: "#DCFCE7"

        Image {
            anchors.centerIn: parent
            source: "qrc:/icons/icon-check-success.svg"
            sourceSize.width: 40
            sourceSize.height: 40
        }
    }

    Text {
        objectName: "heading"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Encryption Successful")
        color: Theme.Colors.textHeading
        font.pixelSize: Theme.Typography.h3
        font.weight: Font.DemiBold
    }

    Text {
        objectName: "successText"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("File encryption successful! You can send the encrypted file to the recipient. After importing it into their security domain instance, they will be able to use it normally.")
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.body
        lineHeight: 1.3
    }

    LinkText {
        objectName: "guideLink"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("View Encrypted File Guide")
        onClicked: popup.openGuide()
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 4
        spacing: 12

        SecondaryButton {
            objectName: "openDirButton"
            accent: true
            text: qsTr("Open File Save Directory")
            onClicked: popup.openOutputDir()
        }

        PrimaryButton {
            objectName: "transferButton"
            visible: popup.transferAvailable
            text: qsTr("Transfer File")
            onClicked: {
                const file = popup.encryptedFilePath
                popup.close()
                popup.sendToCliRequested(file)
            }
        }
    }
}
