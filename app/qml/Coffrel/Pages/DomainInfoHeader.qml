import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The head of the security domain detail page: the domain's name, "View Feature Guide", "How to
// Instantiate?" and "Encrypt Files". The header only asks; the page acts on its signals.
//
// "Encrypt Files" is disabled only for the creator while an encryption is being set up
// (`encryptButtonBusy`). A user who is not the creator gets encryptUserHintRequested; the
// creator of a domain without a public key gets errorOccurred; otherwise encryptRequested, also
// for an inactive domain (the encryption dialog refuses there).
Item {
    id: header

    property string domainName: ""
    property bool isCreator: false
    property bool isDomainInactive: false
    property bool encryptButtonBusy: false
    property string domainPubKey: ""

    readonly property alias encryptFileButton: encryptButton
    readonly property alias createInstanceButton: instantiateButton

    signal instantiateRequested
    signal encryptRequested
    signal encryptUserHintRequested
    signal guideRequested
    signal errorOccurred(string message, string title)

    implicitHeight: Math.max(nameText.implicitHeight, encryptButton.implicitHeight)

    function requestEncryption() {
        if (!isCreator) {
            encryptUserHintRequested()
            return
        }
        if (domainPubKey.trim() === "") {
            errorOccurred(qsTr("Security domain public key not found"), qsTr("Encrypt File"))
            return
        }
        encryptRequested()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12

        Text {
            id: nameText
            objectName: "nameText"
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            Layout.alignment: Qt.AlignVCenter
            text: Theme.Utils.visibleText(header.domainName)
            textFormat: Text.PlainText
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h1
            font.bold: true
            elide: Text.ElideRight
            maximumLineCount: 1

            HoverHandler {
                id: nameHover
            }

            HintTooltip {
                objectName: "nameTooltip"
                delay: 500
                text: nameText.text
                visible: nameHover.hovered && nameText.truncated
            }
        }

        LinkText {
            id: guideLink
            objectName: "guideLink"
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("View Feature Guide")
            onClicked: header.guideRequested()
        }

        SecondaryButton {
            id: instantiateButton
            objectName: "instantiateButton"
            Layout.alignment: Qt.AlignVCenter
            primaryOutline: true
            text: qsTr("How to Instantiate?")
            onClicked: header.instantiateRequested()
        }

        PrimaryButton {
            id: encryptButton
            objectName: "encryptButton"
            Layout.alignment: Qt.AlignVCenter
            iconSource: "qrc:/icons/icon-encrypt-to-domain.svg"
            text: qsTr("Encrypt Files")
            enabled: !(header.isCreator && header.encryptButtonBusy)
            onClicked: header.requestEncryption()
        }
    }
}
