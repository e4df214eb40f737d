import QtQuick
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "HintTooltip"
    width: 600
    height: 300
    visible: true
    when: windowShown

    Component {
        id: hintedComponent
        Rectangle {
            property alias hint: hint
            width: 60
            height: 30
            color: "lightgrey"
            HintTooltip {
                id: hint
                text: "Only the domain owner can do this"
            }
        }
    }

    function arrowCentre(hint) {
        // The background holds the bubble's body, then the arrow.
        const arrow = hint.background.children[1]
        return arrow.mapToItem(testCase, arrow.width / 2, 0).x
    }

    function test_placement_data() {
        return [
            { tag: "room on both sides", x: 270, centred: true },
            { tag: "pushed right by the window's left edge", x: 0, centred: false },
            { tag: "pushed left by the window's right edge", x: 540, centred: false }
        ]
    }

    function test_placement(data) {
        const item = createTemporaryObject(hintedComponent, testCase, { x: data.x, y: 150 })
        const hint = item.hint
        const start = Date.now()
        hint.visible = true
        verify(!hint.opened)
        tryCompare(hint, "opened", true)
        verify(Date.now() - start >= 140, "shown after " + (Date.now() - start) + " ms")
        // 6 pixels above the item, the arrow's tip at the item's centre.
        compare(hint.y + hint.height, -6)
        compare(hint.background.children[1].height, 9)
        compare(hint.background.children[1].width, 16)
        fuzzyCompare(arrowCentre(hint), data.x + item.width / 2, 1)
        if (data.centred)
            fuzzyCompare(hint.x + hint.width / 2, item.width / 2, 1)
        else
            verify(Math.abs(hint.x + hint.width / 2 - item.width / 2) > 10, "pushed aside")
        hint.visible = false
        tryCompare(hint, "opened", false)
    }
}
