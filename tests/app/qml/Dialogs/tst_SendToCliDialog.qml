import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// SendToCliDialog against the scripted FileTransferBridge (ScriptedTransferBridge.cpp).
TestCase {
    id: testCase
    name: "SendToCliDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    // A file that exists: this test's own source.
    readonly property string existingFile: decodeURIComponent(
        Qt.resolvedUrl("tst_SendToCliDialog.qml").toString().replace(/^file:\/\//, ""))
    readonly property real mib: 1048576

    Component {
        id: dialogComponent
        SendToCliDialog {}
    }

    // Reads the clipboard.
    TextEdit {
        id: clipboardReader
        visible: false
    }

    function init() {
        FileTransferBridge.reset()
    }

    function openDialog(path) {
        const dialog = createTemporaryObject(dialogComponent, testCase,
                                             { filePath: path === undefined ? existingFile : path })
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

    function codeChars(dialog) {
        const chars = []
        const row = item(dialog, "codeBoxes").parent
        for (let i = 0; i < row.children.length; ++i) {
            const box = row.children[i]
            if (box.children.length === 2 && box.children[0].objectName === "codeChar")
                chars.push(box.children[0].text)
        }
        return chars
    }

    // Whether each part of the room shows: the code boxes with the code's copy icon, the
    // recipient's instruction and the command line with its copy icon.
    function roomPartsShown(dialog) {
        return ["codeRow", "copyCodeButton", "explanation", "commandLine", "copyCommandButton"]
            .map(name => item(dialog, name).visible)
    }

    function clipboardText() {
        clipboardReader.text = ""
        clipboardReader.paste()
        return clipboardReader.text
    }

    function closeByButton(dialog) {
        mouseClick(findChild(dialog.contentItem, "closeButton"))
        tryCompare(dialog, "visible", false)
    }

    function test_openingStartsATransferAndShowsTheCode() {
        const dialog = openDialog()
        compare(FileTransferBridge.calls, ["sendFile " + existingFile])
        compare(dialog.title, "File Transfer")
        compare(dialog.transferState, "awaiting")
        compare(codeChars(dialog), ["", "", "", "", "", ""])
        FileTransferBridge.emitCode("482913")
        compare(codeChars(dialog), ["4", "8", "2", "9", "1", "3"])
        compare(item(dialog, "fileNameText").text, "tst_SendToCliDialog.qml")
        compare(item(dialog, "sizesText").text, "-- / --")
        compare(item(dialog, "percentageText").text, "0%")
        verify(!item(dialog, "errorText").visible)
        compare(dialog.command, "qx transfer recv 482913")
        const command = item(dialog, "commandText").text
        verify(command.indexOf("<font color=\"#f5bd0c\">qx</font>") >= 0, command)
        verify(command.indexOf("<font color=\"#00c950\">transfer</font>") >= 0, command)
        verify(command.endsWith("recv&nbsp;482913"), command)
        const explanation = item(dialog, "explanation").text
        verify(explanation.startsWith("The recipient needs to run the following command in the <u>"),
               explanation)
        verify(explanation.indexOf("#0f4c81") >= 0 && explanation.indexOf("font-weight:600") >= 0,
               explanation)
        verify(explanation.indexOf(">Security Domain Instance</span></u> to complete") >= 0,
               explanation)
    }

    function test_aMissingPathIsInterruptedAtOnce() {
        const dialog = openDialog("/no/such/file.sealed")
        compare(dialog.transferState, "interrupted")
        compare(item(dialog, "stateLabel").text, "X Transfer Interrupted")
        verify(Qt.colorEqual(item(dialog, "stateLabel").color, "#c10007"))
        verify(!item(dialog, "stateDot").visible)
        const error = item(dialog, "errorText")
        verify(error.visible)
        compare(error.text, "File not found: /no/such/file.sealed")
        verify(Qt.colorEqual(error.color, "#dc2626"))
        // No room was created: no code boxes, command or copy buttons.
        compare(roomPartsShown(dialog), [false, false, false, false, false])
        verify(!dialog._active)
        // Nothing runs, so nothing is cancelled on close; Escape closes it.
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(FileTransferBridge.calls, ["sendFile /no/such/file.sealed"])
    }

    // A transfer that ends before its room was created has no code to offer: its failure shows
    // without the code boxes, the recipient's command and their copy buttons. One that ends after
    // its code keeps them, with the code.
    function test_anEndBeforeTheRoomShowsNoCode_data() {
        return [
            { tag: "file not found", path: "/no/such/file.sealed",
              error: "File not found: /no/such/file.sealed", room: false },
            { tag: "transfer not configured", unavailable: true,
              error: "File transfer is not configured for this server.", room: false },
            { tag: "failed while awaiting its room", end: "创建房间失败",
              error: "创建房间失败", room: false },
            { tag: "failed after its code", code: "482913", end: "连接中断",
              error: "连接中断", room: true }
        ]
    }

    function test_anEndBeforeTheRoomShowsNoCode(data) {
        if (data.unavailable)
            FileTransferBridge.available = false
        const dialog = openDialog(data.path)
        if (data.end) {
            // Awaiting the room: the boxes wait, empty, for its code.
            verify(dialog._active)
            compare(roomPartsShown(dialog), [true, true, true, true, true])
            compare(codeChars(dialog), ["", "", "", "", "", ""])
            if (data.code)
                FileTransferBridge.emitCode(data.code)
            FileTransferBridge.fail(data.end)
        }
        verify(!dialog._active)
        compare(dialog.transferState, "interrupted")
        compare(item(dialog, "errorText").text, data.error)
        verify(item(dialog, "errorText").visible)
        compare(roomPartsShown(dialog), [data.room, data.room, data.room, data.room, data.room])
        if (data.room)
            compare(codeChars(dialog), data.code.split(""))
        // The card with the file stays in either case.
        compare(item(dialog, "fileNameText").text, dialog.fileName)
        verify(item(dialog, "fileNameText").visible)
    }

    function test_stateLabels_data() {
        return [
            { tag: "awaiting", step: "none", label: "Awaiting Receipt", color: "#e5a609",
              dot: "#e5a609" },
            { tag: "transferring", step: "progress", label: "Transferring", color: "#1447e6",
              dot: "#1447e6" },
            { tag: "succeeded", step: "succeed", label: "Transfer Complete", color: "#008236",
              dot: "#00c950" },
            { tag: "interrupted", step: "fail", label: "X Transfer Interrupted",
              color: "#c10007", dot: "" }
        ]
    }

    function test_stateLabels(data) {
        const dialog = openDialog()
        if (data.step !== "none")
            FileTransferBridge.emitProgress(10, 100)
        if (data.step === "succeed")
            FileTransferBridge.succeed(100)
        if (data.step === "fail")
            FileTransferBridge.fail("连接中断")
        compare(dialog.transferState, data.tag)
        compare(item(dialog, "stateLabel").text, data.label)
        verify(Qt.colorEqual(item(dialog, "stateLabel").color, data.color))
        compare(item(dialog, "stateDot").visible, data.dot !== "")
        if (data.dot !== "")
            verify(Qt.colorEqual(item(dialog, "stateDot").color, data.dot))
        if (data.step === "fail") {
            // The last progress stays on the card.
            compare(item(dialog, "percentageText").text, "10%")
            compare(item(dialog, "errorText").text, "连接中断")
        }
    }

    function test_fileName_data() {
        return [
            { tag: "slashes", path: "/home/me/out/a.sealed", name: "a.sealed" },
            { tag: "backslashes", path: "C:\\Users\\me\\out\\b.sealed", name: "b.sealed" },
            { tag: "mixed", path: "C:\\Users/me\\c d.sealed", name: "c d.sealed" },
            { tag: "bare name", path: "d.sealed", name: "d.sealed" },
            { tag: "trailing separator", path: "/home/me/", name: "" },
            { tag: "empty", path: "", name: "" }
        ]
    }

    function test_fileName(data) {
        const dialog = createTemporaryObject(dialogComponent, testCase, { filePath: data.path })
        compare(dialog.fileName, data.name)
    }

    function test_closingWhileAwaitingCancelsAndReopeningStartsANewTransfer() {
        const dialog = openDialog()
        FileTransferBridge.emitCode("111111")
        closeByButton(dialog)
        compare(FileTransferBridge.calls, ["sendFile " + existingFile, "cancel"])
        verify(!dialog._active)
        // The cancelled transfer's end arrives while the dialog is closed.
        tryVerify(() => !FileTransferBridge.isBusy())
        compare(dialog._errorText, "传输已取消")

        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(FileTransferBridge.started, 2)
        compare(dialog.transferState, "awaiting")
        compare(codeChars(dialog), ["", "", "", "", "", ""])
        FileTransferBridge.emitCode("222222")
        compare(codeChars(dialog), ["2", "2", "2", "2", "2", "2"])
    }

    // stop() (the host's session ends) stops a transfer that has not ended, as closing does, on
    // show or out of sight, and the dialog does not show again; an ended one is not cancelled.
    function test_stopEndsTheTransferAndTheDialog_data() {
        return [
            { tag: "awaiting, on show", aside: false, ended: false },
            { tag: "awaiting, out of sight", aside: true, ended: false },
            { tag: "ended", aside: false, ended: true }
        ]
    }

    function test_stopEndsTheTransferAndTheDialog(data) {
        const dialog = openDialog()
        FileTransferBridge.emitCode("555555")
        if (data.ended)
            FileTransferBridge.succeed(10)
        if (data.aside) {
            dialog.setAside()
            tryCompare(dialog, "visible", false)
        }
        compare(FileTransferBridge.calls, ["sendFile " + existingFile])
        dialog.stop()
        compare(FileTransferBridge.calls, data.ended ? ["sendFile " + existingFile]
                                                     : ["sendFile " + existingFile, "cancel"])
        verify(!dialog._active)
        tryCompare(dialog, "visible", false)
        tryVerify(() => !FileTransferBridge.isBusy())
        dialog.showAgain()
        wait(50)
        verify(!dialog.visible)
        compare(FileTransferBridge.started, 1)
    }

    function test_anActiveDialogStaysOpen_data() {
        return [
            { tag: "Escape", how: "escape" },
            { tag: "press outside", how: "outside" }
        ]
    }

    function test_anActiveDialogStaysOpen(data) {
        const dialog = openDialog()
        const dismiss = () => {
            if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(testCase, 5, 5)
        }
        dismiss()
        wait(50)
        verify(dialog.visible)
        FileTransferBridge.emitProgress(5, 10)
        dismiss()
        wait(50)
        verify(dialog.visible)
        compare(FileTransferBridge.calls, ["sendFile " + existingFile])

        // Once the transfer has ended, both close it and nothing is cancelled.
        FileTransferBridge.succeed(10)
        dismiss()
        tryCompare(dialog, "visible", false)
        compare(FileTransferBridge.calls, ["sendFile " + existingFile])
    }

    function test_theStopIconOnlyWhileBytesMove() {
        const dialog = openDialog()
        const stop = item(dialog, "stopButton")
        verify(!stop.visible)
        FileTransferBridge.emitCode("123456")
        verify(!stop.visible)
        FileTransferBridge.emitProgress(100, 1000)
        verify(stop.visible)
        mouseClick(stop)
        compare(FileTransferBridge.calls, ["sendFile " + existingFile, "cancel"])
        tryCompare(dialog, "transferState", "interrupted")
        verify(!stop.visible)
        compare(item(dialog, "errorText").text, "传输已取消")
        // Still open: the stop icon ends the transfer, not the dialog.
        verify(dialog.visible)
    }

    function test_remainingTimeAndSpeed() {
        const dialog = openDialog()
        const remaining = item(dialog, "remainingText")
        const speed = item(dialog, "speedText")
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")
        // The first sample has nothing to compare with.
        FileTransferBridge.emitProgress(1 * mib, 10 * mib)
        compare(dialog.transferState, "transferring")
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")

        // 2 MiB in one second, then 4 MiB in the next: 2.0 MB/s, then 0.7 × 2 + 0.3 × 4.
        dialog._sampleTime = Date.now() - 1000
        FileTransferBridge.emitProgress(3 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.0 MB/s")
        compare(remaining.text, "Remaining 00:04")
        dialog._sampleTime = Date.now() - 1000
        FileTransferBridge.emitProgress(7 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.6 MB/s")
        compare(remaining.text, "Remaining 00:01")
        // A sample that does not grow changes no speed.
        dialog._sampleTime = Date.now() - 1000
        FileTransferBridge.emitProgress(7 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.6 MB/s")

        FileTransferBridge.succeed(10 * mib)
        compare(remaining.text, "Remaining 00:00")
        compare(speed.text, "Download Speed --")
        compare(item(dialog, "percentageText").text, "100%")
        compare(item(dialog, "sizesText").text, "10.00 MB / 10.00 MB")
    }

    function test_remainingTimeShowsAfterTwoGrowingReports() {
        const dialog = openDialog()
        const remaining = item(dialog, "remainingText")
        FileTransferBridge.emitProgress(mib, 10 * mib)
        wait(30)
        FileTransferBridge.emitProgress(mib, 10 * mib)
        compare(remaining.text, "Remaining --")
        wait(30)
        FileTransferBridge.emitProgress(2 * mib, 10 * mib)
        verify(/^Remaining \d\d:\d\d$/.test(remaining.text), remaining.text)
        const speed = item(dialog, "speedText").text
        verify(/^Download Speed \d+\.\d MB\/s$/.test(speed), speed)
    }

    function test_remainingTimeFormat_data() {
        return [
            { tag: "seconds", left: 59, want: "00:59" },
            { tag: "minutes", left: 61, want: "01:01" },
            { tag: "rounded", left: 89.6, want: "01:30" },
            { tag: "over 99 minutes", left: 6005, want: "100:05" }
        ]
    }

    function test_remainingTimeFormat(data) {
        const dialog = openDialog()
        FileTransferBridge.emitProgress(1, 100000)
        dialog._speedBps = (100000 - 1) / data.left
        compare(dialog.remainingText, data.want)
    }

    function test_percentage_data() {
        return [
            { tag: "no total", done: 0, total: 0, text: "0%", white: false },
            { tag: "49 %", done: 49, total: 100, text: "49%", white: false },
            { tag: "rounded to 50 %", done: 4995, total: 10000, text: "50%", white: true },
            { tag: "50 %", done: 50, total: 100, text: "50%", white: true },
            { tag: "100 %", done: 100, total: 100, text: "100%", white: true }
        ]
    }

    function test_percentage(data) {
        const dialog = openDialog()
        FileTransferBridge.emitProgress(data.done, data.total)
        const percentage = item(dialog, "percentageText")
        compare(percentage.text, data.text)
        compare(Qt.colorEqual(percentage.color, "#ffffff"), data.white)
    }

    function test_sizes() {
        const dialog = openDialog()
        FileTransferBridge.emitProgress(1536, mib)
        compare(item(dialog, "sizesText").text, "1.50 KB / 1.00 MB")
    }

    function test_copyButtons() {
        const dialog = openDialog()
        // No code yet: the command alone.
        mouseClick(item(dialog, "copyCommandButton"))
        compare(clipboardText(), "qx transfer recv ")
        FileTransferBridge.emitCode("482913")
        mouseClick(item(dialog, "copyCodeButton"))
        compare(clipboardText(), "482913")
        mouseClick(item(dialog, "copyCommandButton"))
        compare(clipboardText(), "qx transfer recv 482913")
    }

    function test_reopeningBeforeACancelledTransferEnded() {
        FileTransferBridge.holdCancelled = true
        const dialog = openDialog()
        FileTransferBridge.emitCode("333333")
        closeByButton(dialog)
        compare(FileTransferBridge.calls, ["sendFile " + existingFile, "cancel"])

        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(FileTransferBridge.started, 1)
        compare(dialog.transferState, "interrupted")
        compare(item(dialog, "errorText").text, "A file transfer is already in progress.")
        verify(!dialog._active)
        // Refused before a room of its own: no code of the old transfer, no boxes.
        compare(roomPartsShown(dialog), [false, false, false, false, false])

        // The old transfer ends now, with the cancellation text.
        FileTransferBridge.fail("传输已取消")
        compare(item(dialog, "errorText").text, "传输已取消")
        compare(FileTransferBridge.started, 1)
    }
}
