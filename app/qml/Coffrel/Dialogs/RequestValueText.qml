import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A value of a request detail dialog that another party supplied, and one of the value fields
// the dialog's HiddenCharactersNotice counts. Each character that would reorder or hide text
// shows as a mark naming it (Utils.visibleText in `mode`). In the one-line modes a value too wide
// for the line is elided (`elide`, in the middle by default) and shown whole, marks included, in
// a bubble while the pointer rests on it; a value that fits is drawn whole. In decidedText mode
// the value keeps its own lines and wraps. `value` stays the original; only the drawing carries
// the marks. A value too long even for a bubble as wide as the window reads whole in a panel of
// its own, scrollable and selectable, that a click on the elided value opens.
Text {
    id: valueText

    property string value: ""
    // Words of the dialog's own drawn before the value as they are ("Main program: "): the
    // value's ends are marked as the value's, whatever the label ends with.
    property string label: ""
    property int mode: Theme.Utils.decidedLine
    // Off where the dialog shows the same value whole elsewhere.
    property bool bubbleEnabled: true
    property int bubbleMaxWidth: 420

    readonly property bool multiLine: mode === Theme.Utils.decidedText
    readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(value, mode)
    // The panel of the whole value while it is open; made on a click and gone once it closes, so
    // that a dialog of many values makes none until one is asked for. It closes when the value
    // changes (the dialog's notice of the change is then in view) and when the value is hidden or
    // goes with its dialog.
    property Popup wholeValuePanel: null
    readonly property bool showsBubble: bubbleEnabled && hover.hovered && truncated
                                        && !wholeValuePanel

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

    text: label + Theme.Utils.visibleText(value, mode)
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
        overflowText: qsTr("Too long to show here in full; click the value to read it whole.")
    }

    function closeWholeValue() {
        if (wholeValuePanel)
            wholeValuePanel.close()
    }

    onValueChanged: closeWholeValue()
    onVisibleChanged: {
        if (!visible)
            closeWholeValue()
    }
    Component.onDestruction: {
        if (wholeValuePanel)
            wholeValuePanel.destroy()
    }

    TapHandler {
        enabled: valueText.bubbleEnabled && valueText.truncated
        onTapped: valueText.openWholeValue()
    }

    function openWholeValue() {
        if (wholeValuePanel)
            return
        const overlay = valueText.Overlay.overlay
        if (!overlay)
            return
        // The property turns null by itself once the panel, closed, is gone.
        wholeValuePanel = wholeValueComponent.createObject(overlay)
        wholeValuePanel.open()
    }

    // The whole value, marks included, over the dialog: it scrolls, and its text can be
    // selected and copied. Escape or a click outside closes it.
    Component {
        id: wholeValueComponent

        Popup {
            id: wholeValue
            objectName: "wholeValuePanel"
            anchors.centerIn: parent
            z: 1000
            width: Math.min(640, parent.width - 48)
            height: Math.min(wholeValueText.implicitHeight + topPadding + bottomPadding,
                             parent.height - 48)
            padding: 12
            modal: true
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            onClosed: destroy()

            background: Rectangle {
                color: Theme.Colors.backgroundWhite
                radius: 8
                border.color: Theme.Colors.borderField
            }

            contentItem: Flickable {
                id: wholeValueView
                objectName: "wholeValueView"
                clip: true
                contentWidth: width
                contentHeight: wholeValueText.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: wholeValueView.contentHeight > wholeValueView.height
                            ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }

                TextEdit {
                    id: wholeValueText
                    objectName: "wholeValueText"
                    width: wholeValueView.width - 12
                    text: valueText.text
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    color: Theme.Colors.textPrimary
                    font.family: valueText.font.family
                    font.pixelSize: Theme.Typography.small
                }
            }
        }
    }
}
