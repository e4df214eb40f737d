import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// PaginationControl at pages 1, 5 and 7 of 10 and with 7 pages; state "hover": the pointer
// on a page button of the first control.
Rectangle {
    id: scene

    readonly property bool ready: pointer.ready
    readonly property var cases: [
        { label: "Page 1 of 10", current: 1, total: 10 },
        { label: "Page 5 of 10", current: 5, total: 10 },
        { label: "Page 7 of 10", current: 7, total: 10 },
        { label: "Page 3 of 7", current: 3, total: 7 }
    ]

    width: 640
    height: column.implicitHeight + 48
    color: Theme.Colors.backgroundWhite

    function pageButton(pagination, label) {
        const buttons = pagination.children[0].children
        for (let i = 0; i < buttons.length; ++i) {
            if (buttons[i].label === label)
                return buttons[i]
        }
        return null
    }

    ScenePointer {
        id: pointer
    }

    states: State {
        name: "hover"
        PropertyChanges {
            target: pointer
            action: "hover"
            item: scene.pageButton(controls.itemAt(0).pagination, "2")
        }
    }

    Column {
        id: column
        x: 24
        y: 24
        spacing: 20

        Text {
            text: "Pagination"
            font.pixelSize: Theme.Typography.h2
            font.bold: true
            color: Theme.Colors.textHeading
        }

        Repeater {
            id: controls
            model: scene.cases
            delegate: Row {
                id: line
                required property var modelData
                property alias pagination: pagination
                spacing: 24
                Text {
                    width: 120
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.modelData.label
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textLabel
                }
                PaginationControl {
                    id: pagination
                    currentPage: line.modelData.current
                    totalPages: line.modelData.total
                }
            }
        }
    }
}
