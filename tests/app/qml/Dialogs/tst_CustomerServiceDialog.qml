import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// CustomerServiceDialog with the real web view and the real AppConfig, whose chat address points
// at the page stand-in (PagesStandinControl.cpp): the stand-in sees every load of the widget's
// script and the widget's calls.
TestCase {
    id: testCase
    name: "CustomerServiceDialog"
    width: 1400
    height: 1100
    visible: true
    when: windowShown

    readonly property string userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
    readonly property int loadTimeout: 30000

    property var dialog: null

    Component {
        id: dialogComponent
        CustomerServiceDialog {
            x: 100
            y: 60
        }
    }

    function init() {
        verify(PagesStandin.reset(), "stand-in reset")
        dialog = createTemporaryObject(dialogComponent, testCase)
        verify(dialog)
    }

    function cleanup() {
        if (dialog && dialog.visible) {
            dialog.close()
            tryCompare(dialog, "visible", false)
        }
        dialog = null
        waitForQuiet()
    }

    // A closed web view's page may still have reports on the way. Wait until the stand-in has
    // heard nothing new for a second, so that they do not land in the next test's log.
    function waitForQuiet() {
        let seen = PagesStandin.requests().length
        let quietSince = Date.now()
        const deadline = Date.now() + 20000
        while (Date.now() < deadline && Date.now() - quietSince < 1000) {
            wait(100)
            const now = PagesStandin.requests().length
            if (now !== seen) {
                seen = now
                quietSince = Date.now()
            }
        }
    }

    function openDialog() {
        dialog.open()
        tryCompare(dialog, "opened", true)
    }

    function eventsOf(kind) {
        return PagesStandin.chatEvents().filter(function (e) { return e.event === kind })
    }

    // A drag with the left button from the centre of `handle` by (dx, dy), in steps, with the
    // positions taken against the test window (the handle itself moves during the drag).
    function drag(handle, dx, dy) {
        const start = handle.mapToItem(testCase, handle.width / 2, handle.height / 2)
        mousePress(testCase, start.x, start.y)
        const steps = 4
        for (let i = 1; i <= steps; ++i)
            mouseMove(testCase, start.x + dx * i / steps, start.y + dy * i / steps)
        mouseRelease(testCase, start.x + dx, start.y + dy)
    }

    // Each opening loads the page, which fetches the widget's script from the chat address and
    // runs it with the configured token; the widget is then told to open. Closing destroys the
    // web view and reopening loads everything again.
    function test_eachOpeningLoadsTheChat() {
        compare(dialog.webLoader.item, null)
        openDialog()
        verify(dialog.webLoader.item)
        compare(dialog.webLoader.item.httpUserAgent, userAgent)
        tryVerify(function () { return eventsOf("toggle").length === 1 }, loadTimeout)
        compare(PagesStandin.scriptLoads(), 1)
        const runs = eventsOf("run")
        compare(runs.length, 1)
        compare(runs[0].websiteToken, AppConfig.customerServiceToken())
        compare(runs[0].websiteToken, "Wm2pRt7ZcX9bNf4LsY6uEq1H")
        compare(runs[0].baseUrl, AppConfig.customerServiceUrl())
        compare(runs[0].baseUrl, PagesStandin.url)
        compare(eventsOf("toggle")[0].argument, "open")
        // The script was asked for by the page, with the fixed user agent.
        const loads = PagesStandin.requests("/packs/js/sdk.js")
        compare(loads[0].headers["user-agent"], userAgent)

        dialog.close()
        tryCompare(dialog, "visible", false)
        compare(dialog.webLoader.item, null)
        compare(dialog.webLoader.status, 0) // Loader.Null

        openDialog()
        tryVerify(function () { return eventsOf("toggle").length === 2 }, loadTimeout)
        compare(PagesStandin.scriptLoads(), 2)
        compare(eventsOf("run").length, 2)
    }

    // A script that cannot be fetched leaves an empty chat, not a broken dialog.
    function test_aMissingScriptLeavesTheDialogUsable() {
        verify(PagesStandin.script({ path: "/packs/js/sdk.js", status: 404 }))
        openDialog()
        tryVerify(function () { return PagesStandin.scriptLoads() === 1 }, loadTimeout)
        wait(500)
        compare(PagesStandin.chatEvents().length, 0)
        mouseClick(dialog.closeButton)
        tryCompare(dialog, "visible", false)
    }

    function test_resizeClamps_data() {
        return [
            { tag: "corner below the minimum", handle: "resizeCorner", dx: -300, dy: -400, w: 320, h: 400 },
            { tag: "corner above the maximum", handle: "resizeCorner", dx: 400, dy: 400, w: 580, h: 780 },
            { tag: "corner inside the range", handle: "resizeCorner", dx: 40, dy: -50, w: 416, h: 550 },
            { tag: "bottom edge", handle: "bottomEdge", dx: 60, dy: 70, w: 376, h: 670 },
            { tag: "bottom edge above the maximum", handle: "bottomEdge", dx: 0, dy: 500, w: 376, h: 780 },
            { tag: "right edge", handle: "rightEdge", dx: 60, dy: 70, w: 436, h: 600 },
            { tag: "right edge below the minimum", handle: "rightEdge", dx: -200, dy: 0, w: 320, h: 600 },
        ]
    }

    function test_resizeClamps(data) {
        openDialog()
        compare(dialog.width, 376)
        compare(dialog.height, 600)
        drag(dialog[data.handle], data.dx, data.dy)
        compare(dialog.width, data.w)
        compare(dialog.height, data.h)
        // Resizing never moves the dialog.
        compare(dialog.x, 100)
        compare(dialog.y, 60)
    }

    function test_titleBarMovesTheDialogButNotFromTheCloseButton() {
        openDialog()
        drag(dialog.titleBar, 30, 40)
        compare(dialog.x, 130)
        compare(dialog.y, 100)
        compare(dialog.width, 376)
        compare(dialog.height, 600)

        const button = dialog.closeButton
        const p = button.mapToItem(testCase, button.width / 2, button.height / 2)
        mousePress(testCase, p.x, p.y)
        mouseMove(testCase, p.x + 50, p.y + 50)
        mouseRelease(testCase, p.x + 50, p.y + 50)
        compare(dialog.x, 130)
        compare(dialog.y, 100)
        verify(dialog.visible, "a press released outside the button does not close")

        mouseClick(dialog.closeButton)
        tryCompare(dialog, "visible", false)
    }

    function test_escapeClosesAndAPressOutsideDoesNot() {
        openDialog()
        verify(!dialog.activeFocus, "the dialog takes no focus")
        mouseClick(testCase, 1300, 1000)
        wait(300)
        verify(dialog.opened, "a press outside leaves it open")
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    function test_closeButtonHoverFill() {
        openDialog()
        const button = dialog.closeButton
        compare(button.color.a, 0)
        mouseMove(button, button.width / 2, button.height / 2)
        tryVerify(function () { return Math.abs(button.color.a - 0.22) < 0.01 }, 2000)
    }

    // The page as Python's html.parser reads it.
    function test_pageStructure() {
        const html = dialog.buildHtml()
        const found = PagesStandin.parseHtml(html)
        verify(found.scripts !== undefined, "the page could be read")
        compare(found.doctype.toLowerCase(), "doctype html")
        compare(found.charsets, ["utf-8"])
        compare(found.viewports, ["width=device-width,initial-scale=1"])
        compare(found.styles.length, 1)
        const style = found.styles[0].text.replace(/\s/g, "")
        verify(/html,body\{/.test(style), style)
        for (const rule of ["margin:0", "padding:0", "width:100%", "height:100%", "overflow:hidden"])
            verify(style.indexOf(rule) >= 0, rule + " in " + style)
        compare(found.scripts.length, 1)
        const script = found.scripts[0].text
        verify(script.indexOf(JSON.stringify(AppConfig.customerServiceUrl())) >= 0, script)
        verify(script.indexOf("\"/packs/js/sdk.js\"") >= 0, script)
        verify(script.indexOf("websiteToken: \"Wm2pRt7ZcX9bNf4LsY6uEq1H\"") >= 0, script)
        verify(script.indexOf("window.chatwootSDK.run") >= 0, script)
        verify(script.indexOf("\"chatwoot:ready\"") >= 0, script)
        verify(script.indexOf("window.$chatwoot.toggle(\"open\")") >= 0, script)
    }

    // Texts written into the script stay string literals, whatever they hold.
    function test_scriptStringsCannotLeaveTheirLiteral_data() {
        return [
            { tag: "plain", text: "http://127.0.0.1:1" },
            { tag: "script end", text: "x</script><script>alert(1)</script>" },
            { tag: "quotes and backslash", text: "a\"b'c\\d" },
            { tag: "ampersand and line break", text: "a&amp;\nb" },
        ]
    }

    function test_scriptStringsCannotLeaveTheirLiteral(data) {
        const literal = dialog.scriptString(data.text)
        verify(literal.indexOf("<") < 0 && literal.indexOf(">") < 0 && literal.indexOf("&") < 0)
        compare(JSON.parse(literal), data.text)
    }
}
