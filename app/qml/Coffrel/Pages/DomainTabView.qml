import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The column of the security domain detail page under its header: the basic information, the
// visible users, the instances, the process-whitelist requests and the export requests, each
// card fed from the page's `domainData`, and the row of domain actions at the bottom.
//
// Bottom actions by role and status: "Disable This Security Domain" while the domain is not
// read-only (its creator, the domain active); "Remove This Security Domain" for the creator of
// an inactive domain; "Archive This Security Domain" or, once archived, "Restore This Security
// Domain" for everyone. The view only asks; the page acts on its signals.
ColumnLayout {
    id: view

    property var domainData: ({})
    property bool isDomainReadOnly: true
    property bool isCreator: false
    property bool isDomainInactive: false
    property bool isArchived: false
    property var currentUser: null

    property bool isEditingDescription: false
    property string editedDescription: ""
    property string descriptionErrorMessage: ""
    property bool isDescriptionSaving: false

    property string domainCreatorText: DomainUtils.domainCreatorDisplayText(domainData)
    property string payerText: DomainUtils.formatPayerText(DomainUtils.field(domainData, "payer"),
                                                           qsTr("Creator"), qsTr("User"), "-")
    property bool operationBusy: false
    property string pendingRemovedAccount: ""

    readonly property alias basicInfoCard: basicInfoCard
    readonly property alias visibleUsersCard: visibleUsersCard
    readonly property alias relatedInstancesCard: relatedInstancesCard
    readonly property alias appWhitelistAuditCard: appWhitelistAuditCard
    readonly property alias exportAuditCard: exportAuditCard

    readonly property bool canDeactivate: !isDomainReadOnly
    readonly property bool canRemove: isCreator && isDomainInactive

    signal editDescriptionRequested
    signal saveDescriptionRequested(string text)
    signal cancelDescriptionRequested
    signal editedDescriptionUpdated(string text)
    signal descriptionErrorMessageUpdated(string text)
    signal addUserRequested
    signal removeUserRequested(string account, string authUserId)
    signal viewInstanceRequested(var instanceData, bool isApprover)
    signal viewWhitelistAuditRequested(var auditData)
    signal viewExportRequested(var auditData)
    signal deactivateRequested
    signal removeDomainRequested
    signal archiveRequested
    signal restoreRequested

    spacing: 16

    function listOf(key) {
        return DomainUtils.toJsArray(DomainUtils.field(domainData, key))
    }

    DomainBasicInfoCard {
        id: basicInfoCard
        objectName: "basicInfoCard"
        Layout.fillWidth: true
        domainData: view.domainData
        isCreator: view.isCreator
        isDomainInactive: view.isDomainInactive
        isEditingDescription: view.isEditingDescription
        editedDescription: view.editedDescription
        descriptionErrorMessage: view.descriptionErrorMessage
        isDescriptionSaving: view.isDescriptionSaving
        domainCreatorText: view.domainCreatorText
        payerText: view.payerText
        onEditDescriptionRequested: view.editDescriptionRequested()
        onSaveDescriptionRequested: text => view.saveDescriptionRequested(text)
        onCancelDescriptionRequested: view.cancelDescriptionRequested()
        onEditedDescriptionUpdated: text => view.editedDescriptionUpdated(text)
        onDescriptionErrorMessageUpdated: text => view.descriptionErrorMessageUpdated(text)
    }

    DomainVisibleUsersCard {
        id: visibleUsersCard
        objectName: "visibleUsersCard"
        Layout.fillWidth: true
        visibleUsers: view.listOf("visibleUsers")
        isDomainReadOnly: view.isDomainReadOnly
        isCreator: view.isCreator
        operationBusy: view.operationBusy
        pendingRemovedAccount: view.pendingRemovedAccount
        onAddUserRequested: view.addUserRequested()
        onRemoveUserRequested: (account, authUserId) => view.removeUserRequested(account,
                                                                                 authUserId)
    }

    DomainInstancesCard {
        id: relatedInstancesCard
        objectName: "relatedInstancesCard"
        Layout.fillWidth: true
        instances: view.listOf("instances")
        visibleUsers: view.listOf("visibleUsers")
        currentUser: view.currentUser
        domainData: view.domainData
        onViewInstanceRequested: (instanceData, isApprover) => view.viewInstanceRequested(
                                     instanceData, isApprover)
    }

    DomainWhitelistAuditCard {
        id: appWhitelistAuditCard
        objectName: "appWhitelistAuditCard"
        Layout.fillWidth: true
        audits: view.listOf("appWhitelistAudits")
        onViewAuditRequested: auditData => view.viewWhitelistAuditRequested(auditData)
    }

    DomainExportAuditCard {
        id: exportAuditCard
        objectName: "exportAuditCard"
        Layout.fillWidth: true
        audits: view.listOf("exportAudits")
        onViewExportRequested: auditData => view.viewExportRequested(auditData)
    }

    Row {
        objectName: "bottomActions"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        spacing: 20

        DomainActionButton {
            objectName: "deactivateButton"
            visible: view.canDeactivate
            danger: true
            text: qsTr("Disable This Security Domain")
            onClicked: view.deactivateRequested()
        }

        DomainActionButton {
            objectName: "removeButton"
            visible: view.canRemove
            danger: true
            text: qsTr("Remove This Security Domain")
            onClicked: view.removeDomainRequested()
        }

        DomainActionButton {
            objectName: "archiveButton"
            visible: !view.isArchived
            text: qsTr("Archive This Security Domain")
            hintText: qsTr("Move this security domain to the archive directory; data and features remain unchanged")
            onClicked: view.archiveRequested()
        }

        DomainActionButton {
            objectName: "restoreButton"
            visible: view.isArchived
            text: qsTr("Restore This Security Domain")
            hintText: qsTr("Move this security domain back to the security domain directory; original configuration remains unchanged")
            onClicked: view.restoreRequested()
        }
    }
}
