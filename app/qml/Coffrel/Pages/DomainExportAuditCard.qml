import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The file-export requests filed against a domain, three a page: apply code, applicant, file
// name, file size, instance, application time, status and "View". Rows are the bridge's audit
// maps of apply type 2 without repeated requests, newest first; sizes read like "7.16 kb".
// "View" hands the row's map to the page, which opens the request's detail dialog.
DomainTableCard {
    id: card

    property var audits: []

    signal viewExportRequested(var auditData)

    readonly property real _statusWidth: statusColumnWidth(["待审核", "已授权", "已拒绝"])
    // Applicant, file name and instance share what the fixed columns leave.
    readonly property real _nameWidth: Math.max(
                                           28, (tableWidth - 100 - 62 - timeColumnWidth
                                                - _statusWidth - 64) / 3)

    title: qsTr("File Export Review")
    rows: audits
    columns: [
        { "title": qsTr("App ID"), "width": 100 },
        { "title": qsTr("Applicant"), "width": _nameWidth },
        { "title": qsTr("File Name"), "width": _nameWidth },
        { "title": qsTr("File Size"), "width": 62, "padding": 0 },
        { "title": qsTr("Instance"), "width": _nameWidth },
        { "title": qsTr("Application Time"), "width": timeColumnWidth },
        { "title": qsTr("Status"), "width": _statusWidth },
        { "title": qsTr("Actions"), "width": 64 }
    ]

    // Utils.formatSize with its unit in lower case ("7.16 kb").
    function sizeText(audit) {
        const size = audit !== null && typeof audit === "object" ? audit.fileSize : undefined
        return Theme.Utils.formatSize(size).toLowerCase()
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
                objectName: "fileNameCell"
                width: card.columns[2].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData, ["fileName", "file_name"]))
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "fileSizeCell"
                width: card.columns[3].width
                height: row.height
                value: card.shown(card.sizeText(row.modelData))
                beforeChars: 4
                afterChars: 3
                // The 62-pixel column holds a size such as "3.00 mb" whole only in the small
                // font and without margins (the cell keeps a wide character's gap after it).
                textPixelSize: Theme.Typography.small
                leftMargin: 0
                rightMargin: 0
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "instanceCell"
                width: card.columns[4].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData, ["instanceName"]))
                beforeChars: 4
                afterChars: 4
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "timeCell"
                width: card.columns[5].width
                height: row.height
                value: card.shown(Theme.Utils.formatDateTime(
                                      DomainUtils.firstText(row.modelData,
                                                            ["applyTime", "createdAt"])))
                boundsItem: card
                overflowText: card.overflowText
            }
            DomainStatusCell {
                objectName: "statusCell"
                width: card.columns[6].width
                height: row.height
                status: DomainUtils.firstText(row.modelData, ["status"])
                badge.displayText: card.shown(Theme.Colors.translateStatus(status))
                boundsItem: card
            }
            Item {
                width: card.columns[7].width
                height: row.height

                LinkText {
                    objectName: "viewLink"
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("View")
                    onClicked: card.viewExportRequested(row.modelData)
                }
            }
        }
    }
}
