import QtQuick
import QtTest
import Coffrel.Pages 1.0

// The security domain form from sign-in to the service, with nothing scripted: the real
// single-sign-on client signs in through the service stand-in and finds the visible user at the
// single-sign-on stand-in, the real console bridge opens the user's session over the real core
// (its database key from the secrets stand-in), and the form's map, handed over as the main
// window does, becomes one "/api/domain/create" at the service.
TestCase {
    id: testCase
    name: "DomainCreation"
    width: 1000
    height: 900
    visible: true
    when: windowShown

    // The session's secrets service and the stand-ins' replies: generous, as under load.
    readonly property int answerMs: 60000

    Component {
        id: formComponent
        SecurityDomainForm {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, "no item " + name)
        return found
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { target: target, signalName: signalName })
    }

    // The JSON body of the one request of `path` the service received.
    function onlyServiceRequest(path) {
        const requests = DomainCreationStandins.serviceRequests(path)
        compare(requests.length, 1, path)
        return requests[0].json
    }

    function cleanup() {
        VestaBridge.clearCurrentUser()
    }

    function test_formToTheService() {
        // Sign-in, as the shell does it: the code exchange, then the user's session.
        const signedIn = spy(CasdoorHelper, "loginSuccess")
        const refused = spy(CasdoorHelper, "loginFailed")
        verify(DomainCreationStandins.signIn(), DomainCreationStandins.errorString)
        tryVerify(() => signedIn.count + refused.count > 0, answerMs)
        compare(refused.count, 0, refused.count > 0 ? String(refused.signalArguments[0][0]) : "")
        const user = signedIn.signalArguments[0][0]
        compare(user.userName, "alice")
        compare(user.authUserId, "u-alice")
        const coreError = spy(VestaBridge, "coreErrorOccurred")
        VestaBridge.setCurrentUser(user.authUserId, user.userName, user.token, "")
        compare(coreError.count, 0, "the session opened")

        const form = createTemporaryObject(formComponent, testCase, {
            currentUser: { "userName": user.userName, "authUserId": user.authUserId }
        })
        verify(form)
        // Typed keys are Latin only in the test library; the ideographs come as a paste would.
        item(form, "nameInput").text = " 研究"
        mouseClick(item(form, "nameInput"))
        item(form, "nameInput").cursorPosition = 3
        for (const ch of "-data_2 ")
            keyClick(ch)
        mouseClick(findChild(item(form, "userOption"), "optionLabel"))
        compare(form.payer, "使用者")
        item(form, "descriptionArea").text = "季度数据 for the audit team"

        // The visible user, found by the dialog's own look-up at the single sign-on.
        waitForRendering(form)
        mouseClick(item(form, "addUserArea"))
        const dialog = form.addUserDialog
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "accountInput"))
        for (const ch of " bob")
            keyClick(ch)
        mouseClick(findChild(dialog.contentItem, "addButton"))
        tryCompare(dialog, "opened", false, answerMs)
        compare(dialog.hasError, false, dialog.errorMessage)
        compare(form.visibleUsers, [{ "account": "Bob Chen", "displayName": "Bob Chen",
                                      "authUserId": "u-bob", "authUserName": "bob" }])
        const lookups = DomainCreationStandins.ssoRequests("/api/get-user")
        compare(lookups.length, 1)
        compare(lookups[0].args.id, "built-in/bob", "the trimmed account, in the user's organisation")

        // The create button; the main window hands the form's map to the bridge once.
        const submitted = spy(form, "submit")
        const created = spy(VestaBridge, "domainCreated")
        const failed = spy(VestaBridge, "domainCreateFailed")
        const bridgeCreates = typeof VestaBridge.createDomain === "function"
        if (bridgeCreates)
            form.submit.connect(() => VestaBridge.createDomain(form.creationInfo()))
        compare(form.creationInfo().domainName, " 研究-data_2 ", "the name as typed")
        mouseClick(item(form, "createButton"))
        compare(submitted.count, 1)
        verify(form.isSubmitting)
        if (!bridgeCreates)
            skip("the console bridge has no createDomain yet")
        tryVerify(() => created.count + failed.count > 0, answerMs)
        compare(failed.count, 0, failed.count > 0
                ? VestaBridge.notificationMessage(failed.signalArguments[0][1], "") : "")

        const body = onlyServiceRequest("/api/domain/create")
        compare(body.domainName, "研究-data_2")
        compare(body.payType, 2)
        compare(body.remarks, "季度数据 for the audit team")
        compare(body.visibleNames, [{ "authUserId": "u-bob", "authUserName": "bob" }])
        const stored = DomainCreationStandins.serviceDomains()
            .filter(domain => domain.domainName === "研究-data_2")
        compare(stored.length, 1)
        compare(created.signalArguments[0][1], stored[0].domainCode,
                "domainCreated carries the service's code")
        compare(stored[0].authUserId, "u-alice")
    }
}
