import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// One process-whitelist application of a security domain, read-only: its fields, the command
// line it authorises (when it names one), its expiry and its files with their hashes, and
// "Reject" and "Approve" for an application still pending review when the page offers them.
//
// The page fills the properties from the request's map (the file rows as
// DomainUtils.resolveWhitelistProcessesByRow gives them, the command line and its match mode as
// DomainUtils.whitelistCommandLine gives them). Every command line the rows carry is drawn whole,
// argument by argument, in a box of its own with its own match mode (`commandLines`); a dialog
// given `commandLine` without a command-line row draws that one. The dialog itself selects the
// row a decision acts on: the main program (the first row marked isMaster, else row 0). fileCode
// and fileHash follow the selected row, and so does appName unless the selected row is a
// command-line row; the selection is made again whenever the rows change or the dialog opens.
// Each decision button emits its signal, then closes the dialog, unless the decision went out
// and the dialog waits for its outcome (RequestReview.deciding).
//
// Every value is drawn with each character that would reorder or hide text (a direction
// override, a zero-width space, a line break in the command line) as a mark naming it, and a
// line above the fields says so when there is one; the properties, what a decision acts on and
// what the copy button copies stay the original values.
BaseDialog {
    id: dialog

    property string applyCode: ""
    property string fileCode: ""
    property string fileHash: ""
    property string status: ""
    property string creator: ""
    property string instanceName: ""
    property string appliedTime: ""
    // Milliseconds since the epoch; 0 or less is a permanent authorisation, undefined unknown.
    property var expireAt: undefined
    property string appName: ""
    property string commandLine: ""
    // "exact" or "prefix".
    property string matchMode: ""
    // File rows {fileName, fileHash, fileCode, isMaster, isCmdline, cmdline}.
    property var processes: []
    property int selectedProcessIndex: 0
    readonly property int processCount: _toList(processes).length
    property bool showActionButtons: false
    // What an approval waits for (RequestReview): the page begins it when it opens the dialog
    // and has it follow the values when it fills the open dialog again. While the values shown
    // differ from those looked at, a notice above the fields names each change, in view, the rows
    // added or changed are marked, and "Approve" decides nothing until the notice's control has
    // brought each marked row into view and the change is acknowledged; nor in the arming time
    // after an opening, a change or an acknowledgement.
    readonly property RequestReview review: RequestReview {
        onChangeArrived: dialog.contentFlickable.contentY = 0
        onShowRow: key => dialog.showFileRow(key)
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

    readonly property var _rows: _toList(processes)
    // Each command line the application authorises, {text, cmdline, matchMode, reading}: those
    // of the command-line rows, in their order, read as CommandLineArguments reads them; with
    // none, `commandLine` with `matchMode`. An empty command line is one too.
    readonly property var commandLines: {
        const found = CommandLineArguments.ofRows(_rows)
        if (found.length > 0 || commandLine === "")
            return found
        return [{ "text": commandLine, "cmdline": commandLine, "matchMode": matchMode,
                  "reading": CommandLineArguments.parse(commandLine) }]
    }
    // Each row's key for the review: its file code, else its name; a key met again is numbered.
    readonly property var _rowKeys: {
        const seen = {}
        return _rows.map(row => {
            const code = _text(row, "fileCode")
            const base = code !== "" ? code : "name:" + _text(row, "fileName")
            seen[base] = (seen[base] || 0) + 1
            return seen[base] > 1 ? base + "#" + seen[base] : base
        })
    }
    readonly property real _contentWidth: dialogWidth - 48
    readonly property real _columnWidth: (_contentWidth - 16) / 2
    readonly property real _fileColumnWidth: (_contentWidth - 32) / 2
    readonly property int _rowHeight: 36

    title: isPending ? qsTr("App Whitelist Application") : qsTr("App Whitelist Details")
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

    function _text(row, key) {
        if (!row || typeof row !== "object" || row[key] === undefined || row[key] === null)
            return ""
        return String(row[key])
    }

    function _flag(row, key) {
        return !!row && typeof row === "object" && (row[key] === true || row[key] === 1)
    }

    // The first row marked as the main program, else 0.
    function mainProgramIndex() {
        const rows = _toList(processes)
        for (let i = 0; i < rows.length; ++i) {
            if (_flag(rows[i], "isMaster"))
                return i
        }
        return 0
    }

    // Takes the selected row's codes (and, unless it is the command-line row, its file name as
    // appName); an index out of range selects row 0.
    function syncSelection() {
        // Read from processes itself: the handlers run before the bindings on it may have.
        const rows = _toList(processes)
        if (rows.length === 0) {
            fileCode = ""
            fileHash = ""
            return
        }
        if (selectedProcessIndex < 0 || selectedProcessIndex >= rows.length) {
            // Selecting row 0 syncs again through onSelectedProcessIndexChanged.
            selectedProcessIndex = 0
            return
        }
        const row = rows[selectedProcessIndex]
        fileCode = _text(row, "fileCode")
        fileHash = _text(row, "fileHash")
        const name = _text(row, "fileName")
        if (!_flag(row, "isCmdline") && name.trim() !== "")
            appName = name
    }

    // The name a file row shows: the row's label (the dialog's own words), then its value.
    function rowName(row) {
        return rowLabel(row) + rowValue(row)
    }

    function rowLabel(row) {
        if (_flag(row, "isCmdline"))
            return qsTr("Command line") + ": "
        return _flag(row, "isMaster") ? qsTr("Main program") + ": " : ""
    }

    // The value a file row names, as the applicant's side stored it.
    function rowValue(row) {
        if (_flag(row, "isCmdline"))
            return _text(row, "cmdline")
        const name = _text(row, "fileName")
        if (_flag(row, "isMaster"))
            return name.trim() !== "" ? name : "-"
        if (name.trim() !== "")
            return name
        return appName.trim() !== "" ? appName : "-"
    }

    // The hash bubble, at `point` of the dialog's panel (the pointer over a hash), with the
    // hash's hidden characters as marks.
    function showHashBubble(text, point) {
        hashBubble.text = Theme.Utils.visibleText(text, Theme.Utils.decidedLine)
        hashBubble.pointer = point
        hashBubble.visible = text !== ""
    }

    function hideHashBubble() {
        hashBubble.visible = false
    }

    // The values the dialog shows, as drawn, for its review: its fields read from the items that
    // draw them, and the rows of its file list.
    function shownValues() {
        const rows = _toList(processes)
        return {
            "fields": review.shownFields(contentFlickable.contentItem),
            "files": rows.map((row, i) => ({ "key": _rowKeys[i],
                                             "coded": _text(row, "fileCode") !== "",
                                             "name": rowName(row),
                                             "hash": _text(row, "fileHash") }))
        }
    }

    // Each command line the dialog shows and its match mode, as the command-line section's fields
    // for the review; numbered when there are several.
    function _commandLineFields() {
        const fields = []
        const several = commandLines.length > 1
        commandLines.forEach((line, i) => {
            const number = several ? " " + (i + 1) : ""
            fields.push({ "label": qsTr("Authorized command line") + number,
                          "value": line.cmdline })
            fields.push({ "label": qsTr("Match mode") + number,
                          "value": _matchModeText(line.matchMode) })
        })
        return fields
    }

    function _matchModeText(mode) {
        return mode === "prefix"
                ? qsTr("Prefix match: the process may append further arguments.")
                : qsTr("Exact match: the command line must match argument for argument.")
    }

    // The row of `key` into view: in the file list, and the list in the dialog's content.
    function showFileRow(key) {
        const index = _rowKeys.indexOf(key)
        if (index < 0)
            return
        fileBody.positionViewAtIndex(index, ListView.Contain)
        fileBody.forceLayout()
        const row = fileBody.itemAtIndex(index)
        review.bringIntoView(contentFlickable, row ? row : fileTable)
    }

    // New rows select their main program.
    function _selectMainProgram() {
        const index = mainProgramIndex()
        if (selectedProcessIndex === index)
            syncSelection()
        else
            selectedProcessIndex = index
    }

    onProcessesChanged: _selectMainProgram()
    onSelectedProcessIndexChanged: syncSelection()
    onAboutToShow: {
        syncSelection()
        review.arm()
    }
    onClosed: {
        hideHashBubble()
        review.deciding = false
    }
    Component.onCompleted: _selectMainProgram()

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
            objectName: "applyCodeField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Application No.")
            value: dialog.applyCode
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
            value: dialog.creator
        }
        RequestDetailField {
            objectName: "instanceNameField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Security Domain Instance Name")
            value: dialog.instanceName
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        RequestDetailField {
            objectName: "appliedTimeField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Application Time")
            value: dialog.appliedTime
        }
        RequestDetailField {
            objectName: "appNameField"
            Layout.preferredWidth: dialog._columnWidth
            label: qsTr("Application Name")
            value: dialog.appName
            valueElide: Text.ElideRight
        }
    }

    // Every command line the application authorises, whole, each with how it is matched.
    ColumnLayout {
        objectName: "commandLineSection"
        // What it shows, for the review: each command line and its match mode.
        readonly property var shownValue: dialog._commandLineFields()
        visible: dialog.commandLines.length > 0
        Layout.fillWidth: true
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: qsTr("Authorized command line")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        Repeater {
            model: dialog.commandLines

            // Argument by argument, so that where one ends shows however the lines wrap, and
            // under it its match mode.
            ColumnLayout {
                id: commandLineEntry

                required property var modelData
                required property int index

                objectName: "commandLineEntry"
                Layout.fillWidth: true
                // A wider gap before each further command line: a mode belongs to the box above.
                Layout.topMargin: index > 0 ? 8 : 0
                spacing: 6

                CommandLineBox {
                    objectName: "commandLineBox"
                    Layout.fillWidth: true
                    reading: commandLineEntry.modelData.reading
                }

                Text {
                    objectName: "matchModeText"
                    Layout.fillWidth: true
                    text: dialog._matchModeText(commandLineEntry.modelData.matchMode)
                    textFormat: Text.PlainText
                    color: Theme.Colors.textLabel
                    font.pixelSize: Theme.Typography.small
                    wrapMode: Text.Wrap
                }
            }
        }

        Text {
            objectName: "commandLineNote"
            Layout.fillWidth: true
            text: qsTr("Arguments that name a file are pinned by content hash, so replacing that file revokes the grant. A process whose environment carries LD_PRELOAD, PYTHONPATH or similar injection variables is never exempted, whatever the command line.")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.small
            wrapMode: Text.Wrap
        }
    }

    RequestDetailField {
        objectName: "expiryField"
        Layout.fillWidth: true
        label: qsTr("Authorized Until")
        value: Theme.Utils.formatExpiry(dialog.expireAt)
    }

    // The application's files: name, hash and the hash's copy button; five rows show, the rest
    // scroll.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: qsTr("Application Files")
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        Rectangle {
            id: fileTable
            Layout.fillWidth: true
            implicitHeight: fileHead.height + fileBody.height + 2
            radius: 6
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: Theme.Colors.borderSeparator
            clip: true

            Row {
                id: fileHead
                x: 1
                y: 1
                width: parent.width - 2
                height: 32

                Repeater {
                    model: [qsTr("File Name"), qsTr("Hash Value")]

                    Rectangle {
                        required property string modelData
                        width: dialog._fileColumnWidth
                        height: fileHead.height
                        color: Theme.Colors.backgroundGray

                        Text {
                            anchors.fill: parent
                            leftPadding: 8
                            rightPadding: 8
                            text: parent.modelData
                            textFormat: Text.PlainText
                            color: Theme.Colors.textCaption
                            font.pixelSize: Theme.Typography.small
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }

                Rectangle {
                    width: fileHead.width - 2 * dialog._fileColumnWidth
                    height: fileHead.height
                    color: Theme.Colors.backgroundGray
                }
            }

            ListView {
                id: fileBody
                objectName: "fileList"
                x: 1
                y: fileHead.y + fileHead.height
                width: parent.width - 2
                height: dialog._rowHeight * Math.max(1, Math.min(5, count))
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: dialog._rows
                // A value field for the notice: what every row draws (its name and its hash),
                // the rows scrolled out of view (not made yet) included. A value a row gains
                // belongs here too.
                readonly property bool hasHiddenCharacters: dialog._rows.some(
                    row => Theme.Utils.hasHiddenCharacters(dialog.rowName(row),
                                                           Theme.Utils.decidedLine)
                           || Theme.Utils.hasHiddenCharacters(dialog._text(row, "fileHash"),
                                                              Theme.Utils.decidedLine))
                // Shown for as long as there is more to scroll to.
                ScrollBar.vertical: ScrollBar {
                    objectName: "fileScrollBar"
                    policy: fileBody.count > 5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                onContentYChanged: dialog.hideHashBubble()

                delegate: Item {
                    id: fileRow

                    required property var modelData
                    required property int index
                    readonly property string hash: dialog._text(modelData, "fileHash")
                    // "added" or "changed" since the values looked at; empty otherwise.
                    readonly property string changeKind: {
                        const kind = dialog.review.fileMarks[dialog._rowKeys[index]]
                        return kind === undefined ? "" : kind
                    }

                    objectName: "fileRow"
                    width: fileBody.width
                    height: dialog._rowHeight

                    // A row added or changed since the values looked at: tinted, a bar at its
                    // left edge and its kind at the end of its name.
                    Rectangle {
                        objectName: "changeMark"
                        visible: fileRow.changeKind !== ""
                        anchors.fill: parent
                        color: Theme.Colors.statusColorRed.bg

                        Rectangle {
                            width: 3
                            height: parent.height
                            color: Theme.Colors.statusColorRed.text
                        }
                    }

                    // Shown whole under the pointer when elided, but a command line, which
                    // its box above shows whole.
                    RequestValueText {
                        objectName: "fileNameText"
                        width: dialog._fileColumnWidth
                               - (changeTag.visible ? changeTag.width + 4 : 0)
                        height: parent.height
                        leftPadding: 8
                        rightPadding: 8
                        label: dialog.rowLabel(fileRow.modelData)
                        value: dialog.rowValue(fileRow.modelData)
                        bubbleEnabled: !dialog._flag(fileRow.modelData, "isCmdline")
                        color: Theme.Colors.textPrimary
                        font.pixelSize: Theme.Typography.caption
                        verticalAlignment: Text.AlignVCenter
                    }

                    Text {
                        id: changeTag
                        objectName: "changeTag"
                        visible: fileRow.changeKind !== ""
                        x: dialog._fileColumnWidth - width - 4
                        anchors.verticalCenter: parent.verticalCenter
                        text: fileRow.changeKind === "added" ? qsTr("Added") : qsTr("Changed")
                        textFormat: Text.PlainText
                        color: Theme.Colors.statusColorRed.text
                        font.pixelSize: Theme.Typography.small
                        font.weight: Font.Medium
                    }

                    // Its whole value shows in the hash bubble, under the pointer.
                    RequestValueText {
                        id: hashText
                        objectName: "hashText"
                        x: dialog._fileColumnWidth
                        width: dialog._fileColumnWidth
                        height: parent.height
                        leftPadding: 8
                        rightPadding: 8
                        value: fileRow.hash !== "" ? fileRow.hash : "-"
                        bubbleEnabled: false
                        color: Theme.Colors.textSecondary
                        font.family: "monospace"
                        font.pixelSize: Theme.Typography.small
                        verticalAlignment: Text.AlignVCenter

                        MouseArea {
                            objectName: "hashHoverArea"
                            anchors.fill: parent
                            acceptedButtons: Qt.NoButton
                            hoverEnabled: fileRow.hash !== ""
                            onPositionChanged: mouse => {
                                dialog.showHashBubble(fileRow.hash,
                                                      mapToItem(dialog.contentItem, mouse.x,
                                                                mouse.y))
                            }
                            onContainsMouseChanged: {
                                if (containsMouse)
                                    dialog.showHashBubble(
                                        fileRow.hash,
                                        mapToItem(dialog.contentItem, mouseX, mouseY))
                                else
                                    dialog.hideHashBubble()
                            }
                        }
                    }

                    CopyTextButton {
                        objectName: "copyHashButton"
                        visible: fileRow.hash !== ""
                        x: 2 * dialog._fileColumnWidth
                           + (fileRow.width - 2 * dialog._fileColumnWidth - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        text: fileRow.hash
                    }

                    Rectangle {
                        visible: fileRow.index > 0
                        width: parent.width
                        height: 1
                        color: Theme.Colors.borderSeparator
                    }
                }

            }

            Text {
                objectName: "noFilesText"
                x: fileBody.x
                y: fileBody.y
                width: fileBody.width
                height: fileBody.height
                visible: fileBody.count === 0
                text: qsTr("No data")
                color: Theme.Colors.textCounter
                font.pixelSize: Theme.Typography.small
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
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

    // The whole hash under the pointer: 14 pixels above it, its arrow under the pointer, kept
    // 8 pixels inside the dialog. It lives on the dialog's panel, above the clipped file list. A
    // hash taller than the room above the pointer is cut to the lines that fit, the last one
    // ending in "…", and a line under it says so.
    Item {
        id: hashBubble
        objectName: "hashBubble"

        property string text: ""
        property point pointer: Qt.point(0, 0)
        readonly property int arrowSize: 6
        readonly property bool cut: hashBubbleText.truncated
        readonly property real bodyHeight: hashBubbleText.implicitHeight + 12
                                           + (cut ? hashOverflowNote.height + 4 : 0)
        readonly property Item panel: dialog.contentItem

        parent: panel
        visible: false
        z: 1000
        width: Math.min(Math.ceil(hashMetrics.advanceWidth) + 16, dialog.width - 24)
        height: bodyHeight + arrowSize
        x: Math.round(Math.max(8, Math.min(pointer.x - width / 2,
                                            (panel ? panel.width : dialog.width) - 8 - width)))
        y: Math.round(Math.max(8, pointer.y - 14 - height))

        TextMetrics {
            id: hashMetrics
            font: hashBubbleText.font
            text: hashBubble.text
        }

        Rectangle {
            id: hashBubbleBody
            width: parent.width
            height: hashBubble.bodyHeight
            radius: 4
            color: Theme.Colors.tooltipBackground

            Text {
                id: hashBubbleText
                objectName: "hashBubbleText"
                x: 8
                y: 6
                width: parent.width - 16
                text: hashBubble.text
                textFormat: Text.PlainText
                color: Theme.Colors.primaryText
                font.pixelSize: Theme.Typography.caption
                wrapMode: Text.WrapAnywhere
                maximumLineCount: Math.max(1, Math.floor(
                    (hashBubble.pointer.y - 14 - 8 - hashBubble.arrowSize - 12
                     - hashOverflowNote.height - 4) / hashLineMetrics.height))
                elide: Text.ElideRight

                FontMetrics {
                    id: hashLineMetrics
                    font: hashBubbleText.font
                }
            }

            Text {
                id: hashOverflowNote
                objectName: "hashOverflowNote"
                x: 8
                y: hashBubbleText.y + hashBubbleText.height + 4
                width: parent.width - 16
                visible: hashBubble.cut
                text: qsTr("Too long to show here in full.")
                color: Theme.Colors.primaryText
                opacity: 0.75
                font.pixelSize: Theme.Typography.small
                font.italic: true
                elide: Text.ElideRight
            }
        }

        Canvas {
            id: hashArrow
            objectName: "hashBubbleArrow"
            x: Math.max(hashBubbleBody.radius,
                        Math.min(hashBubble.width - hashBubbleBody.radius - width,
                                 hashBubble.pointer.x - hashBubble.x - width / 2))
            y: hashBubble.bodyHeight
            width: 2 * hashBubble.arrowSize
            height: hashBubble.arrowSize
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = Theme.Colors.tooltipBackground
                ctx.beginPath()
                ctx.moveTo(0, 0)
                ctx.lineTo(width, 0)
                ctx.lineTo(width / 2, height)
                ctx.closePath()
                ctx.fill()
            }
        }
    }
}
