import QtQuick
import QtTest
import Coffrel.Theme 1.0 as Theme

// The main window "qrc:/main.qml" from sign-in to sign-out with nothing scripted: its own
// sign-in page signs alice in at the single-sign-on stand-in, the real single-sign-on client
// exchanges the code at the service stand-in, the real console bridge opens her session over the
// real core (its database key from the secrets stand-in), and her first synchronisation brings
// the domains the service holds into the sidebar. Signing out closes the session.
TestCase {
    id: testCase
    name: "MainWindowCore"
    when: windowShown

    // The stand-ins' replies, the session's key and the first synchronisation: generous, as
    // under load.
    readonly property int answerMs: 60000

    Component {
        id: spyComponent
        SignalSpy {}
    }

    property var window: null

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { "target": target, "signalName": signalName })
    }

    function part(name) {
        const found = findChild(window.contentItem, name) || findChild(window, name)
        verify(found, "no part " + name)
        return found
    }

    function domainNames() {
        return part("sidebar").domainList.map(d => d.name).sort()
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
        VestaBridge.clearCurrentUser()
    }

    function test_signInAndOutThroughTheStandins() {
        verify(MainWindowStandins.setSsoMode("redirect"))
        const coreError = spy(VestaBridge, "coreErrorOccurred")
        const refused = spy(CasdoorHelper, "loginFailed")
        const component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = createTemporaryObject(component, testCase)
        verify(window)

        // The user closes the server choice and keeps the active server; the sign-in page goes on
        // behind it.
        const choice = part("serverSelectDialog")
        tryVerify(() => choice.opened)
        choice.close()
        tryVerify(() => window.authPage === "main" || refused.count > 0, answerMs)
        compare(refused.count, 0, refused.count > 0 ? String(refused.signalArguments[0][0]) : "")
        compare(coreError.count, 0, "the session opened")
        compare(window.currentUser.authUserId, "u-alice")
        compare(window.currentUser.userName, "alice")
        compare(MainWindowStandins.ssoRequests("/login/oauth/authorize").length, 1)
        compare(MainWindowStandins.serviceRequests("/api/user/login/callback").length, 1)
        verify(part("consoleFace").visible)
        tryVerify(() => !findChild(window, "loginView"))
        verify(part("homePage").visible)

        // Her domains come with the first synchronisation, the archived one among them.
        tryVerify(() => domainNames().length === 2, answerMs)
        compare(domainNames(), ["Clinical Trials", "Finance Ledger"])
        compare(part("sidebar").activeDomains.items().map(d => d.domainCode), ["D-ledger"])
        compare(part("sidebar").archivedDomains.items().map(d => d.domainCode), ["D-trials"])
        tryVerify(() => MainWindowStandins.serviceRequests("/api/user/arrears/overview").length
                  === 1, answerMs)

        // Signing out from the sidebar; the sign-in page that comes back waits for the user.
        verify(MainWindowStandins.setSsoMode("page"))
        part("sidebar").logoutRequested()
        tryCompare(window, "authPage", "login", answerMs)
        compare(window.currentUser, null)
        compare(Theme.DataManager.currentUser, null)
        verify(part("loginView").visible)
        // The console face, with the sidebar and her domains, goes with her.
        compare(window.consoleFace, null)
        tryVerify(() => !findChild(window, "consoleFace") && !findChild(window, "sidebar"))
        tryVerify(() => choice.opened)
        tryVerify(() => MainWindowStandins.ssoRequests("/login/oauth/authorize").length === 2,
                  answerMs)

        // The bridge has no session: its list is empty and a command is refused at once.
        const listed = spy(VestaBridge, "domainListLoaded")
        VestaBridge.loadDomainList()
        compare(listed.count, 1)
        compare(listed.signalArguments[0][0].length, 0)
        compare(window.consoleFace, null, "an empty list makes no console face")
        const createFailed = spy(VestaBridge, "domainCreateFailed")
        VestaBridge.createDomain({ "domainName": "after", "payer": "", "remarks": "",
                                   "visibleUsers": [] })
        compare(createFailed.count, 1)
        compare(createFailed.signalArguments[0][0], 0)
        compare(MainWindowStandins.serviceRequests("/api/domain/create").length, 0)
    }
}
