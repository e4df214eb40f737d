import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The choice of server environment before sign-in: the official server or one's own. The main
// window pre-sets useOwnServer and answers connectRequested; "Connect" closes the dialog first,
// so that the answer may open the next dialog. Closing it any other way emits nothing.
BaseDialog {
    id: dialog

    property bool useOwnServer: false

    signal connectRequested(bool ownServer)

    title: qsTr("Select Server")
    dialogWidth: 417

    function connect() {
        const own = useOwnServer
        close()
        connectRequested(own)
    }

    Image {
        objectName: "logo"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 64
        Layout.preferredHeight: 64
        source: "qrc:/icons/CoffrelLogo.svg"
        sourceSize: Qt.size(128, 128)
        fillMode: Image.PreserveAspectFit
    }

    Repeater {
        model: [{
                "own": false,
                "label": qsTr("Official Server")
            }, {
                "own": true,
                "label": qsTr("Own Server")
            }]

        delegate: Item {
            id: option

            required property var modelData
            readonly property bool own: modelData.own
            readonly property bool checked: dialog.useOwnServer === own

            objectName: own ? "ownServerOption" : "officialServerOption"
            Layout.fillWidth: true
            Layout.preferredHeight: 24

            Rectangle {
                id: box
                objectName: "checkBox"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 4
                color: option.checked ? Theme.Colors.primary : Theme.Colors.backgroundWhite
                border.width: option.checked ? 0 : 1
                border.color: Theme.Colors.borderField

                // The check mark: two white strokes, so that it needs no font glyph.
                Item {
                    objectName: "checkMark"
                    anchors.fill: parent
                    visible: option.checked

                    Rectangle {
                        x: 3.2
                        y: 8.6
                        width: 5
                        height: 2
                        radius: 1
                        rotation: 45
                        antialiasing: true
                        color: Theme.Colors.primaryText
                    }
                    Rectangle {
                        x: 5.4
                        y: 7.2
                        width: 8.5
                        height: 2
                        radius: 1
                        rotation: -52
                        antialiasing: true
                        color: Theme.Colors.primaryText
                    }
                }
            }

            Text {
                objectName: "optionLabel"
                anchors.left: box.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: option.modelData.label
                textFormat: Text.PlainText
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog.useOwnServer = option.own
            }
        }
    }

    PrimaryButton {
        objectName: "connectButton"
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: qsTr("Connect")
        onClicked: dialog.connect()
    }
}
