import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.Dialogs 1.0
import Coffrel.Pages 1.0

// Values another party wrote, each holding one character that reorders, hides or breaks text:
// "bob", the character, "evil " and the field's name, then a tail long enough that every
// one-line text shortens it (so that its bubble can show). Every view outside the request cards
// and dialogs that shows such a value is filled with it, as the main window fills it; then every
// text item drawn in the window (Text, Label, TextEdit, TextInput, and the bubbles and tooltips
// while they show) is read. None may hold an embedding, override or isolate: these show as a
// mark naming them ("‹U+202E›"), every other character as written, so that right-to-left names
// and emoji sequences draw as they came.
TestCase {
    id: testCase
    name: "OtherPartyText"
    width: 1200
    height: 900
    visible: true
    when: windowShown

    readonly property var creator: ({ "userName": "alice", "authUserId": "u-alice" })
    readonly property string pubKey: "04" + "ab".repeat(64)
    readonly property string tail: " of the quarterly ledger".repeat(8)
    // What may never reach a drawn text: the embeddings, overrides and isolates.
    readonly property var reordering: /[\u202A-\u202E\u2066-\u2069]/

    Component {
        id: sidebarComponent
        Sidebar {
            height: testCase.height
            width: 232
        }
    }

    Component {
        id: pageComponent
        SecurityDomainDetail {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: messageCenterComponent
        MessageCenter {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: formComponent
        SecurityDomainForm {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: reminderComponent
        PausedReminderDialog {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        VestaBridgeScript.reset()
        CasdoorHelperScript.reset()
        FileTransferBridge.reset()
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
    }

    // Each character, and how it shows inside a value: the embeddings, overrides and isolates
    // as a mark naming them, every other character as written.
    function characters() {
        const rows = []
        const marked = code => "\u2039U+" + code.toString(16).toUpperCase() + "\u203A"
        const names = {
            0x202A: "left-to-right embedding", 0x202B: "right-to-left embedding",
            0x202C: "pop directional formatting", 0x202D: "left-to-right override",
            0x202E: "right-to-left override", 0x2066: "left-to-right isolate",
            0x2067: "right-to-left isolate", 0x2068: "first strong isolate",
            0x2069: "pop directional isolate", 0x200B: "zero width space",
            0x200C: "zero width non-joiner", 0x200D: "zero width joiner",
            0x200E: "left-to-right mark", 0x200F: "right-to-left mark", 0x2060: "word joiner",
            0xFEFF: "zero width no-break space", 0x2028: "line separator",
            0x2029: "paragraph separator", 0x000A: "line break", 0x0009: "tab"
        }
        for (const key in names) {
            const code = Number(key)
            const character = String.fromCharCode(code)
            const acts = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)
            rows.push({ "tag": "U+" + ("000" + code.toString(16).toUpperCase()).slice(-4) + " "
                               + names[key],
                        "character": character, "shown": acts ? marked(code) : character })
        }
        return rows
    }

    function value(data, field) {
        return "bob" + data.character + "evil " + field + tail
    }

    // ---- what is checked

    function windowRoot() {
        let root = testCase
        while (root.parent)
            root = root.parent
        return root
    }

    // The text items drawn in the window: visible, with a text (a text input: what it shows).
    function drawnTexts() {
        const found = []
        const visit = node => {
            if (!node || !node.visible)
                return
            if (typeof node.text === "string" && node.textFormat !== undefined)
                found.push({ "item": node, "text": node.text })
            else if (typeof node.displayText === "string" && node.echoMode !== undefined)
                found.push({ "item": node, "text": node.displayText })
            const children = node.children || []
            for (let i = 0; i < children.length; ++i)
                visit(children[i])
        }
        visit(windowRoot())
        return found
    }

    function describe(drawn) {
        return (drawn.item.objectName || String(drawn.item)) + ": "
                + JSON.stringify(drawn.text.substring(0, 48))
    }

    // No drawn text holds a character that reorders; each field of `fields` is drawn, with the
    // character as `data` shows it.
    function checkDrawn(data, fields, where) {
        const drawn = drawnTexts()
        const acting = drawn.filter(text => reordering.test(text.text)).map(describe)
        verify(acting.length === 0,
               where + ": characters that reorder in " + acting.join("; "))
        for (const field of fields) {
            const expected = "bob" + data.shown + "evil " + field
            verify(drawn.some(text => text.text.indexOf(expected) >= 0),
                   where + ": " + field + " is not drawn as " + JSON.stringify(expected))
        }
        return drawn
    }

    // Moves the pointer onto `target` and waits until `shown()` holds.
    function hover(target, x, y, shown, what) {
        mouseMove(target, x, y)
        tryVerify(shown, 5000, what + " never showed")
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { "target": target, "signalName": signalName })
    }

    // ---- the sidebar: both sections, the user's line and its menu, and their bubbles

    function test_sidebar_data() {
        return characters()
    }

    function test_sidebar(data) {
        const active = value(data, "domainName")
        const sidebar = createTemporaryObject(sidebarComponent, testCase, {
            "domainList": [
                { "domainCode": "D1", "name": active, "isArchived": false, "pubKey": pubKey },
                { "domainCode": "D2", "name": value(data, "archivedDomainName"),
                  "isArchived": true, "pubKey": pubKey }
            ],
            "archiveSectionExpanded": true,
            "currentUser": { "userName": "alice", "authUserId": "u-alice",
                             "displayName": value(data, "userName") }
        })
        verify(sidebar)
        verify(waitForItemPolished(sidebar))
        checkDrawn(data, ["domainName", "archivedDomainName", "userName"], "sidebar")

        const row = Array.from(findChild(sidebar, "domainRows").children)
                         .find(child => child.domainCode === "D1")
        verify(row && row.nameTruncated)
        const bubble = findChild(sidebar, "nameBubble")
        hover(row, 60, 16, () => bubble.opened, "the domain's bubble")
        checkDrawn(data, ["domainName"], "the domain's bubble")
        // What the row reports is the name as it came.
        const selected = spy(sidebar, "domainSelected")
        mouseClick(row, 60, 16)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][2], active)

        const nav = findChild(sidebar, "sidebarNav")
        const name = findChild(findChild(nav, "userLine"), "nameText")
        const navBubble = findChild(nav, "nameBubble")
        hover(name, 20, name.height / 2, () => navBubble.opened, "the user's bubble")
        checkDrawn(data, ["userName"], "the user's bubble")
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        nav.menuOpen = true
        checkDrawn(data, ["userName"], "the user menu")
    }

    // Right-to-left names and emoji sequences draw exactly as written, in the rows and the
    // user's line; so does an emoji with its presentation selector, which a value an approver
    // decides on shows as a mark.
    function test_rightToLeftNamesAndEmojiSequencesDrawAsWritten() {
        const names = ["مريم", "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}", "שלום עולם",
                       "مريم \u{1F44B}\u{1F3FD} report", "\u2764\uFE0F team", "1\uFE0F\u20E3 first"]
        const sidebar = createTemporaryObject(sidebarComponent, testCase, {
            "domainList": names.map((name, i) => ({ "domainCode": "D" + i, "name": name,
                                                    "isArchived": false, "pubKey": pubKey })),
            "currentUser": { "userName": "alice", "displayName": names[0] }
        })
        verify(sidebar)
        verify(waitForItemPolished(sidebar))
        const rows = Array.from(findChild(sidebar, "domainRows").children)
                          .filter(child => child.domainCode !== undefined)
        compare(rows.map(row => row.nameItem.text), names)
        const nav = findChild(sidebar, "sidebarNav")
        compare(findChild(findChild(nav, "userLine"), "nameText").text, names[0])
    }

    // ---- the domain detail page: header, basic information, visible users and the
    // deactivation question

    function test_domainDetail_data() {
        return characters()
    }

    function test_domainDetail(data) {
        const code = value(data, "domainCode")
        const shown = {
            "domainCode": code,
            "name": value(data, "domainName"),
            "domainType": 1,
            "pubKey": pubKey,
            "description": value(data, "description"),
            "payer": value(data, "payer"),
            "status": value(data, "status"),
            "isInactive": false,
            "isArchived": false,
            "creator": "alice",
            "creatorUserId": "u-alice",
            "creatorUserName": value(data, "creatorName"),
            "createdAt": value(data, "creationTime"),
            "updatedAt": value(data, "deactivationTime"),
            "visibleUsers": [
                { "account": "bob", "authUserId": "u-bob",
                  "authUserName": value(data, "visibleUserName"),
                  "displayName": value(data, "visibleUserDisplayName") }
            ]
        }
        const page = createTemporaryObject(pageComponent, testCase, { "currentUser": creator })
        verify(page)
        page.domainName = shown.name
        page.domainPubKey = pubKey
        page.currentDomainCode = code
        VestaBridgeScript.emitSignal("domainSummaryLoaded", [code, shown])
        verify(waitForItemPolished(page.tabView))
        checkDrawn(data, ["domainName", "description", "status", "creatorName", "payer",
                          "creationTime", "domainCode", "visibleUserName",
                          "visibleUserDisplayName"], "detail page")

        const name = findChild(page.infoHeader, "nameText")
        verify(name.truncated)
        const tooltip = findChild(page.infoHeader, "nameTooltip")
        hover(name, 20, name.height / 2, () => tooltip.opened, "the name's tooltip")
        checkDrawn(data, ["domainName"], "the name's tooltip")

        const card = page.tabView.basicInfoCard
        const codeCell = findChild(card, "codeValue")
        hover(codeCell, codeCell.width / 2, codeCell.height / 2, () => codeCell._bubble !== null,
              "the code's bubble")
        checkDrawn(data, ["domainCode"], "the code's bubble")

        const users = page.tabView.visibleUsersCard
        for (const cellName of ["accountCell", "nameCell"]) {
            const cell = findChild(users, cellName)
            verify(cell && cell.truncated, cellName)
            hover(cell, cell.width / 2, cell.height / 2, () => cell._bubble !== null,
                  "the bubble of " + cellName)
            checkDrawn(data, [cellName === "accountCell" ? "visibleUserName"
                                                         : "visibleUserDisplayName"],
                       "the bubble of " + cellName)
        }
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)

        page.openDeactivateDialog()
        tryCompare(page.deactivateDialog, "opened", true)
        checkDrawn(data, ["domainName"], "the deactivation question")
        page.deactivateDialog.close()
        tryCompare(page.deactivateDialog, "visible", false)

        // Closed, the card adds the deactivation time.
        shown.status = "已关闭"
        VestaBridgeScript.emitSignal("domainSummaryLoaded", [code, shown])
        verify(findChild(card, "deactivationValue").visible)
        checkDrawn(data, ["deactivationTime", "creationTime"], "closed domain")
    }

    // ---- the message centre: the date, the text and the whole text on hover

    function test_messageCentre_data() {
        return characters()
    }

    function test_messageCentre(data) {
        const page = createTemporaryObject(messageCenterComponent, testCase)
        verify(page)
        // The date is the time text's first ten characters: "bob", the character, "evil c".
        VestaBridgeScript.emitSignal("messageListLoaded", [[
            { "messageCode": "M1", "message": value(data, "message"), "isRead": 0,
              "createTime": value(data, "createTime") }
        ]])
        const list = findChild(page, "messageList")
        tryVerify(() => list.count === 1)
        verify(waitForItemPolished(list))
        const drawn = checkDrawn(data, ["message"], "message centre")
        const date = drawn.find(text => text.item.objectName === "dateText")
        verify(date, "no date drawn")
        compare(date.text, "bob" + data.shown + "evil c")

        const item = list.itemAtIndex(0)
        const fullText = findChild(item, "fullText")
        verify(findChild(item, "messageText").truncated)
        hover(item, 200, 40, () => fullText.opened, "the message's whole text")
        checkDrawn(data, ["message"], "the message's whole text")
    }

    // ---- the visible users of the creation form, and the overdue instances' names

    function test_creationFormUsers_data() {
        return characters()
    }

    function test_creationFormUsers(data) {
        const form = createTemporaryObject(formComponent, testCase, {
            "visibleUsers": [
                { "account": "bob", "authUserId": "u-bob",
                  "authUserName": value(data, "formUserName"),
                  "displayName": value(data, "formUserDisplayName") }
            ]
        })
        verify(form)
        verify(waitForItemPolished(form))
        checkDrawn(data, ["formUserName", "formUserDisplayName"], "creation form")
        const cell = findChild(form, "nameCell")
        verify(cell && cell.truncated)
        hover(cell, cell.width / 2, cell.height / 2, () => cell._bubble !== null,
              "the name's bubble")
        checkDrawn(data, ["formUserDisplayName"], "the name's bubble")
    }

    function test_overdueInstanceNames_data() {
        return characters()
    }

    function test_overdueInstanceNames(data) {
        const dialog = createTemporaryObject(reminderComponent, testCase, {
            "focusInstanceNames": [value(data, "instanceName")] })
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        checkDrawn(data, ["instanceName"], "overdue reminder")
        const names = findChild(dialog.contentItem, "namesText")
        const tooltip = findChild(names, "namesToolTip")
        verify(names.truncated)
        hover(names, 20, names.height / 2, () => tooltip.opened, "the names' tooltip")
        checkDrawn(data, ["instanceName"], "the names' tooltip")
    }
}
