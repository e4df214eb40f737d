import QtQuick
import QtQuick.Controls
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.Pages 1.0
import Coffrel.TestSupport 1.0

// InstantiationHelpDialog with the real AppConfig (its build settings). What a language can
// change is checked with a catalogue that marks every text of the dialog's context
// (EncryptionFixture.cpp), made visible with InterfaceTexts.retranslate as the settings page does
// after a language switch.
TestCase {
    id: testCase
    name: "InstantiationHelpDialog"
    width: 900
    height: 800
    visible: true
    when: windowShown

    // The dialog's host: as large as the window, or a small window's content area.
    Item {
        id: host
        width: testCase.width
        height: testCase.height
    }

    Component {
        id: dialogComponent
        InstantiationHelpDialog {}
    }

    function init() {
        Harness.clearOpenedUrls()
    }

    function cleanup() {
        host.height = testCase.height
        EncryptionProbe.removeMarkingCatalogue()
        InterfaceTexts.retranslate()
    }

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, host)
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function blockLines(dialog, name) {
        return findChild(item(dialog, name), "codeText").text.split("\n")
    }

    // The step lines of a block: comments at 0, 3, 6, ..., their commands right below, an empty
    // line between steps.
    function comments(lines) {
        return lines.filter((line, i) => i % 3 === 0)
    }

    function commands(lines) {
        return lines.filter((line, i) => i % 3 === 1)
    }

    function shownTexts(dialog) {
        return {
            title: dialog.title,
            banner: item(dialog, "bannerText").text,
            install: item(dialog, "installHeading").text,
            workflow: item(dialog, "workflowHeading").text,
            button: item(dialog, "docsButton").text,
            installComments: comments(blockLines(dialog, "installBlock")),
            workflowComments: comments(blockLines(dialog, "workflowBlock"))
        }
    }

    function test_englishTextsAndCommands() {
        const dialog = openDialog()
        compare(dialog.width, 500)
        compare(shownTexts(dialog), {
            title: "Security Domain Instantiation",
            banner: "Instantiation is available in the Linux CLI client.",
            install: "1. Install the CLI client",
            workflow: "2. Security domain usage workflow",
            button: "View full documentation",
            installComments: ["# Add APT source", "# Update package index", "# Install client"],
            workflowComments: ["# Step 1: Login", "# Step 2: List visible security domains",
                               "# Step 3: Apply for instance creation",
                               "# Step 4: Start authorized instance"]
        })
        const install = blockLines(dialog, "installBlock")
        compare(install.length, 8)
        compare([install[2], install[5]], ["", ""])
        compare(commands(install), [
            "echo \"deb [signed-by=" + AppConfig.cliAptKeyring() + "] " + AppConfig.cliAptRepository()
            + "\" | sudo tee /etc/apt/sources.list.d/" + AppConfig.cliAptListFile() + " > /dev/null",
            "sudo apt update",
            "sudo apt install -y " + AppConfig.cliPackageName()
        ])
        const workflow = blockLines(dialog, "workflowBlock")
        compare(workflow.length, 11)
        compare(commands(workflow), [
            "qx auth login",
            "qx domain list",
            "qx instance create \"trade-domain-001\" -n \"instance-demo-01\" --disk \"/data/coffrel\"",
            "qx instance start instance-demo-01 --force"
        ])
    }

    function test_theCodeBlocksLook() {
        const dialog = openDialog()
        const block = item(dialog, "installBlock")
        verify(Qt.colorEqual(block.color, "#1e2d3d"))
        compare(block.radius, 6)
        const code = findChild(block, "codeText")
        verify(Qt.colorEqual(code.color, "#e8edf3"))
        compare(code.wrapMode, Text.WrapAnywhere)
        compare(code.lineHeight, 1.6)
        compare(code.x, 12)
        compare(code.font.pixelSize, 12)
        // No Consolas here: the monospace fallback, never the proportional default.
        const probe = Qt.createQmlObject("import QtQuick; Text { text: \"iiii\"; font: "
                                         + "parent.font }", code)
        const wide = Qt.createQmlObject("import QtQuick; Text { text: \"MMMM\"; font: "
                                        + "parent.font }", code)
        compare(probe.implicitWidth, wide.implicitWidth, "all characters equally wide")
        probe.destroy()
        wide.destroy()
        const banner = item(dialog, "banner")
        verify(Qt.colorEqual(banner.color, "#f0f6ff"))
        verify(Qt.colorEqual(banner.border.color, "#cce0f5"))
        compare(banner.radius, 6)
    }

    // Only headings, banner, button and comment lines change; commands stay character for
    // character.
    function test_aTranslationChangesOnlyTheTexts() {
        const dialog = openDialog()
        const english = shownTexts(dialog)
        const installCommands = commands(blockLines(dialog, "installBlock"))
        const workflowCommands = commands(blockLines(dialog, "workflowBlock"))
        verify(EncryptionProbe.installMarkingCatalogue("InstantiationHelpDialog", "译:"))
        InterfaceTexts.retranslate()
        const mark = text => "译:" + text
        compare(shownTexts(dialog), {
            title: mark(english.title),
            banner: mark(english.banner),
            install: mark(english.install),
            workflow: mark(english.workflow),
            button: mark(english.button),
            installComments: english.installComments.map(mark),
            workflowComments: english.workflowComments.map(mark)
        })
        compare(commands(blockLines(dialog, "installBlock")), installCommands)
        compare(commands(blockLines(dialog, "workflowBlock")), workflowCommands)
        EncryptionProbe.removeMarkingCatalogue()
        InterfaceTexts.retranslate()
        compare(shownTexts(dialog), english)
    }

    function test_theBodyScrollsWithin520Pixels_data() {
        return [
            { tag: "large window", hostHeight: 800, bodyHeight: 520 },
            { tag: "small window", hostHeight: 480, bodyHeight: 480 - 24 - 165 }
        ]
    }

    function test_theBodyScrollsWithin520Pixels(data) {
        host.height = data.hostHeight
        const dialog = openDialog()
        const body = item(dialog, "body")
        compare(body.height, data.bodyHeight)
        verify(body.contentHeight > body.height, "the commands need more room")
        const bar = findChild(body, "bodyScrollBar")
        verify(bar.visible)
        compare(bar.policy, ScrollBar.AlwaysOn)
        // At the dialog's right edge, beside the content.
        const barRight = bar.mapToItem(dialog.contentItem, bar.width, 0).x
        verify(barRight > dialog.width - 24 && barRight <= dialog.width, "right edge at " + barRight)
        // The footer button is inside the host, below the body.
        const button = item(dialog, "docsButton")
        const bottom = button.mapToItem(host, 0, button.height).y
        verify(bottom <= host.height, "button bottom " + bottom + " in a host of " + host.height)
        verify(button.mapToItem(host, 0, 0).y >= body.mapToItem(host, 0, body.height).y)
        // Scrolling reaches the last command.
        body.contentY = body.contentHeight - body.height
        const workflow = item(dialog, "workflowBlock")
        const blockBottom = workflow.mapToItem(body, 0, workflow.height).y
        verify(blockBottom <= body.height, "last block fits once scrolled: " + blockBottom)
    }

    function test_theButtonOpensTheUserGuide() {
        const dialog = openDialog()
        mouseClick(item(dialog, "docsButton"))
        const docs = AppConfig.helpDocsUrl()
        const site = docs.substring(0, docs.indexOf("/", docs.indexOf("://") + 3))
        compare(Harness.openedUrls(), [site + "/docs/kofr-cli-userguide"])
        if (docs === "http://127.0.0.1:18085/docs/kofr")
            compare(Harness.openedUrls(), ["http://127.0.0.1:18085/docs/kofr-cli-userguide"])
        verify(dialog.visible, "the dialog stays open")
    }

    function test_closeButtonAndEscapeClose_data() {
        return [{ tag: "button", button: true }, { tag: "escape", button: false }]
    }

    function test_closeButtonAndEscapeClose(data) {
        const dialog = openDialog()
        if (data.button)
            mouseClick(item(dialog, "closeButton"))
        else
            keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }
}
