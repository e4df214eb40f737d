import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// InstanceDetailDialog filled as the domain detail page fills it. Runs with TZ=Asia/Shanghai.
TestCase {
    id: testCase
    name: "InstanceDetailDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        InstanceDetailDialog {}
    }

    SignalSpy {
        id: approveSpy
        signalName: "approveClicked"
    }

    SignalSpy {
        id: rejectSpy
        signalName: "rejectClicked"
    }

    SignalSpy {
        id: cancelSpy
        signalName: "cancelClicked"
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties)
        verify(dialog)
        for (const spy of [approveSpy, rejectSpy, cancelSpy]) {
            spy.clear()
            spy.target = dialog
        }
        dialog.open()
        tryCompare(dialog, "opened", true)
        // The layouts have placed the content.
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function fieldValue(dialog, name) {
        return findChild(item(dialog, name), "fieldValue").text
    }

    readonly property var pendingApplication: ({
        instanceId: "INS-20260527-0001", status: "待审核", creator: "ann",
        instanceSize: "500.00 MB", appliedTime: "2026-05-27 14:58", expireAt: 0,
        showActionButtons: true, isApproverView: true
    })

    function test_buttons_data() {
        return [
            { tag: "pending, offered", status: "待审核", show: true, allow: true, shown: true,
              enabled: true },
            { tag: "pending with blanks", status: " 待审核 ", show: true, allow: true,
              shown: true, enabled: true },
            { tag: "pending, decisions not allowed", status: "待审核", show: true, allow: false,
              shown: true, enabled: false },
            { tag: "pending, not offered", status: "待审核", show: false, allow: true,
              shown: false, enabled: true },
            { tag: "authorised", status: "已授权", show: true, allow: true, shown: false,
              enabled: true },
            { tag: "rejected", status: "已拒绝", show: true, allow: true, shown: false,
              enabled: true },
            { tag: "running", status: "运行中", show: true, allow: true, shown: false,
              enabled: true }
        ]
    }

    function test_buttons(data) {
        const dialog = openDialog({ instanceId: "I1", status: data.status,
                                    showActionButtons: data.show,
                                    allowApproveReject: data.allow })
        compare(dialog.shouldShowActionButtons, data.shown)
        compare(item(dialog, "actionButtons").visible, data.shown)
        if (!data.shown)
            return
        const approve = item(dialog, "approveButton")
        const reject = item(dialog, "rejectButton")
        // Approve acts once the arming time after the opening has passed.
        tryVerify(() => dialog.approvalReady)
        compare([approve.text, reject.text], ["Approve", "Reject"])
        compare([approve.enabled, reject.enabled], [data.enabled, data.enabled])
        verify(reject.accent)
        // Reject stands left of Approve, at the bottom right.
        verify(reject.mapToItem(dialog.contentItem, 0, 0).x
               < approve.mapToItem(dialog.contentItem, 0, 0).x)
        if (!data.enabled) {
            mouseClick(approve)
            mouseClick(reject)
            compare(approveSpy.count + rejectSpy.count, 0, "disabled buttons emit nothing")
            verify(dialog.opened)
        }
    }

    function test_approveEmitsThenCloses() {
        const dialog = openDialog(pendingApplication)
        let openAtSignal = null
        dialog.approveClicked.connect(() => openAtSignal = dialog.visible)
        tryVerify(() => dialog.approvalReady)
        mouseClick(item(dialog, "approveButton"))
        compare(approveSpy.count, 1)
        compare(openAtSignal, true, "the signal comes before the dialog closes")
        tryCompare(dialog, "visible", false)
        compare(rejectSpy.count, 0)
        compare(cancelSpy.count, 0)
    }

    function test_rejectEmitsThenCloses() {
        const dialog = openDialog(pendingApplication)
        let openAtSignal = null
        dialog.rejectClicked.connect(() => openAtSignal = dialog.visible)
        mouseClick(item(dialog, "rejectButton"))
        compare(rejectSpy.count, 1)
        compare(openAtSignal, true)
        tryCompare(dialog, "visible", false)
        compare(approveSpy.count, 0)
        compare(cancelSpy.count, 0)
    }

    function test_closeButtonEmitsCancel() {
        const dialog = openDialog(pendingApplication)
        mouseClick(item(dialog, "closeButton"))
        compare(cancelSpy.count, 1)
        tryCompare(dialog, "visible", false)
        // Escape closes without cancelClicked.
        dialog.open()
        tryCompare(dialog, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(cancelSpy.count, 1)
        compare(approveSpy.count + rejectSpy.count, 0)
    }

    function test_titles() {
        const dialog = openDialog(pendingApplication)
        compare(dialog.title, "Security Domain Instance Application Details")
        dialog.isApproverView = false
        compare(dialog.title, "Security Domain Instance Details")
    }

    function test_fields() {
        const dialog = openDialog(pendingApplication)
        const labels = ["instanceIdField", "statusField", "creatorField", "sizeField",
                        "appliedTimeField", "expiryField"].map(
            n => findChild(item(dialog, n), "fieldLabel").text)
        compare(labels, ["Instance No.", "Status", "Creator", "Security Domain Instance Size",
                         "Application Time", "Authorized Until"])
        compare(fieldValue(dialog, "instanceIdField"), "INS-20260527-0001")
        compare(fieldValue(dialog, "creatorField"), "ann")
        compare(fieldValue(dialog, "sizeField"), "500.00 Mb")
        compare(fieldValue(dialog, "appliedTimeField"), "2026-05-27 14:58")
        const badge = findChild(item(dialog, "statusField"), "fieldBadge")
        verify(badge.visible)
        compare(badge.displayText, "Pending Review")
        compare(badge.height, 26)
        compare(badge.width, badge.implicitWidth + 6, "text plus 18 pixels")
        // Two columns 16 pixels apart; the right one at least 215 pixels.
        const left = item(dialog, "instanceIdField")
        const right = item(dialog, "statusField")
        compare(right.width, 215)
        compare(left.width, 452 - 16 - 215)
        compare(right.mapToItem(left, 0, 0).x, left.width + 16)
    }

    function test_sizeAndTimes_data() {
        // 2026-05-27 14:58:09 in Shanghai.
        const ms = Date.UTC(2026, 4, 27, 6, 58, 9)
        return [
            { tag: "MB", size: "500.00 MB", want: "500.00 Mb" },
            { tag: "GB unchanged", size: "1.50 GB", want: "1.50 GB" },
            { tag: "empty size", size: "", want: "-" },
            { tag: "expiry unknown", expireAt: undefined, expiry: "-" },
            { tag: "expiry null", expireAt: null, expiry: "-" },
            { tag: "permanent", expireAt: 0, expiry: "Permanent" },
            { tag: "negative is permanent", expireAt: -1, expiry: "Permanent" },
            { tag: "to the minute", expireAt: ms, expiry: "2026-05-27 14:58" },
            { tag: "ISO applied time", applied: "2026-05-27T06:58:09Z",
              appliedWant: "2026-05-27 14:58" },
            { tag: "no applied time", applied: "", appliedWant: "-" }
        ]
    }

    function test_sizeAndTimes(data) {
        const dialog = openDialog({ instanceId: "I1", status: "已授权",
                                    instanceSize: data.size === undefined ? "1 B" : data.size,
                                    appliedTime: data.applied === undefined ? "2026-01-01 00:00"
                                                                            : data.applied,
                                    expireAt: data.expireAt })
        if (data.want !== undefined)
            compare(fieldValue(dialog, "sizeField"), data.want)
        if (data.expiry !== undefined)
            compare(fieldValue(dialog, "expiryField"), data.expiry)
        if (data.appliedWant !== undefined)
            compare(fieldValue(dialog, "appliedTimeField"), data.appliedWant)
    }
}
