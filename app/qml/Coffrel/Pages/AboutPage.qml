import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The about page: the product's logo, name and running version (UpdateManager.currentVersion),
// the manual update check and the two legal links. The main window runs the check on
// checkUpdateRequested and sets both addresses; a link whose address is empty does nothing.
// Links open in the system browser (ExternalLinks).
Rectangle {
    id: page

    property url userAgreementUrl: ""
    property url historyVersionUrl: ""

    signal checkUpdateRequested

    color: Theme.Colors.backgroundWhite

    // Opens `address` in the system browser; false, opening nothing, for an empty address.
    function openLink(address) {
        if (String(address) === "")
            return false
        ExternalLinks.open(String(address))
        return true
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64

        Text {
            objectName: "headerText"
            anchors.left: parent.left
            anchors.leftMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("About")
            color: Theme.Colors.textHeading
            font.pixelSize: 24
            font.weight: Font.Medium
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: "#e6e6e6"
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Image {
            objectName: "logo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            Layout.preferredHeight: 200
            source: "qrc:/icons/CoffrelLogoRounded.svg"
            sourceSize: Qt.size(400, 400)
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        SelectableText {
            objectName: "titleText"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Coffrel Console")
            color: Theme.Colors.primary
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }

        SelectableText {
            objectName: "versionText"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Current Version: ") + UpdateManager.currentVersion
            color: Theme.Colors.textPrimary
            font.pixelSize: 20
        }

        PrimaryButton {
            objectName: "checkUpdateButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: qsTr("Check for Updates")
            onClicked: page.checkUpdateRequested()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        spacing: 12

        LinkText {
            objectName: "userAgreementLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("User Agreement")
            fontSize: 12
            onClicked: page.openLink(page.userAgreementUrl)
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 16
            color: "#d9d9d9"
        }
        LinkText {
            objectName: "versionHistoryLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Version History")
            fontSize: 12
            onClicked: page.openLink(page.historyVersionUrl)
        }
    }
}
