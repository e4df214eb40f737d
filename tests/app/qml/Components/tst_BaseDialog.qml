import QtQuick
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
}
