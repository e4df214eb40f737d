import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// UpdateDialog against the scripted UpdateManager (ScriptedUpdateManager.cpp).
TestCase {
    id: testCase
    name: "UpdateDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    readonly property string secondSentence: ". You can try updating the client again or contact customer service for help."

    Component {
        id: dialogComponent
        UpdateDialog {}
    }

    SignalSpy {
        id: contactSpy
        signalName: "contactCustomerServiceRequested"
    }

    function init() {
        UpdateManager.reset()
        contactSpy.clear()
    }

    function makeDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        return dialog
    }

    // A dialog opened by an announced update of the given kind.
    function announcedDialog(force, desc) {
        const dialog = makeDialog({ forceMode: force === true })
        UpdateManager.announce("1.2.0", desc === undefined ? "" : desc, force === true)
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function click(dialog, name) {
        const button = item(dialog, name)
        verify(button.visible, name + " is not shown")
        mouseClick(button)
    }

    function downloading(dialog) {
        click(dialog, "updateNowButton")
        compare(dialog.phase, "downloading")
    }

    // The buttons (items with a "buttonStyle") that are shown in the dialog.
    function shownButtons(parentItem) {
        let found = []
        for (let i = 0; i < parentItem.children.length; ++i) {
            const child = parentItem.children[i]
            if (!child.visible)
                continue
            if (child.buttonStyle !== undefined)
                found.push(child.text)
            found = found.concat(shownButtons(child))
        }
        return found
    }

    function test_updateAvailableOpensOnlyTheMatchingInstance_data() {
        return [
            { tag: "optional", force: false, autoOpen: true, regular: true, forced: false },
            { tag: "mandatory", force: true, autoOpen: true, regular: false, forced: true },
            { tag: "optional, auto-open off", force: false, autoOpen: false, regular: false,
              forced: false },
            { tag: "mandatory, regular auto-open off", force: true, autoOpen: false,
              regular: false, forced: true }
        ]
    }

    function test_updateAvailableOpensOnlyTheMatchingInstance(data) {
        const regular = makeDialog({ autoOpenEnabled: data.autoOpen })
        const forced = makeDialog({ forceMode: true })
        UpdateManager.announce("2.0.1", "", data.force)
        wait(50)
        compare(regular.visible, data.regular)
        compare(forced.visible, data.forced)
        compare(regular.latestVersion, data.regular ? "2.0.1" : "")
        compare(forced.latestVersion, data.forced ? "2.0.1" : "")
    }

    function test_anAcceptedAnnouncementStartsOver() {
        const dialog = announcedDialog(false)
        UpdateManager.failStartWith = "Invalid download URL"
        click(dialog, "updateNowButton")
        compare(dialog.phase, "failure")
        UpdateManager.announce("1.3.0", "", false)
        compare(dialog.phase, "prompt")
        compare(dialog.errorText, "")
        compare(dialog.latestVersion, "1.3.0")
        compare(dialog.title, "New Version Found V1.3.0")
        verify(dialog.visible)
    }

    function test_titlesAndBlocks_data() {
        return [
            { tag: "prompt", title: "New Version Found V1.2.0", block: "promptBlock",
              buttons: ["Update Now"] },
            { tag: "downloading", title: "Updating", block: "downloadingBlock", buttons: [] },
            { tag: "success", title: "Update Successful", block: "successBlock",
              buttons: ["Cancel", "Install"] },
            { tag: "failure", title: "Update Failed", block: "failureBlock",
              buttons: ["Contact Customer Service", "Retry"] }
        ]
    }

    function test_titlesAndBlocks(data) {
        const dialog = announcedDialog(false)
        if (data.tag !== "prompt")
            downloading(dialog)
        if (data.tag === "success")
            UpdateManager.finish()
        if (data.tag === "failure")
            UpdateManager.fail("Network error")
        compare(dialog.phase, data.tag)
        compare(dialog.title, data.title)
        const blocks = ["promptBlock", "downloadingBlock", "successBlock", "failureBlock"]
        for (const name of blocks)
            compare(item(dialog, name).visible, name === data.block, name)
        compare(shownButtons(dialog.contentItem).filter(t => t !== ""), data.buttons)
    }

    function test_promptCaptionAndReleaseNotes_data() {
        return [
            { tag: "regular", force: false, desc: "",
              caption: "Current Version V1.1.4", notes: false },
            { tag: "regular with notes", force: false, desc: "- Faster sync\n- Fixes",
              caption: "Current Version V1.1.4", notes: true },
            { tag: "forced", force: true, desc: "Security fix",
              caption: "Current Version V1.1.4, no longer supported. Please upgrade to the latest version to continue.",
              notes: true }
        ]
    }

    function test_promptCaptionAndReleaseNotes(data) {
        const dialog = announcedDialog(data.force, data.desc)
        compare(item(dialog, "captionText").text, data.caption)
        compare(item(dialog, "releaseNotesHeading").visible, data.notes)
        compare(item(dialog, "releaseNotesHeading").text, "Release Notes")
        compare(item(dialog, "releaseNotesText").visible, data.notes)
        if (data.notes)
            compare(item(dialog, "releaseNotesText").text, data.desc)
    }

    function test_formatSize_data() {
        return [
            { tag: "undefined", bytes: undefined, text: "0MB" },
            { tag: "null", bytes: null, text: "0MB" },
            { tag: "zero", bytes: 0, text: "0MB" },
            { tag: "negative", bytes: -1048576, text: "0MB" },
            { tag: "not a number", bytes: "abc", text: "0MB" },
            { tag: "one byte", bytes: 1, text: "0.00MB" },
            { tag: "1 MB", bytes: 1048576, text: "1.00MB" },
            { tag: "45.3 MB", bytes: 47500000, text: "45.30MB" },
            { tag: "1023.5 MB", bytes: 1073217536, text: "1023.50MB" },
            { tag: "1 GB", bytes: 1073741824, text: "1.00GB" },
            { tag: "1536 MB", bytes: 1610612736, text: "1.50GB" }
        ]
    }

    function test_formatSize(data) {
        const dialog = makeDialog()
        compare(dialog._formatSize(data.bytes), data.text)
    }

    function test_progressLine_data() {
        return [
            { tag: "no size", size: 0, progress: 0.4, sizes: "0MB/0MB", percent: "40%" },
            { tag: "1.5 GB half way", size: 1610612736, progress: 0.5,
              sizes: "768.00MB/1.50GB", percent: "50%" },
            { tag: "rounded down", size: 104857600, progress: 0.454, sizes: "45.40MB/100.00MB",
              percent: "45%" },
            { tag: "rounded up", size: 104857600, progress: 0.455, sizes: "45.50MB/100.00MB",
              percent: "46%" },
            { tag: "almost done", size: 104857600, progress: 0.996, sizes: "99.60MB/100.00MB",
              percent: "100%" },
            { tag: "over the end", size: 104857600, progress: 1.2, sizes: "120.00MB/100.00MB",
              percent: "120%" }
        ]
    }

    function test_progressLine(data) {
        const dialog = announcedDialog(false)
        UpdateManager.clientSize = data.size
        downloading(dialog)
        UpdateManager.setProgress(data.progress, "1.2 MB/s", "")
        compare(item(dialog, "sizeText").text, data.sizes)
        compare(item(dialog, "percentageText").text, data.percent)
        const track = item(dialog, "progressTrack")
        const fill = item(dialog, "progressFill")
        verify(track.width > 100)
        compare(track.height, 10)
        compare(track.radius, 4)
        fuzzyCompare(fill.width, track.width * Math.min(1, data.progress), 0.01)
    }

    function test_speedLine_data() {
        return [
            { tag: "without remaining time", eta: "", text: "Download Speed: 2.5 MB/s" },
            { tag: "with remaining time", eta: "00:42",
              text: "Download Speed: 2.5 MB/s    Estimated Time Remaining: 00:42" }
        ]
    }

    function test_speedLine(data) {
        const dialog = announcedDialog(false)
        downloading(dialog)
        UpdateManager.setProgress(0.3, "2.5 MB/s", data.eta)
        compare(item(dialog, "speedText").text, data.text)
    }

    function test_aFailingStartGoesStraightToFailure() {
        const dialog = announcedDialog(false)
        UpdateManager.failStartWith = "Invalid download URL"
        click(dialog, "updateNowButton")
        compare(UpdateManager.calls, ["startDownload"])
        compare(dialog.phase, "failure")
        compare(dialog.errorText, "Invalid download URL")
        compare(item(dialog, "failureText").text,
                "Failure reason:Invalid download URL" + secondSentence)
    }

    function test_downloadEndsWhileClosed_data() {
        return [
            { tag: "finished", end: "finish" },
            { tag: "failed", end: "fail" }
        ]
    }

    function test_downloadEndsWhileClosed(data) {
        const dialog = announcedDialog(false)
        downloading(dialog)
        dialog.close()
        tryCompare(dialog, "visible", false)
        if (data.end === "finish")
            UpdateManager.finish()
        else
            UpdateManager.fail("Disk full")
        compare(dialog.phase, "downloading")
        compare(dialog.errorText, "")
        // Neither end reaches a dialog in another phase either.
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.phase = "prompt"
        UpdateManager.fail("late")
        UpdateManager.finish()
        compare(dialog.phase, "prompt")
        compare(dialog.errorText, "")
    }

    function test_failureText_data() {
        return [
            { tag: "with a reason", reason: "Download error: connection reset",
              text: "Failure reason:Download error: connection reset" },
            { tag: "without a reason", reason: "", text: "" },
            { tag: "markup stays text", reason: "<b>bold</b>", text: "Failure reason:<b>bold</b>" }
        ]
    }

    function test_failureText(data) {
        const dialog = announcedDialog(false)
        downloading(dialog)
        UpdateManager.fail(data.reason)
        compare(dialog.phase, "failure")
        const text = item(dialog, "failureText")
        compare(text.text, data.text + secondSentence)
        compare(text.textFormat, Text.PlainText)
    }

    function test_successButtons() {
        const dialog = announcedDialog(false)
        downloading(dialog)
        UpdateManager.finish()
        compare(item(dialog, "successText").text,
                "Update downloaded successfully. Please restart the client to enjoy the new features.")
        click(dialog, "installButton")
        compare(UpdateManager.calls, ["startDownload", "installUpdate"])
        verify(dialog.visible)
        click(dialog, "cancelButton")
        tryCompare(dialog, "visible", false)
        // The phase stays until the next announcement.
        compare(dialog.phase, "success")
        compare(UpdateManager.calls, ["startDownload", "installUpdate"])
    }

    function test_failureButtons() {
        const dialog = announcedDialog(true)
        contactSpy.target = dialog
        downloading(dialog)
        UpdateManager.fail("Timeout")
        click(dialog, "contactButton")
        compare(contactSpy.count, 1)
        verify(dialog.visible)
        compare(dialog.phase, "failure")

        click(dialog, "retryButton")
        compare(dialog.errorText, "")
        compare(dialog.phase, "downloading")
        compare(UpdateManager.calls, ["startDownload", "startDownload"])
        UpdateManager.finish()
        compare(dialog.phase, "success")
        compare(contactSpy.count, 1)
    }

    function test_retryThatFailsAgainShowsTheNewReason() {
        const dialog = announcedDialog(false)
        downloading(dialog)
        UpdateManager.fail("first")
        UpdateManager.failStartWith = "second"
        click(dialog, "retryButton")
        compare(dialog.phase, "failure")
        compare(dialog.errorText, "second")
    }
}
