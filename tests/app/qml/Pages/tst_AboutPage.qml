import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.TestSupport 1.0

// AboutPage against the scripted UpdateManager (PagesFixture.cpp); links land in the runner's
// recording URL handlers.
TestCase {
    id: testCase
    name: "AboutPage"
    width: 842
    height: 700
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        AboutPage {
            anchors.fill: parent
        }
    }

    function init() {
        Harness.clearOpenedUrls()
        UpdateManager.currentVersion = "1.4.2"
    }

    function createPage(properties) {
        const page = createTemporaryObject(pageComponent, testCase, properties || {})
        verify(page)
        return page
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, "no item " + name)
        return found
    }

    function test_identityAndVersion() {
        const page = createPage()
        compare(item(page, "headerText").text, "About")
        compare(item(page, "titleText").text, "Coffrel Console")
        compare(item(page, "logo").source, "qrc:/icons/CoffrelLogoRounded.svg")
        compare(item(page, "logo").status, Image.Ready)
        compare(item(page, "versionText").text, "Current Version: 1.4.2")
        UpdateManager.currentVersion = "2.0.1"
        compare(item(page, "versionText").text, "Current Version: 2.0.1")
    }

    function test_theTextsCanBeSelected() {
        const page = createPage()
        for (const name of ["titleText", "versionText"]) {
            const text = item(page, name)
            verify(text.selectByMouse && text.readOnly, name)
            text.selectAll()
            compare(text.selectedText, text.text)
        }
    }

    function test_checkForUpdates() {
        const page = createPage()
        const spy = createTemporaryObject(signalSpyComponent, testCase,
                                          { target: page, signalName: "checkUpdateRequested" })
        mouseClick(item(page, "checkUpdateButton"))
        compare(spy.count, 1)
        compare(Harness.openedUrls(), [])
    }

    function test_links_data() {
        const agreement = "http://127.0.0.1:18085/user-protocol"
        const history = "http://127.0.0.1:18085/docs/kofr/update-history"
        return [
            { tag: "empty addresses", agreement: "", history: "", expected: [] },
            { tag: "both addresses", agreement: agreement, history: history,
              expected: [agreement, history] },
            { tag: "agreement only", agreement: agreement, history: "", expected: [agreement] }
        ]
    }

    function test_links(data) {
        const page = createPage({ userAgreementUrl: data.agreement,
                                  historyVersionUrl: data.history })
        mouseClick(item(page, "userAgreementLink"))
        mouseClick(item(page, "versionHistoryLink"))
        compare(Harness.openedUrls(), data.expected)
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
