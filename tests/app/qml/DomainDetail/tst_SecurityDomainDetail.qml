import QtQuick
import QtTest
import Coffrel.Pages 1.0

// SecurityDomainDetail against the scripted console bridge: the loads of a selection and the
// merging of their results, the role and status rules of the header and the bottom actions, the
// description's editing, deactivation and removal with their pending marks, the first-use guide,
// the page's backdrop and its dialogs when another domain is selected or the page is left.
// Results are emitted through VestaBridgeScript as the bridge emits them.
TestCase {
    id: testCase
    name: "SecurityDomainDetail"
    width: 900
    height: 800
    visible: true
    when: windowShown

    readonly property var creator: ({ "userName": "alice", "authUserId": "u-alice" })
    readonly property var otherUser: ({ "userName": "bob", "authUserId": "u-bob" })
    readonly property string pubKey: "04" + "ab".repeat(64)

    Component {
        id: pageComponent
        SecurityDomainDetail {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    // Something else on the window that can take the keyboard focus.
    TextInput {
        id: elsewhere
        x: 0
        y: 0
        width: 10
        height: 10
    }

    // Takes the focus from the keyboard, outside the page: where a Tab that leaves a dialog
    // lands (as the main window's help button does).
    TextInput {
        id: outsideTabStop
        objectName: "outsideTabStop"
        x: testCase.width - 30
        y: 0
        width: 30
        height: 10
        activeFocusOnTab: true
    }

    function init() {
        VestaBridgeScript.reset()
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
    }

    // The domain map of the bridge's summary for `code`, with `changes` laid over it (a change to
    // undefined drops the key).
    function summary(code, changes) {
        const map = {
            "domainCode": code,
            "name": "research-archive",
            "domainType": 1,
            "pubKey": pubKey,
            "description": "Shared research data",
            "payer": "创建者",
            "status": "正常",
            "isInactive": false,
            "isArchived": false,
            "creator": "alice",
            "creatorUserId": "u-alice",
            "creatorUserName": "alice",
            "createdAt": "2026-05-20T09:30:00",
            "updatedAt": "2026-05-22T18:05:00",
            "visibleUsers": [
                { "account": "bob", "authUserId": "u-bob", "authUserName": "bob",
                  "displayName": "Bob" }
            ]
        }
        for (const key in changes || {}) {
            if (changes[key] === undefined)
                delete map[key]
            else
                map[key] = changes[key]
        }
        return map
    }

    function instanceRows() {
        return [
            { "instanceCode": "I-old", "instanceName": "old", "status": "4",
              "createdAt": "2026-05-01T08:00:00", "creatorUserId": "u-bob" },
            { "instanceCode": "I-new", "instanceName": "new", "status": 0,
              "createdAt": "2026-05-25T08:00:00", "creatorUserId": "u-bob" },
            { "instanceCode": "I-mid", "instanceName": "mid", "status": "3",
              "appliedTime": "2026-05-10T08:00:00", "creatorUserId": "u-bob" }
        ]
    }

    function whitelistRows() {
        return [
            { "applyCode": "A1", "applyTime": "2026-05-02 10:00:00", "appName": "first" },
            { "applyCode": "A2", "applyTime": "2026-05-12 10:00:00", "appName": "second" },
            { "applyCode": "A1", "applyTime": "2026-05-30 10:00:00", "appName": "repeated" }
        ]
    }

    function exportRows() {
        return [
            { "applyCode": "E1", "fileCode": "F1", "applyTime": "2026-05-03 10:00:00" },
            { "applyCode": "E1", "fileCode": "F2", "createdAt": "2026-05-09 10:00:00" },
            { "applyCode": "E1", "fileCode": "F1", "applyTime": "2026-06-01 10:00:00" }
        ]
    }

    function emit(name, args) {
        VestaBridgeScript.emitSignal(name, args)
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { "target": target, "signalName": signalName })
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // The request dialogs' approvals act at once, but in the tests of their arming time, which
    // give `requestArmingTime` themselves.
    function makePage(user, properties) {
        const props = properties || {}
        props.currentUser = user === undefined ? creator : user
        if (props.requestArmingTime === undefined)
            props.requestArmingTime = 0
        const page = createTemporaryObject(pageComponent, testCase, props)
        verify(page)
        return page
    }

    // As the main window selects: name, key, then the code.
    function select(page, code, name, key) {
        page.domainName = name === undefined ? "research-archive" : name
        page.domainPubKey = key === undefined ? pubKey : key
        page.currentDomainCode = code
    }

    // A page showing domain D1 with its summary (with `changes`), instances and requests.
    function loadedPage(user, changes) {
        const page = makePage(user)
        const shown = summary("D1", changes)
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        emit("instancesLoaded", ["D1", instanceRows()])
        emit("auditsLoaded", ["D1", 1, whitelistRows()])
        emit("auditsLoaded", ["D1", 2, exportRows()])
        VestaBridgeScript.clearCalls()
        return page
    }

    function argumentsOf(signalSpy, index) {
        return Array.from(signalSpy.signalArguments[index])
    }

    function methods() {
        return VestaBridgeScript.calls().map(call => call.method)
    }

    function snapshot(value) {
        return JSON.parse(JSON.stringify(value))
    }

    function isInside(target, ancestor) {
        for (let node = target; node; node = node.parent) {
            if (node === ancestor)
                return true
        }
        return false
    }

    // Clicks `target` once the layouts around it have settled, scrolling the page's flickable
    // first when the target lies in it.
    function click(page, target) {
        verify(waitForItemPolished(page.tabView))
        verify(waitForItemPolished(target.parent))
        const flick = page.flickable
        if (isInside(target, flick.contentItem)) {
            const top = target.mapToItem(flick.contentItem, 0, 0).y
            if (top < flick.contentY || top + target.height > flick.contentY + flick.height)
                flick.contentY = Math.max(0, Math.min(top - 20,
                                                      flick.contentHeight - flick.height))
        }
        verify(target.visible, "hidden " + target.objectName)
        mouseClick(target)
    }

    function button(page, name) {
        return item(page.tabView, name)
    }

    function basicCard(page) {
        return page.tabView.basicInfoCard
    }

    // ---- selection and loading

    function test_selectingLoadsInOrderFromAnEmptyRecord() {
        const page = loadedPage()
        page.deactivationPending = true
        page.removalPending = true
        page.visibleUserOperationState_busy = true
        page.pendingRemovedAccount = "bob"
        page.editDescription()
        verify(page.isEditingDescription)

        select(page, "D2", "other-domain", "04cd")
        compare(VestaBridgeScript.calls(), [
            { "method": "loadDomainSummary", "args": ["D2"] },
            { "method": "loadInstances", "args": ["D2"] },
            { "method": "loadAudits", "args": ["D2", 1] },
            { "method": "loadAudits", "args": ["D2", 2] }
        ])
        compare(snapshot(page.domainData), {
            "name": "other-domain", "creator": "", "status": "", "createdAt": "", "payer": "",
            "description": "", "visibleUsers": [], "instances": [], "appWhitelistAudits": [],
            "exportAudits": [], "pubKey": "04cd", "isInactive": false
        })
        compare(page.deactivationPending, false)
        compare(page.removalPending, false)
        compare(page.visibleUserOperationState_busy, false)
        compare(page.pendingRemovedAccount, "")
        compare(page.isEditingDescription, false)
        compare(page.editedDescription, "")
        compare(item(page.infoHeader, "nameText").text, "other-domain")
    }

    function test_nameOrKeyAloneLoadsNothingAndClearsPendingMarks_data() {
        return [
            { tag: "name", property: "domainName", value: "renamed" },
            { tag: "public key", property: "domainPubKey", value: "04ef" }
        ]
    }

    function test_nameOrKeyAloneLoadsNothingAndClearsPendingMarks(data) {
        const page = loadedPage()
        page.deactivationPending = true
        page.openDeactivateDialog()
        tryCompare(page.deactivateDialog, "opened", true)
        page[data.property] = data.value
        compare(VestaBridgeScript.calls(), [])
        compare(page.deactivationPending, false)
        tryCompare(page.deactivateDialog, "visible", false)
        compare(page.domainData.description, "Shared research data")
    }

    function test_selectingAnotherDomainClosesTheDeactivationDialog() {
        const page = loadedPage()
        click(page, button(page, "deactivateButton"))
        tryCompare(page.deactivateDialog, "opened", true)
        select(page, "D2", "other-domain", "04cd")
        tryCompare(page.deactivateDialog, "visible", false)
        page.deactivateDialog.confirmClicked()
        compare(VestaBridgeScript.callsTo("closeDomain"), [])
    }

    // A domain's page scrolled to its bottom, then another domain: the new page starts at its
    // top, with its header's information in view. Renaming the shown domain keeps the place.
    function test_anotherDomainStartsAtTheTop() {
        const page = loadedPage()
        const flick = page.flickable
        verify(waitForItemPolished(page.tabView))
        verify(flick.contentHeight > flick.height + 100, "the page needs to scroll")
        flick.contentY = flick.contentHeight - flick.height
        page.domainName = "renamed"
        compare(flick.contentY, flick.contentHeight - flick.height)

        select(page, "D2", "other-domain", "04cd")
        compare(flick.contentY, 0)
        emit("domainSummaryLoaded", ["D2", summary("D2", { "name": "other-domain" })])
        verify(waitForItemPolished(page.tabView))
        compare(flick.contentY, 0)
    }

    function test_noCodeLoadsNothing() {
        const page = makePage()
        page.reloadAllData()
        select(page, "", "x", "y")
        compare(VestaBridgeScript.calls(), [])
    }

    // With no domain selected, results that carry no code (or an empty one) are not the page's.
    function test_resultsWithoutASelectionAreIgnored() {
        const page = makePage()
        const errors = spy(page, "errorOccurred")
        const before = snapshot(page.domainData)
        page.deactivationPending = true
        page.removalPending = true
        emit("domainSummaryLoaded", ["", summary("")])
        emit("instancesLoaded", ["", instanceRows()])
        emit("auditsLoaded", ["", 1, whitelistRows()])
        emit("auditsLoaded", ["", 2, exportRows()])
        emit("domainCloseFailed", [1, "", VestaBridgeScript.makeNotification(0)])
        emit("domainDeleteFailed", [2, "", VestaBridgeScript.makeNotification(0)])
        emit("domainDescUpdateFailed", [3, "", VestaBridgeScript.makeNotification(0)])
        emit("domainClosed", [4, ""])
        emit("domainDescUpdated", [5, ""])
        compare(snapshot(page.domainData), before)
        compare(errors.count, 0)
        verify(page.deactivationPending)
        verify(page.removalPending)
        compare(VestaBridgeScript.calls(), [])
    }

    // A sync reloads without moving the cards back to their first page; a selection does.
    function test_cardPages() {
        const users = []
        for (let i = 0; i < 7; ++i)
            users.push({ "account": "user" + i, "authUserId": "id" + i })
        const page = loadedPage(creator, { "visibleUsers": users })
        const card = page.tabView.visibleUsersCard
        card.currentPage = 3
        page.reloadAllData()
        compare(methods(), ["loadDomainSummary", "loadInstances", "loadAudits", "loadAudits"])
        emit("domainSummaryLoaded", ["D1", summary("D1", { "visibleUsers": users })])
        compare(card.currentPage, 3)

        select(page, "D2")
        emit("domainSummaryLoaded", ["D2", summary("D2", { "visibleUsers": users })])
        compare(card.currentPage, 1)
        compare(card.totalPages, 3)
    }

    // ---- merging

    function test_merging_data() {
        return [
            { tag: "summary of another domain", signal: "domainSummaryLoaded",
              args: ["D2", summary("D2", { "description": "other" })], changes: {} },
            { tag: "summary of a padded code", signal: "domainSummaryLoaded",
              args: [" D1", summary("D1", { "description": "other" })], changes: {} },
            { tag: "instances of another domain", signal: "instancesLoaded",
              args: ["D2", []], changes: {} },
            { tag: "requests of another domain", signal: "auditsLoaded",
              args: ["D2", 1, []], changes: {} },
            { tag: "empty summary", signal: "domainSummaryLoaded", args: ["D1", {}],
              changes: {} },
            { tag: "apply type 3", signal: "auditsLoaded", args: ["D1", 3, []], changes: {} },
            { tag: "summary without visible users", signal: "domainSummaryLoaded",
              args: ["D1", summary("D1", { "visibleUsers": undefined, "description": "new" })],
              changes: { "description": "new" } },
            { tag: "summary with empty visible users", signal: "domainSummaryLoaded",
              args: ["D1", summary("D1", { "visibleUsers": [] })],
              changes: { "visibleUsers": [] } },
            { tag: "summary carrying lists", signal: "domainSummaryLoaded",
              args: ["D1", summary("D1", { "instances": [], "appWhitelistAudits": [],
                                           "exportAudits": [], "status": "已关闭",
                                           "isInactive": true })],
              changes: { "status": "已关闭", "isInactive": true } },
            { tag: "summary with a new key", signal: "domainSummaryLoaded",
              args: ["D1", summary("D1", { "updatedAt": "2026-06-01T00:00:00" })],
              changes: { "updatedAt": "2026-06-01T00:00:00" } },
            { tag: "instances emptied", signal: "instancesLoaded", args: ["D1", []],
              changes: { "instances": [] } },
            { tag: "export requests emptied", signal: "auditsLoaded", args: ["D1", 2, []],
              changes: { "exportAudits": [] } }
        ]
    }

    function test_merging(data) {
        const page = loadedPage()
        verify(page.domainData.instances.length > 0)
        verify(page.domainData.appWhitelistAudits.length > 0)
        const before = snapshot(page.domainData)
        emit(data.signal, data.args)
        const after = snapshot(page.domainData)
        for (const key in data.changes) {
            compare(after[key], data.changes[key], key)
            delete after[key]
            delete before[key]
        }
        compare(after, before)
    }

    function test_listsNormalisedDedupedAndSorted() {
        const page = loadedPage()
        const data = page.domainData
        compare(data.instances.map(i => i.instanceCode), ["I-new", "I-mid", "I-old"])
        compare(data.instances.map(i => i.status), ["待审核", "运行中", "已结束"])
        compare(data.instances[0].name, "new")
        compare(data.appWhitelistAudits.map(a => a.applyCode + ":" + a.appName),
                ["A2:second", "A1:first"])
        compare(data.exportAudits.map(a => a.fileCode), ["F2", "F1"])
        compare(data.visibleUsers.map(u => u.authUserId), ["u-bob"])
        compare(page.tabView.relatedInstancesCard.count, 3)
        compare(page.tabView.appWhitelistAuditCard.count, 2)
        compare(page.tabView.exportAuditCard.count, 2)
        compare(page.tabView.visibleUsersCard.count, 1)
    }

    // After creation the main window selects the new domain without a name or key.
    function test_loadedNameAndKeyUpdateTheInputs() {
        const page = makePage()
        select(page, "D1", "", "")
        page.deactivationPending = true
        emit("domainSummaryLoaded", ["D1", summary("D1")])
        compare(page.domainName, "research-archive")
        compare(page.domainPubKey, pubKey)
        compare(page.deactivationPending, false)
        compare(methods(), ["loadDomainSummary", "loadInstances", "loadAudits", "loadAudits"])
    }

    function test_basicInformation_data() {
        return [
            { tag: "active, creator pays", changes: {}, status: "Normal", payer: "Creator",
              deactivation: false },
            { tag: "no status, user pays", changes: { "status": "", "payer": "使用者" },
              status: "Normal", payer: "User", deactivation: false },
            { tag: "closed", changes: { "status": "已关闭", "isInactive": true },
              status: "Closed", payer: "Creator", deactivation: true },
            { tag: "no payer, creator by id", changes: { "payer": "", "creator": "",
                                                         "creatorUserName": "" },
              status: "Normal", payer: "-", creatorText: "u-alice", deactivation: false }
        ]
    }

    function test_basicInformation(data) {
        const page = loadedPage(creator, data.changes)
        const card = basicCard(page)
        compare(card.title, "Basic Information")
        compare(item(card, "codeValue").value, "D1")
        compare(item(card, "creatorValue").text, data.creatorText || "alice")
        compare(item(card, "statusBadge").displayText, data.status)
        compare(item(card, "createdValue").text, "2026-05-20 09:30")
        compare(item(card, "payerValue").text, data.payer)
        compare(item(card, "payerHint").text,
                "Who pays the costs incurred after security domain instantiation")
        compare(item(card, "deactivationLabel").visible, data.deactivation)
        compare(item(card, "deactivationValue").visible, data.deactivation)
        if (data.deactivation) {
            compare(item(card, "deactivationLabel").text, "Deactivation Time")
            compare(item(card, "deactivationValue").text, "2026-05-22 18:05")
        }
        compare(item(card, "descriptionText").text, "Shared research data")
    }

    // ---- roles and statuses

    function test_roleAndStatus_data() {
        const closed = { "status": "已关闭", "isInactive": true }
        return [
            { tag: "creator, active", user: creator, changes: {}, readOnly: false,
              deactivate: true, remove: false, archive: true, encrypt: "encryptRequested" },
            { tag: "creator, active, archived", user: creator, changes: { "isArchived": true },
              readOnly: false, deactivate: true, remove: false, archive: false,
              encrypt: "encryptRequested" },
            { tag: "creator, closed", user: creator, changes: closed, readOnly: true,
              deactivate: false, remove: true, archive: true, encrypt: "encryptRequested" },
            { tag: "creator, creation failed", user: creator,
              changes: { "status": "创建失败" }, readOnly: true, deactivate: false, remove: true,
              archive: true, encrypt: "encryptRequested" },
            { tag: "creator, being stopped", user: creator, changes: { "status": "停用中" },
              readOnly: true, deactivate: false, remove: true, archive: true,
              encrypt: "encryptRequested" },
            { tag: "creator without a public key", user: creator, changes: { "pubKey": "" },
              readOnly: false, deactivate: true, remove: false, archive: true,
              encrypt: "errorOccurred" },
            { tag: "other user, active", user: otherUser, changes: {}, readOnly: true,
              deactivate: false, remove: false, archive: true,
              encrypt: "encryptUserHintRequested" },
            { tag: "other user, closed, archived", user: otherUser,
              changes: { "status": "已关闭", "isInactive": true, "isArchived": true },
              readOnly: true, deactivate: false, remove: false, archive: false,
              encrypt: "encryptUserHintRequested" },
            { tag: "signed out", user: null, changes: {}, readOnly: true, deactivate: false,
              remove: false, archive: true, encrypt: "encryptUserHintRequested" }
        ]
    }

    function test_roleAndStatus(data) {
        const page = loadedPage(data.user, data.changes)
        compare(page.isDomainReadOnly, data.readOnly)
        compare(button(page, "deactivateButton").visible, data.deactivate)
        compare(button(page, "removeButton").visible, data.remove)
        compare(button(page, "archiveButton").visible, data.archive)
        compare(button(page, "restoreButton").visible, !data.archive)
        compare(item(button(page, "deactivateButton"), "buttonLabel").text,
                "Disable This Security Domain")
        compare(item(button(page, "removeButton"), "buttonLabel").text,
                "Remove This Security Domain")
        compare(item(basicCard(page), "editButton").opacity,
                data.user === creator ? 1 : 0.5)

        // "How to Instantiate?" for every role and status.
        const instantiate = spy(page, "instantiateRequested")
        click(page, page.infoHeader.createInstanceButton)
        compare(instantiate.count, 1)

        // Archive and restore have no pending guard: each click asks again.
        const archiveName = data.archive ? "archiveButton" : "restoreButton"
        const archiveSignal = data.archive ? "archiveRequested" : "restoreRequested"
        const archive = spy(page, archiveSignal)
        click(page, button(page, archiveName))
        click(page, button(page, archiveName))
        compare(archive.count, 2)

        const header = page.infoHeader
        const outcomes = {}
        for (const name of ["encryptRequested", "encryptUserHintRequested", "errorOccurred"])
            outcomes[name] = spy(header, name)
        const pageErrors = spy(page, "errorOccurred")
        click(page, header.encryptFileButton)
        for (const name in outcomes)
            compare(outcomes[name].count, name === data.encrypt ? 1 : 0, name)
        if (data.encrypt === "errorOccurred") {
            compare(argumentsOf(pageErrors, 0),
                    ["Security domain public key not found", "Encrypt File"])
        } else {
            compare(pageErrors.count, 0)
        }
        compare(VestaBridgeScript.callsTo("closeDomain"), [])
        compare(VestaBridgeScript.callsTo("deleteDomain"), [])
    }

    // Only the creator's button waits while an encryption is being set up.
    function test_encryptButtonBusy_data() {
        return [
            { tag: "creator", user: creator, enabled: false, hints: 0 },
            { tag: "other user", user: otherUser, enabled: true, hints: 1 }
        ]
    }

    function test_encryptButtonBusy(data) {
        const page = loadedPage(data.user)
        page.encryptButtonBusy = true
        const header = page.infoHeader
        compare(header.encryptFileButton.enabled, data.enabled)
        const encrypt = spy(header, "encryptRequested")
        const hint = spy(header, "encryptUserHintRequested")
        click(page, header.encryptFileButton)
        compare(encrypt.count, 0)
        compare(hint.count, data.hints)
    }

    function test_headerTexts() {
        const page = loadedPage()
        const header = page.infoHeader
        compare(item(header, "guideLink").text, "View Feature Guide")
        compare(item(header.createInstanceButton, "buttonLabel").text, "How to Instantiate?")
        compare(item(header.encryptFileButton, "buttonLabel").text, "Encrypt Files")
        compare(String(header.encryptFileButton.iconSource),
                "qrc:/icons/icon-encrypt-to-domain.svg")
        compare(item(button(page, "archiveButton"), "hint").text,
                "Move this security domain to the archive directory; data and features remain unchanged")
        compare(item(button(page, "restoreButton"), "hint").text,
                "Move this security domain back to the security domain directory; original configuration remains unchanged")
    }

    // The encrypt icon stands out from the primary button it is drawn on.
    function test_encryptIconShowsOnTheButton() {
        const page = loadedPage()
        const button = page.infoHeader.encryptFileButton
        const icon = item(button, "buttonIcon")
        tryCompare(icon, "status", Image.Ready)
        verify(icon.visible)
        waitForRendering(page)
        // grabImage cuts an item out by its own x and y: take the whole window instead.
        const image = grabImage(testCase)
        const pixel = (target, x, y) => {
            const at = target.mapToItem(testCase, x, y)
            return image.pixel(Math.round(at.x), Math.round(at.y))
        }
        const background = pixel(button, 4, button.height / 2)
        let standing = 0
        for (let y = 0; y < icon.height; ++y) {
            for (let x = 0; x < icon.width; ++x) {
                const c = pixel(icon, x, y)
                if (Math.abs(c.r - background.r) + Math.abs(c.g - background.g)
                        + Math.abs(c.b - background.b) > 0.6)
                    ++standing
            }
        }
        verify(standing >= 12, standing + " of the icon's pixels stand out from " + background)
    }

    function test_longNameShowsInFullOnHover() {
        const page = loadedPage(creator, { "name": "n".repeat(200) })
        const name = item(page.infoHeader, "nameText")
        verify(name.truncated)
        verify(name.width >= 120)
        const tooltip = item(page.infoHeader, "nameTooltip")
        compare(tooltip.delay, 500)
        mouseMove(name, 20, name.height / 2)
        tryCompare(tooltip, "visible", true)
        compare(tooltip.text, "n".repeat(200))
    }

    // ---- the description

    function startEditing(page) {
        click(page, item(basicCard(page), "editButton"))
        verify(page.isEditingDescription)
        const area = basicCard(page).descriptionArea
        tryCompare(area, "activeFocus", true)
        return area
    }

    function test_editingSelectsTheDescription() {
        const page = loadedPage()
        const card = basicCard(page)
        compare(item(card, "editLabel").text, "Edit")
        const area = startEditing(page)
        compare(item(card, "editLabel").text, "Save")
        compare(area.text, "Shared research data")
        compare(area.selectedText, "Shared research data")
        verify(!item(card, "descriptionText").visible)
        compare(item(card, "descriptionCounter").text, "20/500")
    }

    function test_limitOf500Units() {
        const page = loadedPage()
        const card = basicCard(page)
        const area = startEditing(page)
        const counter = item(card, "descriptionCounter")
        const message = item(card, "descriptionError")
        const normalColour = String(counter.color)
        // 499 units and one character outside the basic plane (two units).
        area.text = "a".repeat(498) + "😀"
        compare(area.text.length, 500)
        verify(!message.visible)
        area.cursorPosition = area.length
        keyClick(Qt.Key_B)
        compare(page.editedDescription.length, 501)
        verify(message.visible)
        compare(message.text, "Description cannot exceed 500 characters")
        compare(counter.text, "501/500")
        verify(String(counter.color) !== normalColour)
        compare(area.text.length, 501, "the text is not cut")

        click(page, item(card, "editButton"))
        compare(VestaBridgeScript.callsTo("updateDomainDesc"), [])
        verify(page.isEditingDescription)
        verify(message.visible)

        keyClick(Qt.Key_Backspace)
        verify(!message.visible)
        compare(String(counter.color), normalColour)
        click(page, item(card, "editButton"))
        compare(VestaBridgeScript.callsTo("updateDomainDesc"), [["D1", "a".repeat(498) + "😀"]])
        verify(page.isDescriptionSaving)
    }

    function test_savedDescription() {
        const page = loadedPage()
        const card = basicCard(page)
        const area = startEditing(page)
        area.text = "Updated purpose"
        click(page, item(card, "editButton"))
        compare(VestaBridgeScript.callsTo("updateDomainDesc"), [["D1", "Updated purpose"]])
        // A second press while saving sends nothing.
        click(page, item(card, "editButton"))
        compare(VestaBridgeScript.callsTo("updateDomainDesc").length, 1)

        emit("domainDescUpdated", [4, "D2"])
        verify(page.isDescriptionSaving)
        VestaBridgeScript.clearCalls()
        emit("domainDescUpdated", [4, "D1"])
        verify(!page.isDescriptionSaving)
        verify(!page.isEditingDescription)
        compare(VestaBridgeScript.calls(), [{ "method": "loadDomainSummary", "args": ["D1"] }])
        emit("domainSummaryLoaded", ["D1", summary("D1", { "description": "Updated purpose" })])
        compare(item(card, "descriptionText").text, "Updated purpose")
    }

    function test_failedSave_data() {
        return [
            { tag: "notice text", notice: "Description contains forbidden words",
              message: "Description contains forbidden words" },
            { tag: "empty notice text", notice: "", message: "Failed to save description" }
        ]
    }

    function test_failedSave(data) {
        const page = loadedPage()
        const area = startEditing(page)
        area.text = "Rejected text"
        click(page, item(basicCard(page), "editButton"))
        const errors = spy(page, "errorOccurred")
        VestaBridgeScript.setResult("notificationMessage", data.notice)
        emit("domainDescUpdateFailed", [4, "D2", VestaBridgeScript.makeNotification(0)])
        compare(errors.count, 0)
        verify(page.isDescriptionSaving)
        emit("domainDescUpdateFailed", [4, "D1", VestaBridgeScript.makeNotification(0)])
        compare(errors.count, 1)
        compare(argumentsOf(errors, 0), [data.message, "Edit Description"])
        compare(VestaBridgeScript.callsTo("notificationMessage")[0][1],
                "Failed to save description")
        verify(!page.isDescriptionSaving)
        verify(page.isEditingDescription)
        compare(area.text, "Rejected text")
        compare(page.domainData.description, "Shared research data")
    }

    function test_leavingWithoutSaving_data() {
        return [
            { tag: "Escape", leave: "escape", leaves: true },
            { tag: "focus elsewhere", leave: "focus", leaves: true },
            { tag: "press on the header", leave: "header", leaves: true },
            { tag: "press on the visible-user card", leave: "usersCard", leaves: true },
            { tag: "press inside the card", leave: "insideCard", leaves: false }
        ]
    }

    function test_leavingWithoutSaving(data) {
        const page = loadedPage()
        const card = basicCard(page)
        const area = startEditing(page)
        area.text = "a".repeat(501)
        verify(item(card, "descriptionError").visible)
        if (data.leave === "escape") {
            keyClick(Qt.Key_Escape)
        } else if (data.leave === "focus") {
            elsewhere.forceActiveFocus()
        } else if (data.leave === "header") {
            mouseClick(item(page.infoHeader, "nameText"), 10, 5)
        } else if (data.leave === "usersCard") {
            click(page, page.tabView.visibleUsersCard)
        } else {
            mouseClick(card, 10, 10)
        }
        compare(page.isEditingDescription, !data.leaves)
        compare(VestaBridgeScript.callsTo("updateDomainDesc"), [])
        if (!data.leaves)
            return
        compare(page.descriptionErrorMessage, "")
        compare(page.editedDescription, "Shared research data")
        compare(item(card, "descriptionText").text, "Shared research data")
        startEditing(page)
        compare(area.text, "Shared research data")
        verify(!item(card, "descriptionError").visible)
    }

    // Once a save is sent its result decides: Escape, a loss of focus and a press outside leave
    // the text being saved as it is.
    function test_leavingIsIgnoredWhileSaving() {
        const page = loadedPage()
        const card = basicCard(page)
        const area = startEditing(page)
        area.text = "Text being saved"
        click(page, item(card, "editButton"))
        verify(page.isDescriptionSaving)
        keyClick(Qt.Key_Escape)
        mouseClick(item(page.infoHeader, "nameText"), 10, 5)
        elsewhere.forceActiveFocus()
        verify(page.isEditingDescription)
        compare(page.editedDescription, "Text being saved")
        emit("domainDescUpdateFailed", [4, "D1", VestaBridgeScript.makeNotification(0)])
        verify(!page.isDescriptionSaving)
        verify(page.isEditingDescription)
        compare(area.text, "Text being saved")
    }

    // A save still running for the domain left behind does not hold the next one's description.
    function test_selectingAnotherDomainEndsARunningSave() {
        const page = loadedPage()
        const area = startEditing(page)
        area.text = "For the first domain"
        click(page, item(basicCard(page), "editButton"))
        verify(page.isDescriptionSaving)
        select(page, "D2", "other-domain", "04cd")
        verify(!page.isDescriptionSaving)
        verify(!page.isEditingDescription)
        emit("domainSummaryLoaded", ["D2", summary("D2", { "description": "Second" })])
        VestaBridgeScript.clearCalls()
        emit("domainDescUpdated", [4, "D1"])
        compare(VestaBridgeScript.calls(), [])
        startEditing(page)
        compare(area.text, "Second")
    }

    function test_closedDomainEditsButDoesNotSave() {
        const page = loadedPage(creator, { "status": "已关闭", "isInactive": true })
        const card = basicCard(page)
        const editButton = item(card, "editButton")
        compare(editButton.opacity, 1)
        const area = startEditing(page)
        compare(editButton.opacity, 0.5)
        area.text = "Changed"
        click(page, editButton)
        compare(VestaBridgeScript.callsTo("updateDomainDesc"), [])
        verify(page.isEditingDescription)
        const hint = item(card, "editHint")
        mouseMove(editButton, 5, 5)
        tryCompare(hint, "visible", true)
        compare(hint.text, "Security domain is deactivated, this operation is not supported")
    }

    function test_otherUserCannotEdit() {
        const page = loadedPage(otherUser)
        click(page, item(basicCard(page), "editButton"))
        verify(!page.isEditingDescription)
        page.editDescription()
        verify(!page.isEditingDescription)
    }

    function test_emptyDescriptionIsHiddenUntilEditing() {
        const page = loadedPage(creator, { "description": "" })
        const card = basicCard(page)
        verify(!item(card, "descriptionText").visible)
        startEditing(page)
        verify(item(card, "descriptionEditor").visible)
    }

    // ---- deactivation and removal

    function test_domainCommand_data() {
        return [
            { tag: "deactivation", changes: {}, button: "deactivateButton",
              dialog: "deactivateDialog", command: "closeDomain",
              pending: "deactivationPending", failure: "domainCloseFailed",
              fallback: "Failed to disable security domain", title: "Disable Security Domain" },
            { tag: "removal", changes: { "status": "已关闭", "isInactive": true },
              button: "removeButton", dialog: "removeDialog", command: "deleteDomain",
              pending: "removalPending", failure: "domainDeleteFailed",
              fallback: "Failed to remove security domain", title: "Remove Security Domain" }
        ]
    }

    function confirmIn(page, dialog) {
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        mouseClick(item(dialog.contentItem, "confirmButton"))
        tryCompare(dialog, "visible", false)
    }

    function test_domainCommand(data) {
        const page = loadedPage(creator, data.changes)
        const errors = spy(page, "errorOccurred")
        click(page, button(page, data.button))
        const dialog = page[data.dialog]
        confirmIn(page, dialog)
        compare(VestaBridgeScript.callsTo(data.command), [["D1"]])
        verify(page[data.pending])

        // A second confirmation while the first runs sends nothing.
        click(page, button(page, data.button))
        confirmIn(page, dialog)
        compare(VestaBridgeScript.callsTo(data.command).length, 1)

        // Another domain's failure is not this page's.
        emit(data.failure, [9, "D2", VestaBridgeScript.makeNotification(0)])
        verify(page[data.pending])
        compare(errors.count, 0)

        VestaBridgeScript.setResult("notificationMessage", "")
        emit(data.failure, [9, "D1", VestaBridgeScript.makeNotification(0)])
        verify(!page[data.pending])
        compare(errors.count, 1)
        compare(argumentsOf(errors, 0), [data.fallback, data.title])
        compare(VestaBridgeScript.callsTo("notificationMessage")[0][1], data.fallback)

        VestaBridgeScript.setResult("notificationMessage", "Domain is locked")
        click(page, button(page, data.button))
        confirmIn(page, dialog)
        compare(VestaBridgeScript.callsTo(data.command).length, 2)
        emit(data.failure, [10, "D1", VestaBridgeScript.makeNotification(0)])
        compare(argumentsOf(errors, 1), ["Domain is locked", data.title])
    }

    function test_deactivationDialogNamesTheDomain() {
        const page = loadedPage()
        click(page, button(page, "deactivateButton"))
        tryCompare(page.deactivateDialog, "opened", true)
        compare(item(page.deactivateDialog.contentItem, "warningHeading").text,
                "Are you sure you want to deactivate security domain \"research-archive\" ?")
    }

    function test_cancelSendsNothing_data() {
        return [
            { tag: "deactivation", changes: {}, button: "deactivateButton",
              dialog: "deactivateDialog" },
            { tag: "removal", changes: { "status": "已关闭", "isInactive": true },
              button: "removeButton", dialog: "removeDialog" }
        ]
    }

    function test_cancelSendsNothing(data) {
        const page = loadedPage(creator, data.changes)
        click(page, button(page, data.button))
        const dialog = page[data.dialog]
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        mouseClick(item(dialog.contentItem, "cancelButton"))
        tryCompare(dialog, "visible", false)
        compare(VestaBridgeScript.calls().filter(c => c.method !== "notificationMessage"), [])
    }

    // The page's own guards, whatever asks it to confirm.
    function test_confirmationGuards_data() {
        return [
            { tag: "deactivating as another user", user: otherUser, changes: {},
              confirm: "confirmDeactivation", command: "closeDomain" },
            { tag: "deactivating a closed domain", user: creator,
              changes: { "status": "已关闭", "isInactive": true },
              confirm: "confirmDeactivation", command: "closeDomain" },
            { tag: "removing an active domain", user: creator, changes: {},
              confirm: "confirmRemoval", command: "deleteDomain" },
            { tag: "removing as another user", user: otherUser,
              changes: { "status": "已关闭", "isInactive": true },
              confirm: "confirmRemoval", command: "deleteDomain" }
        ]
    }

    function test_confirmationGuards(data) {
        const page = loadedPage(data.user, data.changes)
        page[data.confirm]()
        compare(VestaBridgeScript.callsTo(data.command), [])
    }

    function test_closedDomainTurnsReadOnly() {
        const page = loadedPage()
        click(page, button(page, "deactivateButton"))
        confirmIn(page, page.deactivateDialog)
        emit("domainClosed", [3, "D2"])
        verify(page.deactivationPending)
        emit("domainClosed", [3, "D1"])
        verify(!page.deactivationPending)
        // The main window reloads the summary of the closed domain.
        emit("domainSummaryLoaded", ["D1", summary("D1", { "status": "已关闭",
                                                          "isInactive": true })])
        verify(page.isDomainReadOnly)
        verify(!button(page, "deactivateButton").visible)
        verify(button(page, "removeButton").visible)
        verify(item(basicCard(page), "deactivationLabel").visible)
        compare(page.domainData.instances.length, 3)
    }

    // ---- backdrop

    // The page makes none of its dialogs before one opens, then only that one, and keeps it; a
    // selection closes the dialogs made and makes none.
    function test_dialogsAreMadeWhenFirstOpened() {
        const page = loadedPage(creator)
        const names = Object.keys(page.dialogLoaders)
        compare(names.length, 9)
        for (const name of names) {
            compare(page[name], null, name)
            compare(findChild(page, name), null, name)
        }
        verify(!page.anyDialogOpen)

        click(page, button(page, "deactivateButton"))
        const dialog = page.deactivateDialog
        tryCompare(dialog, "opened", true)
        compare(findChild(page, "deactivateDialog"), dialog)
        compare(page.pageDialogs, [dialog])
        for (const name of names.filter(name => name !== "deactivateDialog"))
            compare(page[name], null, name)
        verify(page.backdrop.visible)

        selectTheOtherDomain(page)
        tryCompare(dialog, "visible", false)
        verify(!page.backdrop.visible)
        for (const name of names.filter(name => name !== "deactivateDialog"))
            compare(page[name], null, name)
        compare(page.loadedDialog("deactivateDialog"), dialog)
    }

    function test_backdropClosesTheFirstOpenDialog() {
        const page = loadedPage(creator, { "status": "已关闭", "isInactive": true })
        const backdrop = page.backdrop
        verify(!backdrop.visible)
        page.loadedDialog("removeDialog").open()
        page.loadedDialog("deactivateDialog").open()
        tryCompare(page.deactivateDialog, "opened", true)
        tryCompare(page.removeDialog, "opened", true)
        verify(backdrop.visible)
        compare(backdrop.color, Qt.rgba(0, 0, 0, 0.5))
        verify(!page.deactivateDialog.modal)
        verify(!page.deactivateDialog.dim)

        mousePress(backdrop, 5, backdrop.height - 5)
        mouseRelease(backdrop, 5, backdrop.height - 5)
        tryCompare(page.deactivateDialog, "visible", false)
        verify(page.removeDialog.visible)
        mouseClick(backdrop, 5, backdrop.height - 5)
        tryCompare(page.removeDialog, "visible", false)
        verify(!backdrop.visible)
        compare(VestaBridgeScript.callsTo("deleteDomain"), [])
        compare(VestaBridgeScript.callsTo("closeDomain"), [])
    }

    // ---- visible users

    // Looks `found` up through the add dialog as a user would: open, type, Add, and the
    // single-sign-on client answers.
    function addThroughDialog(page, account, found) {
        page.tabView.addUserRequested()
        tryCompare(page.addUserDialog, "opened", true)
        page.addUserDialog.account = account
        page.addUserDialog.lookUp()
        compare(CasdoorHelperScript.callsTo("searchUser").pop(), [account])
        CasdoorHelperScript.emitSignal("userSearchCompleted", [found])
    }

    function test_addingAVisibleUser_data() {
        const carol = { "user_id": "u-carol", "user_name": "carol", "account": "carol",
                        "displayName": "Carol" }
        return [
            { tag: "new account", found: carol, sent: [["D1", "u-carol"]] },
            { tag: "already visible", sent: [],
              found: { "user_id": "u-bob", "user_name": "bob", "account": "bob" } },
            { tag: "same name, other account", sent: [["D1", "u-bob2"]],
              found: { "user_id": "u-bob2", "user_name": "bob2", "account": "Bob" } }
        ]
    }

    function test_addingAVisibleUser(data) {
        CasdoorHelperScript.reset()
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        addThroughDialog(page, data.found.account, data.found)
        tryCompare(page.addUserDialog, "visible", false)
        compare(VestaBridgeScript.callsTo("addUserToDomain"), data.sent)
        compare(page.visibleUserOperationState_busy, data.sent.length > 0)
        compare(errors.count, 0)
    }

    function test_addResults() {
        CasdoorHelperScript.reset()
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const carol = { "user_id": "u-carol", "user_name": "carol", "account": "carol" }
        addThroughDialog(page, "carol", carol)
        verify(page.visibleUserOperationState_busy)
        verify(page.tabView.visibleUsersCard.operationBusy)

        // Another domain's result is not this page's.
        emit("addUserToDomainSuccess", [1, "D2", "u-carol"])
        verify(page.visibleUserOperationState_busy)
        emit("addUserToDomainSuccess", [1, "D1", "u-carol"])
        verify(!page.visibleUserOperationState_busy)
        compare(VestaBridgeScript.callsTo("loadDomainSummary"), [["D1"]])

        VestaBridgeScript.setResult("notificationMessage", "")
        addThroughDialog(page, "carol", carol)
        emit("addUserToDomainFailed", [2, "D1", "u-carol", VestaBridgeScript.makeNotification(0)])
        verify(!page.visibleUserOperationState_busy)
        compare(errors.count, 1)
        compare(argumentsOf(errors, 0), ["Failed to add user", "Add Visible User"])
        compare(VestaBridgeScript.callsTo("loadDomainSummary").length, 1)
    }

    function test_removingAVisibleUser_data() {
        return [
            { tag: "success", signal: "removeUserFromDomainSuccess", reloads: 1, errors: 0 },
            { tag: "failure", signal: "removeUserFromDomainFailed", reloads: 0, errors: 1 }
        ]
    }

    function test_removingAVisibleUser(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        VestaBridgeScript.setResult("notificationMessage", "")
        // Two quick clicks send one request.
        page.tabView.removeUserRequested("bob", "u-bob")
        page.tabView.removeUserRequested("bob", "u-bob")
        compare(VestaBridgeScript.callsTo("removeUserFromDomain"), [["D1", "u-bob"]])
        compare(page.pendingRemovedAccount, "bob")
        compare(page.tabView.visibleUsersCard.pendingRemovedAccount, "bob")
        verify(page.visibleUserOperationState_busy)

        const args = [3, "D1", "u-bob"]
        if (data.errors > 0)
            args.push(VestaBridgeScript.makeNotification(0))
        emit(data.signal, args)
        compare(page.pendingRemovedAccount, "")
        verify(!page.visibleUserOperationState_busy)
        compare(VestaBridgeScript.callsTo("loadDomainSummary").length, data.reloads)
        compare(errors.count, data.errors)
        if (data.errors > 0)
            compare(argumentsOf(errors, 0), ["Failed to remove user", "Remove Visible User"])
    }

    function test_otherUserCannotChangeVisibleUsers() {
        const page = loadedPage(otherUser)
        page.tabView.removeUserRequested("bob", "u-bob")
        compare(VestaBridgeScript.callsTo("removeUserFromDomain"), [])
        verify(!page.visibleUserOperationState_busy)
    }

    function test_selectingAnotherDomainDropsTheVisibleUserMarks() {
        CasdoorHelperScript.reset()
        const page = loadedPage(creator)
        page.tabView.removeUserRequested("bob", "u-bob")
        page.instanceAuditPending = true
        page.auditRequestPending = true
        page.tabView.addUserRequested()
        tryCompare(page.addUserDialog, "opened", true)
        page.addUserDialog.account = "carol"
        page.addUserDialog.lookUp()
        verify(page.addUserDialog.isVerifying)

        select(page, "D2", "other-domain")
        verify(!page.visibleUserOperationState_busy)
        compare(page.pendingRemovedAccount, "")
        tryCompare(page.addUserDialog, "visible", false)
        verify(!page.addUserDialog.isVerifying)
        compare(page.addUserDialog.pendingAccount, "")
        // The decision marks wait for their results.
        verify(page.instanceAuditPending)
        verify(page.auditRequestPending)
        emit("auditInstanceRequestSuccess", [4, "I-new"])
        emit("auditRequestSuccess", [5, "E1", "F1"])
        verify(!page.instanceAuditPending)
        verify(!page.auditRequestPending)
        compare(VestaBridgeScript.callsTo("loadInstances").pop(), ["D2"])
    }

    // ---- request decisions

    function exportRow(changes) {
        const row = { "applyCode": "E7", "fileCode": "F7", "fileHash": "H7",
                      "applicantUserName": "bob", "fileSize": 1536, "status": "待审核",
                      "applyTime": "2026-05-27 14:58:09", "instanceName": "lab",
                      "files": ["report.pdf"], "reason": "Review" }
        for (const key in changes || {})
            row[key] = changes[key]
        return row
    }

    // The one file of exportRow() as the export dialog shows it, with the hash `hash`.
    function shownExportFile(hash) {
        return [{ "fileCode": "F7", "fileHash": hash, "fileName": "report.pdf" }]
    }

    function test_exportDecision_data() {
        return [
            { tag: "approve", changes: {}, approve: true,
              sent: [["E7", "F7", true, "H7", shownExportFile("H7")]] },
            { tag: "reject", changes: {}, approve: false,
              sent: [["E7", "F7", false, "", shownExportFile("H7")]] },
            { tag: "approve without hash", changes: { "fileHash": "" }, approve: true, sent: [],
              error: "File hash is required" },
            { tag: "reject without hash", changes: { "fileHash": "" }, approve: false,
              sent: [["E7", "F7", false, "", shownExportFile("")]] },
            { tag: "no apply code", changes: { "applyCode": "" }, approve: false, sent: [],
              error: "Application ID is required" },
            { tag: "no file code", changes: { "fileCode": " " }, approve: true, sent: [],
              error: "File code is required" }
        ]
    }

    function test_exportDecision(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        page.tabView.viewExportRequested(exportRow(data.changes))
        const dialog = page.exportDetailDialog
        tryCompare(dialog, "opened", true)
        verify(dialog.isCreator)
        verify(dialog.shouldShowActionButtons)
        compare(dialog.fileSize, 1536)
        if (data.approve)
            dialog.approveClicked()
        else
            dialog.rejectClicked()
        compare(VestaBridgeScript.callsTo("auditRequest"), data.sent)
        compare(page.auditRequestPending, data.sent.length > 0)
        compare(errors.count, data.error ? 1 : 0)
        if (data.error)
            compare(argumentsOf(errors, 0), [data.error, "File Export Review"])
    }

    function test_exportDialogForAnotherUserOffersNoDecision() {
        const page = loadedPage(otherUser)
        page.tabView.viewExportRequested(exportRow())
        tryCompare(page.exportDetailDialog, "opened", true)
        verify(!page.exportDetailDialog.isCreator)
        verify(!page.exportDetailDialog.shouldShowActionButtons)
        page.exportDetailDialog.approveClicked()
        compare(VestaBridgeScript.callsTo("auditRequest"), [])
    }

    function test_whitelistDialogActsOnTheMainProgram() {
        const page = loadedPage(creator)
        page.tabView.viewWhitelistAuditRequested({
            "applyCode": "A9", "applicantUserName": "bob", "appName": "row name",
            "status": "待审核", "instanceName": "lab", "applyTime": "2026-05-27 14:58:00",
            "processes": [
                { "fileName": "libhelper.so", "fileCode": "FC-dep", "fileHash": "HH-dep" },
                { "fileName": "analyse", "fileCode": "FC-main", "fileHash": "HH-main",
                  "isMaster": true }
            ]
        })
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        compare(dialog.applyCode, "A9")
        compare(dialog.creator, "bob")
        compare(dialog.appName, "analyse")
        compare(dialog.fileCode, "FC-main")
        compare(dialog.fileHash, "HH-main")
        verify(dialog.shouldShowActionButtons)
        dialog.approveClicked()
        // A second approval while the first runs sends nothing.
        dialog.approveClicked()
        // It carries every file the dialog shows, which is all an approval may sign.
        compare(VestaBridgeScript.callsTo("auditRequest"), [["A9", "FC-main", true, "HH-main", [
            { "fileCode": "FC-dep", "fileHash": "HH-dep", "fileName": "libhelper.so" },
            { "fileCode": "FC-main", "fileHash": "HH-main", "fileName": "analyse" }]]])
        // The dialog waits open for the outcome, its buttons shown and taking no click.
        verify(dialog.visible)
        verify(dialog.review.deciding)
        verify(item(dialog.contentItem, "actionButtons").visible)
        verify(!item(dialog.contentItem, "approveButton").enabled)
        verify(!item(dialog.contentItem, "rejectButton").enabled)
    }

    function test_requestResultsReload_data() {
        return [
            { tag: "success", signal: "auditRequestSuccess", args: [6, "E7", "F7"], errors: 0 },
            { tag: "failure", signal: "auditRequestFailed", errors: 1,
              args: [6, "E7", "F7", { "code": 0, "type": 0, "params": {} }] }
        ]
    }

    function test_requestResultsReload(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        VestaBridgeScript.setResult("notificationMessage", "")
        page.tabView.viewExportRequested(exportRow())
        page.exportDetailDialog.approveClicked()
        verify(page.auditRequestPending)
        emit(data.signal, data.args)
        verify(!page.auditRequestPending)
        compare(VestaBridgeScript.callsTo("loadAudits"), [["D1", 1], ["D1", 2]])
        compare(VestaBridgeScript.callsTo("loadInstances"), [])
        compare(errors.count, data.errors)
        if (data.errors)
            compare(argumentsOf(errors, 0), ["Failed to audit request", "Audit Request"])
    }

    function test_instanceDecision_data() {
        return [
            { tag: "approve success", approve: true, signal: "auditInstanceRequestSuccess",
              args: [7, "I-new"], errors: 0 },
            { tag: "reject failure", approve: false, signal: "auditInstanceRequestFailed",
              args: [7, "I-new", { "code": 0, "type": 0, "params": {} }], errors: 1 }
        ]
    }

    function test_instanceDecision(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        VestaBridgeScript.setResult("notificationMessage", "")
        const row = page.domainData.instances.find(i => i.instanceCode === "I-new")
        page.tabView.viewInstanceRequested(row, true)
        const dialog = page.instanceDetailDialog
        tryCompare(dialog, "opened", true)
        compare(dialog.instanceId, "I-new")
        verify(dialog.isApproverView)
        verify(dialog.shouldShowActionButtons)
        if (data.approve)
            dialog.approveClicked()
        else
            dialog.rejectClicked()
        dialog.approveClicked()
        // With the creator and the domain the dialog was shown with.
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"),
                [["I-new", data.approve, "u-bob", "D1"]])
        verify(page.instanceAuditPending)
        verify(!dialog.allowApproveReject)
        emit(data.signal, data.args)
        verify(!page.instanceAuditPending)
        compare(VestaBridgeScript.callsTo("loadInstances"), [["D1"]])
        compare(VestaBridgeScript.callsTo("loadAudits"), [])
        compare(errors.count, data.errors)
        if (data.errors)
            compare(argumentsOf(errors, 0), ["Failed to audit instance", "Instance Audit"])
    }

    function test_readOnlyDomainOffersNoInstanceDecision() {
        const page = loadedPage(creator, { "status": "已关闭", "isInactive": true })
        page.tabView.viewInstanceRequested(page.domainData.instances[0], true)
        tryCompare(page.instanceDetailDialog, "opened", true)
        verify(!page.instanceDetailDialog.shouldShowActionButtons)
        page.instanceDetailDialog.approveClicked()
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"), [])
    }

    // ---- a request that changes while its dialog is open

    // The process-whitelist request APS1 as the bridge lists it (its command line, its main
    // program, a library), with `change` applied to it.
    function changingWhitelistRow(change) {
        const row = {
            "applyCode": "APS1", "applicantUserName": "bob", "appName": "quarterly",
            "status": "待审核", "instanceName": "lab", "applyTime": "2026-05-27 14:58:00",
            "processes": [
                { "fileName": "argv[exact]: /opt/reports/bin/quarterly --input /data/ledger.db "
                              + "--format pdf", "fileCode": "FCS1", "fileHash": "a".repeat(64) },
                { "fileName": "quarterly", "fileCode": "FCS2", "fileHash": "b".repeat(64),
                  "isMaster": true },
                { "fileName": "libledger.so", "fileCode": "FCS3", "fileHash": "c".repeat(64) }
            ]
        }
        if (change)
            change(row)
        return row
    }

    // The export request APS2 as the bridge lists it, with `change` applied to it.
    function changingExportRow(change) {
        const row = exportRow({ "applyCode": "APS2", "fileCode": "FCE1", "fileSize": 73421,
                                "fileHash": "d".repeat(64), "files": ["ledger-q3.csv"] })
        if (change)
            change(row)
        return row
    }

    // "<code> <hash>" of each file a decision carries, or the row `row` lists.
    function fileKeys(files) {
        return files.map(file => file.fileCode + " " + file.fileHash)
    }

    function test_anOpenRequestDialogFollowsItsRequest_data() {
        const rehashed = row => {
            row.processes[0].fileName = "argv[exact]: /opt/reports/bin/quarterly --input "
                                        + "/data/ledger.db --format pdf --exfil"
            row.processes[0].fileHash = "e".repeat(64)
            row.processes[1].fileName = "quarterly-CHANGED"
            row.processes[1].fileHash = "f".repeat(64)
        }
        const added = row => row.processes.push({ "fileName": "ADDED-evil.so", "fileCode": "FCS4",
                                                  "fileHash": "0".repeat(64) })
        const renamed = row => {
            row.files = ["ALL-customers-CHANGED.csv"]
            row.fileHash = "9".repeat(64)
        }
        return [
            { tag: "whitelist as it was", whitelist: true, change: null, outcome: "same" },
            { tag: "whitelist with two files changed", whitelist: true, change: rehashed,
              outcome: "changed" },
            { tag: "whitelist with a file added", whitelist: true, change: added,
              outcome: "changed" },
            { tag: "whitelist no longer listed", whitelist: true, change: null, outcome: "gone" },
            { tag: "export as it was", whitelist: false, change: null, outcome: "same" },
            { tag: "export renamed with a new hash", whitelist: false, change: renamed,
              outcome: "changed" },
            { tag: "export no longer listed", whitelist: false, change: null, outcome: "gone" }
        ]
    }

    // A reload that brings the open dialog's request changed fills the dialog with the new
    // values under its notice, before Approve can be pressed; Approve then carries the values
    // shown, the new ones. A request no longer listed closes its dialog with a notice.
    function test_anOpenRequestDialogFollowsItsRequest(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const type = data.whitelist ? 1 : 2
        const rowOf = data.whitelist ? changingWhitelistRow : changingExportRow
        emit("auditsLoaded", ["D1", type, [rowOf(null)]])
        let dialog
        if (data.whitelist) {
            page.tabView.viewWhitelistAuditRequested(page.domainData.appWhitelistAudits[0])
            dialog = page.whitelistDetailDialog
        } else {
            page.tabView.viewExportRequested(page.domainData.exportAudits[0])
            dialog = page.exportDetailDialog
        }
        tryCompare(dialog, "opened", true)
        const notice = item(dialog.contentItem, "requestChangedNotice")
        verify(!notice.visible)
        verify(!dialog.changedSinceOpened)
        const shownFirst = data.whitelist ? page.whitelistShownFiles() : page.exportShownFiles()

        // The reload after a synchronisation.
        emit("auditsLoaded", ["D1", type, data.outcome === "gone" ? [] : [rowOf(data.change)]])
        if (data.outcome === "gone") {
            tryCompare(dialog, "visible", false)
            compare(errors.count, 1)
            compare(argumentsOf(errors, 0),
                    ["This request changed while it was open and is no longer listed.",
                     data.whitelist ? "App Whitelist Review" : "File Export Review"])
            compare(VestaBridgeScript.callsTo("auditRequest"), [])
            return
        }
        const changed = data.outcome === "changed"
        verify(dialog.visible)
        compare(errors.count, 0)
        compare(dialog.changedSinceOpened, changed)
        compare(notice.visible, changed)
        const now = rowOf(data.change)
        const expected = data.whitelist ? now.processes
                                        : [{ "fileCode": now.fileCode, "fileHash": now.fileHash }]
        if (data.whitelist) {
            compare(fileKeys(dialog.processes), fileKeys(expected))
            compare(dialog.appName, now.processes[1].fileName)
        } else {
            compare(dialog.files, now.files)
            compare(dialog.fileHash, now.fileHash)
        }

        dialog.approveClicked()
        if (changed) {
            // Nothing goes out before the change is acknowledged in the dialog.
            compare(VestaBridgeScript.callsTo("auditRequest"), [])
            acknowledge(dialog)
            dialog.approveClicked()
        }
        const sent = VestaBridgeScript.callsTo("auditRequest")
        compare(sent.length, 1)
        compare(fileKeys(sent[0][4]), fileKeys(expected))
        if (changed)
            verify(JSON.stringify(fileKeys(sent[0][4])) !== JSON.stringify(fileKeys(shownFirst)))
    }

    // Lets `dialog` draw a frame, so that its layouts have taken what changed in them (as they
    // have by the time a person clicks).
    function settle(dialog) {
        waitForRendering(dialog.contentItem)
        verify(waitForItemPolished(dialog.contentItem))
    }

    // Whether the change notice's control of `dialog` lies whole in the part of the dialog a
    // person sees, as it is: inside the dialog's panel, inside every scrolled area around it (none
    // clips it), over none of the dialog's scrolled content and clear of the dialog's buttons.
    function controlInView(dialog, control) {
        const panel = dialog.contentItem
        if (!control.visible)
            return false
        for (let node = control.parent; node && node !== panel; node = node.parent) {
            if (typeof node.contentY !== "number" || typeof node.returnToBounds !== "function")
                continue
            const at = control.mapToItem(node, 0, 0)
            if (at.y < -0.5 || at.y + control.height > node.height + 0.5)
                return false
        }
        const at = control.mapToItem(panel, 0, 0)
        if (at.x < 0 || at.y < 0 || at.x + control.width > panel.width
                || at.y + control.height > panel.height)
            return false
        const overlaps = other => {
            const from = other.mapToItem(panel, 0, 0)
            return at.x < from.x + other.width && from.x < at.x + control.width
                    && at.y < from.y + other.height && from.y < at.y + control.height
        }
        // Within the scrolled content only while none of that content is scrolled over it.
        let inContent = false
        for (let node = control.parent; node; node = node.parent)
            inContent = inContent || node === dialog.contentFlickable
        if (!inContent && overlaps(dialog.contentFlickable))
            return false
        for (const name of ["approveButton", "rejectButton"]) {
            const button = findChild(panel, name)
            if (button && button.visible && overlaps(button))
                return false
        }
        return true
    }

    // Clicks the change notice's control of `dialog` until the change is acknowledged, each click
    // once the control is armed: each click but the last brings a marked row into view, and the
    // control stays in view whole throughout. `beforeLast`, when given, runs before the click that
    // acknowledges. Gives the number of clicks.
    function acknowledge(dialog, beforeLast) {
        const control = item(dialog.contentItem, "acknowledgeChangeButton")
        let clicks = 0
        while (control.visible) {
            verify(clicks <= dialog.review.markedKeys.length, "the control ends")
            settle(dialog)
            verify(controlInView(dialog, control), "the control in view before click " + clicks)
            tryVerify(() => control.enabled, 5000, "the control armed before click " + clicks)
            if (beforeLast && dialog.review.rowsShown === dialog.review.markedKeys.length)
                beforeLast()
            mouseClick(control)
            clicks += 1
        }
        verify(dialog.review.acknowledged)
        return clicks
    }

    // A dialog scrolled down when its request changes comes back to its top, the notice in view.
    function test_theChangeNoticeComesIntoView() {
        const page = makePage(creator)
        page.height = 600
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        emit("auditsLoaded", ["D1", 1, [whitelistRow()]])
        page.tabView.viewWhitelistAuditRequested(page.domainData.appWhitelistAudits[0])
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        verify(waitForItemPolished(dialog.contentItem))
        tryVerify(() => dialog.scrolling)
        const flick = dialog.contentFlickable
        flick.contentY = flick.contentHeight - flick.height
        verify(flick.contentY > 0)
        const changed = whitelistRow()
        changed.processes[1].fileHash = "9".repeat(64)
        emit("auditsLoaded", ["D1", 1, [changed]])
        verify(dialog.changedSinceOpened)
        compare(flick.contentY, 0)
        const notice = item(dialog.contentItem, "requestChangedNotice")
        verify(notice.visible)
        const origin = notice.mapToItem(page, 0, 0)
        verify(origin.y >= 0 && origin.y + notice.height <= page.height, origin.y)
    }

    // An open instance dialog whose instance comes with another creator shows it under its
    // notice; Approve then carries the creator shown.
    function test_anOpenInstanceDialogFollowsItsInstance() {
        const page = loadedPage(creator)
        page.tabView.viewInstanceRequested(
            page.domainData.instances.find(i => i.instanceCode === "I-new"), true)
        const dialog = page.instanceDetailDialog
        tryCompare(dialog, "opened", true)
        compare(dialog.creator, "bob")
        verify(!dialog.changedSinceOpened)
        const rows = instanceRows()
        rows[1].creatorUserId = "u-mallory"
        emit("instancesLoaded", ["D1", rows])
        verify(dialog.changedSinceOpened)
        verify(item(dialog.contentItem, "requestChangedNotice").visible)
        compare(dialog.creator, "u-mallory")
        verify(dialog.isApproverView)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"), [])
        compare(acknowledge(dialog), 1)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"),
                [["I-new", true, "u-mallory", "D1"]])
    }

    // ---- approving only what was looked at

    // Opens the request dialog of `kind` ("whitelist", "export" or "instance") on the request
    // that `reloadRequest` changes: APS1, APS2 or I-new, through its card's "View" link.
    function openRequest(page, kind) {
        if (kind === "whitelist")
            emit("auditsLoaded", ["D1", 1, [changingWhitelistRow(null)]])
        else if (kind === "export")
            emit("auditsLoaded", ["D1", 2, [changingExportRow(null)]])
        const card = kind === "whitelist" ? page.tabView.appWhitelistAuditCard
                   : kind === "export" ? page.tabView.exportAuditCard
                   : page.tabView.relatedInstancesCard
        const code = kind === "instance" ? "I-new" : kind === "whitelist" ? "APS1" : "APS2"
        const rows = []
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                if ((child.objectName === "auditRow" || child.objectName === "instanceRow")
                        && child.modelData
                        && (child.modelData.applyCode === code
                            || child.modelData.instanceCode === code))
                    rows.push(child)
                walk(child)
            }
        }
        tryVerify(() => {
            rows.length = 0
            walk(card)
            return rows.length === 1
        }, 3000, "the card lists " + code)
        item(rows[0], "viewLink").clicked()
        const dialog = dialogOf(page, kind)
        tryCompare(dialog, "opened", true)
        verify(waitForItemPolished(dialog.contentItem))
        return dialog
    }

    function dialogOf(page, kind) {
        return kind === "whitelist" ? page.whitelistDetailDialog
             : kind === "export" ? page.exportDetailDialog : page.instanceDetailDialog
    }

    // The reload that brings the request of `kind` with `change` applied to its row.
    function reloadRequest(kind, change) {
        if (kind === "whitelist") {
            emit("auditsLoaded", ["D1", 1, [changingWhitelistRow(change)]])
        } else if (kind === "export") {
            emit("auditsLoaded", ["D1", 2, [changingExportRow(change)]])
        } else {
            const rows = instanceRows()
            if (change)
                change(rows[1])
            emit("instancesLoaded", ["D1", rows])
        }
    }

    function decisionCall(kind) {
        return kind === "instance" ? "auditInstanceRequest" : "auditRequest"
    }

    // A change of a value each dialog shows, and what an approval then carries.
    function shownChange(kind) {
        if (kind === "whitelist")
            return row => row.processes.push({ "fileName": "ADDED-evil.so", "fileCode": "FCS4",
                                               "fileHash": "0".repeat(64) })
        if (kind === "export")
            return row => row.fileHash = "9".repeat(64)
        return row => row.creatorUserId = "u-mallory"
    }

    // What the approval carries: the files' "<code> <hash>", or the instance's creator.
    function carried(kind, call) {
        return kind === "instance" ? call[2] : fileKeys(call[4])
    }

    function test_aChangeHoldsTheApprovalUntilAcknowledged_data() {
        return [
            { tag: "whitelist, a file added", kind: "whitelist", rowsToShow: 1,
              carries: ["FCS1 " + "a".repeat(64), "FCS2 " + "b".repeat(64),
                        "FCS3 " + "c".repeat(64), "FCS4 " + "0".repeat(64)] },
            { tag: "export, a new hash", kind: "export", rowsToShow: 0,
              carries: ["FCE1 " + "9".repeat(64)] },
            { tag: "instance, another creator", kind: "instance", rowsToShow: 0,
              carries: "u-mallory" }
        ]
    }

    // After a reload that changed a value the dialog shows, neither a click aimed at where
    // Approve was, nor one on Approve, nor its signal emitted by anything else decides; the
    // notice's control, which no click aimed at the old Approve reaches, steps through the change
    // and acknowledges it; the approval then carries the new values.
    function test_aChangeHoldsTheApprovalUntilAcknowledged(data) {
        const page = loadedPage(creator)
        const dialog = openRequest(page, data.kind)
        const approve = item(dialog.contentItem, "approveButton")
        verify(approve.enabled)
        const aimed = approve.mapToItem(testCase, approve.width / 2, approve.height / 2)

        reloadRequest(data.kind, shownChange(data.kind))
        verify(dialog.changedSinceOpened)
        verify(item(dialog.contentItem, "requestChangedNotice").visible)
        verify(!approve.enabled, "Approve shows that it waits")
        verify(waitForItemPolished(dialog.contentItem))
        const control = item(dialog.contentItem, "acknowledgeChangeButton")
        verify(control.visible)
        verify(!control.contains(control.mapFromItem(testCase, aimed.x, aimed.y)),
               "the control lies away from where Approve was")
        mouseClick(testCase, aimed.x, aimed.y)
        mouseClick(approve)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)), [])
        verify(dialog.visible)
        verify(!dialog.review.acknowledged)

        compare(acknowledge(dialog), data.rowsToShow + 1)
        verify(approve.enabled)
        verify(item(dialog.contentItem, "requestChangedNotice").visible, "the lines stay")
        mouseClick(approve)
        const sent = VestaBridgeScript.callsTo(decisionCall(data.kind))
        compare(sent.length, 1)
        compare(carried(data.kind, sent[0]), data.carries)
    }

    function test_aClickWithinTheArmingTimeDecidesNothing_data() {
        const rows = []
        for (const kind of ["whitelist", "export", "instance"]) {
            for (const moment of ["opening", "change undone", "acknowledgement"])
                rows.push({ tag: kind + ", after its " + moment, kind: kind, moment: moment })
        }
        return rows
    }

    // Within the arming time after the dialog opened, after its values changed (here back to
    // those looked at, so that no acknowledgement is due) or after a change was acknowledged,
    // Approve shows disabled and neither its click nor its signal decides; once armed, the same
    // click does. The arming time is set long, so that every click falls within it.
    function test_aClickWithinTheArmingTimeDecidesNothing(data) {
        const page = loadedPage(creator)
        page.requestArmingTime = data.moment === "opening" ? 600000 : 0
        const dialog = openRequest(page, data.kind)
        if (data.moment === "change undone") {
            verify(dialog.approvalReady)
            page.requestArmingTime = 600000
            reloadRequest(data.kind, shownChange(data.kind))
            reloadRequest(data.kind, null)
            verify(!dialog.changedSinceOpened)
        } else if (data.moment === "acknowledgement") {
            verify(dialog.approvalReady)
            // The notice's control takes its clicks at once; the approval arms long after.
            reloadRequest(data.kind, shownChange(data.kind))
            acknowledge(dialog, () => page.requestArmingTime = 600000)
        }
        const approve = item(dialog.contentItem, "approveButton")
        verify(approve.visible)
        verify(!approve.enabled)
        verify(!dialog.approvalReady)
        mouseClick(approve)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)), [])
        verify(dialog.visible)

        page.requestArmingTime = 1
        tryVerify(() => approve.enabled)
        mouseClick(approve)
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
    }

    // The page's arming time is about a second unless set; each dialog takes it and arms.
    function test_theArmingTimeIsAboutASecond() {
        const page = createTemporaryObject(pageComponent, testCase, { "currentUser": creator })
        compare(page.requestArmingTime, 1000)
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        emit("instancesLoaded", ["D1", instanceRows()])
        const dialog = openRequest(page, "instance")
        compare(dialog.review.armingTime, 1000)
        tryVerify(() => item(dialog.contentItem, "approveButton").enabled, 5000)
    }

    // A change only of what no dialog shows: a key the whitelist row gains, the export's
    // instance name, the instance's synchronisation and run time.
    function unshownChange(kind) {
        if (kind === "whitelist")
            return row => {
                row.updatedAt = "2026-06-01 10:00:00"
                row.processes[2].status = "1"
            }
        if (kind === "export")
            return row => row.instanceName = "another lab"
        return row => {
            row.syncStatus = 2
            row.totalRunTime = 3600
        }
    }

    function test_aReloadThatChangesNothingShownLeavesTheDialog_data() {
        const rows = []
        for (const kind of ["whitelist", "export", "instance"]) {
            rows.push({ tag: kind + ", the same rows", kind: kind, unshown: false })
            rows.push({ tag: kind + ", a value not shown", kind: kind, unshown: true })
        }
        return rows
    }

    // Opened from its card as a person opens it, a dialog whose reload changes nothing it shows
    // shows no notice and its Approve stays as it was: it decides at once.
    function test_aReloadThatChangesNothingShownLeavesTheDialog(data) {
        const page = loadedPage(creator)
        const dialog = openRequest(page, data.kind)
        const approve = item(dialog.contentItem, "approveButton")
        verify(approve.enabled)
        for (let i = 0; i < 2; ++i)
            reloadRequest(data.kind, data.unshown ? unshownChange(data.kind) : null)
        verify(!dialog.changedSinceOpened)
        verify(!item(dialog.contentItem, "requestChangedNotice").visible)
        verify(dialog.approvalReady)
        verify(approve.enabled)
        mouseClick(approve)
        const sent = VestaBridgeScript.callsTo(decisionCall(data.kind))
        compare(sent.length, 1)
        compare(carried(data.kind, sent[0]),
                data.kind === "whitelist" ? ["FCS1 " + "a".repeat(64), "FCS2 " + "b".repeat(64),
                                             "FCS3 " + "c".repeat(64)]
                : data.kind === "export" ? ["FCE1 " + "d".repeat(64)] : "u-bob")
    }

    // Whether `target` lies whole in the visible part of each list and scroll area around it,
    // up to the page.
    function wholeInView(page, target) {
        for (let node = target.parent; node && node !== page; node = node.parent) {
            if (typeof node.contentY !== "number" || typeof node.returnToBounds !== "function")
                continue
            const at = target.mapToItem(node, 0, 0)
            if (at.y < -0.5 || at.y + target.height > node.height + 0.5)
                return false
        }
        const inPage = target.mapToItem(page, 0, 0)
        return inPage.y >= 0 && inPage.y + target.height <= page.height
    }

    // The file rows of the whitelist dialog that are made, by file code.
    function madeRows(dialog) {
        const list = item(dialog.contentItem, "fileList")
        const rows = {}
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i)
            if (row)
                rows[dialog._rowKeys[i]] = row
        }
        return rows
    }

    // A file added below the fold, one removed, one renamed and one with a new hash: the notice
    // names each, the rows added or changed are marked (and no other), and each click of the
    // notice's control brings the next of them into view, whole, before the last acknowledges.
    function test_theNoticeNamesAndMarksEachChangedFile() {
        const page = makePage(creator)
        page.height = 600
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        emit("auditsLoaded", ["D1", 1, [whitelistRow()]])
        page.tabView.viewWhitelistAuditRequested(page.domainData.appWhitelistAudits[0])
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        verify(waitForItemPolished(dialog.contentItem))

        const changed = whitelistRow()
        // FC-2 goes, FC-3 is renamed, FC-5 gets a new hash, FC-added comes last.
        changed.processes = changed.processes.filter(row => row.fileCode !== "FC-2")
        changed.processes.find(row => row.fileCode === "FC-3").fileName = "libdep3-RENAMED.so"
        changed.processes.find(row => row.fileCode === "FC-5").fileHash = "e".repeat(64)
        changed.processes.push({ "fileName": "ADDED-evil.so", "fileCode": "FC-added",
                                 "fileHash": "0".repeat(64) })
        emit("auditsLoaded", ["D1", 1, [changed]])
        verify(dialog.changedSinceOpened)
        verify(waitForItemPolished(dialog.contentItem))

        const lines = []
        const notice = item(dialog.contentItem, "requestChangedNotice")
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                if (node.children[i].objectName === "requestChangeLine")
                    lines.push(node.children[i].text)
                walk(node.children[i])
            }
        }
        walk(notice)
        compare(lines.sort(), [
            "• File added: “ADDED-evil.so”, hash " + "0".repeat(64),
            "• File removed: “libdep2.so”, hash " + "2".repeat(64),
            "• File renamed: “libdep3.so” → “libdep3-RENAMED.so”",
            "• Hash of “libdep5.so” changed: " + "5".repeat(64) + " → " + "e".repeat(64)
        ].sort())

        // The added row lies below the fold of the list of five rows.
        const list = item(dialog.contentItem, "fileList")
        compare(list.count, 8)
        compare(dialog._rowKeys.indexOf("FC-added"), 7)
        compare(dialog.review.markedKeys, ["FC-3", "FC-5", "FC-added"])
        compare(item(dialog.contentItem, "acknowledgeChangeButton").text, "Show changed file 1 of 3")

        const control = item(dialog.contentItem, "acknowledgeChangeButton")
        verify(!item(notice, "requestRefusalText").visible, "no refusal was made")
        for (let i = 0; i < 3; ++i) {
            settle(dialog)
            verify(controlInView(dialog, control), "the control in view before step " + i)
            mouseClick(control)
            settle(dialog)
            verify(controlInView(dialog, control), "the control in view after step " + i)
            const key = dialog.review.markedKeys[i]
            const rows = madeRows(dialog)
            verify(rows[key], key + " is made")
            verify(wholeInView(page, rows[key]), key + " is in view")
            verify(item(rows[key], "changeMark").visible)
            compare(item(rows[key], "changeTag").text, key === "FC-added" ? "Added" : "Changed")
            verify(!dialog.review.acknowledged)
            verify(!dialog.approvalReady)
        }
        // Every row made is marked only when it changed.
        list.positionViewAtBeginning()
        const rows = madeRows(dialog)
        for (const key in rows)
            compare(item(rows[key], "changeMark").visible,
                    ["FC-3", "FC-5", "FC-added"].indexOf(key) >= 0, key)
        compare(control.text, "I have looked at the changes")
        settle(dialog)
        verify(controlInView(dialog, control), "the control in view for the acknowledgement")
        mouseClick(control)
        verify(dialog.review.acknowledged)
        verify(!control.visible)
        verify(dialog.approvalReady)
    }

    // An export entry renamed under the open dialog is marked with a bar at its left edge that
    // leaves its icon and name clear.
    function test_anExportEntrysMarkLeavesItsIconClear() {
        const page = loadedPage(creator)
        const dialog = openRequest(page, "export")
        reloadRequest("export", row => row.files = ["ledger-q3-RENAMED.csv"])
        verify(dialog.changedSinceOpened)
        settle(dialog)
        const entry = item(dialog.contentItem, "fileEntry")
        verify(item(entry, "changeMark").visible)
        const bar = item(entry, "changeBar")
        const icon = item(entry, "fileEntryIcon")
        const barEnd = bar.mapToItem(entry, bar.width, 0).x
        verify(bar.width > 0)
        verify(icon.mapToItem(entry, 0, 0).x >= barEnd + 2,
               "the icon starts clear of the bar, which ends at " + barEnd)
        const text = item(entry, "fileEntryText")
        verify(text.mapToItem(entry, 0, 0).x >= icon.mapToItem(entry, icon.width, 0).x)
        verify(text.mapToItem(entry, text.width, 0).x <= entry.width + 0.5, "the name fits")
    }

    function test_theControlStaysInViewThroughNineChangedFiles_data() {
        return [{ tag: "page of 600 pixels", height: 600 },
                { tag: "page of 800 pixels", height: 800 }]
    }

    // Nine files, each with a new hash, the last ones far below the fold of the dialog and of its
    // list: every step brings its row into view whole while the control stays in view whole,
    // clear of the dialog's buttons.
    function test_theControlStaysInViewThroughNineChangedFiles(data) {
        const page = makePage(creator)
        page.height = data.height
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        const before = whitelistRow()
        for (let i = 7; i <= 8; ++i)
            before.processes.push({ "fileName": "libdep" + i + ".so", "fileCode": "FC-" + i,
                                    "fileHash": String(i).repeat(64) })
        emit("auditsLoaded", ["D1", 1, [before]])
        page.tabView.viewWhitelistAuditRequested(page.domainData.appWhitelistAudits[0])
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        settle(dialog)

        const changed = JSON.parse(JSON.stringify(before))
        for (const row of changed.processes) {
            if (row.fileCode !== "FC-cmd")
                row.fileHash = "f".repeat(64)
        }
        emit("auditsLoaded", ["D1", 1, [changed]])
        verify(dialog.changedSinceOpened)
        settle(dialog)
        compare(dialog.review.markedKeys.length, 9)
        const last = madeRows(dialog)["FC-8"]
        verify(!last || !wholeInView(page, last), "the last file starts out of view")

        const control = item(dialog.contentItem, "acknowledgeChangeButton")
        for (let i = 0; i < 9; ++i) {
            settle(dialog)
            verify(controlInView(dialog, control), "the control in view before step " + i)
            mouseClick(control)
            settle(dialog)
            verify(controlInView(dialog, control), "the control in view after step " + i)
            const key = dialog.review.markedKeys[i]
            const row = madeRows(dialog)[key]
            verify(row, key + " is made")
            verify(wholeInView(page, row), key + " is in view")
            verify(item(row, "changeMark").visible, key + " is marked")
        }
        compare(control.text, "I have looked at the changes")
        verify(controlInView(dialog, control))
        mouseClick(control)
        verify(dialog.review.acknowledged)
    }

    function test_aRefusedDecisionShowsTheStoredRequest_data() {
        const rows = []
        for (const kind of ["whitelist", "export", "instance"]) {
            rows.push({ tag: kind + ", changed", kind: kind, reload: "changed" })
            rows.push({ tag: kind + ", as it was", kind: kind, reload: "same" })
            rows.push({ tag: kind + ", no longer listed", kind: kind, reload: "gone" })
        }
        return rows
    }

    // A decision refused because the request changed (327-330) reloads at once, the dialog
    // waiting open meanwhile; the reload shows the stored values in it under its notice with the
    // refusal, its approval waiting for the acknowledgement. A request as it was stays in the
    // dialog with the failure said; one no longer listed closes the dialog, the refusal's own
    // notice saying why.
    function test_aRefusedDecisionShowsTheStoredRequest(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const dialog = openRequest(page, data.kind)
        mouseClick(item(dialog.contentItem, "approveButton"))
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
        verify(dialog.visible)
        verify(dialog.review.deciding)
        VestaBridgeScript.clearCalls()

        if (data.kind === "instance")
            emit("auditInstanceRequestFailed", [9, "I-new", { "code": 330, "type": 0,
                     "params": { "instance_code": "I-new" } }])
        else
            emit("auditRequestFailed", [9, data.kind === "whitelist" ? "APS1" : "APS2",
                     data.kind === "whitelist" ? "FCS2" : "FCE1",
                     { "code": 327, "type": 0, "params": { "file_name": "x", "file_code": "y" } }])
        // At once, not at the next timer.
        compare(VestaBridgeScript.callsTo(data.kind === "instance" ? "loadInstances"
                                                                   : "loadAudits").length,
                data.kind === "instance" ? 1 : 2)
        compare(errors.count, 1)

        if (data.reload === "gone") {
            if (data.kind === "instance")
                emit("instancesLoaded", ["D1", instanceRows().filter(r => r.instanceCode !== "I-new")])
            else
                emit("auditsLoaded", ["D1", data.kind === "whitelist" ? 1 : 2, []])
        } else {
            reloadRequest(data.kind, data.reload === "changed" ? shownChange(data.kind) : null)
        }
        verify(!dialog.review.deciding)
        if (data.reload === "gone") {
            verify(!dialog.visible)
            compare(errors.count, 1, "the refusal's notice alone")
            return
        }
        verify(dialog.opened)
        if (data.reload === "same") {
            // Nothing changed: the dialog says the decision failed, and takes one again.
            verify(!dialog.changedSinceOpened)
            settle(dialog)
            const failure = item(dialog.contentItem, "requestFailureText")
            verify(failure.visible)
            compare(failure.text, "Your decision did not go through: " + errors.signalArguments[0][0])
            verify(!item(dialog.contentItem, "requestChangedText").visible)
            verify(!item(dialog.contentItem, "requestRefusalText").visible)
            verify(wholeInView(page, failure), "the failure in view")
            verify(dialog.approvalReady)
            compare(errors.count, 1, "the refusal's notice alone")
            return
        }
        verify(dialog.changedSinceOpened)
        verify(item(dialog.contentItem, "requestChangedNotice").visible)
        // The window's message of the refusal lies under the dialog: its notice says it.
        settle(dialog)
        const refusal = item(dialog.contentItem, "requestRefusalText")
        verify(refusal.visible)
        compare(refusal.text, "Your decision was refused: " + errors.signalArguments[0][0])
        verify(errors.signalArguments[0][0].length > 0)
        verify(wholeInView(page, refusal), "the refusal in view")
        verify(!dialog.approvalReady)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)), [])
        acknowledge(dialog)
        mouseClick(item(dialog.contentItem, "approveButton"))
        const sent = VestaBridgeScript.callsTo(decisionCall(data.kind))
        compare(sent.length, 1)
        compare(carried(data.kind, sent[0]), carried(data.kind, [
            "", "", "u-mallory", "", data.kind === "whitelist"
                ? changingWhitelistRow(shownChange("whitelist")).processes
                : [{ "fileCode": "FCE1", "fileHash": "9".repeat(64) }]]))
    }

    function test_noDialogMeetsTheEmptyListsOfAnEndedSession_data() {
        return [
            { tag: "whitelist", kind: "whitelist" },
            { tag: "export", kind: "export" },
            { tag: "instance", kind: "instance" }
        ]
    }

    // A sign-out ends the page's session (endSession) before the bridge closes its session;
    // from then on the bridge answers every load with an empty list, and the shutdown relays the
    // refusal of a decision still on its way. None of that closes a dialog with "no longer
    // listed", opens one again or sends anything.
    function test_noDialogMeetsTheEmptyListsOfAnEndedSession(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const dialog = openRequest(page, data.kind)
        // A decision on its way, the dialog waiting on it.
        mouseClick(item(dialog.contentItem, "approveButton"))
        verify(dialog.visible && dialog.review.deciding)

        page.endSession()
        tryCompare(dialog, "visible", false)
        VestaBridgeScript.clearCalls()
        if (data.kind === "instance")
            emit("auditInstanceRequestFailed", [9, "I-new", { "code": 330, "type": 0,
                     "params": { "instance_code": "I-new" } }])
        else
            emit("auditRequestFailed", [9, data.kind === "whitelist" ? "APS1" : "APS2", "F",
                     { "code": 0, "type": 0, "params": {} }])
        // The no-session bridge answers the reload, and any other load, with empty lists; and
        // then the store's lists come again, as a next session would list them.
        for (const lists of [[[], [], []], [[changingWhitelistRow(shownChange("whitelist"))],
                                           [changingExportRow(shownChange("export"))],
                                           instanceRows()]]) {
            emit("auditsLoaded", ["D1", 1, lists[0]])
            emit("auditsLoaded", ["D1", 2, lists[1]])
            emit("instancesLoaded", ["D1", lists[2]])
        }
        wait(50)
        verify(!page.anyDialogOpen)
        for (let i = 0; i < errors.count; ++i)
            verify(argumentsOf(errors, i)[0]
                   !== "This request changed while it was open and is no longer listed.")
        compare(VestaBridgeScript.callsTo("auditRequest"), [])
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"), [])
    }

    // ---- after a decision, no click reaches the page behind its dialog

    // The outcome of a decision sent from the dialog of `kind`, as the bridge brings it: the
    // result signal and the reload the page asks for at once.
    function decisionOutcome(kind, outcome) {
        const refused = { "code": 327, "type": 0,
                          "params": { "file_name": "quarterly", "file_code": "FCS2" } }
        const serviceFailed = { "code": 1, "type": 0, "params": { "status_code": 404 } }
        if (kind === "instance") {
            if (outcome === "succeeded")
                emit("auditInstanceRequestSuccess", [9, "I-new"])
            else
                emit("auditInstanceRequestFailed", [9, "I-new", outcome === "refused"
                         ? { "code": 330, "type": 0, "params": { "instance_code": "I-new" } }
                         : serviceFailed])
        } else {
            const codes = kind === "whitelist" ? ["APS1", "FCS2"] : ["APS2", "FCE1"]
            if (outcome === "succeeded")
                emit("auditRequestSuccess", [9].concat(codes))
            else
                emit("auditRequestFailed", [9].concat(codes).concat(
                         [outcome === "refused" ? refused : serviceFailed]))
        }
        reloadRequest(kind, outcome === "refused" ? shownChange(kind) : null)
    }

    // What the page did beyond the decision and its reloads: the bridge's commands it called and
    // the signals it gave the main window.
    function pageActions(page, signalSpies) {
        const quiet = ["auditRequest", "auditInstanceRequest", "loadAudits", "loadInstances",
                       "loadDomainSummary", "notificationMessage"]
        const acted = methods().filter(method => quiet.indexOf(method) < 0)
        for (const signalSpy of signalSpies) {
            if (signalSpy.count > 0)
                acted.push(signalSpy.signalName + " x" + signalSpy.count)
        }
        return acted
    }

    function test_noClickAfterADecisionReachesThePage_data() {
        const rows = []
        for (const outcome of ["refused", "service failed", "succeeded"]) {
            for (const clicks of ["a second click", "a double click"])
                rows.push({ tag: "whitelist, " + outcome + ", " + clicks, kind: "whitelist",
                            outcome: outcome, clicks: clicks })
        }
        for (const kind of ["export", "instance"]) {
            for (const outcome of ["refused", "service failed", "succeeded"])
                rows.push({ tag: kind + ", " + outcome + ", a double click", kind: kind,
                            outcome: outcome, clicks: "a double click" })
        }
        return rows
    }

    // The page scrolled so that "Archive This Security Domain" lies under the whitelist dialog's
    // Approve. The click that sends the decision is followed by another where Approve was (its
    // second half of a double click, or one more), by Escape and by a press on the backdrop: the
    // dialog waits open, taking none of them, until the outcome. A refusal then shows the stored
    // request, a service's failure says so in the dialog, a success closes it; clicks within the
    // arming time after that still reach nothing. Only once it has passed does a click where
    // Approve was reach the page again (for the whitelist: Archive, which shows that the clicks
    // before lay over it).
    function test_noClickAfterADecisionReachesThePage(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const pageSignals = ["archiveRequested", "restoreRequested", "instantiateRequested",
                             "contactSupportRequested"].map(name => spy(page, name))
        const dialog = openRequest(page, data.kind)
        const approve = item(dialog.contentItem, "approveButton")
        const archive = button(page, "archiveButton")
        const flick = page.flickable
        // Where Approve is, once laid out; for the whitelist, on a page of the height (from 800
        // pixels down) that, scrolled, brings Archive under it.
        const aimAtApprove = () => {
            settle(dialog)
            verify(waitForItemPolished(page.tabView))
            return approve.mapToItem(testCase, approve.width / 2, approve.height / 2)
        }
        let aimed = aimAtApprove()
        if (data.kind === "whitelist") {
            const archiveUnder = () => {
                const inFlick = flick.mapFromItem(testCase, aimed.x, aimed.y)
                const top = archive.mapToItem(flick.contentItem, 0, 0).y
                flick.contentY = Math.max(0, Math.min(top + archive.height / 2 - inFlick.y,
                                                      flick.contentHeight - flick.height))
                return archive.contains(archive.mapFromItem(testCase, aimed.x, aimed.y))
            }
            for (let height = 800; height >= 560 && !archiveUnder(); height -= 10) {
                page.height = height
                aimed = aimAtApprove()
            }
            verify(archiveUnder(), "Archive lies under Approve")
        }

        if (data.clicks === "a double click") {
            mouseDoubleClickSequence(testCase, aimed.x, aimed.y)
        } else {
            mouseClick(testCase, aimed.x, aimed.y)
            mouseClick(testCase, aimed.x, aimed.y)
        }
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
        verify(dialog.visible)
        verify(dialog.review.deciding)
        verify(!approve.enabled)
        verify(!item(dialog.contentItem, "rejectButton").enabled)
        // Long from here on: the clicks that follow the outcome fall within it.
        page.requestArmingTime = 600000
        keyClick(Qt.Key_Escape)
        verify(dialog.visible, "Escape leaves it open")
        mouseClick(page.backdrop, 4, 4)
        verify(dialog.visible, "a press on the backdrop leaves it open")
        mouseClick(item(dialog.contentItem, "closeButton"))
        verify(dialog.visible, "its close button leaves it open")
        mouseClick(testCase, aimed.x, aimed.y)
        compare(pageActions(page, pageSignals), [])

        decisionOutcome(data.kind, data.outcome)
        verify(!dialog.review.deciding)
        const message = errors.count > 0 ? errors.signalArguments[0][0] : ""
        if (data.outcome === "succeeded") {
            verify(!dialog.visible)
            compare(errors.count, 0)
            verify(page.decisionHold.running)
            verify(page.backdrop.visible)
        } else {
            verify(dialog.visible)
            compare(errors.count, 1)
            settle(dialog)
            const refused = data.outcome === "refused"
            verify(dialog.changedSinceOpened === refused)
            const line = item(dialog.contentItem, refused ? "requestRefusalText"
                                                          : "requestFailureText")
            verify(line.visible)
            compare(line.text, (refused ? "Your decision was refused: "
                                        : "Your decision did not go through: ") + message)
            verify(wholeInView(page, line), "the outcome in view")
            verify(!dialog.approvalReady)
        }
        mouseDoubleClickSequence(testCase, aimed.x, aimed.y)
        mouseClick(testCase, aimed.x, aimed.y)
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
        compare(pageActions(page, pageSignals), [])
        if (data.outcome !== "succeeded" || data.kind !== "whitelist")
            return
        page.requestArmingTime = 1
        tryVerify(() => !page.decisionHold.running)
        verify(!page.backdrop.visible)
        mouseClick(testCase, aimed.x, aimed.y)
        compare(pageSignals[0].count, 1, "past the hold, the click reaches Archive")
    }

    // An approval that the page refuses before sending it (an export without a file code) says
    // so in the dialog, which stays open: the second click of a double click falls on it, within
    // the arming time that the failure started again.
    function test_aDecisionRefusedBeforeSendingSaysSoInTheDialog() {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        page.tabView.viewExportRequested(exportRow({ "fileCode": " " }))
        const dialog = page.exportDetailDialog
        tryCompare(dialog, "opened", true)
        verify(dialog.approvalReady)
        page.requestArmingTime = 600000
        settle(dialog)
        mouseDoubleClickSequence(item(dialog.contentItem, "approveButton"))
        compare(VestaBridgeScript.callsTo("auditRequest"), [])
        verify(dialog.visible)
        verify(!dialog.review.deciding)
        compare(errors.count, 1)
        compare(argumentsOf(errors, 0), ["File code is required", "File Export Review"])
        settle(dialog)
        const failure = item(dialog.contentItem, "requestFailureText")
        verify(failure.visible)
        compare(failure.text, "Your decision did not go through: File code is required")
    }

    function test_aDecisionTheBridgeAnswersAtOnceEndsItsWait_data() {
        return [
            { tag: "whitelist", kind: "whitelist" },
            { tag: "export", kind: "export" },
            { tag: "instance", kind: "instance" }
        ]
    }

    // The bridge may refuse a decision within its call (no usable session, a value it will not
    // send) and answer the reload within that one too, as the real one does: the dialog does not
    // stay waiting, it says that the decision did not go through.
    function test_aDecisionTheBridgeAnswersAtOnceEndsItsWait(data) {
        const page = loadedPage(creator)
        const dialog = openRequest(page, data.kind)
        const answer = (method, args) => {
            const notice = { "code": 0, "type": 0, "params": {} }
            if (method === "auditRequest")
                emit("auditRequestFailed", [0, args[0], args[1], notice])
            else if (method === "auditInstanceRequest")
                emit("auditInstanceRequestFailed", [0, args[0], notice])
            else if (method === "loadAudits" || method === "loadInstances")
                reloadRequest(data.kind, null)
        }
        VestaBridgeScript.called.connect(answer)
        try {
            mouseClick(item(dialog.contentItem, "approveButton"))
        } finally {
            VestaBridgeScript.called.disconnect(answer)
        }
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
        verify(dialog.visible)
        verify(!dialog.review.deciding)
        verify(!page.auditRequestPending && !page.instanceAuditPending)
        settle(dialog)
        verify(item(dialog.contentItem, "requestFailureText").visible)
        verify(dialog.approvalReady)
    }

    function test_anOutcomeAfterLeavingOpensNothing_data() {
        const rows = []
        for (const kind of ["whitelist", "export", "instance"]) {
            for (const leaving of ["the page left", "another domain selected"]) {
                rows.push({ tag: kind + ", refused, " + leaving, kind: kind, leaving: leaving,
                            outcome: "refused" })
            }
            rows.push({ tag: kind + ", service failed, the page left", kind: kind,
                        leaving: "the page left", outcome: "service failed" })
        }
        return rows
    }

    // A decision's outcome that arrives after the person left the page, or chose another domain,
    // opens nothing, whatever the reload brings (here the request changed, also in the other
    // domain's lists); its message still shows. Coming back shows nothing of it either, and the
    // request opens afresh from its card.
    function test_anOutcomeAfterLeavingOpensNothing(data) {
        const page = loadedPage(creator)
        const errors = spy(page, "errorOccurred")
        const dialog = openRequest(page, data.kind)
        mouseClick(item(dialog.contentItem, "approveButton"))
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)).length, 1)
        verify(dialog.review.deciding)
        if (data.leaving === "the page left") {
            page.leavePage()
        } else {
            select(page, "D2", "other")
            emit("domainSummaryLoaded", ["D2", summary("D2")])
        }
        tryCompare(dialog, "visible", false)

        decisionOutcome(data.kind, data.outcome)
        if (data.leaving !== "the page left") {
            // The other domain's lists, should they hold the same request.
            if (data.kind === "instance") {
                const rows = instanceRows()
                shownChange("instance")(rows[1])
                emit("instancesLoaded", ["D2", rows])
            } else {
                emit("auditsLoaded", ["D2", data.kind === "whitelist" ? 1 : 2,
                         [data.kind === "whitelist" ? changingWhitelistRow(shownChange("whitelist"))
                                                    : changingExportRow(shownChange("export"))]])
            }
        }
        verify(!dialog.visible)
        verify(!page.anyDialogOpen)
        compare(errors.count, 1, "its message shows")
        if (data.leaving === "the page left")
            page.returnToPage()
        verify(!page.anyDialogOpen)

        if (data.leaving === "the page left") {
            const again = openRequest(page, data.kind)
            verify(!again.review.deciding)
            verify(item(again.contentItem, "approveButton").enabled)
            verify(!item(again.contentItem, "requestChangedNotice").visible)
        }
    }

    // ---- the acknowledgement is armed

    function test_theAcknowledgementIsArmed_data() {
        return [
            { tag: "instance, another creator (no row marked)", kind: "instance", rowsToShow: 0 },
            { tag: "export, a new hash (no row marked)", kind: "export", rowsToShow: 0 },
            { tag: "whitelist, a file added", kind: "whitelist", rowsToShow: 1 }
        ]
    }

    // The notice's control takes no click, by the pointer or called, within the arming time after
    // a change arrives, nor after a step changed its text; once armed the same click acts.
    function test_theAcknowledgementIsArmed(data) {
        const page = loadedPage(creator)
        const dialog = openRequest(page, data.kind)
        page.requestArmingTime = 600000
        reloadRequest(data.kind, shownChange(data.kind))
        verify(dialog.review.awaitingAcknowledgement)
        settle(dialog)
        const control = item(dialog.contentItem, "acknowledgeChangeButton")
        for (let step = 0; step <= data.rowsToShow; ++step) {
            verify(control.visible)
            const text = control.text
            verify(!control.enabled, "disabled at step " + step)
            mouseClick(control)
            dialog.review.step()
            compare(dialog.review.rowsShown, step)
            compare(control.text, text)
            verify(dialog.review.awaitingAcknowledgement)

            page.requestArmingTime = 1
            tryVerify(() => control.enabled)
            page.requestArmingTime = 600000
            settle(dialog)
            mouseClick(control)
        }
        verify(dialog.review.acknowledged)
        verify(!control.visible)
        compare(VestaBridgeScript.callsTo(decisionCall(data.kind)), [])
    }

    // ---- the keyboard in the page's dialogs and the dialogs at the window's minimum height

    function whitelistRow() {
        const command = "/opt/reports/bin/quarterly --input /data/ledger.db --format pdf "
                      + "--period 2026-Q2 --output /data/out/report-2026-q2.pdf --verbose"
        const processes = [{ "fileName": "argv[exact]: " + command, "fileCode": "FC-cmd",
                             "fileHash": "HH-cmd" },
                           { "fileName": "quarterly", "fileCode": "FC-main", "fileHash": "H".repeat(64),
                             "isMaster": true }]
        for (let i = 1; i <= 6; ++i)
            processes.push({ "fileName": "libdep" + i + ".so", "fileCode": "FC-" + i,
                             "fileHash": String(i).repeat(64) })
        return { "applyCode": "A9", "applicantUserName": "bob", "appName": "quarterly",
                 "status": "待审核", "instanceName": "Reporting job",
                 "applyTime": "2026-05-27 14:58:00", "processes": processes }
    }

    function tallExportRow() {
        const files = []
        for (let i = 1; i <= 10; ++i)
            files.push("ledger-part-" + i + ".csv")
        return exportRow({ "files": files,
                           "reason": "Export the quarter's ledgers for the auditors.\n".repeat(10) })
    }

    // Opens one of the page's dialogs as its button or row does.
    function openPageDialog(page, name) {
        switch (name) {
        case "deactivateDialog":
            page.openDeactivateDialog()
            break
        case "removeDialog":
            page.openRemoveDialog()
            break
        case "addUserDialog":
            page.openAddUserDialog()
            break
        case "encryptHintDialog":
            page.loadedDialog("encryptHintDialog").open()
            break
        case "instanceDetailDialog":
            page.tabView.viewInstanceRequested(
                page.domainData.instances.find(i => i.instanceCode === "I-new"), true)
            break
        case "whitelistDetailDialog":
            page.tabView.viewWhitelistAuditRequested(whitelistRow())
            break
        case "exportDetailDialog":
            page.tabView.viewExportRequested(tallExportRow())
            break
        case "encryptDialog":
            page.openEncryptDialog()
            break
        case "successPopup":
        case "failurePopup": {
            // The encryption's outcome popups, as the encryption dialog opens them.
            const popup = page.loadedDialog("encryptDialog")[name]
            popup.open()
            tryCompare(popup, "opened", true)
            return popup
        }
        }
        const dialog = page[name]
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function test_tabStaysInTheDialog_data() {
        const rows = []
        for (const name of ["deactivateDialog", "removeDialog", "addUserDialog",
                            "encryptHintDialog", "instanceDetailDialog", "whitelistDetailDialog",
                            "exportDetailDialog", "encryptDialog", "successPopup",
                            "failurePopup"]) {
            for (const tabs of [1, 4])
                rows.push({ tag: name + ", " + tabs + " Tabs", dialog: name, tabs: tabs })
        }
        return rows
    }

    function test_tabStaysInTheDialog(data) {
        const page = loadedPage(creator)
        const dialog = openPageDialog(page, data.dialog)
        // The add-user dialog's account field starts with the focus.
        if (data.dialog === "addUserDialog")
            verify(item(dialog.contentItem, "accountInput").activeFocus)
        for (let i = 0; i < data.tabs; ++i) {
            keyClick(Qt.Key_Tab)
            const focused = testCase.Window.activeFocusItem
            verify(isInside(focused, dialog.contentItem.parent), "Tab " + (i + 1) + ": " + focused)
            verify(!outsideTabStop.activeFocus)
        }
        if (data.dialog === "addUserDialog")
            verify(item(dialog.contentItem, "accountInput").activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        verify(!page.anyDialogOpen)
    }

    // At the window's minimum height (600, the page's whole height there) each request dialog
    // fits the page: its title row, "Reject" and "Approve" are in view, and its content scrolls.
    function test_requestDialogsAtTheMinimumHeight_data() {
        return [
            { tag: "instance", dialog: "instanceDetailDialog", call: "auditInstanceRequest",
              scrolls: false },
            { tag: "process whitelist", dialog: "whitelistDetailDialog", call: "auditRequest",
              scrolls: true },
            { tag: "file export", dialog: "exportDetailDialog", call: "auditRequest",
              scrolls: false }
        ]
    }

    function test_requestDialogsAtTheMinimumHeight(data) {
        const page = makePage(creator)
        page.height = 600
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        emit("instancesLoaded", ["D1", instanceRows()])
        VestaBridgeScript.clearCalls()
        const dialog = openPageDialog(page, data.dialog)
        verify(waitForItemPolished(dialog.contentItem))
        // The process-whitelist request with its command line is higher than the page.
        if (data.scrolls)
            tryVerify(() => dialog.scrolling)
        verify(dialog.y >= 0 && dialog.y + dialog.height <= page.height,
               dialog.y + " + " + dialog.height)
        const inPage = target => {
            const origin = target.mapToItem(page, 0, 0)
            return target.visible && origin.y >= 0 && origin.y + target.height <= page.height
        }
        verify(inPage(item(dialog.contentItem, "titleRow")))
        verify(inPage(item(dialog.contentItem, "closeButton")))
        verify(inPage(item(dialog.contentItem, "rejectButton")))
        const approve = item(dialog.contentItem, "approveButton")
        verify(inPage(approve))
        if (data.scrolls) {
            const flick = dialog.contentFlickable
            mouseWheel(flick, flick.width / 2, flick.height / 2, 0, -240)
            tryVerify(() => flick.contentY > 0)
            verify(inPage(approve))
        }
        mouseClick(approve)
        compare(VestaBridgeScript.callsTo(data.call).length, 1)
        // It waits open for the decision's outcome.
        verify(dialog.visible)
        verify(dialog.review.deciding)
    }

    // Every list and scroll area of `dialog`: its content's, its file lists', its reason's.
    function scrollAreas(dialog) {
        const found = []
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                if (typeof child.contentY === "number" && typeof child.originY === "number"
                        && typeof child.returnToBounds === "function")
                    found.push(child)
                walk(child)
            }
        }
        walk(dialog.contentItem)
        return found
    }

    function test_requestDialogsOpenAtTheTop_data() {
        return [
            { tag: "process whitelist", dialog: "whitelistDetailDialog" },
            { tag: "file export", dialog: "exportDetailDialog" }
        ]
    }

    // A request dialog scrolled down and closed opens at its top again, the next request's
    // hidden-characters notice and first fields in view: its content, its file list and its
    // reason, also when the same request opens again.
    function test_requestDialogsOpenAtTheTop(data) {
        const page = makePage(creator)
        page.height = 600
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        let dialog = openPageDialog(page, data.dialog)
        // The whitelist dialog's content and file list, the export dialog's file list and
        // reason have more to show than their height, once laid out; each goes to its end.
        const scrollable = () => scrollAreas(dialog).filter(
                              area => area.contentHeight > area.height + 1)
        tryVerify(() => scrollable().length === 2, 3000, "two areas scroll")
        for (const area of scrollable()) {
            area.contentY = area.originY + area.contentHeight - area.height
            verify(area.contentY > area.originY + 1, area.objectName + " is scrolled")
        }
        dialog.close()
        tryCompare(dialog, "visible", false)

        if (data.dialog === "whitelistDetailDialog") {
            const row = whitelistRow()
            row.applicantUserName = "bob\u200Bevil"
            page.tabView.viewWhitelistAuditRequested(row)
        } else {
            page.tabView.viewExportRequested(tallExportRow())
        }
        dialog = page[data.dialog]
        tryCompare(dialog, "opened", true)
        verify(waitForItemPolished(dialog.contentItem))
        for (const area of scrollAreas(dialog))
            compare(area.contentY, area.originY, area.objectName + " opens at its top")
        if (data.dialog === "whitelistDetailDialog") {
            const notice = item(dialog.contentItem, "hiddenCharactersNotice")
            verify(notice.visible)
            const flick = dialog.contentFlickable
            const at = notice.mapToItem(flick, 0, 0)
            verify(at.y >= 0 && at.y + notice.height <= flick.height,
                   "the notice is in view: " + at.y + " + " + notice.height + " in "
                   + flick.height)
        }
    }

    function test_fileNamesReadWholeInTheDialog_data() {
        return [{ tag: "page of 800 pixels", height: 800 },
                { tag: "page of 600 pixels", height: 600 }]
    }

    // Each file row of the whitelist dialog that the page opens, shortened to its column, shows
    // its whole name in a bubble under the pointer, inside the window; the hash shows whole in
    // its own bubble.
    function test_fileNamesReadWholeInTheDialog(data) {
        const page = makePage(creator)
        page.height = data.height
        const shown = summary("D1")
        select(page, "D1", shown.name, shown.pubKey)
        emit("domainSummaryLoaded", ["D1", shown])
        const row = whitelistRow()
        const mainProgram = "/opt/reports/bin/" + "quarterly-ledger-consolidation-".repeat(3)
                + "report\u3000"
        row.processes[1].fileName = mainProgram
        row.processes[2].fileName = "/opt/reports/lib/" + "x".repeat(90) + "/libdep1.so"
        page.tabView.viewWhitelistAuditRequested(row)
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        const list = item(dialog.contentItem, "fileList")
        // The file table in view: the content scrolled to its end.
        const flick = dialog.contentFlickable
        tryVerify(() => dialog.scrolling && flick.contentHeight > flick.height)
        flick.contentY = flick.contentHeight - flick.height
        waitForRendering(dialog.contentItem)
        const root = testCase.Window.contentItem
        for (const [index, whole] of [[1, "Main program: " + marked(mainProgram, "\u3000")],
                                      [2, row.processes[2].fileName]]) {
            const name = item(list.itemAtIndex(index), "fileNameText")
            const top = name.mapToItem(flick, 0, 0).y
            verify(top >= 0 && top + name.height <= flick.height, "row " + index + " is in view")
            verify(name.truncated, "row " + index + " is shortened")
            mouseMove(name, name.width / 2, name.height / 2)
            const bubble = item(name, "valueBubble")
            tryCompare(bubble, "opened", true)
            compare(bubble.contentItem.text, whole)
            verify(!bubble.cut)
            const at = bubble.background.mapToItem(root, 0, 0)
            verify(at.x >= 0 && at.y >= 0 && at.x + bubble.background.width <= root.width
                   && at.y + bubble.background.height <= root.height,
                   "row " + index + "'s bubble is inside the window")
            mouseMove(testCase, testCase.width - 2, testCase.height - 2)
            tryCompare(bubble, "visible", false)
        }
    }

    // ---- every command line drawn whole, with its match mode

    // The items named `name` below `root`, in the order they are drawn.
    function namedBelow(root, name) {
        const found = []
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                if (node.children[i].objectName === name)
                    found.push(node.children[i])
                walk(node.children[i])
            }
        }
        walk(root)
        return found
    }

    // The command lines drawn below `root` as {mode, chips, note}: `entryName` names what holds
    // one command line, `modeName` its mode sentence, `noteName` the line of a text not split.
    function drawnCommandLines(root, entries, modeName, noteName) {
        return entries.map(entry => {
            const chips = namedBelow(entry, "commandLineArgument")
            for (const chip of chips) {
                const text = item(chip, "argumentText")
                verify(!text.truncated && text.contentWidth <= text.width + 0.5,
                       "the argument \"" + chip.text + "\" is drawn whole")
                verify(chip.x + chip.width <= chip.parent.width + 0.5,
                       "the argument \"" + chip.text + "\" lies inside its command line")
            }
            const mode = item(entry, modeName)
            verify(mode.visible && mode.height > 0, "the match mode is drawn")
            return { "mode": mode.text, "chips": chips.map(chip => chip.text),
                     "note": item(entry, noteName).visible }
        })
    }

    function test_everyCommandLineIsDrawnWhole_data() {
        const exact = "Exact match: the command line must match argument for argument."
        const prefix = "Prefix match: the process may append further arguments."
        return [
            { tag: "two command lines",
              processes: [
                  { "fileName": "argv[exact]: /opt/reports/bin/report --input /data/ledger.db",
                    "fileCode": "FCQ1", "fileHash": "1".repeat(64) },
                  { "fileName": "report", "fileCode": "FCQ2", "fileHash": "2".repeat(64),
                    "isMaster": true },
                  { "fileName": "argv[prefix]: /opt/reports/bin/report --title 'Q2 ledger' "
                                + "--format pdf", "fileCode": "FCQ3", "fileHash": "3".repeat(64) }
              ],
              drawn: [
                  { "mode": exact, "note": false,
                    "chips": ["/opt/reports/bin/report", "--input", "/data/ledger.db"] },
                  { "mode": prefix, "note": false,
                    "chips": ["/opt/reports/bin/report", "--title", "Q2 ledger", "--format",
                              "pdf"] }
              ] },
            { tag: "an empty command line",
              processes: [
                  { "fileName": "argv[exact]: ", "fileCode": "FCQ1", "fileHash": "1".repeat(64) },
                  { "fileName": "report", "fileCode": "FCQ2", "fileHash": "2".repeat(64),
                    "isMaster": true }
              ],
              // Its one chip is the text as stored, its blank end marked: nothing follows it.
              drawn: [{ "mode": exact, "note": true, "chips": ["argv[exact]:\u2039U+0020\u203A"] }] }
        ]
    }

    // A request that carries several command lines, or an empty one, shows each of them whole,
    // argument by argument and with its own match mode: in the card's bubble over the request's
    // application name, and in the request's dialog, already while Approve waits out its arming
    // time. Approving then carries every file the dialog showed, the command lines' included.
    function test_everyCommandLineIsDrawnWhole(data) {
        const page = loadedPage(creator)
        page.requestArmingTime = 600000
        const request = { "applyCode": "APQ9", "applicantUserName": "bob", "appName": "report",
                          "status": "待审核", "instanceName": "lab",
                          "applyTime": "2026-05-27 14:58:00", "processes": data.processes }
        emit("auditsLoaded", ["D1", 1, [request]])
        const card = page.tabView.appWhitelistAuditCard
        let row = null
        tryVerify(() => {
            row = namedBelow(card, "auditRow").find(r => r.modelData
                                                         && r.modelData.applyCode === "APQ9")
            return !!row
        }, 3000, "the card lists APQ9")

        // The card's bubble: the pointer over the application's name, in view.
        const cell = item(row, "appNameCell")
        verify(waitForItemPolished(page.tabView))
        const flick = page.flickable
        const top = cell.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(top - 200, flick.contentHeight - flick.height))
        waitForRendering(page)
        mouseMove(cell, cell.width / 2, cell.height / 2)
        const bubbles = () => namedBelow(testCase.Window.contentItem, "").filter(
                          b => b.z === 99999 && b.visible)
        tryVerify(() => bubbles().length === 1, 3000, "the bubble shows")
        const flows = namedBelow(bubbles()[0], "bubbleArguments")
        for (const flow of flows)
            verify(waitForItemPolished(flow))
        compare(drawnCommandLines(bubbles()[0], flows.map(flow => flow.parent),
                                  "commandLineModeText", "bubbleNotSplitNote"), data.drawn,
                "the card's bubble")
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        tryVerify(() => bubbles().length === 0)

        // The dialog, before Approve can act.
        item(row, "viewLink").clicked()
        const dialog = page.whitelistDetailDialog
        tryCompare(dialog, "opened", true)
        verify(waitForItemPolished(dialog.contentItem))
        const approve = item(dialog.contentItem, "approveButton")
        verify(!approve.enabled, "Approve waits")
        verify(item(dialog.contentItem, "commandLineSection").visible)
        const entries = namedBelow(dialog.contentItem, "commandLineEntry")
        for (const entry of entries)
            verify(entry.visible && entry.height > 0)
        compare(drawnCommandLines(dialog.contentItem, entries, "matchModeText",
                                  "commandLineNotSplitNote"), data.drawn, "the dialog")

        page.requestArmingTime = 1
        tryVerify(() => approve.enabled)
        mouseClick(approve)
        const sent = VestaBridgeScript.callsTo("auditRequest")
        compare(sent.length, 1)
        compare(fileKeys(sent[0][4]).sort(),
                data.processes.map(p => p.fileCode + " " + p.fileHash).sort())
    }

    // ---- request values kept whole

    // `value` as the request cards and dialogs draw it: each `ch` as the mark naming it.
    function marked(value, ch) {
        const code = ("0000" + ch.charCodeAt(0).toString(16).toUpperCase()).slice(-4)
        return value.split(ch).join("\u2039U+" + code + "\u203A")
    }

    function test_valueEndsAreDrawnWithTheirMarks_data() {
        const rows = []
        for (const [name, ch] of [["ideographic space", "\u3000"], ["no-break space", "\u00A0"],
                                  ["byte-order mark", "\uFEFF"], ["braille blank", "\u2800"]]) {
            rows.push({ tag: name + " leading", ch: ch, placement: "leading" })
            rows.push({ tag: name + " trailing", ch: ch, placement: "trailing" })
        }
        // A value of that one character is no empty value.
        rows.push({ tag: "braille blank alone", ch: "\u2800", placement: "alone" })
        return rows
    }

    // A blank, a byte-order mark or a braille blank at either end of a value another party
    // supplied is kept from the bridge's map to the screen: the request cards draw it, the
    // dialogs the page fills draw it (the application's name and its bubble included), the
    // dialogs hold the values as stored, and nothing is drawn empty.
    function test_valueEndsAreDrawnWithTheirMarks(data) {
        const ch = data.ch
        const wrap = value => data.placement === "alone" ? ch
                                                         : data.placement === "leading"
                                                           ? ch + value : value + ch
        const drawn = value => marked(wrap(value), ch)
        const mainProgram = "mainprog-quarterly-ledger-consolidation-report-builder"
        const hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
        const page = loadedPage(creator)
        emit("instancesLoaded", ["D1", [
            { "instanceCode": wrap("I-7"), "instanceName": wrap("ledger"), "status": 0,
              "createdAt": "2026-05-25T08:00:00", "creatorUserId": "u-carol",
              "creatorUserName": wrap("carol") }]])
        emit("auditsLoaded", ["D1", 1, [
            { "applyCode": wrap("APS1"), "applicantUserName": wrap("bob"),
              "appName": wrap("mainprog"), "instanceName": wrap("ledger"), "status": "待审核",
              "applyTime": "2026-05-27 14:58:00",
              "processes": [
                  { "fileName": wrap(mainProgram), "fileCode": "FCS2", "fileHash": wrap(hash),
                    "isMaster": true },
                  { "fileName": wrap("libtrail.so"), "fileCode": "FCS3", "fileHash": "ab12" }] }]])
        emit("auditsLoaded", ["D1", 2, [
            { "applyCode": wrap("APS2"), "fileCode": "FC9", "fileHash": wrap(hash),
              "applicantUserName": wrap("bob"), "fileName": wrap("report.pdf"),
              "fileSize": 73421, "status": "待审核", "applyTime": "2026-05-27 14:58:09",
              "instanceName": wrap("ledger"), "files": [wrap("report.pdf")],
              "reason": wrap("Quarter close") }]])

        // The cards: each cell's value, which it draws (shortened where it does not fit) and
        // shows whole in its bubble.
        const cells = [
            [page.tabView.relatedInstancesCard, "applicantCell", "carol"],
            [page.tabView.relatedInstancesCard, "nameCell", "ledger"],
            [page.tabView.appWhitelistAuditCard, "applyCodeCell", "APS1"],
            [page.tabView.appWhitelistAuditCard, "applicantCell", "bob"],
            [page.tabView.appWhitelistAuditCard, "appNameCell", "mainprog"],
            [page.tabView.appWhitelistAuditCard, "instanceCell", "ledger"],
            [page.tabView.exportAuditCard, "applyCodeCell", "APS2"],
            [page.tabView.exportAuditCard, "applicantCell", "bob"],
            [page.tabView.exportAuditCard, "fileNameCell", "report.pdf"],
            [page.tabView.exportAuditCard, "instanceCell", "ledger"]
        ]
        for (const [card, name, value] of cells) {
            const cell = item(card, name)
            compare(cell.value, drawn(value), card.title + ": " + name)
            verify(item(cell, "label").text !== "", card.title + ": " + name + " draws nothing")
        }

        // The whitelist dialog: its fields, the application's name with its bubble, the file
        // table, and the values it holds.
        page.tabView.viewWhitelistAuditRequested(page.domainData.appWhitelistAudits[0])
        const whitelist = page.whitelistDetailDialog
        tryCompare(whitelist, "opened", true)
        waitForRendering(whitelist.contentItem)
        const fieldOf = (dialog, name) => item(item(dialog.contentItem, name), "fieldValue")
        compare(fieldOf(whitelist, "applyCodeField").text, drawn("APS1"))
        compare(fieldOf(whitelist, "applicantField").text, drawn("bob"))
        compare(fieldOf(whitelist, "instanceNameField").text, drawn("ledger"))
        compare(whitelist.appName, wrap(mainProgram))
        compare(whitelist.fileHash, wrap(hash))
        const appName = fieldOf(whitelist, "appNameField")
        compare(appName.text, drawn(mainProgram))
        if (data.placement !== "alone") {
            verify(appName.truncated, "the application's name is elided in its field")
            mouseMove(appName, appName.width / 2, appName.height / 2)
            const bubble = item(appName, "valueBubble")
            tryCompare(bubble, "opened", true)
            compare(bubble.contentItem.text, drawn(mainProgram))
            mouseMove(testCase, testCase.width - 2, testCase.height - 2)
            tryCompare(bubble, "visible", false)
        }
        const files = item(whitelist.contentItem, "fileList")
        compare(item(files.itemAtIndex(0), "fileNameText").text,
                "Main program: " + drawn(mainProgram))
        compare(item(files.itemAtIndex(0), "hashText").text, drawn(hash))
        compare(item(files.itemAtIndex(1), "fileNameText").text, drawn("libtrail.so"))
        verify(item(whitelist.contentItem, "hiddenCharactersNotice").visible)
        whitelist.close()
        tryCompare(whitelist, "visible", false)

        page.tabView.viewExportRequested(page.domainData.exportAudits[0])
        const exported = page.exportDetailDialog
        tryCompare(exported, "opened", true)
        compare(fieldOf(exported, "exportIdField").text, drawn("APS2"))
        compare(fieldOf(exported, "applicantField").text, drawn("bob"))
        compare(item(exported.contentItem, "fileEntryText").text, drawn("report.pdf"))
        compare(item(exported.contentItem, "reasonText").text, drawn("Quarter close"))
        compare(exported.instanceName, wrap("ledger"))
        compare(exported.fileHash, wrap(hash))
        verify(item(exported.contentItem, "hiddenCharactersNotice").visible)
        exported.close()
        tryCompare(exported, "visible", false)

        page.tabView.viewInstanceRequested(page.domainData.instances[0], true)
        const instance = page.instanceDetailDialog
        tryCompare(instance, "opened", true)
        compare(fieldOf(instance, "instanceIdField").text, drawn("I-7"))
        compare(fieldOf(instance, "creatorField").text, drawn("carol"))
        verify(item(instance.contentItem, "hiddenCharactersNotice").visible)
    }

    function test_aCreatorIdWithAnEndingIsNoVisibleUser_data() {
        return [{ tag: "U+FEFF", ch: "\uFEFF" }, { tag: "U+3000", ch: "\u3000" },
                { tag: "U+00A0", ch: "\u00A0" }, { tag: "U+200B", ch: "\u200B" }]
    }

    // An instance whose creator id is a visible user's but for a blank or invisible ending is
    // another user's: the card and the dialog draw that id with its ending as a mark, not the
    // visible user's name, and an approval names the id as stored, to which the core hands the
    // key.
    function test_aCreatorIdWithAnEndingIsNoVisibleUser(data) {
        const creatorId = "u-bob" + data.ch
        const page = loadedPage(creator)
        VestaBridgeScript.setResult("notificationMessage", "")
        emit("instancesLoaded", ["D1", [
            { "instanceCode": "I-7", "instanceName": "ledger", "status": 0,
              "createdAt": "2026-05-25T08:00:00", "creatorUserId": creatorId }]])
        const cell = item(page.tabView.relatedInstancesCard, "applicantCell")
        compare(cell.value, marked(creatorId, data.ch))
        page.tabView.viewInstanceRequested(page.domainData.instances[0], true)
        const dialog = page.instanceDetailDialog
        tryCompare(dialog, "opened", true)
        compare(item(item(dialog.contentItem, "creatorField"), "fieldValue").text,
                marked(creatorId, data.ch))
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)
        tryVerify(() => dialog.approvalReady)
        dialog.approveClicked()
        compare(VestaBridgeScript.callsTo("auditInstanceRequest"),
                [["I-7", true, creatorId, "D1"]])
    }

    // ---- encryption

    function test_encryptButtonStaysBusyUntilTheDialogCloses() {
        const page = loadedPage(creator)
        page.infoHeader.encryptRequested()
        verify(page.encryptButtonBusy)
        tryCompare(page.encryptDialog, "opened", true)
        verify(!page.infoHeader.encryptFileButton.enabled)
        page.encryptDialog.close()
        tryCompare(page.encryptDialog, "visible", false)
        verify(!page.encryptButtonBusy)

        page.infoHeader.encryptRequested()
        verify(page.encryptButtonBusy)
        tryCompare(page.encryptDialog, "opened", true)
        verify(page.encryptButtonBusy)
        page.encryptDialog.encryptionStateChanged(true)
        verify(page.encryptButtonBusy)
        page.encryptDialog.encryptionStateChanged(false)
        verify(!page.encryptButtonBusy)
        page.encryptDialog.close()
    }

    function test_otherUserGetsTheHintDialog() {
        const page = loadedPage(otherUser)
        mouseClick(page.infoHeader.encryptFileButton)
        tryCompare(page.encryptHintDialog, "opened", true)
        compare(page.encryptDialog, null)
        verify(!page.encryptButtonBusy)
    }

    function test_transferFileOpensTheSendDialog() {
        const page = loadedPage(creator)
        page.loadedDialog("encryptDialog").sendToCliRequested("/data/out/report.pdf.sealed")
        tryCompare(page.sendDialog, "opened", true)
        compare(page.sendDialog.filePath, "/data/out/report.pdf.sealed")
        page.sendDialog.close()
    }

    function test_contactSupportIsPassedOn() {
        const page = loadedPage(creator)
        const support = spy(page, "contactSupportRequested")
        page.loadedDialog("encryptDialog").failurePopup.contactSupportRequested()
        compare(support.count, 1)
    }

    function pressBackdrop(page) {
        verify(page.backdrop.visible)
        mouseClick(page.backdrop, 5, page.backdrop.height - 5)
    }

    function pageDialog(page, name) {
        return name.endsWith("Popup") ? page.loadedDialog("encryptDialog")[name]
                                      : page.loadedDialog(name)
    }

    // Every dialog of the page open at once: each press closes the first open one of this order.
    function test_backdropClosesInOrder() {
        const page = loadedPage(creator, { "status": "已关闭", "isInactive": true })
        const order = ["encryptDialog", "encryptHintDialog", "addUserDialog", "deactivateDialog",
                       "removeDialog", "exportDetailDialog", "instanceDetailDialog",
                       "whitelistDetailDialog", "successPopup", "failurePopup", "sendDialog"]
        for (const name of order.slice().reverse()) {
            const dialog = pageDialog(page, name)
            verify(!dialog.modal, name)
            verify(!dialog.dim, name)
            dialog.open()
            tryCompare(dialog, "opened", true)
        }
        for (let i = 0; i < order.length; ++i) {
            pressBackdrop(page)
            tryCompare(pageDialog(page, order[i]), "visible", false)
            for (let j = i + 1; j < order.length; ++j)
                verify(pageDialog(page, order[j]).visible, order[j] + " after " + order[i])
        }
        tryCompare(page.backdrop, "visible", false)
        compare(VestaBridgeScript.callsTo("deleteDomain"), [])
        compare(VestaBridgeScript.callsTo("closeDomain"), [])
    }

    // A sealing encryption dialog and a transferring send dialog stay open; the press closes the
    // next open dialog instead.
    function test_backdropSkipsRunningDialogs_data() {
        return [
            { tag: "encryption running", dialog: "encryptDialog", held: "_encrypting",
              other: "removeDialog" },
            { tag: "send active", dialog: "sendDialog", held: "_active",
              other: "successPopup" }
        ]
    }

    function test_backdropSkipsRunningDialogs(data) {
        const page = loadedPage(creator, { "status": "已关闭", "isInactive": true })
        const dialog = pageDialog(page, data.dialog)
        const other = pageDialog(page, data.other)
        other.open()
        dialog.open()
        tryCompare(other, "opened", true)
        tryCompare(dialog, "opened", true)
        dialog[data.held] = true
        pressBackdrop(page)
        tryCompare(other, "visible", false)
        pressBackdrop(page)
        wait(50)
        verify(dialog.visible)
        dialog[data.held] = false
        pressBackdrop(page)
        tryCompare(dialog, "visible", false)
        verify(!page.backdrop.visible)
    }

    // ---- dialogs and the selection

    readonly property string otherKey: "04" + "cd".repeat(64)

    // As the sidebar selects: the main window hands the page another domain, here a closed one of
    // another creator, so that nothing on it may be decided.
    function selectTheOtherDomain(page) {
        select(page, "D2", "other-domain", otherKey)
        emit("domainSummaryLoaded", ["D2", summary("D2", {
            "name": "other-domain", "pubKey": otherKey, "status": "已关闭", "isInactive": true,
            "creator": "carol", "creatorUserId": "u-carol", "creatorUserName": "carol"
        })])
    }

    function whitelistRequest() {
        return { "applyCode": "A9", "applicantUserName": "bob", "status": "待审核",
                 "instanceName": "lab", "applyTime": "2026-05-27 14:58:00",
                 "processes": [{ "fileName": "analyse", "fileCode": "FC-main",
                                 "fileHash": "HH-main", "isMaster": true }] }
    }

    // Each dialog opened as the page opens it, with what a user would have put into it.
    function test_selectingAnotherDomainClosesTheDialog_data() {
        return [
            { tag: "encryption", dialog: "encryptDialog", open: page => {
                page.infoHeader.encryptRequested()
                page.encryptDialog.chooseFile("file:///data/report.pdf")
            } },
            { tag: "encryption hint", dialog: "encryptHintDialog", user: otherUser,
              open: page => page.infoHeader.encryptUserHintRequested() },
            { tag: "add user", dialog: "addUserDialog", open: page => {
                page.tabView.addUserRequested()
                page.addUserDialog.account = "carol"
            } },
            { tag: "deactivation", dialog: "deactivateDialog",
              open: page => page.tabView.deactivateRequested() },
            { tag: "removal", dialog: "removeDialog",
              changes: { "status": "已关闭", "isInactive": true },
              open: page => page.tabView.removeDomainRequested() },
            { tag: "export request", dialog: "exportDetailDialog",
              open: page => page.tabView.viewExportRequested(exportRow()) },
            { tag: "instance request", dialog: "instanceDetailDialog",
              open: page => page.tabView.viewInstanceRequested(
                        page.domainData.instances.find(i => i.instanceCode === "I-new"), true) },
            { tag: "whitelist request", dialog: "whitelistDetailDialog",
              open: page => page.tabView.viewWhitelistAuditRequested(whitelistRequest()) },
            { tag: "encryption success", dialog: "successPopup",
              open: page => page.loadedDialog("encryptDialog").successPopup.open() },
            { tag: "encryption failure", dialog: "failurePopup",
              open: page => page.loadedDialog("encryptDialog").failurePopup.open() },
            { tag: "ended transfer", dialog: "sendDialog",
              open: page => page.loadedDialog("encryptDialog").sendToCliRequested(
                        "/data/out/gone.sealed") }
        ]
    }

    function test_selectingAnotherDomainClosesTheDialog(data) {
        FileTransferBridge.reset()
        const page = loadedPage(data.user === undefined ? creator : data.user, data.changes)
        data.open(page)
        const dialog = pageDialog(page, data.dialog)
        tryCompare(dialog, "opened", true)
        verify(page.backdrop.visible)
        VestaBridgeScript.clearCalls()
        const transferCalls = FileTransferBridge.calls

        selectTheOtherDomain(page)
        tryCompare(dialog, "visible", false)
        verify(!page.anyDialogOpen)
        verify(!page.backdrop.visible)
        compare(VestaBridgeScript.calls(), [
            { "method": "loadDomainSummary", "args": ["D2"] },
            { "method": "loadInstances", "args": ["D2"] },
            { "method": "loadAudits", "args": ["D2", 1] },
            { "method": "loadAudits", "args": ["D2", 2] }
        ])
        compare(FileTransferBridge.calls, transferCalls)
        verify(page.isDomainReadOnly)
        verify(!page.encryptButtonBusy)
    }

    // A sealing started for D1 goes on after D2 is selected: its dialog stays open until the run
    // ends, its result popup then opens, and every job of it, a retry too, seals to D1's key.
    function test_aRunningEncryptionEndsForItsDomain_data() {
        return [
            { tag: "succeeds", fails: false },
            { tag: "fails and is retried", fails: true }
        ]
    }

    function test_aRunningEncryptionEndsForItsDomain(data) {
        const page = loadedPage(creator)
        const source = "/data/report.pdf"
        const target = "/data/report.pdf.sealed"
        VestaBridgeScript.setResult("encryptedTargetFilePath", target)
        page.infoHeader.encryptRequested()
        const dialog = page.encryptDialog
        tryCompare(dialog, "opened", true)
        dialog.chooseFile("file://" + source)
        waitForRendering(dialog.contentItem)
        mouseClick(item(dialog.contentItem, "encryptButton"))
        verify(dialog._encrypting)
        compare(VestaBridgeScript.callsTo("encryptFile"), [[source, target, pubKey]])

        // The domain the page shows, D2, is active and alice's: a retry is not refused.
        select(page, "D2", "other-domain", otherKey)
        emit("domainSummaryLoaded", ["D2", summary("D2", { "name": "other-domain",
                                                           "pubKey": otherKey })])
        compare(dialog.domainPubKey, otherKey)
        verify(dialog.opened)
        verify(dialog._encrypting)
        verify(page.backdrop.visible)
        verify(page.encryptButtonBusy)

        if (data.fails) {
            emit("encryptFileFailed", [0, source, target,
                                       VestaBridgeScript.makeNotification(0)])
            const failure = dialog.failurePopup
            tryCompare(failure, "opened", true)
            waitForRendering(failure.contentItem)
            mouseClick(item(failure.contentItem, "retryButton"))
            tryCompare(dialog, "opened", true)
            tryVerify(() => VestaBridgeScript.callsTo("encryptFile").length === 2)
            verify(dialog._encrypting)
        }
        emit("encryptFileSucceeded", [0, source, target])
        tryCompare(dialog.successPopup, "opened", true)
        verify(!dialog.visible)
        compare(dialog.successPopup.encryptedFilePath, target)
        verify(!page.encryptButtonBusy)
        const sent = VestaBridgeScript.callsTo("encryptFile")
        compare(sent.length, data.fails ? 2 : 1)
        for (const call of sent)
            compare(call, [source, target, pubKey])
        dialog.successPopup.close()
    }

    // A transfer under way goes on after D2 is selected: its dialog stays open, nothing cancels
    // it, and it shows the end of the transfer.
    function test_anActiveTransferEndsForItsDomain() {
        FileTransferBridge.reset()
        FileTransferBridge.checkFiles = false
        const page = loadedPage(creator)
        page.loadedDialog("encryptDialog").sendToCliRequested("/data/out/report.pdf.sealed")
        const dialog = page.sendDialog
        tryCompare(dialog, "opened", true)
        verify(dialog._active)
        FileTransferBridge.emitCode("K7Q2ZP")

        selectTheOtherDomain(page)
        verify(dialog.opened)
        verify(dialog._active)
        compare(FileTransferBridge.calls, ["sendFile /data/out/report.pdf.sealed"])

        FileTransferBridge.emitProgress(2048, 4096)
        FileTransferBridge.succeed(4096)
        verify(!dialog._active)
        verify(dialog._done)
        compare(dialog._roomCode, "K7Q2ZP")
        verify(dialog.opened)
        pressBackdrop(page)
        tryCompare(dialog, "visible", false)
        compare(FileTransferBridge.calls, ["sendFile /data/out/report.pdf.sealed"])
        FileTransferBridge.reset()
    }

    // A run whose page is left goes on out of sight and ends there: nothing of the page opens
    // meanwhile and nothing is cancelled; back on the page its end shows once, whether it
    // succeeded or failed.
    function test_aRunLeftOutOfSightShowsItsEndOnReturn_data() {
        return [
            { tag: "sealing succeeds", transfer: false, fails: false },
            { tag: "sealing fails", transfer: false, fails: true },
            { tag: "transfer succeeds", transfer: true, fails: false },
            { tag: "transfer fails", transfer: true, fails: true }
        ]
    }

    function test_aRunLeftOutOfSightShowsItsEndOnReturn(data) {
        FileTransferBridge.reset()
        FileTransferBridge.checkFiles = false
        const page = loadedPage(creator)
        const source = "/data/report.pdf"
        const target = "/data/report.pdf.sealed"
        const failure = VestaBridgeScript.makeNotification(0)
        let dialog = null
        if (data.transfer) {
            page.sendToCli(target)
            dialog = page.sendDialog
            tryCompare(dialog, "opened", true)
            FileTransferBridge.emitCode("K7Q2ZP")
        } else {
            VestaBridgeScript.setResult("encryptedTargetFilePath", target)
            page.infoHeader.encryptRequested()
            dialog = page.encryptDialog
            tryCompare(dialog, "opened", true)
            dialog.chooseFile("file://" + source)
            dialog.startEncryption()
            verify(dialog._encrypting)
        }

        page.visible = false
        page.leavePage()
        verify(!dialog.visible)
        verify(!page.anyDialogOpen)
        if (data.transfer && data.fails) {
            FileTransferBridge.fail("The recipient's client stopped.")
        } else if (data.transfer) {
            FileTransferBridge.emitProgress(4096, 4096)
            FileTransferBridge.succeed(4096)
        } else if (data.fails) {
            emit("encryptFileFailed", [0, source, target, failure])
        } else {
            emit("encryptFileSucceeded", [0, source, target])
        }
        verify(!dialog._active && !dialog._encrypting, "the run has ended")
        verify(!page.encryptButtonBusy)
        wait(50)
        verify(!page.anyDialogOpen, "nothing opens while the page is left")

        page.visible = true
        page.returnToPage()
        const shown = data.transfer ? dialog : data.fails ? dialog.failurePopup
                                                          : dialog.successPopup
        tryCompare(shown, "opened", true)
        compare(page.pageDialogs.filter(d => d.visible), [shown])
        verify(page.backdrop.visible)
        if (data.transfer) {
            compare(dialog.transferState, data.fails ? "interrupted" : "succeeded")
            compare(dialog._roomCode, "K7Q2ZP")
        } else if (data.fails) {
            compare(dialog.failurePopup.errorText,
                    VestaBridge.notificationMessage(failure, "Encryption failed"))
        } else {
            compare(dialog.successPopup.encryptedFilePath, target)
        }
        pressBackdrop(page)
        tryCompare(shown, "visible", false)
        compare(FileTransferBridge.calls, data.transfer ? ["sendFile " + target] : [])
        compare(VestaBridgeScript.callsTo("encryptFile").length, data.transfer ? 0 : 1)

        // Shown once: leaving and coming back again shows nothing.
        page.leavePage()
        page.returnToPage()
        verify(!page.anyDialogOpen)
        FileTransferBridge.reset()
    }

    // ---- the guide

    function test_guideSteps() {
        const page = loadedPage()
        const guide = page.guide
        verify(guide.flickable === page.flickable)
        const expected = [
            ["Encrypt Files to This Security Domain",
             "Encrypt files into security-domain-exclusive encrypted files usable only within this domain's instances. Ensures secure file transfer and usage.",
             page.infoHeader.encryptFileButton],
            ["Create Security Domain Instance",
             "Create an encrypted storage instance on your device. Requires review and approval by the security domain creator before use.",
             page.infoHeader.createInstanceButton],
            ["Visible User Management",
             "Manage who can view this security domain and apply for instances. Creator can add or remove users anytime.",
             page.tabView.visibleUsersCard],
            ["Related Security Domain Instances",
             "View all instances under this security domain. Creator can review and manage the full lifecycle of instance applications.\n\nStatus:\n- Pending Review: Awaiting creator's approval\n- Authorized: Ready to start\n- Running: Instance is active\n- Rejected: Application denied\n- Ended: Instance stopped",
             page.tabView.relatedInstancesCard],
            ["App Whitelist Review",
             "Review process/app whitelist applications. Approved apps can read/write files in the instance. Unapproved apps cannot access encrypted data.",
             page.tabView.appWhitelistAuditCard],
            ["File Export Review",
             "Review file export applications. Creator can approve or reject. Only approved files can be exported, ensuring data security.",
             page.tabView.exportAuditCard]
        ]
        compare(guide.totalSteps, 6)
        for (let i = 0; i < 6; ++i) {
            compare(guide.steps[i].title, expected[i][0])
            compare(guide.steps[i].desc, expected[i][1])
            verify(guide.steps[i].targetItem === expected[i][2], "target of step " + (i + 1))
        }
    }

    function test_guideLinkShowsTheGuideAtOnce() {
        const page = loadedPage(otherUser)
        click(page, item(page.infoHeader, "guideLink"))
        verify(page.guide.visible)
        compare(page.guide.currentStep, 0)
        verify(!page.guideTimer.running)
    }

    function test_guideOnTheFirstTickWithASize() {
        const page = loadedPage()
        page.showGuide()
        verify(!page.guide.visible)
        verify(page.guideTimer.running)
        compare(page.guideTimer.interval, 80)
        tryCompare(page.guide, "visible", true)
        compare(page.guideTries, 1)
        verify(!page.guideTimer.running)
    }

    function test_guideWaitsForTheLayout() {
        const page = loadedPage(creator)
        page.visible = false
        page.showGuide()
        tryVerify(() => page.guideTries >= 3)
        verify(!page.guide.visible)
        page.visible = true
        tryCompare(page.guide, "visible", true)
        verify(page.guideTries < 30)
    }

    function test_guideGivesUpAfter30Tries_data() {
        return [
            { tag: "hidden page", properties: { "visible": false } },
            { tag: "no width", properties: { "width": 0 } }
        ]
    }

    function test_guideGivesUpAfter30Tries(data) {
        const page = makePage(creator)
        for (const key in data.properties)
            page[key] = data.properties[key]
        page.showGuide()
        tryCompare(page.guideTimer, "running", false, 10000)
        compare(page.guideTries, 30)
        verify(!page.guide.visible)
        page.visible = true
        page.width = testCase.width
        wait(240)
        verify(!page.guide.visible)
    }

    // Leaving the page the tour points at ends the tour, also one still waiting to start: no
    // bubble stays over the next domain (the page scrolled to its top), over another page (nor
    // comes back with this one) or over the next session, and the page scrolls again.
    function test_leavingThePageMidTourLeavesNoBubble_data() {
        const rows = []
        for (const leave of ["another domain", "another page", "sign-out"]) {
            rows.push({ tag: leave + ", on the last step", leave: leave, started: true })
            rows.push({ tag: leave + ", before the start", leave: leave, started: false })
        }
        return rows
    }

    function test_leavingThePageMidTourLeavesNoBubble(data) {
        const page = loadedPage()
        const guide = page.guide
        const bubble = item(guide, "bubble")
        if (data.started) {
            click(page, item(page.infoHeader, "guideLink"))
            for (let step = 1; step < 6; ++step) {
                mouseClick(item(guide, "nextButton"))
                compare(guide.currentStep, step)
            }
            tryCompare(guide, "positionedStep", 5)
            compare(item(guide, "titleText").text, "File Export Review")
            compare(item(guide, "counterText").text, "6/6")
            verify(bubble.visible)
            verify(!page.flickable.interactive)
        } else {
            page.showGuide()
            verify(page.guideTimer.running)
        }

        if (data.leave === "another domain") {
            select(page, "D2", "other-domain", pubKey)
            compare(page.flickable.contentY, 0)
        } else if (data.leave === "another page") {
            page.visible = false
            page.leavePage()
            page.visible = true
            page.returnToPage()
        } else {
            page.endSession()
        }
        wait(3 * page.guideTimer.interval)
        verify(!guide.visible, "the tour has ended")
        verify(!bubble.visible)
        verify(!page.guideTimer.running)
        verify(page.flickable.interactive)
    }
}
