import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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
// Over both faces it holds the notices, the update prompts, the billing banner and the help
// button with the customer-service chat.
//
// Context objects: VestaBridge, CasdoorHelper, ArrearsManager, UpdateManager, AppConfig (and,
// through the pages, PathManager and LanguageManager); the singleton ExternalLinks reports the
// links the desktop could not open. GUI thread only.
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
    // While the billing banner is open every page starts 8 px below it.
    readonly property int pageTopInset: billingBanner.visible
                                        ? Math.ceil(billingBanner.y + billingBanner.height) + 8 : 0

    // Whether quitProgram() ends the program; tests turn it off and watch quitRequested.
    property bool quitOnRequest: true

    signal quitRequested

    // Ends the program through the application's normal quit, so that start-up's flush and
    // teardown run.
    function quitProgram() {
        quitRequested()
        if (quitOnRequest)
            Qt.quit()
    }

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
        if (authPage === "login" && loginViewLoader.item)
            loginViewLoader.item.startLogin()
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
        if (customerServiceDialog.visible)
            customerServiceDialog.close()
        if (loginViewLoader.item)
            loginViewLoader.item.clearState()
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

    // Update gate: an installer downloaded earlier is offered before anything else; otherwise
    // one quiet check.
    function _runUpdateGate() {
        if (UpdateManager.hasPendingInstall)
            openPendingInstallPrompt()
        else
            UpdateManager.checkUpdate(false)
    }

    function requestManualUpdateCheck() {
        if (UpdateManager.hasPendingInstall) {
            openPendingInstallPrompt()
            return
        }
        if (UpdateManager.isDownloading) {
            showCheckFailed(qsTr("Update is downloading, please install later"))
            return
        }
        UpdateManager.checkUpdate(true)
    }

    function openPendingInstallPrompt() {
        pendingInstallPrompt.installChosen = false
        if (!pendingInstallPrompt.opened)
            pendingInstallPrompt.open()
    }

    function showUpToDateToast() {
        upToDateToastTimer.restart()
        if (!upToDateToast.opened)
            upToDateToast.open()
    }

    function showCheckFailed(message) {
        const text = _text(message)
        checkFailedNotice.text = text !== "" ? text : qsTr("Cannot connect to server")
        checkFailedTimer.restart()
        if (!checkFailedNotice.opened)
            checkFailedNotice.open()
    }

    function toggleCustomerService() {
        if (customerServiceDialog.visible)
            customerServiceDialog.close()
        else
            openCustomerService()
    }

    function openCustomerService() {
        if (!customerServiceDialog.visible)
            customerServiceDialog.open()
    }

    function handleArrearsOverview(result) {
        const overview = result && typeof result === "object" ? result : ({})
        Theme.DataManager.arrearsOverviewData = overview
        isAccountArrears = !!overview["isArrears"]
        isAccountPaused = !!overview["isPaused"]
    }

    // Paying happens in the browser: each return to the window asks again while a flag is set.
    function _refreshBillingOnActivation() {
        if (active && isLoggedIn && (isAccountArrears || isAccountPaused))
            ArrearsManager.getArrearsOverview(_text(currentUser.token))
    }

    onActiveChanged: _refreshBillingOnActivation()

    function _completeWindow() {
        _runUpdateGate()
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

    Connections {
        target: UpdateManager

        function onUpdateAvailable(version, desc, force) {
            window.hasUpdateNotification = true
        }
        function onNoUpdateAvailable() {
            window.hasUpdateNotification = false
            window.showUpToDateToast()
        }
        function onCheckUpdateFailed(message) {
            window.showCheckFailed(message)
        }
        function onPendingInstallReminder(filePath) {
            if (!regularUpdateDialog.visible && !forcedUpdateDialog.visible)
                window.openPendingInstallPrompt()
        }
    }

    // A link the desktop could not open: the notice names the address, which the user can
    // select and copy.
    Connections {
        target: ExternalLinks

        function onOpenFailed(address) {
            // "User Info" minimises the window as it opens its page: the notice must be seen.
            if (window.visibility === Window.Minimized)
                window.showNormal()
            window.showError(address, qsTr("Could not open this address in a browser"))
        }
    }

    Connections {
        target: ArrearsManager

        function onArrearsOverviewFetched(result) {
            window.handleArrearsOverview(result)
        }
        function onArrearsOverviewFetchFailed(error) {
            console.warn("[Arrears] overview fetch failed:", error)
        }
    }

    // The sign-in face, made while nobody is signed in. It goes at sign-in, and with it the web
    // engine's renderer of the sign-in page; a sign-out makes a fresh one. Nothing of a sign-in
    // needs to outlive it: every sign-in starts without cookies.
    Loader {
        id: loginViewLoader
        anchors.fill: parent
        active: window.authPage === "login"

        sourceComponent: CasdoorWebView {
            objectName: "loginView"
            // The web content may be drawn above every QML item: it steps aside while a dialog
            // of the window must be readable.
            webContentSuppressed: serverSelectDialog.visible || serverAddressDialog.visible
                                  || errorNotice.visible || pendingInstallPrompt.visible
                                  || forcedUpdateDialog.visible || checkFailedNotice.visible
                                  || upToDateToast.visible
            // Its loading spinner rests while a modal dialog or the error overlay hides the page.
            loadingPanelCovered: serverSelectDialog.visible || serverAddressDialog.visible
                                 || (pendingInstallPrompt.visible && pendingInstallPrompt.modal)
                                 || forcedUpdateDialog.visible || loginErrorOverlay.visible

            onAuthCodeReceived: function (code, state) {
                CasdoorHelper.handleAuthCode(code, state)
            }
            onLoadError: function (errorMsg) {
                window.handleLoginAttemptFailed(
                            qsTr("Cannot load login page, please check network connection"))
            }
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
                textFormat: Text.PlainText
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
                anchors.topMargin: window.pageTopInset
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
                anchors.topMargin: window.pageTopInset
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
                anchors.topMargin: window.pageTopInset
                visible: window.currentPage === "securityDomainDetail"
                currentUser: window.currentUser

                onArchiveRequested: VestaBridge.archiveDomain(window.selectedDomainCode)
                onRestoreRequested: VestaBridge.unarchiveDomain(window.selectedDomainCode)
                onErrorOccurred: function (message, title) {
                    window.showError(message, title)
                }
                onInstantiateRequested: instantiationHelpDialog.open()
                onContactSupportRequested: window.toggleCustomerService()
            }

            MessageCenter {
                id: messageCenter
                objectName: "messageCenter"
                anchors.fill: parent
                anchors.topMargin: window.pageTopInset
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
                anchors.topMargin: window.pageTopInset
                visible: window.currentPage === "settings"
            }

            AboutPage {
                id: aboutPage
                objectName: "aboutPage"
                anchors.fill: parent
                anchors.topMargin: window.pageTopInset
                visible: window.currentPage === "about"
                userAgreementUrl: AppConfig.websiteUrl().replace(/\/+$/, "") + "/user-protocol"
                // The client's update history on the help-documentation site.
                historyVersionUrl: AppConfig.helpDocsUrl().replace(/\/+$/, "") + "/update-history"

                onCheckUpdateRequested: window.requestManualUpdateCheck()
            }

            // Dims the content area only, so that the sidebar stays bright and usable, while a
            // dialog placed in the area is open; a press on it closes that dialog.
            Rectangle {
                id: contentBackdrop
                objectName: "contentBackdrop"
                anchors.fill: parent
                color: "black"
                opacity: 0.5
                visible: instantiationHelpDialog.visible || regularUpdateDialog.visible
                         || (pendingInstallPrompt.visible && window.isLoggedIn)

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onPressed: {
                        instantiationHelpDialog.close()
                        regularUpdateDialog.close()
                        if (window.isLoggedIn)
                            pendingInstallPrompt.close()
                    }
                }
            }
        }

        // The help button: a round button near the bottom right, above the pages, that opens
        // and closes the customer-service chat.
        Button {
            id: helpButton
            objectName: "helpButton"
            width: 35
            height: 35
            anchors.right: parent.right
            anchors.rightMargin: 15
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 50
            padding: 0
            hoverEnabled: true
            Accessible.name: qsTr("Help")

            onClicked: window.toggleCustomerService()

            background: Rectangle {
                radius: width / 2
                color: helpButton.pressed ? Qt.darker(Theme.Colors.primary, 1.3)
                                          : helpButton.hovered ? Qt.lighter(Theme.Colors.primary, 1.2)
                                                               : Theme.Colors.primary
            }

            contentItem: Item {
                Image {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    source: "qrc:/icons/icon-customer-service-white.svg"
                    sourceSize: Qt.size(40, 40)
                }
            }

            HintTooltip {
                objectName: "helpTooltip"
                parent: helpButton
                delay: 500
                text: qsTr("Help")
                visible: helpButton.hovered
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
    // opened or its text was replaced, but never while the pointer is over it, so that its
    // text (an address, say) can be selected and copied. It takes no focus and blocks nothing.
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

            SelectableText {
                objectName: "errorNoticeText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(errorNotice.naturalTextWidth, errorNotice.textRoom)
                text: errorNotice.text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
            }
        }

        HoverHandler {
            id: errorNoticeHover
        }

        // The text's width on one line, before any wrapping.
        TextMetrics {
            id: noticeMetrics
            text: errorNotice.text
            font.pixelSize: Theme.Typography.body
        }

        Timer {
            id: errorNoticeTimer
            objectName: "errorNoticeTimer"
            interval: 4000
            onTriggered: {
                if (errorNoticeHover.hovered)
                    restart()
                else
                    errorNotice.close()
            }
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
                textFormat: Text.PlainText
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

    // The up-to-date toast: slides down over the content area and closes after 3 s.
    Popup {
        id: upToDateToast
        objectName: "upToDateToast"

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
                objectName: "upToDateToastText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Already up to date")
                color: Theme.Colors.textPrimary
                font.pixelSize: Theme.Typography.body
            }
        }

        Timer {
            id: upToDateToastTimer
            interval: 3000
            onTriggered: upToDateToast.close()
        }
    }

    // The check-failed notice: 320 x 60 over the content area, 60 px from the top, 4 s, for a
    // text of up to two lines there. A longer text (the manual-install message with the folder
    // of the installer) widens the notice up to the content area's width less 48 px, and then
    // makes it taller, so that no line of it is cut.
    Popup {
        id: checkFailedNotice
        objectName: "checkFailedNotice"

        property string text: qsTr("Cannot connect to server")
        readonly property int maxWidth: Math.max(320, window.contentAreaWidth - 48)
        // Beside the text: the paddings, the 20 px icon and the 8 px gap.
        readonly property int textSpacing: leftPadding + rightPadding + 28
        readonly property bool fitsFixedSize: checkFailedFixedLayout.lineCount <= 2
        // The widest line of the text, unwrapped, with a pixel to spare against rounding.
        readonly property int naturalTextWidth:
            Math.ceil(checkFailedNaturalLayout.implicitWidth) + 1

        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        width: fitsFixedSize ? 320
                             : Math.min(maxWidth, Math.max(320, textSpacing + naturalTextWidth))
        height: fitsFixedSize ? 60
                              : Math.max(60, Math.ceil(checkFailedTextItem.implicitHeight)
                                         + topPadding + bottomPadding)
        x: window.sidebarWidth + (window.contentAreaWidth - width) / 2
        y: 60
        padding: 12
        leftPadding: 16
        rightPadding: 16

        background: Rectangle {
            color: Theme.Colors.backgroundWhite
            border.width: 1
            border.color: "#fee2e2"
            radius: 8
        }

        contentItem: Row {
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                source: "qrc:/icons/icon-warnning.svg"
                sourceSize: Qt.size(40, 40)
            }

            Text {
                id: checkFailedTextItem
                objectName: "checkFailedText"
                anchors.verticalCenter: parent.verticalCenter
                width: checkFailedNotice.availableWidth - 28
                text: checkFailedNotice.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: checkFailedNotice.fitsFixedSize ? 2 : 8
                elide: Text.ElideRight
                color: "#ef4444"
                font.pixelSize: Theme.Typography.body
            }
        }

        // The text as the fixed size lays it out, and unwrapped (its widest line).
        Text {
            id: checkFailedFixedLayout
            visible: false
            width: 320 - checkFailedNotice.textSpacing
            text: checkFailedNotice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: checkFailedTextItem.font
        }
        Text {
            id: checkFailedNaturalLayout
            visible: false
            text: checkFailedNotice.text
            textFormat: Text.PlainText
            font: checkFailedTextItem.font
        }

        Timer {
            id: checkFailedTimer
            interval: 4000
            onTriggered: checkFailedNotice.close()
        }
    }

    // The installer downloaded earlier. Before sign-in it is mandatory, dimmed over the whole
    // window, and any way of closing it other than "Install Now" quits; after sign-in it sits in
    // the content area and only closes.
    BaseDialog {
        id: pendingInstallPrompt
        objectName: "pendingInstallPrompt"

        property bool installChosen: false

        parent: window.isLoggedIn ? contentArea : Overlay.overlay
        modal: !window.isLoggedIn
        dim: !window.isLoggedIn
        closePolicy: Popup.CloseOnEscape
        title: qsTr("Software Update")
        dialogWidth: 448

        onClosed: {
            if (!installChosen && !window.isLoggedIn)
                window.quitProgram()
        }

        Text {
            objectName: "pendingInstallText"
            Layout.fillWidth: true
            text: qsTr("New version downloaded. Install now?")
            wrapMode: Text.Wrap
            color: Theme.Colors.textPrimary
            font.pixelSize: Theme.Typography.body
        }

        Text {
            objectName: "pendingInstallVersion"
            Layout.fillWidth: true
            text: qsTr("Version v") + UpdateManager.latestVersion
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.Colors.textSecondary
            font.pixelSize: Theme.Typography.body
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12

            SecondaryButton {
                objectName: "pendingInstallLaterButton"
                accent: true
                text: qsTr("Later")
                onClicked: pendingInstallPrompt.close()
            }

            PrimaryButton {
                objectName: "pendingInstallNowButton"
                text: qsTr("Install Now")
                onClicked: {
                    pendingInstallPrompt.installChosen = true
                    pendingInstallPrompt.close()
                    UpdateManager.installUpdate()
                }
            }
        }
    }

    // The regular update dialog: inside the content area, opened by an optional update only
    // while the console face is shown.
    UpdateDialog {
        id: regularUpdateDialog
        objectName: "regularUpdateDialog"
        parent: contentArea
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape
        autoOpenEnabled: window.authPage === "main"

        onContactCustomerServiceRequested: window.openCustomerService()
    }

    // The mandatory update: over the whole window, sign-in page included; closing it quits.
    UpdateDialog {
        id: forcedUpdateDialog
        objectName: "forcedUpdateDialog"
        parent: Overlay.overlay
        forceMode: true
        closePolicy: Popup.CloseOnEscape

        onClosed: window.quitProgram()
        onContactCustomerServiceRequested: window.openCustomerService()
    }

    // The billing banner: centred over the content area, 12 px from the top, open while the
    // account is in arrears or suspended. The bills link opens the wallet in the browser.
    Popup {
        id: billingBanner
        objectName: "billingBanner"

        readonly property string linkText: qsTr("\"My Bills\"")
        readonly property string message: {
            const template = window.isAccountPaused
                    ? qsTr("Your account has been suspended and the related functions are unavailable. Please recharge in %1 as soon as possible to ensure business continuity.")
                    : qsTr("Your account is in arrears and related services will be suspended soon. Please recharge in %1 as soon as possible to ensure business continuity.")
            return template
        }
        readonly property int maxWidth: Math.max(320, window.contentAreaWidth - 48)
        readonly property int naturalTextWidth: Math.ceil(bannerMetrics.advanceWidth) + 1

        visible: window.isLoggedIn && (window.isAccountArrears || window.isAccountPaused)
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        x: window.sidebarWidth + (window.contentAreaWidth - width) / 2
        y: 12
        width: Math.min(maxWidth, leftPadding + rightPadding + naturalTextWidth)
        padding: 10
        leftPadding: 16
        rightPadding: 16

        background: Rectangle {
            color: "#fff0f0"
            border.width: 1
            border.color: "#fca5a5"
            radius: 8
        }

        contentItem: Text {
            id: bannerText
            objectName: "billingBannerText"
            // Everything but the fixed link is plain text.
            text: Theme.Utils.escapeHtml(billingBanner.message).replace(
                      "%1", "<a href=\"bill\"><u>" + Theme.Utils.escapeHtml(billingBanner.linkText)
                            + "</u></a>")
            textFormat: Text.StyledText
            wrapMode: Text.Wrap
            color: "#b91c1c"
            linkColor: "#b91c1c"
            font.pixelSize: Theme.Typography.body
            onLinkActivated: ExternalLinks.open(AppConfig.walletUrl())

            HoverHandler {
                cursorShape: bannerText.hoveredLink !== "" ? Qt.PointingHandCursor
                                                           : Qt.ArrowCursor
            }
        }

        // The message's width on one line, before any wrapping.
        TextMetrics {
            id: bannerMetrics
            text: billingBanner.message.replace("%1", billingBanner.linkText)
            font.pixelSize: Theme.Typography.body
        }
    }

    // The customer-service chat: its right edge 15 px from the window's, its bottom just above
    // the help button; closed at sign-out.
    CustomerServiceDialog {
        id: customerServiceDialog
        objectName: "customerServiceDialog"
        parent: Overlay.overlay
        x: window.width - 15 - width
        y: Math.max(8, window.height - 93 - height)
    }

    InstantiationHelpDialog {
        id: instantiationHelpDialog
        objectName: "instantiationHelpDialog"
        parent: contentArea
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape
    }

    // Held for the billing reminder; the wallet page is the active server's.
    PausedReminderDialog {
        id: pausedReminderDialog
        objectName: "pausedReminderDialog"
        parent: Overlay.overlay
        billUrl: AppConfig.walletUrl()
        dataManager: Theme.DataManager
    }
}
