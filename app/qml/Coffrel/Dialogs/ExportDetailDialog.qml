import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// One file-export application of a security domain, read-only: its fields, the files it asks to
// export, the hash of the file an approval signs (whole, with a copy button) and its reason, and
// "Reject" and "Approve" only for the domain's creator, while the application is pending review
// and the page allows a decision. Each decision button emits its signal, then closes the dialog,
// unless the decision went out and the dialog waits for its outcome (RequestReview.deciding).
//
// Every value is drawn with each character that would reorder or hide text as a mark naming it
// (the reason keeps its line breaks), and a line above the fields says so when there is one; a
// file name too long for its line shows whole under the pointer.
BaseDialog {
    id: dialog

    property string exportId: ""
    property string fileCode: ""
    property string fileHash: ""
    property string applicant: ""
    // Bytes.
    property real fileSize: 0
    property string status: Theme.Colors.statusPendingReview
    property string applyTime: ""
    property string instanceName: ""
    // File names, or maps with fileName, filePath or name.
    property var files: []
    property string reason: ""
    property bool isCreator: false
    property bool allowApproveReject: true
    readonly property int fileCount: _files.length
    // What an approval waits for (RequestReview): the page begins it when it opens the dialog
    // and has it follow the values when it fills the open dialog again. While the values shown
    // differ from those looked at, a notice above the fields names each change, in view, the
    // entries added or renamed are marked, and "Approve" decides nothing until the notice's
    // control has brought each marked entry into view and the change is acknowledged; nor in the
    // arming time after an opening, a change or an acknowledgement.
    readonly property RequestReview review: RequestReview {
        onChangeArrived: dialog.contentFlickable.contentY = 0
        onShowRow: key => dialog.showFileEntry(key)
    }
    readonly property bool changedSinceOpened: review.changed
    readonly property bool approvalReady: review.ready
    // While a decision from the dialog waits for its outcome the dialog stays open: its close
    // button takes no click (the page holds Escape and the backdrop too).
    closeEnabled: !review.deciding

    readonly property bool isPending: status.trim() === Theme.Colors.statusPendingReview
    readonly property bool shouldShowActionButtons: allowApproveReject && isCreator && isPending
    // Whether a value the dialog shows holds a character that it draws as a mark: the notice
    // asks the value fields.
    readonly property bool hasHiddenCharacters: hiddenCharactersNotice.shown

    signal approveClicked
    signal rejectClicked

    readonly property var _files: _toList(files)
    // Each entry's key for the review: its label, numbered when met again.
    readonly property var _fileKeys: {
        const seen = {}
        return _files.map(entry => {
            const base = "name:" + fileLabel(entry)
            seen[base] = (seen[base] || 0) + 1
            return seen[base] > 1 ? base + "#" + seen[base] : base
        })
    }
    readonly property real _columnWidth: (dialogWidth - 48 - 16) / 2

    title: qsTr("File Export Details")
    dialogWidth: 500

    function _toList(value) {
        if (!value || typeof value !== "object")
            return []
        if (Array.isArray(value))
            return value
        const list = []
        for (let i = 0; i < (value.length || 0); ++i)
            list.push(value[i])
        return list
    }

    // An application time to the minute: "yyyy-MM-dd HH:mm" from that form with or without
    // seconds, or from an ISO text (a "T" or a blank after the date, optional seconds, fraction
    // and zone), read as written; any other text is shown as it is.
    function formatApplyTime(value) {
        const text = value === undefined || value === null ? "" : String(value).trim()
        const match = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?$/
            .exec(text)
        return match ? match[1] + " " + match[2] : text
    }

    // Utils.formatSize with its unit in lower case ("1.50 kb").
    function formatFileSize(bytes) {
        return Theme.Utils.formatSize(bytes).toLowerCase()
    }

    // What a file entry shows: the entry itself when it is text, else its fileName, filePath or
    // name.
    function fileLabel(entry) {
        if (entry === undefined || entry === null)
            return ""
        if (typeof entry !== "object")
            return String(entry)
        const keys = ["fileName", "filePath", "name"]
        for (let i = 0; i < keys.length; ++i) {
            const value = entry[keys[i]]
            if (value !== undefined && value !== null && String(value).trim() !== "")
                return String(value)
        }
        return ""
    }

    // The values the dialog shows, as drawn, for its review: its fields read from the items that
    // draw them, and the entries of its file list.
    function shownValues() {
        return {
            "fields": review.shownFields(contentFlickable.contentItem),
            "files": _files.map((entry, i) => ({ "key": _fileKeys[i], "coded": false,
                                                 "name": fileLabel(entry), "hash": "" }))
        }
    }

    // The entry of `key` into view: in the file list, and the list in the dialog's content.
    function showFileEntry(key) {
        const index = _fileKeys.indexOf(key)
        if (index < 0)
            return
        fileList.positionViewAtIndex(index, ListView.Contain)
        fileList.forceLayout()
        const entry = fileList.itemAtIndex(index)
        review.bringIntoView(contentFlickable, entry ? entry : fileList)
    }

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
            objectName: "exportIdField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Application No.")
            value: dialog.exportId
        }
        RequestDetailField {
            objectName: "statusField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Status")
            value: dialog.status
            isStatus: true
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "applicantField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Applicant")
            value: dialog.applicant
        }
        RequestDetailField {
            objectName: "applyTimeField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Application Time")
            value: dialog.formatApplyTime(dialog.applyTime)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "fileCountField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("File Count")
            value: String(dialog.fileCount)
        }
        RequestDetailField {
            objectName: "fileSizeField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("File Size")
            value: dialog.formatFileSize(dialog.fileSize)
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: qsTr("Files Requested for Export")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        // 20 pixels an entry, 8 between entries and 26 of padding, counting at least one entry;
        // at most 158 pixels, the rest scrolls.
        Rectangle {
            objectName: "fileListBox"
            Layout.fillWidth: true
            implicitHeight: Math.min(158, 20 * Math.max(1, dialog.fileCount)
                                     + 8 * (Math.max(1, dialog.fileCount) - 1) + 26)
            radius: 6
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: Theme.Colors.borderSeparator

            ListView {
                id: fileList
                objectName: "fileList"
                anchors.fill: parent
                anchors.margins: 13
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: dialog._files
                // A value field for the notice: what every entry draws, the entries scrolled out
                // of view (not made yet) included.
                readonly property bool hasHiddenCharacters: dialog._files.some(
                    entry => Theme.Utils.hasHiddenCharacters(dialog.fileLabel(entry),
                                                             Theme.Utils.decidedLine))
                // Shown for as long as there is more to scroll to.
                ScrollBar.vertical: ScrollBar {
                    objectName: "fileScrollBar"
                    policy: fileList.contentHeight > fileList.height + 1 ? ScrollBar.AlwaysOn
                                                                        : ScrollBar.AlwaysOff
                }

                delegate: Item {
                    id: entry

                    required property var modelData
                    required property int index
                    // "added" or "changed" since the values looked at; empty otherwise.
                    readonly property string changeKind: {
                        const kind = dialog.review.fileMarks[dialog._fileKeys[index]]
                        return kind === undefined ? "" : kind
                    }

                    objectName: "fileEntry"
                    width: fileList.width
                    height: 20

                    // An entry added or renamed since the values looked at: tinted, a bar at
                    // its left edge and its kind at its end.
                    Rectangle {
                        objectName: "changeMark"
                        visible: entry.changeKind !== ""
                        anchors.fill: parent
                        color: Theme.Colors.statusColorRed.bg

                        Rectangle {
                            objectName: "changeBar"
                            width: 3
                            height: parent.height
                            color: Theme.Colors.statusColorRed.text
                        }
                    }

                    // Clear of the change mark's bar at the left, 8 pixels short of the right edge.
                    Row {
                        width: parent.width
                        height: parent.height
                        leftPadding: 8
                        spacing: 8

                        Image {
                            objectName: "fileEntryIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            source: "qrc:/icons/icon-file-generic.svg"
                        }

                        RequestValueText {
                            objectName: "fileEntryText"
                            width: parent.width - 40
                                   - (changeTag.visible ? changeTag.width + 8 : 0)
                            height: parent.height
                            value: dialog.fileLabel(entry.modelData)
                            color: Theme.Colors.textPrimary
                            font.pixelSize: Theme.Typography.caption
                            verticalAlignment: Text.AlignVCenter
                        }

                        Text {
                            id: changeTag
                            objectName: "changeTag"
                            visible: entry.changeKind !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.changeKind === "added" ? qsTr("Added") : qsTr("Changed")
                            textFormat: Text.PlainText
                            color: Theme.Colors.statusColorRed.text
                            font.pixelSize: Theme.Typography.small
                            font.weight: Font.Medium
                        }
                    }
                }
            }
        }
    }

    // The hash of the file an approval signs, whole (wrapped anywhere, its hidden characters as
    // marks), with its copy button.
    ColumnLayout {
        objectName: "fileHashSection"
        // What it shows, for the review.
        readonly property var shownValue: ({ "label": qsTr("File Hash"), "value": dialog.fileHash })
        Layout.fillWidth: true
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: qsTr("File Hash")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            RequestValueText {
                objectName: "fileHashText"
                Layout.fillWidth: true
                value: dialog.fileHash !== "" ? dialog.fileHash : "-"
                bubbleEnabled: false
                elide: Text.ElideNone
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2147483647
                clip: false
                color: Theme.Colors.textSecondary
                font.family: "monospace"
                font.pixelSize: Theme.Typography.small
            }

            CopyTextButton {
                objectName: "copyFileHashButton"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                visible: dialog.fileHash !== ""
                text: dialog.fileHash
            }
        }
    }

    // At most three lines of the reason show; the rest scrolls.
    ColumnLayout {
        objectName: "reasonSection"
        // What it shows, for the review.
        readonly property var shownValue: ({ "label": qsTr("Export Reason"),
                                             "value": dialog.reason })
        visible: dialog.reason !== ""
        Layout.fillWidth: true
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: qsTr("Export Reason")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        Rectangle {
            objectName: "reasonBox"
            Layout.fillWidth: true
            implicitHeight: Math.max(48, Math.min(reasonText.implicitHeight,
                                                  threeLines.implicitHeight) + 24)
            radius: 6
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: Theme.Colors.borderSeparator

            // The height of three lines of the reason.
            Text {
                id: threeLines
                visible: false
                font: reasonText.font
                text: "M\nM\nM"
            }

            Flickable {
                id: reasonFlick
                objectName: "reasonFlick"
                anchors.fill: parent
                anchors.margins: 12
                contentWidth: width
                contentHeight: reasonText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "reasonScrollBar"
                    policy: reasonFlick.contentHeight > reasonFlick.height + 1
                            ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                RequestValueText {
                    id: reasonText
                    objectName: "reasonText"
                    width: reasonFlick.width
                    value: dialog.reason
                    mode: Theme.Utils.decidedText
                    color: Theme.Colors.textPrimary
                    font.pixelSize: Theme.Typography.caption
                }
            }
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
            enabled: !dialog.review.deciding
            onClicked: {
                dialog.rejectClicked()
                dialog.review.closeAfterDecision(dialog)
            }
        }
        PrimaryButton {
            objectName: "approveButton"
            text: qsTr("Approve")
            enabled: dialog.approvalReady
            onClicked: {
                if (!dialog.approvalReady)
                    return
                dialog.approveClicked()
                dialog.review.closeAfterDecision(dialog)
            }
        }
    }
}
