import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A value of a request detail dialog that another party supplied, drawn on one line: each
// character that would reorder or hide text shows as a mark naming it (Utils.visibleText in
// `mode`), and a value too wide for the line is elided (`elide`, in the middle by default) and
// shown whole, marks included, in a bubble while the pointer rests on it. A value that fits is
// drawn whole. `value` stays the original; only the drawing carries the marks.
Text {
    id: valueText

    property string value: ""
    property int mode: Theme.Utils.decidedLine
    // Off where the dialog shows the same value whole elsewhere.
    property bool bubbleEnabled: true
    property int bubbleMaxWidth: 420

    readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(value, mode)
    readonly property bool showsBubble: bubbleEnabled && hover.hovered && truncated

    text: Theme.Utils.visibleText(value, mode)
    textFormat: Text.PlainText
    elide: Text.ElideMiddle
    maximumLineCount: 1
    // Nothing of an elided line reaches the next column.
    clip: true

    HoverHandler {
        id: hover
    }

    HintTooltip {
        objectName: "valueBubble"
        parent: valueText
        width: Math.min(implicitWidth, valueText.bubbleMaxWidth)
        visible: valueText.showsBubble
        text: valueText.text
        textFormat: Text.PlainText
    }
}
