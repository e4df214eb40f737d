import QtQuick
import QtTest

// The scripted single-sign-on client "CasdoorHelper" and its script "CasdoorHelperScript"
// (support/ScriptedCasdoorHelperContext.cpp), as the add-visible-user dialog's tests use them.
TestCase {
    id: testCase
    name: "CasdoorHelperScript"

    property var found: null
    property string failure: ""

    Connections {
        target: CasdoorHelper
        function onUserSearchCompleted(userInfo) { testCase.found = userInfo }
        function onUserSearchFailed(errorMessage) { testCase.failure = errorMessage }
    }

    SignalSpy {
        id: logoutSpy
        target: CasdoorHelper
        signalName: "logoutCompleted"
    }

    function init() {
        CasdoorHelperScript.reset()
        VestaBridgeScript.reset()
        found = null
        failure = ""
        logoutSpy.clear()
    }

    function test_invokableRecordsItsCall_data() {
        return [
            { tag: "getSigninUrl", method: "getSigninUrl", args: [], result: "" },
            { tag: "getRedirectUri", method: "getRedirectUri", args: [], result: "" },
            { tag: "getStateValue", method: "getStateValue", args: [], result: "" },
            { tag: "getEndpoint", method: "getEndpoint", args: [], result: "" },
            { tag: "handleAuthCode", method: "handleAuthCode", args: ["code-1", "state-1"] },
            { tag: "handleAuthCode without state", method: "handleAuthCode", args: ["code-1"],
              recorded: ["code-1", ""] },
            { tag: "searchUser", method: "searchUser", args: [" bob "] },
            { tag: "logout", method: "logout", args: [] },
        ]
    }

    function test_invokableRecordsItsCall(data) {
        compare(CasdoorHelper[data.method].apply(CasdoorHelper, data.args), data.result)
        compare(CasdoorHelperScript.calls(),
                [{ method: data.method, args: data.recorded || data.args }])
        // The bridge's script has a log of its own.
        compare(VestaBridgeScript.calls(), [])
    }

    function test_scriptedTexts() {
        CasdoorHelperScript.setResult("getSigninUrl", "http://127.0.0.1:1/login/oauth/authorize?state=s1")
        CasdoorHelperScript.setResult("getStateValue", "s1")
        compare(CasdoorHelper.getSigninUrl(), "http://127.0.0.1:1/login/oauth/authorize?state=s1")
        compare(CasdoorHelper.getStateValue(), "s1")
        compare(CasdoorHelper.getEndpoint(), "")
    }

    // A look-up as the dialog runs it: the call, then the result the test hands back.
    function test_searchResultsWhenTold() {
        CasdoorHelper.searchUser("bob")
        compare(CasdoorHelperScript.callsTo("searchUser"), [["bob"]])
        compare(found, null)
        const user = { user_id: "id-bob", authUserId: "id-bob", user_name: "bob",
                       authUserName: "bob", account: "Bob B", displayName: "Bob B" }
        CasdoorHelperScript.emitSignal("userSearchCompleted", [user])
        compare(found, user)
        CasdoorHelperScript.emitSignal("userSearchFailed", ["查询失败"])
        compare(failure, "查询失败")
    }

    // Unlike the real client, logout() reports nothing by itself: the test decides when.
    function test_logoutCompletesWhenTold() {
        CasdoorHelper.logout()
        compare(logoutSpy.count, 0)
        CasdoorHelperScript.emitSignal("logoutCompleted")
        compare(logoutSpy.count, 1)
    }

    function test_unknownSignalThrows() {
        let message = ""
        try {
            CasdoorHelperScript.emitSignal("searchCompleted", [{}])
        } catch (e) {
            message = String(e.message)
        }
        verify(message.indexOf("CasdoorHelperScript: ") === 0, message)
        verify(message.indexOf("has no signal searchCompleted") > 0, message)
    }
}
