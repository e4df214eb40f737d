import QtQuick
import QtTest
import Coffrel.TestSupport
import Coffrel.Theme 1.0 as Theme

// The main window "qrc:/main.qml" with the real UpdateManager against the service stand-in's
// "/api/appVersion/latest/info" and its installer downloads (the version record and the files
// are set through its control API; its default record is the console's own version), with the
// real sign-in view, CasdoorHelper and ArrearsManager and the scripted console bridge, as in
// the MainWindow tests.
TestCase {
    id: testCase
    name: "MainWindowUpdate"
    when: windowShown

    readonly property int flowTimeout: 30000
    readonly property string checkPath: "/api/appVersion/latest/info"
    // The record the service sends until a test sets another: no update for this console.
    readonly property var currentVersion: ({
            "versionNo": "1.1.4",
            "needForceUpdate": false,
            "downloadWin": "",
            "sizeWin": ""
        })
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

    // The version record the service answers with, and no installer files.
    function serveVersion(record) {
        verify(SsoStandin.serviceControl("PUT", "/__control/appVersion", record))
        verify(SsoStandin.serviceControl("DELETE", "/__control/downloads"))
    }

    // A newer optional version whose installer of `size` bytes (a multiple of 1024) the service
    // offers, its size given in kilobytes; `options` go with the file (see the service
    // stand-in's download control).
    function serveNewVersion(version, size, options) {
        const path = "/download/coffrel-setup-" + version + ".exe"
        serveVersion({
                         "versionNo": version,
                         "needForceUpdate": false,
                         "downloadWin": SsoStandin.serviceUrl + path,
                         "sizeWin": (size / 1024) + "KB"
                     })
        verify(SsoStandin.serviceControl("POST", "/__control/downloads",
                                         Object.assign({ "path": path, "size": size },
                                                       options || {})))
    }

    // The version checks the service received (its own download entries left out).
    function checks() {
        return SsoStandin.serviceRequests(checkPath).filter(e => !e.kind).length
    }

    // A fresh window over a fresh stand-in, the sign-in page in "page" mode (nobody signs in
    // by themself), the server choice closed; returns once the start's check is answered.
    function openWindow() {
        verify(SsoStandin.reset(), "stand-in reset")
        verify(SsoStandin.setMode("page"))
        verify(SsoStandin.serviceControl("DELETE", "/__control/arrears"))
        Harness.clearOpenedUrls()
        VestaBridgeScript.reset()
        Theme.DataManager.currentUser = null
        Theme.DataManager.arrearsOverviewData = ({})
        const component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = createTemporaryObject(component, testCase, {
                                           "quitOnRequest": false
                                       })
        verify(window)
        tryVerify(() => window._completed)
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        choice.close()
        tryVerify(() => !choice.visible)
        tryVerify(() => checks() === 1 && !UpdateManager.isChecking, flowTimeout)
        return window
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

    function shown(name) {
        const found = optionalPart(name)
        return !!found && found.visible
    }

    function opened(name) {
        const found = optionalPart(name)
        return !!found && found.opened
    }

    function signIn() {
        CasdoorHelper.loginSuccess(user)
        tryCompare(window, "authPage", "main")
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
        serveVersion(currentVersion)
        verify(!UpdateManager.hasPendingInstall, "no installer waits from an earlier test")
    }

    function cleanup() {
        if (UpdateManager.isDownloading)
            UpdateManager.pauseDownload()
        if (UpdateManager.hasPendingInstall)
            UpdateManager.clearPendingInstall()
        if (window) {
            // The sign-in face exists only while nobody is signed in.
            const signInView = findChild(window, "loginView")
            if (signInView)
                signInView.clearState()
            window.close()
        }
        window = null
        CasdoorHelper.logout()
    }

    // Without an installer waiting, the window asks the service once at start; a quiet check
    // reports nothing when the console is current and only marks a newer optional version
    // before sign-in.
    function test_oneCheckAtStart_data() {
        return [{
                "tag": "current version",
                "version": null,
                "marked": false
            }, {
                "tag": "newer optional version",
                "version": "3.1.0",
                "marked": true
            }]
    }

    function test_oneCheckAtStart(data) {
        if (data.version)
            serveNewVersion(data.version, 4096)
        openWindow()
        tryCompare(window, "hasUpdateNotification", data.marked)
        // Nothing asks again while the window stands.
        wait(1500)
        compare(checks(), 1)
        verify(!shown("upToDateToast"))
        verify(!shown("checkFailedNotice"))
        verify(!shown("regularUpdateDialog"))
        verify(!shown("forcedUpdateDialog"))
        if (data.version)
            compare(UpdateManager.latestVersion, data.version)
    }

    // The about page's check asks the service again and shows what it answered; while an
    // installer downloads it sends nothing and says so.
    function test_manualCheck_data() {
        return [{
                "tag": "up to date",
                "sends": true,
                "toast": true,
                "notice": ""
            }, {
                "tag": "newer optional version",
                "version": "3.2.0",
                "sends": true,
                "dialog": true,
                "notice": ""
            }, {
                "tag": "refused by the service",
                "rule": {
                    "path": "/api/appVersion/latest/info",
                    "envelope": {
                        "resultCode": 503,
                        "resultDesc": "Version service under maintenance"
                    }
                },
                "sends": true,
                "notice": "Version service under maintenance"
            }, {
                "tag": "while a download runs",
                "version": "3.3.0",
                "download": true,
                "sends": false,
                "notice": "Update is downloading, please install later"
            }]
    }

    function test_manualCheck(data) {
        openWindow()
        signIn()
        if (data.version) {
            // Slow enough to be running when the check is asked for.
            serveNewVersion(data.version, 65536, data.download ? {
                                                                     "trickle": {
                                                                         "chunk": 1024,
                                                                         "interval": 1
                                                                     }
                                                                 } : {})
        }
        if (data.download) {
            window.requestManualUpdateCheck()
            tryVerify(() => opened("regularUpdateDialog"), flowTimeout)
            part("regularUpdateDialog").close()
            UpdateManager.startDownload()
            tryVerify(() => UpdateManager.isDownloading)
        }
        if (data.rule)
            verify(SsoStandin.scriptService(data.rule))
        const before = checks()
        window.currentPage = "about"
        part("aboutPage").checkUpdateRequested()
        if (data.sends)
            tryVerify(() => checks() === before + 1 && !UpdateManager.isChecking, flowTimeout)
        if (data.notice !== "") {
            tryVerify(() => opened("checkFailedNotice"), flowTimeout)
            const notice = part("checkFailedNotice")
            compare(findChild(notice.contentItem, "checkFailedText").text, data.notice)
            // A short text keeps the notice's fixed size.
            compare(notice.width, 320)
            compare(notice.height, 60)
        }
        if (data.toast)
            tryVerify(() => opened("upToDateToast"), flowTimeout)
        if (data.dialog) {
            tryVerify(() => opened("regularUpdateDialog"), flowTimeout)
            compare(part("regularUpdateDialog").latestVersion, data.version)
            verify(window.hasUpdateNotification)
        }
        wait(300)
        compare(checks(), before + (data.sends ? 1 : 0))
        compare(shown("checkFailedNotice"), data.notice !== "")
        compare(shown("upToDateToast"), !!data.toast)
    }

    // On Linux "Install Now" never runs the downloaded installer: the prompt closes, the
    // check-failed notice shows the manual-install message with the installer's whole path,
    // the update folder is handed to the desktop, and the program goes on.
    function test_installNowShowsTheUpdateFolder_data() {
        return [{
                "tag": "before sign-in",
                "signedIn": false,
                "version": "3.4.0"
            }, {
                "tag": "after sign-in",
                "signedIn": true,
                "version": "3.4.1"
            }]
    }

    function test_installNowShowsTheUpdateFolder(data) {
        serveNewVersion(data.version, 4096)
        openWindow()
        tryVerify(() => window.hasUpdateNotification, flowTimeout)
        if (data.signedIn)
            signIn()
        const quits = spy(window, "quitRequested")
        UpdateManager.startDownload()
        tryVerify(() => opened("pendingInstallPrompt"), flowTimeout,
                  "the finished download offers the install")
        const prompt = part("pendingInstallPrompt")
        verify(UpdateManager.hasPendingInstall)
        compare(findChild(prompt, "pendingInstallVersion").text, "Version v" + data.version)

        mouseClick(findChild(prompt, "pendingInstallNowButton"))
        tryVerify(() => !prompt.visible)
        tryVerify(() => opened("checkFailedNotice"), flowTimeout)
        const notice = part("checkFailedNotice")
        const prefix = "Cannot launch installer, please install manually.\nLocation: "
        verify(notice.text.startsWith(prefix), notice.text)
        const location = notice.text.substring(prefix.length)
        const name = "/update/coffrel-setup-" + data.version + ".exe"
        verify(location.endsWith(name), location)
        const folder = location.substring(0, location.length - name.length + "/update".length)
        compare(Harness.openedUrls(), ["file://" + folder])

        // The whole message is shown: the notice grew to it, within the content area.
        const text = findChild(notice.contentItem, "checkFailedText")
        compare(text.text, notice.text)
        verify(!text.truncated, "no line of the message is cut")
        verify(text.lineCount >= 3, "the location has lines of its own: " + text.lineCount)
        verify(notice.width > 320)
        verify(notice.width <= notice.maxWidth)
        verify(notice.height >= text.implicitHeight + notice.topPadding + notice.bottomPadding)
        verify(notice.x >= window.sidebarWidth)
        verify(notice.x + notice.width <= window.width)

        wait(300)
        compare(quits.count, 0)
        verify(window.visible)
        compare(window.authPage, data.signedIn ? "main" : "login")
        // The installer still waits for a manual install.
        verify(UpdateManager.hasPendingInstall)
    }
}
