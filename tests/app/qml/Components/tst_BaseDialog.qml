import QtQuick
import QtQuick.Layouts
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "BaseDialog"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        BaseDialog {
            id: dialog
            property int bodyHeight: 100
            // What happened, in order: "closeRequested" and "aboutToHide".
            property var events: []
            onCloseRequested: events.push("closeRequested")
            onAboutToHide: events.push("aboutToHide")

            Rectangle {
                objectName: "body"
                implicitWidth: 200
                implicitHeight: dialog.bodyHeight
                color: "lightsteelblue"
            }
        }
    }

    // Two fields that take the focus from the keyboard, between texts that do not.
    Component {
        id: fieldsDialogComponent
        BaseDialog {
            title: "Two fields"

            Text {
                text: "Above the fields"
            }
            TextInput {
                objectName: "firstField"
                activeFocusOnTab: true
                Layout.fillWidth: true
                text: "first"
            }
            TextInput {
                objectName: "secondField"
                activeFocusOnTab: true
                Layout.fillWidth: true
                text: "second"
            }
            footer: Text {
                text: "Below the fields"
            }
        }
    }

    // A content higher than the window, with buttons in the footer.
    Component {
        id: tallDialogComponent
        BaseDialog {
            id: tall
            property int bodyHeight: 900
            property int clicks: 0

            Rectangle {
                objectName: "tallBody"
                implicitWidth: 200
                implicitHeight: tall.bodyHeight
                color: "lightsteelblue"
            }
            Text {
                objectName: "lastLine"
                text: "The content's last line"
            }
            footer: Row {
                objectName: "buttons"
                spacing: 12
                PrimaryButton {
                    objectName: "okButton"
                    text: "OK"
                    onClicked: tall.clicks += 1
                }
            }
        }
    }

    // Takes the focus from the keyboard on the window, outside every dialog: the first stop of
    // the window's focus chain.
    TextInput {
        id: outsideField
        objectName: "outsideField"
        x: 4
        y: 4
        width: 60
        height: 20
        activeFocusOnTab: true
        text: "outside"
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties)
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function test_frame() {
        const dialog = openDialog({ title: "Create domain" })
        verify(dialog.modal)
        compare(dialog.width, 500)
        compare(dialog.x, (testCase.width - dialog.width) / 2)
        compare(dialog.y, (testCase.height - dialog.height) / 2)
        dialog.dialogWidth = 640
        compare(dialog.width, 640)
    }

    function test_closeButtonRequestsThenCloses() {
        const dialog = openDialog({ title: "Create domain" })
        const closeButton = findChild(dialog.contentItem, "closeButton")
        verify(closeButton && closeButton.visible)
        compare(closeButton.width, 24)
        compare(closeButton.height, 24)
        mouseClick(closeButton)
        tryCompare(dialog, "visible", false)
        compare(dialog.events, ["closeRequested", "aboutToHide"])
    }

    function test_closesWithoutRequest_data() {
        return [
            { tag: "Escape", how: "escape" },
            { tag: "press outside", how: "outside" }
        ]
    }

    function test_closesWithoutRequest(data) {
        const dialog = openDialog({ title: "Create domain" })
        if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(testCase, 10, 10)
        tryCompare(dialog, "visible", false)
        compare(dialog.events, ["aboutToHide"])
    }

    function test_pressInsideKeepsItOpen() {
        const dialog = openDialog({ title: "Create domain" })
        mouseClick(findChild(dialog.contentItem, "body"))
        wait(50)
        verify(dialog.visible)
    }

    function test_titleRow_data() {
        return [
            { tag: "no title", title: "", showCloseButton: true, row: false, button: false },
            { tag: "title", title: "Create domain", showCloseButton: true, row: true,
              button: true },
            { tag: "title without close button", title: "Notice", showCloseButton: false,
              row: true, button: false }
        ]
    }

    function test_titleRow(data) {
        const dialog = openDialog({ title: data.title, showCloseButton: data.showCloseButton })
        const row = findChild(dialog.contentItem, "titleRow")
        compare(row.visible, data.row)
        compare(findChild(dialog.contentItem, "closeButton").visible, data.button)
        if (data.row)
            compare(row.height, 28)
    }

    // A title wider than its row wraps, whole, and the row and the dialog grow with it; the
    // content stays below the title.
    function test_longTitleWraps() {
        const title = "Security Domain Instance Application Details of a Long Request"
        const dialog = openDialog({ title: title, dialogWidth: 500 })
        const row = findChild(dialog.contentItem, "titleRow")
        const text = findChild(dialog.contentItem, "titleText")
        compare(text.text, title)
        tryVerify(() => text.lineCount === 2, 1000, "lines: " + text.lineCount)
        verify(!text.truncated)
        verify(text.contentWidth <= text.width + 0.5)
        verify(row.height > 28 && row.height >= text.implicitHeight)
        compare(dialog.height, 48 + row.height + 16 + 100)
        const body = findChild(dialog.contentItem, "body")
        verify(body.mapToItem(row, 0, 0).y >= row.height + 16,
               "the content starts below the title")
    }

    // Content height plus 48; a title row adds its 28 pixels and the 16 below it.
    function test_heightFollowsContent_data() {
        return [
            { tag: "no title", title: "", body: 100, height: 148 },
            { tag: "no title, taller", title: "", body: 260, height: 308 },
            { tag: "title", title: "Create domain", body: 100, height: 192 }
        ]
    }

    function test_heightFollowsContent(data) {
        const dialog = openDialog({ title: data.title, bodyHeight: data.body })
        compare(dialog.height, data.height)
        dialog.bodyHeight += 40
        // Layouts settle on the next polish.
        tryCompare(dialog, "height", data.height + 40)
    }

    function openComponent(component, properties) {
        const dialog = createTemporaryObject(component, testCase, properties || {})
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function focusInside(dialog) {
        const item = testCase.Window.activeFocusItem
        for (let node = item; node; node = node.parent) {
            if (node === dialog.contentItem.parent)
                return true
        }
        return false
    }

    // Tab and Shift+Tab move among the dialog's own fields and wrap; the field outside the
    // dialog never takes the focus, and Escape closes the dialog after any number of Tabs.
    // Both as a modal dialog and as the detail page opens its dialogs: not modal, over a
    // backdrop of its own.
    function test_tabKeepsTheFocusInside_data() {
        const rows = []
        for (const row of tabRows()) {
            for (const modal of [true, false])
                rows.push({ tag: (modal ? "modal, " : "not modal, ") + row.tag, keys: row.keys,
                            focused: row.focused, modal: modal })
        }
        return rows
    }

    function tabRows() {
        return [
            { tag: "one Tab", keys: [Qt.Key_Tab], focused: "firstField" },
            { tag: "two Tabs", keys: [Qt.Key_Tab, Qt.Key_Tab], focused: "secondField" },
            { tag: "three Tabs wrap", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Tab],
              focused: "firstField" },
            { tag: "five Tabs", keys: Array(5).fill(Qt.Key_Tab), focused: "firstField" },
            { tag: "Shift+Tab", keys: [Qt.Key_Backtab], focused: "secondField" },
            { tag: "Tab then Shift+Tab twice",
              keys: [Qt.Key_Tab, Qt.Key_Backtab, Qt.Key_Backtab], focused: "firstField" }
        ]
    }

    function test_tabKeepsTheFocusInside(data) {
        const dialog = openComponent(fieldsDialogComponent, { modal: data.modal })
        for (const key of data.keys) {
            // Shift+Tab arrives as Backtab with Shift held, as the platforms send it.
            keyClick(key, key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
            verify(focusInside(dialog), "focus on " + testCase.Window.activeFocusItem)
            verify(!outsideField.activeFocus)
        }
        verify(findChild(dialog.contentItem, data.focused).activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    // A dialog with no field keeps the focus itself.
    function test_tabInADialogWithoutFields() {
        const dialog = openDialog({ title: "Notice" })
        for (let i = 0; i < 3; ++i) {
            keyClick(Qt.Key_Tab)
            verify(focusInside(dialog), "focus on " + testCase.Window.activeFocusItem)
        }
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(dialog.events, ["aboutToHide"])
    }

    // Escape closes the open dialog whatever has the focus, unless its policy keeps it open.
    function test_escapeWhateverHasTheFocus_data() {
        return [
            { tag: "field inside", focus: "inside", policy: -1, closes: true },
            { tag: "field outside", focus: "outside", policy: -1, closes: true },
            { tag: "no automatic close", focus: "inside", policy: 0, closes: false }
        ]
    }

    function test_escapeWhateverHasTheFocus(data) {
        const dialog = openComponent(fieldsDialogComponent, { modal: false })
        if (data.policy >= 0)
            dialog.closePolicy = data.policy
        if (data.focus === "inside")
            findChild(dialog.contentItem, "secondField").forceActiveFocus()
        else
            outsideField.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        if (data.closes) {
            tryCompare(dialog, "visible", false)
        } else {
            wait(50)
            verify(dialog.opened)
            dialog.close()
        }
    }

    // Higher than the window allows, the dialog keeps 12 pixels above and below; the title row
    // and the footer stay in view and the content between them scrolls, also by the wheel.
    function test_tallContentScrolls_data() {
        return [
            { tag: "title and footer", title: "Review", body: 900 },
            { tag: "footer only", title: "", body: 900 },
            { tag: "a little too high", title: "Review", body: 500 }
        ]
    }

    function test_tallContentScrolls(data) {
        const dialog = openComponent(tallDialogComponent, { title: data.title,
                                                            bodyHeight: data.body })
        verify(dialog.scrolling)
        compare(dialog.height, testCase.height - 24)
        compare(dialog.y, 12)
        const flick = dialog.contentFlickable
        verify(flick.interactive)
        verify(flick.clip)
        const window = testCase.Window.contentItem
        const inWindow = item => {
            const origin = item.mapToItem(window, 0, 0)
            return origin.y >= 0 && origin.y + item.height <= window.height
        }
        const ok = findChild(dialog.contentItem, "okButton")
        verify(ok.visible && inWindow(ok))
        if (data.title !== "")
            verify(inWindow(findChild(dialog.contentItem, "titleRow")))
        // The footer sits below the scrolling content.
        verify(ok.mapToItem(flick, 0, 0).y >= flick.height)

        mouseWheel(flick, flick.width / 2, flick.height / 2, 0, -240)
        tryVerify(() => flick.contentY > 0)
        flick.contentY = flick.contentHeight - flick.height
        const last = findChild(dialog.contentItem, "lastLine")
        const lastTop = last.mapToItem(flick, 0, 0).y
        verify(lastTop >= 0 && lastTop + last.height <= flick.height + 0.5, lastTop)

        mouseClick(ok)
        compare(dialog.clicks, 1)
    }

    // Within the window's height nothing scrolls, and the footer follows the content.
    function test_footerBelowTheContent() {
        const dialog = openComponent(tallDialogComponent, { title: "Review", bodyHeight: 100 })
        verify(!dialog.scrolling)
        verify(!dialog.contentFlickable.interactive)
        const buttons = findChild(dialog.contentItem, "buttons")
        const last = findChild(dialog.contentItem, "lastLine")
        // Title row and its spacing, the content, 16 pixels, the footer, the frame's margins.
        compare(dialog.height, 48 + 28 + 16 + dialog.contentFlickable.contentHeight + 16
                + buttons.height)
        compare(buttons.mapToItem(dialog.contentItem, 0, 0).y,
                last.mapToItem(dialog.contentItem, 0, 0).y + last.height + 16)
    }
}
