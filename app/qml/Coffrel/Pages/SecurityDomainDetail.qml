import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils
import "DateTimeUtils.js" as DateTimeUtils

// One security domain: the header with its name and main actions, the basic information with the
// editable description, the visible users, the instances, the process-whitelist and export
// requests, and the domain actions at the bottom. The page loads the domain through VestaBridge,
// merges the replies into `domainData`, sends the domain commands and takes their results.
//
// The main window selects a domain by setting `currentDomainCode` (after `domainName` and
// `domainPubKey`), the only change that empties and reloads everything; a change of the name or
// the key alone drops the pending marks and loads nothing. Results that name another domain than
// the selected one are ignored. Each kind of command runs once at a time; its result clears the
// mark, and failures reach the main window as errorOccurred(message, title).
//
// A request dialog shows its request as it was when the page filled it; an approval carries what
// it showed (the files with their hashes, the instance's creator and domain), and the core signs
// nothing else. When a reload brings that request changed while its dialog is open, the page fills
// the dialog with the new values; when a value the dialog shows changed, the dialog names each
// change and marks the files added or changed, and its approval decides nothing until the person
// has acknowledged the change in the dialog. No approval acts within the dialog's arming time
// (`requestArmingTime`) after it opened, its values changed or a change was acknowledged; the page
// sends an approval only when the dialog's own rule allows it (approvalReady), whatever emitted
// it. A request no longer listed closes its dialog with a notice.
//
// A decision sent from a request dialog keeps the dialog open, taking no decision and no close,
// until its outcome: nothing pressed after the decision reaches the page behind it. Success
// closes the dialog, and the page then takes no press for the arming time, so that a click
// already on its way (a double click's second) falls on nothing. A failure reloads the requests
// at once, and the reload shows the outcome in the dialog: the stored values under its notice
// with the refusal when a value it shows changed, the failure when the request is as shown; a
// request no longer listed closes it, the failure's own message saying why.
//
// The decision on a process-whitelist or export request carries the names of its files as well
// (a command line's whole text), which the core compares with the stored request too. The
// requests load again whenever the bridge says that the stored ones changed (requestsChanged), so
// that an open dialog follows the store without waiting for the end of the synchronisation.
//
// Dialogs of the page open without the window-wide dimming: a half-transparent layer covers the
// page only (the sidebar stays usable), and a press on it closes the first open dialog. Selecting
// another domain closes them all, so that none acts on a domain the page no longer shows; only
// a running encryption and an active transfer keep their dialogs and end for the domain they
// began with (the encryption dialog seals to the key its run started with, and its result popup
// opens when the run ends).
//
// None of them shows over another page either: when the main window leaves the page
// (leavePage), they close as for another domain, and a running encryption or an active transfer
// goes out of sight with its run going on. returnToPage() shows it again, or the end it came to
// meanwhile, whatever domain the page shows by then, as it stays when another domain is
// selected. The requests the dialogs showed are forgotten on leaving, as for another domain: the
// outcome of a decision still on its way opens nothing (its message still shows).
//
// A sign-out ends them all (endSession): every dialog closes, on show or out of sight, an active
// transfer is stopped as closing its dialog stops it, and a running encryption is let go (the
// session that ends stops its job).
//
// The first-use guide points at the page's own controls: selecting another domain, leaving the
// page and a sign-out end it (and a guide still waiting to start), so that no bubble stays over
// what the page shows next or over another page.
Rectangle {
    id: page

    // Set by the main window.
    property string currentDomainCode: ""
    property string domainName: ""
    property string domainPubKey: ""
    property var currentUser: null
    // Kept for the main window, which sets and clears it around a selection; the page reads none.
    property bool domainDetailLoading: false

    property var domainData: DomainUtils.emptyDomainDetail("", "")

    readonly property bool isCreator: DomainUtils.isCurrentUserDomainCreator(currentUser,
                                                                             domainData)
    readonly property bool isDomainInactive: DomainUtils.toBool(DomainUtils.field(domainData,
                                                                                  "isInactive"))
                                             || DomainUtils.isDomainInactiveStatus(
                                                 DomainUtils.field(domainData, "status"))
    readonly property bool isDomainReadOnly: isDomainInactive || !isCreator
    readonly property bool isArchived: DomainUtils.toBool(DomainUtils.field(domainData,
                                                                            "isArchived"))

    // Pending marks, one per kind of request.
    property bool deactivationPending: false
    property bool removalPending: false
    property bool visibleUserOperationState_busy: false
    property string pendingRemovedAccount: ""
    property bool instanceAuditPending: false
    property bool auditRequestPending: false
    property bool encryptButtonBusy: false
    property bool encryptRunSeen: false

    // The request each request dialog was last filled with (the row of its card), and for the
    // instance dialog the domain it was shown in: what a reload compares, what a decision
    // carries.
    property var whitelistShown: null
    property var exportShown: null
    property var instanceShown: null
    // The request dialog ("whitelist" or "export") whose decision on a request is on its way, and
    // the dialogs ("whitelist", "export", "instance") still open on a decision that failed, each
    // with the failure's message: the reload of its list shows the outcome in the dialog.
    property string requestDecisionFrom: ""
    property var refusedFrom: ({})
    // Milliseconds an approval button of the request dialogs stays unarmed after an opening, a
    // change of the values shown or an acknowledged change.
    property int requestArmingTime: 1000

    // The description: viewing -> editing -> saving -> viewing, or back to editing on failure.
    property bool isEditingDescription: false
    property string editedDescription: ""
    property string descriptionBeforeEdit: ""
    property string descriptionErrorMessage: ""
    property bool isDescriptionSaving: false
    readonly property int descriptionLimit: 500

    // The first-use guide waits for the page to be laid out: a try every 80 ms, at most 30.
    property bool guideWanted: false
    property int guideTries: 0
    readonly property int guideMaxTries: 30

    readonly property alias infoHeader: header
    readonly property alias tabView: tabView
    readonly property alias flickable: flick
    readonly property alias guide: guide
    readonly property alias guideTimer: guideTimer
    readonly property alias backdrop: backdrop
    readonly property alias decisionHold: decisionHold
    // Whether the page takes no press for now, after a decision's dialog closed on its outcome.
    readonly property bool holdingPresses: decisionHold.running
    // The page's dialogs are made when they first open and kept from then on; until then each
    // of these is null. loadedDialog(name) makes one and gives it.
    readonly property DeactivateConfirmDialog deactivateDialog: deactivateLoader.item
    readonly property RemoveDomainConfirmDialog removeDialog: removeLoader.item
    readonly property AddVisibleUserDialog addUserDialog: addUserLoader.item
    readonly property InstanceDetailDialog instanceDetailDialog: instanceDetailLoader.item
    readonly property AppWhitelistDetailDialog whitelistDetailDialog: whitelistDetailLoader.item
    readonly property ExportDetailDialog exportDetailDialog: exportDetailLoader.item
    readonly property EncryptFileDialog encryptDialog: encryptLoader.item
    readonly property UserEncryptHintDialog encryptHintDialog: encryptHintLoader.item
    readonly property SendToCliDialog sendDialog: sendLoader.item
    readonly property var dialogLoaders: ({
        "deactivateDialog": deactivateLoader,
        "removeDialog": removeLoader,
        "addUserDialog": addUserLoader,
        "instanceDetailDialog": instanceDetailLoader,
        "whitelistDetailDialog": whitelistDetailLoader,
        "exportDetailDialog": exportDetailLoader,
        "encryptDialog": encryptLoader,
        "encryptHintDialog": encryptHintLoader,
        "sendDialog": sendLoader
    })
    // Every dialog of the page made so far, in the order a press on the backdrop looks for an
    // open one.
    readonly property var pageDialogs: [encryptDialog, encryptHintDialog, addUserDialog,
        deactivateDialog, removeDialog, exportDetailDialog, instanceDetailDialog,
        whitelistDetailDialog, encryptDialog ? encryptDialog.successPopup : null,
        encryptDialog ? encryptDialog.failurePopup : null, sendDialog].filter(
        dialog => dialog !== null)
    readonly property bool anyDialogOpen: pageDialogs.some(dialog => dialog.visible)

    signal instantiateRequested
    signal contactSupportRequested
    signal archiveRequested
    signal restoreRequested
    signal errorOccurred(string message, string title)

    color: Theme.Colors.backgroundGray

    // The bridge's text for a failure notification, else `fallback`.
    function failureText(notification, fallback) {
        const text = VestaBridge.notificationMessage(notification, fallback)
        return DomainUtils.trimText(text) !== "" ? text : fallback
    }

    // The dialog named `name` (a key of dialogLoaders), made now if it was not yet.
    function loadedDialog(name) {
        const loader = dialogLoaders[name]
        loader.active = true
        return loader.item
    }

    function isSelected(domainCode) {
        return currentDomainCode !== "" && domainCode === currentDomainCode
    }

    function clearPendingStates() {
        deactivationPending = false
        removalPending = false
        pendingRemovedAccount = ""
        visibleUserOperationState_busy = false
        isEditingDescription = false
        isDescriptionSaving = false
        editedDescription = ""
        descriptionBeforeEdit = ""
        descriptionErrorMessage = ""
        if (addUserDialog) {
            addUserDialog.reset()
            addUserDialog.close()
        }
        if (deactivateDialog)
            deactivateDialog.close()
        if (removeDialog)
            removeDialog.close()
    }

    function resetCardPages() {
        tabView.visibleUsersCard.resetPage()
        tabView.relatedInstancesCard.resetPage()
        tabView.appWhitelistAuditCard.resetPage()
        tabView.exportAuditCard.resetPage()
    }

    function selectDomain() {
        endGuide()
        closeDomainDialogs(false)
        forgetShownRequests()
        clearPendingStates()
        resetCardPages()
        // Another domain's page starts at its top.
        flick.contentY = 0
        domainData = DomainUtils.emptyDomainDetail(domainName, domainPubKey)
        reloadAllData()
    }

    function reloadAllData() {
        if (currentDomainCode === "")
            return
        VestaBridge.loadDomainSummary(currentDomainCode)
        VestaBridge.loadInstances(currentDomainCode)
        VestaBridge.loadAudits(currentDomainCode, 1)
        VestaBridge.loadAudits(currentDomainCode, 2)
    }

    // Lays `changes` over the current record; nothing when the record holds them already (the
    // reload after a synchronisation that changed nothing), so that the page's bindings are not
    // woken for what they show already.
    function applyChanges(changes) {
        for (const key in changes) {
            const held = domainData ? domainData[key] : undefined
            if (JSON.stringify(changes[key]) !== JSON.stringify(held)) {
                domainData = recordWith(changes)
                return
            }
        }
    }

    // A copy of the current record with `changes` laid over it.
    function recordWith(changes) {
        const record = {}
        for (const key in domainData)
            record[key] = domainData[key]
        for (const key in changes)
            record[key] = changes[key]
        return record
    }

    function mergeSummary(summary) {
        if (summary === null || typeof summary !== "object" || Object.keys(summary).length === 0)
            return
        const kept = ["visibleUsers", "instances", "appWhitelistAudits", "exportAudits"]
        const changes = {}
        for (const key in summary) {
            if (kept.indexOf(key) < 0)
                changes[key] = summary[key]
        }
        const users = summary.visibleUsers
        if (users !== undefined && users !== null)
            changes.visibleUsers = DomainUtils.toJsArray(users)
        applyChanges(changes)
    }

    function mergeInstances(instances) {
        applyChanges({
            "instances": DateTimeUtils.sortByTimeDesc(DomainUtils.normalizeInstances(instances),
                                                      "createdAt", "appliedTime")
        })
    }

    function mergeAudits(applyType, audits) {
        if (applyType === 1) {
            applyChanges({
                "appWhitelistAudits": DateTimeUtils.sortByTimeDesc(
                                          DomainUtils.dedupeWhitelistAudits(audits),
                                          "applyTime", "createdAt")
            })
        } else if (applyType === 2) {
            applyChanges({
                "exportAudits": DateTimeUtils.sortByTimeDesc(
                                    DomainUtils.dedupeExportAudits(audits),
                                    "applyTime", "createdAt")
            })
        }
    }

    function editDescription() {
        if (!isCreator || isDescriptionSaving)
            return
        const description = DomainUtils.field(domainData, "description")
        descriptionBeforeEdit = description === undefined || description === null
                ? "" : String(description)
        editedDescription = descriptionBeforeEdit
        descriptionErrorMessage = ""
        isEditingDescription = true
    }

    function saveDescription(text) {
        if (!isEditingDescription || isDescriptionSaving)
            return
        editedDescription = text
        if (isDomainInactive)
            return
        if (text.length > descriptionLimit) {
            descriptionErrorMessage = qsTr("Description cannot exceed 500 characters")
            return
        }
        descriptionErrorMessage = ""
        if (currentDomainCode === "") {
            isEditingDescription = false
            return
        }
        isDescriptionSaving = true
        VestaBridge.updateDomainDesc(currentDomainCode, text)
    }

    // Leaving without saving; a save already sent decides instead.
    function cancelDescriptionEditing() {
        if (!isEditingDescription || isDescriptionSaving)
            return
        editedDescription = descriptionBeforeEdit
        descriptionErrorMessage = ""
        isEditingDescription = false
    }

    function openDeactivateDialog() {
        loadedDialog("deactivateDialog").open()
    }

    function openRemoveDialog() {
        loadedDialog("removeDialog").open()
    }

    function confirmDeactivation() {
        if (isDomainReadOnly || deactivationPending || currentDomainCode === "")
            return
        deactivationPending = true
        VestaBridge.closeDomain(currentDomainCode)
    }

    function confirmRemoval() {
        if (!isCreator || !isDomainInactive || removalPending || currentDomainCode === "")
            return
        removalPending = true
        VestaBridge.deleteDomain(currentDomainCode)
    }

    // The encryption dialog stays open while it seals, the send dialog while it transfers and a
    // request dialog while its decision is on its way; the press then goes on to the next open
    // dialog.
    function closeFirstOpenDialog() {
        for (const dialog of pageDialogs) {
            if (!dialog.visible || isDeciding(dialog))
                continue
            if (dialog === encryptDialog && encryptDialog._encrypting)
                continue
            if (dialog === sendDialog && sendDialog._active)
                continue
            dialog.close()
            return
        }
    }

    // Every dialog of the page but a sealing encryption dialog (its run goes on to its result
    // popup) and a transferring send dialog (closing it would cancel the transfer). `leaving`:
    // the page is no longer shown, and those two go out of sight as well, their runs going on.
    function closeDomainDialogs(leaving) {
        for (const dialog of pageDialogs) {
            if (dialog === encryptDialog && encryptDialog._encrypting) {
                if (leaving)
                    encryptDialog.setAside()
                continue
            }
            if (dialog === sendDialog && sendDialog._active) {
                if (leaving)
                    sendDialog.setAside()
                continue
            }
            dialog.close()
        }
    }

    // The main window shows another page. The requests the dialogs showed are forgotten: the
    // outcome of a decision still on its way opens no dialog over the page shown then.
    function leavePage() {
        endGuide()
        closeDomainDialogs(true)
        forgetShownRequests()
    }

    // The user's session ends: nothing of the page's dialogs goes on or shows again. The
    // requests they showed are forgotten, so that no load that follows (the bridge answers with
    // empty lists once no session is usable) and no decision's result relayed while the session
    // shuts down closes, fills or opens a request dialog, or says that a request is no longer
    // listed.
    function endSession() {
        endGuide()
        if (encryptDialog)
            encryptDialog.abandonRun()
        if (sendDialog)
            sendDialog.stop()
        closeDomainDialogs(false)
        forgetShownRequests()
    }

    // No request dialog follows, nor opens again for, what it showed before.
    function forgetShownRequests() {
        whitelistShown = null
        exportShown = null
        instanceShown = null
        requestDecisionFrom = ""
        refusedFrom = {}
    }

    // The main window shows the page again: what leavePage() put out of sight shows again.
    function returnToPage() {
        if (encryptDialog)
            encryptDialog.showAgain()
        if (sendDialog)
            sendDialog.showAgain()
    }

    // Visible users.

    function openAddUserDialog() {
        loadedDialog("addUserDialog").open()
    }

    // The add dialog found `account`; the found user is read from the dialog.
    function addVisibleUser(account) {
        if (isDomainReadOnly || DomainUtils.trimText(account) === ""
                || visibleUserOperationState_busy)
            return
        visibleUserOperationState_busy = true
        const dialog = loadedDialog("addUserDialog")
        const user = dialog.readUserInfo(dialog.currentUserInfo)
        if (user.account === "" || user.userId === "" || user.userName === "") {
            visibleUserOperationState_busy = false
            return
        }
        const visible = DomainUtils.toJsArray(DomainUtils.field(domainData, "visibleUsers"))
        if (visible.some(row => DomainUtils.field(row, "account") === user.account)
                || currentDomainCode === "") {
            visibleUserOperationState_busy = false
            return
        }
        VestaBridge.addUserToDomain(currentDomainCode, user.userId)
    }

    function removeVisibleUser(account, authUserId) {
        if (isDomainReadOnly || visibleUserOperationState_busy || pendingRemovedAccount !== "")
            return
        visibleUserOperationState_busy = true
        if (currentDomainCode === "") {
            visibleUserOperationState_busy = false
            return
        }
        pendingRemovedAccount = account
        VestaBridge.removeUserFromDomain(currentDomainCode, authUserId)
    }

    // Requests.

    // Each opener fills its dialog with a request's row (fillXDetail, which leaves the dialog's
    // review to the caller) and opens it afresh.
    function openInstanceDetail(instanceData, isApprover) {
        const dialog = fillInstanceDetail(instanceData, isApprover)
        dialog.review.begin(reviewValues(dialog))
        dialog.open()
    }

    function openWhitelistDetail(auditData) {
        const dialog = fillWhitelistDetail(auditData)
        dialog.review.begin(reviewValues(dialog))
        dialog.open()
    }

    function openExportDetail(auditData) {
        const dialog = fillExportDetail(auditData)
        dialog.review.begin(reviewValues(dialog))
        dialog.open()
    }

    // Each gives the dialog it filled.
    function fillInstanceDetail(instanceData, isApprover) {
        instanceShown = { "row": instanceData, "domainCode": currentDomainCode }
        const volume = DomainUtils.firstOf([DomainUtils.field(instanceData, "volumnSize"),
                                            DomainUtils.field(instanceData, "size")])
        const applied = DomainUtils.firstOf([DomainUtils.field(instanceData, "createdAt"),
                                             DomainUtils.field(instanceData, "appliedTime")])
        const status = DomainUtils.field(instanceData, "status")
        const dialog = loadedDialog("instanceDetailDialog")
        dialog.instanceId = DomainUtils.firstValue(instanceData, ["instanceCode", "id"])
        dialog.status = status === undefined || status === null ? "" : String(status)
        dialog.creator = DomainUtils.resolveInstanceApplicantText(
                    instanceData, DomainUtils.field(domainData, "visibleUsers"))
        dialog.instanceSize = Theme.Utils.formatSize(
                    Theme.Utils.normalizeVolumeToBytes(volume))
        dialog.appliedTime = Theme.Utils.formatDateTime(applied)
        dialog.expireAt = DomainUtils.field(instanceData, "expireAt")
        dialog.isApproverView = isApprover
        return dialog
    }

    function fillWhitelistDetail(auditData) {
        whitelistShown = auditData
        const processes = DomainUtils.resolveWhitelistProcessesByRow(auditData)
        const command = DomainUtils.whitelistCommandLine(processes)
        const master = processes.find(row => row.isMaster)
        const status = DomainUtils.field(auditData, "status")
        const dialog = loadedDialog("whitelistDetailDialog")
        dialog.applyCode = DomainUtils.firstValue(auditData, ["applyCode", "id"])
        dialog.status = status === undefined || status === null ? "" : String(status)
        dialog.creator = DomainUtils.firstValue(auditData, ["applicantUserName", "applicant"])
        dialog.instanceName = DomainUtils.firstValue(auditData, ["instanceName"])
        dialog.appliedTime = Theme.Utils.formatDateTime(
                    DomainUtils.field(auditData, "applyTime"))
        dialog.expireAt = DomainUtils.field(auditData, "expireAt")
        dialog.commandLine = command.cmdline
        dialog.matchMode = command.matchMode
        dialog.appName = DomainUtils.firstValueOf([
            master ? DomainUtils.firstValue(master, ["masterFileName", "fileName"]) : "",
            DomainUtils.firstValue(auditData, ["appName"]), qsTr("App Name")])
        // Last: the dialog then selects the main program and takes its codes.
        dialog.processes = processes
        return dialog
    }

    function fillExportDetail(auditData) {
        exportShown = auditData
        const size = Number(DomainUtils.field(auditData, "fileSize"))
        const files = DomainUtils.field(auditData, "files")
        const dialog = loadedDialog("exportDetailDialog")
        dialog.exportId = DomainUtils.firstValue(auditData, ["applyCode", "id"])
        dialog.applicant = DomainUtils.firstValue(auditData, ["applicantUserName", "applicant"])
        dialog.fileSize = isFinite(size) ? size : 0
        dialog.status = DomainUtils.firstOf([DomainUtils.firstText(auditData, ["status"]),
                                             Theme.Colors.statusPendingReview])
        dialog.applyTime = DomainUtils.firstText(auditData, ["applyTime", "createdAt"])
        dialog.instanceName = DomainUtils.firstValue(auditData, ["instanceName"])
        dialog.files = files === undefined || files === null ? [] : files
        dialog.reason = DomainUtils.firstValue(auditData, ["reason"])
        dialog.fileCode = DomainUtils.firstValue(auditData, ["fileCode"])
        dialog.fileHash = DomainUtils.firstValue(auditData, ["fileHash"])
        dialog.isCreator = isCreator
        return dialog
    }

    // What a request dialog's review compares: the values it shows, and for an instance the
    // creator's account and the domain that an approval hands the key to.
    function reviewValues(dialog) {
        const values = dialog.shownValues()
        if (dialog === instanceDetailDialog) {
            const row = instanceShown ? instanceShown.row : null
            values.fields.push({ "label": qsTr("Creator ID"),
                                 "value": DomainUtils.textOf(DomainUtils.field(row,
                                                                               "creatorUserId")) })
            values.fields.push({ "label": qsTr("Security Domain"),
                                 "value": DomainUtils.textOf(DomainUtils.field(row,
                                                                               "domainCode")) })
        }
        return values
    }

    // Whether an approval emitted by `dialog` may go out: the dialog shows it and its rule (armed,
    // no change waiting for an acknowledgement) allows it.
    function mayApprove(dialog) {
        return !!dialog && dialog.visible && dialog.approvalReady
    }

    // An open request dialog follows its request through a reload: `rows` (the card's list, as
    // merged) holds it under the key `keyOf` gives; `shown` is the row it was filled with. The
    // same row leaves the dialog as it is; a changed one fills it again through `fill(row)`,
    // which leaves it open, and the dialog's review follows: only a change of a value the dialog
    // shows brings its notice and holds its approval. None closes the dialog with a notice under
    // `title`. A closed dialog stays closed.
    //
    // `failed`: the message of the failure of a decision the dialog waits on (empty when there is
    // none). The reload then shows the outcome: refused, under the notice, when a value the dialog
    // shows came back changed; failed otherwise. A request no longer listed closes the dialog
    // with no notice of its own beside the failure's.
    function followRequest(dialog, shown, rows, keyOf, fill, title, failed) {
        if (!dialog || !shown || !dialog.visible)
            return
        const key = keyOf(shown)
        const row = DomainUtils.toJsArray(rows).find(candidate => keyOf(candidate) === key)
        if (row === undefined) {
            closeDecidedDialog(dialog)
            if (failed === "")
                errorOccurred(qsTr("This request changed while it was open and is no longer listed."),
                              title)
            return
        }
        let changed = false
        if (JSON.stringify(row) !== JSON.stringify(shown)) {
            fill(row)
            changed = dialog.review.follow(reviewValues(dialog))
        }
        if (failed !== "")
            dialog.review.decisionFailed(failed, changed)
    }

    // Whether `dialog` is a request dialog whose decision is on its way.
    function isDeciding(dialog) {
        return !!dialog && !!dialog.review && dialog.review.deciding
    }

    // Closes `dialog` on the outcome of its decision; when it waited on one, the page takes no
    // press for the arming time (holdPresses).
    function closeDecidedDialog(dialog) {
        if (!dialog || !dialog.visible)
            return
        const deciding = isDeciding(dialog)
        dialog.close()
        if (deciding)
            holdPresses()
    }

    function holdPresses() {
        if (requestArmingTime > 0)
            decisionHold.restart()
    }

    // The dialog of `kind` ("whitelist", "export", "instance").
    function requestDialog(kind) {
        return kind === "whitelist" ? whitelistDetailDialog
             : kind === "export" ? exportDetailDialog
             : kind === "instance" ? instanceDetailDialog : null
    }

    // The message of the failure of the decision that `kind`'s dialog waits on, empty when there
    // is none (forgotten once asked).
    function takeRefusal(kind) {
        const message = refusedFrom[kind]
        if (typeof message !== "string")
            return ""
        const left = Object.assign({}, refusedFrom)
        delete left[kind]
        refusedFrom = left
        return message
    }

    // Notes the failure of the decision of `kind`'s dialog for the reload, while the dialog waits
    // on it.
    function noteRefusal(kind, message) {
        if (!isDeciding(requestDialog(kind)) || !requestDialog(kind).visible)
            return
        const refused = Object.assign({}, refusedFrom)
        refused[kind] = String(message)
        refusedFrom = refused
    }

    function followWhitelistDetail() {
        followRequest(whitelistDetailDialog, whitelistShown,
                      DomainUtils.field(domainData, "appWhitelistAudits"),
                      row => DomainUtils.applyCodeOf(row), row => fillWhitelistDetail(row),
                      qsTr("App Whitelist Review"), takeRefusal("whitelist"))
    }

    function followExportDetail() {
        followRequest(exportDetailDialog, exportShown,
                      DomainUtils.field(domainData, "exportAudits"),
                      row => DomainUtils.applyCodeOf(row) + "|"
                             + DomainUtils.firstText(row, ["fileCode"]),
                      row => fillExportDetail(row), qsTr("File Export Review"),
                      takeRefusal("export"))
    }

    function followInstanceDetail() {
        const shown = instanceShown
        followRequest(instanceDetailDialog, shown ? shown.row : null,
                      DomainUtils.field(domainData, "instances"),
                      row => DomainUtils.firstText(row, ["instanceCode", "id"]),
                      row => fillInstanceDetail(row, instanceDetailDialog.isApproverView),
                      qsTr("Instance Audit"), takeRefusal("instance"))
    }

    // The files the whitelist dialog shows, as a decision carries them: codes, hashes and names
    // as stored (a command-line row's name is its whole text, "argv[exact]: ..."), for the core
    // compares them with the stored request as they are.
    function whitelistShownFiles() {
        const dialog = whitelistDetailDialog
        return DomainUtils.toJsArray(dialog ? dialog.processes : []).map(row => ({
            "fileCode": DomainUtils.textOf(DomainUtils.field(row, "fileCode")),
            "fileHash": DomainUtils.textOf(DomainUtils.field(row, "fileHash")),
            "fileName": DomainUtils.textOf(DomainUtils.field(row, "storedName"))
        }))
    }

    // The one file the export dialog decides on, as a decision carries it: its code, its hash and
    // the entry the dialog lists for it, as stored.
    function exportShownFiles() {
        const dialog = exportDetailDialog
        if (!dialog)
            return []
        const files = DomainUtils.toJsArray(dialog.files)
        return [{ "fileCode": DomainUtils.textOf(dialog.fileCode),
                  "fileHash": DomainUtils.textOf(dialog.fileHash),
                  "fileName": files.length > 0 ? dialog.fileLabel(files[0]) : "" }]
    }

    // A decision on the instance shown in its dialog; an approval only as the dialog's rule allows.
    // Gives whether it went out: the dialog then waits for its outcome.
    function decideInstance(approved) {
        const dialog = instanceDetailDialog
        const code = dialog ? DomainUtils.textOf(dialog.instanceId) : ""
        if (instanceAuditPending || isDomainReadOnly || DomainUtils.trimText(code) === ""
                || (approved && !mayApprove(dialog)))
            return false
        // The creator and the domain the dialog was shown with, as stored: only they may receive
        // the key.
        const shown = instanceShown || {}
        instanceAuditPending = true
        // Before the call: the bridge may answer a refusal at once.
        dialog.review.decisionSent()
        VestaBridge.auditInstanceRequest(code, approved,
                                         DomainUtils.textOf(DomainUtils.field(shown.row,
                                                                              "creatorUserId")),
                                         DomainUtils.textOf(shown.domainCode))
        return true
    }

    // A decision on the process-whitelist or export request shown in the dialog of `kind`
    // ("whitelist" or "export"): its codes and hash, and the files it shows, which an approval
    // signs only as they are. The values go on as stored, whatever they end with; trimmed only to
    // tell whether one is missing, which is said in the dialog and sends nothing. An approval
    // only as the dialog's rule allows. Gives whether it went out: the dialog then waits for its
    // outcome.
    function decideRequest(kind, approved) {
        const dialog = requestDialog(kind)
        if (!dialog || auditRequestPending || isDomainReadOnly
                || (approved && !mayApprove(dialog)))
            return false
        const whitelist = kind === "whitelist"
        const title = whitelist ? qsTr("App Whitelist Review") : qsTr("File Export Review")
        const apply = DomainUtils.textOf(whitelist ? dialog.applyCode : dialog.exportId)
        const file = DomainUtils.textOf(dialog.fileCode)
        const hash = DomainUtils.textOf(dialog.fileHash)
        let missing = ""
        if (DomainUtils.trimText(apply) === "")
            missing = qsTr("Application ID is required")
        else if (DomainUtils.trimText(file) === "")
            missing = qsTr("File code is required")
        else if (approved && DomainUtils.trimText(hash) === "")
            missing = qsTr("File hash is required")
        if (missing !== "") {
            dialog.review.decisionFailed(missing, false)
            errorOccurred(missing, title)
            return false
        }
        auditRequestPending = true
        // Before the call: the bridge may answer a refusal at once.
        requestDecisionFrom = kind
        dialog.review.decisionSent()
        VestaBridge.auditRequest(apply, file, approved, approved ? hash : "",
                                 whitelist ? whitelistShownFiles() : exportShownFiles())
        return true
    }

    function reloadRequests() {
        if (currentDomainCode === "")
            return
        VestaBridge.loadAudits(currentDomainCode, 1)
        VestaBridge.loadAudits(currentDomainCode, 2)
    }

    // The bridge says that the stored requests changed: the instances and both kinds of
    // applies load again, so that the cards and an open request dialog show what is stored
    // without waiting for the end of the synchronisation (dataSynced).
    function reloadStoredRequests() {
        if (currentDomainCode === "")
            return
        VestaBridge.loadInstances(currentDomainCode)
        reloadRequests()
    }

    // Encryption.

    // The button stays busy until the dialog has closed with no run active, or a run that began
    // after the click has ended (opening clears the dialog, which also reports that nothing runs).
    function openEncryptDialog() {
        encryptRunSeen = false
        encryptButtonBusy = true
        loadedDialog("encryptDialog").open()
    }

    function sendToCli(filePath) {
        const dialog = loadedDialog("sendDialog")
        dialog.filePath = filePath
        dialog.open()
    }

    function showGuide() {
        guideWanted = true
        guideTries = 0
        guideTimer.restart()
    }

    // Ends the guide on show, and one still waiting for the layout. Also on a hidden page: the
    // guide would show again with it.
    function endGuide() {
        guideWanted = false
        guideTimer.stop()
        guide.hide()
    }

    function guideTick() {
        if (!guideWanted) {
            guideTimer.stop()
            return
        }
        guideTries += 1
        const button = header.encryptFileButton
        if (page.visible && page.width > 0 && page.height > 0 && button.width > 0
                && button.height > 0 && guide.totalSteps > 0) {
            guideTimer.stop()
            guideWanted = false
            guide.show()
            return
        }
        if (guideTries >= guideMaxTries) {
            guideTimer.stop()
            guideWanted = false
        }
    }

    onCurrentDomainCodeChanged: selectDomain()
    onDomainNameChanged: clearPendingStates()
    onDomainPubKeyChanged: clearPendingStates()
    onDomainDataChanged: {
        const name = DomainUtils.firstText(domainData, ["name"])
        if (name !== "" && name !== domainName)
            domainName = name
        const pubKey = DomainUtils.firstText(domainData, ["pubKey"])
        if (pubKey !== "" && pubKey !== domainPubKey)
            domainPubKey = pubKey
    }

    Connections {
        target: VestaBridge

        function onDomainSummaryLoaded(domainCode, summary) {
            if (page.isSelected(domainCode))
                page.mergeSummary(summary)
        }

        function onInstancesLoaded(domainCode, instances) {
            if (!page.isSelected(domainCode))
                return
            page.mergeInstances(instances)
            page.followInstanceDetail()
        }

        function onAuditsLoaded(domainCode, applyType, audits) {
            if (!page.isSelected(domainCode))
                return
            page.mergeAudits(applyType, audits)
            if (applyType === 1)
                page.followWhitelistDetail()
            else if (applyType === 2)
                page.followExportDetail()
        }

        function onRequestsChanged() {
            page.reloadStoredRequests()
        }

        function onDomainDescUpdated(operation_id, domain_code) {
            if (!page.isSelected(domain_code))
                return
            page.isEditingDescription = false
            page.isDescriptionSaving = false
            page.editedDescription = ""
            page.descriptionErrorMessage = ""
            VestaBridge.loadDomainSummary(page.currentDomainCode)
        }

        function onDomainDescUpdateFailed(operation_id, domain_code, notification) {
            if (!page.isSelected(domain_code))
                return
            page.isDescriptionSaving = false
            page.errorOccurred(page.failureText(notification, qsTr("Failed to save description")),
                               qsTr("Edit Description"))
        }

        function onDomainClosed(operation_id, domain_code) {
            if (page.isSelected(domain_code))
                page.deactivationPending = false
        }

        function onDomainCloseFailed(operation_id, domain_code, notification) {
            if (!page.isSelected(domain_code))
                return
            page.deactivationPending = false
            page.errorOccurred(page.failureText(notification,
                                                qsTr("Failed to disable security domain")),
                               qsTr("Disable Security Domain"))
        }

        function onDomainDeleteFailed(operation_id, domain_code, notification) {
            if (!page.isSelected(domain_code))
                return
            page.removalPending = false
            page.errorOccurred(page.failureText(notification,
                                                qsTr("Failed to remove security domain")),
                               qsTr("Remove Security Domain"))
        }

        function onAddUserToDomainSuccess(operation_id, domain_code, user_id) {
            if (!page.isSelected(domain_code))
                return
            page.visibleUserOperationState_busy = false
            VestaBridge.loadDomainSummary(page.currentDomainCode)
        }

        function onAddUserToDomainFailed(operation_id, domain_code, user_id, notification) {
            if (!page.isSelected(domain_code))
                return
            page.visibleUserOperationState_busy = false
            page.errorOccurred(page.failureText(notification, qsTr("Failed to add user")),
                               qsTr("Add Visible User"))
        }

        function onRemoveUserFromDomainSuccess(operation_id, domain_code, user_id) {
            if (!page.isSelected(domain_code))
                return
            page.pendingRemovedAccount = ""
            page.visibleUserOperationState_busy = false
            VestaBridge.loadDomainSummary(page.currentDomainCode)
        }

        function onRemoveUserFromDomainFailed(operation_id, domain_code, user_id, notification) {
            if (!page.isSelected(domain_code))
                return
            page.pendingRemovedAccount = ""
            page.visibleUserOperationState_busy = false
            page.errorOccurred(page.failureText(notification, qsTr("Failed to remove user")),
                               qsTr("Remove Visible User"))
        }

        // A decision's success closes the dialog that waited on it.
        function onAuditInstanceRequestSuccess(operation_id, instance_code) {
            page.instanceAuditPending = false
            if (page.isDeciding(page.instanceDetailDialog))
                page.closeDecidedDialog(page.instanceDetailDialog)
            if (page.currentDomainCode !== "")
                VestaBridge.loadInstances(page.currentDomainCode)
        }

        // A failed decision reloads at once; the reload shows the outcome in the dialog that
        // waited on it: the stored values under its notice when they changed.
        function onAuditInstanceRequestFailed(operation_id, instance_code, notification) {
            page.instanceAuditPending = false
            const message = page.failureText(notification, qsTr("Failed to audit instance"))
            page.noteRefusal("instance", message)
            page.errorOccurred(message, qsTr("Instance Audit"))
            if (page.currentDomainCode !== "")
                VestaBridge.loadInstances(page.currentDomainCode)
        }

        function onAuditRequestSuccess(operation_id, audit_code, file_code) {
            page.auditRequestPending = false
            const dialog = page.requestDialog(page.requestDecisionFrom)
            page.requestDecisionFrom = ""
            if (page.isDeciding(dialog))
                page.closeDecidedDialog(dialog)
            page.reloadRequests()
        }

        function onAuditRequestFailed(operation_id, audit_code, file_code, notification) {
            page.auditRequestPending = false
            const message = page.failureText(notification, qsTr("Failed to audit request"))
            page.noteRefusal(page.requestDecisionFrom, message)
            page.requestDecisionFrom = ""
            page.errorOccurred(message, qsTr("Audit Request"))
            page.reloadRequests()
        }
    }

    // The page takes no press for the arming time after a decision's dialog closed on its
    // outcome.
    Timer {
        id: decisionHold
        interval: Math.max(1, page.requestArmingTime)
    }

    Timer {
        id: guideTimer
        interval: 80
        repeat: true
        onTriggered: page.guideTick()
    }

    DomainInfoHeader {
        id: header
        objectName: "infoHeader"
        x: 24
        y: 24
        width: page.width - 48
        domainName: DomainUtils.firstOf([DomainUtils.field(page.domainData, "name"),
                                         page.domainName])
        isCreator: page.isCreator
        isDomainInactive: page.isDomainInactive
        encryptButtonBusy: page.encryptButtonBusy
        domainPubKey: DomainUtils.firstOf([page.domainPubKey,
                                           DomainUtils.field(page.domainData, "pubKey")])
        onInstantiateRequested: page.instantiateRequested()
        onEncryptRequested: page.openEncryptDialog()
        onEncryptUserHintRequested: page.loadedDialog("encryptHintDialog").open()
        onGuideRequested: guide.show()
        onErrorOccurred: (message, title) => page.errorOccurred(message, title)
    }

    Flickable {
        id: flick
        objectName: "flickable"
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: tabView.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        DomainTabView {
            id: tabView
            objectName: "tabView"
            x: 24
            width: flick.width - 48
            domainData: page.domainData
            isDomainReadOnly: page.isDomainReadOnly
            isCreator: page.isCreator
            isDomainInactive: page.isDomainInactive
            isArchived: page.isArchived
            currentUser: page.currentUser
            isEditingDescription: page.isEditingDescription
            editedDescription: page.editedDescription
            descriptionErrorMessage: page.descriptionErrorMessage
            isDescriptionSaving: page.isDescriptionSaving
            operationBusy: page.visibleUserOperationState_busy
            pendingRemovedAccount: page.pendingRemovedAccount
            onEditDescriptionRequested: page.editDescription()
            onSaveDescriptionRequested: text => page.saveDescription(text)
            onCancelDescriptionRequested: page.cancelDescriptionEditing()
            onEditedDescriptionUpdated: text => page.editedDescription = text
            onDescriptionErrorMessageUpdated: text => page.descriptionErrorMessage = text
            onAddUserRequested: page.openAddUserDialog()
            onRemoveUserRequested: (account, authUserId) => page.removeVisibleUser(account,
                                                                                   authUserId)
            onViewInstanceRequested: (instanceData, isApprover) => page.openInstanceDetail(
                                         instanceData, isApprover)
            onViewWhitelistAuditRequested: auditData => page.openWhitelistDetail(auditData)
            onViewExportRequested: auditData => page.openExportDetail(auditData)
            onDeactivateRequested: page.openDeactivateDialog()
            onRemoveDomainRequested: page.openRemoveDialog()
            onArchiveRequested: page.archiveRequested()
            onRestoreRequested: page.restoreRequested()
        }
    }

    // While the description is edited, a press anywhere on the page outside the basic
    // information card leaves editing; the press then goes on to what lies below.
    MouseArea {
        objectName: "outsideEditPress"
        anchors.fill: parent
        z: 10
        enabled: page.isEditingDescription
        onPressed: mouse => {
            mouse.accepted = false
            const card = tabView.basicInfoCard
            const point = mapToItem(card, mouse.x, mouse.y)
            if (!card.contains(point))
                page.cancelDescriptionEditing()
        }
    }

    // Also while the page holds presses after a decision's dialog closed on its outcome, then
    // clear.
    Rectangle {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        z: 20
        visible: page.anyDialogOpen || decisionHold.running
        color: page.anyDialogOpen ? Qt.rgba(0, 0, 0, 0.5) : "transparent"

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onPressed: page.closeFirstOpenDialog()
            onWheel: wheel => wheel.accepted = true
        }
    }

    Loader {
        id: deactivateLoader
        active: false
        sourceComponent: DeactivateConfirmDialog {
            objectName: "deactivateDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
            domainName: header.domainName
            onConfirmClicked: page.confirmDeactivation()
        }
    }

    Loader {
        id: removeLoader
        active: false
        sourceComponent: RemoveDomainConfirmDialog {
            objectName: "removeDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
            onConfirmClicked: page.confirmRemoval()
        }
    }

    Loader {
        id: encryptLoader
        active: false
        sourceComponent: EncryptFileDialog {
            objectName: "encryptDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: _encrypting ? Popup.NoAutoClose : Popup.CloseOnEscape
            domainPubKey: header.domainPubKey
            domainInactive: page.isDomainInactive
            // The header's button stays busy until the dialog has closed with no run active.
            onVisibleChanged: {
                if (!visible && !_encrypting)
                    page.encryptButtonBusy = false
            }
            onEncryptionStateChanged: encrypting => {
                if (encrypting)
                    page.encryptRunSeen = true
                else if (page.encryptRunSeen)
                    page.encryptButtonBusy = false
            }
            onContactSupportRequested: page.contactSupportRequested()
            onSendToCliRequested: filePath => page.sendToCli(filePath)
            // Its result popups open over the page like the page's other dialogs.
            Component.onCompleted: {
                for (const popup of [successPopup, failurePopup]) {
                    popup.modal = false
                    popup.dim = false
                    popup.closePolicy = Popup.CloseOnEscape
                }
            }
        }
    }

    Loader {
        id: encryptHintLoader
        active: false
        sourceComponent: UserEncryptHintDialog {
            objectName: "encryptHintDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
        }
    }

    Loader {
        id: addUserLoader
        active: false
        sourceComponent: AddVisibleUserDialog {
            objectName: "addUserDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
            domainInactive: page.isDomainInactive
            currentUserName: DomainUtils.firstText(page.currentUser, ["userName"])
            currentUserId: DomainUtils.firstText(page.currentUser, ["authUserId"])
            onAddClicked: account => page.addVisibleUser(account)
        }
    }

    Loader {
        id: exportDetailLoader
        active: false
        sourceComponent: ExportDetailDialog {
            objectName: "exportDetailDialog"
            parent: page
            modal: false
            dim: false
            // Its own decision on its way keeps its buttons, disabled, and the dialog open.
            closePolicy: review.deciding ? Popup.NoAutoClose : Popup.CloseOnEscape
            allowApproveReject: !page.isDomainReadOnly
                                && (!page.auditRequestPending || review.deciding)
            review.armingTime: page.requestArmingTime
            onApproveClicked: page.decideRequest("export", true)
            onRejectClicked: page.decideRequest("export", false)
        }
    }

    Loader {
        id: instanceDetailLoader
        active: false
        sourceComponent: InstanceDetailDialog {
            objectName: "instanceDetailDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: review.deciding ? Popup.NoAutoClose : Popup.CloseOnEscape
            showActionButtons: !page.isDomainReadOnly
            allowApproveReject: !page.isDomainReadOnly && !page.instanceAuditPending
            review.armingTime: page.requestArmingTime
            onApproveClicked: page.decideInstance(true)
            onRejectClicked: page.decideInstance(false)
        }
    }

    Loader {
        id: whitelistDetailLoader
        active: false
        sourceComponent: AppWhitelistDetailDialog {
            objectName: "whitelistDetailDialog"
            parent: page
            modal: false
            dim: false
            // Its own decision on its way keeps its buttons, disabled, and the dialog open.
            closePolicy: review.deciding ? Popup.NoAutoClose : Popup.CloseOnEscape
            showActionButtons: !page.isDomainReadOnly
                               && (!page.auditRequestPending || review.deciding)
            review.armingTime: page.requestArmingTime
            onApproveClicked: page.decideRequest("whitelist", true)
            onRejectClicked: page.decideRequest("whitelist", false)
        }
    }

    Loader {
        id: sendLoader
        active: false
        sourceComponent: SendToCliDialog {
            objectName: "sendDialog"
            parent: page
            modal: false
            dim: false
            closePolicy: _active ? Popup.NoAutoClose : Popup.CloseOnEscape
        }
    }

    OnboardingGuide {
        id: guide
        objectName: "guide"
        anchors.fill: parent
        flickable: flick
        steps: [
            {
                "title": qsTr("Encrypt Files to This Security Domain"),
                "desc": qsTr("Encrypt files into security-domain-exclusive encrypted files usable only within this domain's instances. Ensures secure file transfer and usage."),
                "targetItem": header.encryptFileButton
            },
            {
                "title": qsTr("Create Security Domain Instance"),
                "desc": qsTr("Create an encrypted storage instance on your device. Requires review and approval by the security domain creator before use."),
                "targetItem": header.createInstanceButton
            },
            {
                "title": qsTr("Visible User Management"),
                "desc": qsTr("Manage who can view this security domain and apply for instances. Creator can add or remove users anytime."),
                "targetItem": tabView.visibleUsersCard
            },
            {
                "title": qsTr("Related Security Domain Instances"),
                "desc": qsTr("View all instances under this security domain. Creator can review and manage the full lifecycle of instance applications.\n\nStatus:\n- Pending Review: Awaiting creator's approval\n- Authorized: Ready to start\n- Running: Instance is active\n- Rejected: Application denied\n- Ended: Instance stopped"),
                "targetItem": tabView.relatedInstancesCard
            },
            {
                "title": qsTr("App Whitelist Review"),
                "desc": qsTr("Review process/app whitelist applications. Approved apps can read/write files in the instance. Unapproved apps cannot access encrypted data."),
                "targetItem": tabView.appWhitelistAuditCard
            },
            {
                "title": qsTr("File Export Review"),
                "desc": qsTr("Review file export applications. Creator can approve or reject. Only approved files can be exported, ensuring data security."),
                "targetItem": tabView.exportAuditCard
            }
        ]
    }
}
