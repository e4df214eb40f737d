import QtQuick
import Coffrel.Auth

// The sign-in view alone in a window, started as the main window starts it.
Window {
    id: window
    width: 900
    height: 640
    visible: true

    property bool pageShown: false
    property string loadFailure: ""

    CasdoorWebView {
        id: signIn
        anchors.fill: parent
        onPageReadyToShow: window.pageShown = true
        onLoadError: function (message) { window.loadFailure = message; }
        onAuthCodeReceived: function (code, state) { CasdoorHelper.handleAuthCode(code, state); }
    }

    Component.onCompleted: signIn.startLogin()
}
