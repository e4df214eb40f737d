import QtQuick

// The text cursor of the console's editable fields (their cursorDelegate). It blinks while the
// user works in the field and, some seconds after the last edit or move, stops and stays shown,
// as desktop toolkits do: an idle window then has nothing to draw. A field that is not shown, or
// has no focus, runs no timer at all.
Rectangle {
    id: cursor

    // The field the cursor belongs to (a TextInput or TextEdit; its parent by default).
    property Item input: parent
    // Half a blink (shown, then hidden): half the desktop's cursor flash time.
    property int blinkInterval: Math.max(Qt.styleHints.cursorFlashTime / 2, 0)
    // Half-blinks after the last edit or move before the cursor stops, shown.
    property int halfBlinks: 20

    property int _halfBlinksLeft: halfBlinks
    property bool _shown: true

    readonly property bool blinking: blinkTimer.running

    // Shown, with its full count of half-blinks; the timer's own rule says whether it runs (a
    // restart here would run it against that rule).
    function restartBlinking() {
        _shown = true
        _halfBlinksLeft = halfBlinks
        if (blinkTimer.running)
            blinkTimer.restart()
    }

    width: 1
    color: input ? input.color : "black"
    visible: input !== null && input.activeFocus && !input.readOnly
             && input.selectionStart === input.selectionEnd && _shown

    Timer {
        id: blinkTimer
        interval: Math.max(cursor.blinkInterval, 1)
        repeat: true
        running: cursor.input !== null && cursor.input.activeFocus && cursor.input.visible
                 && !cursor.input.readOnly && cursor.blinkInterval > 0 && cursor._halfBlinksLeft > 0
        onTriggered: {
            cursor._halfBlinksLeft -= 1
            // The last half-blink leaves the cursor shown.
            cursor._shown = cursor._halfBlinksLeft > 0 ? !cursor._shown : true
        }
    }

    Connections {
        target: cursor.input
        function onCursorPositionChanged() { cursor.restartBlinking() }
        function onTextChanged() { cursor.restartBlinking() }
        function onActiveFocusChanged() { cursor.restartBlinking() }
    }
}
