import QtQuick
import QtTest
import Coffrel.Components 1.0

// The fields' cursor blinks only while there is something to show: after the last edit or move
// it stops, shown; a field without focus, hidden or read-only runs no timer.
TestCase {
    id: testCase
    name: "TextCursor"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: fieldComponent
        Rectangle {
            property alias input: input
            // The cursor the field made from its delegate.
            readonly property Item cursor: {
                for (let i = 0; i < input.children.length; ++i) {
                    if (input.children[i].blinking !== undefined)
                        return input.children[i]
                }
                return null
            }
            width: 300
            height: 40
            TextInput {
                id: input
                anchors.fill: parent
                cursorDelegate: TextCursor {
                    blinkInterval: 20
                    halfBlinks: 6
                }
            }
        }
    }

    Component {
        id: spyComponent
        SignalSpy {
            signalName: "visibleChanged"
        }
    }

    function makeField() {
        const field = createTemporaryObject(fieldComponent, testCase)
        verify(field)
        return field
    }

    function test_blinksThenStopsShown() {
        const field = makeField()
        field.input.forceActiveFocus()
        verify(field.cursor)
        verify(field.cursor.blinking)
        verify(field.cursor.visible)
        const shownOrHidden = createTemporaryObject(spyComponent, testCase,
                                                    { target: field.cursor })
        tryVerify(() => !field.cursor.blinking, 5000, "the cursor stops blinking")
        // Six half-blinks: hidden, shown, hidden, shown, hidden, and shown for good.
        compare(shownOrHidden.count, 6)
        verify(field.cursor.visible, "a stopped cursor stays shown")
    }

    function test_anEditOrMoveBlinksAgain_data() {
        return [
            { tag: "typing", act: field => keyClick(Qt.Key_A) },
            { tag: "moving", act: field => keyClick(Qt.Key_Left) },
            { tag: "focus again", act: field => { field.input.focus = false; field.input.forceActiveFocus() } }
        ]
    }

    function test_anEditOrMoveBlinksAgain(data) {
        const field = makeField()
        field.input.text = "ab"
        field.input.forceActiveFocus()
        tryVerify(() => !field.cursor.blinking, 5000)
        data.act(field)
        verify(field.cursor.blinking)
        verify(field.cursor.visible)
    }

    function test_noTimerWithoutSomethingToShow_data() {
        return [
            { tag: "no focus", act: field => field.input.focus = false },
            { tag: "hidden", act: field => field.visible = false },
            { tag: "read-only", act: field => field.input.readOnly = true }
        ]
    }

    function test_noTimerWithoutSomethingToShow(data) {
        const field = makeField()
        field.input.forceActiveFocus()
        verify(field.cursor.blinking)
        data.act(field)
        verify(!field.cursor.blinking)
    }
}
