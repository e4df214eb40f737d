import QtQuick
import QtTest
import Coffrel.Theme 1.0 as Theme

// The main window "qrc:/main.qml" with the real sign-in view and CasdoorHelper against the
// single-sign-on and service stand-ins, the real AppConfig and ArrearsManager, and the scripted
// console bridge. The single-sign-on stand-in shows its sign-in form ("page" mode) unless a test
// lets it sign "alice" in at once ("redirect" mode), so that most tests stay on the sign-in face
// until they sign in themselves.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    readonly property int flowTimeout: 30000
    readonly property var user: ({
            "token": "token-of-alice",
            "idToken": "",
            "userName": "alice",
            "authUserId": "id-alice",
            "displayName": "Alice",
            "avatar": "",
            "phone": "",
            "email": ""
        })

    property var window: null

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {
                                         "target": target,
                                         "signalName": signalName
                                     })
    }

    // A fresh window over a fresh stand-in; `mode` is the single-sign-on stand-in's mode.
    function openWindow(mode) {
        verify(SsoStandin.reset(), "stand-in reset")
        verify(SsoStandin.setMode(mode || "page"))
        VestaBridgeScript.reset()
        Theme.DataManager.currentUser = null
        Theme.DataManager.arrearsOverviewData = ({})
        const component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = createTemporaryObject(component, testCase)
        verify(window)
        tryVerify(() => window._completed)
        return window
    }

    function cleanup() {
        if (window) {
            part("loginView").clearState()
            window.close()
        }
        window = null
        // The helper is one per process: forget any sign-in of the test.
        CasdoorHelper.logout()
    }

    function part(name) {
        const found = findChild(window.contentItem, name) || findChild(window, name)
        verify(found, "no part " + name)
        return found
    }

    function signInStarts() {
        return SsoStandin.requests("/login/oauth/authorize").length
    }

    // Signs the scripted user in through the helper's signal, as a finished exchange does.
    function signIn() {
        CasdoorHelper.loginSuccess(user)
        compare(window.authPage, "main")
    }

    function callNames() {
        return VestaBridgeScript.calls().map(c => c.method)
    }

    function test_geometry() {
        openWindow()
        const sidebarWidth = Math.ceil(part("sidebar").preferredWidth)
        compare(window.sidebarWidth, sidebarWidth)
        compare(window.mainContentMinWidth, 2 * sidebarWidth)
        compare(window.width, sidebarWidth + 842)
        compare(window.minimumWidth, window.width)
        compare(window.maximumWidth, window.width)
        compare(window.height, 801)
        compare(window.minimumHeight, 600)
        compare(window.maximumHeight, 10000)
        compare(window.title, "Coffrel Console")
        verify(Qt.colorEqual(window.color, Theme.Colors.backgroundGray))
        compare(part("contentArea").x, sidebarWidth)
        compare(part("contentArea").width, 842)
    }

    // At start: the sign-in face loads the sign-in page while the server choice is offered,
    // pre-set to the own server under the test profile. Nothing is asked of the bridge.
    function test_startShowsSignInAndServerChoice() {
        verify(!AppConfig.startedAfterServerSwitch())
        openWindow()
        compare(window.authPage, "login")
        compare(window.currentUser, null)
        verify(!window.isLoggedIn)
        compare(window.currentPage, "home")
        verify(part("loginView").visible)
        verify(!part("consoleFace").visible)
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        compare(choice.useOwnServer, AppConfig.isTestEnv())
        verify(AppConfig.isTestEnv())
        tryVerify(() => signInStarts() === 1, flowTimeout)
        compare(callNames(), [])
    }

    // A console restarted after a server switch goes straight to the sign-in page: no server
    // choice. Runs in the program started with "--server-switched" (see CMakeLists.txt).
    function test_startAfterServerSwitch() {
        if (!AppConfig.startedAfterServerSwitch())
            skip("needs a program started with --server-switched")
        openWindow()
        tryVerify(() => signInStarts() === 1, flowTimeout)
        verify(part("loginView").visible)
        verify(!part("serverSelectDialog").visible)
        wait(500)
        verify(!part("serverSelectDialog").visible)
        // A later return to the sign-in face offers the choice again.
        signIn()
        Theme.DataManager.logoutUser()
        tryVerify(() => part("serverSelectDialog").opened)
    }

    // The server choice as one table: what "Connect" or closing leads to.
    function test_serverChoice_data() {
        return [{
                "tag": "official server with test active restarts on prod",
                "own": false,
                "address": null,
                "restarts": 1,
                "addressOpen": false
            }, {
                "tag": "own server: unknown address keeps the dialog with its error",
                "own": true,
                "address": "http://nowhere.invalid:1",
                "restarts": 0,
                "addressOpen": true,
                "error": true
            }, {
                "tag": "own server: the active server's address closes and restarts nothing",
                "own": true,
                "address": "active",
                "restarts": 0,
                "addressOpen": false
            }, {
                "tag": "own server: another known server's address closes and restarts",
                "own": true,
                "address": "prod",
                "restarts": 1,
                "addressOpen": false
            }, {
                "tag": "closing the choice keeps the active server",
                "own": null,
                "address": null,
                "restarts": 0,
                "addressOpen": false
            }]
    }

    function test_serverChoice(data) {
        openWindow()
        const restarts = spy(AppConfig, "restartRequested")
        const choice = part("serverSelectDialog")
        const addressDialog = part("serverAddressDialog")
        tryVerify(() => choice.opened)
        if (data.own === null) {
            choice.close()
        } else {
            choice.useOwnServer = data.own
            choice.connect()
        }
        tryVerify(() => !choice.visible)
        if (data.own === true) {
            tryVerify(() => addressDialog.opened)
            compare(addressDialog.address, AppConfig.apiBaseUrl(),
                    "pre-filled with the test profile's API address")
            addressDialog.address = data.address === "active"
                    ? AppConfig.apiBaseUrl()
                    : data.address === "prod" ? MainWindowProbe.prodApiBaseUrl : data.address
            addressDialog.confirm()
            compare(addressDialog.hasError, !!data.error)
        }
        tryVerify(() => addressDialog.visible === data.addressOpen)
        wait(50)
        compare(restarts.count, data.restarts)
        compare(window.authPage, "login")
        verify(part("loginView").visible)
    }

    // Two failures restart the sign-in 800 ms after each; the third shows the overlay with the
    // failure's text (or the general text for an empty one) and starts nothing more.
    function test_signInRetry_data() {
        return [{
                "tag": "helper's text",
                "source": "helper",
                "message": "Authorization code exchange failed",
                "shown": "Authorization code exchange failed"
            }, {
                "tag": "helper without text",
                "source": "helper",
                "message": "",
                "shown": "Login failed, please check network and retry"
            }, {
                "tag": "page that does not load",
                "source": "view",
                "message": "net::ERR_CONNECTION_REFUSED",
                "shown": "Cannot load login page, please check network connection"
            }]
    }

    function test_signInRetry(data) {
        openWindow()
        tryVerify(() => signInStarts() === 1, flowTimeout)
        const fail = () => {
            if (data.source === "helper")
                CasdoorHelper.loginFailed(data.message)
            else
                part("loginView").loadError(data.message)
        }
        for (let attempt = 1; attempt <= 2; ++attempt) {
            const before = Date.now()
            fail()
            compare(window.loginRetryCount, attempt)
            verify(!window.showLoginError)
            tryVerify(() => signInStarts() === attempt + 1, flowTimeout)
            // 800 ms of the window's pause and the view's own 300 ms start delay.
            const elapsed = Date.now() - before
            verify(elapsed >= 1050, "restarted after " + elapsed + " ms")
        }
        fail()
        compare(window.loginRetryCount, 3)
        verify(window.showLoginError)
        compare(window.loginErrorMessage, data.shown)
        const overlay = part("loginErrorOverlay")
        verify(overlay.visible)
        compare(part("loginErrorTitle").text, "Login Failed")
        compare(part("loginErrorText").text, data.shown)
        wait(1500)
        compare(signInStarts(), 3, "no restart after the third failure")
    }

    // "Re-login" clears the overlay and the count and starts the sign-in again.
    function test_reloginButton() {
        openWindow()
        part("serverSelectDialog").close()
        tryVerify(() => signInStarts() === 1, flowTimeout)
        window.loginRetryCount = 2
        CasdoorHelper.loginFailed("")
        verify(window.showLoginError)
        const starts = signInStarts()
        const button = part("reloginButton")
        tryVerify(() => button.width > 0)
        mouseClick(button)
        verify(!window.showLoginError)
        verify(!part("loginErrorOverlay").visible)
        compare(window.loginRetryCount, 0)
        compare(window.loginErrorMessage, "")
        tryVerify(() => signInStarts() === starts + 1, flowTimeout)
    }

    // The overlay's text when a failure left none.
    function test_overlayWithoutMessage() {
        openWindow()
        window.showLoginError = true
        compare(part("loginErrorText").text, "Network error, please check network and retry")
        window.authPage = "main"
        verify(!part("loginErrorOverlay").visible, "the overlay belongs to the sign-in face")
    }

    // On the console face a failed sign-in of the helper changes nothing.
    function test_signInFailureIgnoredWhenSignedIn() {
        openWindow()
        signIn()
        CasdoorHelper.loginFailed("late failure")
        CasdoorHelper.loginFailed("late failure")
        CasdoorHelper.loginFailed("late failure")
        compare(window.loginRetryCount, 0)
        verify(!window.showLoginError)
        compare(window.loginErrorMessage, "")
        compare(window.authPage, "main")
    }

    // The web content steps aside exactly while a window dialog must be readable over it.
    function test_webContentSuppressed_data() {
        return [{
                "tag": "server choice",
                "open": w => part("serverSelectDialog").open(),
                "close": w => part("serverSelectDialog").close()
            }, {
                "tag": "server address",
                "open": w => part("serverAddressDialog").open(),
                "close": w => part("serverAddressDialog").close()
            }, {
                "tag": "error notice",
                "open": w => w.showError("boom", ""),
                "close": w => part("errorNotice").close()
            }]
    }

    function test_webContentSuppressed(data) {
        openWindow()
        const view = part("loginView")
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        verify(view.webContentSuppressed)
        choice.close()
        tryVerify(() => !choice.visible)
        verify(!view.webContentSuppressed)
        data.open(window)
        tryVerify(() => view.webContentSuppressed)
        data.close(window)
        tryVerify(() => !view.webContentSuppressed)
        // The archive toast is not one of them.
        window.showArchiveToast("Archived successfully")
        tryVerify(() => part("archiveToast").opened)
        verify(!view.webContentSuppressed)
    }

    // A real sign-in through the stand-in's page: the bridge gets the user, the state is reset,
    // the domain list and the unread count (the message list) are asked for, the console face shows, and the billing
    // overview is asked with the user's token, in this order.
    function test_signInThroughThePage() {
        const order = []
        const onCalled = method => order.push(method + "@" + window.authPage)
        VestaBridgeScript.called.connect(onCalled)
        try {
            openWindow("redirect")
            // A selection left over from an earlier session must not survive the sign-in.
            window.selectedDomainCode = "D-old"
            part("sidebar").domainList = [{
                                              "domainCode": "D-old"
                                          }]
            tryCompare(window, "authPage", "main", flowTimeout)
        } finally {
            VestaBridgeScript.called.disconnect(onCalled)
        }
        const signedIn = window.currentUser
        compare(signedIn.userName, "alice")
        compare(signedIn.authUserId, "id-alice")
        verify(signedIn.token.length > 0)
        compare(Theme.DataManager.currentUser, signedIn)
        compare(VestaBridgeScript.callsTo("setCurrentUser"),
                [["id-alice", "alice", signedIn.token, ""]])
        // The message centre's unread count: a list load of its own.
        compare(order.slice(0, 3), ["setCurrentUser@login", "loadDomainList@login",
                                    "loadMessageList@login"])
        compare(window.selectedDomainCode, "")
        compare(part("sidebar").domainList.length, 0)
        verify(part("consoleFace").visible)
        verify(!part("loginView").visible)
        compare(window.loginRetryCount, 0)
        tryVerify(() => SsoStandin.serviceRequests("/api/user/arrears/overview").length === 1,
                  flowTimeout)
        const overview = SsoStandin.serviceRequests("/api/user/arrears/overview")[0]
        compare(overview.headers.token, signedIn.token)
    }

    // Signing out: a second request while the first runs or after it finished sends nothing;
    // everything the session set is cleared and the sign-in face comes back with the choice.
    function test_signOut() {
        openWindow()
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        choice.close()
        tryVerify(() => !choice.visible)
        signIn()
        window.unreadMessageCount = 4
        window.hasUpdateNotification = true
        window.isAccountArrears = true
        window.isAccountPaused = true
        Theme.DataManager.arrearsOverviewData = {
            "isArrears": true
        }
        window.switchToSecurityDomain("D1", "04ab", "Alpha")
        window.currentPage = "settings"
        const completed = spy(CasdoorHelper, "logoutCompleted")
        const starts = signInStarts()
        VestaBridgeScript.clearCalls()

        part("sidebar").logoutRequested()
        Theme.DataManager.logoutUser()

        compare(completed.count, 1, "one logout of the helper")
        compare(VestaBridgeScript.callsTo("clearCurrentUser").length, 1)
        verify(!window.logoutInProgress)
        compare(window.currentUser, null)
        compare(Theme.DataManager.currentUser, null)
        compare(Object.keys(Theme.DataManager.arrearsOverviewData).length, 0)
        verify(!window.isAccountArrears)
        verify(!window.isAccountPaused)
        compare(window.currentPage, "home")
        compare(window.unreadMessageCount, 0)
        verify(!window.hasUpdateNotification)
        compare(window.selectedDomainCode, "")
        compare(window.selectedDomainPubKey, "")
        compare(part("securityDomainDetail").currentDomainCode, "")
        compare(window.authPage, "login")
        tryVerify(() => choice.opened)
        tryVerify(() => signInStarts() === starts + 1, flowTimeout)
    }

    // While a sign-out waits for the helper, another request is dropped.
    function test_signOutWhileRunning() {
        openWindow()
        signIn()
        const completed = spy(CasdoorHelper, "logoutCompleted")
        window.logoutInProgress = true
        Theme.DataManager.logoutUser()
        compare(completed.count, 0)
        compare(window.authPage, "main")
        window.logoutInProgress = false
    }

    // A failed sign-out of the server only warns.
    function test_logoutFailedOnlyWarns() {
        openWindow()
        signIn()
        ignoreWarning(new RegExp("\\[main\\] Casdoor server logout failed: server gone"))
        CasdoorHelper.logoutFailed("server gone")
        compare(window.authPage, "main")
        compare(window.currentUser.userName, "alice")
    }

    // The bridge's results as one table: the state, page and bridge calls each leads to.
    function test_bridgeHandlers_data() {
        return [{
                "tag": "domainCreated",
                "setup": w => {
                    w.currentPage = "createSecurityDomain"
                    const form = part("securityDomainForm")
                    form.domainName = "alpha"
                    form.isSubmitting = true
                },
                "signal": "domainCreated",
                "args": [7, "D-new"],
                "check": w => {
                    const form = part("securityDomainForm")
                    compare(form.domainName, "")
                    verify(!form.isSubmitting)
                    compare(w.currentPage, "securityDomainDetail")
                    compare(w.selectedDomainCode, "D-new")
                    compare(w.selectedDomainPubKey, "")
                    const detail = part("securityDomainDetail")
                    compare(detail.currentDomainCode, "D-new")
                    compare(detail.domainName, "")
                    // The new domain's page starts its first-use guide.
                    verify(detail.guideWanted)
                },
                "calls": ["loadDomainSummary:D-new", "loadInstances", "loadAudits", "loadAudits",
                          "loadDomainList"]
            }, {
                "tag": "dataSynced with a domain selected",
                "signal": "dataSynced",
                "args": [],
                "calls": ["loadDomainSummary:D1", "loadInstances", "loadAudits", "loadAudits"]
            }, {
                "tag": "dataSynced with no domain selected",
                "setup": w => {
                    w.selectedDomainCode = ""
                },
                "signal": "dataSynced",
                "args": [],
                "calls": []
            }, {
                "tag": "domainCreateFailed",
                "setup": w => {
                    w.currentPage = "createSecurityDomain"
                    const form = part("securityDomainForm")
                    form.domainName = "alpha"
                    form.isSubmitting = true
                },
                "signal": "domainCreateFailed",
                "args": [7, {
                        "code": 0
                    }],
                "check": w => {
                    const form = part("securityDomainForm")
                    verify(!form.isSubmitting)
                    compare(form.domainName, "alpha")
                    compare(w.currentPage, "createSecurityDomain")
                },
                "notice": "Security Domain Creation: unknown message",
                "fallback": "Security domain creation failed",
                "calls": ["notificationMessage", "loadDomainList"]
            }, {
                "tag": "domainDeleted of the selected domain",
                "signal": "domainDeleted",
                "args": [3, "D1"],
                "check": w => {
                    compare(w.currentPage, "home")
                    compare(w.selectedDomainCode, "")
                    compare(w.selectedDomainPubKey, "")
                    const detail = part("securityDomainDetail")
                    compare(detail.currentDomainCode, "")
                    compare(detail.domainName, "")
                    compare(detail.domainPubKey, "")
                },
                "calls": ["loadDomainList"]
            }, {
                "tag": "domainDeleted of another domain",
                "signal": "domainDeleted",
                "args": [3, "D9"],
                "check": w => {
                    compare(w.currentPage, "securityDomainDetail")
                    compare(w.selectedDomainCode, "D1")
                    compare(part("securityDomainDetail").currentDomainCode, "D1")
                },
                "calls": ["loadDomainList"]
            }, {
                "tag": "domainClosed of the selected domain",
                "signal": "domainClosed",
                "args": [3, "D1"],
                "calls": ["loadDomainList", "loadDomainSummary:D1"]
            }, {
                "tag": "domainClosed of another domain",
                "signal": "domainClosed",
                "args": [3, "D9"],
                "calls": ["loadDomainList"]
            }, {
                "tag": "domainArchived of the selected domain",
                "signal": "domainArchived",
                "args": [4, "D1"],
                "toast": "Archived successfully",
                "calls": ["loadDomainList", "loadDomainSummary:D1"]
            }, {
                "tag": "domainArchived of another domain",
                "signal": "domainArchived",
                "args": [4, "D9"],
                "toast": "Archived successfully",
                "calls": ["loadDomainList"]
            }, {
                "tag": "domainUnarchived of the selected domain",
                "signal": "domainUnarchived",
                "args": [5, "D1"],
                "toast": "Restored successfully",
                "calls": ["loadDomainList", "loadDomainSummary:D1"]
            }, {
                "tag": "domainArchiveFailed",
                "signal": "domainArchiveFailed",
                "args": [4, "D1", {
                        "code": 0
                    }],
                "notice": "Archive Security Domain: unknown message",
                "fallback": "Failed to archive security domain",
                "calls": ["notificationMessage"]
            }, {
                "tag": "domainUnarchiveFailed",
                "signal": "domainUnarchiveFailed",
                "args": [5, "D1", {
                        "code": 0
                    }],
                "notice": "Restore Security Domain: unknown message",
                "fallback": "Failed to restore security domain",
                "calls": ["notificationMessage"]
            }, {
                "tag": "messageReadFailed",
                "signal": "messageReadFailed",
                "args": [6, "M1", {
                        "code": 0
                    }],
                "notice": "Message: unknown message",
                "fallback": "Failed to mark message as read",
                "calls": ["notificationMessage"]
            }, {
                "tag": "allMessagesReadFailed",
                "signal": "allMessagesReadFailed",
                "args": [6, {
                        "code": 0
                    }],
                "notice": "Message: unknown message",
                "fallback": "Failed to mark all messages as read",
                "calls": ["notificationMessage"]
            }, {
                "tag": "messageDeleteFailed",
                "signal": "messageDeleteFailed",
                "args": [6, "M1", {
                        "code": 0
                    }],
                "notice": "Message: unknown message",
                "fallback": "Failed to delete message",
                "calls": ["notificationMessage"]
            }, {
                "tag": "coreErrorOccurred",
                "signal": "coreErrorOccurred",
                "args": [{
                        "code": 0
                    }],
                "notice": "Database Encryption: unknown message",
                "fallback": "Database encryption initialization failed",
                "calls": ["notificationMessage"]
            }, {
                "tag": "domainListLoaded",
                "setup": w => {
                    part("sidebar").domainRefreshing = true
                },
                "signal": "domainListLoaded",
                "args": [[{
                            "domainCode": "D1",
                            "name": "Alpha"
                        }, {
                            "domainCode": "D2",
                            "name": "Beta"
                        }]],
                "check": w => {
                    const sidebar = part("sidebar")
                    compare(sidebar.domainList.length, 2)
                    compare(sidebar.domainList[1].domainCode, "D2")
                    verify(!sidebar.domainRefreshing)
                },
                "calls": []
            }]
    }

    function test_bridgeHandlers(data) {
        openWindow()
        signIn()
        window.switchToSecurityDomain("D1", "04ab", "Alpha")
        if (data.setup)
            data.setup(window)
        VestaBridgeScript.clearCalls()

        VestaBridgeScript.emitSignal(data.signal, data.args)

        if (data.check)
            data.check(window)
        const calls = VestaBridgeScript.calls().map(c => c.method === "loadDomainSummary"
                                                    ? c.method + ":" + c.args[0] : c.method)
        compare(calls, data.calls)
        const notice = part("errorNotice")
        if (data.notice) {
            compare(VestaBridgeScript.callsTo("notificationMessage")[0][1], data.fallback)
            tryVerify(() => notice.opened)
            compare(notice.text, data.notice)
        } else {
            verify(!notice.visible)
        }
        const toast = part("archiveToast")
        if (data.toast) {
            tryVerify(() => toast.opened)
            compare(toast.text, data.toast)
        } else {
            verify(!toast.visible)
        }
    }

    // The sidebar and the pages: routing and the calls they lead to.
    function test_sidebarAndPages() {
        openWindow()
        signIn()
        const sidebar = part("sidebar")
        VestaBridgeScript.clearCalls()

        sidebar.refreshDomainsRequested()
        verify(sidebar.domainRefreshing)
        compare(callNames(), ["loadDomainList", "refresh"])

        sidebar.createDomainRequested()
        compare(window.currentPage, "createSecurityDomain")
        verify(part("securityDomainForm").visible)
        part("securityDomainForm").cancel()
        compare(window.currentPage, "home")
        verify(part("homePage").visible)
        compare(part("welcomeText").text, "Welcome to Coffrel Console")

        sidebar.domainSelected("D2", "04cd", "Beta")
        compare(window.currentPage, "securityDomainDetail")
        compare(window.selectedDomainCode, "D2")
        compare(window.selectedDomainPubKey, "04cd")
        const detail = part("securityDomainDetail")
        compare(detail.currentDomainCode, "D2")
        compare(detail.domainName, "Beta")
        compare(detail.domainPubKey, "04cd")
        verify(detail.visible)

        VestaBridgeScript.clearCalls()
        detail.archiveRequested()
        detail.restoreRequested()
        compare(VestaBridgeScript.calls(), [{
                                                "method": "archiveDomain",
                                                "args": ["D2"]
                                            }, {
                                                "method": "unarchiveDomain",
                                                "args": ["D2"]
                                            }])
        detail.errorOccurred("Saving failed due to quota.", "Edit Description")
        compare(part("errorNotice").text, "Edit Description: quota")

        for (const page of ["messageCenter", "settings", "about", "home"]) {
            sidebar.pageRequested(page)
            compare(window.currentPage, page)
        }
        // Exactly one page is visible at a time.
        const pages = ["homePage", "securityDomainForm", "securityDomainDetail", "messageCenter",
                       "settingsPage", "aboutPage"]
        for (const route of [["createSecurityDomain", "securityDomainForm"], ["settings",
                                                                                 "settingsPage"],
                             ["about", "aboutPage"], ["messageCenter", "messageCenter"]]) {
            window.currentPage = route[0]
            compare(pages.filter(p => part(p).visible), [route[1]])
        }
    }

    // The about page's legal links: the operator's user agreement and the help site's update
    // history.
    function test_aboutPageAddresses() {
        openWindow()
        const about = part("aboutPage")
        compare(String(about.userAgreementUrl),
                AppConfig.websiteUrl().replace(/\/+$/, "") + "/user-protocol")
        compare(String(about.historyVersionUrl),
                AppConfig.helpDocsUrl().replace(/\/+$/, "") + "/update-history")
        verify(String(about.historyVersionUrl).endsWith("/docs/kofr/update-history"))
    }

    // The create form's submit hands its values to the bridge once, untrimmed.
    function test_createFormSubmit() {
        openWindow()
        signIn()
        part("sidebar").createDomainRequested()
        const form = part("securityDomainForm")
        form.domainName = " alpha "
        form.payer = "使用者"
        form.description = "for the lab"
        form.visibleUsers = [{
                                 "account": "bob",
                                 "displayName": "Bob",
                                 "authUserId": "id-bob",
                                 "authUserName": "bob"
                             }]
        VestaBridgeScript.clearCalls()
        form.submitForm()
        const created = VestaBridgeScript.callsTo("createDomain")
        compare(created.length, 1)
        compare(created[0][0].domainName, " alpha ")
        compare(created[0][0].payer, "使用者")
        compare(created[0][0].remarks, "for the lab")
        compare(created[0][0].visibleUsers[0].authUserId, "id-bob")
        // Showing the form again starts empty.
        window.currentPage = "home"
        window.currentPage = "createSecurityDomain"
        compare(form.domainName, "")
        verify(!form.isSubmitting)
    }

    // The message centre's signals keep the unread count, never below 0.
    function test_unreadCount() {
        openWindow()
        signIn()
        // A new list counts, also while the message page is hidden.
        verify(!part("messageCenter").visible)
        VestaBridgeScript.emitSignal("messageListLoaded", [[{
                                                                "messageCode": "M1",
                                                                "isRead": 0
                                                            }, {
                                                                "messageCode": "M2",
                                                                "isRead": 0
                                                            }, {
                                                                "messageCode": "M3",
                                                                "isRead": 1
                                                            }]])
        compare(window.unreadMessageCount, 2)
        compare(part("sidebar").unreadMessageCount, 2)
        const centre = part("messageCenter")
        centre.unreadCountFetched(2)
        compare(window.unreadMessageCount, 2)
        centre.unreadMessageMarkedRead()
        compare(window.unreadMessageCount, 1)
        centre.unreadMessageMarkedRead()
        centre.unreadMessageMarkedRead()
        compare(window.unreadMessageCount, 0)
        centre.unreadCountFetched(5)
        centre.allMessagesMarkedRead()
        compare(window.unreadMessageCount, 0)
    }

    // showError as one table: the "due to " rule, the fallback and the prefix.
    function test_showErrorText_data() {
        return [{
                "tag": "reason after due to, with prefix",
                "message": "Failed to create security domain due to timeout.",
                "prefix": "Security Domain Creation",
                "shown": "Security Domain Creation: timeout"
            }, {
                "tag": "empty, no prefix",
                "message": "",
                "prefix": "",
                "shown": "Operation incomplete, please try again later"
            }, {
                "tag": "missing message and prefix",
                "message": undefined,
                "prefix": undefined,
                "shown": "Operation incomplete, please try again later"
            }, {
                "tag": "nothing after due to",
                "message": "Failed due to .",
                "prefix": "Message",
                "shown": "Message: Operation incomplete, please try again later"
            }, {
                "tag": "only the first due to counts",
                "message": "A due to B due to C.",
                "prefix": "",
                "shown": "B due to C"
            }, {
                "tag": "translated text without the phrase is whole",
                "message": "创建安全域失败，原因：超时。",
                "prefix": "Security Domain Creation",
                "shown": "Security Domain Creation: 创建安全域失败，原因：超时。"
            }, {
                "tag": "one full stop removed",
                "message": "Failed due to version 1.2..",
                "prefix": "",
                "shown": "version 1.2."
            }]
    }

    function test_showErrorText(data) {
        openWindow()
        window.showError(data.message, data.prefix)
        const notice = part("errorNotice")
        tryVerify(() => notice.opened)
        compare(notice.text, data.shown)
        compare(findChild(notice.contentItem, "errorNoticeText").text, data.shown)
    }

    // A second notice while one is open replaces the text and keeps it another 4000 ms.
    function test_showErrorRestartsItsTime() {
        openWindow()
        const notice = part("errorNotice")
        window.showError("first", "")
        tryVerify(() => notice.opened)
        wait(3000)
        const replacedAt = Date.now()
        window.showError("second", "")
        compare(notice.text, "second")
        wait(2000)
        verify(notice.visible, "still open 5 s after the first notice")
        tryVerify(() => !notice.visible, 6000)
        const shownFor = Date.now() - replacedAt
        verify(shownFor >= 3900, "closed " + shownFor + " ms after the second notice")
    }

    // The notice is as wide as its text up to the content area less 48 px; beyond that an
    // unbroken text wraps at any character. It is never lower than 46 px.
    function test_showErrorWidth() {
        openWindow()
        const notice = part("errorNotice")
        const text = findChild(notice.contentItem, "errorNoticeText")
        window.showError("short", "")
        tryVerify(() => notice.opened)
        verify(notice.width < 320, "short text, narrow notice: " + notice.width)
        compare(text.lineCount, 1)
        verify(notice.height >= 46)

        const path = "/api/" + "segment".repeat(60)
        window.showError(path, "")
        compare(notice.width, window.contentAreaWidth - 48)
        tryVerify(() => text.lineCount > 1, 5000, "the unbroken text wraps")
        verify(text.x + text.width <= notice.availableWidth + 1,
               "text " + text.x + "+" + text.width + " in " + notice.availableWidth)
        tryVerify(() => notice.height > 46)
        const centre = notice.x + notice.width / 2
        fuzzyCompare(centre, window.sidebarWidth + window.contentAreaWidth / 2, 1)
        compare(notice.y, 24)
    }

    // A second archive toast while one is open replaces the text and restarts the 2000 ms.
    function test_archiveToastRestartsItsTime() {
        openWindow()
        const toast = part("archiveToast")
        window.showArchiveToast("Archived successfully")
        tryVerify(() => toast.opened)
        wait(1500)
        const replacedAt = Date.now()
        window.showArchiveToast("Restored successfully")
        compare(toast.text, "Restored successfully")
        wait(1000)
        verify(toast.visible, "still open 2.5 s after the first toast")
        tryVerify(() => !toast.visible, 4000)
        const shownFor = Date.now() - replacedAt
        verify(shownFor >= 1900, "closed " + shownFor + " ms after the second toast")
    }
}
