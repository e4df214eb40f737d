import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "BillingDefaults.js" as BillingDefaults

// Tells a user whose account is overdue which instances are affected and how much is owed, and
// links to the bills page of the operator's website. Names and the balance come from outside
// (the service), so they are shown as plain text; only the fixed message is rich text.
BaseDialog {
    id: dialog

    // Names of the overdue instances (texts; other values are turned into text).
    property var focusInstanceNames: []
    // The bills page the link opens; the main window passes the active profile's wallet page.
    property string billUrl: BillingDefaults.testWalletUrl
    // Holds arrearsOverviewData, the last billing overview map.
    property var dataManager: Theme.DataManager

    readonly property string reminderMessage: qsTr("Account overdue. Please recharge on the <a href=\"bill\"><u><b>My Bills</b></u></a> page to continue.")

    // Trimmed, without empty entries and repeats, in their order: "-" for none, one or two
    // joined with "、", the first two and "..." for more.
    readonly property string instanceNamesText: {
        const names = []
        const list = focusInstanceNames
        const count = list && list.length > 0 ? list.length : 0
        for (let i = 0; i < count; ++i) {
            const entry = list[i]
            const name = entry === undefined || entry === null ? "" : String(entry).trim()
            if (name !== "" && names.indexOf(name) < 0)
                names.push(name)
        }
        if (names.length === 0)
            return "-"
        if (names.length <= 2)
            return names.join("、")
        return names.slice(0, 2).join("、") + "..."
    }

    // "-" without an overview or balance; a number (or a numeric text) with two decimals; any
    // other value as its text.
    readonly property string balanceText: {
        const overview = dataManager ? dataManager.arrearsOverviewData : null
        if (overview === undefined || overview === null)
            return "-"
        const balance = overview["balance"]
        if (balance === undefined || balance === null || balance === "")
            return "-"
        let amount = NaN
        if (typeof balance === "number")
            amount = balance
        else if (typeof balance === "string" && balance.trim() !== "")
            amount = Number(balance)
        if (isFinite(amount))
            return amount.toFixed(2)
        return String(balance)
    }

    function _openBill() {
        ExternalLinks.open(billUrl !== "" ? billUrl : BillingDefaults.testWalletUrl)
        close()
    }

    title: qsTr("Balance Reminder")
    dialogWidth: parent ? Math.min(460, parent.width - 24) : 460
    focus: true

    // 1. The notice with the link to the bills page.
    Rectangle {
        objectName: "noticeBox"
        Layout.fillWidth: true
        implicitHeight: 77
        radius: 10
        color: "#fffbeb"
        border.color: "#fee685"
        border.width: 1

        Rectangle {
            id: ring
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: "transparent"
            border.color: "#f97316"
            border.width: 1.5

            Text {
                anchors.centerIn: parent
                text: "!"
                color: "#f97316"
                font.pixelSize: Theme.Typography.small
                font.bold: true
            }
        }

        Text {
            id: messageText
            objectName: "messageText"
            anchors.left: ring.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            // The link's words stay together on one line.
            text: dialog.reminderMessage.replace(/(<a [^>]*>)(.*?)(<\/a>)/,
                                                 function (whole, open, words, end) {
                                                     return open + words.replace(/ /g, "&nbsp;")
                                                             + end
                                                 })
            textFormat: Text.RichText
            linkColor: Theme.Colors.primary
            wrapMode: Text.Wrap
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            onLinkActivated: dialog._openBill()

            HoverHandler {
                objectName: "linkHover"
                cursorShape: messageText.hoveredLink !== "" ? Qt.PointingHandCursor
                                                            : Qt.ArrowCursor
            }
        }
    }

    // 2. The overdue instances, on one line.
    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        Text {
            text: qsTr("Overdue Instance Names:")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        Text {
            id: namesText
            objectName: "namesText"
            Layout.fillWidth: true
            text: Theme.Utils.visibleText(dialog.instanceNamesText)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.Colors.textTitle
            font.pixelSize: Theme.Typography.body

            HoverHandler {
                id: namesHover
            }

            HintTooltip {
                id: namesToolTip
                objectName: "namesToolTip"
                parent: namesText
                delay: 300
                width: Math.min(implicitWidth, 420)
                visible: namesHover.hovered && namesText.truncated
                text: namesText.text
                textFormat: Text.PlainText
            }
        }
    }

    // 3. The amount owed.
    Row {
        Layout.leftMargin: 27

        Text {
            text: qsTr("Total Overdue:") + "   "
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        Text {
            objectName: "balanceValue"
            text: dialog.balanceText
            textFormat: Text.PlainText
            color: "#bb4d00"
            font.pixelSize: Theme.Typography.body
            font.weight: 600
        }

        Text {
            text: " " + qsTr("CNY")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }
    }
}
