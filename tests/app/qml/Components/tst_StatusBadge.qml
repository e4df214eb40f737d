import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

TestCase {
    id: testCase
    name: "StatusBadge"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: badgeComponent
        StatusBadge {}
    }

    TextMetrics {
        id: metrics
        font.pixelSize: Theme.Typography.small
        font.weight: Font.Medium
    }

    function label(badge) {
        return badge.children[0]
    }

    function test_statusWords_data() {
        const c = Theme.Colors
        return [
            { tag: "正常", status: "正常", text: "Normal", set: c.statusColorGreen },
            { tag: "运行中", status: "运行中", text: "Running", set: c.statusColorGreen },
            { tag: "已授权", status: "已授权", text: "Authorized", set: c.statusColorGreen },
            { tag: "待审核", status: "待审核", text: "Pending Review", set: c.statusColorAmber },
            { tag: "已拒绝", status: "已拒绝", text: "Rejected", set: c.statusColorRed },
            { tag: "创建失败", status: "创建失败", text: "Creation Failed",
              set: c.statusColorRed },
            { tag: "停用", status: "停用", text: "Suspended", set: c.statusColorRed },
            { tag: "已停用", status: "已停用", text: "Suspended", set: c.statusColorRed },
            { tag: "停用中", status: "停用中", text: "Suspended", set: c.defaultStatusColor },
            { tag: "已关闭", status: "已关闭", text: "Closed", set: c.defaultStatusColor },
            { tag: "已结束", status: "已结束", text: "Ended", set: c.defaultStatusColor },
            { tag: "已暂停", status: "已暂停", text: "Paused", set: c.defaultStatusColor },
            { tag: "已过期", status: "已过期", text: "Expired", set: c.defaultStatusColor },
            { tag: "unknown", status: "未知状态", text: "未知状态", set: c.defaultStatusColor },
            { tag: "empty", status: "", text: "", set: c.defaultStatusColor }
        ]
    }

    function test_statusWords(data) {
        const badge = createTemporaryObject(badgeComponent, testCase, { status: data.status })
        compare(badge.displayText, data.text)
        compare(label(badge).text, data.text)
        verify(Qt.colorEqual(badge.color, data.set.bg), "fill " + badge.color)
        verify(Qt.colorEqual(badge.border.color, data.set.border), "border")
        verify(Qt.colorEqual(label(badge).color, data.set.text), "text")
        metrics.text = data.text
        fuzzyCompare(badge.width, metrics.advanceWidth + 12, 1)
        compare(badge.height, 24)
        compare(badge.radius, 6)
        verify(!badge.truncated)
    }

    function test_callerMayOverrideTextAndStyle() {
        const badge = createTemporaryObject(badgeComponent, testCase, {
            status: "已授权",
            displayText: "Authorised instance",
            statusStyle: Theme.Colors.getInstanceStatusColor("已授权")
        })
        compare(label(badge).text, "Authorised instance")
        verify(Qt.colorEqual(badge.color, Theme.Colors.statusColorBlue.bg))
    }

    function test_narrowedBadgeElidesInTheMiddle() {
        const badge = createTemporaryObject(badgeComponent, testCase, { status: "创建失败" })
        verify(!badge.truncated)
        badge.width = 50
        verify(badge.truncated)
        verify(label(badge).truncated)
        compare(label(badge).elide, Text.ElideMiddle)
        badge.width = badge.implicitWidth
        verify(!badge.truncated)
    }
}
