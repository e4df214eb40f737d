import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// DeactivateConfirmDialog and RemoveDomainConfirmDialog: their texts, and the order of their
// signals against their closing (confirm emits while still open, "Cancel" after closing).
TestCase {
    id: testCase
    name: "DomainConfirmDialogs"
    width: 800
    height: 600
    visible: true
    when: windowShown

    // Whether the dialog was still visible when each signal arrived, in order.
    property var events: []

    Component {
        id: deactivateComponent
        DeactivateConfirmDialog {
            onConfirmClicked: testCase.events.push(["confirm", visible])
            onCancelClicked: testCase.events.push(["cancel", visible])
        }
    }

    Component {
        id: removeComponent
        RemoveDomainConfirmDialog {
            onConfirmClicked: testCase.events.push(["confirm", visible])
            onCancelClicked: testCase.events.push(["cancel", visible])
        }
    }

    function init() {
        events = []
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function openDialog(component, properties) {
        const dialog = createTemporaryObject(component, testCase, properties || {})
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function labelOf(dialog, name) {
        return findChild(item(dialog.contentItem, name), "buttonLabel").text
    }

    function test_deactivateDefaults() {
        const dialog = openDialog(deactivateComponent, { domainName: "research-archive" })
        compare(dialog.title, "Confirm Deactivate Security Domain")
        compare(dialog.width, 500)
        compare(item(dialog.contentItem, "warningHeading").text,
                "Are you sure you want to deactivate security domain \"research-archive\" ?")
        const detail = item(dialog.contentItem, "warningDetail")
        verify(detail.visible)
        compare(detail.text, "After deactivation, you will be unable to edit any information of this security domain, and all content will become read-only. This operation will not affect existing security domain instances.")
        compare(labelOf(dialog, "cancelButton"), "Cancel")
        compare(labelOf(dialog, "confirmButton"), "Confirm Deactivate")
        compare(item(dialog.contentItem, "confirmButton").buttonStyle, "danger")
    }

    // The instance page reuses the dialog with its own texts and without the description.
    function test_deactivateWithOtherTexts() {
        const dialog = openDialog(deactivateComponent, {
            domainName: "inst-7",
            titleText: "Confirm Stop Instance",
            questionTemplate: "Stop instance \"%1\"?",
            showDescription: false,
            confirmButtonText: "Stop"
        })
        compare(dialog.title, "Confirm Stop Instance")
        compare(item(dialog.contentItem, "warningHeading").text, "Stop instance \"inst-7\"?")
        verify(!item(dialog.contentItem, "warningDetail").visible)
        compare(labelOf(dialog, "confirmButton"), "Stop")
    }

    function test_removeTexts() {
        const dialog = openDialog(removeComponent)
        compare(dialog.title, "Remove This Security Domain?")
        compare(dialog.width, 446)
        compare(item(dialog.contentItem, "warningHeading").text,
                "After removal, this security domain will disappear from the list. This operation cannot be undone.")
        verify(!item(dialog.contentItem, "warningDetail").visible)
        compare(labelOf(dialog, "cancelButton"), "Cancel")
        compare(labelOf(dialog, "confirmButton"), "Confirm")
        compare(item(dialog.contentItem, "confirmButton").buttonStyle, "danger")
    }

    function test_signalOrder_data() {
        return [
            { tag: "deactivate confirm", component: deactivateComponent,
              button: "confirmButton", expected: [["confirm", true]] },
            { tag: "deactivate cancel", component: deactivateComponent,
              button: "cancelButton", expected: [["cancel", false]] },
            { tag: "deactivate title close", component: deactivateComponent,
              button: "closeButton", expected: [["cancel", true]] },
            { tag: "remove confirm", component: removeComponent,
              button: "confirmButton", expected: [["confirm", true]] },
            { tag: "remove cancel", component: removeComponent,
              button: "cancelButton", expected: [["cancel", false]] },
            { tag: "remove title close", component: removeComponent,
              button: "closeButton", expected: [["cancel", true]] }
        ]
    }

    function test_signalOrder(data) {
        const dialog = openDialog(data.component)
        mouseClick(item(dialog.contentItem, data.button))
        compare(events, data.expected)
        tryCompare(dialog, "visible", false)
    }
}
