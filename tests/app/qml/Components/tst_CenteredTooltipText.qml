import QtQuick
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "CenteredTooltipText"
    width: 800
    height: 600
    visible: true
    when: windowShown

    // Three CJK characters and three letters: 9 display units.
    readonly property string mixed: "中文字abc"

    Component {
        id: cellComponent
        CenteredTooltipText {
            height: 32
        }
    }

    // A cell inside a clipping panel that is also the bubble's bounds.
    Component {
        id: panelComponent
        Rectangle {
            property alias cell: cell
            x: 100
            y: 100
            width: 400
            height: 300
            clip: true
            color: "white"
            CenteredTooltipText {
                id: cell
                y: 10
                width: 120
                height: 32
                boundsItem: parent
                value: "A very long name that cannot fit in this narrow column at all"
            }
        }
    }

    TextMetrics {
        id: metrics
        font.pixelSize: 14
    }

    function advance(text) {
        metrics.text = text
        return metrics.advanceWidth
    }

    function makeCell(properties) {
        const cell = createTemporaryObject(cellComponent, testCase, properties)
        verify(cell)
        return cell
    }

    function shown(cell) {
        return findChild(cell, "label").text
    }

    function bubbles() {
        const items = testCase.Window.contentItem.children
        const found = []
        for (let i = 0; i < items.length; ++i) {
            if (items[i].z === 99999)
                found.push(items[i])
        }
        return found
    }

    function hover(cell) {
        mouseMove(cell, cell.leftMargin + 2, cell.height / 2)
    }

    function init() {
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        compare(bubbles().length, 0, "no bubble outlives the pointer or its cell")
    }

    function test_fixedTruncation_data() {
        return [
            { tag: "CJK head, letter tail", value: mixed, before: 4, after: 2,
              shown: "中文…bc", truncated: true },
            { tag: "fits the budget", value: mixed, before: 5, after: 4, shown: mixed,
              truncated: false },
            { tag: "one unit over the budget", value: mixed, before: 4, after: 4,
              shown: "中文…abc", truncated: true },
            { tag: "a wide character does not fit half a budget", value: mixed, before: 3,
              after: 3, shown: "中…abc", truncated: true },
            // Every character above code 127 counts two, not only the CJK ranges.
            { tag: "accented letters count two", value: "éééé", before: 2, after: 2,
              shown: "é…é", truncated: true },
            { tag: "address", value: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", before: 6,
              after: 4, shown: "0x5aAe…eAed", truncated: true },
            { tag: "empty", value: "", before: 4, after: 2, shown: "", truncated: false },
            { tag: "one limit only: elision instead", value: mixed, before: 4, after: 0,
              shown: mixed, truncated: false }
        ]
    }

    // The head and tail within the budgets, for a value its cell cannot hold.
    function test_fixedTruncation(data) {
        const cell = makeCell({ width: 500, value: data.value, beforeChars: data.before,
                                afterChars: data.after })
        const parts = cell._shortenFixed(data.value, data.before, data.after)
        // With one limit only the cell elides instead.
        const cut = parts.shortened && data.before > 0 && data.after > 0
        compare(cut ? parts.head + "…" + parts.tail : data.value, data.shown)
        compare(cut, data.truncated)
    }

    // A value its cell can hold, less the margins, shows whole even with limits; one that does
    // not fit takes the fixed head and tail, or, when even those do not fit, is elided.
    function test_shortenedOnlyWhenTheCellCannotHoldIt_data() {
        return [
            { tag: "fits exactly", extra: 0, short: false, shown: mixed, truncated: false,
              elided: false },
            { tag: "wide cell", extra: 100, short: false, shown: mixed, truncated: false,
              elided: false },
            { tag: "one pixel short", extra: -1, short: false, shown: "中文…bc",
              truncated: true, elided: false },
            { tag: "too narrow for the head and tail", extra: 0, short: true, shown: mixed,
              truncated: true, elided: true }
        ]
    }

    function test_shortenedOnlyWhenTheCellCannotHoldIt(data) {
        const width = data.short ? 6 + advance("中文…bc") - 4 + 6
                                 : 6 + advance(mixed) + 6 + data.extra
        const cell = makeCell({ x: 100, y: 200, width: width, value: mixed, beforeChars: 4,
                                afterChars: 2 })
        compare(shown(cell), data.shown)
        compare(cell.truncated, data.truncated)
        compare(findChild(cell, "label").truncated, data.elided)
        hover(cell)
        compare(cell.showTooltip, data.truncated)
        compare(bubbles().length, data.truncated ? 1 : 0)
    }

    function test_bubbleOffered() {
        const cell = makeCell({ x: 100, y: 200, width: 12 + advance(mixed) - 1, value: mixed,
                                beforeChars: 4, afterChars: 2 })
        verify(!cell.showTooltip)
        hover(cell)
        verify(cell.showTooltip)
        const found = bubbles()
        compare(found.length, 1)
        const bubble = found[0]
        compare(bubble.parent, testCase.Window.contentItem)
        tryCompare(bubble, "opacity", 1)
        // Above the cell, the whole value inside.
        verify(bubble.y + bubble.height <= cell.y, bubble.y + " " + bubble.height)
        verify(!bubble.below)
        const texts = []
        collectTexts(bubble, texts)
        compare(texts, [mixed])

        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        verify(!cell.showTooltip)
        compare(bubbles().length, 0)
    }

    function collectTexts(item, texts) {
        if (item.text !== undefined)
            texts.push(item.text)
        for (let i = 0; i < item.children.length; ++i)
            collectTexts(item.children[i], texts)
    }

    function test_wholeTextInAWideCell() {
        const cell = makeCell({ x: 100, y: 200, width: 400, value: mixed })
        compare(shown(cell), mixed)
        verify(!findChild(cell, "label").truncated)
        verify(!cell.truncated)
        hover(cell)
        verify(!cell.showTooltip)
        compare(bubbles().length, 0)
    }

    // The text spans the cell less its two margins.
    function test_textSpansTheCellLessItsMargins_data() {
        return [
            { tag: "one pixel short", extra: -1, truncated: true },
            { tag: "exactly", extra: 0, truncated: false },
            { tag: "room to spare", extra: 1, truncated: false }
        ]
    }

    function test_textSpansTheCellLessItsMargins(data) {
        const value = "Domain alpha"
        const width = 6 + advance(value) + 6 + data.extra
        const cell = makeCell({ width: width, value: value })
        compare(cell.truncated, data.truncated)
        compare(findChild(cell, "label").truncated, data.truncated)
    }

    function test_elidedByMode_data() {
        return [
            { tag: "middle", elide: Text.ElideMiddle },
            { tag: "right", elide: Text.ElideRight },
            { tag: "left", elide: Text.ElideLeft }
        ]
    }

    function test_elidedByMode(data) {
        const value = "The quarterly export of the finance ledger"
        const cell = makeCell({ x: 100, y: 300, width: 150, value: value, elide: data.elide })
        verify(cell.truncated)
        const text = findChild(cell, "label")
        verify(text.truncated)
        hover(cell)
        verify(cell.showTooltip)
        compare(bubbles().length, 1)
        const bubble = bubbles()[0]
        // The bubble is centred on the ellipsis: the cell's centre, or the line's end.
        const centre = bubble.x + bubble.arrowX
        const cellX = cell.mapToItem(testCase.Window.contentItem, 0, 0).x
        if (data.elide === Text.ElideRight)
            fuzzyCompare(centre, cellX + cell.leftMargin + text.contentWidth, 1)
        else
            fuzzyCompare(centre, cellX + cell.width / 2, 1)
        fuzzyCompare(bubble.x + bubble.width / 2, centre, 1)
    }

    function test_bubbleWidth_data() {
        return [
            { tag: "short value", value: "中文字中文字中文字中文字", max: 400, capped: false },
            { tag: "capped", value: "x".repeat(200), max: 400, capped: true },
            { tag: "capped lower", value: "x".repeat(200), max: 200, capped: true }
        ]
    }

    function test_bubbleWidth(data) {
        const cell = makeCell({ x: 100, y: 300, width: 60, value: data.value,
                                tooltipMaxWidth: data.max })
        hover(cell)
        const bubble = bubbles()[0]
        verify(bubble)
        if (data.capped) {
            compare(bubble.width, data.max)
            verify(bubble.bodyHeight > 30, "wrapped onto several lines")
        } else {
            verify(bubble.width < data.max)
        }
    }

    function test_bubbleFlipsBelowAtTheTop_data() {
        return [
            { tag: "room above", y: 200, below: false },
            { tag: "top of the window", y: 0, below: true },
            { tag: "just under the top", y: 20, below: true }
        ]
    }

    function test_bubbleFlipsBelowAtTheTop(data) {
        const cell = makeCell({ x: 100, y: data.y, width: 80, value: mixed.repeat(3) })
        hover(cell)
        const bubble = bubbles()[0]
        verify(bubble)
        compare(bubble.below, data.below)
        if (data.below)
            verify(bubble.y >= cell.y + cell.height)
        else
            verify(bubble.y + bubble.height <= cell.y)
        verify(bubble.y >= 4)
    }

    function test_boundsItemKeepsTheBubbleInside() {
        const panel = createTemporaryObject(panelComponent, testCase)
        const cell = panel.cell
        hover(cell)
        const bubble = bubbles()[0]
        verify(bubble)
        // The window has room above the panel, the panel has none above the cell.
        verify(bubble.below)
        verify(bubble.y >= panel.y + cell.y + cell.height)
        verify(bubble.x >= panel.x + 4, "left edge " + bubble.x)
        verify(bubble.x + bubble.width <= panel.x + panel.width - 4, "right edge")
    }

    function test_keptInsideTheWindow() {
        const cell = makeCell({ x: testCase.width - 90, y: 300, width: 80,
                                value: "A long value that needs a wide bubble to be shown" })
        hover(cell)
        const bubble = bubbles()[0]
        verify(bubble.x + bubble.width <= testCase.width - 4)
        verify(bubble.x >= 4)
    }

    function test_bubbleGoesWithItsCell() {
        const cell = cellComponent.createObject(testCase, { x: 100, y: 200, width: 60,
                                                            value: mixed.repeat(2) })
        hover(cell)
        compare(bubbles().length, 1)
        cell.destroy()
        wait(0)
        compare(bubbles().length, 0)
    }
}
