import QtQuick
import QtTest
import Coffrel.Auth 1.0

// The sign-in view with the real web view and the real CasdoorHelper against the single-sign-on
// stand-in, whose redirect address "/account/callback/" is unrouted there (answered 404).
TestCase {
    id: testCase
    name: "CasdoorWebView"
    width: 800
    height: 600
    when: windowShown

    readonly property string userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
    readonly property int flowTimeout: 30000

    property var view: null
    property var codes: null
    property var errors: null
    property var ready: null
    property var redirecting: null
    // Date.now() of each address the view showed, and of each emission, for timing checks.
    property var blankedAt: []
    property var codeAt: []

    Component {
        id: viewComponent
        CasdoorWebView {
            width: 800
            height: 600
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName });
    }

    function init() {
        verify(SsoStandin.reset(), "stand-in reset");
        blankedAt = [];
        codeAt = [];
        // TestCase itself is never visible; the view must be, or its content is never shown.
        view = createTemporaryObject(viewComponent, testCase.Window.window.contentItem);
        verify(view);
        codes = spy(view, "authCodeReceived");
        errors = spy(view, "loadError");
        ready = spy(view, "pageReadyToShow");
        redirecting = spy(view, "oauthRedirecting");
        view.webView.urlChanged.connect(function () {
            if (view && view.webView.url.toString() === "about:blank")
                blankedAt.push(Date.now());
        });
        view.authCodeReceived.connect(function () { codeAt.push(Date.now()); });
    }

    function cleanup() {
        if (view)
            view.clearState();
        view = null;
    }

    function authorizeRequests() {
        return SsoStandin.requests("/login/oauth/authorize");
    }

    function issuedStates() {
        return authorizeRequests().map(function (r) { return r.args.state; });
    }

    function html(script) {
        return "<!DOCTYPE html><html><head><title>Step</title></head><body><p>Bind your phone</p>"
               + "<script>" + script + "</script></body></html>";
    }

    function scriptPage(path, script, extraHeaders) {
        const headers = { "Content-Type": "text/html; charset=utf-8" };
        for (const k in (extraHeaders || {}))
            headers[k] = extraHeaders[k];
        verify(SsoStandin.script({ path: path, times: 1,
                                   reply: { status: 200, headers: headers, body: html(script) } }));
    }

    // The normal end: the redirect address answers 404 with code and the issued state in its
    // address; the page is blanked and the code handed over one probe interval later, once.
    function test_redirectEndingIn404HandsOverOnce() {
        view.startLogin();
        tryCompare(codes, "count", 1, flowTimeout);
        const states = issuedStates();
        compare(states.length, 1);
        const callbacks = SsoStandin.requests("/account/callback/");
        compare(callbacks.length, 1);
        compare(codes.signalArguments[0][0], callbacks[0].args.code);
        compare(codes.signalArguments[0][1], states[0]);
        compare(view.webView.url.toString(), "about:blank");
        // The last time the page was blanked before the hand-over: the failed redirect's load.
        const blanked = blankedAt.filter(function (t) { return t <= codeAt[0]; });
        verify(blanked.length > 0);
        const delay = codeAt[0] - blanked[blanked.length - 1];
        verify(delay >= 1100 && delay < 1200 + 5000, "hand-over after " + delay + " ms");
        verify(view.codeAlreadyReceived);
        verify(!view.webContentOnScreen);
        compare(view.loadingPanel.visible, true);
        compare(findChild(view, "loadingText").text, "Signing in...");
        wait(2500);
        compare(codes.count, 1);
        compare(errors.count, 0);
        compare(redirecting.count, 0);
    }

    // The redirect address serves a page of its own: it is shown, nothing is handed over while
    // it is up, and its later move to the redirect address without a code hands over the code
    // remembered from the first redirect.
    function test_pageAtRedirectShownThenFinalRedirect() {
        scriptPage("/account/callback/",
                   "setTimeout(function () { location.href = '/account/callback/?bound=1'; }, 2500);");
        view.startLogin();
        tryVerify(function () { return view.webContentOnScreen; }, flowTimeout, "page shown");
        compare(view.webView.x, 0);
        verify(!view.loadingPanel.visible);
        compare(codes.count, 0);
        tryCompare(codes, "count", 1, flowTimeout);
        const callbacks = SsoStandin.requests("/account/callback/");
        compare(callbacks.length, 2);
        compare(callbacks[1].args.bound, "1");
        compare(codes.signalArguments[0][0], callbacks[0].args.code);
        compare(codes.signalArguments[0][1], issuedStates()[0]);
        compare(errors.count, 0);
    }

    // The same page moving on to another page instead: the code-extraction timer hands the
    // accepted code over once that page has loaded.
    function test_pageAtRedirectThenElsewhereUsesExtractionTimer() {
        scriptPage("/account/callback/",
                   "setTimeout(function () { location.href = '/account/welcome'; }, 1500);");
        scriptPage("/account/welcome", "");
        view.startLogin();
        tryVerify(function () { return view.webContentOnScreen; }, flowTimeout, "page shown");
        compare(codes.count, 0);
        tryVerify(function () { return SsoStandin.requests("/account/welcome").length === 1; },
                  flowTimeout, "welcome page requested");
        const asked = Date.now();
        tryCompare(codes, "count", 1, flowTimeout);
        verify(codeAt[0] - asked >= 1900, "extraction after " + (codeAt[0] - asked) + " ms");
        compare(codes.signalArguments[0][0], SsoStandin.requests("/account/callback/")[0].args.code);
        compare(codes.signalArguments[0][1], issuedStates()[0]);
        compare(errors.count, 0);
    }

    // An outside provider's state in the first path segment after the redirect address and
    // another state in the query: the path state is checked and handed over.
    function test_stateInPathHandsOverIssuedState() {
        verify(SsoStandin.setMode("state_in_path"));
        view.startLogin();
        tryCompare(codes, "count", 1, flowTimeout);
        compare(codes.signalArguments[0][1], issuedStates()[0]);
        const all = SsoStandin.requests();
        const last = all[all.length - 1];
        compare(last.args.state, "provider-state");
        compare(codes.signalArguments[0][0], last.args.code);
        compare(errors.count, 0);
    }

    function test_wrongStateIsAnError() {
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 1,
                                   reply: { status: 302, headers: {
                                       Location: SsoStandin.redirectUri + "?code=c-wrong&state=other-state" },
                                       body: "" } }));
        view.startLogin();
        tryCompare(errors, "count", 1, flowTimeout);
        compare(errors.signalArguments[0][0], "OAuth state mismatch");
        verify(!view.isLoginFlowActive);
        verify(!view.pageContentReady);
        wait(2500);
        compare(codes.count, 0);
        compare(errors.count, 1);
        compare(authorizeRequests().length, 1);
    }

    function test_missingStateIsAnError() {
        // The authorisation answer is held back, so that the issued state can be taken away
        // before the redirect arrives.
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 1, delay: 1.5 }));
        view.startLogin();
        tryVerify(function () { return view.expectedStateValue !== ""; }, flowTimeout);
        view.expectedStateValue = "  ";
        tryCompare(errors, "count", 1, flowTimeout);
        compare(errors.signalArguments[0][0], "OAuth state missing");
        wait(2500);
        compare(codes.count, 0);
    }

    // The server's own "/callback" page carries the code: remembered, announced once, not handed
    // over there; the final redirect without a code hands over the remembered code.
    function test_codeOnServerCallbackPage() {
        verify(SsoStandin.setMode("via_callback"));
        scriptPage("/callback",
                   "setTimeout(function () { location.href = '" + SsoStandin.redirectUri + "'; }, 1500);");
        view.startLogin();
        tryCompare(redirecting, "count", 1, flowTimeout);
        compare(codes.count, 0);
        tryCompare(codes, "count", 1, flowTimeout);
        compare(redirecting.count, 1);
        const callback = SsoStandin.requests("/callback");
        compare(callback.length, 1);
        compare(codes.signalArguments[0][0], callback[0].args.code);
        compare(codes.signalArguments[0][1], issuedStates()[0]);
        const finalRedirects = SsoStandin.requests("/account/callback/");
        compare(finalRedirects.length, 1);
        compare(finalRedirects[0].query, "");
        compare(errors.count, 0);
    }

    function test_threeFailedLoadsGiveOneError() {
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 3, status: 500 }));
        view.startLogin();
        tryCompare(errors, "count", 1, flowTimeout);
        verify(errors.signalArguments[0][0].length > 0, "the web view's error text");
        compare(view.retryCount, 2);
        wait(2000);
        compare(errors.count, 1);
        compare(codes.count, 0);
        const requests = authorizeRequests();
        compare(requests.length, 3);
        const states = requests.map(function (r) { return r.args.state; });
        verify(states[0] !== states[1] && states[1] !== states[2] && states[0] !== states[2],
               "a new state per load: " + states);
        for (let i = 1; i < 3; ++i) {
            const gap = (requests[i].time - requests[i - 1].time) * 1000;
            verify(gap >= 950 && gap < 6000, "reload " + i + " after " + gap + " ms");
        }
    }

    function test_successOnSecondLoad() {
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 1, status: 500 }));
        view.startLogin();
        tryCompare(codes, "count", 1, flowTimeout);
        compare(errors.count, 0);
        const states = issuedStates();
        compare(states.length, 2);
        compare(codes.signalArguments[0][1], states[1]);
    }

    // A page that loads: ready once per load, on screen; a host dialog moves it off screen.
    function test_pageReadyOncePerLoadAndSuppression() {
        verify(SsoStandin.setMode("page"));
        view.startLogin();
        tryCompare(ready, "count", 1, flowTimeout);
        tryVerify(function () { return !view.webView.loading; }, flowTimeout);
        wait(500);
        compare(ready.count, 1);
        verify(view.webContentOnScreen);
        compare(view.webView.x, 0);
        verify(!view.loadingPanel.visible);
        view.webContentSuppressed = true;
        verify(!view.webContentOnScreen);
        compare(view.webView.x, -(view.width + 64));
        verify(view.webView.visible);
        verify(view.loadingPanel.visible);
        compare(findChild(view, "loadingText").text, "Loading sign-in page...");
        view.webContentSuppressed = false;
        compare(view.webView.x, 0);
        // A second sign-in loads the page again: one more notice.
        view.startLogin();
        compare(view.webView.x, -(view.width + 64));
        tryCompare(ready, "count", 2, flowTimeout);
        compare(errors.count, 0);
    }

    // The spinner turns while the page loads, and rests once nothing is under way or a host
    // dialog hides the view: each turn redraws the whole window. A resting spinner is hidden,
    // since a shown one redraws the window even when stopped.
    function test_spinnerTurnsOnlyWhileAWaitIsShown() {
        const spinner = findChild(view, "loadingIndicator");
        verify(spinner);
        function turning() {
            compare(spinner.visible, spinner.running, "shown exactly while it turns");
            return spinner.running;
        }
        verify(SsoStandin.setMode("page"));
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 1, delay: 2.5 }));
        view.startLogin();
        verify(view.loadingPanel.visible);
        verify(turning(), "start pending");
        tryVerify(function () { return authorizeRequests().length === 1; }, flowTimeout);
        verify(view.webView.loading);
        verify(turning(), "page loading");
        view.loadingPanelCovered = true;
        verify(!turning(), "loading under a modal dialog");
        view.loadingPanelCovered = false;
        verify(turning());

        tryCompare(ready, "count", 1, flowTimeout);
        tryVerify(function () { return !view.webView.loading; }, flowTimeout);
        verify(!view.loadingPanel.visible);
        verify(!turning());
        // Kept off screen by a host notice: the panel shows, but nothing loads.
        view.webContentSuppressed = true;
        verify(view.loadingPanel.visible);
        verify(!turning(), "loaded page off screen");
        view.webContentSuppressed = false;

        view.clearState();
        verify(view.loadingPanel.visible);
        verify(!turning(), "cleared");
    }

    // A host that holds the web view back (start-up, until the window's first frame): the view
    // makes none, a sign-in started meanwhile waits with the loading panel and its spinner, and
    // the page loads and shows once the web view is allowed.
    function test_signInWaitsForAWebViewHeldBack() {
        verify(SsoStandin.setMode("page"));
        const held = createTemporaryObject(viewComponent, testCase.Window.window.contentItem,
                                           { webEngineReady: false });
        verify(held);
        const heldReady = spy(held, "pageReadyToShow");
        const heldErrors = spy(held, "loadError");
        compare(held.webView, null);
        compare(findChild(held, "signInWebView"), null);
        held.startLogin();
        tryVerify(function () { return held.signInWaitsForView; }, flowTimeout, "start timer fired");
        compare(held.webView, null);
        compare(authorizeRequests().length, 0);
        verify(held.loadingPanel.visible);
        compare(findChild(held, "loadingText").text, "Loading sign-in page...");
        verify(findChild(held, "loadingIndicator").running, "spinner turns while the view waits");

        held.webEngineReady = true;
        verify(held.webView);
        compare(held.webView.httpUserAgent, userAgent);
        tryCompare(heldReady, "count", 1, flowTimeout);
        tryVerify(function () { return held.webContentOnScreen && !held.webView.loading; },
                  flowTimeout);
        verify(!held.signInWaitsForView);
        compare(held.webView.x, 0);
        verify(!held.loadingPanel.visible);
        compare(authorizeRequests().length, 1);
        compare(held.expectedStateValue, issuedStates()[0]);
        compare(heldErrors.count, 0);
        held.clearState();

        // Cleared while waiting for the web view: nothing loads once it is made.
        SsoStandin.clearRequests();
        const cleared = createTemporaryObject(viewComponent, testCase.Window.window.contentItem,
                                              { webEngineReady: false });
        cleared.startLogin();
        tryVerify(function () { return cleared.signInWaitsForView; }, flowTimeout);
        cleared.clearState();
        verify(!cleared.signInWaitsForView);
        cleared.webEngineReady = true;
        verify(cleared.webView);
        wait(1000);
        compare(SsoStandin.requests().length, 0);
    }

    // clearState stops every timer and takes the page off screen without loading anything; a load that
    // fails afterwards is ignored.
    function test_clearStateStopsEverything() {
        verify(SsoStandin.script({ path: "/login/oauth/authorize", times: 1, delay: 1.5, status: 500 }));
        view.startLogin();
        tryVerify(function () { return authorizeRequests().length === 1; }, flowTimeout);
        view.clearState();
        compare(view.expectedRedirectUri, "");
        compare(view.expectedStateValue, "");
        verify(!view.isLoginFlowActive);
        wait(3500);
        compare(errors.count, 0);
        compare(codes.count, 0);
        compare(SsoStandin.requests().length, 1);
        verify(!view.webContentOnScreen);
        verify(view.loadingPanel.visible);

        // Cleared before the start timer fires: nothing is requested at all.
        SsoStandin.clearRequests();
        view.startLogin();
        view.clearState();
        wait(1500);
        compare(SsoStandin.requests().length, 0);
        compare(ready.count, 0);
    }

    // Every start deletes the cookies: the cookie the server set in one sign-in is not sent in
    // the next. Every request carries the fixed user agent.
    function test_cookiesDeletedAtEveryStartAndUserAgent() {
        scriptPage("/login/oauth/authorize",
                   "var i = new Image(); i.src = '/pixel'; document.body.appendChild(i);",
                   { "Set-Cookie": "sid=session-one; Path=/" });
        view.startLogin();
        tryVerify(function () { return SsoStandin.requests("/pixel").length === 1; }, flowTimeout,
                  "page asked for its image");
        compare(SsoStandin.requests("/pixel")[0].headers.cookie, "sid=session-one");
        view.startLogin();
        tryCompare(codes, "count", 1, flowTimeout);
        const requests = authorizeRequests();
        compare(requests.length, 2);
        verify(!("cookie" in requests[1].headers), "cookie sent: " + requests[1].headers.cookie);
        const all = SsoStandin.requests();
        verify(all.length >= 4);
        for (let i = 0; i < all.length; ++i)
            compare(all[i].headers["user-agent"], userAgent, all[i].path);
    }

    // End to end: the code the view hands over signs in through the real helper.
    function test_handOverSignsIn() {
        const success = spy(CasdoorHelper, "loginSuccess");
        const failed = spy(CasdoorHelper, "loginFailed");
        view.authCodeReceived.connect(function (code, state) {
            CasdoorHelper.handleAuthCode(code, state);
        });
        view.startLogin();
        tryCompare(success, "count", 1, flowTimeout);
        compare(failed.count, 0);
        const user = success.signalArguments[0][0];
        compare(user.userName, "alice");
        compare(user.authUserId, "id-alice");
        compare(user.displayName, "Display alice");
        verify(user.token.length > 0);
        CasdoorHelper.logout();
    }
}
