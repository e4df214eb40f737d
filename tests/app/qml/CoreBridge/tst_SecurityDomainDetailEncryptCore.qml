import QtQuick
import QtTest
import Coffrel.Pages 1.0

// The detail page's encryption over the real console bridge and the real core when another
// domain is selected while a file is being sealed: alice creates two domains through the bridge
// (the secrets service holds both private keys), starts sealing on the first one's page and
// selects the second as the sidebar does before the run has ended. The sealed file opens with the
// first domain's private key in the independent unsealer, and not with the second's, also when
// the run failed and was retried from its failure popup after the change.
TestCase {
    id: testCase
    name: "SecurityDomainDetailEncryptCore"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    readonly property int answerMs: 30000
    readonly property string fileName: "plans.bin"
    // {code, name, publicKey, privateKey} of the two domains.
    property var first: null
    property var second: null
    property var page: null

    Component {
        id: pageComponent
        SecurityDomainDetail {
            width: testCase.width
            height: testCase.height
        }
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

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // A new domain of alice with its keys as the service and the secrets service hold them.
    function createDomain(name) {
        createdSpy.clear()
        createFailedSpy.clear()
        VestaBridge.createDomain({ "domainName": name, "remarks": "", "payer": "",
                                   "visibleUsers": [] })
        tryVerify(() => createdSpy.count + createFailedSpy.count > 0, answerMs)
        compare(createFailedSpy.count, 0)
        const code = createdSpy.signalArguments[0][1]
        const stored = CoreStandin.records("domains").find(d => d.domainCode === code)
        verify(stored, "the service stores " + code)
        const keys = CoreFiles.domainKeyPair(stored.domainPriKey)
        verify(keys.private_key, "the secrets service opens the private key of " + name)
        compare(String(stored.domainPubKey).toLowerCase(), keys.public_key)
        return { "code": code, "name": name, "publicKey": stored.domainPubKey,
                 "privateKey": keys.private_key }
    }

    // As the main window selects a domain of the sidebar: name, key, then the code.
    function select(domain) {
        page.domainName = domain.name
        page.domainPubKey = domain.publicKey
        page.currentDomainCode = domain.code
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        CoreStandin.signIn()
        first = createDomain("sealing-first")
        second = createDomain("sealing-second")
        verify(first.publicKey !== second.publicKey)
        page = pageComponent.createObject(testCase, {
            "currentUser": { "userName": "alice", "authUserId": CoreStandin.userId }
        })
        verify(page)
    }

    function cleanupTestCase() {
        if (page)
            page.destroy()
        page = null
        CoreStandin.signOut()
    }

    // "blocked": the run's first sealing finds its target name taken by a dangling link, fails
    // after the change, and "Retry" on the failure popup seals again once the link is gone.
    function test_sealingStartedBeforeAnotherDomainIsSelected_data() {
        return [
            { tag: "run ends after the change", blocked: false },
            { tag: "retried after the change", blocked: true }
        ]
    }

    function test_sealingStartedBeforeAnotherDomainIsSelected(data) {
        const folder = CoreFiles.folder("switch " + (data.blocked ? "retry" : "run"))
        verify(folder !== "")
        const source = folder + "/" + fileName
        const sealed = source + ".sealed"
        verify(CoreFiles.writeFile(source, 300000, 7))
        const plain = CoreFiles.sha256(source)
        if (data.blocked)
            verify(CoreFiles.symlink(folder + "/missing/plans", sealed))

        select(first)
        tryVerify(() => page.domainData.domainCode === first.code && page.isCreator
                  && !page.isDomainReadOnly, answerMs, "the first domain's summary")
        mouseClick(page.infoHeader.encryptFileButton)
        const dialog = page.encryptDialog
        tryCompare(dialog, "opened", true)
        compare(dialog.domainPubKey, first.publicKey)
        waitForRendering(dialog.contentItem)
        dialog.chooseFile(CoreFiles.fileUrl(source))
        compare(dialog.selectedFilePath, source)
        // The click and the change in one go: the sealing reports back through the event loop,
        // at the earliest inside the summary load of the change (the bridge waits for the single
        // sign-on there in a nested event loop), when the page has already closed its dialogs.
        item(dialog.contentItem, "encryptButton").clicked()
        verify(dialog._encrypting)
        select(second)
        compare(dialog.domainPubKey, second.publicKey)
        verify(dialog.opened || dialog.successPopup.opened || dialog.failurePopup.opened,
               "the run goes on to its result")

        if (data.blocked) {
            const failure = dialog.failurePopup
            tryVerify(() => failure.opened || dialog.successPopup.opened, answerMs)
            verify(failure.opened, "the dangling link blocks the first sealing")
            verify(CoreFiles.remove(sealed))
            waitForRendering(failure.contentItem)
            mouseClick(item(failure.contentItem, "retryButton"))
        }
        const success = dialog.successPopup
        tryVerify(() => success.opened || dialog.failurePopup.opened, answerMs)
        verify(success.opened, dialog.failurePopup.errorText)
        compare(success.encryptedFilePath, sealed)
        compare(CoreFiles.entries(folder).sort(), [fileName, fileName + ".sealed"])
        compare(CoreFiles.unsealedSha256(sealed, first.privateKey), plain,
                "sealed to the domain the run began with")
        compare(CoreFiles.unsealedSha256(sealed, second.privateKey), "")
        success.close()
        tryCompare(success, "visible", false)
        verify(!page.encryptButtonBusy)
    }
}
