import QtQuick
import QtTest
import Coffrel.Pages 1.0

// An export request's reason, from the service through the real core's synchronisation and the
// real console bridge's audit map, shown by the detail page's export dialog: bob asks to export
// files of alice's domain, once with a reason and once without; the bridge's map of each carries
// the reason the service holds (none for the second), and the dialog opened from the export card's
// row shows it under "Export Reason", or has no reason section at all.
TestCase {
    id: testCase
    name: "ExportReasonCore"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    readonly property int answerMs: 30000
    readonly property string code: "D-REASON"
    readonly property string reason: "Quarterly figures for the external auditors, due on Friday"
    property var page: null

    Component {
        id: pageComponent
        SecurityDomainDetail {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: auditsSpy
        target: VestaBridge
        signalName: "auditsLoaded"
    }

    function exportApply(applyCode, fileCode, applied, applyReason) {
        const record = {
            "applyCode": applyCode, "applyType": 2, "domainCode": code,
            "instanceCode": "I-REASON", "authUserId": "u-bob", "applyTime": applied,
            "fileList": [{ "fileCode": fileCode, "fileName": fileCode + ".csv",
                           "fileHash": "hash-" + fileCode, "fileSize": 4096, "isMaster": 0 }]
        }
        if (applyReason !== undefined)
            record.applyReason = applyReason
        return record
    }

    // The map of `applyCode` in the last export list the bridge emitted for the domain.
    function bridgeMap(applyCode) {
        for (let i = auditsSpy.count - 1; i >= 0; --i) {
            const args = auditsSpy.signalArguments[i]
            if (args[0] === code && args[1] === 2)
                return args[2].find(a => a.applyCode === applyCode)
        }
        return undefined
    }

    function cardRow(applyCode) {
        return page.domainData.exportAudits.find(a => a.applyCode === applyCode)
    }

    // The visible text items under `node` whose text is `text`.
    function shownTexts(node, text) {
        const found = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.text === text && child.visible)
                    found.push(child)
                walk(child)
            }
        }
        walk(node)
        return found
    }

    function init() {
        failOnWarning(/ReferenceError/)
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        verify(CoreStandin.seed("domains", [{
            "domainCode": code, "domainName": "reasons", "domainPubKey": "04" + "7e".repeat(64),
            "domainStatus": 1, "payType": 1, "domainType": 1, "authUserId": CoreStandin.userId,
            "createTime": "2024-04-01 09:00:00", "updateTime": "2024-04-01 09:00:00",
            "visibleUsers": [{ "authUserId": "u-bob", "authUserName": "bob" }]
        }]))
        verify(CoreStandin.seed("applies", [
            exportApply("R-REASON", "F-REASON", "2024-04-02 10:00:00", reason),
            exportApply("R-NOREASON", "F-NOREASON", "2024-04-03 10:00:00")
        ]))
        CoreStandin.signIn()

        page = pageComponent.createObject(testCase, {
            "currentUser": { "userName": "alice", "authUserId": CoreStandin.userId }
        })
        verify(page)
        page.domainName = "reasons"
        page.currentDomainCode = code
        // The requests arrive with a synchronisation; each reload asks again.
        tryVerify(() => {
            if (cardRow("R-REASON") !== undefined && cardRow("R-NOREASON") !== undefined)
                return true
            page.reloadAllData()
            wait(300)
            return false
        }, answerMs, "bob's requests reached the page")
    }

    function cleanupTestCase() {
        if (page)
            page.destroy()
        page = null
        CoreStandin.signOut()
    }

    function test_exportDialogShowsTheReasonOfTheBridgesMap_data() {
        return [
            { tag: "with a reason", applyCode: "R-REASON", expected: reason },
            { tag: "without a reason", applyCode: "R-NOREASON", expected: "" }
        ]
    }

    function test_exportDialogShowsTheReasonOfTheBridgesMap(data) {
        const map = bridgeMap(data.applyCode)
        verify(map, "the bridge listed " + data.applyCode)
        verify("reason" in map, JSON.stringify(map))
        compare(map.reason, data.expected)
        const row = cardRow(data.applyCode)
        compare(row.reason, data.expected)

        page.tabView.viewExportRequested(row)
        const dialog = page.exportDetailDialog
        tryCompare(dialog, "opened", true)
        compare(dialog.exportId, data.applyCode)
        compare(dialog.reason, data.expected)
        const headings = shownTexts(dialog.contentItem, "Export Reason")
        if (data.expected === "") {
            compare(headings.length, 0, "no reason section")
        } else {
            compare(headings.length, 1, "the reason section shows")
            compare(shownTexts(dialog.contentItem, data.expected).length, 1,
                    "the reason itself shows")
        }
        dialog.close()
        tryCompare(dialog, "visible", false)
    }
}
