import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "FileUtils.js" as FileUtils

// Seals one file to a security domain's public key through the context object VestaBridge: the
// user chooses the file and, optionally, an output folder; a run asks the bridge for a free
// target name, starts the sealing and follows that job's signals; it ends by closing the dialog
// and opening the success or the failure popup (retry reopens the dialog and runs again).
//
// The bridge's encryption signals belong to every job of the session, so a run takes only those
// of its current job: the same source and target, and, once the bridge has reported the job's
// start, the same operation id (the first job of a session and the bridge's own refusals both
// carry id 0). While a run is active the dialog cannot be closed: no close button, Escape and
// presses outside are ignored and "Cancel" is disabled.
//
// A run seals to the key it was started with, whatever `domainPubKey` becomes while it runs (the
// host may show another domain by then); the retry of a failed run seals to that run's key.
//
// The host may put a running dialog out of sight (setAside) while it shows something else: the
// run goes on, and a popup it ends with waits; showAgain() shows the dialog while the run goes
// on, else that popup. abandonRun() lets go of the run when the host's session ends: the session
// stops the job itself, and nothing of the run shows again.
//
// The choosers are Qt Labs Platform's dialogs (PathChooser); on Linux without a desktop platform
// theme they are the widgets file dialogs, which need a QApplication. Each opening is a new
// chooser with an empty name field: the file chooser starts in the folder of the file chosen
// last, the folder chooser in the output folder chosen last, else that file's folder; either
// starts in the user's home folder before anything was chosen. What was chosen last is
// remembered for as long as the user's session (abandonRun forgets it); closing the dialog
// closes its chooser.
BaseDialog {
    id: dialog

    // The domain's public key in hexadecimal.
    property string domainPubKey: ""
    // The domain is inactive: "Encrypt Files" is drawn inactive, explains why and does nothing.
    property bool domainInactive: false

    // The chosen paths, each {path, name, isDir (false), status: "pending", "encrypted" or
    // "failed"}; choosing a file replaces the whole list.
    property var entries: []
    // The last chosen file.
    property string selectedFilePath: ""
    // The chosen output folder; empty: the sealed file goes beside its source.
    property string selectedOutputPath: ""

    // A run is active.
    property bool _encrypting: false
    // 0 to 100.
    property int progress: 0
    // The inline message and its kind ("error" or "success"; empty: none).
    property string resultMessage: ""
    property string resultType: ""

    // The run: indices into entries still to seal, in list order, and its counters.
    property var _queue: []
    property int _runTotal: 0
    property int _runFinished: 0
    property int _runFailed: 0
    // The current job; _jobIndex < 0: none. Its operation id counts only once the bridge has
    // reported the job's start.
    property int _jobIndex: -1
    property string _jobSource: ""
    property string _jobTarget: ""
    property bool _jobIdKnown: false
    property real _jobId: 0
    property string _lastFailureMessage: ""
    property string _lastSealedFile: ""
    // The folder the last run wrote to: the output folder, else the folder of the chosen file.
    property string _runOutputDir: ""
    // The next opening is a retry: it keeps the list and runs at once.
    property bool _retryPending: false
    // The key of the current or last run, taken when it starts.
    property string _runPubKey: ""
    // Where the choosers start: the "file:" address of the folder of the file chosen last, and
    // the output folder chosen last; empty: none chosen yet in this session.
    property url _lastFileFolder: ""
    property url _lastOutputFolder: ""
    // The run is out of sight (setAside), and the popup it ended with while it was, or null.
    property bool _setAside: false
    property var _resultDue: null
    // What the last run or attempt left (progress, message) is on show until the user changes
    // the choice.
    property bool _outcomeShown: false

    readonly property bool canEncrypt: {
        if (_encrypting)
            return false
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].status === "pending" || entries[i].status === "failed")
                return true
        }
        return false
    }
    readonly property bool progressVisible: _encrypting
                                            || (_outcomeShown
                                                && (resultMessage !== "" || progress > 0))
    readonly property color _progressColor: _encrypting ? Theme.Colors.primary
                                            : resultType === "error" ? "#ef4444" : "#22c55e"

    readonly property alias successPopup: successPopup
    readonly property alias failurePopup: failurePopup
    // The choosers, for tests: each one's `dialog` is its chooser on show.
    readonly property alias fileChooser: fileChooser
    readonly property alias folderChooser: folderChooser

    signal encryptionStateChanged(bool encrypting)
    signal contactSupportRequested
    signal sendToCliRequested(string filePath)
    signal cancelClicked

    title: qsTr("Encrypt Files to This Security Domain")
    dialogWidth: 520
    showCloseButton: !_encrypting
    closePolicy: _encrypting ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    onCloseRequested: cancelClicked()
    // No chooser of the dialog stays on show without it.
    onClosed: _closeChoosers()

    onAboutToShow: {
        if (_retryPending) {
            _retryPending = false
            Qt.callLater(dialog._retryRun)
        } else if (!_encrypting) {
            _reset()
        }
    }

    function _reset() {
        entries = []
        selectedFilePath = ""
        selectedOutputPath = ""
        _queue = []
        _runTotal = 0
        _runFinished = 0
        _runFailed = 0
        _clearJob()
        progress = 0
        resultMessage = ""
        resultType = ""
        _lastFailureMessage = ""
        _lastSealedFile = ""
        _runOutputDir = ""
        _runPubKey = ""
        _outcomeShown = false
        encryptionStateChanged(false)
    }

    function _clearJob() {
        _jobIndex = -1
        _jobSource = ""
        _jobTarget = ""
        _jobIdKnown = false
        _jobId = 0
    }

    function _homeFolder() {
        return Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
    }

    // "Files to Encrypt": a chooser of one file, in the folder of the file chosen last.
    function openFileChooser() {
        if (_encrypting)
            return
        fileChooser.open(String(_lastFileFolder) !== "" ? _lastFileFolder : _homeFolder())
    }

    // "Save Path for Encrypted Files": a chooser of a folder, in the output folder chosen last,
    // else in the folder of the file chosen last.
    function openFolderChooser() {
        if (_encrypting)
            return
        const start = String(_lastOutputFolder) !== "" ? _lastOutputFolder : _lastFileFolder
        folderChooser.open(String(start) !== "" ? start : _homeFolder())
    }

    function _closeChoosers() {
        fileChooser.close()
        folderChooser.close()
    }

    // The chooser's file address: the list becomes that one file, waiting to be sealed.
    function chooseFile(fileUrl) {
        if (_encrypting)
            return
        const path = FileUtils.urlToLocalPath(fileUrl)
        if (path === "")
            return
        _lastFileFolder = FileUtils.localPathToUrl(FileUtils.getFileDir(path))
        entries = [{
                "path": path,
                "name": FileUtils.getFileName(path),
                "isDir": false,
                "status": "pending"
            }]
        selectedFilePath = path
        _outcomeShown = false
    }

    function chooseOutputFolder(folderUrl) {
        if (_encrypting)
            return
        const path = FileUtils.urlToLocalPath(folderUrl)
        if (path === "")
            return
        selectedOutputPath = path
        _lastOutputFolder = FileUtils.localPathToUrl(path)
        _outcomeShown = false
    }

    function clearOutputFolder() {
        if (_encrypting)
            return
        selectedOutputPath = ""
        _outcomeShown = false
    }

    function _setStatus(index, status) {
        const list = entries.slice()
        list[index] = Object.assign({}, list[index], {
                                        "status": status
                                    })
        entries = list
    }

    function startEncryption() {
        _startRun(domainPubKey)
    }

    // Closes the dialog of a running run without ending the run; nothing without one.
    function setAside() {
        if (!_encrypting)
            return
        _setAside = true
        close()
    }

    // Shows again what setAside() put out of sight: the dialog while its run goes on, else the
    // popup the run ended with.
    function showAgain() {
        if (!_setAside)
            return
        _setAside = false
        const popup = _resultDue
        _resultDue = null
        if (_encrypting)
            open()
        else if (popup)
            popup.open()
    }

    // The session that runs the job ends (sign-out), and with it the job: the run is dropped at
    // once, without a result popup, and the job's signals are no longer taken; the dialog, its
    // popups and its choosers close, on show or out of sight, and the next opening starts afresh,
    // its choosers in the home folder.
    function abandonRun() {
        _closeChoosers()
        _lastFileFolder = ""
        _lastOutputFolder = ""
        _setAside = false
        _resultDue = null
        _retryPending = false
        if (_encrypting) {
            _queue = []
            _clearJob()
            _encrypting = false
            encryptionStateChanged(false)
        }
        close()
        successPopup.close()
        failurePopup.close()
    }

    function _showResult(popup) {
        if (_setAside)
            _resultDue = popup
        else
            popup.open()
    }

    // Runs the failed entries again, sealed to the key of the run that failed them.
    function _retryRun() {
        _startRun(_runPubKey !== "" ? _runPubKey : domainPubKey)
    }

    function _startRun(publicKey) {
        if (_encrypting || domainInactive)
            return
        let list = entries.slice()
        for (let i = 0; i < list.length; ++i) {
            if (list[i].status === "failed")
                list[i] = Object.assign({}, list[i], {
                                            "status": "pending"
                                        })
        }
        entries = list
        if (publicKey.trim() === "") {
            resultMessage = qsTr("Security domain public key not found")
            resultType = "error"
            _outcomeShown = true
            return
        }
        const queue = []
        for (let j = 0; j < entries.length; ++j) {
            if (entries[j].status === "pending")
                queue.push(j)
        }
        if (queue.length === 0)
            return
        _queue = queue
        _runPubKey = publicKey
        _runTotal = queue.length
        _runFinished = 0
        _runFailed = 0
        _lastFailureMessage = ""
        _lastSealedFile = ""
        progress = 0
        resultMessage = ""
        resultType = ""
        _outcomeShown = true
        _encrypting = true
        encryptionStateChanged(true)
        _next()
    }

    // Starts the next entry of the queue, or ends the run. The bridge may refuse a job inside
    // encryptFile (encryptFileFailed with id 0), which finishes it and comes back here before
    // encryptFile returns; nothing may follow that call.
    function _next() {
        while (_queue.length > 0) {
            const index = _queue[0]
            _queue = _queue.slice(1)
            const source = entries[index].path
            const target = VestaBridge.encryptedTargetFilePath(source, selectedOutputPath)
            if (target === "") {
                _setStatus(index, "failed")
                _runFinished += 1
                _runFailed += 1
                _lastFailureMessage = qsTr("Failed to generate encrypted file save path")
                continue
            }
            _clearJob()
            _jobIndex = index
            _jobSource = source
            _jobTarget = target
            progress = Math.round(_runFinished / _runTotal * 100)
            VestaBridge.encryptFile(source, target, _runPubKey)
            return
        }
        _endRun()
    }

    function _finishJob(status, failureMessage) {
        const index = _jobIndex
        const target = _jobTarget
        _clearJob()
        _setStatus(index, status)
        _runFinished += 1
        if (status === "failed") {
            _runFailed += 1
            _lastFailureMessage = failureMessage
        } else {
            _lastSealedFile = target
        }
        _next()
    }

    function _endRun() {
        _encrypting = false
        encryptionStateChanged(false)
        progress = 100
        _runOutputDir = selectedOutputPath !== "" ? selectedOutputPath
                                                  : FileUtils.getFileDir(selectedFilePath)
        if (_runFailed === 0) {
            resultType = "success"
            close()
            successPopup.encryptOutputDir = _runOutputDir
            successPopup.encryptedFilePath = _lastSealedFile
            _showResult(successPopup)
        } else {
            const reason = _lastFailureMessage !== "" ? _lastFailureMessage
                                                      : qsTr("Encryption failed")
            resultType = "error"
            resultMessage = reason
            close()
            failurePopup.errorText = reason
            _showResult(failurePopup)
        }
    }

    // The bridge trims the paths it is given before it reports them.
    function _samePath(a, b) {
        return String(a).trim() === String(b).trim()
    }

    function _isCurrentJob(source, target) {
        return _encrypting && _jobIndex >= 0 && _samePath(source, _jobSource)
                && _samePath(target, _jobTarget)
    }

    function _takes(operationId, source, target) {
        return _isCurrentJob(source, target)
                && (!_jobIdKnown || Number(operationId) === _jobId)
    }

    Connections {
        target: VestaBridge

        function onEncryptFileStarted(operation_id, source_file, target_file) {
            if (!dialog._isCurrentJob(source_file, target_file))
                return
            dialog._jobId = Number(operation_id)
            dialog._jobIdKnown = true
        }

        function onEncryptFileProgress(operation_id, source_file, target_file, processed_bytes,
                                       total_bytes) {
            if (!dialog._takes(operation_id, source_file, target_file))
                return
            const total = Number(total_bytes)
            const share = total > 0 ? Math.min(1, Math.max(0, Number(processed_bytes) / total))
                                    : 0
            const percent = Math.round((dialog._runFinished + share) / dialog._runTotal * 100)
            dialog.progress = Math.min(100, Math.max(0, percent))
        }

        function onEncryptFileSucceeded(operation_id, source_file, target_file) {
            if (dialog._takes(operation_id, source_file, target_file))
                dialog._finishJob("encrypted", "")
        }

        function onEncryptFileFailed(operation_id, source_file, target_file, notification) {
            if (!dialog._takes(operation_id, source_file, target_file))
                return
            const fallback = qsTr("Encryption failed")
            dialog._finishJob("failed", FileUtils.formatEncryptFailure(
                                  notification, fallback,
                                  (n, f) => VestaBridge.notificationMessage(n, f)))
        }

        function onEncryptFileCanceled(operation_id, source_file, target_file) {
            if (dialog._takes(operation_id, source_file, target_file))
                dialog._finishJob("failed", qsTr("Encryption cancelled"))
        }
    }

    PathChooser {
        id: fileChooser
        objectName: "fileChooser"
        title: qsTr("Select File")
        onAccepted: address => dialog.chooseFile(address)
    }

    PathChooser {
        id: folderChooser
        objectName: "folderChooser"
        title: qsTr("Select Save Path")
        selectFolder: true
        onAccepted: address => dialog.chooseOutputFolder(address)
    }

    EncryptSuccessPopup {
        id: successPopup
        objectName: "successPopup"
        parent: dialog.parent
        onSendToCliRequested: filePath => dialog.sendToCliRequested(filePath)
    }

    EncryptFailurePopup {
        id: failurePopup
        objectName: "failurePopup"
        parent: dialog.parent
        onRetryRequested: {
            dialog._retryPending = true
            dialog.open()
        }
        onContactSupportRequested: dialog.contactSupportRequested()
    }

    EncryptFileSelector {
        objectName: "fileSelector"
        Layout.fillWidth: true
        label: qsTr("Files to Encrypt")
        required: true
        displayText: dialog.selectedFilePath
        placeholder: qsTr("Please select files to encrypt")
        selectorEnabled: !dialog._encrypting
        onSelectClicked: dialog.openFileChooser()
    }

    EncryptFileSelector {
        objectName: "outputSelector"
        Layout.fillWidth: true
        label: qsTr("Save Path for Encrypted Files")
        displayText: dialog.selectedOutputPath !== ""
                     ? dialog.selectedOutputPath : FileUtils.getFileDir(dialog.selectedFilePath)
        placeholder: qsTr("Select save path")
        selectorEnabled: !dialog._encrypting
        showClearButton: dialog.selectedOutputPath !== ""
        onSelectClicked: dialog.openFolderChooser()
        onClearClicked: dialog.clearOutputFolder()
    }

    // The run's progress and the inline message.
    ColumnLayout {
        objectName: "progressBlock"
        visible: dialog.progressVisible
        Layout.fillWidth: true
        spacing: 6

        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "progressHead"
                Layout.fillWidth: true
                text: dialog._encrypting ? qsTr("Encrypting...")
                                         : dialog.resultType === "error" ? qsTr("Encryption failed")
                                                                         : qsTr("Encryption completed")
                textFormat: Text.PlainText
                color: dialog._encrypting ? Theme.Colors.textLabel : dialog._progressColor
                font.pixelSize: Theme.Typography.caption
                font.weight: Font.Medium
            }

            Text {
                objectName: "progressPercent"
                visible: dialog._encrypting
                text: dialog.progress + "%"
                textFormat: Text.PlainText
                color: Theme.Colors.textLabel
                font.pixelSize: Theme.Typography.caption
            }
        }

        Rectangle {
            id: bar
            objectName: "progressBar"
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            color: Theme.Colors.accent

            Rectangle {
                objectName: "progressFill"
                width: bar.width * dialog.progress / 100
                height: parent.height
                radius: parent.radius
                color: dialog._progressColor
            }
        }

        Text {
            objectName: "resultMessage"
            visible: dialog.resultType === "error" && dialog.resultMessage !== ""
            Layout.fillWidth: true
            text: dialog.resultMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ef4444"
            font.pixelSize: Theme.Typography.caption
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 8
        spacing: 12

        SecondaryButton {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            enabled: !dialog._encrypting
            onClicked: {
                dialog.close()
                dialog.cancelClicked()
            }
        }

        PrimaryButton {
            objectName: "encryptButton"
            text: qsTr("Encrypt Files")
            // An inactive domain keeps the button enabled, so that it tracks the pointer for
            // its hint; an inactive button emits nothing.
            enabled: dialog.domainInactive || dialog.canEncrypt
            inactive: dialog.domainInactive
            disabledTooltipText: qsTr("Security domain is deactivated, this operation is not supported")
            onClicked: dialog.startEncryption()
        }
    }
}
