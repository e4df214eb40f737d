import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// EncryptFileDialog over the real console bridge and the real core: alice creates a domain
// through the bridge, the dialog takes its public key from the bridge's domain list, and seals
// a file chosen by the address a file chooser gives. The independent unsealer opens the sealed
// files with the private key the secrets service holds for the domain; a malformed key ends in
// the failure popup with the crypto worker's own text.
TestCase {
    id: testCase
    name: "EncryptFileDialogCore"
    width: 900
    height: 700
    visible: true
    when: windowShown

    readonly property int answerMs: 30000

    // A folder and a file name that an address must escape: a blank, "#", "%" and Chinese.
    property string folder: ""
    readonly property string fileName: "report 50%.bin"
    readonly property string source: folder + "/" + fileName
    // The domain's keys: the public one as the bridge lists the domain, the private one as the
    // secrets service opens it.
    property string publicKey: ""
    property string privateKey: ""

    Component {
        id: dialogComponent
        EncryptFileDialog {}
    }

    SignalSpy {
        id: createdSpy
        target: VestaBridge
        signalName: "domainCreated"
    }

    SignalSpy {
        id: createFailedSpy
        target: VestaBridge
        signalName: "domainCreateFailed"
    }

    SignalSpy {
        id: listSpy
        target: VestaBridge
        signalName: "domainListLoaded"
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        folder = CoreFiles.folder("季度 data #1")
        verify(folder !== "")
        // Three records of the sealed format, the last one short.
        verify(CoreFiles.writeFile(source, 150000))
        CoreStandin.signIn()

        VestaBridge.createDomain({ "domainName": "sealing", "remarks": "files for bob",
                                   "payer": "", "visibleUsers": [] })
        tryVerify(() => createdSpy.count + createFailedSpy.count > 0, answerMs)
        compare(createFailedSpy.count, 0, createFailedSpy.count > 0
                ? VestaBridge.notificationMessage(createFailedSpy.signalArguments[0][1], "") : "")
        const code = createdSpy.signalArguments[0][1]
        const stored = CoreStandin.records("domains").find(d => d.domainCode === code)
        verify(stored, "the service stores " + code)
        const keys = CoreFiles.domainKeyPair(stored.domainPriKey)
        verify(keys.private_key, "the secrets service opens the domain's private key")
        privateKey = keys.private_key

        // What the domain pages hand the dialog: the key of the bridge's domain map.
        tryVerify(() => {
            listSpy.clear()
            VestaBridge.loadDomainList()
            return listSpy.count > 0
                    && listSpy.signalArguments[0][0].some(d => d.domainCode === code)
        }, answerMs, "the new domain is listed")
        publicKey = listSpy.signalArguments[0][0].find(d => d.domainCode === code).pubKey
        compare(publicKey.toLowerCase(), keys.public_key, "the listed key is the pair's")
    }

    function cleanupTestCase() {
        CoreStandin.signOut()
    }

    function openDialog(key) {
        const dialog = createTemporaryObject(dialogComponent, testCase, { "domainPubKey": key })
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        dialog.chooseFile(CoreFiles.fileUrl(source))
        compare(dialog.selectedFilePath, source)
        mouseClick(item(dialog.contentItem, "encryptButton"))
        return dialog
    }

    // Beside the source with no output folder chosen: the first run takes "<name>.sealed", the
    // next one the first free numbered name; each opens to the source's bytes.
    function test_sealedFilesOpenWithTheDomainsPrivateKey() {
        const plain = CoreFiles.sha256(source)
        verify(plain !== "")
        const sealedNames = [fileName + ".sealed", "report 50%.bin (1).sealed"]
        for (let run = 0; run < sealedNames.length; ++run) {
            const dialog = openDialog(publicKey)
            const popup = dialog.successPopup
            tryVerify(() => popup.opened || dialog.failurePopup.opened, answerMs)
            verify(!dialog.failurePopup.opened, dialog.failurePopup.errorText)
            verify(!dialog.visible)
            compare(dialog.entries[0].status, "encrypted")
            compare(dialog.progress, 100)
            const sealed = folder + "/" + sealedNames[run]
            compare(popup.encryptedFilePath, sealed)
            compare(popup.encryptOutputDir, folder)
            compare(CoreFiles.entries(folder).sort(),
                    [fileName].concat(sealedNames.slice(0, run + 1)).sort(),
                    "no other file left beside the source")
            compare(CoreFiles.unsealedSha256(sealed, privateKey), plain)
            popup.close()
            tryCompare(popup, "visible", false)
        }
    }

    // A key that is not hexadecimal, and a hexadecimal key of 32 bytes (a private key's length):
    // the worker's failure reaches the failure popup with its own text, and no file is left.
    function test_aMalformedKeyShowsTheWorkersText_data() {
        return [
            { tag: "not hexadecimal", key: () => "not-a-hex-key", reason: "invalid hex string" },
            { tag: "32 bytes", key: () => privateKey, reason: "lantern lib ecc_encrypt fail" }
        ]
    }

    function test_aMalformedKeyShowsTheWorkersText(data) {
        const before = CoreFiles.entries(folder)
        const dialog = openDialog(data.key())
        const popup = dialog.failurePopup
        tryVerify(() => popup.opened || dialog.successPopup.opened, answerMs)
        verify(!dialog.successPopup.opened)
        verify(!dialog.visible)
        compare(dialog.entries[0].status, "failed")
        const expected = "Crypto encrypt failed for " + source + ": " + data.reason + "."
        compare(popup.errorText, expected)
        waitForRendering(popup.contentItem)
        const shown = item(popup.contentItem, "failureText").text
        verify(shown.indexOf(expected) >= 0, shown)
        compare(CoreFiles.entries(folder), before)
        popup.close()
        tryCompare(popup, "visible", false)
    }
}
