import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A Card with a title and its ShadowBox, holding FormField rows (required with an error,
// plain, read-only input with its InputContextMenu, SelectableText), a LinkText and an
// EmptyState. States "input-menu" and "selectable-menu" open the right-click menus.
Rectangle {
    id: scene

    readonly property bool ready: pointer.ready

    width: 760
    height: card.y + card.height + 48
    color: Theme.Colors.backgroundGray

    ScenePointer {
        id: pointer
    }

    states: [
        State {
            name: "input-menu"
            PropertyChanges {
                target: pointer
                action: "rightClick"
                item: inputMenu
                at: Qt.point(40, 12)
            }
        },
        State {
            name: "selectable-menu"
            PropertyChanges {
                target: pointer
                action: "rightClick"
                item: selectable
                at: Qt.point(30, 8)
            }
        }
    ]

    // The card's children form its column, so the shadow is handed to the card as a parent.
    ShadowBox {
        parent: card
        cornerRadius: card.radius
    }

    Card {
        id: card
        x: 24
        y: 24
        width: 660
        title: "Security domain"

        FormField {
            Layout.fillWidth: true
            label: "Name"
            required: true
            errorText: "The name must be 2 to 32 characters long"
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 8
                border.color: Theme.Colors.textError
                Text {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "a"
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textPrimary
                }
            }
        }

        FormField {
            Layout.fillWidth: true
            label: "Public key"
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 8
                color: Theme.Colors.backgroundGray
                border.color: Theme.Colors.borderField
                TextInput {
                    id: keyInput
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    readOnly: true
                    autoScroll: false
                    clip: true
                    text: "04a3f1c29be07d5e1f6c8a4b2d9e3f70c1b5a8d6e2f4c9b7a1d3e5f8c2b6a9d4e1"
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textLabel
                    Component.onCompleted: select(0, 12)
                }
                InputContextMenu {
                    id: inputMenu
                    anchors.fill: keyInput
                    target: keyInput
                }
            }
        }

        FormField {
            Layout.fillWidth: true
            label: "Domain code"
            SelectableText {
                id: selectable
                text: "D-20260114-7F3A"
                font.pixelSize: Theme.Typography.body
                color: Theme.Colors.textPrimary
                Component.onCompleted: select(0, 8)
            }
        }

        FormField {
            Layout.fillWidth: true
            label: "Help"
            LinkText {
                text: "How security domains work"
            }
        }

        EmptyState {
            Layout.fillWidth: true
        }
    }
}
