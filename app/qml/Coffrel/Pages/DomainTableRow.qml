import QtQuick
import Coffrel.Theme 1.0 as Theme

// One row of a domain list card: 32 pixels high, lit up under the pointer, with a separator line
// below; its children are the cells, laid out from left to right.
Rectangle {
    id: row

    default property alias cells: cellRow.data
    readonly property bool hovered: hover.hovered

    width: parent ? parent.width : 0
    height: 32
    color: hovered ? Theme.Colors.muted : Theme.Colors.backgroundWhite

    HoverHandler {
        id: hover
    }

    Row {
        id: cellRow
        anchors.fill: parent
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.Colors.borderSeparator
    }
}
