import QtQuick
import QtTest
import Coffrel.Pages 1.0

// The detail page's decisions over the real console bridge, the real core and the service
// stand-in: alice's domain is created through the bridge (so that the secrets service holds its
// private key), bob's export request is seeded on the service, and approving it from the page's
// export dialog sends a signature that the independent verifier accepts for the domain's public
// key; the reloaded card then shows the request as authorised. A visible user found through
// the real single-sign-on client, signed in with a code the service holds, is added to the
// domain at the service and listed by the reloaded card.
TestCase {
    id: testCase
    name: "SecurityDomainDetailDecisionsCore"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    readonly property int answerMs: 30000
    property string code: ""
    property string publicKey: ""
    // The content hash (SHA-256, hexadecimal) that bob's request declares for its file.
    readonly property string fileHash:
        "5f0b7b1d1ed2b4f8d7b0a2b1e2f6f1d5c3e0b6a4c8d2f0e9a7b5c3d1e9f7a5b3"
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

    SignalSpy {
        id: helperSignedInSpy
        target: CasdoorHelper
        signalName: "loginSuccess"
    }

    function bodiesOf(path) {
        return CoreStandin.requests(path).map(r => JSON.parse(r.body || "{}"))
    }

    function exportRequest() {
        return page.domainData.exportAudits.find(a => a.applyCode === "R-SIGN")
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        CoreStandin.signIn()
        VestaBridge.createDomain({ "domainName": "decisions", "remarks": "reviewed by alice",
                                   "payer": "",
                                   "visibleUsers": [{ "account": "bob", "authUserId": "u-bob",
                                                      "authUserName": "bob" }] })
        tryVerify(() => createdSpy.count + createFailedSpy.count > 0, answerMs)
        compare(createFailedSpy.count, 0)
        code = createdSpy.signalArguments[0][1]
        const stored = CoreStandin.records("domains").find(d => d.domainCode === code)
        verify(stored, "the service stores " + code)
        publicKey = stored.domainPubKey
        verify(publicKey !== "")

        verify(CoreStandin.seed("applies", [{
            "applyCode": "R-SIGN", "applyType": 2, "domainCode": code,
            "instanceCode": "I-bob", "authUserId": "u-bob",
            "applyTime": "2024-03-12 10:00:00",
            "fileList": [{ "fileCode": "F-SIGN", "fileName": "quarterly.csv",
                           "fileHash": fileHash, "fileSize": 13, "isMaster": 0 }]
        }]))

        page = pageComponent.createObject(testCase, {
            "currentUser": { "userName": "alice", "authUserId": CoreStandin.userId }
        })
        verify(page)
        page.domainName = "decisions"
        page.domainPubKey = publicKey
        page.currentDomainCode = code
        // The request arrives with a synchronisation; each reload asks again.
        tryVerify(() => {
            if (exportRequest() !== undefined)
                return true
            page.reloadAllData()
            wait(300)
            return false
        }, answerMs, "bob's request reached the page")
        CoreStandin.clearRequests()
    }

    function cleanupTestCase() {
        if (page)
            page.destroy()
        page = null
        CoreStandin.signOut()
        CasdoorHelper.logout()
    }

    // The user ids of the visible-users card's rows, sorted.
    function visibleUserIds() {
        const users = page.tabView.visibleUsersCard.visibleUsers || []
        const ids = []
        for (let i = 0; i < users.length; ++i)
            ids.push(String(users[i].authUserId))
        return ids.sort()
    }

    function test_approvedExportIsSignedWithTheDomainKey() {
        verify(page.isCreator)
        const request = exportRequest()
        compare(request.status, "待审核")
        const errors = []
        const onError = (message, title) => errors.push([message, title])
        page.errorOccurred.connect(onError)

        page.tabView.viewExportRequested(request)
        const dialog = page.exportDetailDialog
        tryCompare(dialog, "opened", true)
        verify(dialog.shouldShowActionButtons)
        compare(dialog.fileHash, fileHash)
        dialog.approveClicked()
        verify(page.auditRequestPending)

        tryVerify(() => bodiesOf("/api/instanceApply/approve").length === 1, answerMs)
        const body = bodiesOf("/api/instanceApply/approve")[0]
        verify(body.approveSign, JSON.stringify(body))
        verify(CoreFiles.verifiesApproval(publicKey, fileHash, body.approveSign),
               "the verifier accepts the approval for the domain's public key")
        verify(!CoreFiles.verifiesApproval(publicKey, "00" + fileHash.substring(2),
                                           body.approveSign),
               "and refuses it for another hash")

        tryVerify(() => !page.auditRequestPending, answerMs)
        tryVerify(() => exportRequest() && exportRequest().status === "已授权", answerMs,
                  "the reloaded card shows the request authorised")
        page.errorOccurred.disconnect(onError)
        compare(errors, [])
    }

    function test_visibleUserFoundThroughTheSingleSignOnIsAdded() {
        verify(CoreStandin.addUser("carol", "u-carol"))
        const errors = []
        const onError = (message, title) => errors.push([message, title])
        page.errorOccurred.connect(onError)
        compare(visibleUserIds(), ["u-bob"])

        // Before the client signed in, the look-up is refused with its own text and nothing is
        // sent.
        page.tabView.addUserRequested()
        const dialog = page.addUserDialog
        tryCompare(dialog, "opened", true)
        dialog.account = "carol"
        dialog.lookUp()
        tryVerify(() => dialog.hasError, answerMs)
        compare(dialog.errorMessage, "Not logged in, cannot search user")
        verify(dialog.visible)

        // The client signs in with a code the service exchanges for alice's tokens.
        verify(CoreStandin.addLogin("code-of-alice"))
        verify(CasdoorHelper.getSigninUrl() !== "")
        CasdoorHelper.handleAuthCode("code-of-alice", CasdoorHelper.getStateValue())
        tryCompare(helperSignedInSpy, "count", 1, answerMs)
        compare(helperSignedInSpy.signalArguments[0][0].authUserId, CoreStandin.userId)
        CoreStandin.clearRequests()

        dialog.lookUp()
        tryVerify(() => !dialog.visible, answerMs, "carol was found and the dialog closed")
        tryVerify(() => bodiesOf("/api/domain/update").length === 1, answerMs)
        const body = bodiesOf("/api/domain/update")[0]
        compare(body.domainCode, code)
        compare(body.visibleNames.map(u => u.authUserId + " " + u.authUserName).sort(),
                ["u-bob bob", "u-carol carol"])

        tryVerify(() => !page.visibleUserOperationState_busy, answerMs)
        tryVerify(() => visibleUserIds().join() === "u-bob,u-carol", answerMs,
                  "the reloaded card lists carol")
        const stored = CoreStandin.records("domains").find(d => d.domainCode === code)
        compare(stored.visibleUsers.map(u => u.authUserId).sort(), ["u-bob", "u-carol"])
        page.errorOccurred.disconnect(onError)
        compare(errors, [])
    }
}
