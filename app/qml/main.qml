import QtQuick
import QtQuick.Controls
import Coffrel.Auth 1.0
import Coffrel.Components 1.0
import Coffrel.Dialogs 1.0
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// The console's main window. Signed out it shows the sign-in page over the whole window, with
// the server choice and the automatic sign-in retries; signed in, the sidebar beside a content
// area in which exactly one page is visible. It hands the signed-in user to VestaBridge, routes
// between the pages and turns the bridge's results into reloads, toasts and error notices.
//
// Context objects: VestaBridge, CasdoorHelper, ArrearsManager, AppConfig (and, through the
// pages, PathManager, LanguageManager and UpdateManager). GUI thread only.
ApplicationWindow {
    id: window

    // Geometry: the width is fixed by the sidebar; the content area takes the rest.
    readonly property int sidebarWidth: Math.ceil(sidebar.preferredWidth)
    readonly property int mainContentMinWidth: sidebarWidth * 2
    readonly property int mainContentMaxWidth: 842
    readonly property int windowWidth: sidebarWidth + mainContentMaxWidth
    readonly property int windowHeight: 801
    readonly property int contentAreaWidth: Math.min(mainContentMaxWidth,
                                                     Math.max(mainContentMinWidth,
                                                              width - sidebarWidth))

    // Sign-in and routing state.
    property string authPage: "login"
    property var currentUser: null
    readonly property bool isLoggedIn: currentUser != null
    property bool logoutInProgress: false
    property string currentPage: "home"
    property int loginRetryCount: 0
    readonly property int maxLoginRetries: 3
    property bool showLoginError: false
    property string loginErrorMessage: ""
    property bool hasUpdateNotification: false
    property int unreadMessageCount: 0
    property string selectedDomainCode: ""
    property string selectedDomainPubKey: ""
    readonly property string currentUserAvatar: currentUser && currentUser.avatar
                                                ? String(currentUser.avatar) : ""
    readonly property var dataManager: Theme.DataManager
    property bool isAccountArrears: false
    property bool isAccountPaused: false

    // Set once the deferred completion ran: from then on a return to the sign-in face restarts
    // the sign-in page and offers the server choice again.
    property bool _completed: false

    width: windowWidth
    minimumWidth: windowWidth
    maximumWidth: windowWidth
    height: windowHeight
    minimumHeight: 600
    maximumHeight: 10000
    visible: true
    title: qsTr("Coffrel Console")
    color: Theme.Colors.backgroundGray

    function startCasdoorLoginFlow() {
        if (authPage === "login")
            loginView.startLogin()
    }

    function openServerSelectDialog() {
        serverSelectDialog.useOwnServer = AppConfig.isTestEnv()
        serverSelectDialog.open()
    }

    function switchToSecurityDomain(domainCode, pubKey, domainName) {
        const code = domainCode === undefined || domainCode === null ? "" : String(domainCode)
        const key = pubKey === undefined || pubKey === null ? "" : String(pubKey)
        const name = domainName === undefined || domainName === null ? "" : String(domainName)
        securityDomainDetail.domainName = name
        securityDomainDetail.domainPubKey = key
        securityDomainDetail.domainDetailLoading = false
        securityDomainDetail.currentDomainCode = code
        selectedDomainCode = code
        selectedDomainPubKey = key
        currentPage = "securityDomainDetail"
        return true
    }

    function resetVestaUserState() {
        selectedDomainCode = ""
        selectedDomainPubKey = ""
        sidebar.domainList = []
        sidebar.domainRefreshing = false
        securityDomainDetail.currentDomainCode = ""
        securityDomainDetail.domainName = ""
        securityDomainDetail.domainPubKey = ""
        securityDomainDetail.domainDetailLoading = false
    }

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function _clearLoginRetry() {
        loginRetryTimer.stop()
        loginRetryCount = 0
        showLoginError = false
        loginErrorMessage = ""
    }

    function handleLoginSuccess(user) {
        _clearLoginRetry()
        currentUser = user
        Theme.DataManager.currentUser = user
        const record = user || {}
        VestaBridge.setCurrentUser(_text(record.authUserId), _text(record.userName),
                                   _text(record.token), "")
        resetVestaUserState()
        VestaBridge.loadDomainList()
        messageCenter.fetchUnreadCount()
        authPage = "main"
        ArrearsManager.getArrearsOverview(_text(record.token))
    }

    // A sign-out asked for while one runs, or while nobody is signed in, does nothing: the
    // single-sign-on client may finish a sign-out before logout() returns.
    function handleLogout() {
        if (logoutInProgress || !isLoggedIn)
            return
        _clearLoginRetry()
        logoutInProgress = true
        loginView.clearState()
        CasdoorHelper.logout()
    }

    function finishLogout() {
        logoutInProgress = false
        VestaBridge.clearCurrentUser()
        resetVestaUserState()
        currentUser = null
        Theme.DataManager.currentUser = null
        Theme.DataManager.arrearsOverviewData = ({})
        isAccountArrears = false
        isAccountPaused = false
        currentPage = "home"
        unreadMessageCount = 0
        hasUpdateNotification = false
        authPage = "login"
    }

    // One failed sign-in attempt: the first failures start the sign-in again after a pause,
    // the last one shows the error overlay with `finalText`.
    function handleLoginAttemptFailed(finalText) {
        if (authPage !== "login")
            return
        loginRetryCount += 1
        if (loginRetryCount < maxLoginRetries) {
            loginRetryTimer.restart()
            return
        }
        loginErrorMessage = finalText
        showLoginError = true
    }

    function retryLogin() {
        showLoginError = false
        loginRetryCount = 0
        loginErrorMessage = ""
        startCasdoorLoginFlow()
    }

    // Words a failure for the error notice: an English notice's "due to <reason>." is cut down
    // to the reason; an empty text becomes the general fallback; a prefix names the action.
    function errorNoticeText(rawMessage, prefix) {
        let text = _text(rawMessage)
        const marker = "due to "
        const at = text.indexOf(marker)
        if (at >= 0) {
            text = text.substring(at + marker.length).trim()
            if (text.endsWith("."))
                text = text.substring(0, text.length - 1)
            text = text.trim()
        }
        if (text.trim() === "")
            text = qsTr("Operation incomplete, please try again later")
        const title = _text(prefix)
        return title !== "" ? title + ": " + text : text
    }

    function showError(rawMessage, prefix) {
        errorNotice.text = errorNoticeText(rawMessage, prefix)
        errorNoticeTimer.restart()
        if (!errorNotice.opened)
            errorNotice.open()
    }

    function showArchiveToast(message) {
        archiveToast.text = _text(message)
        archiveToastTimer.restart()
        if (!archiveToast.opened)
            archiveToast.open()
    }

    function _reloadSummaryIfSelected(domainCode) {
        if (selectedDomainCode !== "" && _text(domainCode) === selectedDomainCode)
            VestaBridge.loadDomainSummary(selectedDomainCode)
    }

    function _connectToOfficialServer() {
        AppConfig.selectServer("prod")
    }

    function _openServerAddressDialog() {
        serverAddressDialog.hasError = false
        serverAddressDialog.address = AppConfig.isTestEnv() ? AppConfig.apiBaseUrl() : ""
        serverAddressDialog.open()
    }

    function _confirmServerAddress(address) {
        const serverId = AppConfig.serverIdForBaseUrl(address)
        if (serverId === "") {
            serverAddressDialog.hasError = true
            return
        }
        serverAddressDialog.close()
        AppConfig.selectServer(serverId)
    }

    function _completeWindow() {
        Theme.DataManager.currentUser = currentUser
        if (authPage === "login") {
            startCasdoorLoginFlow()
            if (!AppConfig.startedAfterServerSwitch())
                openServerSelectDialog()
        }
        _completed = true
    }

    Component.onCompleted: Qt.callLater(window._completeWindow)

    onAuthPageChanged: {
        if (authPage === "login" && _completed) {
            Qt.callLater(function () {
                window.startCasdoorLoginFlow()
                window.openServerSelectDialog()
            })
        }
    }

    Timer {
        id: loginRetryTimer
        objectName: "loginRetryTimer"
        interval: 800
        repeat: false
        onTriggered: window.startCasdoorLoginFlow()
    }

    Connections {
        target: CasdoorHelper

        function onLoginSuccess(user) {
            window.handleLoginSuccess(user)
        }
        function onLoginFailed(message) {
            const text = window._text(message)
            window.handleLoginAttemptFailed(
                        text !== "" ? text : qsTr("Login failed, please check network and retry"))
        }
        function onLogoutCompleted() {
            if (window.logoutInProgress)
                window.finishLogout()
        }
        function onLogoutFailed(errorMessage) {
            console.warn("[main] Casdoor server logout failed:", errorMessage)
        }
    }

    Connections {
        target: Theme.DataManager

        function onUserLoggedOut() {
            window.handleLogout()
        }
    }

    Connections {
        target: VestaBridge

        function onDomainCreated(operation_id, domain_code) {
            securityDomainForm.resetForm()
            window.switchToSecurityDomain(domain_code, "", "")
            securityDomainDetail.showGuide()
            VestaBridge.loadDomainList()
        }
        function onDomainCreateFailed(operation_id, notification) {
            securityDomainForm.isSubmitting = false
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Security domain creation failed")),
                             qsTr("Security Domain Creation"))
            VestaBridge.loadDomainList()
        }
        function onDomainListLoaded(domains) {
            sidebar.domainList = domains
            sidebar.domainRefreshing = false
        }
        function onDataSynced() {
            if (window.selectedDomainCode !== "")
                securityDomainDetail.reloadAllData()
        }
        function onCoreErrorOccurred(notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Database encryption initialization failed")),
                             qsTr("Database Encryption"))
        }
        function onDomainClosed(operation_id, domain_code) {
            VestaBridge.loadDomainList()
            window._reloadSummaryIfSelected(domain_code)
        }
        // Only the selected domain's page is left; a domain deleted while another one is shown
        // leaves that one open.
        function onDomainDeleted(operation_id, domain_code) {
            if (window._text(domain_code) === window.selectedDomainCode) {
                securityDomainDetail.domainPubKey = ""
                securityDomainDetail.domainName = ""
                securityDomainDetail.currentDomainCode = ""
                window.selectedDomainCode = ""
                window.selectedDomainPubKey = ""
                window.currentPage = "home"
            }
            VestaBridge.loadDomainList()
        }
        function onDomainArchived(operation_id, domain_code) {
            window.showArchiveToast(qsTr("Archived successfully"))
            VestaBridge.loadDomainList()
            window._reloadSummaryIfSelected(domain_code)
        }
        function onDomainArchiveFailed(operation_id, domain_code, notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Failed to archive security domain")),
                             qsTr("Archive Security Domain"))
        }
        function onDomainUnarchived(operation_id, domain_code) {
            window.showArchiveToast(qsTr("Restored successfully"))
            VestaBridge.loadDomainList()
            window._reloadSummaryIfSelected(domain_code)
        }
        function onDomainUnarchiveFailed(operation_id, domain_code, notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Failed to restore security domain")),
                             qsTr("Restore Security Domain"))
        }
        function onMessageReadFailed(operation_id, message_code, notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Failed to mark message as read")),
                             qsTr("Message"))
        }
        function onAllMessagesReadFailed(operation_id, notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Failed to mark all messages as read")),
                             qsTr("Message"))
        }
        function onMessageDeleteFailed(operation_id, message_code, notification) {
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Failed to delete message")),
                             qsTr("Message"))
        }
    }

    // The sign-in face.
    CasdoorWebView {
        id: loginView
        objectName: "loginView"
        anchors.fill: parent
        visible: window.authPage === "login"
        // The web content may be drawn above every QML item: it steps aside while a dialog of
        // the window must be readable.
        webContentSuppressed: serverSelectDialog.visible || serverAddressDialog.visible
                              || errorNotice.visible

        onAuthCodeReceived: function (code, state) {
            CasdoorHelper.handleAuthCode(code, state)
        }
        onLoadError: function (errorMsg) {
            window.handleLoginAttemptFailed(
                        qsTr("Cannot load login page, please check network connection"))
        }
    }

    Rectangle {
        id: loginErrorOverlay
        objectName: "loginErrorOverlay"
        anchors.fill: parent
        visible: window.showLoginError && window.authPage === "login"
        color: Theme.Colors.backgroundSidebar

        // Takes every press, so that nothing behind the overlay reacts.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 64, 480)
            spacing: 16

            Text {
                objectName: "loginErrorTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Login Failed")
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.h2
                font.bold: true
            }

            Text {
                objectName: "loginErrorText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: window.loginErrorMessage !== ""
                      ? window.loginErrorMessage
                      : qsTr("Network error, please check network and retry")
                color: Theme.Colors.textSecondary
                font.pixelSize: Theme.Typography.body
            }

            PrimaryButton {
                objectName: "reloginButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Re-login")
                onClicked: window.retryLogin()
            }
        }
    }

    // The console face.
    Item {
        id: consoleFace
        objectName: "consoleFace"
        anchors.fill: parent
        visible: window.authPage === "main"

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            currentUser: window.currentUser
            currentUserAvatar: window.currentUserAvatar
            selectedDomainCode: window.selectedDomainCode
            unreadMessageCount: window.unreadMessageCount
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: window.sidebarWidth

            onCreateDomainRequested: window.currentPage = "createSecurityDomain"
            onDomainSelected: function (domainCode, pubKey, name) {
                window.switchToSecurityDomain(domainCode, pubKey, name)
            }
            onRefreshDomainsRequested: {
                domainRefreshing = true
                VestaBridge.loadDomainList()
                VestaBridge.refresh()
            }
            onPageRequested: function (page) {
                window.currentPage = page
            }
            onLogoutRequested: Theme.DataManager.logoutUser()
            onMinimizeWindowRequested: window.showMinimized()
        }

        Item {
            id: contentArea
            objectName: "contentArea"
            x: window.sidebarWidth
            width: window.contentAreaWidth
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            clip: true

            Rectangle {
                id: homePage
                objectName: "homePage"
                anchors.fill: parent
                visible: window.currentPage === "home"
                color: "transparent"

                Text {
                    objectName: "welcomeText"
                    anchors.centerIn: parent
                    text: qsTr("Welcome to Coffrel Console")
                    color: Theme.Colors.textSecondary
                    font.pixelSize: Theme.Typography.h1
                }
            }

            SecurityDomainForm {
                id: securityDomainForm
                objectName: "securityDomainForm"
                anchors.fill: parent
                visible: window.currentPage === "createSecurityDomain"
                currentUser: window.currentUser

                onVisibleChanged: {
                    if (visible)
                        resetForm()
                }
                onCancel: window.currentPage = "home"
                onSubmit: VestaBridge.createDomain(creationInfo())
            }

            SecurityDomainDetail {
                id: securityDomainDetail
                objectName: "securityDomainDetail"
                anchors.fill: parent
                visible: window.currentPage === "securityDomainDetail"
                currentUser: window.currentUser

                onArchiveRequested: VestaBridge.archiveDomain(window.selectedDomainCode)
                onRestoreRequested: VestaBridge.unarchiveDomain(window.selectedDomainCode)
                onErrorOccurred: function (message, title) {
                    window.showError(message, title)
                }
            }

            MessageCenter {
                id: messageCenter
                objectName: "messageCenter"
                anchors.fill: parent
                visible: window.currentPage === "messageCenter"

                onUnreadCountFetched: function (count) {
                    window.unreadMessageCount = count
                }
                onUnreadMessageMarkedRead: window.unreadMessageCount = Math.max(
                                               0, window.unreadMessageCount - 1)
                onAllMessagesMarkedRead: window.unreadMessageCount = 0
            }

            SettingsPage {
                id: settingsPage
                objectName: "settingsPage"
                anchors.fill: parent
                visible: window.currentPage === "settings"
            }

            AboutPage {
                id: aboutPage
                objectName: "aboutPage"
                anchors.fill: parent
                visible: window.currentPage === "about"
                userAgreementUrl: AppConfig.websiteUrl().replace(/\/+$/, "") + "/user-protocol"
                // The client's update history on the help-documentation site.
                historyVersionUrl: AppConfig.helpDocsUrl().replace(/\/+$/, "") + "/update-history"
            }
        }
    }

    ServerSelectDialog {
        id: serverSelectDialog
        objectName: "serverSelectDialog"
        onConnectRequested: function (ownServer) {
            if (ownServer)
                window._openServerAddressDialog()
            else
                window._connectToOfficialServer()
        }
    }

    ServerAddressDialog {
        id: serverAddressDialog
        objectName: "serverAddressDialog"
        onConfirmed: function (address) {
            window._confirmServerAddress(address)
        }
    }

    // The error notice: centred over the content area, 24 px from the top, as wide as its text
    // (wrapping at any character beyond the area's width less 48 px), closed 4 s after it
    // opened or its text was replaced. It takes no focus and blocks nothing.
    Popup {
        id: errorNotice
        objectName: "errorNotice"

        property string text: ""
        readonly property int maxWidth: Math.max(320, window.contentAreaWidth - 48)
        // What is left for the text beside the 16 px icon and the 8 px gap.
        readonly property int textRoom: maxWidth - leftPadding - rightPadding - 16 - 8

        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        x: window.sidebarWidth + (window.contentAreaWidth - width) / 2
        y: 24
        // The text's width on one line, with a pixel to spare against rounding.
        readonly property int naturalTextWidth: Math.ceil(noticeMetrics.advanceWidth) + 1

        width: Math.min(maxWidth, leftPadding + rightPadding + 16 + 8 + naturalTextWidth)
        padding: 12
        leftPadding: 16
        rightPadding: 16

        background: Rectangle {
            implicitHeight: 46
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: "#fecaca"
            radius: 8
        }

        Row {
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                source: "qrc:/icons/icon-error.svg"
                sourceSize: Qt.size(32, 32)
            }

            Text {
                objectName: "errorNoticeText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(errorNotice.naturalTextWidth, errorNotice.textRoom)
                text: errorNotice.text
                wrapMode: Text.WrapAnywhere
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
            }
        }

        // The text's width on one line, before any wrapping.
        TextMetrics {
            id: noticeMetrics
            text: errorNotice.text
            font.pixelSize: Theme.Typography.body
        }

        Timer {
            id: errorNoticeTimer
            interval: 4000
            onTriggered: errorNotice.close()
        }
    }

    // The archive toast: slides down over the content area and closes 2 s after it opened or
    // its text was replaced.
    Popup {
        id: archiveToast
        objectName: "archiveToast"

        property string text: ""

        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        x: window.sidebarWidth + (window.contentAreaWidth - width) / 2
        y: 60
        padding: 12
        leftPadding: 16
        rightPadding: 16

        enter: Transition {
            NumberAnimation {
                property: "y"
                from: 30
                to: 60
                duration: 200
                easing.type: Easing.OutCubic
            }
        }

        background: Rectangle {
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: Theme.Colors.border
            radius: 8
        }

        contentItem: Row {
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                source: "qrc:/icons/icon-check-success.svg"
                sourceSize: Qt.size(40, 40)
            }

            Text {
                objectName: "archiveToastText"
                anchors.verticalCenter: parent.verticalCenter
                text: archiveToast.text
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
            }
        }

        Timer {
            id: archiveToastTimer
            interval: 2000
            onTriggered: archiveToast.close()
        }
    }
}
