import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The page where the signed-in user creates a security domain: a name, the payer, visible users
// and an optional description. The page checks what the core checks again before it creates the
// domain (the name's length and characters, the description's length), so a form that passes is
// refused later only for reasons the page cannot see. It sends nothing itself: the create button
// sets isSubmitting and emits submit, and the main window passes creationInfo() to
// VestaBridge.createDomain, calls resetForm on domainCreated and clears isSubmitting on
// domainCreateFailed (the inputs then stay as they were). Showing the page again always starts
// with an empty form.
//
// Visible users are found through the add-visible-user dialog, which the page opens for the
// signed-in user (`currentUser`, keys userName and authUserId): a found account is appended once
// (an account already listed is skipped without a message), "Remove" drops a row. Every list
// change assigns a new list, so that each binding sees it.
Rectangle {
    id: page

    // The name field's text as typed; the page passes it on untrimmed.
    property string domainName: ""
    readonly property string trimmedDomainName: qtTrimmed(domainName)
    readonly property string domainNameError: nameRuleMessage(trimmedDomainName)
    // Empty (nothing chosen), "创建者" (the creator pays) or "使用者" (the instance user pays).
    property string payer: ""
    readonly property var payerOptions: ["创建者", "使用者"]
    // {account, displayName, authUserId, authUserName} in the order added.
    property var visibleUsers: []
    property string description: ""
    readonly property int descriptionLimit: 500
    readonly property bool isValid: trimmedDomainName !== "" && domainNameError === ""
                                    && payer !== "" && description.length <= descriptionLimit
    property bool isSubmitting: false
    property var currentUser: null

    // The add-visible-user dialog the page opens.
    readonly property alias addUserDialog: addUserDialog

    signal submit
    // No control of the page emits it; the main window returns to the home page on it.
    signal cancel

    color: Theme.Colors.backgroundWhite

    // `text` without the white space at either end, as the console bridge's QString::trimmed
    // cuts it (JavaScript's trim() would also cut U+FEFF and keep U+0085), so that the name the
    // page tests is the name the core receives.
    function qtTrimmed(text) {
        const space = "[\\t\\n\\v\\f\\r \\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000]"
        return String(text).replace(new RegExp("^" + space + "+|" + space + "+$", "g"), "")
    }

    // The live message of the name rule for a trimmed name: 2 to 32 UTF-16 units (every allowed
    // character is one unit, so this is the core's count of characters), each a letter a-z or
    // A-Z, a digit, "_", "-" or an ideograph of U+4E00 to U+9FFF. Empty for no message.
    function nameRuleMessage(name) {
        if (name === "")
            return ""
        if (name.length < 2 || name.length > 32)
            return qsTr("Name must be between 2 and 32 characters")
        if (!/^[A-Za-z0-9_\-\u4E00-\u9FFF]+$/.test(name))
            return qsTr("Name contains illegal characters, only Chinese, English, numbers, _ and - are supported")
        return ""
    }

    // What the main window hands to VestaBridge.createDomain: the values as they stand (the
    // bridge trims them and keeps only visible users with an account and an auth user id).
    function creationInfo() {
        return {
            "domainName": domainName,
            "payer": payer,
            "remarks": description,
            "visibleUsers": visibleUsers
        }
    }

    function resetForm() {
        isSubmitting = false
        domainName = ""
        payer = ""
        description = ""
        visibleUsers = []
        nameInput.text = ""
        descriptionArea.text = ""
    }

    function submitForm() {
        if (!isValid || isSubmitting || description.length > descriptionLimit)
            return
        isSubmitting = true
        submit()
    }

    function openAddUserDialog() {
        const user = currentUser !== null && typeof currentUser === "object" ? currentUser : {}
        addUserDialog.currentUserName = DomainUtils.trimText(user.userName)
        addUserDialog.currentUserId = DomainUtils.trimText(user.authUserId)
        addUserDialog.open()
    }

    // The dialog reported a found account: append its user unless a field is missing or the
    // account is listed already.
    function addFoundUser(account) {
        if (DomainUtils.trimText(account) === "")
            return
        const found = addUserDialog.readUserInfo(addUserDialog.currentUserInfo)
        if (found.account === "" || found.userId === "" || found.userName === "")
            return
        const list = DomainUtils.toJsArray(visibleUsers)
        if (list.some(user => DomainUtils.trimText(user.account) === found.account))
            return
        list.push({
            "account": found.account,
            "displayName": found.displayName,
            "authUserId": found.userId,
            "authUserName": found.userName
        })
        visibleUsers = list
    }

    function removeVisibleUser(index) {
        const list = DomainUtils.toJsArray(visibleUsers)
        if (index < 0 || index >= list.length)
            return
        list.splice(index, 1)
        visibleUsers = list
    }

    onDomainNameChanged: {
        if (nameInput.text !== domainName)
            nameInput.text = domainName
    }
    onDescriptionChanged: {
        if (descriptionArea.text !== description)
            descriptionArea.text = description
    }
    onVisibleChanged: {
        if (visible) {
            resetForm()
            nameInput.forceActiveFocus()
        }
    }

    AddVisibleUserDialog {
        id: addUserDialog
        objectName: "addUserDialog"
        onAddClicked: account => page.addFoundUser(account)
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            objectName: "formContent"
            x: Math.round((flickable.width - width) / 2)
            y: 32
            width: Math.min(680, flickable.width - 64)
            spacing: 24

            Text {
                objectName: "titleText"
                Layout.fillWidth: true
                text: qsTr("Create Security Domain")
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.h1
                font.bold: true
                elide: Text.ElideRight
            }

            FormField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                label: qsTr("Name:")
                required: true

                Rectangle {
                    objectName: "nameFrame"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    radius: 8
                    color: Theme.Colors.inputBackground
                    border.width: 1
                    border.color: page.domainNameError !== ""
                                  ? Theme.Colors.requiredMarker
                                  : nameInput.activeFocus ? Theme.Colors.primary
                                                          : Theme.Colors.borderField

                    TextInput {
                        id: nameInput
                        objectName: "nameInput"
                        cursorDelegate: TextCursor {}
                        // Tab moves between the two text fields.
                        activeFocusOnTab: true
                        KeyNavigation.tab: descriptionArea
                        KeyNavigation.backtab: descriptionArea
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        verticalAlignment: TextInput.AlignVCenter
                        clip: true
                        selectByMouse: true
                        color: Theme.Colors.textPrimary
                        font.pixelSize: Theme.Typography.body
                        onTextChanged: page.domainName = text
                    }

                    Text {
                        objectName: "namePlaceholder"
                        anchors.fill: nameInput
                        verticalAlignment: Text.AlignVCenter
                        visible: nameInput.text === ""
                        text: qsTr("Please enter security domain name")
                        color: Theme.Colors.textCounter
                        font.pixelSize: Theme.Typography.body
                        elide: Text.ElideRight
                    }

                    InputContextMenu {
                        anchors.fill: parent
                        target: nameInput
                    }
                }

                Text {
                    objectName: "nameErrorText"
                    visible: page.domainNameError !== ""
                    Layout.fillWidth: true
                    text: page.domainNameError
                    textFormat: Text.PlainText
                    color: Theme.Colors.textError
                    font.pixelSize: Theme.Typography.small
                    wrapMode: Text.Wrap
                }
            }

            PayerSelector {
                id: payerSelector
                objectName: "payerSelector"
                Layout.fillWidth: true
                selectedPayer: page.payer
                creatorValue: page.payerOptions[0]
                userValue: page.payerOptions[1]
                onPayerSelected: value => page.payer = value
            }

            VisibleUserTable {
                objectName: "visibleUserTable"
                Layout.fillWidth: true
                users: page.visibleUsers
                onAddUserRequested: page.openAddUserDialog()
                onRemoveUserRequested: index => page.removeVisibleUser(index)
            }

            FormField {
                objectName: "descriptionField"
                Layout.fillWidth: true
                label: qsTr("Description:")

                Rectangle {
                    objectName: "descriptionFrame"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 140
                    radius: 8
                    color: Theme.Colors.inputBackground
                    border.width: 1
                    border.color: descriptionArea.activeFocus ? Theme.Colors.primary
                                                              : Theme.Colors.borderField

                    ScrollView {
                        id: descriptionScroll
                        anchors.fill: parent
                        anchors.bottomMargin: 24

                        TextArea {
                            id: descriptionArea
                            objectName: "descriptionArea"
                            cursorDelegate: TextCursor {}

                            // The last text within the limit, put back when an edit goes past it.
                            property string _accepted: ""

                            // Tab leaves the area instead of typing a tab character.
                            KeyNavigation.priority: KeyNavigation.BeforeItem
                            KeyNavigation.tab: nameInput
                            KeyNavigation.backtab: nameInput

                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 0
                            color: Theme.Colors.textPrimary
                            font.pixelSize: Theme.Typography.body
                            background: null

                            onTextChanged: {
                                if (text.length > page.descriptionLimit) {
                                    const cursor = cursorPosition
                                    text = _accepted
                                    cursorPosition = Math.max(0, Math.min(cursor - 1, length))
                                    return
                                }
                                _accepted = text
                                page.description = text
                            }
                        }
                    }

                    // The control's own placeholder stays on one line; this one wraps.
                    Text {
                        objectName: "descriptionPlaceholder"
                        x: descriptionArea.leftPadding
                        y: descriptionArea.topPadding
                        width: parent.width - descriptionArea.leftPadding
                               - descriptionArea.rightPadding
                        visible: descriptionArea.length === 0 && descriptionArea.preeditText === ""
                        text: qsTr("Please describe the security domain's purpose so other users can understand it.")
                        color: Theme.Colors.textCounter
                        font.pixelSize: Theme.Typography.body
                        wrapMode: Text.Wrap
                    }

                    Text {
                        objectName: "descriptionCounter"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.rightMargin: 12
                        anchors.bottomMargin: 6
                        text: page.description.length + "/" + page.descriptionLimit
                        textFormat: Text.PlainText
                        color: Theme.Colors.textCounter
                        font.pixelSize: Theme.Typography.small
                    }

                    InputContextMenu {
                        anchors.fill: descriptionScroll
                        target: descriptionArea
                    }
                }
            }

            PrimaryButton {
                objectName: "createButton"
                // Under the fields, past the label column.
                Layout.leftMargin: nameField.labelWidth + nameField.fieldSpacing
                Layout.preferredWidth: 200
                text: page.isSubmitting ? qsTr("Creating...") : qsTr("Create Security Domain")
                enabled: page.isValid && !page.isSubmitting
                onClicked: page.submitForm()
            }
        }
    }
}
