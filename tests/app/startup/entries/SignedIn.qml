import QtQuick
import Coffrel.Auth
import Coffrel.Components

// The sign-in view in a window, handing a signed-in user to the console bridge as the main
// window does, and the onboarding guide over a page, shown after sign-in unless it was turned
// off before.
Window {
    id: window
    width: 900
    height: 640
    visible: true

    property bool pageShown: false
    property string loadFailure: ""
    property var signedInUser: null
    property string coreError: ""
    readonly property alias guide: guide

    CasdoorWebView {
        id: signIn
        anchors.fill: parent
        visible: window.signedInUser === null
        onPageReadyToShow: window.pageShown = true
        onLoadError: function (message) { window.loadFailure = message; }
        onAuthCodeReceived: function (code, state) { CasdoorHelper.handleAuthCode(code, state); }
    }

    Rectangle {
        id: page
        anchors.fill: parent
        visible: window.signedInUser !== null
        color: "white"

        Rectangle {
            id: target
            x: 40
            y: 40
            width: 200
            height: 60
            color: "lightsteelblue"
        }
    }

    OnboardingGuide {
        id: guide
        anchors.fill: parent
        steps: [{ title: "Domains", desc: "Your security domains", targetItem: target }]
    }

    Connections {
        target: CasdoorHelper
        function onLoginSuccess(user) {
            VestaBridge.setCurrentUser(String(user.authUserId || ""), String(user.userName || ""),
                                       String(user.token || ""), "");
            window.signedInUser = user;
            guide.showIfNeeded();
        }
    }

    Connections {
        target: VestaBridge
        function onCoreErrorOccurred(notification) { window.coreError = String(notification); }
    }

    Component.onCompleted: signIn.startLogin()
}
