pragma Singleton
import QtQuick

// Colour tokens of the console and the status vocabulary.
//
// Statuses travel from the console bridge as Chinese words and are compared as such; only
// translateStatus turns them into display text. Every colour set handed out is frozen, so a
// view that writes into one cannot repaint the statuses of every other view.
QtObject {
    id: colors

    readonly property color primary: "#0F4C81"
    readonly property color primaryText: "#FFFFFF"
    readonly property color secondary: "#E8F1F8"
    readonly property color muted: "#F5F8FB"
    readonly property color accent: "#D4E4F1"
    readonly property color textPrimary: "#030213"
    readonly property color textSecondary: "#5A7C9B"
    readonly property color textLabel: "#314158"
    readonly property color textTitle: "#1d293d"
    readonly property color textHeading: "#0f172b"
    readonly property color textCaption: "#62748e"
    readonly property color textMenu: "#334155"
    readonly property color textError: "#e7000b"
    readonly property color textCounter: "#90a1b9"
    readonly property color border: "#E6E6E6"
    readonly property color borderInput: "#E6E6E6"
    readonly property color borderSlate: "#E6E6E6"
    readonly property color borderField: "#cad5e2"
    readonly property color borderSeparator: "#e2e8f0"
    readonly property color inputBackground: "#FFFFFF"
    readonly property color backgroundWhite: "#FFFFFF"
    readonly property color backgroundGray: "#f8fafc"
    readonly property color backgroundSidebar: "#f5f8fb"
    readonly property color requiredMarker: "#fb2c36"
    readonly property color notificationRed: "#D4183D"
    readonly property color tooltipBackground: "#1e5a8e"
    readonly property color linkHover: "#2A6A9A"
    readonly property color buttonDisabled: "#E6E6E6"
    readonly property color buttonTextDisabled: "#90a1b9"
    readonly property color buttonPrimaryHover: "#2A6A9A"
    readonly property color buttonPrimaryPressed: "#063367"
    readonly property color buttonSecondaryBg: "#f1f5f9"
    readonly property color buttonSecondaryDefault: "#FFFFFF"
    readonly property color buttonSecondaryHover: "#EBEBEB"
    readonly property color buttonSecondaryPressed: "#CFCFCF"
    readonly property color buttonSecondaryAccentHover: "#E8F8FF"
    readonly property color buttonSecondaryAccentPressed: "#BEDBFF"
    readonly property color buttonSecondaryAccentBorderHover: "#79AECD"
    readonly property color buttonSecondaryAccentBorderPressed: "#ADD3E6"
    readonly property color buttonDanger: "#FB2C36"
    readonly property color buttonDangerHover: "#FD7977"
    readonly property color buttonDangerPressed: "#A40E20"

    // Status words as the console bridge sends them.
    readonly property string statusNormal: "正常"
    readonly property string statusRunning: "运行中"
    readonly property string statusAuthorized: "已授权"
    readonly property string statusPendingReview: "待审核"
    readonly property string statusRejected: "已拒绝"
    readonly property string statusCreationFailed: "创建失败"
    readonly property string statusSuspended: "停用"
    readonly property string statusClosed: "已关闭"
    readonly property string statusEnded: "已结束"
    readonly property string statusPaused: "已暂停"
    readonly property string statusExpired: "已过期"

    // Colour sets {bg, border, text, dot}.
    readonly property var statusColorGreen: Object.freeze({
        "bg": "#dcfce7",
        "border": "#b9f8cf",
        "text": "#008236",
        "dot": "#00C950"
    })
    readonly property var statusColorAmber: Object.freeze({
        "bg": "#fef3c6",
        "border": "#fee685",
        "text": "#bb4d00",
        "dot": "#F0B100"
    })
    readonly property var statusColorRed: Object.freeze({
        "bg": "#ffe2e2",
        "border": "#ffc9c9",
        "text": "#c10007",
        "dot": "#D4183D"
    })
    readonly property var defaultStatusColor: Object.freeze({
        "bg": "#f1f5f9",
        "border": "#e2e8f0",
        "text": "#314158",
        "dot": "#90A1B9"
    })
    // An authorised instance; audit cards keep the green set for the same word.
    readonly property var statusColorBlue: Object.freeze({
        "bg": "#dbeafe",
        "border": "#bedbff",
        "text": "#1447e6",
        "dot": "#2B7FFF"
    })

    // "停用中" (a suspension in progress) is deliberately absent: it draws in the default set.
    readonly property var statusColors: Object.freeze({
        "正常": statusColorGreen,
        "运行中": statusColorGreen,
        "已授权": statusColorGreen,
        "待审核": statusColorAmber,
        "已拒绝": statusColorRed,
        "创建失败": statusColorRed,
        "停用": statusColorRed,
        "已停用": statusColorRed,
        "已关闭": defaultStatusColor,
        "已结束": defaultStatusColor,
        "已暂停": defaultStatusColor,
        "已过期": defaultStatusColor
    })

    function getStatusColor(status) {
        // Own keys only: a status such as "toString" must not reach Object's prototype.
        if (typeof status === "string" && status !== "" && statusColors.hasOwnProperty(status))
            return statusColors[status]
        return defaultStatusColor
    }

    function getInstanceStatusColor(status) {
        return status === statusAuthorized ? statusColorBlue : getStatusColor(status)
    }

    // The qsTr calls stay literal, one per word, so that the catalogue tools find them.
    function translateStatus(status) {
        const word = (status === undefined || status === null) ? "" : String(status).trim()
        switch (word) {
        case statusNormal:
            return qsTr("Normal")
        case statusRunning:
            return qsTr("Running")
        case statusAuthorized:
            return qsTr("Authorized")
        case statusPendingReview:
            return qsTr("Pending Review")
        case statusRejected:
            return qsTr("Rejected")
        case statusCreationFailed:
            return qsTr("Creation Failed")
        case statusSuspended:
        case "已停用":
        case "停用中":
            return qsTr("Suspended")
        case statusClosed:
            return qsTr("Closed")
        case statusEnded:
            return qsTr("Ended")
        case statusPaused:
            return qsTr("Paused")
        case statusExpired:
            return qsTr("Expired")
        default:
            return word
        }
    }
}
