import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The end of a failed encryption: the reason, as a link to the guide about sealed files, with
// "Contact Support" and "Retry". The owner reopens the encryption dialog on retryRequested.
BaseDialog {
    id: popup

    // Why the run failed (a bridge text or one of the dialog's own messages).
    property string errorText: ""

    signal retryRequested
    signal contactSupportRequested

    function openGuide() {
        ExternalLinks.open(AppConfig.sealedFileGuideUrl())
    }

    title: qsTr("Encryption Failed")
    dialogWidth: 448

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 64
        implicitHeight: 64
        radius: 32
        color: "#FFE2E2"

        Image {
            anchors.centerIn: parent
            source: "qrc:/icons/icon-update-failed.svg"
            sourceSize.width: 40
            sourceSize.height: 40
        }
    }

    Text {
        objectName: "heading"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Encryption Failed")
        color: Theme.Colors.textHeading
        font.pixelSize: Theme.Typography.h3
        font.weight: Font.DemiBold
    }

    Text {
        id: failureText
        objectName: "failureText"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        // The reason comes from outside (file paths, the crypto worker's texts): every part is
        // escaped, only the link is ours.
        textFormat: Text.RichText
        text: Theme.Utils.escapeHtml(qsTr("File encryption failed. Reason: "))
              + "<a href=\"guide\" style=\"color:" + Theme.Colors.primary + "\">"
              + Theme.Utils.escapeHtml(popup.errorText) + "</a>" + "，"
              + Theme.Utils.escapeHtml(
                  qsTr(" You may try encrypting again or contact support for help."))
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.body
        lineHeight: 1.3
        onLinkActivated: popup.openGuide()

        HoverHandler {
            cursorShape: failureText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 4
        spacing: 12

        SecondaryButton {
            objectName: "contactButton"
            accent: true
            text: qsTr("Contact Support")
            onClicked: {
                popup.close()
                popup.contactSupportRequested()
            }
        }

        PrimaryButton {
            objectName: "retryButton"
            text: qsTr("Retry")
            onClicked: {
                popup.close()
                popup.retryRequested()
            }
        }
    }
}
