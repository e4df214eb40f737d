import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// ExportDetailDialog filled as the domain detail page fills it from an export request's map.
TestCase {
    id: testCase
    name: "ExportDetailDialog"
    width: 900
    height: 900
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        ExportDetailDialog {}
    }

    SignalSpy {
        id: approveSpy
        signalName: "approveClicked"
    }

    SignalSpy {
        id: rejectSpy
        signalName: "rejectClicked"
    }

    // Reads the clipboard; never shown.
    TextInput {
        id: clipboardReader
        visible: false
    }

    function clipboardText() {
        clipboardReader.text = ""
        clipboardReader.paste()
        return clipboardReader.text
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        for (const spy of [approveSpy, rejectSpy]) {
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

    function lines(count) {
        const list = []
        for (let i = 1; i <= count; ++i)
            list.push("Reason line " + i)
        return list.join("\n")
    }

    // The hash of the file an approval signs shows whole, its hidden characters as marks, and
    // its copy button copies it exactly; without a hash "-" shows and nothing is offered to copy.
    function test_fileHashShowsWholeAndCopies_data() {
        const hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
        return [
            { tag: "a hash", hash: hash, shown: hash, copy: true },
            { tag: "a hash with a zero-width space", hash: hash.substring(0, 8) + "\u200B"
              + hash.substring(8), shown: hash.substring(0, 8) + "‹U+200B›" + hash.substring(8),
              copy: true },
            { tag: "no hash", hash: "", shown: "-", copy: false }
        ]
    }

    function test_fileHashShowsWholeAndCopies(data) {
        const dialog = openDialog({ fileCode: "F1", fileHash: data.hash, files: ["a.csv"] })
        const text = item(dialog, "fileHashText")
        compare(text.text, data.shown)
        verify(!text.truncated)
        const button = item(dialog, "copyFileHashButton")
        compare(button.visible, data.copy)
        if (!data.copy)
            return
        clipboardReader.text = "something else"
        clipboardReader.selectAll()
        clipboardReader.copy()
        mouseClick(button)
        compare(clipboardText(), data.hash)
        compare(String(button.source), "qrc:/icons/icon-check-success.svg")
        tryVerify(() => String(button.source) === "qrc:/icons/icon-copy.svg", 5000)
        verify(dialog.opened, "copying keeps the dialog open")
        compare(approveSpy.count + rejectSpy.count, 0)
    }

    function test_buttons_data() {
        return [
            { tag: "creator, pending", creator: true, status: "待审核", allow: true, shown: true },
            { tag: "another user, pending", creator: false, status: "待审核", allow: true,
              shown: false },
            { tag: "creator, decision running", creator: true, status: "待审核", allow: false,
              shown: false },
            { tag: "creator, authorised", creator: true, status: "已授权", allow: true,
              shown: false },
            { tag: "creator, rejected", creator: true, status: "已拒绝", allow: true,
              shown: false }
        ]
    }

    function test_buttons(data) {
        const dialog = openDialog({ exportId: "E1", isCreator: data.creator, status: data.status,
                                    allowApproveReject: data.allow })
        compare(item(dialog, "actionButtons").visible, data.shown)
    }

    function test_pendingByDefault() {
        const dialog = openDialog({ isCreator: true })
        compare(dialog.status, "待审核")
        verify(item(dialog, "actionButtons").visible)
        compare(dialog.title, "File Export Details")
    }

    function test_approveAndRejectEmitThenClose() {
        const dialog = openDialog({ exportId: "E1", isCreator: true })
        let openAtSignal = null
        dialog.approveClicked.connect(() => openAtSignal = dialog.visible)
        tryVerify(() => dialog.approvalReady)
        mouseClick(item(dialog, "approveButton"))
        compare(approveSpy.count, 1)
        compare(openAtSignal, true)
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        mouseClick(item(dialog, "rejectButton"))
        compare(rejectSpy.count, 1)
        tryCompare(dialog, "visible", false)
        compare(approveSpy.count, 1)
    }

    function test_fields() {
        const dialog = openDialog({ exportId: "E-2026-0001", applicant: "ann",
                                    applyTime: "2026-05-27 14:58:09", fileSize: 1536,
                                    files: ["report.csv", { fileName: "a.bin" }], status: "已授权" })
        compare(fieldValue(dialog, "exportIdField"), "E-2026-0001")
        compare(fieldValue(dialog, "applicantField"), "ann")
        compare(fieldValue(dialog, "applyTimeField"), "2026-05-27 14:58")
        compare(fieldValue(dialog, "fileCountField"), "2")
        compare(fieldValue(dialog, "fileSizeField"), "1.50 kb")
        compare(findChild(item(dialog, "statusField"), "fieldBadge").displayText, "Authorized")
        const labels = ["exportIdField", "statusField", "applicantField", "applyTimeField",
                        "fileCountField", "fileSizeField"].map(
            n => findChild(item(dialog, n), "fieldLabel").text)
        compare(labels, ["Application No.", "Status", "Applicant", "Application Time",
                         "File Count", "File Size"])
    }

    function test_applyTime_data() {
        return [
            { tag: "with seconds", value: "2026-05-27 14:58:09", want: "2026-05-27 14:58" },
            { tag: "to the minute", value: "2026-05-27 14:58", want: "2026-05-27 14:58" },
            { tag: "blanks around", value: "  2026-05-27 14:58:09 ", want: "2026-05-27 14:58" },
            { tag: "ISO with T, fraction and zone", value: "2026-05-27T14:58:09.123+08:00",
              want: "2026-05-27 14:58" },
            { tag: "ISO in UTC, read as written", value: "2026-05-27T06:58:09Z",
              want: "2026-05-27 06:58" },
            { tag: "ISO without seconds", value: "2026-05-27T14:58", want: "2026-05-27 14:58" },
            { tag: "a date alone", value: "2026-05-27", want: "2026-05-27" },
            { tag: "other text", value: "yesterday", want: "yesterday" },
            { tag: "slashes", value: "2026/05/27 14:58:09", want: "2026/05/27 14:58:09" },
            { tag: "empty", value: "", want: "" }
        ]
    }

    function test_applyTime(data) {
        const dialog = openDialog({ applyTime: data.value })
        compare(dialog.formatApplyTime(data.value), data.want)
        compare(fieldValue(dialog, "applyTimeField"), data.want === "" ? "-" : data.want)
    }

    function test_sizes_data() {
        return [
            { tag: "1536 bytes", size: 1536, want: "1.50 kb" },
            { tag: "bytes", size: 1023, want: "1023 b" },
            { tag: "megabytes", size: 1048576 * 12.5, want: "12.50 mb" },
            { tag: "gigabytes", size: 1073741824 * 2, want: "2.00 gb" },
            { tag: "terabytes", size: 1099511627776, want: "1.00 tb" },
            { tag: "zero", size: 0, want: "0 b" }
        ]
    }

    function test_sizes(data) {
        const dialog = openDialog({ fileSize: data.size })
        compare(fieldValue(dialog, "fileSizeField"), data.want)
    }

    function test_fileList_data() {
        return [
            { tag: "none", files: [], height: 46, count: 0 },
            { tag: "one", files: ["a"], height: 46, count: 1 },
            { tag: "three", files: ["a", "b", "c"], height: 102, count: 3 },
            { tag: "ten", files: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"], height: 158,
              count: 10 }
        ]
    }

    function test_fileList(data) {
        const dialog = openDialog({ files: data.files })
        compare(dialog.fileCount, data.count)
        compare(item(dialog, "fileListBox").height, data.height)
        const list = item(dialog, "fileList")
        compare(list.count, data.count)
        if (data.count === 10)
            verify(list.contentHeight > list.height, "the rest scrolls")
    }

    function test_fileEntries() {
        const dialog = openDialog({ files: ["/data/report.csv", { fileName: "a.bin" },
                                            { filePath: "/tmp/b.bin" }, { name: "c.bin" },
                                            { fileName: "", filePath: "/x/d.bin" }] })
        const list = item(dialog, "fileList")
        const texts = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, 0)
            texts.push(findChild(list.itemAtIndex(i), "fileEntryText").text)
        }
        compare(texts, ["/data/report.csv", "a.bin", "/tmp/b.bin", "c.bin", "/x/d.bin"])
        compare(findChild(list.itemAtIndex(0), "fileEntryText").elide, Text.ElideMiddle)
    }

    function test_reason_data() {
        return [
            { tag: "none", reason: "", shown: false },
            { tag: "one line", reason: "Quarterly audit", shown: true, lines: 1 },
            { tag: "ten lines", reason: lines(10), shown: true, lines: 10 }
        ]
    }

    function test_reason(data) {
        const dialog = openDialog({ reason: data.reason })
        compare(item(dialog, "reasonSection").visible, data.shown)
        if (!data.shown)
            return
        const box = item(dialog, "reasonBox")
        const text = item(dialog, "reasonText")
        const flick = item(dialog, "reasonFlick")
        compare(text.text, data.reason)
        const lineHeight = text.implicitHeight / text.lineCount
        if (data.lines === 1) {
            compare(box.height, 48, "at least 48 pixels")
            verify(flick.contentHeight <= flick.height, "nothing to scroll")
        } else {
            compare(text.lineCount, 10)
            fuzzyCompare(box.height, 3 * lineHeight + 24, 1)
            verify(flick.contentHeight > flick.height)
            flick.contentY = flick.contentHeight - flick.height
            verify(flick.contentY > 0, "it scrolls")
        }
    }
}
