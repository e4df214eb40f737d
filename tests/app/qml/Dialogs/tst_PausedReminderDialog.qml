import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.TestSupport
import Coffrel.Theme 1.0 as Theme

// PausedReminderDialog: its texts as tables, the link to the bills page (recorded by the
// runner's URL handlers), the elided names with their tooltip, the title and the width rule.
TestCase {
    id: testCase
    name: "PausedReminderDialog"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        PausedReminderDialog {}
    }

    // A data manager of the test's own, so the theme's singleton stays untouched.
    Component {
        id: managerComponent
        QtObject {
            property var arrearsOverviewData: ({})
        }
    }

    Item {
        id: narrowParent
        width: 300
        height: 500
    }

    function init() {
        Harness.clearOpenedUrls()
    }

    function makeDialog(properties, parentItem) {
        const dialog = createTemporaryObject(dialogComponent,
                                             parentItem === undefined ? testCase : parentItem,
                                             properties || {})
        verify(dialog)
        return dialog
    }

    function openDialog(properties) {
        const dialog = makeDialog(properties)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // A point on the link of a rich text, in the text's coordinates.
    function linkPoint(text) {
        for (let y = 1; y < text.height; y += 2) {
            for (let x = 1; x < text.width; x += 2) {
                if (text.linkAt(x, y) !== "")
                    return Qt.point(x, y)
            }
        }
        fail("no link in " + text.text)
    }

    function test_instanceNamesText_data() {
        return [
            { tag: "none", names: [], text: "-" },
            { tag: "no list", names: null, text: "-" },
            { tag: "one", names: ["A"], text: "A" },
            { tag: "two", names: ["A", "B"], text: "A、B" },
            { tag: "repeat trimmed, more than two", names: ["A", " A ", "B", "C"], text: "A、B..." },
            { tag: "only blanks", names: ["", "  ", null, undefined], text: "-" },
            { tag: "first occurrence keeps its place", names: [" B ", "A", "B"], text: "B、A" },
            { tag: "numbers as text", names: [7, 8.5], text: "7、8.5" },
            { tag: "Chinese names", names: ["研发实例", "财务实例", "法务实例"], text: "研发实例、财务实例..." }
        ]
    }

    function test_instanceNamesText(data) {
        const dialog = makeDialog({ focusInstanceNames: data.names })
        compare(dialog.instanceNamesText, data.text)
    }

    function test_balanceText_data() {
        return [
            { tag: "number", overview: { balance: 12.5 }, text: "12.50" },
            { tag: "whole number", overview: { balance: 3 }, text: "3.00" },
            { tag: "zero", overview: { balance: 0 }, text: "0.00" },
            { tag: "negative", overview: { balance: -8.456 }, text: "-8.46" },
            { tag: "numeric text", overview: { balance: "12.5" }, text: "12.50" },
            { tag: "other text", overview: { balance: "about 30" }, text: "about 30" },
            { tag: "blank text", overview: { balance: "  " }, text: "  " },
            { tag: "empty text", overview: { balance: "" }, text: "-" },
            { tag: "null", overview: { balance: null }, text: "-" },
            { tag: "missing", overview: { isArrears: true }, text: "-" },
            { tag: "no overview", overview: null, text: "-" },
            { tag: "no data manager", overview: "none", text: "-" }
        ]
    }

    function test_balanceText(data) {
        let manager = null
        if (data.overview !== "none") {
            manager = createTemporaryObject(managerComponent, testCase)
            manager.arrearsOverviewData = data.overview
        }
        const dialog = makeDialog({ dataManager: manager })
        compare(dialog.balanceText, data.text)
        const shown = item(dialog, "balanceValue")
        compare(shown.text, data.text)
        verify(Qt.colorEqual(shown.color, "#bb4d00"))
        compare(shown.font.weight, 600)
    }

    function test_balanceFollowsTheThemesDataManager() {
        const before = Theme.DataManager.arrearsOverviewData
        const dialog = makeDialog()
        compare(dialog.dataManager, Theme.DataManager)
        Theme.DataManager.arrearsOverviewData = { isPaused: true, balance: "99.1" }
        compare(dialog.balanceText, "99.10")
        Theme.DataManager.arrearsOverviewData = ({})
        compare(dialog.balanceText, "-")
        Theme.DataManager.arrearsOverviewData = before
    }

    function test_titleMessageAndWidth_data() {
        return [
            { tag: "wide parent", parentItem: "testCase", width: 460 },
            { tag: "narrow parent", parentItem: "narrow", width: 276 },
            { tag: "no parent", parentItem: "none", width: 460 }
        ]
    }

    function test_titleMessageAndWidth(data) {
        const parentItem = data.parentItem === "testCase" ? testCase
                         : data.parentItem === "narrow" ? narrowParent : null
        const dialog = makeDialog({}, parentItem)
        compare(dialog.title, "Balance Reminder")
        compare(dialog.width, data.width)
        compare(dialog.reminderMessage,
                "Account overdue. Please recharge on the <a href=\"bill\"><u><b>My Bills</b></u></a> page to continue.")
        verify(dialog.focus)
    }

    function test_widthFollowsTheParent() {
        const dialog = makeDialog({}, narrowParent)
        narrowParent.width = 200
        compare(dialog.width, 176)
        narrowParent.width = 1000
        compare(dialog.width, 460)
        narrowParent.width = 300
    }

    function test_linkOpensTheBillsPageAndCloses_data() {
        return [
            { tag: "given address", billUrl: "https://pay.example.invalid/wallet?tab=bills" },
            { tag: "empty address", billUrl: "" },
            { tag: "default address", billUrl: undefined }
        ]
    }

    function test_linkOpensTheBillsPageAndCloses(data) {
        const defaultUrl = makeDialog().billUrl
        verify(/^https?:\/\/.+\/wallet$/.test(defaultUrl), defaultUrl)
        const dialog = openDialog(data.billUrl === undefined ? {} : { billUrl: data.billUrl })
        const text = item(dialog, "messageText")
        compare(text.textFormat, Text.RichText)
        const point = linkPoint(text)
        compare(text.linkAt(point.x, point.y), "bill")
        mouseClick(text, point.x, point.y)
        tryCompare(dialog, "visible", false)
        const expected = data.billUrl === undefined || data.billUrl === "" ? defaultUrl
                                                                             : data.billUrl
        compare(Harness.openedUrls(), [expected])
    }

    function test_pointerIsAHandOverTheLinkOnly() {
        const dialog = openDialog()
        const text = item(dialog, "messageText")
        const hover = findChild(text, "linkHover")
        verify(hover)
        const point = linkPoint(text)
        mouseMove(text, point.x, point.y)
        tryCompare(text, "hoveredLink", "bill")
        compare(hover.cursorShape, Qt.PointingHandCursor)
        mouseMove(text, 2, 2)
        tryCompare(text, "hoveredLink", "")
        compare(hover.cursorShape, Qt.ArrowCursor)
    }

    function test_pressOutsideTheLinkDoesNothing() {
        const dialog = openDialog({ billUrl: "https://pay.example.invalid/wallet" })
        const text = item(dialog, "messageText")
        mouseClick(text, 2, 2)
        wait(50)
        verify(dialog.visible)
        compare(Harness.openedUrls(), [])
    }

    function test_longNamesAreElidedWithATooltip() {
        const longName = "research-archive-" + "x".repeat(120)
        const dialog = openDialog({ focusInstanceNames: [longName, "finance"] })
        const names = item(dialog, "namesText")
        compare(names.text, longName + "、finance")
        compare(names.textFormat, Text.PlainText)
        tryCompare(names, "truncated", true)
        verify(names.width < names.implicitWidth)
        const tip = findChild(names, "namesToolTip")
        verify(tip)
        // Shown after 300 ms of hovering, not at once (a busy machine only makes it later).
        const start = Date.now()
        mouseMove(names, names.width / 2, names.height / 2)
        verify(!tip.visible)
        tryCompare(tip, "visible", true, 5000)
        verify(Date.now() - start >= 250, "shown after " + (Date.now() - start) + " ms")
        compare(tip.contentItem.text, longName + "、finance")
        mouseMove(testCase, 5, 5)
        tryCompare(tip, "visible", false)
    }

    // The link reads like every other link of the console: the theme's colour, its words on
    // one line.
    function test_linkLooksLikeTheConsolesLinks() {
        const dialog = openDialog()
        const text = item(dialog, "messageText")
        verify(Qt.colorEqual(text.linkColor, Theme.Colors.primary), String(text.linkColor))
        const rows = []
        for (let y = 1; y < text.height; y += 1) {
            for (let x = 1; x < text.width; x += 2) {
                if (text.linkAt(x, y) === "bill") {
                    rows.push(y)
                    break
                }
            }
        }
        verify(rows.length > 0, "no link in " + text.text)
        const lineHeight = text.contentHeight / text.lineCount
        verify(rows[rows.length - 1] - rows[0] < lineHeight,
               "the link spans rows " + rows[0] + ".." + rows[rows.length - 1])
    }

    // The names tooltip is the console's own bubble, and names stay plain text in it.
    function test_namesTooltipIsTheConsolesBubble() {
        const longName = "<b>archive</b>-" + "x".repeat(120)
        const dialog = openDialog({ focusInstanceNames: [longName] })
        const names = item(dialog, "namesText")
        tryCompare(names, "truncated", true)
        const tip = findChild(names, "namesToolTip")
        verify(Qt.colorEqual(tip.bubbleColor, "#1a3d6e"))
        compare(tip.contentItem.textFormat, Text.PlainText)
        mouseMove(names, names.width / 2, names.height / 2)
        tryCompare(tip, "visible", true, 5000)
        compare(tip.contentItem.text, longName)
        verify(tip.y < 0, "above the names, not over the notice's border")
    }

    function test_shortNamesHaveNoTooltip() {
        const dialog = openDialog({ focusInstanceNames: ["A", "B"] })
        const names = item(dialog, "namesText")
        verify(!names.truncated)
        const tip = findChild(names, "namesToolTip")
        mouseMove(names, 2, names.height / 2)
        wait(500)
        verify(!tip.visible)
    }
}
