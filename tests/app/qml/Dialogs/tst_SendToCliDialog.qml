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

    // The code's boxes, each as its character's item and its underline.
    function codeBoxes(dialog) {
        const boxes = []
        const row = item(dialog, "codeBoxes").parent
        for (let i = 0; i < row.children.length; ++i) {
            const box = row.children[i]
            if (box.children.length === 2 && box.children[0].objectName === "codeChar")
                boxes.push({ char: box.children[0], underline: box.children[1] })
        }
        return boxes
    }

    function codeChars(dialog) {
        return codeBoxes(dialog).map(box => box.char.text)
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

    // Until the transfer service has issued the code, the dialog says that it prepares the
    // transfer: no code boxes, command or copy button, no pickup-code heading.
    function test_openingPreparesTheTransferAndThenShowsTheCode() {
        const dialog = openDialog()
        compare(FileTransferBridge.calls, ["sendFile " + existingFile])
        compare(dialog.title, "File Transfer")
        compare(dialog.transferState, "preparing")
        compare(roomPartsShown(dialog), [false, false, false, false, false])
        verify(!item(dialog, "codeHeading").visible)
        compare(item(dialog, "stateLabel").text, "Preparing Transfer")
        compare(item(dialog, "stateText").text,
                "The pickup code and the command for the recipient will show here once the transfer is ready.")
        verify(item(dialog, "stateText").visible)
        // Nothing moves yet: the card names the file only.
        verify(item(dialog, "fileNameText").visible)
        verify(!item(dialog, "progressBar").visible)
        verify(!item(dialog, "sizesText").visible)
        verify(!item(dialog, "errorText").visible)
        verify(!item(dialog, "detailText").visible)

        FileTransferBridge.emitCode("482913")
        compare(dialog.transferState, "awaiting")
        compare(roomPartsShown(dialog), [true, true, true, true, true])
        verify(item(dialog, "codeHeading").visible)
        verify(!item(dialog, "stateText").visible)
        verify(item(dialog, "progressBar").visible)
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

    function test_aMissingPathIsNotStartedAtOnce() {
        const dialog = openDialog("/no/such/file.sealed")
        compare(dialog.transferState, "notStarted")
        compare(item(dialog, "stateLabel").text, "X Transfer Could Not Be Started")
        verify(Qt.colorEqual(item(dialog, "stateLabel").color, "#c10007"))
        verify(!item(dialog, "stateDot").visible)
        verify(!item(dialog, "codeHeading").visible)
        // The refusal is its own reason, in plain words; there is no detail to add.
        compare(item(dialog, "stateText").text, "File not found: /no/such/file.sealed")
        verify(!item(dialog, "detailText").visible)
        verify(!item(dialog, "errorText").visible)
        // No room was created: no code boxes, command or copy buttons.
        compare(roomPartsShown(dialog), [false, false, false, false, false])
        verify(!dialog._active)
        // Nothing runs, so nothing is cancelled on close; Escape closes it.
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(FileTransferBridge.calls, ["sendFile /no/such/file.sealed"])
    }

    // A transfer that ends before its room was created was never started: the dialog says so,
    // with the bridge's reason in plain words and its message as the detail below, without the
    // pickup-code heading, the code boxes, the recipient's command and their copy buttons. One
    // that ends after its code is interrupted: its code stays in its boxes, as one that no longer
    // works, with the message in red.
    function test_anEndBeforeTheRoomIsNotStarted_data() {
        return [
            { tag: "file not found", path: "/no/such/file.sealed",
              reason: "File not found: /no/such/file.sealed", detail: "" },
            { tag: "transfer not configured", unavailable: true,
              reason: "File transfer is not configured for this server.", detail: "" },
            { tag: "refused while preparing",
              reason: "The file transfer service is not available at the moment.",
              end: "Cannot connect to the file transfer service: Error transferring "
                   + "http://127.0.0.1:18083/api/create-room - server replied: Service Unavailable",
              detail: "Details: Cannot connect to the file transfer service: Error transferring "
                      + "http://127.0.0.1:18083/api/create-room - server replied: Service Unavailable" },
            // A bridge that gives no reason: its message stands in for it.
            { tag: "failed while preparing, no reason", end: "创建房间失败",
              reason: "创建房间失败", detail: "" },
            { tag: "failed after its code", code: "482913", end: "连接中断" }
        ]
    }

    function test_anEndBeforeTheRoomIsNotStarted(data) {
        if (data.unavailable)
            FileTransferBridge.available = false
        const dialog = openDialog(data.path)
        if (data.end) {
            verify(dialog._active)
            compare(roomPartsShown(dialog), [false, false, false, false, false])
            if (data.code)
                FileTransferBridge.emitCode(data.code)
            if (data.reason && data.detail)
                FileTransferBridge.failNotStarted(data.reason, data.end)
            else
                FileTransferBridge.fail(data.end)
        }
        verify(!dialog._active)
        const room = data.code !== undefined
        compare(dialog.transferState, room ? "interrupted" : "notStarted")
        compare(item(dialog, "stateLabel").text,
                room ? "X Transfer Interrupted" : "X Transfer Could Not Be Started")
        verify(!item(dialog, "codeHeading").visible)
        compare(roomPartsShown(dialog), [room, false, false, false, false])
        compare(item(dialog, "codeGoneText").visible, room)
        if (room) {
            compare(codeChars(dialog), data.code.split(""))
            verify(item(dialog, "errorText").visible)
            compare(item(dialog, "errorText").text, data.end)
            verify(!item(dialog, "stateText").visible)
            verify(!item(dialog, "detailText").visible)
        } else {
            verify(!item(dialog, "errorText").visible)
            verify(item(dialog, "stateText").visible)
            compare(item(dialog, "stateText").text, data.reason)
            compare(item(dialog, "detailText").visible, data.detail !== "")
            if (data.detail !== "")
                compare(item(dialog, "detailText").text, data.detail)
        }
        // The card with the file stays in either case.
        compare(item(dialog, "fileNameText").text, dialog.fileName)
        verify(item(dialog, "fileNameText").visible)
    }

    function test_stateLabels_data() {
        return [
            { tag: "preparing", step: "none", label: "Preparing Transfer", color: "#e5a609",
              dot: "#e5a609" },
            { tag: "notStarted", step: "refused", label: "X Transfer Could Not Be Started",
              color: "#c10007", dot: "" },
            { tag: "awaiting", step: "code", label: "Awaiting Receipt", color: "#e5a609",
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
        if (data.step === "refused")
            FileTransferBridge.failNotStarted("The reason", "The detail")
        if (data.step !== "none" && data.step !== "refused")
            FileTransferBridge.emitCode("123456")
        if (data.step === "progress" || data.step === "succeed" || data.step === "fail")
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

    // A send that ends without success after its code took its room with it: the code is no
    // longer offered (no copy of it or of the command, no instruction, no "valid for 10 minutes"),
    // its characters stay struck through and greyed, and a line says that it no longer works
    // and that the file has to be sent again. A successful one shows neither the code nor that
    // line. The live figures end with the transfer.
    function test_aSendEndedAfterItsCodeOffersNoCode_data() {
        return [
            { tag: "cancelled with the stop icon", progress: 0.27, end: "stop",
              message: "传输已取消" },
            { tag: "the receiver gone", progress: 0.33,
              end: "The other party has disconnected" },
            { tag: "a failure while awaiting the recipient",
              end: "Timed out waiting for the recipient to pick up the file" },
            { tag: "a failure while sending", progress: 0.5, end: "Data channel error" },
            { tag: "succeeded", progress: 0.9, end: "succeed" }
        ]
    }

    function test_aSendEndedAfterItsCodeOffersNoCode(data) {
        const total = 200 * mib
        let now = 0
        const dialog = openDialog()
        dialog._clock = () => now
        FileTransferBridge.emitCode("482913")
        const boxes = codeBoxes(dialog)
        compare(boxes.length, 6)
        // Copies: a colour read from an item follows the item.
        const liveColor = String(boxes[0].char.color)
        const liveUnderline = String(boxes[0].underline.color)
        if (data.progress) {
            // Enough reports for a speed and a remaining time.
            for (let i = 1; i <= 4; ++i) {
                now += 600
                FileTransferBridge.emitProgress(total * data.progress * i / 4, total)
            }
            verify(item(dialog, "speedText").text.endsWith(" MB/s"),
                   item(dialog, "speedText").text)
        }
        // Live until the end: everything offered, the code as it is.
        compare(roomPartsShown(dialog), [true, true, true, true, true])
        verify(item(dialog, "codeHeading").visible)
        verify(!item(dialog, "codeGoneText").visible)
        verify(boxes.every(box => !box.char.font.strikeout))

        if (data.end === "stop") {
            mouseClick(item(dialog, "stopButton"))
            tryCompare(dialog, "transferState", "interrupted")
        } else if (data.end === "succeed") {
            FileTransferBridge.succeed(total)
        } else {
            FileTransferBridge.fail(data.end)
        }
        verify(!dialog._active)
        verify(dialog.visible)

        // Nothing of the code is offered to copy, nor the instruction that uses it.
        compare(item(dialog, "copyCodeButton").visible, false)
        compare(item(dialog, "copyCommandButton").visible, false)
        compare(item(dialog, "commandLine").visible, false)
        compare(item(dialog, "explanation").visible, false)
        verify(!item(dialog, "codeHeading").visible)
        // No live figures once the transfer has ended.
        compare(item(dialog, "speedText").text, "Download Speed --")
        if (data.end === "succeed") {
            // As before: complete, the code gone from the dialog.
            compare(item(dialog, "stateLabel").text, "Transfer Complete")
            compare(item(dialog, "stateText").text, "The file has been sent to the recipient.")
            verify(!item(dialog, "codeRow").visible)
            verify(!item(dialog, "codeGoneText").visible)
            verify(!item(dialog, "errorText").visible)
            compare(item(dialog, "remainingText").text, "Remaining 00:00")
            return
        }
        compare(item(dialog, "stateLabel").text, "X Transfer Interrupted")
        compare(item(dialog, "remainingText").text, "Remaining --")
        // The code stays where it was, marked as one that no longer works.
        verify(item(dialog, "codeRow").visible)
        compare(codeChars(dialog), ["4", "8", "2", "9", "1", "3"])
        for (const box of boxes) {
            verify(box.char.font.strikeout, "the code is struck through")
            verify(!Qt.colorEqual(box.char.color, liveColor), "the code is greyed")
            verify(!Qt.colorEqual(box.underline.color, liveUnderline), "its boxes are greyed")
        }
        const gone = item(dialog, "codeGoneText")
        verify(gone.visible)
        compare(gone.text,
                "This pickup code no longer works. Send the file again to give the recipient a new code.")
        compare(item(dialog, "errorText").text, data.message || data.end)
        verify(item(dialog, "errorText").visible)
        // The last progress stays on the card.
        compare(item(dialog, "percentageText").text,
                Math.round((data.progress || 0) * 100) + "%")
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
        compare(dialog.transferState, "preparing")
        compare(codeChars(dialog), ["", "", "", "", "", ""])
        compare(roomPartsShown(dialog), [false, false, false, false, false])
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

    // A report a second after the last: each sample is complete once the next report shows
    // that no more of its burst came.
    function test_remainingTimeAndSpeed() {
        let now = 0
        const dialog = openDialog()
        dialog._clock = () => now
        const remaining = item(dialog, "remainingText")
        const speed = item(dialog, "speedText")
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")
        // The first sample has nothing to compare with.
        FileTransferBridge.emitProgress(1 * mib, 10 * mib)
        compare(dialog.transferState, "transferring")
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")
        now += 1000
        FileTransferBridge.emitProgress(3 * mib, 10 * mib)
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")

        // 2 MiB in one second, then 4 MiB in the next: 2.0 MB/s, then 0.7 × 2 + 0.3 × 4.
        now += 1000
        FileTransferBridge.emitProgress(7 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.0 MB/s")
        compare(remaining.text, "Remaining 00:02")
        now += 1000
        FileTransferBridge.emitProgress(7 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.6 MB/s")
        compare(remaining.text, "Remaining 00:01")
        // A sample that does not grow changes no speed.
        now += 1000
        FileTransferBridge.emitProgress(8 * mib, 10 * mib)
        compare(speed.text, "Download Speed 2.6 MB/s")

        FileTransferBridge.succeed(10 * mib)
        compare(remaining.text, "Remaining 00:00")
        compare(speed.text, "Download Speed --")
        compare(item(dialog, "percentageText").text, "100%")
        compare(item(dialog, "sizesText").text, "10.00 MB / 10.00 MB")
    }

    // Reports that grow at 4 MiB a second: a speed and a remaining time.
    function moveBytes(dialog, clock, from, to, total) {
        for (let bytes = from; bytes <= to; bytes += 4 * mib) {
            clock.now += 1000
            FileTransferBridge.emitProgress(bytes, total)
        }
    }

    // Once no report has brought more bytes for two seconds, by the dialog's clock, the dialog
    // shows no speed or remaining time and says that it waits for the recipient's side: reports
    // that bring nothing new do not count as movement. The stop icon and the code stay (the
    // transfer goes on). When bytes move again the estimate starts afresh, from the new samples
    // alone.
    function test_noFiguresWhileNoBytesMove_data() {
        return [
            { tag: "no report at all", repeat: false },
            { tag: "reports of the same count", repeat: true }
        ]
    }

    function test_noFiguresWhileNoBytesMove(data) {
        const total = 200 * mib
        const clock = { now: 0 }
        const dialog = openDialog()
        dialog._clock = () => clock.now
        FileTransferBridge.emitCode("482913")
        moveBytes(dialog, clock, 4 * mib, 20 * mib, total)
        compare(item(dialog, "speedText").text, "Download Speed 4.0 MB/s")
        compare(item(dialog, "remainingText").text, "Remaining 00:45")
        compare(item(dialog, "stateLabel").text, "Transferring")

        // Under two seconds without new bytes: still moving. The stall timer's check, run now.
        clock.now += 1999
        if (data.repeat)
            FileTransferBridge.emitProgress(20 * mib, total)
        dialog._checkStall()
        verify(!dialog.stalled)
        compare(item(dialog, "speedText").text, "Download Speed 4.0 MB/s")

        // Two seconds: the stall timer finds it, with no help from the test.
        clock.now += 1
        if (data.repeat)
            FileTransferBridge.emitProgress(20 * mib, total)
        tryCompare(dialog, "stalled", true, 10000)
        compare(item(dialog, "speedText").text, "Download Speed --")
        compare(item(dialog, "remainingText").text, "Remaining --")
        compare(item(dialog, "stateLabel").text, "Waiting for Recipient")
        verify(Qt.colorEqual(item(dialog, "stateLabel").color, "#e5a609"))
        verify(item(dialog, "stateText").visible)
        compare(item(dialog, "stateText").text,
                "No data has moved for a few seconds. Waiting for the recipient's side.")
        // Still a running transfer: stoppable, its code still offered, its count kept.
        compare(dialog.transferState, "transferring")
        verify(item(dialog, "stopButton").visible)
        compare(roomPartsShown(dialog), [true, true, true, true, true])
        compare(item(dialog, "percentageText").text, "10%")

        // A minute later a report of the same count changes nothing.
        clock.now += 60000
        FileTransferBridge.emitProgress(20 * mib, total)
        verify(dialog.stalled)
        compare(item(dialog, "speedText").text, "Download Speed --")

        // Bytes move again, at 1 MiB a second: moving at once, figures from the new samples only
        // (the 4 MB/s before, or the minute without bytes, would show in any mix).
        clock.now += 1000
        FileTransferBridge.emitProgress(21 * mib, total)
        verify(!dialog.stalled)
        compare(item(dialog, "stateLabel").text, "Transferring")
        verify(!item(dialog, "stateText").visible)
        compare(item(dialog, "speedText").text, "Download Speed --")
        for (let bytes = 22; bytes <= 24; ++bytes) {
            clock.now += 1000
            FileTransferBridge.emitProgress(bytes * mib, total)
        }
        compare(item(dialog, "speedText").text, "Download Speed 1.0 MB/s")
        compare(item(dialog, "remainingText").text, "Remaining 02:56")
    }

    // Before any byte has moved, and after the end, there is nothing to wait for: no stall.
    function test_noStallWithoutMovingBytes_data() {
        return [
            { tag: "awaiting the recipient", end: "" },
            { tag: "succeeded", end: "succeed" },
            { tag: "interrupted", end: "fail" }
        ]
    }

    function test_noStallWithoutMovingBytes(data) {
        const clock = { now: 0 }
        const dialog = openDialog()
        dialog._clock = () => clock.now
        FileTransferBridge.emitCode("482913")
        if (data.end !== "") {
            moveBytes(dialog, clock, 4 * mib, 8 * mib, 20 * mib)
            if (data.end === "succeed")
                FileTransferBridge.succeed(20 * mib)
            else
                FileTransferBridge.fail("连接中断")
        }
        clock.now += 60000
        dialog._checkStall()
        verify(!dialog.stalled)
        verify(item(dialog, "stateLabel").text !== "Waiting for Recipient")
    }

    // The dialog's own clock is the bridge's, which only moves forward; the wall clock plays no
    // part (the script engine's Date cannot be stepped from a test). Here the bridge's clock
    // moves a second between reports while the wall clock barely moves: the figures follow the
    // bridge's clock, and so does the stall check.
    function test_theFiguresFollowTheBridgesClock() {
        const total = 100 * mib
        const dialog = openDialog()
        FileTransferBridge.emitCode("482913")
        for (let bytes = 2; bytes <= 10; bytes += 2) {
            FileTransferBridge.clock += 1000
            FileTransferBridge.emitProgress(bytes * mib, total)
        }
        compare(item(dialog, "speedText").text, "Download Speed 2.0 MB/s")
        compare(item(dialog, "remainingText").text, "Remaining 00:45")
        // Not stalled by the bridge's clock: the last report came at its current time.
        dialog._checkStall()
        verify(!dialog.stalled)
        FileTransferBridge.clock += 2000
        dialog._checkStall()
        verify(dialog.stalled)
    }

    // The code's label says how long the code can be picked up: as long as the bridge waits for
    // the recipient, whose room ends with that wait.
    function test_theCodesLabelSaysHowLongTheSendWaits_data() {
        return [
            { tag: "the console's wait", seconds: 600, label: "Pickup Code (valid for 10 minutes)" },
            { tag: "a longer wait", seconds: 3600, label: "Pickup Code (valid for 60 minutes)" },
            // Never more than the wait.
            { tag: "a part of a minute", seconds: 659, label: "Pickup Code (valid for 10 minutes)" }
        ]
    }

    function test_theCodesLabelSaysHowLongTheSendWaits(data) {
        FileTransferBridge.pickupWaitSeconds = data.seconds
        const dialog = openDialog()
        FileTransferBridge.emitCode("482913")
        compare(item(dialog, "codeHeading").text, data.label)
    }

    // The figures show once two samples half a second apart or more have grown; reports closer
    // together are no samples, and a report within 50 ms of a sample's first belongs to it.
    function test_remainingTimeShowsAfterTwoGrowingSamples() {
        let now = 0
        const dialog = openDialog()
        dialog._clock = () => now
        const remaining = item(dialog, "remainingText")
        const speed = item(dialog, "speedText")
        const step = (ms, bytes) => {
            now += ms
            FileTransferBridge.emitProgress(bytes, 10 * mib)
        }
        // A burst of three reports: one sample of 2 MiB at 20 ms.
        step(0, 1 * mib)
        step(10, 1.5 * mib)
        step(10, 2 * mib)
        // Not half a second later: no sample, whatever it brings.
        step(300, 3 * mib)
        step(150, 4 * mib)
        compare(remaining.text, "Remaining --")
        // Half a second after the first sample: the second begins, 4 MiB at 520 ms.
        step(50, 4 * mib)
        compare(remaining.text, "Remaining --")
        compare(speed.text, "Download Speed --")
        // The report that completes it: 2 MiB in 0.5 s.
        step(500, 5 * mib)
        compare(speed.text, "Download Speed 4.0 MB/s")
        compare(remaining.text, "Remaining 00:01")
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

    // The transfer reports its count in bursts: the reports queued since the last burst arrive
    // a few milliseconds apart, the last one bringing the count of the moment. Fed bursts at a
    // known rate, the speed shown stays within 20 % of the rate after the first seconds, and the
    // remaining time follows the bytes still to send: it never rises by more than its rounding
    // and reads about zero only near the end. Once the transfer has ended, neither shows a live
    // figure.
    function test_speedFollowsBurstyReports_data() {
        return [
            { tag: "16 MB/s, bursts of 2-8 reports every 0.3-0.7 s", rate: 16, seed: 7,
              every: [300, 700], reports: [2, 8], apart: [1, 5] },
            { tag: "16 MB/s, other bursts of 2-8 reports every 0.3-0.7 s", rate: 16, seed: 1234,
              every: [300, 700], reports: [2, 8], apart: [1, 5] },
            { tag: "16 MB/s, bursts of 3-12 reports every 0.05-0.3 s", rate: 16, seed: 99,
              every: [50, 300], reports: [3, 12], apart: [1, 4] },
            { tag: "16 MB/s, a steady report every 16 ms", rate: 16, seed: 5,
              every: [16, 16], reports: [1, 1], apart: [0, 0] },
            { tag: "3 MB/s, one report every 0.2-1.2 s", rate: 3, seed: 42,
              every: [200, 1200], reports: [1, 1], apart: [0, 0] },
            { tag: "16 MB/s, the receiver gone at 60 %", rate: 16, seed: 77,
              every: [300, 700], reports: [2, 8], apart: [1, 5], failAt: 0.6 }
        ]
    }

    function test_speedFollowsBurstyReports(data) {
        const rate = data.rate * mib
        const total = 200 * mib
        const end = data.failAt ? Math.floor(total * data.failAt) : total
        let now = 0
        const dialog = openDialog()
        dialog._clock = () => now
        FileTransferBridge.emitCode("482913")
        const speedText = item(dialog, "speedText")
        const remainingText = item(dialog, "remainingText")
        // A fixed sequence of numbers in [0, 1) from the row's seed.
        let state = data.seed
        const random = () => {
            state = state * 16807 % 2147483647
            return (state - 1) / 2147483646
        }
        const between = range => range[0] + (range[1] - range[0]) * random()
        const seconds = text => {
            const parts = /^Remaining (\d+):(\d\d)$/.exec(text)
            verify(parts, text)
            return Number(parts[1]) * 60 + Number(parts[2])
        }

        let sent = 0
        let elapsed = 0
        let lastRemaining = -1
        let checked = 0
        while (sent < end) {
            // The bytes sent since the last burst, reported in several steps; the last burst
            // comes when the last byte has gone.
            elapsed = Math.min(elapsed + between(data.every), end / rate * 1000)
            now = elapsed
            const reached = Math.min(end, Math.round(rate * elapsed / 1000))
            const count = Math.round(between(data.reports))
            const from = sent
            for (let i = 1; i <= count; ++i) {
                if (i > 1)
                    now += between(data.apart)
                sent = i === count ? reached : Math.round(from + (reached - from) * i / count)
                FileTransferBridge.emitProgress(sent, total)
                if (elapsed < 2500)
                    continue
                // The figures, once the first seconds are over.
                const speed = /^Download Speed (\d+\.\d) MB\/s$/.exec(speedText.text)
                verify(speed, speedText.text + " at " + elapsed + " ms")
                verify(Math.abs(Number(speed[1]) * mib - rate) <= 0.2 * rate,
                       speedText.text + " at " + elapsed + " ms, sent at " + data.rate + " MB/s")
                const remaining = seconds(remainingText.text)
                const left = (total - sent) / rate
                verify(lastRemaining < 0 || remaining <= lastRemaining + 1,
                       remainingText.text + " after " + lastRemaining + " s at " + elapsed + " ms")
                verify(Math.abs(remaining - left) <= 0.25 * left + 1,
                       remainingText.text + " with " + left.toFixed(1) + " s left")
                lastRemaining = remaining
                ++checked
            }
        }
        verify(checked > 10, "figures checked " + checked + " times")

        if (data.failAt) {
            FileTransferBridge.fail("The other party has disconnected")
            compare(item(dialog, "remainingText").text, "Remaining --")
            compare(item(dialog, "percentageText").text, Math.round(data.failAt * 100) + "%")
        } else {
            FileTransferBridge.succeed(total)
            compare(item(dialog, "remainingText").text, "Remaining 00:00")
        }
        compare(speedText.text, "Download Speed --")
    }

    // The bar, the sizes and the percentage follow the one count last reported, at once; the
    // percentage reads against whatever lies under each part of it: dark over the bar's empty
    // part, white over its filled part. The file is the 2.87 MB one whose bar once stood at
    // 16 % under "100%".
    function test_progressAtSeveralCounts_data() {
        const total = 3009413
        return [
            { tag: "no total", done: 0, total: 0, text: "0%", sizes: "-- / --" },
            { tag: "16 %", done: 481506, total: total, text: "16%", sizes: "470.22 KB / 2.87 MB" },
            { tag: "49 %", done: 1474612, total: total, text: "49%", sizes: "1.41 MB / 2.87 MB" },
            { tag: "rounded to 50 %", done: 1503202, total: total, text: "50%",
              sizes: "1.43 MB / 2.87 MB" },
            { tag: "84 %", done: 2527907, total: total, text: "84%", sizes: "2.41 MB / 2.87 MB" },
            { tag: "100 %", done: total, total: total, text: "100%", sizes: "2.87 MB / 2.87 MB" },
            { tag: "complete", done: total, total: total, text: "100%", sizes: "2.87 MB / 2.87 MB",
              complete: true }
        ]
    }

    function test_progressAtSeveralCounts(data) {
        const dialog = openDialog()
        FileTransferBridge.emitCode("482913")
        // A count before, so that the bar has somewhere to come from.
        if (data.total > 0)
            FileTransferBridge.emitProgress(data.total / 10, data.total)
        FileTransferBridge.emitProgress(data.done, data.total)
        if (data.complete)
            FileTransferBridge.succeed(data.total)
        const bar = item(dialog, "progressBar")
        const fill = item(dialog, "progressFill")
        const label = item(dialog, "percentageText")
        const percentage = data.total > 0 ? Math.round(data.done / data.total * 100) : 0
        compare(label.text, data.text)
        compare(item(dialog, "percentageOnFill").text, data.text)
        compare(item(dialog, "sizesText").text, data.sizes)

        // The first frame that shows the count shows it in the bar too.
        waitForRendering(dialog.contentItem)
        verify(bar.width > 100)
        fuzzyCompare(fill.width, bar.width * percentage / 100, 0.01)
        const window = testCase.Window.contentItem
        const image = grabImage(window)
        const pixel = (x, y) => {
            const at = bar.mapToItem(window, x, y)
            return image.pixel(Math.round(at.x), Math.round(at.y))
        }
        const light = c => 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
        const filled = light(pixel(0.5, bar.height / 2))
        const empty = light(pixel(bar.width - 0.5, bar.height / 2))
        // Over each part of the bar that the label covers: no pixel of the wrong side (lighter
        // than the empty part, darker than the filled part), and the label's own pixels there.
        let darkOnEmpty = 0
        let lightOnFill = 0
        const labelBox = label.mapToItem(bar, 0, 0)
        for (let x = Math.ceil(labelBox.x); x < labelBox.x + label.width; ++x) {
            for (let y = 1; y < bar.height - 1; ++y) {
                const l = light(pixel(x + 0.5, y + 0.5))
                if (x + 1 <= fill.width) {
                    verify(l >= filled - 0.05, "a dark pixel on the fill at " + x + "," + y)
                    if (l > filled + 0.3)
                        ++lightOnFill
                } else if (x >= fill.width + 1) {
                    verify(l <= empty + 0.05, "a light pixel on the empty bar at " + x + "," + y)
                    if (l < empty - 0.3)
                        ++darkOnEmpty
                }
            }
        }
        const fillEnd = labelBox.x + label.width
        if (fill.width >= fillEnd)
            verify(lightOnFill > 0 && darkOnEmpty === 0, "the label white on the fill")
        else if (fill.width <= labelBox.x)
            verify(darkOnEmpty > 0 && lightOnFill === 0, "the label dark on the empty bar")
        else
            verify(darkOnEmpty > 0 && lightOnFill > 0, "the label in two parts")

        // Complete: the dialog says so and asks for nothing more.
        compare(roomPartsShown(dialog), data.complete ? [false, false, false, false, false]
                                                      : [true, true, true, true, true])
        compare(item(dialog, "stateText").visible, data.complete === true)
        if (data.complete) {
            compare(item(dialog, "stateLabel").text, "Transfer Complete")
            compare(item(dialog, "stateText").text, "The file has been sent to the recipient.")
            verify(!item(dialog, "codeHeading").visible)
        }
    }

    function test_sizes() {
        const dialog = openDialog()
        FileTransferBridge.emitProgress(1536, mib)
        compare(item(dialog, "sizesText").text, "1.50 KB / 1.00 MB")
    }

    function test_copyButtons() {
        const dialog = openDialog()
        // No code yet: nothing to copy.
        verify(!item(dialog, "copyCommandButton").visible)
        verify(!item(dialog, "copyCodeButton").visible)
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
        compare(dialog.transferState, "notStarted")
        compare(item(dialog, "stateText").text, "A file transfer is already in progress.")
        verify(!dialog._active)
        // Refused before a room of its own: no code of the old transfer, no boxes.
        compare(roomPartsShown(dialog), [false, false, false, false, false])

        // The old transfer ends now, with the cancellation text, and brings no reason of the
        // refusal with it.
        FileTransferBridge.fail("传输已取消")
        compare(item(dialog, "stateText").text, "传输已取消")
        verify(!item(dialog, "detailText").visible)
        compare(FileTransferBridge.started, 1)
    }
}
