import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// One instance application of a security domain, read-only, with "Reject" and "Approve" for an
// application still pending review when the page offers them. The page fills the properties
// (the size and the application time already formatted) and turns approveClicked and
// rejectClicked into its decision; each button emits its signal, then closes the dialog, unless
// the decision went out and the dialog waits for its outcome (RequestReview.deciding). The title
// bar's close button emits cancelClicked.
//
// Every value is drawn with each character that would reorder or hide text as a mark naming it,
// and a line above the fields says so when there is one.
BaseDialog {
    id: dialog

    property string instanceId: ""
    property string status: ""
    property string creator: ""
    property string instanceSize: ""
    property string appliedTime: ""
    // Milliseconds since the epoch; 0 or less is a permanent authorisation, undefined unknown.
    property var expireAt: undefined
    property bool showActionButtons: false
    property bool isApproverView: false
    property bool allowApproveReject: true
    // What an approval waits for (RequestReview): the page begins it when it opens the dialog
    // and has it follow the values when it fills the open dialog again. While the values shown
    // differ from those looked at, a notice above the fields names each change, in view, and
    // "Approve" decides nothing until the change is acknowledged there; nor in the arming time
    // after an opening, a change or an acknowledgement.
    readonly property RequestReview review: RequestReview {
        onChangeArrived: dialog.contentFlickable.contentY = 0
    }
    readonly property bool changedSinceOpened: review.changed
    readonly property bool approvalReady: review.ready
    // While a decision from the dialog waits for its outcome the dialog stays open: its close
    // button takes no click (the page holds Escape and the backdrop too).
    closeEnabled: !review.deciding

    readonly property bool isPending: status.trim() === Theme.Colors.statusPendingReview
    readonly property bool shouldShowActionButtons: showActionButtons && isPending
    // Whether a value the dialog shows holds a character that it draws as a mark: the notice
    // asks the value fields.
    readonly property bool hasHiddenCharacters: hiddenCharactersNotice.shown

    signal approveClicked
    signal rejectClicked
    signal cancelClicked

    // The right column is at least 215 pixels or 45 % of the width less 16; the left one the rest.
    readonly property real _contentWidth: dialogWidth - 48
    readonly property real _rightWidth: Math.max(215, _contentWidth * 0.45 - 16)
    readonly property real _leftWidth: _contentWidth - 16 - _rightWidth

    title: isApproverView ? qsTr("Security Domain Instance Application Details")
                          : qsTr("Security Domain Instance Details")
    dialogWidth: 500

    // The values the dialog shows, as drawn, for its review: read from its fields.
    function shownValues() {
        return { "fields": review.shownFields(contentFlickable.contentItem), "files": [] }
    }

    onCloseRequested: cancelClicked()
    onAboutToShow: review.arm()
    onClosed: review.deciding = false

    // The notice's control, in view whole whatever part of the content is.
    pinned: RequestChangeAcknowledgement {
        review: dialog.review
    }

    RequestChangedNotice {
        objectName: "requestChangedNotice"
        review: dialog.review
    }

    HiddenCharactersNotice {
        id: hiddenCharactersNotice
        objectName: "hiddenCharactersNotice"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "instanceIdField"
            Layout.preferredWidth: dialog._leftWidth
            label: qsTr("Instance No.")
            value: dialog.instanceId
        }
        RequestDetailField {
            objectName: "statusField"
            Layout.preferredWidth: dialog._rightWidth
            label: qsTr("Status")
            value: dialog.status
            isStatus: true
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "creatorField"
            Layout.preferredWidth: dialog._leftWidth
            label: qsTr("Creator")
            value: dialog.creator
        }
        RequestDetailField {
            objectName: "sizeField"
            Layout.preferredWidth: dialog._rightWidth
            label: qsTr("Security Domain Instance Size")
            value: dialog.instanceSize.replace(/MB/g, "Mb")
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "appliedTimeField"
            Layout.preferredWidth: dialog._leftWidth
            label: qsTr("Application Time")
            value: Theme.Utils.formatDateTime(dialog.appliedTime)
        }
        RequestDetailField {
            objectName: "expiryField"
            Layout.preferredWidth: dialog._rightWidth
            label: qsTr("Authorized Until")
            value: Theme.Utils.formatExpiry(dialog.expireAt)
        }
    }

    footer: RowLayout {
        objectName: "actionButtons"
        visible: dialog.shouldShowActionButtons
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 12

        Item {
            Layout.fillWidth: true
        }
        SecondaryButton {
            objectName: "rejectButton"
            text: qsTr("Reject")
            accent: true
            enabled: dialog.allowApproveReject && !dialog.review.deciding
            onClicked: {
                dialog.rejectClicked()
                dialog.review.closeAfterDecision(dialog)
            }
        }
        PrimaryButton {
            objectName: "approveButton"
            text: qsTr("Approve")
            enabled: dialog.allowApproveReject && dialog.approvalReady
            onClicked: {
                if (!dialog.approvalReady)
                    return
                dialog.approveClicked()
                dialog.review.closeAfterDecision(dialog)
            }
        }
    }
}
