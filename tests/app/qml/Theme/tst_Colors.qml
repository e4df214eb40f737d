import QtQuick
import QtTest
import Coffrel.Theme 1.0 as Theme

TestCase {
    name: "Colors"

    readonly property var green: ({ bg: "#dcfce7", border: "#b9f8cf", text: "#008236", dot: "#00C950" })
    readonly property var amber: ({ bg: "#fef3c6", border: "#fee685", text: "#bb4d00", dot: "#F0B100" })
    readonly property var red: ({ bg: "#ffe2e2", border: "#ffc9c9", text: "#c10007", dot: "#D4183D" })
    readonly property var grey: ({ bg: "#f1f5f9", border: "#e2e8f0", text: "#314158", dot: "#90A1B9" })
    readonly property var blue: ({ bg: "#dbeafe", border: "#bedbff", text: "#1447e6", dot: "#2B7FFF" })

    // Every status word: its constant (if any), display text and colour set.
    readonly property var vocabulary: [
        { word: "正常", constant: "statusNormal", display: "Normal", colours: green },
        { word: "运行中", constant: "statusRunning", display: "Running", colours: green },
        { word: "已授权", constant: "statusAuthorized", display: "Authorized", colours: green },
        { word: "待审核", constant: "statusPendingReview", display: "Pending Review", colours: amber },
        { word: "已拒绝", constant: "statusRejected", display: "Rejected", colours: red },
        { word: "创建失败", constant: "statusCreationFailed", display: "Creation Failed", colours: red },
        { word: "停用", constant: "statusSuspended", display: "Suspended", colours: red },
        { word: "已停用", constant: "", display: "Suspended", colours: red },
        { word: "停用中", constant: "", display: "Suspended", colours: grey },
        { word: "已关闭", constant: "statusClosed", display: "Closed", colours: grey },
        { word: "已结束", constant: "statusEnded", display: "Ended", colours: grey },
        { word: "已暂停", constant: "statusPaused", display: "Paused", colours: grey },
        { word: "已过期", constant: "statusExpired", display: "Expired", colours: grey }
    ]

    function compareSet(actual, expected, what) {
        verify(actual !== undefined && actual !== null, what)
        for (const key of ["bg", "border", "text", "dot"])
            compare(actual[key], expected[key], what + " " + key)
    }

    function wordRows() {
        return vocabulary.map(row => Object.assign({ tag: row.word }, row))
    }

    function test_tokens_data() {
        return [
            ["primary", "#0F4C81"], ["primaryText", "#FFFFFF"], ["secondary", "#E8F1F8"],
            ["muted", "#F5F8FB"], ["accent", "#D4E4F1"], ["textPrimary", "#030213"],
            ["textSecondary", "#5A7C9B"], ["textLabel", "#314158"], ["textTitle", "#1d293d"],
            ["textHeading", "#0f172b"], ["textCaption", "#62748e"], ["textMenu", "#334155"],
            ["textError", "#e7000b"], ["textCounter", "#90a1b9"], ["border", "#E6E6E6"],
            ["borderInput", "#E6E6E6"], ["borderSlate", "#E6E6E6"], ["borderField", "#cad5e2"],
            ["borderSeparator", "#e2e8f0"], ["inputBackground", "#FFFFFF"],
            ["backgroundWhite", "#FFFFFF"], ["backgroundGray", "#f8fafc"],
            ["backgroundSidebar", "#f5f8fb"], ["requiredMarker", "#fb2c36"],
            ["notificationRed", "#D4183D"], ["tooltipBackground", "#1e5a8e"],
            ["linkHover", "#2A6A9A"], ["buttonDisabled", "#E6E6E6"],
            ["buttonTextDisabled", "#90a1b9"], ["buttonPrimaryHover", "#2A6A9A"],
            ["buttonPrimaryPressed", "#063367"], ["buttonSecondaryBg", "#f1f5f9"],
            ["buttonSecondaryDefault", "#FFFFFF"], ["buttonSecondaryHover", "#EBEBEB"],
            ["buttonSecondaryPressed", "#CFCFCF"], ["buttonSecondaryAccentHover", "#E8F8FF"],
            ["buttonSecondaryAccentPressed", "#BEDBFF"],
            ["buttonSecondaryAccentBorderHover", "#79AECD"],
            ["buttonSecondaryAccentBorderPressed", "#ADD3E6"], ["buttonDanger", "#FB2C36"],
            ["buttonDangerHover", "#FD7977"], ["buttonDangerPressed", "#A40E20"]
        ].map(r => ({ tag: r[0], value: r[1] }))
    }

    function test_tokens(data) {
        const token = Theme.Colors[data.tag]
        verify(token !== undefined, data.tag)
        compare(token.toString(), data.value.toLowerCase())
    }

    function test_statusConstants_data() {
        return wordRows().filter(row => row.constant !== "")
    }

    function test_statusConstants(data) {
        compare(Theme.Colors[data.constant], data.word)
    }

    function test_translateStatusTrimsAndTranslates_data() {
        return wordRows()
    }

    function test_translateStatusTrimsAndTranslates(data) {
        compare(Theme.Colors.translateStatus(data.word), data.display)
        compare(Theme.Colors.translateStatus("  " + data.word + "\t\n "), data.display)
        // An ideographic space (U+3000) is a blank too.
        compare(Theme.Colors.translateStatus("\u3000" + data.word), data.display)
    }

    function test_translateStatusOfOtherValues_data() {
        return [
            { tag: "unknown word", status: "  未知状态 ", want: "未知状态" },
            { tag: "english", status: " Closed ", want: "Closed" },
            { tag: "empty", status: "", want: "" },
            { tag: "blanks", status: "   ", want: "" },
            { tag: "null", status: null, want: "" },
            { tag: "undefined", status: undefined, want: "" },
            { tag: "number", status: 42, want: "42" }
        ]
    }

    function test_translateStatusOfOtherValues(data) {
        compare(Theme.Colors.translateStatus(data.status), data.want)
    }

    function test_getStatusColor_data() {
        return wordRows()
    }

    function test_getStatusColor(data) {
        compareSet(Theme.Colors.getStatusColor(data.word), data.colours, data.word)
    }

    function test_getStatusColorFallsBackToGrey_data() {
        return [
            { tag: "empty", status: "" },
            { tag: "unknown", status: "未知状态" },
            { tag: "untrimmed", status: " 正常 " },
            { tag: "null", status: null },
            { tag: "undefined", status: undefined },
            { tag: "object prototype key", status: "toString" },
            { tag: "proto", status: "__proto__" }
        ]
    }

    function test_getStatusColorFallsBackToGrey(data) {
        const set = Theme.Colors.getStatusColor(data.status)
        compareSet(set, grey, String(data.status))
        verify(set === Theme.Colors.defaultStatusColor)
    }

    function test_getInstanceStatusColor_data() {
        return wordRows().concat([{ tag: "empty", word: "", colours: grey },
                                  { tag: "unknown", word: "未知状态", colours: grey }])
    }

    function test_getInstanceStatusColor(data) {
        const expected = data.word === "已授权" ? blue : data.colours
        compareSet(Theme.Colors.getInstanceStatusColor(data.word), expected, data.word)
    }

    function test_statusColorsHoldsEveryWordButTheSuspensionInProgress() {
        const keys = Object.keys(Theme.Colors.statusColors).sort()
        const expected = vocabulary.map(row => row.word).filter(w => w !== "停用中").sort()
        compare(keys, expected)
    }

    function test_colourSetsCannotBeChangedByAView() {
        const set = Theme.Colors.getStatusColor("正常")
        try {
            set.bg = "#000000"
        } catch (e) {
            // Strict code throws on a frozen object; either way nothing may change.
        }
        compare(Theme.Colors.getStatusColor("运行中").bg, green.bg)
        try {
            Theme.Colors.statusColors["停用中"] = red
        } catch (e) {
        }
        compareSet(Theme.Colors.getStatusColor("停用中"), grey, "停用中")
    }
}
