import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// The domain detail page's three list cards (instances, process-whitelist requests, file-export
// requests) with rows shaped like the console bridge's maps after the domain scripts. The
// language checks use the real LanguageManager of this program (PagesFixture.cpp) and
// InterfaceTexts.retranslate, as the settings page does.
TestCase {
    id: testCase
    name: "DomainCards"
    width: 1100
    height: 700
    visible: true
    when: windowShown

    Component {
        id: instancesCard
        DomainInstancesCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    Component {
        id: whitelistCard
        DomainWhitelistAuditCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    Component {
        id: exportCard
        DomainExportAuditCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    readonly property var cardKinds: ({
        "instances": { component: instancesCard, listProperty: "instances",
                       signalName: "viewInstanceRequested" },
        "whitelist": { component: whitelistCard, listProperty: "audits",
                       signalName: "viewAuditRequested" },
        "export": { component: exportCard, listProperty: "audits",
                    signalName: "viewExportRequested" }
    })

    SignalSpy {
        id: viewSpy
    }

    // The pointer enters the window away from the cards, so that a test's first move over a cell
    // is a move within the window.
    function init() {
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function cleanup() {
        mouseMove(testCase, testCase.width - 2, 2)
        LanguageManager.switchLanguage("en")
        InterfaceTexts.retranslate()
    }

    function makeRows(kind, count) {
        const rows = []
        for (let i = 1; i <= count; ++i) {
            if (kind === "instances")
                rows.push({ instanceCode: "I" + i, instanceName: "inst-" + i, status: "待审核",
                            createdAt: "2026-05-2" + (i % 10) + "T10:00:00",
                            creatorUserId: "u" + i })
            else
                rows.push({ applyCode: "A" + i, applicantUserName: "user" + i,
                            appName: "app" + i, fileName: "file" + i, fileSize: 1000 * i,
                            instanceName: "inst-" + i, applyTime: "2026-05-27 14:58:09",
                            status: "待审核" })
        }
        return rows
    }

    function makeCard(kind, rows, properties) {
        const kindEntry = cardKinds[kind]
        const props = properties || {}
        props[kindEntry.listProperty] = rows
        const card = createTemporaryObject(kindEntry.component, testCase, props)
        verify(card)
        return card
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, "no item " + name)
        return found
    }

    // The rows on the card's page, top to bottom, once the column has placed them.
    function shownRows(card) {
        verify(waitForItemPolished(item(card, "rowColumn")))
        const repeater = item(card, "rowRepeater")
        const rows = []
        for (let i = 0; i < repeater.count; ++i)
            rows.push(repeater.itemAt(i))
        return rows
    }

    function cellText(row, name) {
        return findChild(item(row, name), "label").text
    }

    function test_paging_data() {
        const cases = []
        for (const kind of ["instances", "whitelist", "export"]) {
            cases.push({ tag: kind + ": 4 rows", kind: kind, count: 4, rows: 3, pages: 2,
                         pagination: true, empty: false })
            cases.push({ tag: kind + ": 3 rows", kind: kind, count: 3, rows: 3, pages: 1,
                         pagination: false, empty: false })
            cases.push({ tag: kind + ": 1 row", kind: kind, count: 1, rows: 1, pages: 1,
                         pagination: false, empty: false })
            cases.push({ tag: kind + ": none", kind: kind, count: 0, rows: 0, pages: 0,
                         pagination: false, empty: true })
        }
        return cases
    }

    function test_paging(data) {
        const card = makeCard(data.kind, makeRows(data.kind, data.count))
        compare(card.itemsPerPage, 3)
        compare(card.totalPages, data.pages)
        compare(card.currentPage, 1)
        compare(shownRows(card).length, data.rows)
        compare(item(card, "pagination").visible, data.pagination)
        compare(item(card, "emptyState").visible, data.empty)
        compare(findChild(item(card, "emptyState"), "messageText").text, "No Data")
        // 32-pixel head and rows; the row area keeps the height of three rows.
        compare(item(card, "tableHead").height, 32)
        compare(item(card, "rowArea").height, 96)
        for (const row of shownRows(card))
            compare(row.height, 32)
    }

    function test_pageButtonsAndTheRangeKept_data() {
        return [{ tag: "instances", kind: "instances" }, { tag: "whitelist", kind: "whitelist" },
                { tag: "export", kind: "export" }]
    }

    function test_pageButtonsAndTheRangeKept(data) {
        const key = data.kind === "instances" ? "instanceCode" : "applyCode"
        const card = makeCard(data.kind, makeRows(data.kind, 7))
        compare(card.totalPages, 3)
        mouseClick(item(item(card, "pagination"), "nextButton"))
        tryCompare(card, "currentPage", 2)
        compare(shownRows(card).map(r => r.modelData[key]),
                data.kind === "instances" ? ["I4", "I5", "I6"] : ["A4", "A5", "A6"])
        card.currentPage = 3
        compare(shownRows(card).length, 1)

        // Fewer rows bring the page back into range.
        card[cardKinds[data.kind].listProperty] = makeRows(data.kind, 4)
        compare(card.totalPages, 2)
        compare(card.currentPage, 2)
        compare(shownRows(card).length, 1)
        card[cardKinds[data.kind].listProperty] = []
        compare(card.currentPage, 1)
        compare(card.totalPages, 0)
        card[cardKinds[data.kind].listProperty] = makeRows(data.kind, 9)
        card.currentPage = 3
        card.resetPage()
        compare(card.currentPage, 1)
        card.currentPage = 12
        compare(card.currentPage, 3, "a page past the end is the last page")
    }

    function test_viewEmitsTheRowsMap_data() {
        return [{ tag: "instances", kind: "instances" }, { tag: "whitelist", kind: "whitelist" },
                { tag: "export", kind: "export" }]
    }

    function test_viewEmitsTheRowsMap(data) {
        const rows = makeRows(data.kind, 5)
        // A row in a state no decision applies to: "View" stays active all the same.
        rows[4].status = "已拒绝"
        const card = makeCard(data.kind, rows)
        viewSpy.target = null
        viewSpy.signalName = cardKinds[data.kind].signalName
        viewSpy.target = card
        viewSpy.clear()
        mouseClick(findChild(shownRows(card)[1], "viewLink"))
        compare(viewSpy.count, 1)
        compare(viewSpy.signalArguments[0][0], rows[1], "the row's map")
        card.currentPage = 2
        mouseClick(findChild(shownRows(card)[1], "viewLink"))
        compare(viewSpy.count, 2)
        compare(viewSpy.signalArguments[1][0], rows[4])
    }

    function test_isApprover_data() {
        const creator = { userName: "owner", authUserId: "u-owner" }
        const other = { userName: "guest", authUserId: "u-guest" }
        const domain = { creatorUserId: "u-owner", creator: "owner" }
        const users = [{ account: "ann@corp", authUserId: "u-ann", authUserName: "ann" }]
        return [
            { tag: "creator, applicant visible", user: creator, applicant: "u-ann", want: true },
            { tag: "creator, applicant not visible", user: creator, applicant: "u-zed",
              want: false },
            { tag: "another user, applicant visible", user: other, applicant: "u-ann",
              want: false },
            { tag: "another user, applicant not visible", user: other, applicant: "u-zed",
              want: false },
            { tag: "signed out, applicant visible", user: null, applicant: "u-ann", want: false },
            { tag: "signed out, applicant not visible", user: null, applicant: "u-zed",
              want: false }
        ].map(c => Object.assign(c, { domain: domain, users: users }))
    }

    function test_isApprover(data) {
        const rows = [{ instanceCode: "I1", instanceName: "lab", status: "待审核",
                        creatorUserId: data.applicant }]
        const card = makeCard("instances", rows, { currentUser: data.user,
                                                   visibleUsers: data.users,
                                                   domainData: data.domain })
        viewSpy.target = null
        viewSpy.signalName = "viewInstanceRequested"
        viewSpy.target = card
        viewSpy.clear()
        mouseClick(findChild(shownRows(card)[0], "viewLink"))
        compare(viewSpy.count, 1)
        compare(viewSpy.signalArguments[0][0], rows[0])
        compare(viewSpy.signalArguments[0][1], data.want)
        compare(card.isApprover(rows[0]), data.want)
    }

    function test_instanceCells() {
        const users = [{ account: "ann@corp", authUserId: "u-ann", authUserName: "ann" }]
        const card = makeCard("instances", [
            { instanceCode: "I1", instanceName: "lab", status: "已授权", creatorUserId: "u-ann",
              createdAt: "2026-05-27T14:58:09" },
            { id: "I2", name: "by-name", status: "运行中", creatorUserName: "bob",
              appliedTime: "2026-05-27 06:58:09" },
            { instanceCode: "I3", status: "未知状态(9)", user: "carol", createdAt: "" }
        ], { visibleUsers: users })
        const rows = shownRows(card)
        compare(rows.map(r => cellText(r, "applicantCell")), ["ann", "bob", "carol"])
        compare(rows.map(r => cellText(r, "nameCell")), ["lab", "by-name", ""])
        compare(rows.map(r => cellText(r, "timeCell")),
                ["2026-05-27 14:58", "2026-05-27 06:58", "-"])
        const badges = rows.map(r => item(r, "statusBadge"))
        compare(badges.map(b => b.displayText), ["Authorized", "Running", "未知状态(9)"])
        // Instances draw "已授权" in blue.
        compare(badges[0].statusStyle, Theme.Colors.statusColorBlue)
        compare(badges[1].statusStyle, Theme.Colors.statusColorGreen)
        compare(badges[2].statusStyle, Theme.Colors.defaultStatusColor)
        compare(findChildren(item(card, "tableHead"), "headCell").map(h => h.text),
                ["Applicant", "Instance Name", "Creation Time", "Status", "Actions"])
        compare(card.title, "Related Security Domain Instances")
        compare(findChild(rows[0], "viewLink").text, "View")
        // Fixed columns; the instance name takes the rest of the 952-pixel table.
        compare(card.columns.map(c => c.width), [140, 952 - 140 - 176 - 176 - 78, 176, 176, 78])
        compare(item(rows[0], "applicantCell").width, 140)
        compare(item(rows[0], "statusCell").width, 176)
    }

    function findChildren(parent, name) {
        const found = []
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                if (node.children[i].objectName === name)
                    found.push(node.children[i])
                walk(node.children[i])
            }
        }
        walk(parent)
        return found
    }

    function test_requestCells() {
        const whitelist = makeCard("whitelist", [
            { applyCode: "A1", applicantUserName: "ann", appName: "python3", instanceName: "lab",
              applyTime: "2026-05-27T14:58:09", status: "已授权",
              processes: [{ fileName: "/usr/bin/python3", isMaster: true },
                          { fileName: "argv[exact]: /usr/bin/python3\n/srv/train.py" }] },
            { id: "A2", applicant: "bob", appName: "tool", instanceName: "lab2",
              createdAt: "2026-05-26 08:00:00", status: "已过期",
              processes: [{ fileName: "/opt/tool", isMaster: true }] },
            { applyCode: "A3", appName: "raw", status: "已拒绝",
              rawFiles: [{ fileName: "argv[prefix]: /bin/run" }] }
        ])
        let rows = shownRows(whitelist)
        // A line break inside the command line shows as a mark, not as a blank.
        compare(rows.map(r => item(r, "appNameCell").value),
                ["/usr/bin/python3\u2039U+000A\u203A/srv/train.py", "tool", "/bin/run"])
        compare(rows.map(r => cellText(r, "applyCodeCell")), ["A1", "A2", "A3"])
        compare(rows.map(r => cellText(r, "applicantCell")), ["ann", "bob", ""])
        compare(rows.map(r => cellText(r, "instanceCell")), ["lab", "lab2", ""])
        compare(rows.map(r => cellText(r, "timeCell")),
                ["2026-05-27 14:58", "2026-05-26 08:00", "-"])
        // Requests keep the common colours: "已授权" in green.
        compare(item(rows[0], "statusBadge").statusStyle, Theme.Colors.statusColorGreen)
        compare(rows.map(r => item(r, "statusBadge").displayText),
                ["Authorized", "Expired", "Rejected"])
        compare(findChildren(item(whitelist, "tableHead"), "headCell").map(h => h.text),
                ["App ID", "Applicant", "App Name", "Instance", "Application Time", "Status",
                 "Actions"])
        compare(whitelist.title, "App Whitelist Review")

        const exports = makeCard("export", [
            { applyCode: "E1", applicantUserName: "ann", fileName: "report.csv",
              fileSize: 7332, instanceName: "lab", applyTime: "2026-05-27 14:58:09",
              status: "待审核" },
            { id: "E2", applicant: "bob", file_name: "dump.bin", fileSize: 1536,
              createdAt: "2026-05-27T06:00:00Z", status: "已授权" },
            { applyCode: "E3", fileName: "x", status: "已拒绝" }
        ])
        rows = shownRows(exports)
        // Each name fits its column whole.
        compare(rows.map(r => cellText(r, "fileNameCell")), ["report.csv", "dump.bin", "x"])
        compare(rows.map(r => cellText(r, "applyCodeCell")), ["E1", "E2", "E3"])
        compare(rows.map(r => cellText(r, "applicantCell")), ["ann", "bob", ""])
        compare(rows.map(r => cellText(r, "timeCell")),
                ["2026-05-27 14:58", "2026-05-27 14:00", "-"])
        compare(findChildren(item(exports, "tableHead"), "headCell").map(h => h.text),
                ["App ID", "Applicant", "File Name", "File Size", "Instance",
                 "Application Time", "Status", "Actions"])
        compare(exports.title, "File Export Review")
    }

    // The width of the detail page's cards: the 842-pixel content area less 24 on each side.
    readonly property int pageCardWidth: 794

    TextMetrics {
        id: cellMetrics
    }

    // The demo's seeded values on cards as wide as on the detail page, in both languages (the
    // time and status columns, and so the shared name columns, follow the language): a value
    // its column holds, less the cell's two margins, shows whole and offers no bubble; only a
    // value that does not fit is cut.
    function test_seededCells_data() {
        const rows = []
        const add = (kind, cell, row, whole) => {
            // `whole`: true, false, or by language.
            for (const language of ["en", "zh_cn"])
                rows.push({ tag: language + ": " + cell + " " + JSON.stringify(row), kind: kind,
                            cell: cell, row: row, language: language,
                            whole: typeof whole === "boolean" ? whole : whole[language] })
        }
        for (const name of ["Ledger review", "Audit workstation", "Reporting job", "Tax export",
                            "Trial analysis", "Cohort study 2023", "Interim report",
                            "Pilot study"])
            add("instances", "nameCell", { instanceCode: "I1", instanceName: name,
                                           status: "待审核" }, true)
        for (const applicant of ["Bob Analyst", "Carol Auditor"])
            add("instances", "applicantCell", { instanceCode: "I1", creatorUserName: applicant,
                                                status: "待审核" }, true)
        add("whitelist", "applyCodeCell", { applyCode: "APS1", status: "待审核" }, true)
        add("whitelist", "applicantCell", { applyCode: "APS1", applicantUserName: "bob",
                                            status: "待审核" }, true)
        // The English columns leave the name columns a little narrower.
        add("whitelist", "instanceCell", { applyCode: "APS1", instanceName: "Reporting job",
                                           status: "待审核" }, { "en": false, "zh_cn": true })
        add("whitelist", "appNameCell", {
                applyCode: "APS1", appName: "quarterly", status: "待审核",
                processes: [{ fileName: "argv[exact]: /opt/reports/bin/quarterly --input "
                                        + "/data/ledger.db --format pdf" },
                            { fileName: "quarterly", isMaster: true }] }, false)
        for (const applicant of ["bob", "carol"])
            add("export", "applicantCell", { applyCode: "APS2", applicantUserName: applicant,
                                             status: "待审核" }, true)
        for (const size of [73418, 251904])
            add("export", "fileSizeCell", { applyCode: "APS2", fileSize: size,
                                            status: "待审核" }, true)
        add("export", "fileNameCell", { applyCode: "APS2", fileName: "ledger-q3.csv",
                                        status: "待审核" }, false)
        add("export", "fileNameCell", { applyCode: "APS3", fileName: "trial-summary.xlsx",
                                        status: "待审核" }, false)
        add("export", "instanceCell", { applyCode: "APS2", instanceName: "Audit workstation",
                                        status: "待审核" }, false)
        add("export", "instanceCell", { applyCode: "APS3", instanceName: "Trial analysis",
                                        status: "待审核" }, false)
        return rows
    }

    function test_seededCells(data) {
        if (data.language !== "en") {
            LanguageManager.switchLanguage(data.language)
            InterfaceTexts.retranslate()
        }
        const card = makeCard(data.kind, [data.row], { width: pageCardWidth })
        const cell = item(shownRows(card)[0], data.cell)
        const label = findChild(cell, "label")
        cellMetrics.font = label.font
        cellMetrics.text = cell.value
        const room = cell.width - cell.leftMargin - cell.rightMargin
        // The rule, and the row's expectation under it.
        compare(cellMetrics.advanceWidth <= room, data.whole)
        compare(cell.truncated, !data.whole)
        if (data.whole) {
            compare(label.text, cell.value)
            verify(!label.truncated)
        } else {
            // Cut once: the fixed head and tail when they fit, else the value elided.
            verify(label.text !== cell.value || label.truncated)
            verify(label.text === cell.value || !label.truncated, "cut twice: " + label.text)
        }
        mouseMove(cell, cell.leftMargin + 2, cell.height / 2)
        compare(cell.showTooltip, !data.whole)
    }

    function test_sizes_data() {
        return [
            { tag: "7.16 kb", size: 7332, want: "7.16 kb" },
            { tag: "1.50 kb", size: 1536, want: "1.50 kb" },
            { tag: "bytes", size: 500, want: "500 b" },
            { tag: "megabytes", size: 3 * 1048576, want: "3.00 mb" },
            { tag: "gigabytes", size: 1.5 * 1073741824, want: "1.50 gb" },
            { tag: "terabytes", size: 2 * 1099511627776, want: "2.00 tb" },
            { tag: "missing", size: undefined, want: "-" }
        ]
    }

    function test_sizes(data) {
        const card = makeCard("export", [{ applyCode: "E1", fileSize: data.size,
                                           status: "待审核" }])
        const cell = item(shownRows(card)[0], "fileSizeCell")
        compare(cell.value, data.want)
        compare(cell.width, 62)
        // Up to seven display units the size shows whole, in its 62 pixels.
        if (data.want.length <= 7) {
            compare(findChild(cell, "label").text, data.want)
            verify(!cell.truncated, data.want + " is cut")
        }
    }

    // Values too wide for their columns take the fixed head and tail.
    function test_shorteningAndBubble_data() {
        return [
            { tag: "instance name, CJK counts two", kind: "instances", cell: "nameCell",
              row: { instanceCode: "I1", instanceName: "安全域实例名称很长".repeat(3),
                     status: "待审核" },
              shown: "安全域…称很长", truncated: true },
            { tag: "instance applicant within 12 units", kind: "instances",
              cell: "applicantCell", row: { instanceCode: "I1", creatorUserName: "数据ab分析员",
                                            status: "待审核" },
              shown: "数据ab分析员", truncated: false },
            { tag: "instance applicant, mixed", kind: "instances", cell: "applicantCell",
              row: { instanceCode: "I1", creatorUserName: "alice.wonderland@corp",
                     status: "待审核" },
              shown: "alice.…d@corp", truncated: true },
            { tag: "whitelist applicant, 4 and 4", kind: "whitelist", cell: "applicantCell",
              row: { applyCode: "A1", applicantUserName: "张三李四王五".repeat(2),
                     status: "待审核" },
              shown: "张三…王五", truncated: true },
            { tag: "whitelist app name, 8 units whole", kind: "whitelist", cell: "appNameCell",
              row: { applyCode: "A1", appName: "ab张三cd", status: "待审核" },
              shown: "ab张三cd", truncated: false },
            { tag: "whitelist apply code", kind: "whitelist", cell: "applyCodeCell",
              row: { applyCode: "AP20260527001", status: "待审核" },
              shown: "AP20…7001", truncated: true },
            { tag: "export file name", kind: "export", cell: "fileNameCell",
              row: { applyCode: "E1", fileName: "季度财务报表汇总.xlsx", status: "待审核" },
              shown: "季度…xlsx", truncated: true },
            { tag: "export instance", kind: "export", cell: "instanceCell",
              row: { applyCode: "E1", instanceName: "研究归档实例".repeat(2),
                     status: "待审核" },
              shown: "研究…实例", truncated: true }
        ]
    }

    function test_shorteningAndBubble(data) {
        const card = makeCard(data.kind, [data.row])
        const cell = item(shownRows(card)[0], data.cell)
        compare(findChild(cell, "label").text, data.shown)
        compare(cell.truncated, data.truncated)
        mouseMove(cell, cell.leftMargin + 2, cell.height / 2)
        compare(cell.showTooltip, data.truncated)
        const bubbles = findChildren(testCase.Window.contentItem, "").filter(b => b.z === 99999)
        compare(bubbles.length, data.truncated ? 1 : 0)
        if (data.truncated) {
            const texts = []
            const walk = node => {
                if (node.text !== undefined)
                    texts.push(node.text)
                for (let i = 0; i < node.children.length; ++i)
                    walk(node.children[i])
            }
            walk(bubbles[0])
            verify(texts.indexOf(cell.value) >= 0, "the whole text: " + texts)
            // Inside the card.
            const origin = bubbles[0].mapToItem(card, 0, 0)
            verify(origin.x >= 0 && origin.x + bubbles[0].width <= card.width)
        }
    }

    // A badge its column cuts (a status word the column was not measured for) shows its whole
    // label in a bubble over the badge, inside the card.
    function test_cutStatusBadgeBubble() {
        const card = makeCard("export", [{ applyCode: "E1", status: "未知状态(4294967295)" },
                                         { applyCode: "E2", status: "已拒绝" }])
        const rows = shownRows(card)
        const cut = item(rows[0], "statusCell")
        const whole = item(rows[1], "statusCell")
        verify(cut.truncated)
        verify(!whole.truncated)
        const bubble = item(cut, "statusBubble")
        verify(!bubble.visible)
        mouseMove(cut.badge, cut.badge.width / 2, cut.badge.height / 2)
        tryCompare(bubble, "opened", true)
        compare(bubble.text, "未知状态(4294967295)")
        compare(bubble.contentItem.text, "未知状态(4294967295)")
        verify(bubble.width <= 400)
        const origin = bubble.contentItem.mapToItem(card, 0, 0)
        verify(origin.x >= 0 && origin.x + bubble.contentItem.width <= card.width,
               "inside the card: " + origin.x)
        // Above the badge.
        const badgeTop = cut.badge.mapToItem(card, 0, 0).y
        verify(origin.y < badgeTop, origin.y + " " + badgeTop)
        mouseMove(whole.badge, whole.badge.width / 2, whole.badge.height / 2)
        tryCompare(bubble, "visible", false)
        verify(!item(whole, "statusBubble").visible)
    }

    // The time column: a formatted time in the rows' font plus 30; the status column: the widest
    // translated label in the badges' font plus 28; the name columns share the rest.
    function test_requestColumnWidths_data() {
        return [
            { tag: "whitelist", kind: "whitelist", words: ["待审核", "已授权", "已拒绝", "已过期"],
              fixed: [100, 64], names: [1, 2, 3], time: 4, status: 5 },
            { tag: "export", kind: "export", words: ["待审核", "已授权", "已拒绝"],
              fixed: [100, 62, 64], names: [1, 2, 4], time: 5, status: 6 }
        ]
    }

    function test_requestColumnWidths(data) {
        const card = makeCard(data.kind, makeRows(data.kind, 1))
        const widths = card.columns.map(c => c.width)
        compare(widths[data.time], Math.ceil(bodyMetrics.advanceWidth("2026-05-27 14:58")) + 30)
        compare(widths[data.status], statusWidth(data.words))
        const share = (952 - widths[data.time] - widths[data.status]
                       - data.fixed.reduce((a, b) => a + b, 0)) / 3
        for (const n of data.names)
            fuzzyCompare(widths[n], share, 0.001)
        verify(share > 28)
        // Narrow, the name columns keep 28 pixels each.
        card.width = 300
        for (const n of data.names)
            compare(card.columns[n].width, 28)
    }

    FontMetrics {
        id: bodyMetrics
        font.pixelSize: Theme.Typography.body
    }

    FontMetrics {
        id: badgeMetrics
        font.pixelSize: Theme.Typography.small
        font.weight: Font.Medium
    }

    function statusWidth(words) {
        return Math.ceil(Math.max.apply(null, words.map(
            w => badgeMetrics.advanceWidth(Theme.Colors.translateStatus(w))))) + 28
    }

    // In English "Pending Review" is the widest label; in Chinese every status shows as the
    // bridge's own word, so the widest of those words sets the column; it follows the switch
    // both ways.
    function test_statusColumnFollowsTheLanguage_data() {
        return [
            { tag: "whitelist", kind: "whitelist", status: 5,
              words: ["待审核", "已授权", "已拒绝", "已过期"] },
            { tag: "export", kind: "export", status: 6, words: ["待审核", "已授权", "已拒绝"] }
        ]
    }

    function test_statusColumnFollowsTheLanguage(data) {
        const card = makeCard(data.kind, makeRows(data.kind, 1))
        const english = statusWidth(data.words)
        compare(card.columns[data.status].width, english)
        compare(english, Math.ceil(badgeMetrics.advanceWidth("Pending Review")) + 28)
        const badge = item(shownRows(card)[0], "statusBadge")
        compare(badge.displayText, "Pending Review")
        verify(!badge.truncated)

        LanguageManager.switchLanguage("zh_cn")
        InterfaceTexts.retranslate()
        compare(Theme.Colors.translateStatus("待审核"), "待审核")
        const chinese = statusWidth(data.words)
        compare(chinese, Math.ceil(Math.max.apply(null, data.words.map(
            w => badgeMetrics.advanceWidth(w)))) + 28)
        verify(chinese !== english)
        tryVerify(() => card.columns[data.status].width === chinese)
        tryCompare(badge, "displayText", "待审核")
        verify(!badge.truncated)
        compare(item(card, "statusCell").width, chinese)

        LanguageManager.switchLanguage("en")
        InterfaceTexts.retranslate()
        tryVerify(() => card.columns[data.status].width === english)
    }
}
