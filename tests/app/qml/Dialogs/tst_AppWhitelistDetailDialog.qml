import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// AppWhitelistDetailDialog filled as the domain detail page fills it: the file rows as
// DomainUtils.resolveWhitelistProcessesByRow gives them (the command-line row first). The
// offscreen platform's clipboard works within the process.
TestCase {
    id: testCase
    name: "AppWhitelistDetailDialog"
    width: 900
    height: 800
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        AppWhitelistDetailDialog {}
    }

    SignalSpy {
        id: approveSpy
        signalName: "approveClicked"
    }

    SignalSpy {
        id: rejectSpy
        signalName: "rejectClicked"
    }

    // Reads the clipboard.
    TextEdit {
        id: clipboardReader
        visible: false
    }

    readonly property string mainHash: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"

    function rows() {
        return [
            { fileName: "/usr/bin/python3 /srv/train.py --epochs 3", fileCode: "FC-ARGV",
              fileHash: "H-ARGV", isMaster: false, isCmdline: true,
              cmdline: "/usr/bin/python3 /srv/train.py --epochs 3", matchMode: "exact" },
            { fileName: "/usr/bin/python3", fileCode: "FC-MAIN", fileHash: mainHash,
              isMaster: true, isCmdline: false, cmdline: "" },
            { fileName: "/srv/train.py", fileCode: "FC-LIB", fileHash: "H-LIB", isMaster: false,
              isCmdline: false, cmdline: "" }
        ]
    }

    function makeDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        for (const spy of [approveSpy, rejectSpy]) {
            spy.clear()
            spy.target = dialog
        }
        return dialog
    }

    function openDialog(properties) {
        const dialog = makeDialog(properties)
        dialog.open()
        tryCompare(dialog, "opened", true)
        // The layouts have placed the content.
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function fileRows(dialog) {
        const list = item(dialog, "fileList")
        const found = []
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i)
            if (row)
                found.push(row)
        }
        return found
    }

    function clipboardText() {
        clipboardReader.text = ""
        clipboardReader.paste()
        return clipboardReader.text
    }

    function test_mainProgramSelection() {
        const dialog = makeDialog({ applyCode: "A1", status: "待审核", appName: "from the page" })
        compare([dialog.fileCode, dialog.fileHash], ["", ""])
        dialog.processes = rows()
        compare(dialog.processCount, 3)
        compare(dialog.selectedProcessIndex, 1)
        compare(dialog.fileCode, "FC-MAIN")
        compare(dialog.fileHash, mainHash)
        compare(dialog.appName, "/usr/bin/python3")

        // Reopening takes the main program's name again.
        dialog.appName = "renamed by the page"
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.appName, "/usr/bin/python3")
        compare(dialog.fileCode, "FC-MAIN")
    }

    function test_selectingARow_data() {
        return [
            { tag: "a dependency", index: 2, code: "FC-LIB", hash: "H-LIB", name: "/srv/train.py",
              selected: 2 },
            { tag: "the command-line row keeps appName", index: 0, code: "FC-ARGV",
              hash: "H-ARGV", name: "/usr/bin/python3", selected: 0 },
            { tag: "out of range", index: 7, code: "FC-ARGV", hash: "H-ARGV",
              name: "/usr/bin/python3", selected: 0 },
            { tag: "negative", index: -1, code: "FC-ARGV", hash: "H-ARGV",
              name: "/usr/bin/python3", selected: 0 }
        ]
    }

    function test_selectingARow(data) {
        const dialog = makeDialog({ processes: rows() })
        compare(dialog.appName, "/usr/bin/python3")
        dialog.selectedProcessIndex = data.index
        compare(dialog.selectedProcessIndex, data.selected)
        compare([dialog.fileCode, dialog.fileHash], [data.code, data.hash])
        compare(dialog.appName, data.name)
    }

    function test_rowsWithoutAMainProgramOrWithout() {
        const dialog = makeDialog({ appName: "tool" })
        // No row marked: row 0; a row without codes gives empty codes.
        dialog.processes = [{ fileName: "/opt/tool" }, { fileName: "/opt/lib.so", fileCode: "C2",
                                                         fileHash: "H2" }]
        compare(dialog.selectedProcessIndex, 0)
        compare([dialog.fileCode, dialog.fileHash], ["", ""])
        compare(dialog.appName, "/opt/tool")
        dialog.selectedProcessIndex = 1
        compare([dialog.fileCode, dialog.fileHash], ["C2", "H2"])
        // No rows empty both codes.
        dialog.processes = []
        compare(dialog.processCount, 0)
        compare([dialog.fileCode, dialog.fileHash], ["", ""])
        compare(dialog.appName, "/opt/lib.so", "the name stays as it was")
    }

    function test_commandLineSection_data() {
        return [
            { tag: "exact", commandLine: "/usr/bin/python3 /srv/train.py", mode: "exact",
              shown: true,
              sentence: "Exact match: the command line must match argument for argument." },
            { tag: "prefix", commandLine: "/opt/run", mode: "prefix", shown: true,
              sentence: "Prefix match: the process may append further arguments." },
            { tag: "none", commandLine: "", mode: "", shown: false, sentence: "" }
        ]
    }

    // The rows as the page gives them with the command line: its row carries it, and a request
    // without a command line has no such row.
    function test_commandLineSection(data) {
        const processes = rows()
        if (data.shown)
            Object.assign(processes[0], { fileName: data.commandLine, cmdline: data.commandLine,
                                          matchMode: data.mode })
        const dialog = openDialog({ commandLine: data.commandLine, matchMode: data.mode,
                                    processes: data.shown ? processes : processes.slice(1) })
        const section = item(dialog, "commandLineSection")
        compare(section.visible, data.shown)
        if (!data.shown)
            return
        compare(commandLineArguments(dialog).map(a => a.text), data.commandLine.split(" "))
        compare(item(dialog, "matchModeText").text, data.sentence)
        compare(item(dialog, "commandLineNote").text,
                "Arguments that name a file are pinned by content hash, so replacing that file revokes the grant. A process whose environment carries LD_PRELOAD, PYTHONPATH or similar injection variables is never exempted, whatever the command line.")
    }

    // The arguments of the command line in the box, in order.
    function commandLineArguments(dialog) {
        const box = item(dialog, "commandLineArguments")
        const found = []
        for (let i = 0; i < box.children.length; ++i) {
            if (box.children[i].objectName === "commandLineArgument")
                found.push(box.children[i])
        }
        return found
    }

    function test_longCommandLineIsNeverShortened() {
        // An argument holding a line break, quoted as the core quotes it.
        const argument = "/srv/data/segment-0123456789/".repeat(12) + "\n--final-argument"
        const longLine = "/usr/bin/python3 '" + argument + "'"
        const dialog = openDialog({ commandLine: longLine, matchMode: "exact" })
        const args = commandLineArguments(dialog)
        // Whole, with its line break drawn as a mark: the box's own wrapping is its only one.
        compare(args.map(a => a.text),
                ["/usr/bin/python3", argument.replace("\n", "\u2039U+000A\u203A")])
        const text = findChild(args[1], "argumentText")
        verify(!text.truncated)
        verify(text.lineCount > 3, "wrapped: " + text.lineCount)
        verify(args[1].width <= 432)
    }

    function test_fieldsAndTitle() {
        const dialog = openDialog({ applyCode: "A-7", status: "待审核", creator: "",
                                    instanceName: "lab", appliedTime: "2026-05-27 14:58",
                                    expireAt: 0, processes: rows(), showActionButtons: true })
        compare(dialog.title, "App Whitelist Application")
        const value = n => findChild(item(dialog, n), "fieldValue").text
        compare(value("applyCodeField"), "A-7")
        compare(value("applicantField"), "-", "an empty value shows -")
        compare(value("instanceNameField"), "lab")
        compare(value("appliedTimeField"), "2026-05-27 14:58")
        compare(value("appNameField"), "/usr/bin/python3")
        compare(findChild(item(dialog, "appNameField"), "fieldValue").elide, Text.ElideRight)
        compare(value("expiryField"), "Permanent")
        compare(findChild(item(dialog, "statusField"), "fieldBadge").displayText, "Pending Review")
        const labels = ["applyCodeField", "statusField", "applicantField", "instanceNameField",
                        "appliedTimeField", "appNameField", "expiryField"].map(
            n => findChild(item(dialog, n), "fieldLabel").text)
        compare(labels, ["Application No.", "Status", "Applicant",
                         "Security Domain Instance Name", "Application Time",
                         "Application Name", "Authorized Until"])
        dialog.status = "已授权"
        compare(dialog.title, "App Whitelist Details")
        verify(!item(dialog, "actionButtons").visible)
    }

    function test_fileRowNames() {
        const dialog = openDialog({ appName: "fallback-app", processes: rows().concat([
            { fileName: "", fileHash: "" },
            { fileName: "", isMaster: true }
        ]) })
        const names = fileRows(dialog).map(r => findChild(r, "fileNameText").text)
        compare(names, ["Command line: /usr/bin/python3 /srv/train.py --epochs 3",
                        "Main program: /usr/bin/python3", "/srv/train.py",
                        "/usr/bin/python3", "Main program: -"])
        const hashes = fileRows(dialog).map(r => findChild(r, "hashText").text)
        compare(hashes, ["H-ARGV", mainHash, "H-LIB", "-", "-"])
        compare(fileRows(dialog).map(r => findChild(r, "copyHashButton").visible),
                [true, true, true, false, false])
        compare(findChild(fileRows(dialog)[1], "hashText").elide, Text.ElideMiddle)
        verify(findChild(fileRows(dialog)[1], "hashText").truncated, "a long hash is elided")
    }

    function test_fileTableHeightAndEmpty() {
        const many = []
        for (let i = 0; i < 8; ++i)
            many.push({ fileName: "/lib/f" + i + ".so", fileHash: "h" + i, fileCode: "c" + i })
        const dialog = openDialog({ processes: many })
        const list = item(dialog, "fileList")
        compare(list.height, 5 * 36, "five rows show")
        verify(list.contentHeight >= 8 * 36 - 1)
        verify(!item(dialog, "noFilesText").visible)
        dialog.processes = many.slice(0, 2)
        compare(list.height, 2 * 36)
        dialog.processes = []
        verify(item(dialog, "noFilesText").visible)
        compare(item(dialog, "noFilesText").text, "No data")
    }

    function test_copyHashShowsACheckMark() {
        const dialog = openDialog({ processes: rows() })
        const row = fileRows(dialog)[1]
        const button = findChild(row, "copyHashButton")
        compare(String(button.source), "qrc:/icons/icon-copy.svg")
        compare(findChild(row, "copiedTimer").interval, 1500)
        clipboardReader.text = "something else"
        clipboardReader.selectAll()
        clipboardReader.copy()
        mouseClick(button)
        compare(clipboardText(), mainHash)
        compare(String(button.source), "qrc:/icons/icon-check-success.svg")
        wait(1000)
        compare(String(button.source), "qrc:/icons/icon-check-success.svg", "still after 1 s")
        tryVerify(() => String(button.source) === "qrc:/icons/icon-copy.svg", 3000)
        verify(dialog.opened, "copying keeps the dialog open")
        compare(approveSpy.count + rejectSpy.count, 0)
    }

    function test_hashBubble() {
        const dialog = openDialog({ processes: rows() })
        const bubble = item(dialog, "hashBubble")
        verify(!bubble.visible)
        const hash = findChild(fileRows(dialog)[1], "hashText")
        mouseMove(hash, 40, hash.height / 2)
        tryCompare(bubble, "visible", true)
        compare(findChild(bubble, "hashBubbleText").text, mainHash)
        const pointer = hash.mapToItem(dialog.contentItem, 40, hash.height / 2)
        // Its arrow 14 pixels above the pointer, and under it; inside the dialog.
        fuzzyCompare(bubble.y + bubble.height, pointer.y - 14, 1)
        const arrow = findChild(bubble, "hashBubbleArrow")
        const arrowCentre = bubble.x + arrow.x + arrow.width / 2
        fuzzyCompare(arrowCentre, pointer.x, 1)
        verify(bubble.x >= 8 && bubble.x + bubble.width <= dialog.contentItem.width - 8)
        verify(bubble.width <= dialog.width - 24)
        mouseMove(testCase, 2, 2)
        tryCompare(bubble, "visible", false)
        // The empty hash offers no bubble.
        const none = openDialog({ processes: [{ fileName: "/opt/x", fileHash: "" }] })
        const empty = findChild(fileRows(none)[0], "hashText")
        mouseMove(empty, 20, empty.height / 2)
        wait(50)
        verify(!item(none, "hashBubble").visible)
    }

    function test_decisionButtons() {
        const dialog = openDialog({ status: "待审核", showActionButtons: true, processes: rows() })
        verify(item(dialog, "actionButtons").visible)
        tryVerify(() => dialog.approvalReady)
        mouseClick(item(dialog, "approveButton"))
        compare(approveSpy.count, 1)
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        mouseClick(item(dialog, "rejectButton"))
        compare(rejectSpy.count, 1)
        tryCompare(dialog, "visible", false)
        // The codes a decision acts on are the main program's.
        compare([dialog.fileCode, dialog.fileHash], ["FC-MAIN", mainHash])

        const notOffered = openDialog({ status: "待审核", showActionButtons: false })
        verify(!item(notOffered, "actionButtons").visible)
        const decided = openDialog({ status: "已拒绝", showActionButtons: true })
        verify(!decided.shouldShowActionButtons)
        verify(!item(decided, "actionButtons").visible)
    }
}
