import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.TestSupport

// AddVisibleUserDialog against the scripted single-sign-on client (CasdoorHelper and its script
// CasdoorHelperScript): the look-up with its time limit (shortened here), the reading of the
// found user, the refusal of oneself, the failure filter, the inactive domain, every way of
// closing, and the help link (recorded by the runner's URL handlers; AppConfig is the real one).
TestCase {
    id: testCase
    name: "AddVisibleUserDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    // What the owner saw in its addClicked handler.
    property var reported: []

    readonly property var bob: ({
        "user_id": "id-bob", "authUserId": "id-bob", "user_name": "bob",
        "authUserName": "bob", "account": "Bob B", "displayName": "Bob B"
    })

    Component {
        id: dialogComponent
        AddVisibleUserDialog {
            currentUserName: "alice"
            currentUserId: "id-alice"
            onAddClicked: account => testCase.reported.push({ "account": account,
                                                             "user": currentUserInfo })
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    // Carries text to and from the clipboard.
    TextEdit {
        id: clipboardProbe
        visible: false
    }

    function init() {
        CasdoorHelperScript.reset()
        Harness.clearOpenedUrls()
        reported = []
    }

    function openDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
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

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { target: target, signalName: signalName })
    }

    function typeInto(dialog, text) {
        mouseClick(item(dialog, "accountInput"))
        for (const ch of text)
            keyClick(ch)
    }

    // Types `text` and clicks "Add": the look-up starts.
    function lookUp(dialog, text) {
        typeInto(dialog, text)
        mouseClick(item(dialog, "addButton"))
    }

    function shownError(dialog) {
        const error = item(dialog, "errorText")
        return error.visible ? error.text : ""
    }

    function test_frame() {
        const dialog = openDialog()
        compare(dialog.title, "Add Visible User")
        compare(item(dialog, "accountLabel").text, "Marrow ID:")
        compare(item(dialog, "placeholderText").text,
                "Please enter the other party's Marrow ID to add as visible user")
        compare(item(dialog, "helpLink").text, "What is Marrow ID?")
        compare(findChild(item(dialog, "cancelButton"), "buttonLabel").text, "Cancel")
        compare(findChild(item(dialog, "addButton"), "buttonLabel").text, "Add")
        compare(dialog.errorMessage, "User not found")
        compare(dialog.lookupTimeoutMs, 15000)
        compare(shownError(dialog), "")
        compare(dialog.currentUserInfo, null)
    }

    function test_addNeedsText_data() {
        return [
            { tag: "empty", text: "", searches: [] },
            { tag: "blanks", text: "   ", searches: [] },
            { tag: "account with blanks around it", text: "  Bob B ", searches: [["Bob B"]] }
        ]
    }

    function test_addNeedsText(data) {
        const dialog = openDialog()
        typeInto(dialog, data.text)
        compare(item(dialog, "addButton").enabled, data.searches.length > 0)
        mouseClick(item(dialog, "addButton"))
        compare(CasdoorHelperScript.callsTo("searchUser"), data.searches)
        compare(dialog.isVerifying, data.searches.length > 0)
        compare(dialog.pendingAccount, data.searches.length > 0 ? data.searches[0][0] : "")
    }

    function test_oneLookUpAtATime() {
        const dialog = openDialog()
        lookUp(dialog, "Bob B")
        compare(findChild(item(dialog, "addButton"), "buttonLabel").text, "Loading...")
        mouseClick(item(dialog, "addButton"))
        keyClick(Qt.Key_Return)
        compare(CasdoorHelperScript.callsTo("searchUser"), [["Bob B"]])
    }

    function test_foundUserIsReportedAndTheDialogCloses() {
        const dialog = openDialog()
        const cancelSpy = spy(dialog, "cancelClicked")
        lookUp(dialog, " Bob B ")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [{
            "user_id": " id-bob ", "authUserId": "id-bob", "user_name": " bob ",
            "authUserName": "bob", "account": " Bob B ", "displayName": " Bob B "
        }])
        compare(reported.length, 1)
        compare(reported[0].account, "Bob B")
        compare(reported[0].user, bob, "trimmed, ids and names in both keys")
        tryCompare(dialog, "opened", false)
        compare(dialog.currentUserInfo, null, "forgotten once closed")
        compare(dialog.pendingAccount, "")
        compare(dialog.account, "")
        compare(cancelSpy.count, 0)
        // Later answers belong to nobody.
        CasdoorHelperScript.emitSignal("userSearchCompleted", [bob])
        compare(reported.length, 1)
    }

    function test_foundUserFields_data() {
        return [
            { tag: "second keys", info: { "authUserId": "id-bob", "authUserName": "bob",
                                          "account": "Bob B", "displayName": "Bob B" },
              want: bob },
            { tag: "no display name: the account",
              info: { "user_id": "id-bob", "user_name": "bob", "account": "Bob B" },
              want: bob },
            { tag: "first keys win", info: { "user_id": "id-1", "authUserId": "id-2",
                                             "user_name": "n1", "authUserName": "n2",
                                             "account": "acc", "displayName": "Shown" },
              want: { "user_id": "id-1", "authUserId": "id-1", "user_name": "n1",
                      "authUserName": "n1", "account": "acc", "displayName": "Shown" } },
            { tag: "no user id", info: { "user_name": "bob", "account": "Bob B" },
              missing: true },
            { tag: "no user name", info: { "user_id": "id-bob", "account": "Bob B" },
              missing: true },
            { tag: "no account", info: { "user_id": "id-bob", "user_name": "bob",
                                         "displayName": "Bob B" }, missing: true },
            { tag: "blank fields", info: { "user_id": " ", "user_name": "bob",
                                           "account": "Bob B" }, missing: true },
            { tag: "empty map", info: {}, missing: true }
        ]
    }

    function test_foundUserFields(data) {
        const dialog = openDialog()
        lookUp(dialog, "bob")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [data.info])
        compare(dialog.isVerifying, false)
        if (data.missing) {
            compare(reported, [])
            verify(dialog.opened)
            compare(shownError(dialog),
                    "Query result is missing required fields, please contact administrator")
            compare(dialog.currentUserInfo, null)
            compare(dialog.account, "bob", "the input stays")
        } else {
            compare(reported.length, 1)
            compare(reported[0].user, data.want)
        }
    }

    function test_refusesOneself_data() {
        return [
            { tag: "by id", info: { "user_id": "id-alice", "user_name": "alice2",
                                    "account": "Alice" }, refused: true },
            { tag: "by name", info: { "user_id": "id-other", "user_name": "alice",
                                      "account": "Alice" }, refused: true },
            { tag: "by id with blanks", info: { "user_id": " id-alice ", "user_name": "x",
                                                "account": "Alice" }, refused: true },
            { tag: "names differ in case", info: { "user_id": "id-other", "user_name": "Alice",
                                                   "account": "Alice" }, refused: false },
            { tag: "nobody signed in", me: { currentUserName: "", currentUserId: "" },
              info: { "user_id": "id-alice", "user_name": "alice", "account": "Alice" },
              refused: false }
        ]
    }

    function test_refusesOneself(data) {
        const dialog = openDialog(data.me)
        lookUp(dialog, "Alice")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [data.info])
        if (data.refused) {
            compare(shownError(dialog), "You cannot add yourself as a visible user")
            compare(reported, [])
            compare(dialog.currentUserInfo, null)
            verify(dialog.opened)
        } else {
            compare(reported.length, 1)
        }
    }

    function test_failureFilter_data() {
        const rows = []
        for (const fragment of ["钐登", "鑠查谢", "璧绺", "缺少", "字段", "失败", "状态", "异常",
                                "字碱皮", "琀", "潏"])
            rows.push({ tag: fragment, message: "查询" + fragment + " x", shown: "User not found" })
        rows.push({ tag: "U+FFFD", message: "bad \uFFFD text", shown: "User not found" })
        rows.push({ tag: "empty", message: "", shown: "User not found" })
        rows.push({ tag: "plain English", message: "Network unreachable, please retry",
                    shown: "Network unreachable, please retry" })
        rows.push({ tag: "not signed in", message: "Not logged in, cannot search user",
                    shown: "Not logged in, cannot search user" })
        rows.push({ tag: "other Chinese", message: "网络连接已断开", shown: "网络连接已断开" })
        return rows
    }

    function test_failureFilter(data) {
        const dialog = openDialog()
        compare(dialog.lookupFailureText(data.message), data.shown)
        lookUp(dialog, "bob")
        CasdoorHelperScript.emitSignal("userSearchFailed", [data.message])
        compare(dialog.isVerifying, false)
        compare(dialog.pendingAccount, "bob")
        compare(shownError(dialog), data.shown)
        verify(dialog.opened)
        // Red frame while the message shows; an edit hides it.
        verify(Qt.colorEqual(item(dialog, "inputFrame").border.color, "#fb2c36"))
        keyClick("x")
        compare(dialog.hasError, false)
        compare(shownError(dialog), "")
    }

    function test_answersAreTakenOnlyDuringTheDialogsLookUp() {
        const dialog = openDialog()
        typeInto(dialog, "bob")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [bob])
        CasdoorHelperScript.emitSignal("userSearchFailed", ["失败"])
        compare(reported, [])
        compare(dialog.hasError, false)
        verify(dialog.opened)
    }

    function test_timeOutAndALateAnswer() {
        const dialog = openDialog({ lookupTimeoutMs: 150 })
        lookUp(dialog, "bob")
        verify(dialog.isVerifying)
        tryCompare(dialog, "isVerifying", false, 5000)
        compare(shownError(dialog),
                "Network request timed out, please check your connection and retry")
        compare(dialog.pendingAccount, "")
        compare(findChild(item(dialog, "addButton"), "buttonLabel").text, "Add")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [bob])
        CasdoorHelperScript.emitSignal("userSearchFailed", ["Not logged in, cannot search user"])
        compare(reported, [])
        compare(dialog.currentUserInfo, null)
        compare(shownError(dialog),
                "Network request timed out, please check your connection and retry")
        verify(dialog.opened)

        // A new look-up gets the whole limit again and clears the message.
        mouseClick(item(dialog, "addButton"))
        compare(CasdoorHelperScript.callsTo("searchUser"), [["bob"], ["bob"]])
        compare(shownError(dialog), "")
        CasdoorHelperScript.emitSignal("userSearchCompleted", [bob])
        compare(reported.length, 1)
    }

    function test_inactiveDomain() {
        const dialog = openDialog({ domainInactive: true })
        typeInto(dialog, "bob")
        const add = item(dialog, "addButton")
        verify(add.inactive)
        compare(add.opacity, 0.5)
        mouseClick(add)
        keyClick(Qt.Key_Return)
        compare(CasdoorHelperScript.callsTo("searchUser"), [])
        compare(dialog.isVerifying, false)
        mouseMove(add, add.width / 2, add.height / 2)
        const hint = findChild(add, "hint")
        tryCompare(hint, "opened", true)
        compare(hint.text, "Security domain is deactivated, this operation is not supported")
    }

    function test_closingClearsEverything_data() {
        return [
            { tag: "Cancel", how: "cancel", cancels: 1 },
            { tag: "close button", how: "closeButton", cancels: 1 },
            { tag: "Escape", how: "escape", cancels: 0 },
            { tag: "press outside", how: "outside", cancels: 0 },
            { tag: "the page's reset", how: "reset", cancels: 0 }
        ]
    }

    function test_closingClearsEverything(data) {
        const dialog = openDialog({ lookupTimeoutMs: 300 })
        const cancelSpy = spy(dialog, "cancelClicked")
        // A message from a first look-up, then a second one running.
        lookUp(dialog, "bob")
        CasdoorHelperScript.emitSignal("userSearchFailed", ["User not found"])
        dialog.currentUserInfo = bob
        mouseClick(item(dialog, "addButton"))
        verify(dialog.isVerifying)

        if (data.how === "cancel")
            mouseClick(item(dialog, "cancelButton"))
        else if (data.how === "closeButton")
            mouseClick(findChild(dialog.contentItem, "closeButton"))
        else if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.how === "outside")
            mouseClick(testCase, 5, 5)
        else
            dialog.reset()
        if (data.how !== "reset")
            tryCompare(dialog, "opened", false)
        compare(cancelSpy.count, data.cancels)
        compare(dialog.account, "")
        compare(dialog.hasError, false)
        compare(dialog.errorMessage, "User not found")
        compare(dialog.isVerifying, false)
        compare(dialog.pendingAccount, "")
        compare(dialog.currentUserInfo, null)
        // The timer stopped with it, and the running look-up's answer is dropped.
        wait(500)
        compare(dialog.hasError, false)
        CasdoorHelperScript.emitSignal("userSearchCompleted", [bob])
        compare(reported, [])
    }

    function test_helpLinkOpensTheHelpPage() {
        const address = AppConfig.marrowIdHelpUrl()
        verify(/^https?:\/\/\S+$/.test(address), address)
        const dialog = openDialog()
        mouseClick(item(dialog, "helpLink"))
        compare(Harness.openedUrls(), [address])
        verify(dialog.opened)
    }

    function test_selectAllAndCopyInTheInput() {
        const dialog = openDialog()
        typeInto(dialog, "Bob B")
        keySequence(StandardKey.SelectAll)
        compare(item(dialog, "accountInput").selectedText, "Bob B")
        keySequence(StandardKey.Copy)
        clipboardProbe.text = ""
        clipboardProbe.paste()
        compare(clipboardProbe.text, "Bob B")
    }
}
