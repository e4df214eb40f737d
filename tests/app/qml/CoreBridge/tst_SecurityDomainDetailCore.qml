import QtQuick
import QtTest
import Coffrel.Pages 1.0

// The security domain detail page over the real console bridge, the real core and the service
// stand-in: a domain of alice with visible users, instances and pending requests is seeded on
// the service, reaches her encrypted database through the core's synchronisation and shows on
// the page as the service holds it; a saved description and a deactivation go through the
// bridge and the core to the service, and the reloaded summary turns the page read-only.
TestCase {
    id: testCase
    name: "SecurityDomainDetailCore"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    readonly property string code: "D-DETAIL"
    readonly property string otherCode: "D-DETAIL-OTHER"
    readonly property string pubKey: "04" + "5c".repeat(64)

    Component {
        id: pageComponent
        SecurityDomainDetail {
            width: testCase.width
            height: testCase.height
        }
    }

    property var page: null

    // What the main window does with the bridge's results while the page is shown.
    Connections {
        target: VestaBridge
        enabled: testCase.page !== null

        function onDataSynced() {
            testCase.page.reloadAllData()
        }

        function onDomainClosed(operation_id, domain_code) {
            if (domain_code === testCase.page.currentDomainCode)
                VestaBridge.loadDomainSummary(domain_code)
        }
    }

    function domainRecord(domainCode, name, changes) {
        const record = {
            "domainCode": domainCode,
            "domainName": name,
            "domainPubKey": pubKey,
            "domainStatus": 1,
            "remarks": "Trial data of the 2024 studies",
            "payType": 1,
            "domainType": 1,
            "authUserId": CoreStandin.userId,
            "createTime": "2024-03-01 09:00:00",
            "updateTime": "2024-03-01 09:00:00",
            "visibleUsers": [
                { "authUserId": "u-bob", "authUserName": "bob", "userDisplayName": "Bob Chen" },
                { "authUserId": "u-carol", "authUserName": "carol",
                  "userDisplayName": "Carol Wu" }
            ]
        }
        return Object.assign(record, changes || {})
    }

    function instance(instanceCode, domainCode, name, created, status) {
        return { "instanceCode": instanceCode, "domainCode": domainCode, "instanceName": name,
                 "instanceStatus": status, "authUserId": "u-bob", "volumnSize": 1073741824,
                 "createTime": created }
    }

    function file(fileCode, name, master) {
        return { "fileCode": fileCode, "fileName": name, "fileHash": "hash-" + fileCode,
                 "fileSize": 2048, "isMaster": master }
    }

    function apply(applyCode, applyType, domainCode, applied, files) {
        return { "applyCode": applyCode, "applyType": applyType, "domainCode": domainCode,
                 "instanceCode": "I-NEW", "authUserId": "u-bob", "applyTime": applied,
                 "fileList": files }
    }

    function seedService() {
        verify(CoreStandin.seed("domains", [
            domainRecord(code, "clinical-archive"),
            domainRecord(otherCode, "other-archive", { "domainPubKey": "04" + "6d".repeat(64),
                                                       "remarks": "Not this page's",
                                                       "visibleUsers": [] })
        ]))
        // Created out of order; the page lists them newest first.
        verify(CoreStandin.seed("instances", [
            instance("I-OLD", code, "old-analysis", "2024-03-02 10:00:00", 2),
            instance("I-NEW", code, "new-analysis", "2024-03-10 10:00:00", 0),
            instance("I-MID", code, "mid-analysis", "2024-03-05 10:00:00", 1),
            instance("I-ELSE", otherCode, "elsewhere", "2024-03-11 10:00:00", 2)
        ]))
        verify(CoreStandin.seed("applies", [
            apply("R-WL", 1, code, "2024-03-11 10:00:00",
                  [file("P-m", "/usr/bin/python3", 1), file("P-a", "/srv/train.py", 0)]),
            apply("R-EX-OLD", 2, code, "2024-03-06 10:00:00", [file("E-1", "early.csv", 0)]),
            apply("R-EX-NEW", 2, code, "2024-03-12 10:00:00", [file("E-2", "report.csv", 0)]),
            apply("R-EX-ELSE", 2, otherCode, "2024-03-13 10:00:00", [file("E-3", "x.csv", 0)])
        ]))
    }

    function serviceDomain(domainCode) {
        return CoreStandin.records("domains").find(r => r.domainCode === domainCode)
    }

    function bodiesOf(path) {
        return CoreStandin.requests(path).map(r => JSON.parse(r.body || "{}"))
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function findChildren(parentItem, name) {
        const found = []
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                if (node.children[i].objectName === name)
                    found.push(node.children[i])
                walk(node.children[i])
            }
        }
        walk(parentItem)
        return found
    }

    // The values of one column of a card's shown rows, top to bottom.
    function column(card, rowName, cellName) {
        return findChildren(card, rowName).filter(row => row.visible)
                .sort((a, b) => a.y - b.y)
                .map(row => item(row, cellName).value)
    }

    // Clicks `target`, scrolled into the page's flickable when it lies there.
    function click(target) {
        verify(waitForItemPolished(page.tabView))
        const flick = page.flickable
        const top = target.mapToItem(flick.contentItem, 0, 0).y
        if (top < flick.contentY || top + target.height > flick.contentY + flick.height)
            flick.contentY = Math.max(0, Math.min(top - 20, flick.contentHeight - flick.height))
        verify(target.visible, "hidden " + target.objectName)
        mouseClick(target)
    }

    function loaded() {
        const data = page.domainData
        return data.description !== "" && data.visibleUsers.length === 2
                && data.instances.length === 3 && data.appWhitelistAudits.length === 1
                && data.exportAudits.length === 2
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        seedService()
        CoreStandin.signIn()
        // One page for the whole case, as the main window keeps it; selected as it selects.
        page = pageComponent.createObject(testCase, {
            "currentUser": { "userName": "alice", "authUserId": CoreStandin.userId }
        })
        verify(page)
        page.domainName = "clinical-archive"
        page.domainPubKey = pubKey
        page.currentDomainCode = code
        // The first synchronisation leaves at sign-in; each one reloads the page.
        tryVerify(loaded, 30000, "the seeded domain reached the page")
        CoreStandin.clearRequests()
    }

    function cleanupTestCase() {
        if (page)
            page.destroy()
        page = null
        CoreStandin.signOut()
    }

    // The summary, the visible users, the instances and both kinds of requests as the service
    // holds them; another domain's lists and summary stay off the page.
    function test_1_selectedDomainShowsWhatTheServiceHolds() {
        const held = serviceDomain(code)
        const data = page.domainData
        compare(data.domainCode, code)
        compare(data.name, held.domainName)
        compare(data.pubKey, held.domainPubKey)
        compare(data.description, held.remarks)
        compare(data.status, "正常")
        verify(page.isCreator)
        verify(!page.isDomainReadOnly)

        compare(item(page.infoHeader, "nameText").text, "clinical-archive")
        const card = page.tabView.basicInfoCard
        compare(item(card, "codeValue").value, code)
        compare(item(card, "descriptionText").text, "Trial data of the 2024 studies")
        compare(item(card, "payerValue").text, "Creator")
        verify(!item(card, "deactivationLabel").visible)

        compare(data.visibleUsers.map(u => u.authUserId), ["u-bob", "u-carol"])
        compare(column(page.tabView.visibleUsersCard, "userRow", "nameCell"),
                ["Bob Chen", "Carol Wu"])
        compare(data.instances.map(i => i.instanceCode), ["I-NEW", "I-MID", "I-OLD"])
        compare(column(page.tabView.relatedInstancesCard, "instanceRow", "nameCell"),
                ["new-analysis", "mid-analysis", "old-analysis"])
        compare(data.appWhitelistAudits.map(a => a.applyCode), ["R-WL"])
        compare(data.appWhitelistAudits[0].status, "待审核")
        compare(column(page.tabView.appWhitelistAuditCard, "auditRow", "appNameCell"),
                ["/usr/bin/python3"])
        compare(data.exportAudits.map(a => a.applyCode), ["R-EX-NEW", "R-EX-OLD"])
        compare(column(page.tabView.exportAuditCard, "auditRow", "fileNameCell"),
                ["report.csv", "early.csv"])
        for (const request of data.exportAudits)
            compare(request.status, "待审核", request.applyCode)

        // The bridge's answer for another domain is not this page's.
        const before = JSON.stringify(page.domainData)
        VestaBridge.loadDomainSummary(otherCode)
        VestaBridge.loadInstances(otherCode)
        VestaBridge.loadAudits(otherCode, 2)
        wait(200)
        compare(JSON.stringify(page.domainData), before)
    }

    // A saved description reaches the service; its success reloads the summary from the store.
    function test_2_savedDescriptionReachesTheService() {
        const card = page.tabView.basicInfoCard
        click(item(card, "editButton"))
        verify(page.isEditingDescription)
        const area = card.descriptionArea
        tryCompare(area, "activeFocus", true)
        area.text = "Trial data, reviewed in March"
        click(item(card, "editButton"))
        tryVerify(() => bodiesOf("/api/domain/update/remarks").length === 1, 15000)
        const body = bodiesOf("/api/domain/update/remarks")[0]
        compare(body.domainCode, code)
        compare(body.remarks, "Trial data, reviewed in March")
        tryVerify(() => !page.isDescriptionSaving, 15000)
        verify(!page.isEditingDescription)
        tryCompare(page.domainData, "description", "Trial data, reviewed in March", 15000)
        compare(item(card, "descriptionText").text, "Trial data, reviewed in March")
        compare(serviceDomain(code).remarks, "Trial data, reviewed in March")
    }

    // Deactivation sends "/api/domain/disable"; after the summary reload the page is read-only,
    // with its lists kept.
    function test_3_deactivationTurnsThePageReadOnly() {
        const errors = []
        const onError = (message, title) => errors.push([message, title])
        page.errorOccurred.connect(onError)
        click(item(page.tabView, "deactivateButton"))
        const dialog = page.deactivateDialog
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        mouseClick(item(dialog.contentItem, "confirmButton"))
        tryCompare(dialog, "visible", false)
        verify(page.deactivationPending)

        tryVerify(() => bodiesOf("/api/domain/disable").length === 1, 15000)
        compare(bodiesOf("/api/domain/disable")[0].domainCode, code)
        tryVerify(() => !page.deactivationPending, 15000)
        tryVerify(() => page.isDomainReadOnly, 15000, "the reloaded summary is read-only")
        page.errorOccurred.disconnect(onError)
        compare(errors, [])
        compare(page.domainData.status, "已关闭")
        compare(Number(serviceDomain(code).domainStatus), 0)
        verify(!item(page.tabView, "deactivateButton").visible)
        verify(item(page.tabView, "removeButton").visible)
        verify(item(page.tabView.basicInfoCard, "deactivationLabel").visible)
        compare(page.domainData.instances.length, 3)
        compare(page.domainData.exportAudits.length, 2)
        compare(CoreStandin.requests("/api/domain/disable").length, 1)
    }
}
