import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Looks an account up through the single-sign-on client (the context object CasdoorHelper) and
// reports a found user: "Add" sends the trimmed input to CasdoorHelper.searchUser and waits at
// most `lookupTimeoutMs` for its answer. A found user who is not the signed-in user is kept in
// `currentUserInfo`, addClicked is emitted with the account looked up, and the dialog closes;
// the owner reads `currentUserInfo` (readUserInfo gives its fields) in its handler. Every other
// outcome stays in the dialog as the red message under the input.
//
// Answers count only while this dialog's own look-up runs: the client answers every search of
// the program, and an answer after the time limit is dropped. Closing the dialog, in any way,
// forgets the input, the message, the running look-up and the found user; "Cancel" and the close
// button also emit cancelClicked.
BaseDialog {
    id: dialog

    // The input's text.
    property alias account: input.text
    property bool hasError: false
    property string errorMessage: qsTr("User not found")
    property bool isVerifying: false
    // The trimmed account being looked up.
    property string pendingAccount: ""
    // The found user: {user_id, user_name, account, authUserId, displayName, authUserName}.
    property var currentUserInfo: null
    // The signed-in user, who cannot add themself.
    property string currentUserName: ""
    property string currentUserId: ""
    // The domain is inactive: "Add" is shown inactive and refuses.
    property bool domainInactive: false
    property int lookupTimeoutMs: 15000

    readonly property bool canLookUp: !domainInactive && !isVerifying && account.trim() !== ""

    signal addClicked(string account)
    signal cancelClicked

    // Fragments of failure texts that say nothing useful to the user (the sign-on server's own
    // Chinese texts and their garbled forms), shown as "User not found".
    readonly property var _opaqueFailureFragments: ["\uFFFD", "钐登", "鑠查谢", "璧绺", "缺少", "字段",
                                                    "失败", "状态", "异常", "字碱皮", "琀", "潏"]

    title: qsTr("Add Visible User")
    dialogWidth: 540

    function _text(value) {
        return value === undefined || value === null ? "" : String(value).trim()
    }

    function _first(info, keys) {
        for (const key of keys) {
            const text = info && typeof info === "object" ? _text(info[key]) : ""
            if (text !== "")
                return text
        }
        return ""
    }

    // The fields of a search result, each trimmed: {userId, userName, account, displayName}
    // (user_id, else authUserId; user_name, else authUserName; displayName, else the account).
    function readUserInfo(info) {
        const account = _first(info, ["account"])
        const displayName = _first(info, ["displayName"])
        return {
            "userId": _first(info, ["user_id", "authUserId"]),
            "userName": _first(info, ["user_name", "authUserName"]),
            "account": account,
            "displayName": displayName !== "" ? displayName : account
        }
    }

    // What the dialog shows for a failed search.
    function lookupFailureText(message) {
        const text = message === undefined || message === null ? "" : String(message)
        if (text === "" || _opaqueFailureFragments.some(fragment => text.includes(fragment)))
            return qsTr("User not found")
        return text
    }

    function lookUp() {
        if (!canLookUp)
            return
        const trimmed = account.trim()
        _clearError()
        pendingAccount = trimmed
        isVerifying = true
        lookupTimer.restart()
        CasdoorHelper.searchUser(trimmed)
    }

    // Drops the running look-up and everything the dialog holds; the page calls it when another
    // domain is selected, closing calls it too.
    function reset() {
        lookupTimer.stop()
        input.text = ""
        _clearError()
        isVerifying = false
        pendingAccount = ""
        currentUserInfo = null
    }

    function _clearError() {
        hasError = false
        errorMessage = qsTr("User not found")
    }

    function _showError(message) {
        errorMessage = message
        hasError = true
    }

    function _endLookup() {
        lookupTimer.stop()
        isVerifying = false
    }

    function _onFound(info) {
        _endLookup()
        const user = readUserInfo(info)
        if (user.userId === "" || user.userName === "" || user.account === "") {
            _showError(qsTr("Query result is missing required fields, please contact administrator"))
            return
        }
        const myId = _text(currentUserId)
        const myName = _text(currentUserName)
        if ((myId !== "" && user.userId === myId) || (myName !== "" && user.userName === myName)) {
            _showError(qsTr("You cannot add yourself as a visible user"))
            return
        }
        currentUserInfo = {
            "user_id": user.userId,
            "user_name": user.userName,
            "account": user.account,
            "authUserId": user.userId,
            "displayName": user.displayName,
            "authUserName": user.userName
        }
        const looked = pendingAccount
        addClicked(looked)
        pendingAccount = ""
        close()
    }

    onOpened: input.forceActiveFocus()
    onClosed: reset()
    onCloseRequested: cancelClicked()

    Timer {
        id: lookupTimer
        interval: dialog.lookupTimeoutMs
        onTriggered: {
            if (!dialog.isVerifying)
                return
            dialog.isVerifying = false
            dialog.pendingAccount = ""
            dialog._showError(qsTr("Network request timed out, please check your connection and retry"))
        }
    }

    Connections {
        target: CasdoorHelper

        function onUserSearchCompleted(userInfo) {
            if (dialog.isVerifying)
                dialog._onFound(userInfo)
        }

        function onUserSearchFailed(errorMessage) {
            if (!dialog.isVerifying)
                return
            dialog._endLookup()
            dialog._showError(dialog.lookupFailureText(errorMessage))
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: "accountLabel"
            Layout.fillWidth: true
            text: qsTr("Marrow ID:")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            elide: Text.ElideRight
        }
        LinkText {
            objectName: "helpLink"
            fontSize: Theme.Typography.small
            text: qsTr("What is Marrow ID?")
            onClicked: ExternalLinks.open(AppConfig.marrowIdHelpUrl())
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: -8
        spacing: 6

        Rectangle {
            objectName: "inputFrame"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            radius: 8
            color: Theme.Colors.inputBackground
            border.width: 1
            border.color: dialog.hasError ? Theme.Colors.requiredMarker
                                          : input.activeFocus ? Theme.Colors.primary
                                                              : Theme.Colors.borderField

            TextInput {
                id: input
                objectName: "accountInput"
                cursorDelegate: TextCursor {}
                activeFocusOnTab: true
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                selectByMouse: true
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
                onTextChanged: dialog.hasError = false
                onAccepted: dialog.lookUp()
            }

            Text {
                objectName: "placeholderText"
                anchors.fill: input
                verticalAlignment: Text.AlignVCenter
                visible: input.text === ""
                text: qsTr("Please enter the other party's Marrow ID to add as visible user")
                color: Theme.Colors.textCounter
                font.pixelSize: Theme.Typography.body
                elide: Text.ElideRight
            }

            InputContextMenu {
                anchors.fill: parent
                target: input
            }
        }

        Text {
            objectName: "errorText"
            visible: dialog.hasError
            Layout.fillWidth: true
            text: dialog.errorMessage
            textFormat: Text.PlainText
            color: Theme.Colors.textError
            font.pixelSize: Theme.Typography.small
            wrapMode: Text.Wrap
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 12

        Item {
            Layout.fillWidth: true
        }
        SecondaryButton {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: {
                dialog.close()
                dialog.cancelClicked()
            }
        }
        PrimaryButton {
            objectName: "addButton"
            text: qsTr("Add")
            // Kept enabled on an inactive domain, so that hovering shows why it refuses.
            enabled: dialog.domainInactive || dialog.isVerifying || dialog.account.trim() !== ""
            inactive: dialog.domainInactive
            loading: dialog.isVerifying
            disabledTooltipText: qsTr("Security domain is deactivated, this operation is not supported")
            onClicked: dialog.lookUp()
        }
    }
}
