import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.TestSupport 1.0

// Sidebar with the real AppConfig (AppConfigContext.cpp): the heading's address lands in the
// runner's recording URL handlers.
TestCase {
    id: testCase
    name: "Sidebar"
    width: 600
    height: 720
    visible: true
    when: windowShown

    readonly property color selectedFill: "#c2d8ef"
    readonly property color hoverFill: "#d6e8f5"

    Component {
        id: sidebarComponent
        Sidebar {
            height: 700
            width: preferredWidth
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        Harness.clearOpenedUrls()
    }

    function domain(code, name, status, archived, pubKey) {
        const entry = { "domainCode": code, "name": name, "isArchived": !!archived }
        if (status !== undefined)
            entry.status = status
        entry.pubKey = pubKey === undefined ? "04" + code : pubKey
        return entry
    }

    function createSidebar(properties) {
        const sidebar = createTemporaryObject(sidebarComponent, testCase, properties || {})
        verify(sidebar)
        return sidebar
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // The domain rows of a section ("domainRows" or "archiveRows"), top to bottom.
    function rows(sidebar, column) {
        const list = []
        const children = item(sidebar, column).children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].domainCode !== undefined)
                list.push(children[i])
        }
        return list
    }

    function rowNames(sidebar, column) {
        return rows(sidebar, column).map(r => findChild(r, "nameText").text)
    }

    function rowOf(sidebar, code) {
        for (const column of ["domainRows", "archiveRows"]) {
            for (const r of rows(sidebar, column)) {
                if (r.domainCode === code)
                    return r
            }
        }
        return null
    }

    function waitForSections(sidebar) {
        const domainSection = item(sidebar, "domainSection")
        const archiveSection = item(sidebar, "archiveSection")
        tryVerify(() => domainSection.height === (sidebar.domainSectionExpanded
                                                  ? 44 + 32 * sidebar.activeDomains.count : 36), 2000)
        if (archiveSection.visible)
            tryVerify(() => archiveSection.height === (sidebar.archiveSectionExpanded
                                                       ? 44 + 32 * sidebar.archivedDomains.count : 36), 2000)
    }

    function test_theListSplitsIntoTheTwoSections_data() {
        return [
            { tag: "no archived domain: no Archive section",
              list: [domain("D1", "alpha"), domain("D2", "beta")],
              active: ["alpha", "beta"], archived: [], archive: false },
            { tag: "both kinds, in the list's order",
              list: [domain("D1", "alpha"), domain("D2", "beta", "正常", true),
                     domain("D3", "gamma"), domain("D4", "delta", "已关闭", true)],
              active: ["alpha", "gamma"], archived: ["beta", "delta"], archive: true },
            { tag: "only archived domains: Security Domain keeps its header",
              list: [domain("D1", "alpha", "正常", true)],
              active: [], archived: ["alpha"], archive: true },
            { tag: "empty list", list: [], active: [], archived: [], archive: false },
            { tag: "holes in the list are skipped",
              list: [null, domain("D1", "alpha"), undefined],
              active: ["alpha"], archived: [], archive: false }
        ]
    }

    function test_theListSplitsIntoTheTwoSections(data) {
        const sidebar = createSidebar({ domainList: data.list })
        compare(sidebar.activeDomains.items().map(d => d.name), data.active)
        compare(sidebar.archivedDomains.items().map(d => d.name), data.archived)
        compare(item(sidebar, "archiveSection").visible, data.archive)
        compare(rowNames(sidebar, "domainRows"), data.active)
        compare(rowNames(sidebar, "archiveRows"), data.archived)
        // Security Domain starts expanded, Archive collapsed.
        verify(sidebar.domainSectionExpanded)
        verify(!sidebar.archiveSectionExpanded)
        waitForSections(sidebar)
        compare(item(sidebar, "domainSection").height, 44 + 32 * data.active.length)
        if (data.archive)
            compare(item(sidebar, "archiveSection").height, 36)
    }

    // Archiving the last active domain: the Archive section appears and Security Domain keeps
    // only its header; the selection follows the domain into the archive.
    function test_archivingTheLastActiveDomain() {
        const sidebar = createSidebar({ domainList: [domain("D1", "alpha")], selectedDomainCode: "D1" })
        verify(!item(sidebar, "archiveSection").visible)
        verify(Qt.colorEqual(rowOf(sidebar, "D1").color, selectedFill))

        sidebar.domainList = [domain("D1", "alpha", "正常", true)]
        verify(item(sidebar, "archiveSection").visible)
        compare(rows(sidebar, "domainRows").length, 0)
        waitForSections(sidebar)
        compare(item(sidebar, "domainSection").height, 44)

        mouseClick(item(sidebar, "archiveToggle"))
        verify(sidebar.archiveSectionExpanded)
        waitForSections(sidebar)
        compare(item(sidebar, "archiveSection").height, 44 + 32)
        const row = rowOf(sidebar, "D1")
        verify(row.selected)
        verify(Qt.colorEqual(row.color, selectedFill))
        verify(Qt.colorEqual(findChild(row, "nameText").color, "#0F4C81"))

        // And back out of the archive.
        sidebar.domainList = [domain("D2", "beta"), domain("D1", "alpha")]
        verify(!item(sidebar, "archiveSection").visible)
        verify(rowOf(sidebar, "D1").selected)
        verify(!rowOf(sidebar, "D2").selected)
    }

    function test_selectionLook() {
        const sidebar = createSidebar({ domainList: [domain("D1", "alpha"), domain("D2", "beta")] })
        for (const r of rows(sidebar, "domainRows")) {
            verify(!r.selected, "nothing selected with an empty code")
            compare(r.color.a, 0)
        }
        sidebar.selectedDomainCode = "D2"
        const selected = rowOf(sidebar, "D2")
        const other = rowOf(sidebar, "D1")
        verify(Qt.colorEqual(selected.color, selectedFill))
        const name = findChild(selected, "nameText")
        verify(Qt.colorEqual(name.color, "#0F4C81"))
        compare(name.font.weight, Font.Medium)
        compare(findChild(other, "nameText").font.weight, Font.Normal)

        // Hover fills the row under the pointer; the selected row keeps its own fill.
        mouseMove(other, 40, 16)
        tryVerify(() => Qt.colorEqual(other.color, hoverFill))
        mouseMove(selected, 40, 16)
        tryVerify(() => other.color.a === 0)
        verify(Qt.colorEqual(selected.color, selectedFill))
    }

    // The dot has the status's dot colour; a domain without a status counts as running.
    function test_statusDot_data() {
        return [
            { tag: "no status", status: undefined, dot: "#00C950" },
            { tag: "empty status", status: "", dot: "#00C950" },
            { tag: "正常", status: "正常", dot: "#00C950" },
            { tag: "已关闭", status: "已关闭", dot: "#90A1B9" },
            { tag: "创建失败", status: "创建失败", dot: "#D4183D" },
            { tag: "unknown", status: "奇怪", dot: "#90A1B9" }
        ]
    }

    function test_statusDot(data) {
        const sidebar = createSidebar({ domainList: [domain("D1", "alpha", data.status)] })
        const dot = findChild(rowOf(sidebar, "D1"), "statusDot")
        compare(dot.width, 8)
        verify(Qt.colorEqual(dot.color, data.dot), String(dot.color))
    }

    function test_clickingARowSelectsItsDomain_data() {
        return [
            { tag: "full entry", entry: domain("D1", "alpha", "正常", false, "04abcdef"),
              expected: ["D1", "04abcdef", "alpha"] },
            { tag: "no public key", entry: { "domainCode": "D2", "name": "beta" },
              expected: ["D2", "", "beta"] },
            { tag: "archived row", entry: domain("D3", "gamma", "正常", true, "04ff"),
              expected: ["D3", "04ff", "gamma"] }
        ]
    }

    function test_clickingARowSelectsItsDomain(data) {
        const sidebar = createSidebar({ domainList: [data.entry] })
        sidebar.archiveSectionExpanded = true
        waitForSections(sidebar)
        const selected = spy(sidebar, "domainSelected")
        mouseClick(rowOf(sidebar, data.entry.domainCode))
        compare(selected.count, 1)
        compare(Array.from(selected.signalArguments[0]), data.expected)
        // The sidebar does not select by itself: the main window sets selectedDomainCode.
        compare(sidebar.selectedDomainCode, "")
    }

    function test_headingOpensTheMakersSite() {
        const sidebar = createSidebar()
        const heading = item(sidebar, "heading")
        compare(heading.text, AppConfig.vendorCompanyName())
        compare(heading.text, "Quorvel")
        mouseClick(heading)
        compare(Harness.openedUrls(), [AppConfig.vendorUrl()])
        compare(Harness.openedUrls(), ["http://127.0.0.1:18085/vendor"])
    }

    function test_preferredWidthFollowsTheHeading() {
        const sidebar = createSidebar()
        compare(sidebar.preferredWidth, 232)
        compare(sidebar.width, 232)
        sidebar.title = "Quorvel Confidential Computing Laboratories International"
        const heading = item(sidebar, "heading")
        verify(heading.implicitWidth + 32 > 232)
        compare(sidebar.preferredWidth, heading.implicitWidth + 32)
        compare(sidebar.width, sidebar.preferredWidth)
        // The heading stays on one line.
        compare(heading.lineCount, 1)
    }

    function test_createDomainButton() {
        const sidebar = createSidebar()
        const requested = spy(sidebar, "createDomainRequested")
        const button = item(sidebar, "createDomainButton")
        compare(button.y, 68)
        compare(button.x, 12)
        compare(button.width, sidebar.width - 24)
        compare(button.text, "Create Security Domain")
        mouseClick(button)
        compare(requested.count, 1)
    }

    function test_sectionsToggle() {
        const sidebar = createSidebar({ domainList: [domain("D1", "alpha"), domain("D2", "beta", "正常", true)] })
        const arrow = item(sidebar, "domainArrow")
        compare(arrow.rotation, 0)
        mouseClick(item(sidebar, "domainToggle"))
        verify(!sidebar.domainSectionExpanded)
        tryCompare(arrow, "rotation", -90)
        waitForSections(sidebar)
        compare(item(sidebar, "domainSection").height, 36)
        mouseClick(item(sidebar, "domainToggle"))
        verify(sidebar.domainSectionExpanded)
        tryCompare(arrow, "rotation", 0)

        // The archive header toggles from anywhere on it.
        const archiveArrow = item(sidebar, "archiveArrow")
        compare(archiveArrow.rotation, -90)
        const header = item(sidebar, "archiveHeader")
        mouseClick(header, header.width - 10, header.height / 2)
        verify(sidebar.archiveSectionExpanded)
        tryCompare(archiveArrow, "rotation", 0)
        // The refresh button does not toggle the section.
        const refreshed = spy(sidebar, "refreshDomainsRequested")
        mouseClick(item(sidebar, "refreshButton"))
        compare(refreshed.count, 1)
        verify(sidebar.domainSectionExpanded)
    }

    // Every click turns the icon at least 800 ms; a second click restarts that time; the icon
    // turns as long as the list is being reloaded and then returns to 0°.
    function test_refreshButtonMinimumTurn() {
        const sidebar = createSidebar()
        const button = item(sidebar, "refreshButton")
        const requested = spy(sidebar, "refreshDomainsRequested")
        verify(!button.turning)
        compare(button.icon.rotation, 0)

        // Each time is taken before its click, so the turn's timer cannot have started earlier; the
        // 10 ms allowed below are the animation clock's last tick, from which a Qt Quick timer counts.
        const first = Date.now()
        mouseClick(button)
        compare(requested.count, 1)
        verify(button.turning)
        tryVerify(() => button.icon.rotation > 0, 1000)
        wait(300)
        const second = Date.now()
        mouseClick(button)
        compare(requested.count, 2)
        verify(button.turning)
        tryCompare(button, "turning", false, 5000)
        const stopped = Date.now()
        verify(stopped - second >= 790, "turned " + (stopped - second) + " ms after the second click")
        verify(stopped - first >= 1090, "turned " + (stopped - first) + " ms in all")
        compare(button.icon.rotation, 0)
    }

    function test_refreshTurnsWhileTheListReloads() {
        const sidebar = createSidebar()
        const button = item(sidebar, "refreshButton")
        sidebar.domainRefreshing = true
        verify(button.turning)
        wait(1000)
        verify(button.turning, "turning past the minimum while reloading")
        verify(button.icon.rotation >= 0 && button.icon.rotation <= 360)
        sidebar.domainRefreshing = false
        verify(!button.turning)
        compare(button.icon.rotation, 0)
    }

    function test_refreshIconLook() {
        const sidebar = createSidebar()
        const button = item(sidebar, "refreshButton")
        compare(button.width, 20)
        compare(button.icon.width, 16)
        compare(button.icon.opacity, 0.7)
        mouseMove(button, 10, 10)
        tryCompare(button.icon, "opacity", 1)
        mousePress(button, 10, 10)
        compare(button.icon.opacity, 0.5)
        compare(button.icon.scale, 0.85)
        mouseRelease(button, 10, 10)
        compare(button.icon.scale, 1)
    }

    // Hovering a row with a shortened name shows the whole name 8 pixels above it.
    function test_nameBubble() {
        const longName = "research-archive-of-the-northern-laboratories-2024-final"
        const sidebar = createSidebar({ domainList: [domain("D1", "alpha"), domain("D2", longName)] })
        const bubble = item(sidebar, "nameBubble")
        const shortRow = rowOf(sidebar, "D1")
        const longRow = rowOf(sidebar, "D2")
        verify(!shortRow.nameTruncated)
        verify(longRow.nameTruncated)

        mouseMove(shortRow, 40, 16)
        wait(100)
        verify(!bubble.visible, "no bubble for a name shown whole")

        mouseMove(longRow, 60, 16)
        tryCompare(bubble, "visible", true)
        const name = findChild(longRow, "nameText")
        compare(bubble.target, name)
        compare(bubble.text, longName)
        verify(Qt.colorEqual(bubble.background.color, "#1e5a8e"))
        verify(bubble.width >= 120)
        verify(bubble.width <= Math.max(160, testCase.width - 16))
        const bubbleBottom = bubble.y + bubble.height
        compare(bubbleBottom, -8)

        mouseMove(testCase, testCase.width - 10, testCase.height - 10)
        tryCompare(bubble, "visible", false)
    }

    // The user line passes the menu's requests on.
    function test_navSignalsPassThrough() {
        const sidebar = createSidebar({ currentUser: { "displayName": "Alice", "userName": "alice" },
                                        unreadMessageCount: 3 })
        const nav = item(sidebar, "sidebarNav")
        compare(nav.currentUser.displayName, "Alice")
        compare(nav.unreadMessageCount, 3)
        compare(nav.y + nav.height, sidebar.height - 1)
        const pages = spy(sidebar, "pageRequested")
        const logout = spy(sidebar, "logoutRequested")
        const minimize = spy(sidebar, "minimizeWindowRequested")
        mouseClick(item(nav, "openArea"))
        mouseClick(item(nav, "settingsEntry"))
        mouseClick(item(nav, "openArea"))
        mouseClick(item(nav, "userInfoEntry"))
        mouseClick(item(nav, "openArea"))
        mouseClick(item(nav, "logoutEntry"))
        compare(pages.count, 1)
        compare(Array.from(pages.signalArguments[0]), ["settings"])
        compare(minimize.count, 1)
        compare(logout.count, 1)
    }

    // Many domains scroll inside the navigation area, which ends 8 pixels above the user line.
    function test_navigationAreaScrolls() {
        const list = []
        for (let i = 0; i < 40; ++i)
            list.push(domain("D" + i, "domain " + i))
        const sidebar = createSidebar({ domainList: list })
        const navigation = item(sidebar, "navigation")
        const nav = item(sidebar, "sidebarNav")
        compare(navigation.y, 116)
        compare(navigation.y + navigation.height, nav.y - 8)
        waitForSections(sidebar)
        verify(navigation.contentHeight > navigation.height)
        verify(navigation.clip)
        navigation.contentY = navigation.contentHeight - navigation.height
        const last = rowOf(sidebar, "D39")
        const selected = spy(sidebar, "domainSelected")
        mouseClick(last)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], "D39")
    }

    // A row cut off at the list's bottom edge, its lower part hidden above and under the user's
    // line, takes a click anywhere on the part that shows.
    function test_aRowCutOffAboveTheUsersLineTakesAClickOnItsShownPart_data() {
        return [
            { tag: "4 pixels shown", shown: 4 },
            { tag: "half shown", shown: 16 },
            { tag: "28 pixels shown", shown: 28 }
        ]
    }

    function test_aRowCutOffAboveTheUsersLineTakesAClickOnItsShownPart(data) {
        const list = []
        for (let i = 0; i < 1000; ++i)
            list.push(domain("D" + i, "domain " + i))
        const sidebar = createSidebar({ domainList: list })
        const navigation = item(sidebar, "navigation")
        const nav = item(sidebar, "sidebarNav")
        waitForSections(sidebar)
        const rowsItem = item(sidebar, "domainRows")
        navigation.contentY = rowsItem.y + 100 * 32 + data.shown - navigation.height
        const row = rowOf(sidebar, "D100")
        verify(row, "row 100 built")
        const bottom = navigation.mapToItem(testCase, 0, navigation.height).y
        const top = row.mapToItem(testCase, 0, 0).y
        compare(bottom - top, data.shown)
        verify(nav.mapToItem(testCase, 0, 0).y > bottom)
        // The shown part's first, middle and last line of pixels.
        for (const y of [top, top + data.shown / 2, bottom - 1]) {
            const selected = spy(sidebar, "domainSelected")
            mouseClick(testCase, row.mapToItem(testCase, 40, 0).x, y)
            compare(selected.count, 1, "click at " + (y - top) + " below the row's top")
            compare(selected.signalArguments[0][0], "D100")
        }
    }

    // A long list builds only the rows in and near the view; scrolling builds the rows that come
    // into view at their places, and a row reached so is hovered and clicked like any other.
    function test_longListBuildsTheRowsInView_data() {
        return [
            { tag: "top", index: 0 },
            { tag: "middle", index: 500 },
            { tag: "end", index: 999 }
        ]
    }

    function test_longListBuildsTheRowsInView(data) {
        const list = []
        for (let i = 0; i < 1000; ++i)
            list.push(domain("D" + i, "domain " + i))
        const sidebar = createSidebar({ domainList: list })
        const navigation = item(sidebar, "navigation")
        waitForSections(sidebar)
        compare(navigation.contentHeight, 44 + 32 * 1000)
        verify(rows(sidebar, "domainRows").length < 60, rows(sidebar, "domainRows").length + " rows built")

        const rowsItem = item(sidebar, "domainRows")
        navigation.contentY = Math.min(navigation.contentHeight - navigation.height,
                                       rowsItem.y + data.index * 32)
        const row = rowOf(sidebar, "D" + data.index)
        verify(row, "row " + data.index + " built")
        compare(row.y, data.index * 32)
        compare(findChild(row, "nameText").text, "domain " + data.index)
        const shown = rows(sidebar, "domainRows")
        verify(shown.length < 60, shown.length + " rows built")
        // The rows built are consecutive and in order, each at its own place.
        for (let i = 1; i < shown.length; ++i)
            compare(shown[i].y, shown[i - 1].y + 32)
        compare(Number(shown[0].domainCode.substring(1)), shown[0].y / 32)

        mouseMove(row, 40, 16)
        tryVerify(() => Qt.colorEqual(row.color, hoverFill))
        const selected = spy(sidebar, "domainSelected")
        mouseClick(row)
        compare(selected.count, 1)
        compare(Array.from(selected.signalArguments[0]), ["D" + data.index, "04D" + data.index,
                                                          "domain " + data.index])
    }
}
