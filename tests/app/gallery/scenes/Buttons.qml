import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The button styles in their states: default, with an icon, loading, inactive (with a hint)
// and disabled. The states put the pointer on one button: "<style>-hover", "<style>-pressed"
// and "inactive-hint" (the hint of an inactive button, 150 ms after the hover).
Rectangle {
    id: scene

    // The hint shows on its own delay; the shot waits for it rather than for a guess.
    readonly property bool ready: pointer.ready && (state !== "inactive-hint" || hintOpened)
    property bool hintOpened: false
    readonly property var styles: [
        { name: "primary", label: "Primary", accent: false, outline: false },
        { name: "secondary", label: "Secondary", accent: false, outline: false },
        { name: "secondary", label: "Secondary accent", accent: true, outline: false },
        { name: "secondary", label: "Secondary outline", accent: false, outline: true },
        { name: "danger", label: "Danger", accent: false, outline: false }
    ]
    readonly property var columns: ["Default", "With icon", "Loading", "Inactive", "Disabled"]

    width: table.implicitWidth + 48
    height: table.y + table.implicitHeight + 24
    color: Theme.Colors.backgroundGray

    ScenePointer {
        id: pointer
    }

    // Polled: a button's children list has no change signal to bind to.
    Timer {
        interval: 50
        repeat: true
        running: scene.state === "inactive-hint" && !scene.hintOpened
        onTriggered: scene.hintOpened = scene.hintOf(scene.buttonAt(0, 3)).opened
    }

    function hintOf(button) {
        for (let i = 0; i < button.data.length; ++i) {
            if (button.data[i].objectName === "hint")
                return button.data[i]
        }
        return null
    }

    // The button of style row r and column c.
    function buttonAt(r, c) {
        return rows.itemAt(r).buttonAt(c)
    }

    states: [
        State {
            name: "primary-hover"
            PropertyChanges { target: pointer; action: "hover"; item: scene.buttonAt(0, 0) }
        },
        State {
            name: "primary-pressed"
            PropertyChanges { target: pointer; action: "press"; item: scene.buttonAt(0, 0) }
        },
        State {
            name: "secondary-hover"
            PropertyChanges { target: pointer; action: "hover"; item: scene.buttonAt(1, 0) }
        },
        State {
            name: "secondary-pressed"
            PropertyChanges { target: pointer; action: "press"; item: scene.buttonAt(1, 0) }
        },
        State {
            name: "accent-hover"
            PropertyChanges { target: pointer; action: "hover"; item: scene.buttonAt(2, 0) }
        },
        State {
            name: "accent-pressed"
            PropertyChanges { target: pointer; action: "press"; item: scene.buttonAt(2, 0) }
        },
        State {
            name: "danger-hover"
            PropertyChanges { target: pointer; action: "hover"; item: scene.buttonAt(4, 0) }
        },
        State {
            name: "danger-pressed"
            PropertyChanges { target: pointer; action: "press"; item: scene.buttonAt(4, 0) }
        },
        State {
            name: "inactive-hint"
            PropertyChanges { target: pointer; action: "hover"; item: scene.buttonAt(0, 3) }
        }
    ]

    Column {
        id: table
        x: 24
        // Room above the first row for the hint of its inactive button.
        y: 24 + 48
        spacing: 20

        Row {
            spacing: 24
            Text {
                width: 140
                text: "Buttons"
                font.pixelSize: Theme.Typography.h2
                font.bold: true
                color: Theme.Colors.textHeading
            }
            Repeater {
                model: scene.columns
                delegate: Text {
                    required property string modelData
                    width: 150
                    text: modelData
                    font.pixelSize: Theme.Typography.caption
                    color: Theme.Colors.textCaption
                }
            }
        }

        Repeater {
            id: rows
            model: scene.styles
            delegate: Row {
                id: styleRow
                required property var modelData
                function buttonAt(c) {
                    return cells.itemAt(c).children[0]
                }
                spacing: 24

                Text {
                    width: 140
                    anchors.verticalCenter: parent.verticalCenter
                    text: styleRow.modelData.label
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textLabel
                }
                Repeater {
                    id: cells
                    model: scene.columns.length
                    delegate: Item {
                        id: cell
                        required property int index
                        width: 150
                        height: 36
                        BaseButton {
                            buttonStyle: styleRow.modelData.name
                            accent: styleRow.modelData.accent
                            primaryOutline: styleRow.modelData.outline
                            text: cell.index === 1 ? "Export" : "Save"
                            iconSource: cell.index === 1 || cell.index === 2
                                        ? (buttonStyle === "secondary"
                                           ? "qrc:/icons/icon-copy.svg"
                                           : "qrc:/icons/icon-copy-white.svg")
                                        : ""
                            loading: cell.index === 2
                            inactive: cell.index === 3
                            disabledTooltipText: "Select a domain first"
                            enabled: cell.index !== 4
                        }
                    }
                }
            }
        }
    }
}
