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
// links and folders the desktop could not open. GUI thread only.
ApplicationWindow {
    id: window

    // Geometry: the width is fixed by the sidebar; the content area takes the rest.
    readonly property int sidebarWidth: Math.ceil(consoleFace ? consoleFace.sidebar.preferredWidth
                                                          : _sidebarWidthBeforeSignIn)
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
    property alias logoutInProgress: sessionLife.logoutInProgress
    // Whether the sign-in view may make its web view: start-up holds it back until the web
    // engine's profile has its storage, which it places after the first frame, then sets it.
    property bool signInWebEngineReady: typeof SignInWebEngineHeld === "undefined"
                                        || !SignInWebEngineHeld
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
    readonly property bool billingBannerShown: isLoggedIn && (isAccountArrears || isAccountPaused)
    readonly property Popup billingBanner: billingBannerLoader.item
    readonly property int pageTopInset: billingBanner && billingBanner.visible
                                        ? Math.ceil(billingBanner.y + billingBanner.height) + 8 : 0

    // The user's session in the window, from the sign-in to the end of the sign-out.
    readonly property alias session: sessionLife

    // The console face: made at each sign-in (or the first time it is asked for) and released at
    // sign-out; null while it does not exist. Its content area holds the pages and the dialogs
    // placed over them.
    readonly property Item consoleFace: consoleFaceLoader.item
    readonly property Item contentArea: consoleFace ? consoleFace.contentArea : null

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

    // The console face, made now if it is not yet (one a sign-in is making in the background is
    // finished now).
    function ensureConsoleFace() {
        consoleFaceLoader.asynchronous = false
        consoleFaceLoader.active = true
        return consoleFaceLoader.item
    }

    // Starts making the console face in the background, unless it exists or is being made.
    function makeConsoleFaceInBackground() {
        if (consoleFaceLoader.active)
            return
        consoleFaceLoader.asynchronous = true
        consoleFaceLoader.active = true
    }

    // Whether the console face shows something that must outlive a sign-out: a dialog of the
    // window placed in the content area that is open (the session's own dialogs are closed by
    // then, see SessionLife.end).
    function _consoleFaceBusy() {
        if (!consoleFace)
            return false
        return _shown(instantiationHelpDialogLoader) || _shown(regularUpdateDialogLoader)
    }

    // At sign-out the console face goes with every page and dialog made on it for the user who
    // left; the next sign-in makes a fresh one. A face that is busy (see _consoleFaceBusy) stays
    // until a later sign-out.
    function _releaseConsoleFace() {
        if (!consoleFace || _consoleFaceBusy())
            return
        consoleFaceLoader.active = false
        instantiationHelpDialogLoader.active = false
    }

    // The dialogs and notices of the window are made when they first open: each of these
    // functions makes its object if needed and returns it.
    function errorNoticePopup() {
        errorNoticeLoader.active = true
        return errorNoticeLoader.item
    }
    function archiveToastPopup() {
        archiveToastLoader.active = true
        return archiveToastLoader.item
    }
    function upToDateToastPopup() {
        upToDateToastLoader.active = true
        return upToDateToastLoader.item
    }
    function checkFailedNoticePopup() {
        checkFailedNoticeLoader.active = true
        return checkFailedNoticeLoader.item
    }
    function pendingInstallPromptDialog() {
        pendingInstallPromptLoader.active = true
        return pendingInstallPromptLoader.item
    }
    function serverAddressDialogPopup() {
        serverAddressDialogLoader.active = true
        return serverAddressDialogLoader.item
    }
    function regularUpdateDialogPopup() {
        regularUpdateDialogLoader.active = true
        return regularUpdateDialogLoader.item
    }
    function forcedUpdateDialogPopup() {
        forcedUpdateDialogLoader.active = true
        return forcedUpdateDialogLoader.item
    }
    function customerServiceDialogPopup() {
        customerServiceDialogLoader.active = true
        return customerServiceDialogLoader.item
    }
    function instantiationHelpDialogPopup() {
        instantiationHelpDialogLoader.active = true
        return instantiationHelpDialogLoader.item
    }
    function pausedReminderDialogPopup() {
        pausedReminderDialogLoader.active = true
        return pausedReminderDialogLoader.item
    }

    function openServerSelectDialog() {
        serverSelectDialog.useOwnServer = AppConfig.isTestEnv()
        serverSelectDialog.open()
    }

    // Nothing opened over the detail page stays over another page: while signed in, leaving it
    // closes its dialogs and the instantiation help it asked for, and puts a running encryption
    // or transfer out of sight until the page shows again. A sign-out has ended them before
    // (SessionLife.end).
    function _detailPageShownChanged(detail) {
        if (detail.visible) {
            detail.returnToPage()
            return
        }
        if (!isLoggedIn)
            return
        detail.leavePage()
        if (instantiationHelpDialogLoader.item)
            instantiationHelpDialogLoader.item.close()
    }

    function switchToSecurityDomain(domainCode, pubKey, domainName) {
        const code = domainCode === undefined || domainCode === null ? "" : String(domainCode)
        const key = pubKey === undefined || pubKey === null ? "" : String(pubKey)
        const name = domainName === undefined || domainName === null ? "" : String(domainName)
        const securityDomainDetail = ensureConsoleFace().securityDomainDetail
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
        if (!consoleFace)
            return
        const sidebar = consoleFace.sidebar
        const securityDomainDetail = consoleFace.securityDomainDetail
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

    // A sign-in, a sign-out and its end: the session's life (SessionLife.qml), with the window's
    // own state around it.
    function handleLoginSuccess(user) {
        _clearLoginRetry()
        sessionLife.begin(user)
    }

    // A sign-out asked for while one runs, or while nobody is signed in, does nothing: the
    // single-sign-on client may finish a sign-out before logout() returns.
    function handleLogout() {
        if (logoutInProgress || !isLoggedIn)
            return
        _clearLoginRetry()
        sessionLife.end()
    }

    function finishLogout() {
        sessionLife.finish()
        isAccountArrears = false
        isAccountPaused = false
        currentPage = "home"
        unreadMessageCount = 0
        hasUpdateNotification = false
        authPage = "login"
        _releaseConsoleFace()
    }

    SessionLife {
        id: sessionLife
        mainWindow: window
        signInView: loginViewLoader.item
        chat: customerServiceDialogLoader.item
        instantiationHelp: instantiationHelpDialogLoader.item
    }

    // One failed sign-in attempt: the first failures start the sign-in again after a pause,
    // the last one shows the error overlay with `finalText`.
    function handleLoginAttemptFailed(finalText) {
        if (authPage !== "login" || sessionLife.signingIn)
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
        errorNoticePopup().show(errorNoticeText(rawMessage, prefix))
    }

    function showArchiveToast(message) {
        archiveToastPopup().show(_text(message))
    }

    function _reloadSummaryIfSelected(domainCode) {
        if (selectedDomainCode !== "" && _text(domainCode) === selectedDomainCode)
            VestaBridge.loadDomainSummary(selectedDomainCode)
    }

    function _connectToOfficialServer() {
        AppConfig.selectServer("prod")
    }

    function _openServerAddressDialog() {
        const dialog = serverAddressDialogPopup()
        dialog.hasError = false
        dialog.address = AppConfig.isTestEnv() ? AppConfig.apiBaseUrl() : ""
        dialog.open()
    }

    function _confirmServerAddress(address) {
        const dialog = serverAddressDialogPopup()
        const serverId = AppConfig.serverIdForBaseUrl(address)
        if (serverId === "") {
            dialog.hasError = true
            return
        }
        dialog.close()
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
        const prompt = pendingInstallPromptDialog()
        prompt.installChosen = false
        if (!prompt.opened)
            prompt.open()
    }

    function showUpToDateToast() {
        upToDateToastPopup().show()
    }

    function showCheckFailed(message) {
        const text = _text(message)
        checkFailedNoticePopup().show(text !== "" ? text : qsTr("Cannot connect to server"))
    }

    function toggleCustomerService() {
        const chat = customerServiceDialogLoader.item
        if (chat && chat.visible)
            chat.close()
        else
            openCustomerService()
    }

    function openCustomerService() {
        const chat = customerServiceDialogPopup()
        if (!chat.visible)
            chat.open()
    }

    function openInstantiationHelp() {
        instantiationHelpDialogPopup().open()
    }

    function openPausedReminder() {
        pausedReminderDialogPopup().open()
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
        if (authPage === "main")
            ensureConsoleFace()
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
            const face = window.consoleFace
            if (!face)
                return
            face.securityDomainForm.resetForm()
            window.switchToSecurityDomain(domain_code, "", "")
            face.securityDomainDetail.showGuide()
            VestaBridge.loadDomainList()
        }
        function onDomainCreateFailed(operation_id, notification) {
            if (window.consoleFace)
                window.consoleFace.securityDomainForm.isSubmitting = false
            window.showError(VestaBridge.notificationMessage(
                                 notification, qsTr("Security domain creation failed")),
                             qsTr("Security Domain Creation"))
            VestaBridge.loadDomainList()
        }
        // The results reach the console face only while it exists: signed out, nothing is
        // made for them (the sidebar, in the console face, takes the domain list itself).
        function onDataSynced() {
            if (window.selectedDomainCode !== "" && window.consoleFace)
                window.consoleFace.securityDomainDetail.reloadAllData()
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
                if (window.consoleFace) {
                    const securityDomainDetail = window.consoleFace.securityDomainDetail
                    securityDomainDetail.domainPubKey = ""
                    securityDomainDetail.domainName = ""
                    securityDomainDetail.currentDomainCode = ""
                }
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

        // Each update dialog answers the announcements itself once it exists; the first one it
        // would answer makes it and is handed to it.
        function onUpdateAvailable(version, desc, force) {
            window.hasUpdateNotification = true
            if (force && !forcedUpdateDialogLoader.active)
                window.forcedUpdateDialogPopup().announce(version, desc, force)
            else if (!force && !regularUpdateDialogLoader.active
                     && window.authPage === "main")
                window.regularUpdateDialogPopup().announce(version, desc, force)
        }
        function onNoUpdateAvailable() {
            window.hasUpdateNotification = false
            window.showUpToDateToast()
        }
        function onCheckUpdateFailed(message) {
            window.showCheckFailed(message)
        }
        function onPendingInstallReminder(filePath) {
            const regular = regularUpdateDialogLoader.item
            const forced = forcedUpdateDialogLoader.item
            if (!(regular && regular.visible) && !(forced && forced.visible))
                window.openPendingInstallPrompt()
        }
    }

    // A link or a folder the desktop could not open: the notice names the address or the path,
    // which the user can select and copy.
    Connections {
        target: ExternalLinks

        function onOpenFailed(address) {
            // "User Info" minimises the window as it opens its page: the notice must be seen.
            if (window.visibility === Window.Minimized)
                window.showNormal()
            window.showError(address, qsTr("Could not open this address in a browser"))
        }
        // A folder the desktop could not open (no file manager): the notice names its whole path;
        // showError would cut a name that holds "due to ".
        function onFolderOpenFailed(path) {
            window.errorNoticePopup().show(qsTr("Could not open this directory in a file manager")
                                           + ": " + path)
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
            webEngineReady: window.signInWebEngineReady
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

    // The sign-in error overlay, made when it first shows.
    Loader {
        id: loginErrorOverlay
        objectName: "loginErrorOverlay"
        anchors.fill: parent
        visible: window.showLoginError && window.authPage === "login"
        active: false
        onVisibleChanged: {
            if (visible)
                active = true
        }

        sourceComponent: LoginErrorOverlay {
            title: qsTr("Login Failed")
            message: window.loginErrorMessage !== ""
                     ? window.loginErrorMessage
                     : qsTr("Network error, please check network and retry")
            buttonText: qsTr("Re-login")
            onRetryRequested: window.retryLogin()
        }
    }

    // The console face.
    Loader {
        id: consoleFaceLoader
        objectName: "consoleFaceLoader"
        anchors.fill: parent
        visible: window.authPage === "main"
        active: false

        sourceComponent: Item {
            id: consoleFace
            objectName: "consoleFace"

            property alias sidebar: sidebar
            property alias contentArea: contentArea
            property alias securityDomainForm: securityDomainForm
            property alias securityDomainDetail: securityDomainDetail
            property alias messageCenter: messageCenter

            Sidebar {
                id: sidebar
                objectName: "sidebar"
                currentUser: window.currentUser
                currentUserAvatar: window.currentUserAvatar
                selectedDomainCode: window.selectedDomainCode
                unreadMessageCount: window.unreadMessageCount
                domainSource: VestaBridge
                domainSignal: "domainListLoaded"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: window.sidebarWidth

                onDomainListArrived: domainRefreshing = false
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

                    onVisibleChanged: window._detailPageShownChanged(securityDomainDetail)

                    onArchiveRequested: VestaBridge.archiveDomain(window.selectedDomainCode)
                    onRestoreRequested: VestaBridge.unarchiveDomain(window.selectedDomainCode)
                    onErrorOccurred: function (message, title) {
                        window.showError(message, title)
                    }
                    onInstantiateRequested: window.openInstantiationHelp()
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
                    visible: window._shown(instantiationHelpDialogLoader)
                             || window._shown(regularUpdateDialogLoader)
                             || (window._shown(pendingInstallPromptLoader) && window.isLoggedIn)

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onPressed: {
                            if (instantiationHelpDialogLoader.item)
                                instantiationHelpDialogLoader.item.close()
                            if (regularUpdateDialogLoader.item)
                                regularUpdateDialogLoader.item.close()
                            if (window.isLoggedIn && pendingInstallPromptLoader.item)
                                pendingInstallPromptLoader.item.close()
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

    // The server address, asked for when the user chooses an own server.
    Loader {
        id: serverAddressDialogLoader
        active: false
        sourceComponent: ServerAddressDialog {
            objectName: "serverAddressDialog"
            parent: window.contentItem
            onConfirmed: function (address) {
                window._confirmServerAddress(address)
            }
        }
    }

    // The error notice: centred over the content area, 24 px from the top (see ErrorNotice).
    Loader {
        id: errorNoticeLoader
        active: false
        sourceComponent: ErrorNotice {
            objectName: "errorNotice"
            parent: window.contentItem
            areaLeft: window.sidebarWidth
            areaWidth: window.contentAreaWidth
        }
    }

    // The archive toast: slides down over the content area and closes 2 s after it opened or
    // its text was replaced.
    Loader {
        id: archiveToastLoader
        active: false
        sourceComponent: Toast {
            objectName: "archiveToast"
            parent: window.contentItem
            areaLeft: window.sidebarWidth
            areaWidth: window.contentAreaWidth
            duration: 2000
        }
    }

    // The up-to-date toast: slides down over the content area and closes after 3 s.
    Loader {
        id: upToDateToastLoader
        active: false
        sourceComponent: Toast {
            objectName: "upToDateToast"
            parent: window.contentItem
            areaLeft: window.sidebarWidth
            areaWidth: window.contentAreaWidth
            duration: 3000
            text: qsTr("Already up to date")
        }
    }

    // The check-failed notice: over the content area, 60 px from the top (see
    // CheckFailedNotice).
    Loader {
        id: checkFailedNoticeLoader
        active: false
        sourceComponent: CheckFailedNotice {
            objectName: "checkFailedNotice"
            parent: window.contentItem
            areaLeft: window.sidebarWidth
            areaWidth: window.contentAreaWidth
        }
    }

    // The installer downloaded earlier. Before sign-in it is mandatory, dimmed over the whole
    // window, and any way of closing it other than "Install Now" quits; after sign-in it sits in
    // the content area and only closes.
    Loader {
        id: pendingInstallPromptLoader
        active: false
        sourceComponent: PendingInstallPrompt {
            objectName: "pendingInstallPrompt"
            parent: window.isLoggedIn ? window.contentArea : Overlay.overlay
            modal: !window.isLoggedIn
            dim: !window.isLoggedIn
            closePolicy: Popup.CloseOnEscape
            title: qsTr("Software Update")
            questionText: qsTr("New version downloaded. Install now?")
            versionText: qsTr("Version v") + UpdateManager.latestVersion
            laterText: qsTr("Later")
            installText: qsTr("Install Now")

            onClosed: {
                if (!installChosen && !window.isLoggedIn)
                    window.quitProgram()
            }
        }
    }

    // The regular update dialog: inside the content area, opened by an optional update only
    // while the console face is shown.
    Loader {
        id: regularUpdateDialogLoader
        active: false
        sourceComponent: UpdateDialog {
            objectName: "regularUpdateDialog"
            parent: window.contentArea
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
            autoOpenEnabled: window.authPage === "main"

            onContactCustomerServiceRequested: window.openCustomerService()
        }
    }

    // The mandatory update: over the whole window, sign-in page included; closing it quits.
    Loader {
        id: forcedUpdateDialogLoader
        active: false
        sourceComponent: UpdateDialog {
            objectName: "forcedUpdateDialog"
            parent: Overlay.overlay
            forceMode: true
            closePolicy: Popup.CloseOnEscape

            onClosed: window.quitProgram()
            onContactCustomerServiceRequested: window.openCustomerService()
        }
    }

    // The billing banner: centred over the content area, 12 px from the top, open while the
    // account is in arrears or suspended; made the first time it opens.
    onBillingBannerShownChanged: {
        if (billingBannerShown)
            billingBannerLoader.active = true
    }

    Loader {
        id: billingBannerLoader
        active: false
        sourceComponent: BillingBanner {
            objectName: "billingBanner"
            parent: window.contentItem
            areaLeft: window.sidebarWidth
            areaWidth: window.contentAreaWidth
            visible: window.billingBannerShown
            linkText: qsTr("\"My Bills\"")
            message: window.isAccountPaused
                     ? qsTr("Your account has been suspended and the related functions are unavailable. Please recharge in %1 as soon as possible to ensure business continuity.")
                     : qsTr("Your account is in arrears and related services will be suspended soon. Please recharge in %1 as soon as possible to ensure business continuity.")
        }
    }

    // The customer-service chat: its right edge 15 px from the window's, its bottom just above
    // the help button; closed at sign-out.
    Loader {
        id: customerServiceDialogLoader
        active: false
        sourceComponent: CustomerServiceDialog {
            objectName: "customerServiceDialog"
            parent: Overlay.overlay
            x: window.width - 15 - width
            y: Math.max(8, window.height - 93 - height)
        }
    }

    Loader {
        id: instantiationHelpDialogLoader
        active: false
        sourceComponent: InstantiationHelpDialog {
            objectName: "instantiationHelpDialog"
            parent: window.contentArea
            modal: false
            dim: false
            closePolicy: Popup.CloseOnEscape
        }
    }

    // Held for the billing reminder; the wallet page is the active server's.
    Loader {
        id: pausedReminderDialogLoader
        active: false
        sourceComponent: PausedReminderDialog {
            objectName: "pausedReminderDialog"
            parent: Overlay.overlay
            billUrl: AppConfig.walletUrl()
            dataManager: Theme.DataManager
        }
    }

    // Whether the object of `loader` exists and is shown.
    function _shown(loader) {
        return loader.item !== null && loader.item.visible
    }

    // What the sign-in view reads of the dialogs and notices made on first use: whether each
    // is shown (and whether the pending-install prompt is modal).
    QtObject {
        id: serverAddressDialog
        readonly property bool visible: window._shown(serverAddressDialogLoader)
    }
    QtObject {
        id: errorNotice
        readonly property bool visible: window._shown(errorNoticeLoader)
    }
    QtObject {
        id: upToDateToast
        readonly property bool visible: window._shown(upToDateToastLoader)
    }
    QtObject {
        id: checkFailedNotice
        readonly property bool visible: window._shown(checkFailedNoticeLoader)
    }
    QtObject {
        id: pendingInstallPrompt
        readonly property bool visible: window._shown(pendingInstallPromptLoader)
        readonly property bool modal: pendingInstallPromptLoader.item !== null
                                      && pendingInstallPromptLoader.item.modal
    }
    QtObject {
        id: forcedUpdateDialog
        readonly property bool visible: window._shown(forcedUpdateDialogLoader)
    }

    // The sidebar's width before the console face exists, measured as the sidebar measures
    // itself (Sidebar.preferredWidth: its heading, the maker's name, on one line).
    readonly property real _sidebarWidthBeforeSignIn: Math.max(232,
                                                               sidebarHeadingMeasure.implicitWidth
                                                               + 32)
    Text {
        id: sidebarHeadingMeasure
        visible: false
        text: AppConfig.vendorCompanyName()
        textFormat: Text.PlainText
        font.pixelSize: Theme.Typography.h3
        font.bold: true
    }
}
