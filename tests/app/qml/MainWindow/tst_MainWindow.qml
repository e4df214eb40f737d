import QtQuick
import QtTest
import Coffrel.TestSupport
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
    property real windowOpenedAt: 0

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
    // `pendingInstall`: an installer waits from an earlier download when the window starts.
    // `overview`: the billing overview the service stand-in answers with.
    function openWindow(mode, pendingInstall, overview) {
        windowOpenedAt = Date.now()
        verify(SsoStandin.reset(), "stand-in reset")
        verify(SsoStandin.setMode(mode || "page"))
        verify(SsoStandin.serviceControl("DELETE", "/__control/arrears"))
        if (overview)
            verify(SsoStandin.serviceControl("PUT", "/__control/arrears", {
                                                 "overview": overview
                                             }))
        Harness.clearOpenedUrls()
        VestaBridgeScript.reset()
        UpdateManager.reset()
        UpdateManager.hasPendingInstall = !!pendingInstall
        Theme.DataManager.currentUser = null
        Theme.DataManager.arrearsOverviewData = ({})
        const component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = createTemporaryObject(component, testCase, {
                                           "quitOnRequest": false
                                       })
        verify(window)
        tryVerify(() => window._completed)
        return window
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
    }

    function cleanup() {
        if (window) {
            // The sign-in face exists only while nobody is signed in.
            const signInView = findChild(window, "loginView")
            if (signInView)
                signInView.clearState()
            window.close()
        }
        window = null
        // The helper is one per process: forget any sign-in of the test.
        CasdoorHelper.logout()
        Harness.recordOpenedUrls()
    }

    function part(name) {
        const found = optionalPart(name)
        verify(found, "no part " + name)
        return found
    }

    // A part the window makes when it is first needed: null until then.
    function optionalPart(name) {
        return findChild(window.contentItem, name) || findChild(window, name)
    }

    // Whether the part is made and shown.
    function shown(name) {
        const found = optionalPart(name)
        return !!found && found.visible
    }

    function opened(name) {
        const found = optionalPart(name)
        return !!found && found.opened
    }

    // The sign-ins the window started: one per state the helper issued since the window opened
    // (a state begins with the time it was issued, in ms). A request of an earlier test's view that
    // reaches the stand-in late, or the web engine's second request for one page, is no start.
    function signInStarts() {
        const states = SsoStandin.requests("/login/oauth/authorize")
                .map(request => String(request.args.state || ""))
                .filter(state => parseInt(state.split("-")[0], 10) >= windowOpenedAt)
        return new Set(states).size
    }

    // Signs the scripted user in through the helper's signal, as a finished exchange does, and
    // waits for the sign-in's steps to show the console face.
    function signIn() {
        CasdoorHelper.loginSuccess(user)
        tryCompare(window, "authPage", "main")
    }

    function callNames() {
        return VestaBridgeScript.calls().map(c => c.method)
    }

    function test_geometry() {
        openWindow()
        // Before the first sign-in the sidebar is not made; the window is as wide already.
        verify(!optionalPart("sidebar"))
        const widthSignedOut = window.width
        closeServerChoice()
        signIn()
        const sidebarWidth = Math.ceil(part("sidebar").preferredWidth)
        compare(window.sidebarWidth, sidebarWidth)
        compare(widthSignedOut, window.width)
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
        verify(!shown("consoleFace"))
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        compare(choice.useOwnServer, AppConfig.isTestEnv())
        verify(AppConfig.isTestEnv())
        tryVerify(() => signInStarts() === 1, flowTimeout)
        compare(callNames(), [])
    }

    // The window starts with the sign-in face and the server choice only: the console face is
    // made at sign-in, each dialog and notice when it first opens, and each notice is kept from
    // then on. The console face goes at sign-out and the next sign-in makes a fresh one.
    function test_partsMadeWhenFirstNeeded() {
        openWindow()
        closeServerChoice()
        const lazy = ["consoleFace", "sidebar", "contentArea", "errorNotice", "archiveToast",
                      "upToDateToast", "checkFailedNotice", "pendingInstallPrompt",
                      "serverAddressDialog", "regularUpdateDialog", "forcedUpdateDialog",
                      "billingBanner", "customerServiceDialog", "instantiationHelpDialog",
                      "pausedReminderDialog", "loginErrorTitle"]
        for (const name of lazy)
            verify(!optionalPart(name), name + " is not made at start")
        signIn()
        const face = part("consoleFace")
        verify(face.visible)
        for (const name of lazy.slice(3))
            verify(!optionalPart(name), name + " is not made at sign-in")
        window.showError("boom", "")
        const notice = part("errorNotice")
        tryVerify(() => notice.opened)
        Theme.DataManager.logoutUser()
        tryVerify(() => window.authPage === "login")
        tryVerify(() => !optionalPart("consoleFace"), 5000, "the console face goes at sign-out")
        signIn()
        const fresh = part("consoleFace")
        verify(fresh.visible)
        verify(fresh !== face, "a fresh console face")
        compare(part("errorNotice"), notice, "the notice is kept")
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
        tryVerify(() => choice.opened)
        if (data.own === null) {
            choice.close()
        } else {
            choice.useOwnServer = data.own
            choice.connect()
        }
        tryVerify(() => !choice.visible)
        if (data.own === true) {
            tryVerify(() => opened("serverAddressDialog"))
            const addressDialog = part("serverAddressDialog")
            compare(addressDialog.address, AppConfig.apiBaseUrl(),
                    "pre-filled with the test profile's API address")
            addressDialog.address = data.address === "active"
                    ? AppConfig.apiBaseUrl()
                    : data.address === "prod" ? MainWindowProbe.prodApiBaseUrl : data.address
            addressDialog.confirm()
            compare(addressDialog.hasError, !!data.error)
        }
        tryVerify(() => shown("serverAddressDialog") === data.addressOpen)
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
                "open": w => w._openServerAddressDialog(),
                "close": w => part("serverAddressDialog").close()
            }, {
                "tag": "error notice",
                "open": w => w.showError("boom", ""),
                "close": w => part("errorNotice").close()
            }, {
                "tag": "pending-install prompt",
                "open": w => w.openPendingInstallPrompt(),
                "close": w => part("pendingInstallPrompt").close()
            }, {
                "tag": "forced-update dialog",
                "open": w => UpdateManager.announce("9.9.9", "", true),
                "close": w => part("forcedUpdateDialog").close()
            }, {
                "tag": "check-failed notice",
                "open": w => UpdateManager.checkUpdateFailed("offline"),
                "close": w => part("checkFailedNotice").close()
            }, {
                "tag": "up-to-date toast",
                "open": w => UpdateManager.noUpdateAvailable(),
                "close": w => part("upToDateToast").close()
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
        // The sign-in face, with its web view, goes with the sign-in.
        tryVerify(() => !findChild(window, "loginView"))
        compare(window.loginRetryCount, 0)
        tryVerify(() => SsoStandin.serviceRequests("/api/user/arrears/overview").length === 1,
                  flowTimeout)
        const overview = SsoStandin.serviceRequests("/api/user/arrears/overview")[0]
        compare(overview.headers.token, signedIn.token)
    }

    // A sign-in does its work in steps, each in a later turn of the event loop than the one
    // before (work queued before a step has run when it starts): the helper's signal returns at
    // once, the bridge opens the session, the domain list and the unread count (the message
    // list) are asked for, and the console face shows after them. A failed attempt reported
    // meanwhile changes nothing.
    function test_signInInSteps() {
        openWindow()
        closeServerChoice()
        const steps = []
        let queuedBefore = null
        const queueMark = () => {
            const mark = {
                "ran": false
            }
            Qt.callLater(() => {
                             mark.ran = true
                         })
            return mark
        }
        const onCalled = method => {
            steps.push(method + "@" + window.authPage + (queuedBefore.ran ? "" : " in the same turn"))
            queuedBefore = queueMark()
        }
        const onPage = () => {
            steps.push("authPage " + window.authPage + (queuedBefore.ran ? "" : " in the same turn"))
        }
        VestaBridgeScript.called.connect(onCalled)
        window.authPageChanged.connect(onPage)
        try {
            queuedBefore = queueMark()
            CasdoorHelper.loginSuccess(user)
            compare(steps, [], "nothing in the signal's own turn")
            compare(window.authPage, "login")
            CasdoorHelper.loginFailed("a late failure")
            tryCompare(window, "authPage", "main")
        } finally {
            VestaBridgeScript.called.disconnect(onCalled)
            window.authPageChanged.disconnect(onPage)
        }
        compare(steps, ["setCurrentUser@login", "loadDomainList@login", "loadMessageList@login",
                        "authPage main"])
        compare(window.loginRetryCount, 0)
        verify(!window.showLoginError)
        verify(part("consoleFace").visible)
        compare(window.currentUser, user)
    }

    Component {
        id: turnTimerComponent
        Timer {
            repeat: false
        }
    }

    // Returns once a step a sign-in had left would have run: the console face a step waits for
    // is made, or no longer being made, and after that a timer of the steps' kind and interval
    // has fired (timers of one interval fire in the order they were started).
    function waitPastTheSignInSteps() {
        const faceLoader = part("consoleFaceLoader")
        tryVerify(() => faceLoader.status !== Loader.Loading, flowTimeout)
        const turn = createTemporaryObject(turnTimerComponent, testCase, {
                                               "interval": window.session._stepTimer.interval
                                           })
        const fired = spy(turn, "triggered")
        turn.start()
        fired.wait(flowTimeout)
        compare(fired.count, 1)
    }

    // The bridge's calls that open and close a session and ask for its lists, in order.
    function sessionCalls() {
        const names = ["setCurrentUser", "loadDomainList", "loadMessageList", "clearCurrentUser"]
        return callNames().filter(name => names.indexOf(name) >= 0)
    }

    // `signOutIn`: the bridge call during which the user signs out ("" for at once, in the turn
    // of the sign-in's signal; the bridge may run the event loop inside a call, as it does while
    // it opens the session, so a sign-out can come then). `calls`: the session's calls made in
    // all.
    function test_signOutEndsTheSignInSteps_data() {
        return [{
                "tag": "before its first step",
                "signOutIn": "",
                "calls": ["clearCurrentUser"]
            }, {
                "tag": "while the bridge opens the session",
                "signOutIn": "setCurrentUser",
                "calls": ["setCurrentUser", "clearCurrentUser"]
            }, {
                "tag": "while the domain list is asked for",
                "signOutIn": "loadDomainList",
                "calls": ["setCurrentUser", "loadDomainList", "clearCurrentUser"]
            }]
    }

    // A sign-out while a sign-in still has steps to run ends them: the session the bridge may
    // have opened is closed, nothing is asked for after that, even once the steps would have
    // run, and the console face does not show.
    function test_signOutEndsTheSignInSteps(data) {
        openWindow()
        closeServerChoice()
        // Whether the user signed out, and then whether someone was signed in and the sign-in
        // had steps left to run, as the sign-out left them.
        let signedOut = false
        let leftSignedIn = null
        let leftSigningIn = null
        const signOut = () => {
            signedOut = true
            Theme.DataManager.logoutUser()
            leftSignedIn = window.currentUser !== null
            leftSigningIn = window.session.signingIn
        }
        const onCalled = method => {
            if (method === data.signOutIn && !signedOut)
                signOut()
        }
        VestaBridgeScript.called.connect(onCalled)
        try {
            CasdoorHelper.loginSuccess(user)
            if (data.signOutIn === "")
                signOut()
            tryVerify(() => signedOut, flowTimeout)
            waitPastTheSignInSteps()
        } finally {
            VestaBridgeScript.called.disconnect(onCalled)
        }
        compare(leftSignedIn, false)
        compare(leftSigningIn, false)
        compare(sessionCalls(), data.calls)
        verify(!window.session.signingIn, "the sign-in has steps left")
        compare(window.authPage, "login")
        verify(!window.consoleFace || !window.consoleFace.visible)
        // The next sign-in runs its own steps.
        VestaBridgeScript.clearCalls()
        signIn()
        compare(sessionCalls(), ["setCurrentUser", "loadDomainList", "loadMessageList"])
        verify(part("consoleFace").visible)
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
        tryVerify(() => !findChild(window, "loginView"))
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
        compare(window.authPage, "login")
        // The console face with the domain's page goes.
        compare(window.consoleFace, null)
        tryVerify(() => !optionalPart("securityDomainDetail"))
        // A fresh sign-in face, which starts a sign-in of its own.
        verify(part("loginView").visible)
        tryVerify(() => choice.opened)
        tryVerify(() => signInStarts() === starts + 1, flowTimeout)
    }

    // The parts whose watchers went (see goneWatchComponent).
    property var goneParts: []

    // Notes its own destruction in goneParts: made as a child of a part, it goes when the part
    // goes.
    Component {
        id: goneWatchComponent
        QtObject {
            Component.onDestruction: testCase.goneParts = testCase.goneParts.concat([objectName])
        }
    }

    // A sign-out releases the console face with every page and dialog made on it; results of
    // the bridge arriving while nobody is signed in make nothing again; the next sign-in shows
    // a fresh face: an empty create form, no domain selected, the sidebar loaded.
    function test_signOutReleasesTheConsoleFace() {
        openWindow()
        closeServerChoice()
        const widthSignedOut = window.width
        signIn()
        VestaBridgeScript.emitSignal("domainListLoaded", [[{ "domainCode": "D1", "name": "Alpha" }]])
        compare(part("sidebar").domainList.length, 1)
        window.currentPage = "createSecurityDomain"
        part("securityDomainForm").domainName = "typed before sign-out"
        window.switchToSecurityDomain("D1", "04ab", "Alpha")
        const detail = part("securityDomainDetail")
        const addUser = detail.loadedDialog("addUserDialog")
        addUser.open()
        tryVerify(() => addUser.opened)
        window.openInstantiationHelp()
        const help = part("instantiationHelpDialog")
        tryVerify(() => help.opened)
        help.close()
        tryVerify(() => !help.visible)
        goneParts = []
        const parts = {
            "consoleFace": part("consoleFace"),
            "sidebar": part("sidebar"),
            "securityDomainForm": part("securityDomainForm"),
            "securityDomainDetail": detail,
            "addUserDialog": addUser,
            "messageCenter": part("messageCenter"),
            "instantiationHelpDialog": help
        }
        for (const name in parts)
            verify(goneWatchComponent.createObject(parts[name], { "objectName": name }))

        Theme.DataManager.logoutUser()
        compare(window.authPage, "login")
        compare(window.consoleFace, null)
        tryVerify(() => goneParts.length === Object.keys(parts).length, 5000,
                  "released: " + goneParts.join(", "))
        for (const name in parts)
            verify(!optionalPart(name), name + " is gone")
        compare(window.width, widthSignedOut)
        verify(part("loginView").visible)

        // Signed out: the bridge's results find no face and make none.
        VestaBridgeScript.emitSignal("domainListLoaded", [[{ "domainCode": "D2", "name": "Beta" }]])
        VestaBridgeScript.emitSignal("dataSynced", [])
        VestaBridgeScript.emitSignal("domainDeleted", [3, "D1"])
        VestaBridgeScript.emitSignal("domainCreated", [7, "D-new"])
        wait(50)
        compare(window.consoleFace, null)
        verify(!optionalPart("consoleFace"))
        verify(!optionalPart("sidebar"))
        compare(window.authPage, "login")
        compare(window.currentPage, "home")

        // The next sign-in: a fresh face on the home page, nothing left of the last user.
        closeServerChoice()
        VestaBridgeScript.clearCalls()
        signIn()
        const face = part("consoleFace")
        verify(face.visible)
        verify(part("homePage").visible)
        compare(window.currentPage, "home")
        compare(part("sidebar").domainList.length, 0)
        verify(VestaBridgeScript.callsTo("loadDomainList").length >= 1, "the sidebar is loaded")
        VestaBridgeScript.emitSignal("domainListLoaded", [[{ "domainCode": "D2", "name": "Beta" }]])
        compare(part("sidebar").domainList.length, 1)
        compare(part("sidebar").domainList[0].domainCode, "D2")
        compare(part("securityDomainDetail").currentDomainCode, "")
        verify(!part("securityDomainDetail").addUserDialog, "no dialog made on the fresh page")
        window.currentPage = "createSecurityDomain"
        compare(part("securityDomainForm").domainName, "")
        compare(window.width, widthSignedOut)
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
        if (data.notice) {
            compare(VestaBridgeScript.callsTo("notificationMessage")[0][1], data.fallback)
            tryVerify(() => opened("errorNotice"))
            compare(part("errorNotice").text, data.notice)
        } else {
            verify(!shown("errorNotice"))
        }
        if (data.toast) {
            tryVerify(() => opened("archiveToast"))
            compare(part("archiveToast").text, data.toast)
        } else {
            verify(!shown("archiveToast"))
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

    // A domain page's tour ends when the sidebar leads away from the page it points at: to
    // another domain, or to another page and back; no bubble shows over what comes next.
    function test_theSidebarEndsTheTour_data() {
        return [
            { tag: "another domain", away: "D2", back: "" },
            { tag: "another page and back", away: "messageCenter", back: "D1" }
        ]
    }

    function test_theSidebarEndsTheTour(data) {
        openWindow()
        signIn()
        const sidebar = part("sidebar")
        sidebar.domainSelected("D1", "04ab", "Alpha")
        const detail = part("securityDomainDetail")
        const guide = detail.guide
        guide.show()
        verify(guide.visible)
        verify(findChild(guide, "bubble").visible)

        if (data.away.startsWith("D"))
            sidebar.domainSelected(data.away, "04cd", "Beta")
        else
            sidebar.pageRequested(data.away)
        if (data.back !== "")
            sidebar.domainSelected(data.back, "04ab", "Alpha")
        verify(detail.visible)
        verify(!guide.visible, "the tour has ended")
        verify(!findChild(guide, "bubble").visible)
        verify(detail.flickable.interactive)
    }

    // The about page's legal links: the operator's user agreement and the help site's update
    // history.
    function test_aboutPageAddresses() {
        openWindow()
        closeServerChoice()
        signIn()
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
        window.showError("first", "")
        const notice = part("errorNotice")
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
        window.showError("short", "")
        const notice = part("errorNotice")
        const text = findChild(notice.contentItem, "errorNoticeText")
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
        window.showArchiveToast("Archived successfully")
        const toast = part("archiveToast")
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

    // Closes the server choice of the sign-in face, so that it covers nothing.
    function closeServerChoice() {
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        choice.close()
        tryVerify(() => !choice.visible)
    }

    // The window becoming active again, as when the user returns from the browser. The
    // offscreen platform moves no activation between windows, so the window is told it changed.
    function reactivate(target) {
        verify(target.active, "the main window is the active one")
        target.activeChanged()
    }

    // Step 1 of the window's completion: a waiting installer is offered instead of a check.
    function test_updateGate_data() {
        return [{
                "tag": "no pending installer: one quiet check",
                "pending": false,
                "calls": ["checkUpdate"]
            }, {
                "tag": "pending installer: the prompt, no check",
                "pending": true,
                "calls": []
            }]
    }

    function test_updateGate(data) {
        openWindow("page", data.pending)
        wait(200)
        compare(UpdateManager.calls, data.calls)
        compare(shown("pendingInstallPrompt"), data.pending)
        if (data.pending) {
            tryVerify(() => part("pendingInstallPrompt").opened)
            verify(part("pendingInstallPrompt").modal, "mandatory before sign-in")
            verify(part("loginView").webContentSuppressed)
        }
    }

    // The about page's check: a waiting installer first, then a running download, else a
    // manual check.
    function test_manualUpdateCheck_data() {
        return [{
                "tag": "pending installer opens the prompt",
                "pending": true,
                "downloading": false,
                "calls": [],
                "prompt": true,
                "notice": ""
            }, {
                "tag": "running download: notice, no request",
                "pending": false,
                "downloading": true,
                "calls": [],
                "prompt": false,
                "notice": "Update is downloading, please install later"
            }, {
                "tag": "otherwise a manual check",
                "pending": false,
                "downloading": false,
                "calls": ["checkUpdate manual"],
                "prompt": false,
                "notice": ""
            }]
    }

    function test_manualUpdateCheck(data) {
        openWindow()
        closeServerChoice()
        signIn()
        UpdateManager.reset()
        UpdateManager.hasPendingInstall = data.pending
        UpdateManager.isDownloading = data.downloading
        window.currentPage = "about"
        part("aboutPage").checkUpdateRequested()
        compare(UpdateManager.calls, data.calls)
        if (data.prompt)
            tryVerify(() => opened("pendingInstallPrompt"))
        else
            verify(!shown("pendingInstallPrompt"))
        if (data.notice !== "") {
            tryVerify(() => opened("checkFailedNotice"))
            const notice = part("checkFailedNotice")
            compare(notice.text, data.notice)
            compare(findChild(notice.contentItem, "checkFailedText").text, data.notice)
        } else {
            verify(!shown("checkFailedNotice"))
        }
    }

    // Before sign-in the prompt is mandatory: every way out but "Install Now" quits. After
    // sign-in it only closes, in the content area and without the window-wide dim.
    function test_pendingInstallPrompt_data() {
        const rows = []
        for (const signedIn of [false, true]) {
            for (const how of ["escape", "later", "close button", "install"]) {
                rows.push({
                              "tag": (signedIn ? "signed in, " : "signed out, ") + how,
                              "signedIn": signedIn,
                              "how": how,
                              "quits": !signedIn && how !== "install"
                          })
            }
        }
        return rows
    }

    function test_pendingInstallPrompt(data) {
        openWindow()
        closeServerChoice()
        if (data.signedIn)
            signIn()
        const quits = spy(window, "quitRequested")
        UpdateManager.latestVersion = "2.0.1"
        window.openPendingInstallPrompt()
        const prompt = part("pendingInstallPrompt")
        tryVerify(() => prompt.opened)
        compare(prompt.modal, !data.signedIn)
        compare(prompt.parent === optionalPart("contentArea"), data.signedIn)
        compare(shown("contentBackdrop"), data.signedIn)
        compare(prompt.title, "Software Update")
        compare(findChild(prompt, "pendingInstallVersion").text, "Version v2.0.1")
        if (data.how === "escape") {
            tryVerify(() => window.active)
            MainWindowProbe.keyClick(window, Qt.Key_Escape)
        } else if (data.how === "later") {
            mouseClick(findChild(prompt, "pendingInstallLaterButton"))
        } else if (data.how === "close button") {
            mouseClick(findChild(prompt, "closeButton"))
        } else {
            mouseClick(findChild(prompt, "pendingInstallNowButton"))
        }
        tryVerify(() => !prompt.visible)
        wait(50)
        compare(quits.count, data.quits ? 1 : 0)
        compare(UpdateManager.calls.indexOf("installUpdate") >= 0, data.how === "install")
    }

    // After sign-in a press on the content-area backdrop closes the dialogs placed there, and
    // the sidebar stays usable beside them.
    function test_contentAreaBackdrop_data() {
        return [{
                "tag": "instantiation help",
                "dialog": "instantiationHelpDialog",
                "open": () => part("securityDomainDetail").instantiateRequested()
            }, {
                "tag": "regular update dialog",
                "dialog": "regularUpdateDialog",
                "open": () => UpdateManager.announce("2.0.0", "notes", false)
            }, {
                "tag": "pending-install prompt",
                "dialog": "pendingInstallPrompt",
                "open": () => window.openPendingInstallPrompt()
            }]
    }

    function test_contentAreaBackdrop(data) {
        openWindow()
        closeServerChoice()
        signIn()
        const quits = spy(window, "quitRequested")
        const backdrop = part("contentBackdrop")
        data.open()
        tryVerify(() => opened(data.dialog))
        const dialog = part(data.dialog)
        verify(backdrop.visible)
        verify(!dialog.modal)
        const area = part("contentArea")
        fuzzyCompare(dialog.x + dialog.width / 2, area.width / 2, 1)
        // The sidebar takes a press while the dialog is open.
        const sidebar = part("sidebar")
        const pages = spy(sidebar, "pageRequested")
        sidebar.pageRequested("settings")
        compare(window.currentPage, "settings")
        verify(dialog.visible, "a sidebar request leaves the dialog open")
        // A press on the backdrop beside the dialog.
        mouseClick(backdrop, 4, backdrop.height - 4)
        tryVerify(() => !dialog.visible)
        verify(!backdrop.visible)
        compare(quits.count, 0)
    }

    // The update signals as one table, on either face.
    function test_updateSignals_data() {
        return [{
                "tag": "optional update before sign-in: only the flag",
                "signedIn": false,
                "signal": () => UpdateManager.announce("2.0.0", "", false),
                "flag": true,
                "open": []
            }, {
                "tag": "optional update after sign-in: the regular dialog",
                "signedIn": true,
                "signal": () => UpdateManager.announce("2.0.0", "", false),
                "flag": true,
                "open": ["regularUpdateDialog"]
            }, {
                "tag": "forced update before sign-in",
                "signedIn": false,
                "signal": () => UpdateManager.announce("3.0.0", "", true),
                "flag": true,
                "open": ["forcedUpdateDialog"]
            }, {
                "tag": "forced update after sign-in",
                "signedIn": true,
                "signal": () => UpdateManager.announce("3.0.0", "", true),
                "flag": true,
                "open": ["forcedUpdateDialog"]
            }, {
                "tag": "no update: flag cleared, toast",
                "signedIn": true,
                "flagBefore": true,
                "signal": () => UpdateManager.noUpdateAvailable(),
                "flag": false,
                "open": ["upToDateToast"]
            }, {
                "tag": "check failed: the notice with the message",
                "signedIn": false,
                "signal": () => UpdateManager.checkUpdateFailed("Cannot launch installer"),
                "flag": false,
                "open": ["checkFailedNotice"],
                "notice": "Cannot launch installer"
            }, {
                "tag": "check failed without a message: the default text",
                "signedIn": true,
                "signal": () => UpdateManager.checkUpdateFailed(""),
                "flag": false,
                "open": ["checkFailedNotice"],
                "notice": "Cannot connect to server"
            }, {
                "tag": "reminder: the prompt",
                "signedIn": true,
                "signal": () => UpdateManager.pendingInstallReminder("/tmp/setup"),
                "flag": false,
                "open": ["pendingInstallPrompt"]
            }]
    }

    function test_updateSignals(data) {
        openWindow()
        closeServerChoice()
        if (data.signedIn)
            signIn()
        window.hasUpdateNotification = !!data.flagBefore
        data.signal()
        compare(window.hasUpdateNotification, data.flag)
        const overlays = ["regularUpdateDialog", "forcedUpdateDialog", "upToDateToast",
                          "checkFailedNotice", "pendingInstallPrompt"]
        for (const name of data.open)
            tryVerify(() => opened(name), 5000, name + " opens")
        for (const name of overlays) {
            if (data.open.indexOf(name) < 0)
                verify(!shown(name), name + " stays closed")
        }
        if (data.notice)
            compare(part("checkFailedNotice").text, data.notice)
    }

    // A reminder while an update dialog is open leaves the prompt closed.
    function test_reminderWhileUpdateDialogOpen_data() {
        return [{
                "tag": "regular",
                "force": false
            }, {
                "tag": "forced",
                "force": true
            }]
    }

    function test_reminderWhileUpdateDialogOpen(data) {
        openWindow()
        closeServerChoice()
        signIn()
        UpdateManager.announce("2.0.0", "", data.force)
        tryVerify(() => part(data.force ? "forcedUpdateDialog" : "regularUpdateDialog").opened)
        UpdateManager.pendingInstallReminder("/tmp/setup")
        wait(100)
        verify(!shown("pendingInstallPrompt"))
    }

    // Closing the forced dialog quits, on either face.
    function test_forcedUpdateClosedQuits_data() {
        return [{
                "tag": "signed out",
                "signedIn": false
            }, {
                "tag": "signed in",
                "signedIn": true
            }]
    }

    function test_forcedUpdateClosedQuits(data) {
        openWindow()
        closeServerChoice()
        if (data.signedIn)
            signIn()
        const quits = spy(window, "quitRequested")
        UpdateManager.announce("3.0.0", "", true)
        const dialog = part("forcedUpdateDialog")
        tryVerify(() => dialog.opened)
        verify(dialog.modal)
        mouseClick(findChild(dialog, "closeButton"))
        tryVerify(() => !dialog.visible)
        compare(quits.count, 1)
    }

    // The help button, the detail page and either update dialog open the chat; the button and
    // the detail page close it again; sign-out closes it.
    function test_customerService() {
        openWindow()
        verify(!shown("helpButton"), "no help button on the sign-in face")
        closeServerChoice()
        signIn()
        const button = part("helpButton")
        verify(button.visible)
        compare(button.width, 35)
        compare(button.height, 35)
        const buttonPos = button.mapToItem(window.contentItem, 0, 0)
        compare(buttonPos.x + button.width, window.width - 15)
        compare(buttonPos.y + button.height, window.height - 50)

        mouseClick(button)
        tryVerify(() => opened("customerServiceDialog"))
        const chat = part("customerServiceDialog")
        compare(chat.x + chat.width, window.width - 15)
        compare(chat.y, Math.max(8, window.height - 93 - chat.height))
        mouseClick(button)
        tryVerify(() => !chat.visible)

        const detail = part("securityDomainDetail")
        detail.contactSupportRequested()
        tryVerify(() => chat.opened)
        detail.contactSupportRequested()
        tryVerify(() => !chat.visible)

        // Both update dialogs, made as an announcement would make them.
        window.regularUpdateDialogPopup()
        window.forcedUpdateDialogPopup()
        for (const name of ["regularUpdateDialog", "forcedUpdateDialog"]) {
            part(name).contactCustomerServiceRequested()
            tryVerify(() => chat.opened, 5000, name)
            // A second request keeps it open.
            part(name).contactCustomerServiceRequested()
            wait(50)
            verify(chat.visible, name)
            chat.close()
            tryVerify(() => !chat.visible)
        }

        mouseClick(button)
        tryVerify(() => chat.opened)
        Theme.DataManager.logoutUser()
        tryVerify(() => !chat.visible)
        compare(window.authPage, "login")
        verify(!button.visible)
    }

    // Each entry of the user menu closes the menu, clicked as the user clicks it.
    function test_userMenuEntriesClose_data() {
        return [
            { tag: "User Info", entry: "userInfoEntry", page: "home" },
            { tag: "My Bills", entry: "billsEntry", page: "home" },
            { tag: "Message", entry: "messageEntry", page: "messageCenter" },
            { tag: "Settings", entry: "settingsEntry", page: "settings" },
            { tag: "View Documentation", entry: "helpEntry", page: "home" },
            { tag: "About", entry: "aboutEntry", page: "about" },
            { tag: "Logout", entry: "logoutEntry", page: "home" }
        ]
    }

    function test_userMenuEntriesClose(data) {
        openWindow()
        closeServerChoice()
        signIn()
        const nav = part("sidebarNav")
        const menu = findChild(nav, "menu")
        mouseClick(findChild(nav, "openArea"))
        verify(nav.menuOpen)
        verify(menu.visible)
        mouseClick(findChild(nav, data.entry))
        verify(!nav.menuOpen)
        verify(!menu.visible)
        compare(window.currentPage, data.page)
    }

    // ---- the detail page's dialogs when another page shows

    readonly property string alphaKey: "04" + "ab".repeat(64)
    readonly property string betaKey: "04" + "cd".repeat(64)

    // Signed in with two domains in the sidebar, on the first one's page.
    function onDomainPage() {
        openWindow()
        closeServerChoice()
        signIn()
        FileTransferBridge.reset()
        VestaBridgeScript.emitSignal("domainListLoaded", [[
            { "domainCode": "D1", "name": "Alpha", "pubKey": alphaKey, "status": "正常" },
            { "domainCode": "D2", "name": "Beta", "pubKey": betaKey, "status": "正常" }
        ]])
        showDomain("D1")
        return part("securityDomainDetail")
    }

    // A domain's page, brought by a click on its row in the sidebar (once the section has
    // grown to show its rows).
    function showDomain(code) {
        const sidebar = part("sidebar")
        const section = findChild(sidebar, "domainSection")
        tryVerify(() => section.height === 44 + 32 * sidebar.activeDomains.count)
        const rows = findChild(sidebar, "domainRows")
        let row = null
        for (let i = 0; i < rows.children.length; ++i) {
            const child = rows.children[i]
            if (child.objectName === "domainRow" && child.domainCode === code)
                row = child
        }
        verify(row, "no sidebar row for " + code)
        mouseClick(row)
        compare(window.currentPage, "securityDomainDetail")
        compare(window.selectedDomainCode, code)
        verify(part("securityDomainDetail").visible)
    }

    // An entry of the user menu, clicked as the user clicks it; "Message" leaves the menu open.
    function chooseFromUserMenu(entry) {
        const nav = part("sidebarNav")
        if (!nav.menuOpen)
            mouseClick(findChild(nav, "openArea"))
        verify(nav.menuOpen)
        mouseClick(findChild(nav, entry))
    }

    // The ways off the detail page while signed in, each taken as the user takes it; the
    // deletion of the shown domain leaves it for the home page.
    function leaveRoutes() {
        return [
            { name: "Settings", page: "settings",
              take: () => chooseFromUserMenu("settingsEntry") },
            { name: "About", page: "about", take: () => chooseFromUserMenu("aboutEntry") },
            { name: "Message", page: "messageCenter",
              take: () => chooseFromUserMenu("messageEntry") },
            { name: "Create Security Domain", page: "createSecurityDomain",
              take: () => mouseClick(findChild(part("sidebar"), "createDomainButton")) },
            { name: "domain deleted", page: "home",
              take: () => VestaBridgeScript.emitSignal("domainDeleted",
                                                        [9, window.selectedDomainCode]) }
        ]
    }

    // What the window draws over its pages: each shown popup of its overlay, by the name of
    // the popup when it is one of the detail page's dialogs or of the window's.
    function shownOverPages() {
        const root = window.contentItem.parent
        let overlay = null
        for (let i = 0; i < root.children.length; ++i) {
            if (String(root.children[i]).indexOf("QQuickOverlay") === 0)
                overlay = root.children[i]
        }
        verify(overlay, "the window's overlay")
        const detail = part("securityDomainDetail")
        const known = detail.pageDialogs.slice()
        for (const name of ["instantiationHelpDialog", "errorNotice", "customerServiceDialog",
                            "regularUpdateDialog"]) {
            if (optionalPart(name))
                known.push(optionalPart(name))
        }
        const shown = []
        for (let i = 0; i < overlay.children.length; ++i) {
            const item = overlay.children[i]
            if (!item.visible)
                continue
            const popup = known.find(p => p.contentItem && p.contentItem.parent === item)
            shown.push(popup ? popup.objectName : String(item))
        }
        return shown
    }

    function whitelistRequest() {
        return { "applyCode": "A9", "applicantUserName": "bob", "status": "待审核",
                 "instanceName": "lab", "applyTime": "2026-05-27 14:58:00",
                 "processes": [{ "fileName": "analyse", "fileCode": "FC-main",
                                 "fileHash": "HH-main", "isMaster": true }] }
    }

    // Every dialog of the detail page, opened as the page opens it, with what a user would have
    // put into it; each returns the dialog.
    function test_leavingTheDomainPageClosesItsDialogs_data() {
        return [
            { tag: "instantiation help", open: detail => {
                mouseClick(detail.infoHeader.createInstanceButton)
                return part("instantiationHelpDialog")
            } },
            { tag: "encryption", open: detail => {
                detail.infoHeader.encryptRequested()
                detail.encryptDialog.chooseFile("file:///data/report.pdf")
                return detail.encryptDialog
            } },
            { tag: "encryption hint", open: detail => {
                detail.infoHeader.encryptUserHintRequested()
                return detail.encryptHintDialog
            } },
            { tag: "add user", open: detail => {
                detail.tabView.addUserRequested()
                detail.addUserDialog.account = "carol"
                return detail.addUserDialog
            } },
            { tag: "deactivation", open: detail => {
                detail.tabView.deactivateRequested()
                return detail.deactivateDialog
            } },
            { tag: "removal", open: detail => {
                detail.tabView.removeDomainRequested()
                return detail.removeDialog
            } },
            { tag: "export request", open: detail => {
                detail.tabView.viewExportRequested({
                    "applyCode": "E1", "applicantUserName": "bob", "fileName": "out.csv",
                    "fileSize": 7331, "status": "待审核", "fileCode": "F1", "fileHash": "H1" })
                return detail.exportDetailDialog
            } },
            { tag: "instance request", open: detail => {
                detail.tabView.viewInstanceRequested({ "instanceCode": "I1",
                                                       "instanceName": "lab",
                                                       "status": "待审核" }, true)
                return detail.instanceDetailDialog
            } },
            { tag: "whitelist request", open: detail => {
                detail.tabView.viewWhitelistAuditRequested(whitelistRequest())
                return detail.whitelistDetailDialog
            } },
            { tag: "encryption success", open: detail => {
                const popup = detail.loadedDialog("encryptDialog").successPopup
                popup.open()
                return popup
            } },
            { tag: "encryption failure", open: detail => {
                const popup = detail.loadedDialog("encryptDialog").failurePopup
                popup.errorText = "Encryption failed"
                popup.open()
                return popup
            } },
            // The bridge refuses a file that is not there: the transfer has ended at once.
            { tag: "ended transfer", open: detail => {
                detail.sendToCli("/data/out/missing.sealed")
                verify(!detail.sendDialog._active)
                return detail.sendDialog
            } }
        ]
    }

    // Leaving the page by any way closes the dialog: nothing of the page is drawn over the page
    // that shows next, and coming back shows the page without it.
    function test_leavingTheDomainPageClosesItsDialogs(data) {
        const detail = onDomainPage()
        for (const route of leaveRoutes()) {
            const dialog = data.open(detail)
            tryVerify(() => dialog.opened, 5000, route.name + ": opened")
            compare(shownOverPages(), [dialog.objectName], route.name)

            route.take()
            compare(window.currentPage, route.page, route.name)
            verify(!detail.visible)
            tryVerify(() => !dialog.visible, 5000, route.name + ": closed")
            verify(!dialog.opened, route.name)
            compare(shownOverPages(), [], route.name + ": nothing over the new page")
            verify(!part("contentBackdrop").visible, route.name)

            showDomain("D1")
            wait(50)
            verify(!dialog.visible, route.name + ": not back with the page")
            verify(!detail.backdrop.visible, route.name)
        }
    }

    // A sealing of report.pdf on the shown domain's page, started from its dialog; the run is
    // told apart by what it reports through the console bridge.
    function startEncryption(detail) {
        const source = "/data/report.pdf"
        const target = "/data/report.pdf.sealed"
        VestaBridgeScript.setResult("encryptedTargetFilePath", target)
        detail.infoHeader.encryptRequested()
        const dialog = detail.encryptDialog
        tryVerify(() => dialog.opened)
        dialog.chooseFile("file://" + source)
        waitForRendering(dialog.contentItem)
        mouseClick(findChild(dialog.contentItem, "encryptButton"))
        verify(dialog._encrypting)
        VestaBridgeScript.emitSignal("encryptFileStarted", [5, source, target])
        const key = detail.infoHeader.domainPubKey
        return {
            dialog: dialog,
            running: () => dialog._encrypting,
            progress: percent => VestaBridgeScript.emitSignal("encryptFileProgress",
                                                              [5, source, target, percent, 100]),
            shownProgress: () => dialog.progress,
            end: () => VestaBridgeScript.emitSignal("encryptFileSucceeded", [5, source, target]),
            // The end the bridge reports when the session that runs the job closes.
            stoppedBySession: () => VestaBridgeScript.emitSignal("encryptFileCanceled",
                                                                 [5, source, target]),
            result: () => {
                compare(dialog.successPopup.encryptedFilePath, target)
                return dialog.successPopup
            },
            untouched: () => compare(VestaBridgeScript.callsTo("encryptFile"),
                                     [[source, target, key]])
        }
    }

    // A transfer of a sealed file to the command-line peer, started as the encryption's success
    // popup starts it; the recipient has the code.
    function startTransfer(detail) {
        const path = "/data/out/report.pdf.sealed"
        FileTransferBridge.checkFiles = false
        detail.loadedDialog("encryptDialog").sendToCliRequested(path)
        const dialog = detail.sendDialog
        tryVerify(() => dialog.opened)
        verify(dialog._active)
        FileTransferBridge.emitCode("K7Q2ZP")
        return {
            dialog: dialog,
            running: () => dialog._active,
            progress: percent => FileTransferBridge.emitProgress(percent * 1024, 100 * 1024),
            shownProgress: () => dialog.percentage,
            end: () => FileTransferBridge.succeed(100 * 1024),
            result: () => {
                compare(dialog.transferState, "succeeded")
                compare(dialog._roomCode, "K7Q2ZP")
                return dialog
            },
            untouched: () => {
                compare(FileTransferBridge.calls, ["sendFile " + path])
                compare(dialog._roomCode, "K7Q2ZP")
            }
        }
    }

    function test_aRunGoesOnOutOfSight_data() {
        return [
            { tag: "encryption, back to its domain", start: startEncryption, back: "D1" },
            { tag: "encryption, back to another domain", start: startEncryption, back: "D2" },
            { tag: "transfer, back to its domain", start: startTransfer, back: "D1" },
            { tag: "transfer, back to another domain", start: startTransfer, back: "D2" }
        ]
    }

    // A running encryption or an active transfer goes on while another page shows: its dialog
    // is out of sight, nothing is cancelled or started again, its progress still arrives, and
    // the dialog shows the same run again on the way back to a domain's page (another domain's
    // too, as when another domain is selected while it runs). A run that ends out of sight
    // shows its end there.
    function test_aRunGoesOnOutOfSight(data) {
        const detail = onDomainPage()
        const run = data.start(detail)
        let percent = 0
        for (const route of leaveRoutes()) {
            route.take()
            compare(window.currentPage, route.page, route.name)
            tryVerify(() => !run.dialog.visible, 5000, route.name + ": out of sight")
            compare(shownOverPages(), [], route.name + ": nothing over the new page")
            verify(run.running(), route.name + ": goes on")
            percent += 20
            run.progress(percent)
            compare(run.shownProgress(), percent, route.name + ": progress arrives")

            showDomain(data.back)
            tryVerify(() => run.dialog.opened, 5000, route.name + ": shown again")
            verify(run.running(), route.name)
            compare(run.shownProgress(), percent, route.name)
            verify(detail.backdrop.visible, route.name)
            run.untouched()
            if (data.back !== "D1")
                showDomain("D1")
        }

        chooseFromUserMenu("settingsEntry")
        tryVerify(() => !run.dialog.visible)
        run.end()
        wait(50)
        compare(shownOverPages(), [], "the end shows nothing over the settings page")
        showDomain(data.back)
        const result = run.result()
        tryVerify(() => result.opened, 5000, "the end shows on the way back")
        compare(shownOverPages(), [result.objectName])
        run.untouched()
        result.close()
        tryVerify(() => !result.visible)
        verify(!detail.anyDialogOpen)
    }

    // What the window draws over the sign-in face: each shown popup of its overlay (not the dim
    // of a modal one), by its name when it is the server choice, else as an item.
    function shownSignedOut() {
        const root = window.contentItem.parent
        let overlay = null
        for (let i = 0; i < root.children.length; ++i) {
            if (String(root.children[i]).indexOf("QQuickOverlay") === 0)
                overlay = root.children[i]
        }
        verify(overlay, "the window's overlay")
        const choice = part("serverSelectDialog")
        const shown = []
        for (let i = 0; i < overlay.children.length; ++i) {
            const item = overlay.children[i]
            if (item.visible && String(item).indexOf("QQuickPopupItem") === 0)
                shown.push(choice.contentItem.parent === item ? choice.objectName : String(item))
        }
        return shown
    }

    function test_signOutEndsTheSessionsRuns_data() {
        return [
            { tag: "transfer waiting, on show", encryption: false, transfer: true, away: false },
            { tag: "transfer waiting, out of sight", encryption: false, transfer: true,
              away: true },
            { tag: "encryption running, on show", encryption: true, transfer: false,
              away: false },
            { tag: "encryption running, out of sight", encryption: true, transfer: false,
              away: true },
            // The window does not rely on the job's end to let the run go.
            { tag: "encryption running, out of sight, no end reported", encryption: true,
              transfer: false, away: true, noEnd: true },
            { tag: "encryption and transfer", encryption: true, transfer: true, away: false }
        ]
    }

    // A sign-out ends what the session runs, whether its dialog is on show or out of sight: the
    // transfer waiting for its receiver is cancelled, as closing its dialog cancels it; a running
    // encryption is let go while the bridge's clearCurrentUser stops its job (the job's end that
    // the bridge then reports shows nothing); every dialog of the console face goes with it, so
    // that only the server choice shows over the sign-in page. The next session shows none of it
    // and seals and sends at once.
    function test_signOutEndsTheSessionsRuns(data) {
        const detail = onDomainPage()
        const encryption = data.encryption ? startEncryption(detail) : null
        if (encryption) {
            encryption.progress(11)
            compare(encryption.shownProgress(), 11)
        }
        const transfer = data.transfer ? startTransfer(detail) : null
        if (data.away) {
            chooseFromUserMenu("settingsEntry")
            compare(window.currentPage, "settings")
            compare(shownOverPages(), [])
        }
        goneParts = []
        const dialogs = { "securityDomainDetail": detail }
        if (encryption) {
            dialogs.encryptDialog = encryption.dialog
            dialogs.successPopup = encryption.dialog.successPopup
            dialogs.failurePopup = encryption.dialog.failurePopup
        }
        if (transfer)
            dialogs.sendDialog = transfer.dialog
        for (const name in dialogs)
            verify(goneWatchComponent.createObject(dialogs[name], { "objectName": name }))
        const transferCalls = FileTransferBridge.calls.length
        VestaBridgeScript.clearCalls()
        // The real bridge reports the end of the job it stops inside clearCurrentUser; by then the
        // sign-out has closed the session's dialogs, and that end opens no popup.
        let shownAtTheEnd = null
        const onCalled = method => {
            if (method !== "clearCurrentUser")
                return
            if (encryption && !data.noEnd)
                encryption.stoppedBySession()
            shownAtTheEnd = shownOverPages()
        }
        VestaBridgeScript.called.connect(onCalled)
        try {
            Theme.DataManager.logoutUser()
        } finally {
            VestaBridgeScript.called.disconnect(onCalled)
        }

        compare(window.authPage, "login")
        compare(shownAtTheEnd, [], "nothing of the session over the page as the session closes")
        compare(FileTransferBridge.calls.slice(transferCalls), data.transfer ? ["cancel"] : [])
        compare(VestaBridgeScript.callsTo("clearCurrentUser").length, 1)
        compare(window.consoleFace, null, "no run keeps the console face")
        tryVerify(() => goneParts.length === Object.keys(dialogs).length, 5000,
                  "released: " + goneParts.join(", "))
        tryVerify(() => part("serverSelectDialog").opened)
        // The cancelled transfer's end comes later; it shows nothing either.
        tryVerify(() => !FileTransferBridge.isBusy())
        wait(50)
        compare(shownSignedOut(), ["serverSelectDialog"])
        verify(part("loginView").visible)

        closeServerChoice()
        compare(shownSignedOut(), [])
        signIn()
        VestaBridgeScript.emitSignal("domainListLoaded", [[
            { "domainCode": "D1", "name": "Alpha", "pubKey": alphaKey, "status": "正常" }
        ]])
        showDomain("D1")
        const fresh = part("securityDomainDetail")
        compare(shownOverPages(), [], "nothing of the last session over the next one")
        verify(!fresh.anyDialogOpen)
        verify(fresh.infoHeader.encryptFileButton.enabled)
        VestaBridgeScript.clearCalls()
        FileTransferBridge.reset()
        const again = startEncryption(fresh)
        verify(again.running())
        again.untouched()
        again.end()
        const result = again.result()
        tryVerify(() => result.opened)
        result.close()
        tryVerify(() => !result.visible)
        const send = startTransfer(fresh)
        send.untouched()
        send.end()
        FileTransferBridge.reset()
    }

    function test_noOpenRequestDialogMeetsASessionsStartOrEnd_data() {
        return [
            { tag: "process-whitelist request", kind: "whitelist" },
            { tag: "instance", kind: "instance" }
        ]
    }

    // Once no session is usable (from the bridge's clearCurrentUser at a sign-out until the next
    // setCurrentUser has opened one) the bridge answers every load with an empty list, and the
    // session's shutdown relays the refusal of a decision still on its way. By then the sign-out
    // has ended the page's dialogs and forgotten their requests: no request dialog is open to
    // take an empty list as its request no longer listed, none opens again, and no notice says
    // so; nor at the next sign-in, whose start answers the same way.
    function test_noOpenRequestDialogMeetsASessionsStartOrEnd(data) {
        const detail = onDomainPage()
        detail.requestArmingTime = 0
        const row = data.kind === "whitelist"
            ? { "applyCode": "APS1", "applicantUserName": "bob", "status": "待审核",
                "processes": [{ "fileName": "quarterly", "fileCode": "FCS2",
                                "fileHash": "b".repeat(64), "isMaster": true }] }
            : { "instanceCode": "I-new", "instanceName": "new", "status": 0,
                "createdAt": "2026-05-25T08:00:00", "creatorUserId": "u-bob" }
        const load = () => {
            if (data.kind === "whitelist")
                VestaBridgeScript.emitSignal("auditsLoaded", ["D1", 1, [row]])
            else
                VestaBridgeScript.emitSignal("instancesLoaded", ["D1", [row]])
        }
        const open = () => {
            const listed = data.kind === "whitelist" ? detail.domainData.appWhitelistAudits[0]
                                                     : detail.domainData.instances[0]
            if (data.kind === "whitelist")
                detail.tabView.viewWhitelistAuditRequested(listed)
            else
                detail.tabView.viewInstanceRequested(listed, true)
            const dialog = data.kind === "whitelist" ? detail.whitelistDetailDialog
                                                     : detail.instanceDetailDialog
            tryVerify(() => dialog.opened)
            return dialog
        }
        // Alice's own domain: she decides on its requests.
        VestaBridgeScript.emitSignal("domainSummaryLoaded", ["D1", {
            "domainCode": "D1", "name": "Alpha", "pubKey": alphaKey, "status": "正常",
            "creator": "alice", "creatorUserId": user.authUserId, "creatorUserName": "alice"
        }])
        verify(detail.isCreator)
        load()
        // A decision on its way, the dialog waiting open on it.
        const dialog = open()
        waitForRendering(dialog.contentItem)
        mouseClick(findChild(dialog.contentItem, "approveButton"))
        compare(VestaBridgeScript.callsTo(data.kind === "whitelist" ? "auditRequest"
                                                                    : "auditInstanceRequest").length, 1)
        verify(dialog.visible && dialog.review.deciding)

        // The bridge without a usable session, as the real one answers.
        let usable = true
        let openWhenUnusable = []
        const noticesSeen = []
        const onCalled = (method, args) => {
            if (method === "clearCurrentUser") {
                usable = false
                openWhenUnusable = shownOverPages()
                if (data.kind === "whitelist")
                    VestaBridgeScript.emitSignal("auditRequestFailed", [4, "APS1", "FCS2",
                        { "code": 327, "type": 0, "params": { "file_name": "quarterly",
                                                             "file_code": "FCS2" } }])
                else
                    VestaBridgeScript.emitSignal("auditInstanceRequestFailed", [4, "I-new",
                        { "code": 330, "type": 0, "params": { "instance_code": "I-new" } }])
            } else if (method === "setCurrentUser") {
                // The start answers loads before its session is open.
                VestaBridgeScript.emitSignal("auditsLoaded", ["D1", 1, []])
                VestaBridgeScript.emitSignal("instancesLoaded", ["D1", []])
                usable = true
            } else if (!usable && method === "loadAudits") {
                VestaBridgeScript.emitSignal("auditsLoaded", [args[0], args[1], []])
            } else if (!usable && method === "loadInstances") {
                VestaBridgeScript.emitSignal("instancesLoaded", [args[0], []])
            }
            const notice = optionalPart("errorNotice")
            if (notice && notice.visible)
                noticesSeen.push(notice.text)
        }
        VestaBridgeScript.called.connect(onCalled)
        try {
            Theme.DataManager.logoutUser()
            compare(window.authPage, "login")
            compare(openWhenUnusable, [], "every dialog ended before the session")
            closeServerChoice()
            signIn()
            VestaBridgeScript.emitSignal("domainListLoaded", [[
                { "domainCode": "D1", "name": "Alpha", "pubKey": alphaKey, "status": "正常" }
            ]])
            showDomain("D1")
            const fresh = part("securityDomainDetail")
            verify(!fresh.anyDialogOpen)
            load()
            wait(50)
            verify(!fresh.anyDialogOpen, "no request dialog opened again")
            compare(shownOverPages().filter(name => name !== "errorNotice"), [])
        } finally {
            VestaBridgeScript.called.disconnect(onCalled)
        }
        const notice = optionalPart("errorNotice")
        if (notice)
            noticesSeen.push(notice.text)
        for (const text of noticesSeen)
            verify(text.indexOf("no longer listed") < 0, text)
    }

    // A sign-out while the window's update dialog is open in the content area keeps the console
    // face under it, but ends the session's runs and closes its dialogs all the same; the next
    // session on that face seals at once, and a sign-out with nothing open releases the face.
    function test_signOutUnderTheUpdateDialogEndsTheSessionsRuns() {
        const detail = onDomainPage()
        const run = startEncryption(detail)
        const transfer = startTransfer(detail)
        UpdateManager.announce("2.0.0", "notes", false)
        tryVerify(() => opened("regularUpdateDialog"))
        const face = part("consoleFace")
        const transferCalls = FileTransferBridge.calls.length

        Theme.DataManager.logoutUser()
        compare(window.authPage, "login")
        compare(window.consoleFace, face)
        compare(FileTransferBridge.calls.slice(transferCalls), ["cancel"])
        verify(!run.running())
        verify(!transfer.running())
        run.stoppedBySession()
        tryVerify(() => !FileTransferBridge.isBusy())
        wait(50)
        verify(!detail.anyDialogOpen, "no dialog of the session")
        verify(!detail.encryptButtonBusy)

        part("regularUpdateDialog").close()
        closeServerChoice()
        signIn()
        compare(window.consoleFace, face)
        VestaBridgeScript.emitSignal("domainListLoaded", [[
            { "domainCode": "D1", "name": "Alpha", "pubKey": alphaKey, "status": "正常" }
        ]])
        showDomain("D1")
        verify(!detail.anyDialogOpen)
        VestaBridgeScript.clearCalls()
        const again = startEncryption(detail)
        again.untouched()
        again.end()
        tryVerify(() => again.result().opened)
        again.result().close()
        tryVerify(() => !detail.anyDialogOpen)

        Theme.DataManager.logoutUser()
        compare(window.consoleFace, null)
        tryVerify(() => !optionalPart("consoleFace"))
        FileTransferBridge.reset()
    }

    // While a dialog is open, Tab keeps the focus inside it: the help button behind the dim
    // never takes it, Space then does not open the chat, and Escape closes the dialog.
    function test_dialogKeepsTheKeyboard_data() {
        const rows = []
        for (const dialog of ["instance detail", "server choice", "instantiation help",
                              "balance reminder"]) {
            for (const tabs of [1, 3])
                rows.push({ tag: dialog + ", " + tabs + (tabs === 1 ? " Tab" : " Tabs"),
                            dialog: dialog, tabs: tabs })
        }
        return rows
    }

    // Opens the dialog of a row of test_dialogKeepsTheKeyboard as the window opens it.
    function openKeyboardDialog(name) {
        openWindow()
        if (name === "server choice") {
            const choice = part("serverSelectDialog")
            tryVerify(() => choice.opened)
            return choice
        }
        closeServerChoice()
        signIn()
        let dialog = null
        if (name === "instance detail") {
            part("sidebar").domainSelected("D1", "04ab", "Alpha")
            const detail = part("securityDomainDetail")
            detail.tabView.viewInstanceRequested({ "instanceCode": "I1", "instanceName": "lab",
                                                   "status": "待审核" }, true)
            dialog = detail.instanceDetailDialog
        } else if (name === "instantiation help") {
            window.openInstantiationHelp()
            dialog = part("instantiationHelpDialog")
        } else {
            dialog = window.pausedReminderDialogPopup()
            dialog.open()
        }
        tryVerify(() => dialog.opened)
        return dialog
    }

    function test_dialogKeepsTheKeyboard(data) {
        const dialog = openKeyboardDialog(data.dialog)
        // The help button comes with the console face, at the first sign-in.
        const help = data.dialog === "server choice" ? null : part("helpButton")
        for (let i = 0; i < data.tabs; ++i) {
            keyClick(Qt.Key_Tab)
            verify(!help || !help.activeFocus, "Tab " + (i + 1) + " reached the help button")
            const focused = window.activeFocusItem
            let inside = false
            for (let node = focused; node; node = node.parent)
                inside = inside || node === dialog.contentItem.parent
            verify(inside, "Tab " + (i + 1) + " left the dialog for " + focused)
        }
        // Space on the request dialog's own controls only: the other dialogs' buttons act.
        if (data.dialog === "instance detail") {
            keyClick(Qt.Key_Space)
            wait(50)
            verify(!shown("customerServiceDialog"))
        }
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
    }

    // Shown, the create form has the focus in its name field; Tab moves to the description and
    // back, and never to the help button.
    function test_createFormKeyboard() {
        openWindow()
        closeServerChoice()
        signIn()
        part("sidebar").createDomainRequested()
        const form = part("securityDomainForm")
        const name = findChild(form, "nameInput")
        const description = findChild(form, "descriptionArea")
        tryVerify(() => name.activeFocus)
        keyClick("a")
        keyClick(Qt.Key_Tab)
        verify(description.activeFocus)
        keyClick("b")
        keyClick(Qt.Key_Tab)
        verify(name.activeFocus)
        verify(!part("helpButton").activeFocus)
        compare(form.domainName, "a")
        compare(form.description, "b")
    }

    function test_helpTooltip() {
        openWindow()
        closeServerChoice()
        signIn()
        const tip = findChild(part("helpButton"), "helpTooltip")
        verify(tip)
        compare(tip.text, "Help")
        compare(tip.delay, 500)
        mouseMove(part("helpButton"), 10, 10)
        tryVerify(() => tip.opened, 3000)
    }

    // A real sign-in against the stand-in's billing overview: the banner's text by the flags,
    // its link, and the pages pushed below it.
    function test_billingBanner_data() {
        return [{
                "tag": "in arrears",
                "overview": {
                    "isArrears": true,
                    "isPaused": false,
                    "balance": -3
                },
                "start": "Your account is in arrears"
            }, {
                "tag": "suspended",
                "overview": {
                    "isArrears": false,
                    "isPaused": true,
                    "balance": -3
                },
                "start": "Your account has been suspended"
            }, {
                "tag": "in arrears and suspended: the suspended text",
                "overview": {
                    "isArrears": true,
                    "isPaused": true,
                    "balance": -3
                },
                "start": "Your account has been suspended"
            }]
    }

    function test_billingBanner(data) {
        openWindow("redirect", false, data.overview)
        tryCompare(window, "authPage", "main", flowTimeout)
        tryVerify(() => opened("billingBanner"), flowTimeout)
        const banner = part("billingBanner")
        compare(window.isAccountArrears, data.overview.isArrears)
        compare(window.isAccountPaused, data.overview.isPaused)
        compare(Theme.DataManager.arrearsOverviewData.balance, -3)
        const text = findChild(banner, "billingBannerText")
        verify(text.text.indexOf(data.start) === 0, text.text)
        // The link's words are escaped like the rest of the message.
        verify(text.text.indexOf("<a href=\"bill\"><u>&quot;My Bills&quot;</u></a>") > 0,
               text.text)
        compare(banner.y, 12)
        fuzzyCompare(banner.x + banner.width / 2,
                     window.sidebarWidth + window.contentAreaWidth / 2, 1)
        verify(banner.width <= window.contentAreaWidth - 48)
        verify(text.lineCount > 1, "the long message wraps within the area")

        const top = Math.ceil(banner.y + banner.height) + 8
        for (const page of ["homePage", "securityDomainForm", "securityDomainDetail",
                            "messageCenter", "settingsPage", "aboutPage"])
            compare(part(page).y, top, page)

        // The link: find it on the text and click it.
        let hit = null
        for (let y = 2; y < text.height && !hit; y += 3) {
            for (let x = 2; x < text.width && !hit; x += 3) {
                if (text.linkAt(x, y) === "bill")
                    hit = Qt.point(x, y)
            }
        }
        verify(hit, "the link is on the text")
        mouseClick(text, hit.x, hit.y)
        tryVerify(() => Harness.openedUrls().length === 1)
        compare(Harness.openedUrls(), [AppConfig.walletUrl()])

        // Sign-out clears the flags and closes the banner; the pages start at the top again
        // (the console face with its pages goes at sign-out).
        Theme.DataManager.logoutUser()
        tryVerify(() => !banner.visible)
        verify(!window.isAccountArrears && !window.isAccountPaused)
        compare(window.pageTopInset, 0)
    }

    // A normal account shows no banner; the window's activation asks again only while a flag
    // is set, and a failed answer keeps the banner.
    function test_billingRequery() {
        openWindow("redirect", false, {
                       "isArrears": false,
                       "isPaused": false,
                       "balance": 0
                   })
        tryCompare(window, "authPage", "main", flowTimeout)
        const path = "/api/user/arrears/overview"
        tryVerify(() => SsoStandin.serviceRequests(path).length === 1, flowTimeout)
        reactivate(window)
        wait(300)
        compare(SsoStandin.serviceRequests(path).length, 1, "a normal account: no re-query")
        verify(!shown("billingBanner"))

        verify(SsoStandin.serviceControl("PUT", "/__control/arrears", {
                                             "overview": {
                                                 "isArrears": true,
                                                 "isPaused": false
                                             }
                                         }))
        // The flag comes from an earlier answer; from now on each activation asks again.
        window.handleArrearsOverview({
                                         "isArrears": true,
                                         "isPaused": false
                                     })
        tryVerify(() => opened("billingBanner"))
        const banner = part("billingBanner")
        reactivate(window)
        tryVerify(() => SsoStandin.serviceRequests(path).length === 2, flowTimeout,
                  "requests: " + SsoStandin.serviceRequests(path).length)
        compare(SsoStandin.serviceRequests(path)[1].headers.token, window.currentUser.token)

        // A failed answer keeps the banner and the flags.
        verify(SsoStandin.scriptService({
                                            "path": path,
                                            "fault": "non_json"
                                        }))
        ignoreWarning(new RegExp("^\\[Arrears\\] overview fetch failed:"))
        const failed = spy(ArrearsManager, "arrearsOverviewFetchFailed")
        reactivate(window)
        tryVerify(() => failed.count === 1, flowTimeout)
        verify(window.isAccountArrears)
        verify(banner.visible)

        // Paid in the browser: the next activation closes the banner.
        verify(SsoStandin.serviceControl("PUT", "/__control/arrears", {
                                             "overview": {
                                                 "isArrears": false,
                                                 "isPaused": false
                                             }
                                         }))
        reactivate(window)
        tryVerify(() => !banner.visible, flowTimeout)
        verify(!window.isAccountArrears)
    }

    // Each link of the window, opened through a desktop whose opener fails (what xdg-open does
    // on a machine without a browser): the error notice names the address, as text the user
    // can select and copy.
    function test_linkTheDesktopCannotOpen_data() {
        const openMenu = () => {
            const nav = part("sidebarNav")
            nav.menuOpen = true
            return nav
        }
        const click = (item, name) => {
            const found = findChild(item, name)
            verify(found, "no " + name)
            tryVerify(() => found.visible && found.width > 0)
            mouseClick(found)
        }
        const about = () => {
            window.currentPage = "about"
            return part("aboutPage")
        }
        return [{
                "tag": "User Info",
                "open": () => click(openMenu(), "userInfoEntry"),
                "address": () => AppConfig.userCenterUrl()
            }, {
                "tag": "My Bills",
                "open": () => click(openMenu(), "billsEntry"),
                "address": () => AppConfig.walletUrl()
            }, {
                "tag": "Help",
                "open": () => click(openMenu(), "helpEntry"),
                "address": () => AppConfig.helpDocsUrl()
            }, {
                "tag": "the sidebar's heading",
                "open": () => click(part("sidebar"), "heading"),
                "address": () => AppConfig.vendorUrl()
            }, {
                "tag": "User Agreement",
                "open": () => click(about(), "userAgreementLink"),
                "address": () => String(part("aboutPage").userAgreementUrl)
            }, {
                "tag": "Version History",
                "open": () => click(about(), "versionHistoryLink"),
                "address": () => String(part("aboutPage").historyVersionUrl)
            }, {
                "tag": "the billing banner's My Bills",
                "open": () => {
                    window.handleArrearsOverview({
                                                     "isArrears": true,
                                                     "isPaused": false
                                                 })
                    part("billingBannerText").linkActivated("bill")
                },
                "address": () => AppConfig.walletUrl()
            }, {
                "tag": "the balance reminder's My Bills",
                "open": () => findChild(window.pausedReminderDialogPopup(),
                                        "messageText").linkActivated("bill"),
                "address": () => AppConfig.walletUrl()
            }, {
                "tag": "the instantiation help's documentation",
                "open": () => {
                    window.openInstantiationHelp()
                    const dialog = part("instantiationHelpDialog")
                    tryVerify(() => dialog.opened)
                    click(dialog, "docsButton")
                },
                "address": () => part("instantiationHelpDialog").userGuideUrl
            }, {
                "tag": "the add-user dialog's Marrow ID help",
                "open": () => {
                    part("sidebar").createDomainRequested()
                    const form = part("securityDomainForm")
                    form.openAddUserDialog()
                    tryVerify(() => form.addUserDialog.opened)
                    click(form.addUserDialog.contentItem, "helpLink")
                },
                "address": () => AppConfig.marrowIdHelpUrl()
            }, {
                "tag": "the encryption success's guide",
                "open": () => {
                    const popup = encryptionDialog().successPopup
                    popup.open()
                    tryVerify(() => popup.opened)
                    click(popup.contentItem, "guideLink")
                },
                "address": () => AppConfig.sealedFileGuideUrl()
            }, {
                "tag": "the encryption failure's guide",
                "open": () => {
                    const popup = encryptionDialog().failurePopup
                    popup.open()
                    tryVerify(() => popup.opened)
                    findChild(popup.contentItem, "failureText").linkActivated("guide")
                },
                "address": () => AppConfig.sealedFileGuideUrl()
            }]
    }

    // The encryption dialog of a selected domain's page, made as its button makes it.
    function encryptionDialog() {
        part("sidebar").domainSelected("D1", "04ab", "Alpha")
        return part("securityDomainDetail").loadedDialog("encryptDialog")
    }

    function test_linkTheDesktopCannotOpen(data) {
        openWindow()
        closeServerChoice()  // it would take the clicks
        signIn()
        verify(Harness.failDesktopOpener(3), "the failing opener is in place")
        verify(!opened("errorNotice"))
        data.open()
        tryVerify(() => opened("errorNotice"), flowTimeout)
        const notice = part("errorNotice")
        const address = data.address()
        verify(address.indexOf("http://127.0.0.1:") === 0, address)
        const shown = "Could not open this address in a browser: " + address
        compare(notice.text, shown)
        const text = findChild(notice.contentItem, "errorNoticeText")
        compare(text.text, shown)
        verify(text.selectByMouse && text.readOnly)
        text.selectAll()
        compare(text.selectedText, shown)
        compare(Harness.openedUrls(), [], "nothing reached the recorder")
    }

    // "Open Path" of the settings page through a desktop whose opener fails (no file manager):
    // the same notice names the cache folder's whole path, as text the user can select and
    // copy, even a name that holds what the notice cuts from a failure's text.
    function test_folderTheDesktopCannotOpen() {
        openWindow()
        closeServerChoice()
        signIn()
        verify(Harness.failDesktopOpener(3), "the failing opener is in place")
        const folder = PathManager.rootDir + "/cache due to a full disk."
        verify(PathManager.setTempDir(folder))
        try {
            compare(PathManager.cacheDir, folder)
            window.currentPage = "settings"
            const settings = part("settingsPage")
            const link = findChild(settings, "openPathLink")
            verify(link, "no openPathLink")
            tryVerify(() => link.visible && link.width > 0)
            verify(!opened("errorNotice"))
            mouseClick(link)
            tryVerify(() => opened("errorNotice"), flowTimeout)
            const shown = "Could not open this directory in a file manager: " + folder
            const notice = part("errorNotice")
            compare(notice.text, shown)
            const text = findChild(notice.contentItem, "errorNoticeText")
            compare(text.text, shown)
            verify(text.selectByMouse && text.readOnly)
            compare(settings.statusText, "", "the desktop took the folder; its opener failed")
            compare(Harness.openedUrls(), [], "nothing reached the recorder")
        } finally {
            PathManager.resetTempDir()
        }
    }

    // The notice stays while the pointer rests on it, so that its address can be copied.
    function test_errorNoticeStaysUnderThePointer() {
        openWindow()
        signIn()
        window.showError("http://127.0.0.1:9/page", "Somewhere")
        const notice = part("errorNotice")
        tryVerify(() => notice.opened)
        const timer = findChild(notice, "errorNoticeTimer")
                      || findChild(notice.contentItem, "errorNoticeTimer")
        verify(timer)
        const fired = spy(timer, "triggered")
        mouseMove(findChild(notice.contentItem, "errorNoticeText"), 4, 4)
        tryVerify(() => fired.count >= 1, 20000)
        verify(notice.opened, "closed under the pointer")
        mouseMove(window.contentItem, 2, 2)
        tryVerify(() => !notice.opened, 10000)
    }

    // The reminder the window holds, made when it first opens: the wallet of the active server
    // and the shared data.
    function test_pausedReminderBindings() {
        openWindow()
        closeServerChoice()
        verify(!optionalPart("pausedReminderDialog"))
        window.openPausedReminder()
        const reminder = part("pausedReminderDialog")
        tryVerify(() => reminder.opened)
        compare(reminder.billUrl, AppConfig.walletUrl())
        compare(reminder.dataManager, Theme.DataManager)
    }
}
