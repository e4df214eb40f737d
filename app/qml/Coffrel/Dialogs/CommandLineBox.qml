import QtQuick
import Coffrel.Components 1.0

// A command line an approver decides on, whole and never shortened, in a light box: each argument
// in a chip of its own, left to right in the order the command line holds them (CommandLineChips).
// The command line is read by CommandLineArguments (`reading`) and split only when it is exactly
// the core's writing: argv[exact]: /bin/sh -c 'echo hi' draws three chips, the last one
// "echo hi", and '' an empty chip. Any other text (a quote never closed, say, or an empty command
// line) is drawn whole in one chip, as stored, with a line under it saying that it could not be
// split. Where one argument ends and the next begins shows however the lines wrap: an argument
// wider than the box wraps anywhere inside its one chip. Each argument is drawn with every
// character that would reorder, hide or blank text as a mark naming it.
Rectangle {
    id: box

    // {split, arguments}, as CommandLineArguments reads the command line.
    property var reading: ({ "split": false, "arguments": [] })
    // Whether an argument as drawn shows a character as a mark.
    readonly property bool hasHiddenCharacters: chips.hasHiddenCharacters
    readonly property var argumentList: chips.argumentList
    readonly property bool split: chips.split

    implicitHeight: chips.implicitHeight + 16
    radius: 6
    color: "#F5F7FA"

    CommandLineChips {
        id: chips
        x: 10
        y: 8
        width: box.width - 20
        reading: box.reading
    }
}
