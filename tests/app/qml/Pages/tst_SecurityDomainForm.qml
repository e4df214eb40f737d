import QtQuick
import QtTest
import Coffrel.Pages 1.0

// SecurityDomainForm: the live name rule (and, over the same table, the core's own rule through
// CoreNameRule), the description limit with its cursor rule and counter, the payer, visible
// users found through the add dialog (the scripted single-sign-on client answers), submit, a
// failed creation, and the empty form each time the page is shown.
TestCase {
    id: testCase
    name: "SecurityDomainForm"
    width: 1000
    height: 900
    visible: true
    when: windowShown

    readonly property string lengthMessage: "Name must be between 2 and 32 characters"
    readonly property string charsMessage: "Name contains illegal characters, only Chinese, English, numbers, _ and - are supported"

    Component {
        id: formComponent
        SecurityDomainForm {
            width: testCase.width
            height: testCase.height
            currentUser: ({ "userName": "alice", "authUserId": "id-alice" })
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    // Carries text to the clipboard.
    TextEdit {
        id: clipboardProbe
        visible: false
    }

    function init() {
        CasdoorHelperScript.reset()
    }

    function makeForm(properties) {
        const form = createTemporaryObject(formComponent, testCase, properties || {})
        verify(form)
        return form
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

    function repeat(text, count) {
        let out = ""
        for (let i = 0; i < count; ++i)
            out += text
        return out
    }

    function toClipboard(text) {
        clipboardProbe.text = text
        clipboardProbe.selectAll()
        clipboardProbe.copy()
    }

    // Every name the rule has an opinion on; `error` is the form's message ("length",
    // "characters" or none).
    function nameRows() {
        return [
            { tag: "empty", name: "", error: "" },
            { tag: "blanks only", name: "   ", error: "" },
            { tag: "1 character", name: "a", error: "length" },
            { tag: "2 characters", name: "ab", error: "" },
            { tag: "32 characters", name: repeat("a", 32), error: "" },
            { tag: "33 characters", name: repeat("a", 33), error: "length" },
            { tag: "32 ideographs", name: repeat("中", 32), error: "" },
            { tag: "33 ideographs", name: repeat("中", 33), error: "length" },
            { tag: "blanks around 2", name: "  ab\t", error: "" },
            { tag: "blanks around 1", name: "  a  ", error: "length" },
            { tag: "blanks around 32", name: " " + repeat("b", 32) + " ", error: "" },
            { tag: "blank inside", name: "a b", error: "characters" },
            { tag: "dot", name: "a.b", error: "characters" },
            { tag: "emoji", name: "ab\u{1F600}", error: "characters" },
            { tag: "emoji alone", name: "\u{1F600}", error: "characters" },
            { tag: "31 letters and an emoji", name: repeat("a", 31) + "\u{1F600}",
              error: "length" },
            { tag: "U+4E00 and U+9FFF", name: "\u4E00\u9FFF", error: "" },
            { tag: "U+3400", name: "a\u3400", error: "characters" },
            { tag: "U+A000", name: "a\uA000", error: "characters" },
            { tag: "U+4DFF", name: "a\u4DFF", error: "characters" },
            { tag: "letters digits _ -", name: "Az09_-", error: "" },
            { tag: "accented letter", name: "caf\u00E9", error: "characters" },
            { tag: "full-width letter", name: "a\uFF41", error: "characters" },
            { tag: "ideographic space inside", name: "a\u3000b", error: "characters" },
            { tag: "ideographic spaces around", name: "\u3000ab\u3000", error: "" },
            { tag: "no-break spaces around", name: "\u00A0ab\u00A0", error: "" },
            { tag: "U+0085 around", name: "\u0085ab\u0085", error: "" },
            { tag: "U+FEFF before, not a blank", name: "\uFEFFab", error: "characters" }
        ]
    }

    function messageOf(kind) {
        return kind === "length" ? lengthMessage : kind === "characters" ? charsMessage : ""
    }

    function test_nameRule_data() {
        return nameRows()
    }

    function test_nameRule(data) {
        const form = makeForm()
        form.domainName = data.name
        compare(form.domainNameError, messageOf(data.error))
        compare(form.domainName, data.name, "kept as typed")
        compare(item(form, "nameInput").text, data.name)
        compare(item(form, "nameErrorText").visible, data.error !== "")
        verify(Qt.colorEqual(item(form, "nameFrame").border.color,
                             data.error !== "" ? "#fb2c36" : "#cad5e2"))
    }

    // The form refuses a name exactly when the core would: the core gets the name as the bridge
    // passes it on (trimmed) and runs vesta::ops::ValidateDomainName.
    function test_nameRuleAgreesWithTheCore_data() {
        return nameRows()
    }

    function test_nameRuleAgreesWithTheCore(data) {
        const form = makeForm({ payer: "创建者" })
        form.domainName = data.name
        const formAccepts = form.trimmedDomainName !== "" && form.domainNameError === ""
        const core = CoreNameRule.check(data.name)
        compare(formAccepts, core.accepted,
                "form: " + (form.domainNameError || "accepted") + "; core: " + core.reason)
        compare(form.isValid, core.accepted)
    }

    function test_typingShowsTheMessageUnderTheField() {
        const form = makeForm()
        const input = item(form, "nameInput")
        mouseClick(input)
        keyClick("a")
        compare(form.domainName, "a")
        const message = item(form, "nameErrorText")
        verify(message.visible)
        compare(message.text, lengthMessage)
        verify(message.mapToItem(form, 0, 0).y >= item(form, "nameFrame").mapToItem(form, 0, 0).y
               + item(form, "nameFrame").height, "under the field")
        keyClick("b")
        compare(form.domainNameError, "")
        verify(!message.visible)
    }

    function test_isValid_data() {
        return [
            { tag: "complete", name: "research", payer: "使用者", valid: true },
            { tag: "no name", name: " ", payer: "使用者", valid: false },
            { tag: "name error", name: "a", payer: "使用者", valid: false },
            { tag: "no payer", name: "research", payer: "", valid: false },
            { tag: "description at the limit", name: "research", payer: "创建者",
              description: repeat("d", 500), valid: true }
        ]
    }

    function test_isValid(data) {
        const form = makeForm()
        form.domainName = data.name
        form.payer = data.payer
        if (data.description)
            form.description = data.description
        compare(form.isValid, data.valid)
        compare(item(form, "createButton").enabled, data.valid)
    }

    function test_descriptionLimit_data() {
        return [
            { tag: "paste to 500", before: repeat("x", 497), at: 10, paste: "abc",
              after: repeat("x", 10) + "abc" + repeat("x", 487), cursor: 13 },
            { tag: "paste to 501", before: repeat("x", 498), at: 10, paste: "abc",
              after: repeat("x", 498), cursor: 12 },
            { tag: "beyond U+FFFF counts two, to 500", before: repeat("x", 498), at: 498,
              paste: "\u{1F600}", after: repeat("x", 498) + "\u{1F600}", cursor: 500 },
            { tag: "beyond U+FFFF counts two, to 501", before: repeat("x", 499), at: 0,
              paste: "\u{1F600}", after: repeat("x", 499), cursor: 1 },
            { tag: "at the end, not past it", before: repeat("x", 500), at: 500, paste: "y",
              after: repeat("x", 500), cursor: 500 },
            { tag: "at the start", before: repeat("x", 500), at: 0, paste: "y",
              after: repeat("x", 500), cursor: 0 }
        ]
    }

    function test_descriptionLimit(data) {
        const form = makeForm()
        const area = item(form, "descriptionArea")
        area.text = data.before
        compare(form.description, data.before)
        area.forceActiveFocus()
        area.cursorPosition = data.at
        toClipboard(data.paste)
        area.paste()
        compare(area.text, data.after)
        compare(form.description, data.after)
        compare(area.cursorPosition, data.cursor)
        compare(item(form, "descriptionCounter").text, data.after.length + "/500")
    }

    function test_typingAtTheLimitKeepsTheText() {
        const form = makeForm()
        const area = item(form, "descriptionArea")
        area.text = repeat("x", 499)
        mouseClick(area)
        area.cursorPosition = 5
        keyClick("a")
        compare(form.description.length, 500)
        compare(item(form, "descriptionCounter").text, "500/500")
        keyClick("b")
        compare(form.description, "xxxxxa" + repeat("x", 494))
        compare(area.cursorPosition, 6, "one before where the refused edit left it")
    }

    function test_payerChoice() {
        const form = makeForm()
        compare(form.payerOptions, ["创建者", "使用者"])
        mouseClick(findChild(item(form, "creatorOption"), "optionLabel"))
        compare(form.payer, "创建者")
        mouseClick(findChild(item(form, "userOption"), "optionCircle"))
        compare(form.payer, "使用者")
        verify(findChild(item(form, "userOption"), "optionDot").visible)
        verify(!findChild(item(form, "creatorOption"), "optionDot").visible)
    }

    // Opens the dialog from the table's "Add Visible User", looks `account` up and answers with
    // `info` (no answer when it is undefined).
    function addThroughTheDialog(form, account, info) {
        // A click before the page has drawn a frame without the dialog that just closed does not
        // reach the page's add row (seen when the whole program runs); no user clicks that fast.
        waitForRendering(form)
        mouseClick(item(form, "addUserArea"))
        const dialog = form.addUserDialog
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "accountInput"))
        for (const ch of account)
            keyClick(ch)
        mouseClick(findChild(dialog.contentItem, "addButton"))
        if (info !== undefined)
            CasdoorHelperScript.emitSignal("userSearchCompleted", [info])
        return dialog
    }

    function found(id, name, display) {
        return { "user_id": id, "authUserId": id, "user_name": name, "authUserName": name,
                 "account": display, "displayName": display }
    }

    function test_visibleUsersAddedOnceRemovedInOrder() {
        const form = makeForm()
        const table = item(form, "visibleUserTable")
        let dialog = addThroughTheDialog(form, "Bob B", found("id-bob", "bob", "Bob B"))
        compare(dialog.currentUserName, "alice")
        compare(dialog.currentUserId, "id-alice")
        tryCompare(dialog, "opened", false)
        compare(form.visibleUsers, [{ "account": "Bob B", "displayName": "Bob B",
                                      "authUserId": "id-bob", "authUserName": "bob" }])
        const firstList = form.visibleUsers

        // The same account again: kept once, without a message.
        dialog = addThroughTheDialog(form, "Bob B", found("id-bob", "bob", "Bob B"))
        tryCompare(dialog, "opened", false)
        compare(form.visibleUsers.length, 1)
        verify(form.visibleUsers === firstList, "no new list for a skipped account")

        addThroughTheDialog(form, "Carol", found("id-carol", "carol", "Carol"))
        addThroughTheDialog(form, "Dan", found("id-dan", "dan", "Dan"))
        compare(form.visibleUsers.map(u => u.account), ["Bob B", "Carol", "Dan"])
        compare(findChild(table, "rowRepeater").count, 3)
        verify(form.visibleUsers !== firstList, "every change assigns a new list")

        verify(waitForItemPolished(item(table, "tableColumn")))
        mouseClick(findChild(findChild(table, "rowRepeater").itemAt(1), "removeLink"))
        compare(form.visibleUsers.map(u => u.account), ["Bob B", "Dan"])
        compare(CasdoorHelperScript.callsTo("searchUser"),
                [["Bob B"], ["Bob B"], ["Carol"], ["Dan"]])
    }

    function test_oneselfIsNotAdded() {
        const form = makeForm()
        const dialog = addThroughTheDialog(form, "alice", found("id-alice", "alice", "Alice"))
        verify(dialog.opened)
        compare(form.visibleUsers, [])
        dialog.close()
    }

    function test_withoutASignedInUser() {
        const form = makeForm({ currentUser: null })
        const dialog = addThroughTheDialog(form, "Bob B", found("id-bob", "bob", "Bob B"))
        compare(dialog.currentUserName, "")
        compare(dialog.currentUserId, "")
        compare(form.visibleUsers.length, 1)
    }

    function test_submitOnceThenAFailureKeepsTheInputs() {
        const form = makeForm()
        const submitSpy = spy(form, "submit")
        const button = item(form, "createButton")
        mouseClick(item(form, "nameInput"))
        for (const ch of " research ")
            keyClick(ch)
        mouseClick(findChild(item(form, "userOption"), "optionLabel"))
        item(form, "descriptionArea").text = "Quarterly figures"
        addThroughTheDialog(form, "Bob B", found("id-bob", "bob", "Bob B"))
        compare(findChild(button, "buttonLabel").text, "Create Security Domain")

        mouseClick(button)
        compare(submitSpy.count, 1)
        verify(form.isSubmitting)
        compare(findChild(button, "buttonLabel").text, "Creating...")
        verify(!button.enabled)
        mouseClick(button)
        form.submitForm()
        compare(submitSpy.count, 1)

        // What the main window hands to the bridge: the name untrimmed, the values as they stand.
        compare(form.creationInfo(), {
            "domainName": " research ",
            "payer": "使用者",
            "remarks": "Quarterly figures",
            "visibleUsers": [{ "account": "Bob B", "displayName": "Bob B",
                               "authUserId": "id-bob", "authUserName": "bob" }]
        })

        // domainCreateFailed: the main window clears isSubmitting.
        form.isSubmitting = false
        compare(findChild(button, "buttonLabel").text, "Create Security Domain")
        verify(button.enabled)
        compare(form.domainName, " research ")
        compare(item(form, "nameInput").text, " research ")
        compare(form.payer, "使用者")
        compare(form.description, "Quarterly figures")
        compare(form.visibleUsers.length, 1)
        mouseClick(button)
        compare(submitSpy.count, 2)
    }

    function test_invalidFormDoesNotSubmit() {
        const form = makeForm()
        const submitSpy = spy(form, "submit")
        form.domainName = "research"
        mouseClick(item(form, "createButton"))
        form.submitForm()
        compare(submitSpy.count, 0)
        compare(form.isSubmitting, false)
    }

    function test_showingThePageAgainEmptiesIt() {
        const form = makeForm()
        form.domainName = "research"
        form.payer = "创建者"
        item(form, "descriptionArea").text = "notes"
        addThroughTheDialog(form, "Bob B", found("id-bob", "bob", "Bob B"))
        form.submitForm()
        verify(form.isSubmitting)

        form.visible = false
        form.visible = true
        compare(form.isSubmitting, false)
        compare(form.domainName, "")
        compare(form.payer, "")
        compare(form.description, "")
        compare(form.visibleUsers, [])
        compare(item(form, "nameInput").text, "")
        compare(item(form, "descriptionArea").text, "")
        compare(item(form, "descriptionCounter").text, "0/500")
        verify(!findChild(item(form, "creatorOption"), "optionDot").visible)
        verify(!findChild(item(form, "userOption"), "optionDot").visible)
        verify(!item(form, "userTable").visible)

        // resetForm (the main window's call on domainCreated) does the same.
        form.domainName = "again"
        item(form, "descriptionArea").text = "more"
        form.resetForm()
        compare(item(form, "nameInput").text, "")
        compare(item(form, "descriptionArea").text, "")
    }

    // Shown, the form has the focus in its name field; Tab and Shift+Tab move between the name
    // and the description (the description takes no tab character), and the add-user dialog
    // keeps the keyboard while it is open.
    function test_keyboard_data() {
        return [
            { tag: "one Tab", keys: [Qt.Key_Tab], focused: "descriptionArea" },
            { tag: "two Tabs", keys: [Qt.Key_Tab, Qt.Key_Tab], focused: "nameInput" },
            { tag: "five Tabs", keys: Array(5).fill(Qt.Key_Tab), focused: "descriptionArea" },
            { tag: "Shift+Tab", keys: [Qt.Key_Backtab], focused: "descriptionArea" },
            { tag: "Tab, Shift+Tab", keys: [Qt.Key_Tab, Qt.Key_Backtab], focused: "nameInput" }
        ]
    }

    function test_keyboard(data) {
        const form = makeForm({ visible: false })
        form.visible = true
        const name = item(form, "nameInput")
        const description = item(form, "descriptionArea")
        tryVerify(() => name.activeFocus)
        keyClick("a")
        keyClick("b")
        compare(form.domainName, "ab")
        for (const key of data.keys) {
            // Shift+Tab arrives as Backtab with Shift held, as the platforms send it.
            keyClick(key, key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
            verify(name.activeFocus || description.activeFocus,
                   "focus on " + testCase.Window.activeFocusItem)
        }
        verify(item(form, data.focused).activeFocus)
        keyClick("x")
        compare(form.description.indexOf("\t"), -1)
        compare(form.domainName.indexOf("\t"), -1)
        compare(data.focused === "nameInput" ? form.domainName : form.description,
                data.focused === "nameInput" ? "abx" : "x")
    }

    function test_addUserDialogKeepsTheKeyboard() {
        const form = makeForm()
        form.openAddUserDialog()
        const dialog = form.addUserDialog
        tryCompare(dialog, "opened", true)
        const account = item(dialog.contentItem, "accountInput")
        verify(account.activeFocus)
        for (let i = 0; i < 3; ++i) {
            keyClick(Qt.Key_Tab)
            verify(account.activeFocus, "Tab " + (i + 1))
        }
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    function test_texts() {
        const form = makeForm()
        compare(item(form, "titleText").text, "Create Security Domain")
        compare(findChild(item(form, "nameField"), "labelText").text, "Name:")
        compare(item(form, "namePlaceholder").text, "Please enter security domain name")
        compare(findChild(item(form, "descriptionField"), "labelText").text, "Description:")
        compare(item(form, "descriptionPlaceholder").text,
                "Please describe the security domain's purpose so other users can understand it.")
        compare(item(form, "descriptionCounter").text, "0/500")
        verify(item(form, "descriptionPlaceholder").visible)
        item(form, "descriptionArea").text = "x"
        verify(!item(form, "descriptionPlaceholder").visible)
    }
}
