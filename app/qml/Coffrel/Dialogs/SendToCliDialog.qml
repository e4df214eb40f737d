import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Sends one sealed file to a person at the command-line client inside a security domain
// instance. Every opening starts a transfer through the context object FileTransferBridge with
// filePath; the dialog says that it prepares the transfer until the transfer service has issued
// the pickup code, then shows the code, the command the recipient runs and the progress, and
// once the file has gone, only that it has.
// Closing it stops a transfer that has not ended; while one runs, Escape and a press outside
// leave it open (the close button and the stop icon are the ways to stop it).
//
// The bridge runs one transfer at a time, so every signal it emits belongs to this dialog's
// transfer and is taken whenever the dialog exists.
//
// The host may put the dialog of an active transfer out of sight (setAside) while it shows
// something else: the transfer goes on, and showAgain() opens the dialog on the same transfer,
// ended or not, without starting another. stop() ends the transfer and the dialog, on show or
// out of sight (the host's session ends).
//
// The pickup code's boxes, the recipient's command and their copy buttons belong to the room the
// transfer creates: they show from its code until the transfer ends; a complete transfer shows
// none of them. A transfer that ended without success after its code took its room with it: the
// code no longer works, so it stays struck through and greyed, with a line that says so, and
// neither it nor the command is offered to copy. A transfer that ended before it had a code (a
// refusal of the bridge, a room service that failed) was never started: the dialog says so, with
// the bridge's reason in plain words (transferNotStarted) and its message as the detail below.
//
// The progress bar, the sizes and the percentage show one count, the last one reported; the
// percentage reads dark over the bar's empty part and white over its filled part, whatever the
// fill.
//
// The speed is measured between samples at least half a second apart, not between reports: the
// transfer reports its count in bursts of several reports a few milliseconds apart, and a speed
// taken over a few milliseconds says nothing. A sample is the last report of a burst (the reports
// that come within 50 ms of its first), complete once a later report shows the burst is over.
// The smoothed speed is 0.7 of the old one and 0.3 of the speed between the last two samples;
// the remaining time is the bytes left at that speed. Both show only while bytes move: once no
// report has brought more bytes for _stallMs, the dialog says that it waits for the recipient's
// side instead, and the estimate starts afresh when bytes move again. Times come from the
// bridge's clock, which only moves forward, so a step of the wall clock changes no figure.
//
// The code's label says how long it can be picked up: as long as the bridge waits for the
// recipient (FileTransferBridge.pickupWaitSeconds); the room ends with that wait.
BaseDialog {
    id: dialog

    // The file to send; set before opening.
    property string filePath: ""
    readonly property string fileName: filePath === "" ? ""
                                                       : filePath.replace(/\\/g, "/").split("/").pop()

    property string _roomCode: ""
    property string _errorText: ""
    // Why the transfer was not started, from the bridge's transferNotStarted just before its
    // transferFailed; empty otherwise.
    property string _notStartedReason: ""
    property string _pendingReason: ""
    // A transfer started by this dialog has not ended.
    property bool _active: false
    property bool _done: false
    property real _processedBytes: 0
    property real _totalBytes: 0
    // Smoothed bytes per second.
    property real _speedBps: 0
    // The last complete sample, for the speed estimate; _sampleTime < 0: none yet.
    property real _sampleBytes: 0
    property real _sampleTime: -1
    // The sample being taken: its burst began at _burstStart (< 0: none), its last report so far
    // brought _burstBytes at _burstTime.
    property real _burstStart: -1
    property real _burstBytes: 0
    property real _burstTime: -1
    // The time in milliseconds, from a clock that only moves forward; tests give the dialog a
    // clock of their own.
    property var _clock: () => FileTransferBridge.clockMs()
    // No report has brought more bytes for this long: the dialog waits for the recipient's side.
    property int _stallMs: 2000
    // When a report last brought more bytes (< 0: none yet), and whether that is _stallMs ago.
    property real _movedTime: -1
    property bool _stalled: false
    // Samples lie at least this far apart; the reports of one burst come within _burstMs of its
    // first.
    readonly property int _sampleGapMs: 500
    readonly property int _burstMs: 50
    // Out of sight by setAside(); the next opening is showAgain()'s.
    property bool _setAside: false
    property bool _showingAgain: false

    readonly property int percentage: _totalBytes > 0
                                      ? Math.round(_processedBytes / _totalBytes * 100) : 0
    readonly property bool _hasRoom: _roomCode !== ""
    // "preparing" (no code yet), "awaiting", "transferring", "succeeded", "interrupted" (failed
    // after its code) or "notStarted" (failed before it).
    readonly property string transferState: _errorText !== "" ? (_hasRoom ? "interrupted"
                                                                          : "notStarted")
                                            : _done ? "succeeded"
                                            : _processedBytes > 0 ? "transferring"
                                            : _hasRoom ? "awaiting"
                                            : "preparing"
    // Bytes have moved, but none for _stallMs: no speed or remaining time, the dialog says that it
    // waits for the recipient's side.
    readonly property bool stalled: transferState === "transferring" && _stalled
    readonly property bool _measuring: transferState === "transferring" && !_stalled
                                       && _speedBps > 0
    readonly property string remainingText: {
        if (_done)
            return "00:00"
        if (!_measuring)
            return "--"
        const seconds = Math.round(Math.max(0, _totalBytes - _processedBytes) / _speedBps)
        return _pad2(Math.floor(seconds / 60)) + ":" + _pad2(seconds % 60)
    }
    readonly property string speedText: _measuring ? (_speedBps / 1048576).toFixed(1) + " MB/s"
                                                   : "--"
    readonly property string command: "qx transfer recv " + _roomCode
    // The code boxes show: the transfer has its code and is not complete.
    readonly property bool codeShown: _hasRoom && !_done
    // The code still works: the recipient's command and the copy buttons show with it.
    readonly property bool codeUsable: codeShown && _errorText === ""
    // The reason shown for a transfer that was not started, and the detail below it (none when
    // the reason is all there is).
    readonly property string notStartedReason: _notStartedReason !== "" ? _notStartedReason
                                                                        : _errorText
    readonly property string notStartedDetail: _notStartedReason !== ""
                                               && _errorText !== _notStartedReason
                                               ? _errorText : ""
    // One character of the code per box; empty boxes while there is no code.
    readonly property var _codeChars: {
        const chars = []
        for (let i = 0; i < 6; ++i)
            chars.push(_roomCode.charAt(i))
        return chars
    }

    readonly property var _stateLabels: ({
        "preparing": { label: qsTr("Preparing Transfer"), color: "#e5a609", dot: "#e5a609" },
        "awaiting": { label: qsTr("Awaiting Receipt"), color: "#e5a609", dot: "#e5a609" },
        "transferring": { label: qsTr("Transferring"), color: "#1447e6", dot: "#1447e6" },
        "stalled": { label: qsTr("Waiting for Recipient"), color: "#e5a609", dot: "#e5a609" },
        "succeeded": { label: qsTr("Transfer Complete"), color: "#008236", dot: "#00c950" },
        "interrupted": { label: "X " + qsTr("Transfer Interrupted"), color: "#c10007", dot: "" },
        "notStarted": { label: "X " + qsTr("Transfer Could Not Be Started"), color: "#c10007",
                        dot: "" }
    })
    readonly property var _stateLook: _stateLabels[stalled ? "stalled" : transferState]

    title: qsTr("File Transfer")
    dialogWidth: 496
    closePolicy: _active ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    function _pad2(n) {
        return n < 10 ? "0" + n : String(n)
    }

    function _sizeText(bytes) {
        return bytes > 0 ? Theme.Utils.formatSize(bytes) : "--"
    }

    // Takes one progress report, made at now, into the speed estimate.
    function _measure(processedBytes, now) {
        if (_burstStart >= 0 && now - _burstStart > _burstMs) {
            // The burst is over: its last report is the new sample.
            if (_sampleTime >= 0 && _burstBytes > _sampleBytes && _burstTime > _sampleTime) {
                const instant = (_burstBytes - _sampleBytes) / ((_burstTime - _sampleTime) / 1000)
                _speedBps = _speedBps === 0 ? instant : 0.7 * _speedBps + 0.3 * instant
            }
            _sampleBytes = _burstBytes
            _sampleTime = _burstTime
            _burstStart = -1
        }
        if (_burstStart < 0 && (_sampleTime < 0 || now - _sampleTime >= _sampleGapMs))
            _burstStart = now
        if (_burstStart >= 0) {
            _burstBytes = processedBytes
            _burstTime = now
        }
    }

    // Forgets the speed and its samples: the next figures come from reports still to come.
    function _restartEstimate() {
        _speedBps = 0
        _sampleBytes = 0
        _sampleTime = -1
        _burstStart = -1
        _burstBytes = 0
        _burstTime = -1
    }

    // Notes a report that brought more bytes at now, and looks again _stallMs later.
    function _moved(now) {
        _movedTime = now
        _stalled = false
        stallTimer.interval = _stallMs
        stallTimer.restart()
    }

    // The stall timer's check: stalled once no bytes have moved for _stallMs by the dialog's
    // clock; until then it looks again when that time would be up.
    function _checkStall() {
        if (transferState !== "transferring" || _stalled || _movedTime < 0)
            return
        const left = _stallMs - (_clock() - _movedTime)
        if (left > 0) {
            stallTimer.interval = Math.max(1, Math.ceil(left))
            stallTimer.restart()
            return
        }
        _stalled = true
        _restartEstimate()
    }

    function _copy(text) {
        clipboardHelper.text = text
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
    }

    // Closes the dialog of an active transfer without stopping the transfer; nothing without one.
    function setAside() {
        if (!_active || !visible)
            return
        _setAside = true
        close()
    }

    function showAgain() {
        if (!_setAside)
            return
        _showingAgain = true
        open()
    }

    // Stops a transfer that has not ended, as closing the dialog does, and closes the dialog,
    // whether it is on show or out of sight; nothing of it shows again.
    function stop() {
        _setAside = false
        _showingAgain = false
        if (_active)
            FileTransferBridge.cancel()
        _active = false
        close()
    }

    onAboutToShow: {
        const again = _showingAgain
        _showingAgain = false
        _setAside = false
        if (again)
            return
        _roomCode = ""
        _errorText = ""
        _notStartedReason = ""
        _pendingReason = ""
        _processedBytes = 0
        _totalBytes = 0
        _restartEstimate()
        _movedTime = -1
        _stalled = false
        stallTimer.stop()
        _done = false
        _active = true
        // A refusal arrives at once as transferFailed and ends this dialog's transfer.
        FileTransferBridge.sendFile(filePath)
    }

    onClosed: {
        if (_setAside)
            return
        if (_active)
            FileTransferBridge.cancel()
        _active = false
    }

    Connections {
        target: FileTransferBridge

        function onRoomCodeReady(roomCode) {
            dialog._roomCode = roomCode
        }

        function onTransferProgress(processedBytes, totalBytes) {
            const now = dialog._clock()
            if (processedBytes > dialog._processedBytes)
                dialog._moved(now)
            dialog._measure(processedBytes, now)
            dialog._processedBytes = processedBytes
            dialog._totalBytes = totalBytes
        }

        function onTransferSucceeded(path, totalBytes) {
            dialog._active = false
            dialog._done = true
            dialog._processedBytes = totalBytes
            dialog._totalBytes = totalBytes
        }

        function onTransferNotStarted(reason) {
            dialog._pendingReason = reason
        }

        function onTransferFailed(message) {
            // The reason belongs to this failure only when it came just before it.
            dialog._notStartedReason = dialog._pendingReason
            dialog._pendingReason = ""
            dialog._active = false
            dialog._done = false
            dialog._errorText = message
        }
    }

    // Wakes the stall check while bytes move; idle otherwise.
    Timer {
        id: stallTimer
        repeat: false
        onTriggered: dialog._checkStall()
    }

    // Carries text to the clipboard; never shown.
    TextEdit {
        id: clipboardHelper
        visible: false
        Layout.preferredWidth: 0
        Layout.preferredHeight: 0
    }

    // 1. The state, after the code's label while the code shows.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: "codeHeading"
            visible: dialog.codeUsable
            Layout.fillWidth: true
            // Whole minutes, never more than the bridge waits.
            text: qsTr("Pickup Code (valid for %1 minutes)")
                  .arg(Math.floor(FileTransferBridge.pickupWaitSeconds / 60))
            textFormat: Text.PlainText
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            elide: Text.ElideRight
        }

        Rectangle {
            objectName: "stateDot"
            visible: dialog._stateLook.dot !== ""
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: dialog._stateLook.dot !== "" ? dialog._stateLook.dot : "transparent"
        }

        Text {
            objectName: "stateLabel"
            Layout.fillWidth: !dialog.codeUsable
            text: dialog._stateLook.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: dialog._stateLook.color
            font.pixelSize: Theme.Typography.body
            font.weight: Font.DemiBold
        }
    }

    // What the state means while there is no code to show (the code is coming, the transfer was
    // not started and why, or the file has gone), or while no bytes move.
    Text {
        objectName: "stateText"
        visible: text !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.body
        text: dialog.transferState === "preparing"
              ? qsTr("The pickup code and the command for the recipient will show here once the transfer is ready.")
              : dialog.transferState === "notStarted" ? dialog.notStartedReason
              : dialog.transferState === "succeeded"
              ? qsTr("The file has been sent to the recipient.")
              : dialog.stalled
              ? qsTr("No data has moved for a few seconds. Waiting for the recipient's side.")
              : ""
    }

    // 2. The six code boxes and the code's copy icon; a code that no longer works is struck
    // through and greyed, without the icon.
    RowLayout {
        objectName: "codeRow"
        visible: dialog.codeShown
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            objectName: "codeBoxes"
            model: dialog._codeChars

            Item {
                id: codeBox

                required property string modelData

                implicitWidth: 50
                implicitHeight: 48

                Text {
                    objectName: "codeChar"
                    anchors.centerIn: parent
                    text: codeBox.modelData
                    textFormat: Text.PlainText
                    color: dialog.codeUsable ? Theme.Colors.textHeading
                                             : Theme.Colors.textCounter
                    font.pixelSize: 24
                    font.weight: Font.ExtraBold
                    font.strikeout: !dialog.codeUsable
                }

                Rectangle {
                    objectName: "codeUnderline"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: dialog.codeUsable ? Theme.Colors.primary : Theme.Colors.borderField
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Image {
            objectName: "copyCodeButton"
            visible: dialog.codeUsable
            Layout.alignment: Qt.AlignVCenter
            source: "qrc:/icons/icon-copy.svg"
            sourceSize.width: 20
            sourceSize.height: 20

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog._copy(dialog._roomCode)
            }
        }
    }

    // The code has gone with its transfer.
    Text {
        objectName: "codeGoneText"
        visible: dialog.codeShown && !dialog.codeUsable
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.body
        text: qsTr("This pickup code no longer works. Send the file again to give the recipient a new code.")
    }

    // 3. What the recipient has to do.
    Text {
        objectName: "explanation"
        visible: dialog.codeUsable
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.RichText
        color: Theme.Colors.textLabel
        font.pixelSize: Theme.Typography.body
        text: qsTr("The recipient needs to run the following command in the %1 to complete the file transfer.")
              .arg("<u><span style=\"color:#0f4c81; font-weight:600\">"
                   + qsTr("Security Domain Instance") + "</span></u>")
    }

    // 4. The command, on a dark line, with its copy icon.
    Rectangle {
        objectName: "commandLine"
        visible: dialog.codeUsable
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 8
        color: "#38424f"

        Text {
            objectName: "commandText"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: copyCommandButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.StyledText
            elide: Text.ElideRight
            font.family: "monospace"
            font.pixelSize: Theme.Typography.body
            color: "#9da8b8"
            text: "1&nbsp;&nbsp;&nbsp;<font color=\"#f5bd0c\">qx</font> "
                  + "<font color=\"#00c950\">transfer</font>&nbsp;recv&nbsp;"
                  + Theme.Utils.escapeHtml(dialog._roomCode)
        }

        Image {
            id: copyCommandButton
            objectName: "copyCommandButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/icons/icon-copy-white.svg"
            sourceSize.width: 20
            sourceSize.height: 20

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog._copy(dialog.command)
            }
        }
    }

    // 5. The file and its progress.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 10
        color: Theme.Colors.backgroundGray
        border.width: 1
        border.color: Theme.Colors.borderSeparator

        ColumnLayout {
            id: cardColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            // The file name takes at most 60 % of the card; the sizes keep their whole width.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(fileNameText.implicitHeight, sizesText.implicitHeight,
                                         stopButton.implicitHeight)

                Text {
                    id: fileNameText
                    objectName: "fileNameText"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, parent.width * 0.6,
                                                sizesText.x - 8))
                    text: dialog.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Theme.Colors.textTitle
                    font.pixelSize: Theme.Typography.body
                    font.weight: Font.DemiBold
                }

                Text {
                    id: sizesText
                    objectName: "sizesText"
                    visible: dialog._hasRoom
                    anchors.right: stopButton.visible ? stopButton.left : parent.right
                    anchors.rightMargin: stopButton.visible ? 8 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog._sizeText(dialog._processedBytes) + " / "
                          + dialog._sizeText(dialog._totalBytes)
                    textFormat: Text.PlainText
                    color: Theme.Colors.textCaption
                    font.pixelSize: Theme.Typography.small
                }

                Image {
                    id: stopButton
                    objectName: "stopButton"
                    visible: dialog.transferState === "transferring"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/icons/icon-transfer-cancel.svg"
                    sourceSize.width: 15
                    sourceSize.height: 15

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: FileTransferBridge.cancel()
                    }
                }
            }

            Rectangle {
                id: bar
                objectName: "progressBar"
                visible: dialog._hasRoom
                Layout.fillWidth: true
                implicitHeight: 9
                radius: 4.5
                color: Theme.Colors.accent

                // The percentage, dark over the empty part of the bar.
                Text {
                    id: percentageText
                    objectName: "percentageText"
                    anchors.centerIn: parent
                    text: dialog.percentage + "%"
                    textFormat: Text.PlainText
                    color: Theme.Colors.textLabel
                    font.pixelSize: 8
                    font.weight: Font.DemiBold
                }

                // The filled part with the same percentage in white, cut to the fill, so that
                // each part of the label reads against what lies under it. Not animated: the
                // frame that shows a count in the label shows it in the bar too.
                Rectangle {
                    objectName: "progressFill"
                    width: bar.width * dialog.percentage / 100
                    height: parent.height
                    radius: parent.radius
                    color: Theme.Colors.primary
                    clip: true

                    Text {
                        objectName: "percentageOnFill"
                        x: percentageText.x
                        y: percentageText.y
                        text: percentageText.text
                        textFormat: Text.PlainText
                        color: "#ffffff"
                        font: percentageText.font
                    }
                }
            }

            RowLayout {
                visible: dialog._hasRoom
                Layout.fillWidth: true

                Text {
                    objectName: "remainingText"
                    Layout.fillWidth: true
                    text: qsTr("Remaining %1").arg(dialog.remainingText)
                    textFormat: Text.PlainText
                    color: Theme.Colors.textCaption
                    font.pixelSize: Theme.Typography.small
                }

                Text {
                    objectName: "speedText"
                    text: qsTr("Download Speed %1").arg(dialog.speedText)
                    textFormat: Text.PlainText
                    color: Theme.Colors.textCaption
                    font.pixelSize: Theme.Typography.small
                }
            }
        }
    }

    // 6. The failure, when there is one: in red after the code, as the detail of the reason
    // given above when the transfer was not started.
    Text {
        objectName: "errorText"
        visible: dialog.transferState === "interrupted"
        Layout.fillWidth: true
        text: dialog._errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#dc2626"
        font.pixelSize: Theme.Typography.body
    }

    Text {
        objectName: "detailText"
        visible: dialog.transferState === "notStarted" && dialog.notStartedDetail !== ""
        Layout.fillWidth: true
        text: qsTr("Details: %1").arg(dialog.notStartedDetail)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.Colors.textCaption
        font.pixelSize: Theme.Typography.small
    }
}
