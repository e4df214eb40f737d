import QtQuick
import QtQuick.Controls
import QtWebView
import Coffrel.Theme 1.0 as Theme
import "AuthUrls.js" as AuthUrls

// The sign-in page: the single-sign-on server's authorisation page in a web view. It watches
// every address the page moves to, catches the redirect to the profile's redirect address with
// the OAuth code, checks its state against the one CasdoorHelper issued and hands code and state
// to the host with authCodeReceived (at most once per sign-in).
//
// A native web view may paint above all QML content and ignore QML visibility, so web content
// is hidden by moving the view out of this item's area; the loading panel shows meanwhile.
// Uses the context object "CasdoorHelper". GUI thread only.
Rectangle {
    id: root

    property bool pageContentReady: false
    property bool codeAlreadyReceived: false
    property string pendingCode: ""
    property string pendingState: ""
    property bool hasNotifiedReady: false
    property bool hasNotifiedRedirecting: false
    property bool isLoginFlowActive: false
    property bool pendingHandover: false
    property string pendingHandoverCode: ""
    property string pendingHandoverState: ""
    property bool hideWebContentDuringHandover: false
    property int retryCount: 0
    readonly property int maxRetries: 2
    readonly property int deferredHandoverProbeMs: 1200
    property string expectedRedirectUri: ""
    property string expectedStateValue: ""
    property bool webContentSuppressed: false
    // Set by the host while a modal dialog or an opaque panel of its own hides this view.
    property bool loadingPanelCovered: false
    // Cleared by a host that makes the web view only once the web engine's profile is placed
    // (start-up does that after the window's first frame, so that starting the engine does not
    // hold the first frame back). The loading panel shows meanwhile.
    property bool webEngineReady: true
    // The start timer fired before the web view was made: the page loads as soon as it is.
    property bool signInWaitsForView: false
    readonly property bool webContentOnScreen: visible && !webContentSuppressed
                                               && !hideWebContentDuringHandover
                                               && !codeAlreadyReceived && pageContentReady
    // A wait the loading panel stands for is under way: a page loads or a start, retry or
    // hand-over is pending. A loaded page that is only kept off screen is no wait.
    readonly property bool waitUnderWay: (!!webView && webView.loading)
                                         || startLoginTimer.running || signInWaitsForView
                                         || retryLoginTimer.running
                                         || deferredHandoverTimer.running
                                         || codeExtractionTimer.running || codeAlreadyReceived
                                         || hideWebContentDuringHandover

    // Exposed for the host's tests and diagnostics; the view itself is not part of the face.
    // Null until the web view is made.
    readonly property var webView: webViewLoader.item
    property alias loadingPanel: loadingPanel

    signal authCodeReceived(string code, string state)
    signal loadError(string errorMsg)
    signal pageReadyToShow
    signal oauthRedirecting

    color: Theme.Colors.backgroundSidebar

    function resetFlow() {
        startLoginTimer.stop();
        signInWaitsForView = false;
        retryLoginTimer.stop();
        codeExtractionTimer.stop();
        deferredHandoverTimer.stop();
        codeAlreadyReceived = false;
        hasNotifiedReady = false;
        hasNotifiedRedirecting = false;
        isLoginFlowActive = false;
        hideWebContentDuringHandover = false;
        pendingHandover = false;
        pageContentReady = false;
        pendingCode = "";
        pendingState = "";
        pendingHandoverCode = "";
        pendingHandoverState = "";
        retryCount = 0;
        expectedStateValue = "";
    }

    // The web view ignores an empty address and keeps the page it has; with pageContentReady
    // cleared that page is off screen, and the next sign-in replaces it.
    function stopAndClearView() {
        if (!webView)
            return;
        webView.stop();
        webView.url = "";
    }

    function startLogin() {
        resetFlow();
        expectedRedirectUri = CasdoorHelper.getRedirectUri();
        stopAndClearView();
        startLoginTimer.restart();
    }

    // Stops everything and blanks the page without starting a sign-in. Cookies stay until the
    // next sign-in start removes them.
    function clearState() {
        resetFlow();
        expectedRedirectUri = "";
        stopAndClearView();
    }

    function loadSigninPage() {
        const address = CasdoorHelper.getSigninUrl();
        expectedStateValue = CasdoorHelper.getStateValue();
        isLoginFlowActive = true;
        webView.url = address;
    }

    function clearPending() {
        pendingCode = "";
        pendingState = "";
        pendingHandoverCode = "";
        pendingHandoverState = "";
        pendingHandover = false;
    }

    function finishLoginWithCode(code, state) {
        if (!code || codeAlreadyReceived)
            return;
        codeAlreadyReceived = true;
        isLoginFlowActive = false;
        codeExtractionTimer.stop();
        deferredHandoverTimer.stop();
        authCodeReceived(code, state);
        clearPending();
        hideWebContentDuringHandover = false;
    }

    function notifyRedirectingOnce() {
        if (hasNotifiedRedirecting)
            return;
        hasNotifiedRedirecting = true;
        oauthRedirecting();
    }

    // A failed flow hands over nothing: a code held from the failed redirect is dropped with the
    // timers that would pass it on.
    function failFlow(message) {
        isLoginFlowActive = false;
        deferredHandoverTimer.stop();
        codeExtractionTimer.stop();
        clearPending();
        stopAndClearView();
        pageContentReady = false;
        loadError(message);
    }

    function isExpectedCallback(address) {
        return AuthUrls.isExpectedCallbackUrl(address, expectedRedirectUri);
    }

    function handleLoadRequest(request) {
        const address = request.url.toString();
        switch (request.status) {
        case WebView.LoadStartedStatus:
            hasNotifiedReady = false;
            break;
        case WebView.LoadSucceededStatus:
            if (isExpectedCallback(address) && pendingHandover) {
                // The redirect address served a page of its own (say, binding a phone number):
                // show it and wait for the next redirect.
                deferredHandoverTimer.stop();
                codeExtractionTimer.stop();
                hideWebContentDuringHandover = false;
                pageContentReady = true;
                break;
            }
            if (pendingCode.length > 0 && !codeAlreadyReceived)
                codeExtractionTimer.restart();
            if (isLoginFlowActive && !codeAlreadyReceived && !hideWebContentDuringHandover
                    && AuthUrls.isWebAddress(address)) {
                pageContentReady = true;
                if (!hasNotifiedReady) {
                    hasNotifiedReady = true;
                    pageReadyToShow();
                }
            }
            break;
        case WebView.LoadFailedStatus:
            if (isExpectedCallback(address)) {
                // The redirect address itself may answer 404 while its address still carries
                // code and state: the normal end of the flow.
                hideWebContentDuringHandover = true;
                webView.stop();
                webView.url = "about:blank";
                deferredHandoverTimer.restart();
                break;
            }
            if (!isLoginFlowActive)
                break;  // address cleared or navigation aborted by us
            isLoginFlowActive = false;
            pageContentReady = false;
            if (retryCount < maxRetries) {
                retryCount += 1;
                stopAndClearView();
                retryLoginTimer.restart();
            } else {
                loadError(request.errorString);
            }
            break;
        default:
            break;
        }
    }

    function handleProgress() {
        if (isLoginFlowActive && !codeAlreadyReceived && !hideWebContentDuringHandover
                && !hasNotifiedReady && webView.loadProgress >= 30
                && AuthUrls.isWebAddress(webView.url.toString())) {
            hasNotifiedReady = true;
            pageContentReady = true;
            pageReadyToShow();
        }
    }

    function handleUrlChange() {
        if (codeAlreadyReceived)
            return;
        const address = webView.url.toString();
        const expected = isExpectedCallback(address);
        const ssoCallback = AuthUrls.isSsoCallbackUrl(address, CasdoorHelper.getEndpoint());
        let code = AuthUrls.extractAuthCode(address);
        let state = AuthUrls.extractState(address);
        const pathState = AuthUrls.extractStateFromCallbackPath(address, expectedRedirectUri);
        if (pathState.length > 0)
            state = pathState;

        if (code.length === 0 && pendingHandover && expected) {
            code = pendingHandoverCode;
            state = pendingHandoverState;
        }

        if (code.length > 0) {
            pendingHandover = true;
            pendingHandoverCode = code;
            pendingHandoverState = state;
            if (ssoCallback) {
                notifyRedirectingOnce();
            } else if (expected) {
                const issued = expectedStateValue.trim();
                if (issued.length === 0) {
                    failFlow("OAuth state missing");
                    return;
                }
                if (state !== issued && pathState !== issued) {
                    failFlow("OAuth state mismatch");
                    return;
                }
                pendingHandoverState = issued;
                pendingCode = code;
                pendingState = issued;
                deferredHandoverTimer.restart();
            } else {
                // A web flow whose state is itself an address, or any other page on the way.
                notifyRedirectingOnce();
            }
        } else if (pendingHandover && expected) {
            deferredHandoverTimer.restart();
        }
    }

    // No earlier session on the sign-in server: it must not offer to continue with an earlier
    // account.
    function beginSignIn() {
        signInWaitsForView = false;
        webView.deleteAllCookies();
        loadSigninPage();
    }

    Timer {
        id: startLoginTimer
        interval: 300
        repeat: false
        onTriggered: {
            if (root.webView)
                root.beginSignIn();
            else
                root.signInWaitsForView = true;
        }
    }

    Timer {
        id: retryLoginTimer
        interval: 1000
        repeat: false
        onTriggered: root.loadSigninPage()
    }

    Timer {
        id: deferredHandoverTimer
        interval: root.deferredHandoverProbeMs
        repeat: false
        onTriggered: {
            if (root.codeAlreadyReceived || !root.pendingHandover)
                return;
            const address = webView.url.toString();
            if (root.isExpectedCallback(address)
                    || (address === "about:blank" && root.pendingHandoverCode.length > 0)) {
                const issued = root.expectedStateValue.trim();
                const state = issued.length > 0 ? issued : root.pendingHandoverState;
                const code = root.pendingHandoverCode;
                if (code.length > 0) {
                    root.pendingCode = code;
                    root.pendingState = state;
                    root.finishLoginWithCode(code, state);
                }
            }
        }
    }

    Timer {
        id: codeExtractionTimer
        interval: 2000
        repeat: false
        onTriggered: {
            if (root.codeAlreadyReceived || root.pendingCode.length === 0)
                return;
            if (webView.loading) {
                restart();
                return;
            }
            const code = root.pendingCode;
            const state = root.pendingState;
            root.codeAlreadyReceived = true;
            root.isLoginFlowActive = false;
            root.stopAndClearView();
            root.authCodeReceived(code, state);
            root.clearPending();
        }
    }

    // Making the web view starts the web engine when nothing has yet, so it is made only once
    // the host allows it; the sign-in start timer overlaps that start.
    Loader {
        id: webViewLoader
        active: root.webEngineReady
        onLoaded: {
            if (root.signInWaitsForView)
                root.beginSignIn();
        }

        sourceComponent: WebView {
            objectName: "signInWebView"
            y: 0
            x: root.webContentOnScreen ? 0 : -(root.width + 64)
            width: root.width
            height: root.height
            visible: true
            httpUserAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"

            onLoadingChanged: function (loadRequest) {
                root.handleLoadRequest(loadRequest);
            }
            onLoadProgressChanged: root.handleProgress()
            onUrlChanged: root.handleUrlChange()
        }
    }

    Column {
        id: loadingPanel
        anchors.centerIn: parent
        spacing: 16
        visible: !root.webContentOnScreen

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/icons/CoffrelLogo.svg"
            width: 72
            height: 72
            sourceSize.width: 72
            sourceSize.height: 72
            fillMode: Image.PreserveAspectFit
        }

        // Turns only while the wait is under way and can be seen: every turn redraws the window.
        // A stopped indicator is hidden as well (shown, it still redraws the window on every
        // frame); its place in the panel stays.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 36

            BusyIndicator {
                objectName: "loadingIndicator"
                anchors.fill: parent
                running: loadingPanel.visible && root.waitUnderWay && !root.loadingPanelCovered
                visible: running
            }
        }

        Text {
            objectName: "loadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: (root.codeAlreadyReceived || root.hideWebContentDuringHandover)
                  ? qsTr("Signing in...") : qsTr("Loading sign-in page...")
            textFormat: Text.PlainText
            color: Theme.Colors.textSecondary
            font.pixelSize: 14
        }
    }
}
