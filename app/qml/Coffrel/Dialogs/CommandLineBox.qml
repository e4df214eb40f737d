import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A command line an approver decides on, whole and never shortened, in a light box: each argument
// (the command line split at every blank U+0020) in a chip of its own, left to right in the order
// the command line holds them. Where one argument ends and the next begins shows however the
// lines wrap: an argument wider than the box wraps anywhere inside its one chip, and two blanks
// in a row, or a blank at either end, show as an empty chip. Each argument is drawn as
// Utils.visibleText draws a value an approver decides on: every character that would reorder,
// hide or blank text as a mark naming it, each right-to-left word set apart between two
// left-to-right marks in a left-to-right line.
Rectangle {
    id: box

    property string commandLine: ""
    // Whether an argument as drawn shows a character as a mark.
    readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(
                                                    commandLine, Theme.Utils.decidedLine)
    readonly property var arguments: commandLine.split(" ")

    implicitHeight: chips.implicitHeight + 16
    radius: 6
    color: "#F5F7FA"

    ArgumentChips {
        id: chips
        objectName: "commandLineArguments"
        x: 10
        y: 8
        width: box.width - 20
        texts: box.arguments.map(argument => Theme.Utils.visibleText(argument,
                                                                     Theme.Utils.decidedLine))
    }
}
