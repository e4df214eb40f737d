import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.TestSupport 1.0

// EncryptFileDialog against the scripted console bridge (VestaBridgeScript), the real AppConfig
// with a transfer address (EncryptionFixture.cpp) and the real PathManager in a private home
// whose folder opener records (PagesFixture.cpp). Most tests choose by setting the address of the
// chooser on show and emitting accepted, as it does; the tests of the choosers themselves drive
// their widgets fallback as a person does, through its name field.
TestCase {
    id: testCase
    name: "EncryptFileDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    readonly property string pubKey: "04" + "ab".repeat(64)
    readonly property string source: "/home/u/report.pdf"
    readonly property string target: "/home/u/report.pdf.sealed"

    // What the scripted bridge does inside encryptFile: "" nothing; else the refusal it emits
    // at once, as the real bridge does, with id 0 and this notification code.
    property var refuseWith: null

    Component {
        id: dialogComponent
        EncryptFileDialog {
            domainPubKey: testCase.pubKey
        }
    }

    SignalSpy {
        id: stateSpy
        signalName: "encryptionStateChanged"
    }

    SignalSpy {
        id: sendSpy
        signalName: "sendToCliRequested"
    }

    SignalSpy {
        id: cancelSpy
        signalName: "cancelClicked"
    }

    SignalSpy {
        id: supportSpy
        signalName: "contactSupportRequested"
    }

    Connections {
        target: VestaBridgeScript

        function onCalled(method, args) {
            if (method !== "encryptFile" || testCase.refuseWith === null)
                return
            VestaBridgeScript.emitSignal("encryptFileFailed", [0, args[0], args[1],
                                                               testCase.refuseWith])
        }
    }

    function init() {
        VestaBridgeScript.reset()
        VestaBridgeScript.setResult("encryptedTargetFilePath", target)
        refuseWith = null
        Harness.clearOpenedUrls()
        PagesProbe.clearOpenedFolders()
        PagesProbe.desktopOpensFolders = true
    }

    // A chooser a test opened took the keyboard's window: the next test's keys go to this one.
    function cleanup() {
        PagesProbe.rejectFileDialogs()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0)
        verify(PagesProbe.activateWindowOf(testCase), "the test's window takes the keyboard again")
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        for (const spy of [stateSpy, sendSpy, cancelSpy, supportSpy]) {
            spy.target = dialog
            spy.clear()
        }
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        return dialog
    }

    // Clicks a button of an opened popup once its wrapped texts have settled its height (the
    // popup is centred, so its buttons move until then).
    function clickIn(popup, name) {
        waitForRendering(popup.contentItem)
        mouseClick(item(popup.contentItem, name))
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function fileUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/")
    }

    function chooseFile(dialog, path) {
        chooseFileAddress(dialog, fileUrl(path))
    }

    function chooseFileAddress(dialog, address) {
        dialog.openFileChooser()
        const chooser = dialog.fileChooser.dialog
        verify(chooser, "the file chooser is on show")
        chooser.file = address
        chooser.accepted()
    }

    function chooseFolder(dialog, path) {
        chooseFolderAddress(dialog, fileUrl(path))
    }

    function chooseFolderAddress(dialog, address) {
        dialog.openFolderChooser()
        const chooser = dialog.folderChooser.dialog
        verify(chooser, "the folder chooser is on show")
        chooser.folder = address
        chooser.accepted()
    }

    function clickEncrypt(dialog) {
        mouseClick(item(dialog.contentItem, "encryptButton"))
    }

    function encryptCalls() {
        return VestaBridgeScript.callsTo("encryptFile")
    }

    // A dialog whose run has started on `source` (the bridge not yet answering).
    function runningDialog() {
        const dialog = openDialog()
        chooseFile(dialog, source)
        clickEncrypt(dialog)
        compare(dialog._encrypting, true)
        compare(encryptCalls().length, 1)
        return dialog
    }

    function emit(name, args) {
        VestaBridgeScript.emitSignal(name, args)
    }

    function test_openingClearsEverything() {
        const dialog = openDialog()
        compare(stateSpy.count, 1)
        compare(stateSpy.signalArguments[0][0], false)
        chooseFile(dialog, source)
        chooseFolder(dialog, "/home/u/out")
        dialog.resultMessage = "left over"
        dialog.progress = 30
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.entries, [])
        compare(dialog.selectedFilePath, "")
        compare(dialog.selectedOutputPath, "")
        compare(dialog.resultMessage, "")
        compare(dialog.progress, 0)
        compare(stateSpy.count, 2)
        compare(stateSpy.signalArguments[1][0], false)
        compare(item(dialog.contentItem, "selectorText").text, "Please select files to encrypt")
        verify(!item(dialog.contentItem, "encryptButton").enabled, "nothing to encrypt")
    }

    function test_texts() {
        const dialog = openDialog()
        compare(dialog.title, "Encrypt Files to This Security Domain")
        const file = item(dialog.contentItem, "fileSelector")
        const output = item(dialog.contentItem, "outputSelector")
        compare(item(file, "selectorLabel").text, "Files to Encrypt")
        verify(item(file, "requiredMarker").visible)
        compare(item(file, "selectorText").text, "Please select files to encrypt")
        compare(item(output, "selectorLabel").text, "Save Path for Encrypted Files")
        verify(!item(output, "requiredMarker").visible)
        compare(item(output, "selectorText").text, "Select save path")
        compare(item(dialog.contentItem, "cancelButton").text, "Cancel")
        compare(item(dialog.contentItem, "encryptButton").text, "Encrypt Files")
        compare(dialog.fileChooser.title, "Select File")
        compare(dialog.folderChooser.title, "Select Save Path")
        verify(!item(dialog.contentItem, "progressBlock").visible)
    }

    function test_choosingASecondFileReplacesTheFirst() {
        const dialog = openDialog()
        chooseFile(dialog, "/home/u/first.txt")
        chooseFile(dialog, "/home/u/second file #2.txt")
        compare(dialog.entries.length, 1)
        compare(dialog.entries[0].path, "/home/u/second file #2.txt")
        compare(dialog.entries[0].name, "second file #2.txt")
        compare(dialog.entries[0].isDir, false)
        compare(dialog.entries[0].status, "pending")
        compare(dialog.selectedFilePath, "/home/u/second file #2.txt")
        compare(item(item(dialog.contentItem, "fileSelector"), "selectorText").text,
                "/home/u/second file #2.txt")
        clickEncrypt(dialog)
        compare(VestaBridgeScript.callsTo("encryptedTargetFilePath"),
                [["/home/u/second file #2.txt", ""]])
        compare(encryptCalls(), [["/home/u/second file #2.txt", target, pubKey]])
    }

    // A chooser address that names no local file changes nothing.
    function test_anAddressOfAnotherMachineIsIgnored() {
        const dialog = openDialog()
        chooseFile(dialog, source)
        chooseFileAddress(dialog, "file://server/share/x.txt")
        compare(dialog.selectedFilePath, source)
        chooseFolderAddress(dialog, "file://server/share")
        compare(dialog.selectedOutputPath, "")
    }

    function test_outputFolderField() {
        const dialog = openDialog()
        const output = item(dialog.contentItem, "outputSelector")
        const clear = item(output, "clearButton")
        verify(!clear.visible)
        chooseFile(dialog, "/home/u/docs/a.txt")
        compare(item(output, "selectorText").text, "/home/u/docs", "the file's folder")
        verify(!clear.visible, "no folder chosen yet")
        chooseFolder(dialog, "/mnt/sealed out/#1")
        compare(dialog.selectedOutputPath, "/mnt/sealed out/#1")
        compare(item(output, "selectorText").text, "/mnt/sealed out/#1")
        verify(clear.visible)
        mouseClick(clear)
        compare(dialog.selectedOutputPath, "")
        compare(item(output, "selectorText").text, "/home/u/docs")
        verify(!clear.visible)
        chooseFolder(dialog, "/mnt/out")
        clickEncrypt(dialog)
        compare(VestaBridgeScript.callsTo("encryptedTargetFilePath"),
                [["/home/u/docs/a.txt", "/mnt/out"]])
    }

    function test_theEncryptButton() {
        const dialog = openDialog()
        const button = item(dialog.contentItem, "encryptButton")
        verify(!button.enabled)
        chooseFile(dialog, source)
        verify(button.enabled)
        verify(button.active)
        dialog.entries = [{ path: source, name: "report.pdf", isDir: false, status: "encrypted" }]
        verify(!button.enabled, "nothing pending or failed")
        dialog.entries = [{ path: source, name: "report.pdf", isDir: false, status: "failed" }]
        verify(button.enabled, "a failed entry can be sealed again")
    }

    function test_anInactiveDomainExplainsAndDoesNothing() {
        const dialog = openDialog({ domainInactive: true })
        chooseFile(dialog, source)
        const button = item(dialog.contentItem, "encryptButton")
        verify(button.inactive)
        verify(!button.active)
        mouseMove(button, button.width / 2, button.height / 2)
        const hint = findChild(button, "hint")
        verify(hint)
        tryCompare(hint, "visible", true)
        compare(hint.text, "Security domain is deactivated, this operation is not supported")
        clickEncrypt(dialog)
        compare(dialog._encrypting, false)
        compare(VestaBridgeScript.calls(), [])
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function test_noPublicKeyShowsTheMessageAndStartsNothing() {
        const dialog = openDialog({ domainPubKey: "  " })
        chooseFile(dialog, source)
        clickEncrypt(dialog)
        compare(dialog._encrypting, false)
        compare(VestaBridgeScript.calls(), [])
        compare(stateSpy.count, 1, "only the opening's")
        const block = item(dialog.contentItem, "progressBlock")
        verify(block.visible)
        compare(item(block, "progressHead").text, "Encryption failed")
        verify(Qt.colorEqual(item(block, "progressHead").color, "#ef4444"))
        const message = item(block, "resultMessage")
        verify(message.visible)
        compare(message.text, "Security domain public key not found")
        verify(Qt.colorEqual(message.color, "#ef4444"))
        verify(dialog.opened)
        // A new choice hides what is left.
        chooseFile(dialog, "/home/u/other.txt")
        verify(!block.visible)
    }

    function test_aRunEndsInTheSuccessPopup() {
        const dialog = runningDialog()
        compare(stateSpy.count, 2)
        compare(stateSpy.signalArguments[1][0], true)
        compare(encryptCalls(), [[source, target, pubKey]])
        const block = item(dialog.contentItem, "progressBlock")
        verify(block.visible)
        compare(item(block, "progressHead").text, "Encrypting...")
        compare(item(block, "progressPercent").text, "0%")
        verify(!item(dialog.contentItem, "fileSelector").selectorEnabled)
        verify(!item(dialog.contentItem, "outputSelector").selectorEnabled)
        verify(!item(dialog.contentItem, "encryptButton").enabled)

        emit("encryptFileStarted", [7, source, target])
        emit("encryptFileProgress", [7, source, target, 400, 1000])
        compare(dialog.progress, 40)
        compare(item(block, "progressPercent").text, "40%")
        const bar = item(block, "progressBar")
        compare(item(bar, "progressFill").width, bar.width * 0.4)
        emit("encryptFileProgress", [7, source, target, 5000, 1000])
        compare(dialog.progress, 100, "a share above the total is kept at 1")
        emit("encryptFileSucceeded", [7, source, target])

        compare(dialog._encrypting, false)
        compare(dialog.progress, 100)
        compare(dialog.entries[0].status, "encrypted")
        compare(stateSpy.count, 3)
        compare(stateSpy.signalArguments[2][0], false)
        tryCompare(dialog, "visible", false)
        const popup = dialog.successPopup
        tryCompare(popup, "opened", true)
        compare(popup.encryptedFilePath, target)
        compare(popup.encryptOutputDir, "/home/u", "beside the source")
        verify(!dialog.failurePopup.visible)
        compare(cancelSpy.count, 0)
    }

    function test_aProgressOfZeroTotalCountsNothing() {
        const dialog = runningDialog()
        emit("encryptFileProgress", [0, source, target, 10, 0])
        compare(dialog.progress, 0)
    }

    // Reports of other jobs leave the bar alone; the id counts once the start named it.
    function test_otherJobsDoNotMoveTheBar_data() {
        return [
            { tag: "other source", id: 3, source: "/home/u/other.pdf", target: target },
            { tag: "other target", id: 3, source: source, target: "/home/u/x.sealed" },
            { tag: "other id once known", id: 4, source: source, target: target },
            { tag: "not running", id: 3, source: source, target: target, afterEnd: true }
        ]
    }

    function test_otherJobsDoNotMoveTheBar(data) {
        const dialog = runningDialog()
        emit("encryptFileStarted", [3, source, target])
        if (data.afterEnd) {
            emit("encryptFileSucceeded", [3, source, target])
            tryCompare(dialog.successPopup, "opened", true)
            dialog.successPopup.close()
            dialog.progress = 0
        }
        emit("encryptFileProgress", [data.id, data.source, data.target, 50, 100])
        compare(dialog.progress, 0)
        emit("encryptFileSucceeded", [data.id, data.source, data.target])
        emit("encryptFileFailed", [data.id, data.source, data.target,
                                   VestaBridgeScript.makeNotification(58, 0,
                                       { path: source, reason: "x" })])
        emit("encryptFileCanceled", [data.id, data.source, data.target])
        compare(dialog._encrypting, !data.afterEnd)
        verify(!dialog.failurePopup.visible)
        if (!data.afterEnd) {
            compare(dialog.entries[0].status, "pending")
            // Its own reports still count.
            emit("encryptFileProgress", [3, source, target, 50, 100])
            compare(dialog.progress, 50)
        }
    }

    // Before the start has named an id, the job's reports count whatever id they carry: the
    // first job of a session has id 0, like the bridge's own refusals.
    function test_beforeTheStartAnyIdCounts() {
        const dialog = runningDialog()
        emit("encryptFileProgress", [9, source, target, 25, 100])
        compare(dialog.progress, 25)
        emit("encryptFileStarted", [0, source, target])
        emit("encryptFileProgress", [9, source, target, 75, 100])
        compare(dialog.progress, 25)
        emit("encryptFileProgress", [0, source, target, 75, 100])
        compare(dialog.progress, 75)
    }

    // The bridge trims the paths it reports; a file whose name ends in a blank is still this
    // job's, so its refusal ends the run instead of leaving it running for ever.
    function test_theBridgesTrimmedPathsAreThisJobs() {
        const padded = "/home/u/notes.txt "
        VestaBridgeScript.setResult("encryptedTargetFilePath", padded + ".sealed")
        const dialog = openDialog()
        chooseFile(dialog, padded)
        clickEncrypt(dialog)
        compare(encryptCalls(), [[padded, padded + ".sealed", pubKey]])
        emit("encryptFileFailed", [0, padded.trim(), (padded + ".sealed").trim(),
                                   VestaBridgeScript.makeNotification(54, 0,
                                                                      { path: padded.trim() })])
        compare(dialog._encrypting, false)
        tryCompare(dialog.failurePopup, "opened", true)
    }

    function test_failuresEndInTheFailurePopup_data() {
        return [
            { tag: "refusal with id 0", refuse: { code: 54, type: 0, params: { path: source } },
              reason: "Crypto encrypt failed: source file does not exist: " + source + "." },
            { tag: "sealing failed", fail: { code: 58, type: 0,
                                             params: { path: source, reason: "invalid hex string" } },
              reason: "Crypto encrypt failed for " + source + ": invalid hex string." },
            { tag: "no target file", fail: { code: 0, type: 2, params: {} },
              reason: "unknown message" },
            { tag: "cancelled", cancel: true, reason: "Encryption cancelled" },
            { tag: "no free target name", noTarget: true,
              reason: "Failed to generate encrypted file save path" }
        ]
    }

    function test_failuresEndInTheFailurePopup(data) {
        if (data.noTarget)
            VestaBridgeScript.setResult("encryptedTargetFilePath", "")
        if (data.refuse)
            refuseWith = data.refuse
        const dialog = openDialog()
        chooseFile(dialog, source)
        clickEncrypt(dialog)
        compare(encryptCalls().length, data.noTarget ? 0 : 1)
        if (data.fail) {
            emit("encryptFileStarted", [2, source, target])
            emit("encryptFileFailed", [2, source, target, data.fail])
        }
        if (data.cancel) {
            emit("encryptFileStarted", [2, source, target])
            emit("encryptFileCanceled", [2, source, target])
        }
        compare(dialog._encrypting, false)
        compare(dialog.entries[0].status, "failed")
        compare(stateSpy.count, 3)
        compare(stateSpy.signalArguments[1][0], true)
        compare(stateSpy.signalArguments[2][0], false)
        tryCompare(dialog, "visible", false)
        const popup = dialog.failurePopup
        tryCompare(popup, "opened", true)
        compare(popup.errorText, data.reason)
        verify(!dialog.successPopup.visible)
    }

    function test_theDialogStaysOpenDuringARun() {
        const dialog = runningDialog()
        verify(!item(dialog.contentItem, "closeButton").visible)
        const cancel = item(dialog.contentItem, "cancelButton")
        verify(!cancel.enabled)
        mouseClick(cancel)
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 5)
        wait(50)
        verify(dialog.visible)
        compare(dialog._encrypting, true)
        compare(cancelSpy.count, 0)
        emit("encryptFileSucceeded", [0, source, target])
        tryCompare(dialog, "visible", false)
    }

    // The session ends (sign-out) while a run is active, on show or out of sight: the run is let
    // go at once and the dialog closes; the job's end, which the ending session reports, opens no
    // popup; the next opening starts afresh and can seal again.
    function test_abandonedRunShowsNothingMore_data() {
        return [
            { tag: "on show, cancelled", aside: false, end: "encryptFileCanceled" },
            { tag: "on show, completed first", aside: false, end: "encryptFileSucceeded" },
            { tag: "out of sight, cancelled", aside: true, end: "encryptFileCanceled" }
        ]
    }

    function test_abandonedRunShowsNothingMore(data) {
        const dialog = runningDialog()
        emit("encryptFileStarted", [4, source, target])
        emit("encryptFileProgress", [4, source, target, 110, 1000])
        if (data.aside) {
            dialog.setAside()
            tryCompare(dialog, "visible", false)
        }
        stateSpy.clear()
        dialog.abandonRun()
        compare(dialog._encrypting, false)
        compare(stateSpy.count, 1)
        compare(stateSpy.signalArguments[0][0], false)
        tryCompare(dialog, "visible", false)
        compare(cancelSpy.count, 0)

        emit(data.end, [4, source, target])
        dialog.showAgain()
        wait(50)
        verify(!dialog.visible)
        verify(!dialog.successPopup.visible)
        verify(!dialog.failurePopup.visible)

        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.entries.length, 0)
        verify(!item(dialog.contentItem, "progressBlock").visible)
        chooseFile(dialog, source)
        verify(item(dialog.contentItem, "encryptButton").enabled)
        clickEncrypt(dialog)
        compare(dialog._encrypting, true)
        compare(encryptCalls().length, 2)
    }

    function test_cancelAndTheCloseButtonCloseAndReport_data() {
        return [{ tag: "cancel", button: "cancelButton" }, { tag: "close", button: "closeButton" }]
    }

    function test_cancelAndTheCloseButtonCloseAndReport(data) {
        const dialog = openDialog()
        mouseClick(item(dialog.contentItem, data.button))
        tryCompare(dialog, "visible", false)
        compare(cancelSpy.count, 1)
    }

    function test_escapeClosesWhenNotRunning() {
        const dialog = openDialog()
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(cancelSpy.count, 0)
    }

    function test_retryReopensAndRunsAtOnce() {
        const dialog = openDialog()
        chooseFolder(dialog, "/mnt/out")
        chooseFile(dialog, source)
        clickEncrypt(dialog)
        emit("encryptFileCanceled", [0, source, target])
        const failure = dialog.failurePopup
        tryCompare(failure, "opened", true)
        compare(item(failure.contentItem, "retryButton").text, "Retry")
        VestaBridgeScript.clearCalls()
        clickIn(failure, "retryButton")
        tryCompare(failure, "visible", false)
        tryCompare(dialog, "opened", true)
        tryCompare(dialog, "_encrypting", true)
        compare(dialog.selectedFilePath, source, "the choice is kept")
        compare(dialog.selectedOutputPath, "/mnt/out")
        compare(dialog.entries.length, 1)
        compare(dialog.entries[0].status, "pending")
        compare(VestaBridgeScript.callsTo("encryptedTargetFilePath"), [[source, "/mnt/out"]])
        compare(encryptCalls(), [[source, target, pubKey]])
        emit("encryptFileStarted", [1, source, target])
        emit("encryptFileSucceeded", [1, source, target])
        tryCompare(dialog.successPopup, "opened", true)
        compare(dialog.successPopup.encryptOutputDir, "/mnt/out")
    }

    function test_contactSupport() {
        const dialog = openDialog()
        chooseFile(dialog, source)
        clickEncrypt(dialog)
        emit("encryptFileCanceled", [0, source, target])
        const failure = dialog.failurePopup
        tryCompare(failure, "opened", true)
        clickIn(failure, "contactButton")
        tryCompare(failure, "visible", false)
        compare(supportSpy.count, 1)
        verify(!dialog.visible)
        compare(encryptCalls().length, 1, "no new run")
    }

    function test_transferFileHandsOverTheSealedFile() {
        const dialog = runningDialog()
        emit("encryptFileSucceeded", [0, source, target])
        const popup = dialog.successPopup
        tryCompare(popup, "opened", true)
        const transfer = item(popup.contentItem, "transferButton")
        verify(transfer.visible)
        compare(transfer.text, "Transfer File")
        clickIn(popup, "transferButton")
        tryCompare(popup, "visible", false)
        compare(sendSpy.count, 1)
        compare(sendSpy.signalArguments[0][0], target)
    }

    // The folder's address is built from the path by PathManager, so a blank and a "#" reach the
    // desktop as they are; a missing folder is made first.
    function test_openFileSaveDirectoryOpensTheRunsFolder() {
        const folder = PagesProbe.home + "/sealed out #1"
        verify(!PagesProbe.folderExists(folder))
        const dialog = openDialog()
        chooseFile(dialog, source)
        chooseFolder(dialog, folder)
        clickEncrypt(dialog)
        emit("encryptFileSucceeded", [0, source, target])
        const popup = dialog.successPopup
        tryCompare(popup, "opened", true)
        compare(popup.encryptOutputDir, folder)
        const open = item(popup.contentItem, "openDirButton")
        compare(open.text, "Open File Save Directory")
        clickIn(popup, "openDirButton")
        tryCompare(popup, "visible", false)
        compare(PagesProbe.openedFolders(), [folder])
        verify(PagesProbe.folderExists(folder))
        compare(Harness.openedUrls(), [], "nothing else was opened")
    }

    function test_theFileChooserOpensItsWidgetsFallback_data() {
        return [
            { tag: "file", selector: "fileSelector", title: "Select File" },
            { tag: "folder", selector: "outputSelector", title: "Select Save Path" }
        ]
    }

    function test_theFileChooserOpensItsWidgetsFallback(data) {
        verify(Harness.widgetsApplication)
        const dialog = openDialog()
        compare(PagesProbe.visibleFileDialogs(), 0)
        mouseClick(item(item(dialog.contentItem, data.selector), "selectorBox"))
        tryVerify(() => PagesProbe.visibleFileDialogs() === 1, 30000)
        compare(PagesProbe.fileDialogTitles(), [data.title])
        PagesProbe.rejectFileDialogs()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0)
        compare(dialog.selectedFilePath, "")
        compare(dialog.selectedOutputPath, "")
    }

    function test_choosersAreClosedDuringARun() {
        const dialog = runningDialog()
        mouseClick(item(item(dialog.contentItem, "fileSelector"), "selectorBox"))
        wait(100)
        compare(PagesProbe.visibleFileDialogs(), 0)
        dialog.openFileChooser()
        dialog.openFolderChooser()
        compare(dialog.fileChooser.dialog, null)
        compare(dialog.folderChooser.dialog, null)
        dialog.chooseFile(fileUrl("/home/u/other.txt"))
        compare(dialog.selectedFilePath, source, "no choice while running")
    }

    // The choosers as a person uses them: a click on a path field opens the widgets chooser, a
    // name typed into its name field and Return choose.

    // A folder under the home folder with `names` in it, its path with a blank and a "#".
    function filesFolder(names) {
        const folder = PagesProbe.homeFolder() + "/Documents/quarter #1"
        for (const name of names)
            verify(PagesProbe.writeFile(folder + "/" + name, name))
        return folder
    }

    function openChooser(dialog, selector) {
        mouseClick(item(item(dialog.contentItem, selector), "selectorBox"))
        tryVerify(() => PagesProbe.visibleFileDialogs() === 1, 30000, "the chooser on show")
    }

    function typeAndReturn(text) {
        verify(PagesProbe.typeInFileDialog(text))
        verify(PagesProbe.pressReturnInFileDialog())
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0, 30000, "the chooser closed")
    }

    function test_eachFileChooserStartsEmptyInTheFolderChosenBefore() {
        const folder = filesFolder(["first.txt", "second.txt"])
        const dialog = openDialog()
        openChooser(dialog, "fileSelector")
        compare(PagesProbe.fileDialogFolder(), PagesProbe.homeFolder(), "nothing chosen yet")
        compare(PagesProbe.fileDialogName(), "")
        typeAndReturn(folder + "/first.txt")
        compare(dialog.selectedFilePath, folder + "/first.txt")

        openChooser(dialog, "fileSelector")
        compare(PagesProbe.fileDialogFolder(), folder)
        compare(PagesProbe.fileDialogName(), "", "nothing of the last choice")
        typeAndReturn("second.txt")
        compare(dialog.selectedFilePath, folder + "/second.txt", "the typed name, in that folder")
        compare(dialog.entries.length, 1)
    }

    function test_theFolderChooserStartsInTheFolderChosenBefore() {
        const folder = filesFolder(["first.txt"])
        const output = PagesProbe.homeFolder() + "/sealed out"
        verify(PagesProbe.writeFile(output + "/kept.txt", "kept"))
        const dialog = openDialog()
        openChooser(dialog, "outputSelector")
        compare(PagesProbe.fileDialogFolder(), PagesProbe.homeFolder(), "nothing chosen yet")
        PagesProbe.rejectFileDialogs()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0)

        chooseFile(dialog, folder + "/first.txt")
        openChooser(dialog, "outputSelector")
        compare(PagesProbe.fileDialogFolder(), folder, "the chosen file's folder")
        compare(PagesProbe.fileDialogName(), "")
        typeAndReturn(output)
        compare(dialog.selectedOutputPath, output)

        openChooser(dialog, "outputSelector")
        compare(PagesProbe.fileDialogFolder(), output)
        compare(PagesProbe.fileDialogName(), "", "nothing of the last choice")
    }

    // What was chosen last outlives the dialog's openings, not the user's session.
    function test_theChoosersFoldersLastForTheSession() {
        const folder = filesFolder(["first.txt"])
        const dialog = openDialog()
        chooseFile(dialog, folder + "/first.txt")
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.selectedFilePath, "", "the opening starts afresh")
        openChooser(dialog, "fileSelector")
        compare(PagesProbe.fileDialogFolder(), folder)

        dialog.abandonRun()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0, 30000, "the session's end closes it")
        dialog.open()
        tryCompare(dialog, "opened", true)
        openChooser(dialog, "fileSelector")
        compare(PagesProbe.fileDialogFolder(), PagesProbe.homeFolder())
    }

    function test_closingTheDialogClosesItsChooser() {
        const dialog = openDialog()
        openChooser(dialog, "fileSelector")
        dialog.close()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0, 30000)
        compare(dialog.fileChooser.dialog, null)
    }

    // The name field's completion list goes with the chooser: the next click is the dialog's.
    // On an X display without a window manager the click is the real pointer's, which a pop-up
    // window left on screen would take for itself.
    function test_noCompletionListOutlivesTheChooser() {
        const folder = filesFolder(["secret plans.txt"])
        const dialog = openDialog()
        openChooser(dialog, "fileSelector")
        verify(PagesProbe.typeInFileDialog(folder + "/sec"))
        tryVerify(() => PagesProbe.visiblePopups() === 1, 30000, "the completion list")
        typeAndReturn("ret plans.txt")
        compare(dialog.selectedFilePath, folder + "/secret plans.txt")
        tryVerify(() => PagesProbe.visiblePopups() === 0, 30000, "no completion list left")
        const button = item(dialog.contentItem, "encryptButton")
        verify(button.enabled)
        if (PagesProbe.onXDisplay()) {
            const point = button.mapToGlobal(button.width / 2, button.height / 2)
            verify(PagesProbe.realClick(Math.round(point.x), Math.round(point.y)))
        } else {
            mouseClick(button)
        }
        tryVerify(() => encryptCalls().length === 1, 30000, "the click started the run")
    }
}
