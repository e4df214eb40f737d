import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.TestSupport 1.0

// The encryption popups and the hint dialog on their own, with the real AppConfig of this program
// (a transfer address is set, EncryptionFixture.cpp); addresses they open are recorded by the
// runner's URL handlers (Harness).
TestCase {
    id: testCase
    name: "EncryptPopups"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: successComponent
        EncryptSuccessPopup {}
    }

    Component {
        id: failureComponent
        EncryptFailurePopup {}
    }

    Component {
        id: hintComponent
        UserEncryptHintDialog {}
    }

    SignalSpy {
        id: spy
    }

    function init() {
        Harness.clearOpenedUrls()
        PagesProbe.clearOpenedFolders()
    }

    function show(component, properties) {
        const popup = createTemporaryObject(component, testCase, properties || {})
        verify(popup)
        popup.open()
        tryCompare(popup, "opened", true)
        // Wrapped texts settle the height of the centred popup, and so where its buttons are.
        waitForRendering(popup.contentItem)
        return popup
    }

    function item(popup, name) {
        const found = findChild(popup.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // Clicks the first link of a rich text item.
    function clickLink(textItem) {
        for (let y = 2; y < textItem.height; y += 4) {
            for (let x = 2; x < textItem.width; x += 4) {
                if (textItem.linkAt(x, y) !== "") {
                    mouseClick(textItem, x, y)
                    return true
                }
            }
        }
        return false
    }

    function test_successTexts() {
        verify(AppConfig.transferSignalUrl() !== "")
        const popup = show(successComponent, { encryptOutputDir: "/home/u",
                                               encryptedFilePath: "/home/u/a.txt.sealed" })
        compare(popup.title, "Encryption Successful")
        compare(item(popup, "heading").text, "Encryption Successful")
        compare(item(popup, "successText").text,
                "File encryption successful! You can send the encrypted file to the recipient. After importing it into their security domain instance, they will be able to use it normally.")
        compare(item(popup, "guideLink").text, "View Encrypted File Guide")
        compare(item(popup, "openDirButton").text, "Open File Save Directory")
        verify(item(popup, "transferButton").visible)
    }

    function test_transferNeedsASealedFile() {
        const popup = show(successComponent, { encryptOutputDir: "/home/u", encryptedFilePath: "" })
        verify(!item(popup, "transferButton").visible)
        popup.encryptedFilePath = "/home/u/a.txt.sealed"
        verify(item(popup, "transferButton").visible)
    }

    function test_theGuideLinksOpenTheSealedFileGuide() {
        verify(AppConfig.sealedFileGuideUrl() !== "")
        const success = show(successComponent, { encryptOutputDir: "/home/u" })
        mouseClick(item(success, "guideLink"))
        compare(Harness.openedUrls(), [AppConfig.sealedFileGuideUrl()])
        verify(success.visible, "the link leaves the popup open")
        success.close()

        Harness.clearOpenedUrls()
        const failure = show(failureComponent, { errorText: "Encryption cancelled" })
        verify(clickLink(item(failure, "failureText")), "the reason is a link")
        compare(Harness.openedUrls(), [AppConfig.sealedFileGuideUrl()])
        compare(PagesProbe.openedFolders(), [])
    }

    function test_failureSentence_data() {
        return [
            { tag: "plain", reason: "Encryption cancelled", shown: "Encryption cancelled" },
            { tag: "markup is shown as text", reason: "<b>x</b> & \"y\"",
              shown: "<b>x</b> & \"y\"" },
            { tag: "Chinese path", reason: "Crypto encrypt failed for /数据/a.txt: invalid hex string.",
              shown: "Crypto encrypt failed for /数据/a.txt: invalid hex string." }
        ]
    }

    function test_failureSentence(data) {
        const popup = show(failureComponent, { errorText: data.reason })
        compare(popup.title, "Encryption Failed")
        compare(item(popup, "heading").text, "Encryption Failed")
        const text = item(popup, "failureText")
        // What a reader sees: the rich text without its markup.
        const plain = text.text.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                               .replace(/&quot;/g, "\"").replace(/&amp;/g, "&")
        compare(plain, "File encryption failed. Reason: " + data.shown
                       + "， You may try encrypting again or contact support for help.")
        verify(text.text.indexOf("<b>x</b>") < 0, "markup of the reason is escaped")
        compare(item(popup, "contactButton").text, "Contact Support")
        compare(item(popup, "retryButton").text, "Retry")
    }

    function test_failureButtonsCloseAndReport_data() {
        return [
            { tag: "retry", button: "retryButton", signalName: "retryRequested" },
            { tag: "support", button: "contactButton", signalName: "contactSupportRequested" }
        ]
    }

    function test_failureButtonsCloseAndReport(data) {
        const popup = show(failureComponent, { errorText: "x" })
        spy.target = popup
        spy.signalName = data.signalName
        spy.clear()
        mouseClick(item(popup, data.button))
        tryCompare(popup, "visible", false)
        compare(spy.count, 1)
    }

    function test_hintDialog_data() {
        return [{ tag: "cancel", button: "cancelButton" }, { tag: "ok", button: "okButton" }]
    }

    function test_hintDialog(data) {
        const dialog = show(hintComponent)
        compare(dialog.title, "Encrypt File")
        compare(item(dialog, "hintText").text,
                "Encryption can only be performed by the security domain creator. As a user, you only need to receive the encrypted files and import them into a security domain instance to use them normally.")
        compare(item(dialog, "cancelButton").text, "Cancel")
        compare(item(dialog, "okButton").text, "OK")
        mouseClick(item(dialog, data.button))
        tryCompare(dialog, "visible", false)
    }
}
