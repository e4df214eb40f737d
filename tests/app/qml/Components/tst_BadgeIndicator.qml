import QtQuick
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "BadgeIndicator"
    width: 200
    height: 100
    visible: true
    when: windowShown

    Component {
        id: badgeComponent
        BadgeIndicator {}
    }

    function test_countAndSize_data() {
        return [
            { tag: "0", count: 0, visible: false },
            { tag: "negative", count: -3, visible: false },
            { tag: "5", count: 5, visible: true, label: "5", width: 16 },
            { tag: "9", count: 9, visible: true, label: "9", width: 16 },
            { tag: "10", count: 10, visible: true, label: "10", width: 24 },
            { tag: "42", count: 42, visible: true, label: "42", width: 24 },
            { tag: "99", count: 99, visible: true, label: "99", width: 24 },
            { tag: "100", count: 100, visible: true, label: "99+", width: 32 },
            { tag: "12345", count: 12345, visible: true, label: "99+", width: 32 }
        ]
    }

    function test_countAndSize(data) {
        const badge = createTemporaryObject(badgeComponent, testCase, { count: data.count })
        compare(badge.visible, data.visible)
        if (!data.visible)
            return
        compare(badge.children[0].text, data.label)
        compare(badge.width, data.width)
        compare(badge.height, 16)
        compare(badge.radius, 8)
    }

    function test_followsTheCount() {
        const badge = createTemporaryObject(badgeComponent, testCase, { count: 3 })
        verify(badge.visible)
        badge.count = 0
        verify(!badge.visible)
        badge.count = 150
        verify(badge.visible)
        compare(badge.children[0].text, "99+")
    }
}
