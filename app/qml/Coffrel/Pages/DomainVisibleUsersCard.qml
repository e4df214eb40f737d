import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The visible users of a security domain on its detail page, three a page: Marrow ID, nickname
// and "Remove", with "Add" in the title row. The card only asks; the page runs the requests and
// tells the card through `operationBusy` (a visible-user request runs) and
// `pendingRemovedAccount` (the account whose removal runs).
//
// "Add" is active only for the creator while no request runs (the creator of an inactive domain
// still gets it: the add dialog then refuses). "Remove" is drawn at half opacity on a read-only
// domain and acts only when the domain is not read-only, no request runs, no removal is pending
// and the row has an auth user id; there is no confirmation step.
DomainTableCard {
    id: card

    property var visibleUsers: []
    property bool isDomainReadOnly: false
    property bool isCreator: false
    property bool operationBusy: false
    property string pendingRemovedAccount: ""

    readonly property int userCount: count
    readonly property bool canAdd: isCreator && !operationBusy

    signal addUserRequested
    signal removeUserRequested(string account, string authUserId)

    // The two text columns share what "Actions" leaves.
    readonly property real _textWidth: Math.max(120, (tableWidth - 78) / 2)

    title: qsTr("Visible Users")
    rows: visibleUsers
    columns: [
        { "title": qsTr("Marrow ID"), "width": _textWidth },
        { "title": qsTr("Nickname"), "width": _textWidth },
        { "title": qsTr("Actions"), "width": 78 }
    ]

    function canRemove(user) {
        return !isDomainReadOnly && !operationBusy && pendingRemovedAccount === ""
                && DomainUtils.firstText(user, ["authUserId"]) !== ""
    }

    function requestRemoval(user) {
        if (!canRemove(user))
            return
        removeUserRequested(DomainUtils.firstText(user, ["account"]),
                            DomainUtils.firstText(user, ["authUserId"]))
    }

    // Over the title row, at its right end: the card's column holds only the title and the table.
    SecondaryButton {
        objectName: "addButton"
        parent: card
        anchors.right: parent.right
        anchors.rightMargin: card.contentMargins
        y: card.contentMargins + Math.round((titleMetrics.height - height) / 2)
        height: 32
        primaryOutline: true
        iconSource: "qrc:/icons/icon-add-user-blue.svg"
        text: qsTr("Add")
        inactive: !card.canAdd
        onClicked: card.addUserRequested()
    }

    FontMetrics {
        id: titleMetrics
        font.pixelSize: Theme.Typography.h3
        font.weight: Font.DemiBold
    }

    rowDelegate: Component {
        DomainTableRow {
            id: row

            required property var modelData

            objectName: "userRow"

            CenteredTooltipText {
                objectName: "accountCell"
                width: card.columns[0].width
                height: row.height
                value: Theme.Utils.visibleText(DomainUtils.firstText(
                                                   row.modelData,
                                                   ["authUserName", "user_name", "account"]))
                boundsItem: card
            }
            CenteredTooltipText {
                objectName: "nameCell"
                width: card.columns[1].width
                height: row.height
                value: Theme.Utils.visibleText(DomainUtils.firstText(row.modelData,
                                                                     ["displayName", "account"]))
                boundsItem: card
            }
            Item {
                width: card.columns[2].width
                height: row.height

                LinkText {
                    objectName: "removeLink"
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: card.isDomainReadOnly ? 0.5 : 1
                    text: qsTr("Remove")
                    onClicked: card.requestRemoval(row.modelData)
                }
            }
        }
    }
}
