import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The security instances created in a domain, three a page: applicant, instance name, creation
// time, status and "View". Rows are the bridge's instance maps after
// DomainUtils.normalizeInstances, newest first; the applicant is named through the domain's
// visible users. "View" hands the row's map to the page, with whether the signed-in user may
// decide on it (isApprover): a user is signed in, the applicant is one of the domain's visible
// users and the signed-in user created the domain.
DomainTableCard {
    id: card

    property var instances: []
    property var visibleUsers: []
    property var currentUser: null
    property var domainData: ({})

    signal viewInstanceRequested(var instanceData, bool isApprover)

    // The instance name takes what the card has beyond the fixed columns.
    readonly property real _nameWidth: Math.max(176, tableWidth - 140 - 176 - 176 - 78)

    title: qsTr("Related Security Domain Instances")
    rows: instances
    columns: [
        { "title": qsTr("Applicant"), "width": 140 },
        { "title": qsTr("Instance Name"), "width": _nameWidth },
        { "title": qsTr("Creation Time"), "width": 176 },
        { "title": qsTr("Status"), "width": 176 },
        { "title": qsTr("Actions"), "width": 78 }
    ]

    function isApprover(instance) {
        const signedIn = currentUser !== null && typeof currentUser === "object"
        return signedIn && DomainUtils.isInstanceCreatorVisibleUser(instance, visibleUsers)
                && DomainUtils.isCurrentUserDomainCreator(currentUser, domainData)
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

            objectName: "instanceRow"

            CenteredTooltipText {
                objectName: "applicantCell"
                width: card.columns[0].width
                height: row.height
                value: card.shown(DomainUtils.resolveInstanceApplicantText(row.modelData,
                                                                           card.visibleUsers))
                beforeChars: 6
                afterChars: 6
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "nameCell"
                width: card.columns[1].width
                height: row.height
                value: card.shown(DomainUtils.firstValue(row.modelData, ["instanceName", "name"]))
                beforeChars: 6
                afterChars: 6
                boundsItem: card
                overflowText: card.overflowText
            }
            CenteredTooltipText {
                objectName: "timeCell"
                width: card.columns[2].width
                height: row.height
                value: card.shown(Theme.Utils.formatDateTime(
                                      DomainUtils.firstText(row.modelData,
                                                            ["createdAt", "appliedTime"])))
                boundsItem: card
                overflowText: card.overflowText
            }
            DomainStatusCell {
                objectName: "statusCell"
                width: card.columns[3].width
                height: row.height
                status: DomainUtils.firstText(row.modelData, ["status"])
                badge.displayText: card.shown(Theme.Colors.translateStatus(status))
                statusStyle: Theme.Colors.getInstanceStatusColor(status)
                boundsItem: card
            }
            Item {
                width: card.columns[4].width
                height: row.height

                LinkText {
                    objectName: "viewLink"
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("View")
                    onClicked: card.viewInstanceRequested(row.modelData,
                                                          card.isApprover(row.modelData))
                }
            }
        }
    }
}
