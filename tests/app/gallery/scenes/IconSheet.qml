import QtQuick
import Coffrel.Theme 1.0 as Theme
import Coffrel.TestSupport

// Every icon of "qrc:/icons/" at its drawing size, with its file name and size; the white icons,
// and the encrypt icon of the domain header's primary button, on the primary colour they are
// drawn on.
Rectangle {
    id: sheet

    readonly property var icons: Harness.iconTable
    readonly property var large: icons.filter(row => row.width > 64)
    readonly property var small: icons.filter(row => row.width <= 64)

    width: Math.max(largeRow.implicitWidth, 1200) + 48
    height: content.implicitHeight + 48
    color: Theme.Colors.backgroundGray

    component IconTile: Column {
        id: tile
        // One row of the icon table, as the Repeater hands it over.
        required property var modelData
        readonly property var row: modelData
        spacing: 6
        Rectangle {
            width: Math.max(tile.row.width, 48) + 16
            height: Math.max(tile.row.height, 48) + 16
            radius: 6
            color: tile.row.file.indexOf("-white") >= 0
                   || tile.row.file === "icon-encrypt-to-domain.svg"
                   ? Theme.Colors.primary : Theme.Colors.backgroundWhite
            border.color: Theme.Colors.borderSeparator
            Image {
                anchors.centerIn: parent
                source: "qrc:/icons/" + tile.row.file
                width: tile.row.width
                height: tile.row.height
                sourceSize: Qt.size(tile.row.width, tile.row.height)
            }
        }
        Text {
            text: tile.row.file
            font.pixelSize: Theme.Typography.small
            color: Theme.Colors.textLabel
        }
        Text {
            text: tile.row.width + " × " + tile.row.height
            font.pixelSize: Theme.Typography.small
            color: Theme.Colors.textCaption
        }
    }

    Column {
        id: content
        x: 24
        y: 24
        spacing: 24

        Text {
            text: "Icon set: " + sheet.icons.length + " files"
            font.pixelSize: Theme.Typography.h2
            font.bold: true
            color: Theme.Colors.textHeading
        }
        Row {
            id: largeRow
            spacing: 24
            Repeater {
                model: sheet.large
                delegate: IconTile {}
            }
        }
        Flow {
            width: sheet.width - 48
            spacing: 16
            Repeater {
                model: sheet.small
                delegate: IconTile {
                    width: 200
                }
            }
        }
    }
}
