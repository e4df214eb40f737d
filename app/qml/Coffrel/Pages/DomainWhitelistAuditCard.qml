import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The process-whitelist requests filed against a domain, three a page: apply code, applicant,
// application name, instance, application time, status and "View". Rows are the bridge's audit
// maps of apply type 1 without repeated requests, newest first. A request that authorises a
// command line shows that command line as its application name (several: each, one after the
// other, apart by " │ "), and the cell's bubble shows every one of them whole, argument by
// argument, with its match mode, as the request's dialog does; "View" hands the row's map to
// the page, which opens the request's detail dialog.
DomainTableCard {
    id: card

    property var audits: []

    signal viewAuditRequested(var auditData)

    readonly property real _statusWidth: statusColumnWidth(["待审核", "已授权", "已拒绝", "已过期"])
    // Applicant, application name and instance share what the fixed columns leave.
    readonly property real _nameWidth: Math.max(
                                           28, (tableWidth - 100 - timeColumnWidth
                                                - _statusWidth - 64) / 3)

    title: qsTr("App Whitelist Review")
    rows: audits
    columns: [
        { "title": qsTr("App ID"), "width": 100 },
        { "title": qsTr("Applicant"), "width": _nameWidth },
        { "title": qsTr("App Name"), "width": _nameWidth },
        { "title": qsTr("Instance"), "width": _nameWidth },
        { "title": qsTr("Application Time"), "width": timeColumnWidth },
        { "title": qsTr("Status"), "width": _statusWidth },
        { "title": qsTr("Actions"), "width": 64 }
    ]

    // Every command line the request authorises, read as the request's dialog reads them.
    function commandLines(audit) {
        return CommandLineArguments.ofRows(DomainUtils.resolveWhitelistProcessesByRow(audit))
    }

    // The command lines of the request when it authorises any, else its appName: each without
    // its tag, or, when that leaves nothing to see, as stored.
    function applicationName(audit) {
        const lines = commandLines(audit)
        if (lines.length > 0)
            return lines.map(line => DomainUtils.trimText(line.cmdline) !== "" ? line.cmdline
                                                                               : line.text)
                    .join(" │ ")
        return DomainUtils.firstValue(audit, ["appName"])
    }

    // Under the part of a value its cell's bubble shows, when the value is too long for the
    // window: the request's details show it whole.
    readonly property string overflowText: qsTr("Too long to show here in full; “View” shows it whole.")

    // A value as its cell draws it: each character that would reorder or hide text (a direction
    // override, a zero-width space, a line break) as a mark naming it, also in the cell's bubble.
    function shown(value) {
        return Theme.Utils.visibleText(value, Theme.Utils.decidedLine)
    }

    rowDelegate: Component {
        DomainTableRow {
            id: row

            required property var modelData

            objectName: "auditRow"

            CenteredTooltipText {
                objectName: "applyCodeCell"
                width: card.columns[0].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData, ["applyCode", "id"]))
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "applicantCell"
                width: card.columns[1].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData,
                                                         ["applicantUserName", "applicant"]))
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "appNameCell"
                width: card.columns[2].width
                height: row.height
                value: card.shown(card.applicationName(row.modelData))
                // The bubble shows each command line whole, where its arguments split and its
                // match mode, as the request's details do.
                commandLines: card.commandLines(row.modelData)
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "instanceCell"
                width: card.columns[3].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData, ["instanceName"]))
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "timeCell"
                width: card.columns[4].width
                height: row.height
                value: card.shown(Theme.Utils.formatDateTime(
                                      DomainUtils.firstText(row.modelData,
                                                            ["applyTime", "createdAt"])))
                boundsItem: card
                overflowText: card.overflowText
            }
            DomainStatusCell {
                objectName: "statusCell"
                width: card.columns[5].width
                height: row.height
                status: DomainUtils.firstText(row.modelData, ["status"])
                badge.displayText: card.shown(Theme.Colors.translateStatus(status))
                boundsItem: card
            }
            Item {
                width: card.columns[6].width
                height: row.height

                LinkText {
                    objectName: "viewLink"
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("View")
                    onClicked: card.viewAuditRequested(row.modelData)
                }
            }
        }
    }
}
