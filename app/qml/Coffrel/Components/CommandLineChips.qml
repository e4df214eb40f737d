import QtQuick
import Coffrel.Theme 1.0 as Theme

// One command line of a request as an approver decides on it, whole and never shortened: each
// argument in a chip of its own (ArgumentChips), left to right in the order the command line
// holds them, as read by CommandLineArguments (`reading`, from CommandLineArguments.read, parse
// or ofRows). A command line not exactly in the core's writing is one chip, the text as stored,
// with a line under it saying that it could not be split. Each argument is marked only after
// the split, as Utils.visibleText draws a value an approver decides on: every character that
// would reorder, hide or blank text as a mark naming it, each right-to-left word set apart
// between two left-to-right marks. With `modeShown`, the sentence of its match mode stands
// above the chips.
//
// The request dialog's light box (CommandLineBox) and the request card's bubble
// (CenteredTooltipText, `inBubble`: white text for the dark tooltip) both draw through here, so
// that they draw every command line alike.
Column {
    id: view

    // {split, arguments}, as CommandLineArguments reads a command line.
    property var reading: ({ "split": false, "arguments": [] })
    // "exact" or "prefix".
    property string matchMode: ""
    property bool modeShown: false
    property bool inBubble: false
    readonly property bool split: !!reading && reading.split === true
    // The arguments as stored ("arguments" itself is taken inside a binding's function).
    readonly property var argumentList: reading && Array.isArray(reading.arguments)
                                        ? reading.arguments : []
    // The arguments as drawn.
    readonly property var drawnArguments: argumentList.map(
        argument => Theme.Utils.visibleText(argument, Theme.Utils.decidedLine))
    // Whether an argument as drawn shows a character as a mark.
    readonly property bool hasHiddenCharacters: argumentList.some(
        argument => Theme.Utils.hasHiddenCharacters(argument, Theme.Utils.decidedLine))
    // The sentence that says how the command line is matched.
    readonly property string modeText: matchMode === "prefix"
        ? qsTr("Prefix match: the process may append further arguments.")
        : qsTr("Exact match: the command line must match argument for argument.")
    // Width of the widest line on its own: the chips on one row, or the mode sentence.
    readonly property real naturalWidth: Math.max(
        chipTextMetrics.advanceWidth
        + (drawnArguments.length - 1) * (chips.spacing - chipBlankMetrics.advanceWidth)
        + 8 * drawnArguments.length,
        modeShown ? modeMetrics.advanceWidth : 0)
    // The height of one row of chips.
    readonly property real chipRowHeight: chipLineMetrics.height + 2 + chips.spacing
    // Where the chips begin, in the view.
    readonly property real chipsY: chips.y

    spacing: 4

    TextMetrics {
        id: chipTextMetrics
        font: chipLineMetrics.font
        text: view.drawnArguments.join(" ")
    }
    TextMetrics {
        id: chipBlankMetrics
        font: chipLineMetrics.font
        text: " "
    }
    TextMetrics {
        id: modeMetrics
        font: modeLine.font
        text: view.modeText
    }
    FontMetrics {
        id: chipLineMetrics
        font.family: "monospace"
        font.pixelSize: chips.textPixelSize
    }

    Text {
        id: modeLine
        objectName: "commandLineModeText"
        visible: view.modeShown
        width: view.width
        text: view.modeText
        textFormat: Text.PlainText
        color: view.inBubble ? Theme.Colors.primaryText : Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.small
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }

    ArgumentChips {
        id: chips
        objectName: view.inBubble ? "bubbleArguments" : "commandLineArguments"
        width: view.width
        texts: view.drawnArguments
        chipColor: view.inBubble ? Qt.rgba(1, 1, 1, 0.08) : Theme.Colors.backgroundWhite
        chipBorderColor: view.inBubble ? Qt.rgba(1, 1, 1, 0.45) : Theme.Colors.borderField
        textColor: view.inBubble ? Theme.Colors.primaryText : Theme.Colors.textPrimary
    }

    Text {
        objectName: view.inBubble ? "bubbleNotSplitNote" : "commandLineNotSplitNote"
        visible: !view.split
        width: view.width
        text: qsTr("This command line could not be split into arguments, so it is shown whole, as stored.")
        textFormat: Text.PlainText
        color: view.inBubble ? Theme.Colors.primaryText : Theme.Colors.textLabel
        opacity: view.inBubble ? 0.75 : 1
        font.pixelSize: Theme.Typography.small
        font.italic: true
        wrapMode: Text.Wrap
    }
}
