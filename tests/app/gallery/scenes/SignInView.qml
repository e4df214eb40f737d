import QtQuick
import Coffrel.Auth 1.0

// CasdoorWebView with the real web view: the loading panel before any page is shown; state
// "signin-page": the single-sign-on stand-in's sign-in page (its form mode) shown in the view.
Rectangle {
    id: scene

    property string step: "loading"
    property bool pageShown: false
    readonly property bool ready: step === "loading" || pageShown

    width: 800
    height: 600
    color: "white"

    onStepChanged: {
        if (step === "signin-page") {
            SsoStandin.reset()
            SsoStandin.setMode("page")
            view.startLogin()
        }
    }

    states: [
        State {
            name: "signin-page"
            PropertyChanges {
                target: scene
                step: "signin-page"
            }
        }
    ]

    CasdoorWebView {
        id: view
        anchors.fill: parent
        // The page is on screen from here; the settle time lets its first frame arrive.
        onPageReadyToShow: settleTimer.restart()
    }

    Timer {
        id: settleTimer
        interval: 1500
        onTriggered: scene.pageShown = view.webContentOnScreen
    }
}
