import QtQuick
import QtTest
import Coffrel.Components 1.0

// The offscreen platform's clipboard works inside the process: what one item copies, another
// can paste, without an X server.
TestCase {
    id: testCase
    name: "SelectableText"
    width: 600
    height: 300
    visible: true
    when: windowShown

    readonly property string sample: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"

    Component {
        id: textComponent
        SelectableText {
            x: 20
            y: 20
            text: testCase.sample
        }
    }

    Component {
        id: pasteComponent
        TextInput {
            x: 20
            y: 200
            width: 400
        }
    }

    function makeText() {
        const text = createTemporaryObject(textComponent, testCase)
        verify(text)
        return text
    }

    function clipboardText() {
        const paste = createTemporaryObject(pasteComponent, testCase)
        paste.paste()
        return paste.text
    }

    function test_readOnlyUnwrapped() {
        const text = makeText()
        verify(text.readOnly)
        verify(text.selectByMouse)
        text.width = 100
        compare(text.lineCount, 1)
    }

    function test_keyboardShortcuts() {
        const text = makeText()
        mouseClick(text, 5, text.height / 2)
        verify(text.activeFocus)
        compare(text.selectedText, "")
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(text.selectedText, sample)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), sample)
    }

    function test_copyWithCtrlCCopiesTheSelectionOnly() {
        const text = makeText()
        text.forceActiveFocus()
        text.select(0, 6)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), "0x5aAe")
    }

    function test_selectWithTheMouse() {
        const text = makeText()
        mouseDrag(text, 1, text.height / 2, text.width, 0)
        verify(text.selectedText.length > 0)
    }

    function test_menu_data() {
        return [
            { tag: "no selection", select: false, copy: false },
            { tag: "selection", select: true, copy: true }
        ]
    }

    function test_menu(data) {
        const text = makeText()
        if (data.select)
            text.select(2, 6)
        mouseClick(text, 10, text.height / 2, Qt.RightButton)
        const menu = findChild(text, "selectableTextMenu")
        tryCompare(menu, "opened", true)
        compare(menu.count, 2)
        compare(menu.itemAt(0).text, "Copy")
        compare(menu.itemAt(0).enabled, data.copy)
        compare(menu.itemAt(1).text, "Select All")
        verify(menu.itemAt(1).enabled)
        if (data.select) {
            menu.itemAt(0).triggered()
            compare(clipboardText(), "5aAe")
        } else {
            menu.itemAt(1).triggered()
            compare(text.selectedText, sample)
        }
        menu.close()
    }
}
