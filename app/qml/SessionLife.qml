import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// A user's session in the main window, from the sign-in to the end of the sign-out. The window
// (main.qml) keeps the routing, the notices and the sign-in retries; it calls begin(user) when the
// single-sign-on client has signed a user in, end() when the user asks to sign out and finish()
// once the client has signed out.
//
// A sign-in does its work in steps (signInSteps), each in a turn of the event loop of its own, so
// that the window keeps drawing and answering between them: the console face is made in the
// background while the bridge opens the session, then the lists are asked for, and only then does
// the face show, with them. The sign-in page stays until then. A sign-out, or another sign-in,
// ends the steps not run yet.
//
// Context objects: VestaBridge, CasdoorHelper, ArrearsManager. GUI thread only.
QtObject {
    id: life

    // The window whose session this is, and the parts of it that a sign-out ends.
    required property var mainWindow
    property Item signInView: null
    property Popup chat: null
    property Popup instantiationHelp: null

    // A sign-out is under way: asked for, and the single-sign-on client has not finished it yet.
    property bool logoutInProgress: false
    // Whether a sign-in has steps left to run (none once they all ran or a sign-out ended them).
    readonly property bool signingIn: _nextStep >= 0

    // The steps of a sign-in, in order, each given the user's record. Every step but the first
    // works on the console face, and waits until the window has made it.
    readonly property var signInSteps: [
        // The bridge opens the user's session.
        function (user) {
            VestaBridge.setCurrentUser(life._text(user.authUserId), life._text(user.userName),
                                       life._text(user.token), "")
        },
        // Nothing of an earlier session stays selected; the sidebar's domain list is asked for.
        function (user) {
            life.mainWindow.resetVestaUserState()
            VestaBridge.loadDomainList()
        },
        // The unread count, so that the sidebar's mark is right before the message page opens.
        function (user) {
            life.mainWindow.consoleFace.messageCenter.fetchUnreadCount()
        },
        // The console face shows; the billing overview is asked for.
        function (user) {
            life.mainWindow.authPage = "main"
            ArrearsManager.getArrearsOverview(life._text(user.token))
        }
    ]

    // The record of the user signing in, the index in signInSteps of the step to run next (-1
    // when none is left), and whether that step waits for the console face.
    property var _user: null
    property int _nextStep: -1
    property bool _waitingForFace: false
    readonly property Item _face: mainWindow ? mainWindow.consoleFace : null

    function begin(user) {
        _endSteps()
        mainWindow.currentUser = user
        Theme.DataManager.currentUser = user
        _user = user || ({})
        _nextStep = 0
        mainWindow.makeConsoleFaceInBackground()
        _stepTimer.restart()
    }

    // A sign-out ends the steps a sign-in had left and what the session shows: every dialog of
    // the detail page closes, whether on show or put out of sight by another page, its transfer
    // is stopped as closing its dialog stops it, and a running encryption is let go (the bridge's
    // clearCurrentUser stops its job); the chat and the instantiation help the page asked for
    // close too. Nothing of the session shows over the server choice, the sign-in page or the
    // next session. The sign-in view stops its timers and state; its cookies stay until the
    // single-sign-on client has signed out.
    function end() {
        _endSteps()
        logoutInProgress = true
        if (chat && chat.visible)
            chat.close()
        if (mainWindow.consoleFace)
            mainWindow.consoleFace.securityDomainDetail.endSession()
        if (instantiationHelp)
            instantiationHelp.close()
        if (signInView)
            signInView.clearState()
        CasdoorHelper.logout()
    }

    // The end of a sign-out: the bridge closes the session and nobody is signed in.
    function finish() {
        _endSteps()
        logoutInProgress = false
        VestaBridge.clearCurrentUser()
        mainWindow.resetVestaUserState()
        mainWindow.currentUser = null
        Theme.DataManager.currentUser = null
        Theme.DataManager.arrearsOverviewData = ({})
    }

    function _endSteps() {
        _stepTimer.stop()
        _user = null
        _nextStep = -1
        _waitingForFace = false
    }

    function _runNextStep() {
        if (_nextStep < 0)
            return
        if (_nextStep > 0 && !_face) {
            _waitingForFace = true
            return
        }
        const user = _user
        const step = signInSteps[_nextStep]
        if (_nextStep + 1 < signInSteps.length)
            _nextStep += 1
        else
            _endSteps()
        step(user)
        // A step may run the event loop (the bridge may wait while it opens the session): a
        // sign-out or another sign-in meanwhile has ended these steps.
        if (_nextStep > 0 && _user === user)
            _stepTimer.restart()
    }

    on_FaceChanged: {
        if (_face && _waitingForFace) {
            _waitingForFace = false
            _stepTimer.restart()
        }
    }

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // Runs the next step. A timer and not a queued call (Qt.callLater, or QTimer::singleShot
    // with no delay, which Qt 6.4 makes a queued call and not a timer): the window's next frame
    // waits for a timer of its own (its update request), and a step that comes by a timer takes
    // its turn among the timers due, the frame's among them, where a queued call may run before
    // them all. Measured under Xvfb with steps of 30 ms each, both render loops: by this timer a
    // frame came between 36 to 38 of 39 pairs of steps, by queued calls between 15 to 19.
    property Timer _stepTimer: Timer {
        interval: 1
        repeat: false
        onTriggered: life._runNextStep()
    }
}
