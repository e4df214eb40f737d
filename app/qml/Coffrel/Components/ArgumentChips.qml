import QtQuick
import Coffrel.Theme 1.0 as Theme

// A command line argument by argument: each of `texts` (the arguments as they are drawn, in the
// order the command line holds them) in a chip of its own, left to right and down. Where one
// argument ends and the next begins shows however the lines wrap: an argument wider than the
// flow wraps anywhere inside its one chip, never across two, and an empty argument shows as an
// empty chip. The texts are drawn as given, as plain text: the caller splits the command line
// (CommandLineArguments) and marks what would hide or reorder (Utils.visibleText).
//
// The colours default to those of a light box; a dark bubble sets its own.
Flow {
    id: flow

    property var texts: []
    property color chipColor: Theme.Colors.backgroundWhite
    property color chipBorderColor: Theme.Colors.borderField
    property color textColor: Theme.Colors.textPrimary
    property int textPixelSize: Theme.Typography.caption

    spacing: 4
    layoutDirection: Qt.LeftToRight

    Repeater {
        model: flow.texts

        Rectangle {
            required property string modelData

            objectName: "commandLineArgument"
            readonly property alias text: argumentText.text

            width: Math.min(argumentText.implicitWidth + 8, flow.width)
            height: argumentText.height + 2
            radius: 3
            color: flow.chipColor
            border.width: 1
            border.color: flow.chipBorderColor

            Text {
                id: argumentText
                objectName: "argumentText"
                x: 4
                y: 1
                width: parent.width - 8
                text: parent.modelData
                textFormat: Text.PlainText
                color: flow.textColor
                font.family: "monospace"
                font.pixelSize: flow.textPixelSize
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
