import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A command line an approver decides on, whole and never shortened, in a light box: each argument
// in a chip of its own, left to right in the order the command line holds them. The command line
// is the one the console writes (arguments shell-quoted and joined by single blanks), read back
// by CommandLineArguments: /bin/sh -c 'echo hi' draws three chips, the last one "echo hi", and ''
// an empty chip. A command line not in that form (a quote never closed, say) is drawn whole in one
// chip, as stored, with a line under it saying that it could not be split. Where one argument
// ends and the next begins shows however the lines wrap: an argument wider than the box wraps
// anywhere inside its one chip. Each argument is drawn as Utils.visibleText draws a value an
// approver decides on: every character that would reorder, hide or blank text as a mark naming
// it, each right-to-left word set apart between two left-to-right marks in a left-to-right line.
Rectangle {
    id: box

    property string commandLine: ""
    // Whether an argument as drawn shows a character as a mark.
    readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(
                                                    commandLine, Theme.Utils.decidedLine)
    readonly property var _read: CommandLineArguments.parse(commandLine)
    // The arguments as stored, in order; the whole command line when it could not be split.
    readonly property var arguments: _read.arguments
    readonly property bool split: _read.split

    implicitHeight: chips.implicitHeight + 16
                    + (wholeNote.visible ? wholeNote.implicitHeight + 6 : 0)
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

    Text {
        id: wholeNote
        objectName: "commandLineNotSplitNote"
        x: 10
        y: chips.y + chips.implicitHeight + 6
        width: box.width - 20
        visible: !box.split
        text: qsTr("This command line could not be split into arguments, so it is shown whole, as stored.")
        textFormat: Text.PlainText
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.small
        font.italic: true
        wrapMode: Text.Wrap
    }
}
