import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The address of one's own server. "OK" emits confirmed with the trimmed input and leaves the
// dialog open: the main window looks the address up and either closes the dialog or sets
// hasError. Every edit of the input and every closing clear hasError.
BaseDialog {
    id: dialog

    // The input's text; the main window may pre-fill it.
    property alias address: input.text
    property bool hasError: false

    readonly property bool canConfirm: input.text.trim() !== ""

    signal confirmed(string address)

    title: qsTr("Server Address")
    dialogWidth: 417

    function confirm() {
        if (canConfirm)
            confirmed(input.text.trim())
    }

    onOpened: input.forceActiveFocus()
    onClosed: hasError = false

    Rectangle {
        objectName: "inputFrame"
        Layout.fillWidth: true
        Layout.preferredHeight: 36
        radius: 8
        color: Theme.Colors.inputBackground
        border.width: 1
        border.color: dialog.hasError ? "#c10007" : Theme.Colors.borderField

        TextInput {
            id: input
            objectName: "addressInput"
            cursorDelegate: TextCursor {}
            activeFocusOnTab: true
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            selectByMouse: true
            color: Theme.Colors.textPrimary
            font.pixelSize: Theme.Typography.body
            onTextChanged: dialog.hasError = false
            onAccepted: dialog.confirm()
        }

        Text {
            objectName: "placeholderText"
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            visible: input.text === "" && !input.activeFocus
            text: qsTr("Enter server address")
            color: Theme.Colors.textCounter
            font.pixelSize: Theme.Typography.body
            elide: Text.ElideRight
        }

        InputContextMenu {
            anchors.fill: parent
            target: input
        }
    }

    Text {
        objectName: "hintText"
        Layout.fillWidth: true
        Layout.topMargin: -8
        text: qsTr("Address example: ") + "http://server.example.com:8080"
        color: Theme.Colors.textCaption
        font.pixelSize: Theme.Typography.small
        wrapMode: Text.Wrap
    }

    RowLayout {
        objectName: "errorRow"
        visible: dialog.hasError
        Layout.fillWidth: true
        spacing: 6

        Image {
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            source: "qrc:/icons/icon-error.svg"
            sourceSize: Qt.size(32, 32)
        }
        Text {
            objectName: "errorText"
            Layout.fillWidth: true
            text: qsTr("No server configuration found for this address")
            color: Theme.Colors.textError
            font.pixelSize: Theme.Typography.body
            wrapMode: Text.Wrap
        }
    }

    PrimaryButton {
        objectName: "okButton"
        Layout.fillWidth: true
        text: qsTr("OK")
        enabled: dialog.canConfirm
        onClicked: dialog.confirm()
    }
}
