import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A value of a request detail dialog that another party supplied, and one of the value fields
// the dialog's HiddenCharactersNotice counts. Each character that would reorder or hide text
// shows as a mark naming it (Utils.visibleText in `mode`). In the one-line modes a value too wide
// for the line is elided (`elide`, in the middle by default) and shown whole, marks included, in
// a bubble while the pointer rests on it; a value that fits is drawn whole. In decidedText mode
// the value keeps its own lines and wraps. `value` stays the original; only the drawing carries
// the marks.
Text {
    id: valueText

    property string value: ""
    property int mode: Theme.Utils.decidedLine
    // Off where the dialog shows the same value whole elsewhere.
    property bool bubbleEnabled: true
    property int bubbleMaxWidth: 420

    readonly property bool multiLine: mode === Theme.Utils.decidedText
    readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(value, mode)
    readonly property bool showsBubble: bubbleEnabled && hover.hovered && truncated

    // A value that would not fit the window's height in a bubble of the usual width widens the
    // bubble, up to the window's width, so that a long path still reads whole. Measured when the
    // pointer comes to rest on the value, before the bubble opens: a width that changed while it
    // opens would meet the popup's own placement.
    property real _bubbleWidthLimit: bubbleMaxWidth

    function _measureBubble() {
        bubble.measureRoom()
        bubbleMetrics.text = text
        const lineArea = bubbleMetrics.advanceWidth * lineMetrics.lineSpacing
        bubbleMetrics.text = ""
        const wideEnough = Math.ceil(1.25 * lineArea / Math.max(1, bubble.room - 40))
                + bubble.leftPadding + bubble.rightPadding
        _bubbleWidthLimit = Math.min(Math.max(bubbleMaxWidth, wideEnough),
                                     Math.max(bubbleMaxWidth, Window.width - 24))
    }

    text: Theme.Utils.visibleText(value, mode)
    textFormat: Text.PlainText
    elide: multiLine ? Text.ElideNone : Text.ElideMiddle
    wrapMode: multiLine ? Text.Wrap : Text.NoWrap
    maximumLineCount: multiLine ? 2147483647 : 1
    // Nothing of an elided line reaches the next column.
    clip: !multiLine

    HoverHandler {
        id: hover
    }

    onShowsBubbleChanged: {
        if (showsBubble)
            _measureBubble()
    }

    TextMetrics {
        id: bubbleMetrics
        font.pixelSize: Theme.Typography.caption
    }

    FontMetrics {
        id: lineMetrics
        font.pixelSize: Theme.Typography.caption
    }

    HintTooltip {
        id: bubble
        objectName: "valueBubble"
        parent: valueText
        width: Math.min(implicitWidth, valueText._bubbleWidthLimit)
        visible: valueText.showsBubble
        text: valueText.text
        textFormat: Text.PlainText
    }
}
