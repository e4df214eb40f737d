import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// ServerAddressDialog: the address input, "OK" and the error the main window sets.
TestCase {
    id: testCase
    name: "ServerAddressDialog"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        ServerAddressDialog {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function confirmedSpy(dialog) {
        return createTemporaryObject(spyComponent, testCase,
                                     { target: dialog, signalName: "confirmed" })
    }

    function typeInto(dialog, text) {
        mouseClick(item(dialog, "addressInput"))
        for (const ch of text)
            keyClick(ch)
    }

    function test_frame() {
        const dialog = openDialog()
        compare(dialog.title, "Server Address")
        compare(dialog.width, 417)
        compare(item(dialog, "inputFrame").height, 36)
        compare(item(dialog, "inputFrame").radius, 8)
        const hint = item(dialog, "hintText").text
        verify(hint.startsWith("Address example: http://"), hint)
        verify(!item(dialog, "errorRow").visible)
    }

    function test_placeholder() {
        const dialog = openDialog()
        const placeholder = item(dialog, "placeholderText")
        compare(placeholder.text, "Enter server address")
        // The input takes the focus as the dialog opens.
        verify(!placeholder.visible)
        item(dialog, "addressInput").focus = false
        verify(placeholder.visible)
        mouseClick(item(dialog, "addressInput"))
        verify(!placeholder.visible, "hidden while the input has focus")
        keyClick("h")
        item(dialog, "addressInput").focus = false
        verify(!placeholder.visible, "hidden while there is text")
        dialog.address = ""
        verify(placeholder.visible)
    }

    function test_okNeedsText_data() {
        return [
            { tag: "empty", text: "", enabled: false },
            { tag: "blanks", text: "   ", enabled: false },
            { tag: "address", text: "http://h", enabled: true }
        ]
    }

    function test_okNeedsText(data) {
        const dialog = openDialog()
        const spy = confirmedSpy(dialog)
        typeInto(dialog, data.text)
        compare(dialog.address, data.text)
        compare(item(dialog, "okButton").enabled, data.enabled)
        mouseClick(item(dialog, "okButton"))
        compare(spy.count, data.enabled ? 1 : 0)
    }

    function test_okEmitsTheTrimmedTextAndStaysOpen() {
        const dialog = openDialog()
        const spy = confirmedSpy(dialog)
        typeInto(dialog, "  http://127.0.0.1:18080 ")
        mouseClick(item(dialog, "okButton"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "http://127.0.0.1:18080")
        verify(dialog.opened)
        // Enter in the input confirms as "OK" does.
        keyClick(Qt.Key_Return)
        compare(spy.count, 2)
        compare(spy.signalArguments[1][0], "http://127.0.0.1:18080")
        verify(dialog.opened)
    }

    function test_thePreFilledAddress() {
        const dialog = openDialog({ address: "http://127.0.0.1:18080" })
        const spy = confirmedSpy(dialog)
        compare(item(dialog, "addressInput").text, "http://127.0.0.1:18080")
        verify(!item(dialog, "placeholderText").visible)
        mouseClick(item(dialog, "okButton"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "http://127.0.0.1:18080")
    }

    function test_theError() {
        const dialog = openDialog({ address: "http://unknown" })
        const frame = item(dialog, "inputFrame")
        verify(Qt.colorEqual(frame.border.color, "#cad5e2"))
        dialog.hasError = true
        verify(Qt.colorEqual(frame.border.color, "#c10007"))
        verify(item(dialog, "errorRow").visible)
        compare(item(dialog, "errorText").text, "No server configuration found for this address")
        verify(Qt.colorEqual(item(dialog, "errorText").color, "#e7000b"))
    }

    function test_anEditClearsTheError() {
        const dialog = openDialog({ address: "http://unknown" })
        dialog.hasError = true
        mouseClick(item(dialog, "addressInput"))
        keyClick(Qt.Key_Backspace)
        compare(dialog.hasError, false)
        verify(!item(dialog, "errorRow").visible)
        verify(Qt.colorEqual(item(dialog, "inputFrame").border.color, "#cad5e2"))
    }

    function test_closingClearsTheError_data() {
        return [{ tag: "Escape" }, { tag: "close button" }, { tag: "close()" }]
    }

    function test_closingClearsTheError(data) {
        const dialog = openDialog({ address: "http://unknown" })
        const spy = confirmedSpy(dialog)
        dialog.hasError = true
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else if (data.tag === "close button")
            mouseClick(item(dialog, "closeButton"))
        else
            dialog.close()
        tryCompare(dialog, "visible", false)
        compare(dialog.hasError, false)
        compare(spy.count, 0)
    }

    // The input has the focus once the dialog is open: typing fills it at once. Tab keeps the
    // focus in the dialog (the input is its only field) and Escape closes it after any number.
    function test_keyboard_data() {
        return [
            { tag: "no Tab", tabs: 0 },
            { tag: "one Tab", tabs: 1 },
            { tag: "three Tabs", tabs: 3 },
            { tag: "Shift+Tab", tabs: 1, key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier }
        ]
    }

    function test_keyboard(data) {
        const dialog = openDialog()
        const input = item(dialog, "addressInput")
        verify(input.activeFocus)
        keyClick("h")
        for (let i = 0; i < data.tabs; ++i) {
            keyClick(data.key || Qt.Key_Tab, data.modifiers || Qt.NoModifier)
            verify(input.activeFocus, "Tab " + (i + 1))
        }
        keyClick("x")
        compare(dialog.address, "hx")
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }
}
