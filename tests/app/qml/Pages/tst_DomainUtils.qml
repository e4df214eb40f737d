import QtQuick
import QtTest
import "qrc:/Coffrel/Pages/DomainUtils.js" as DomainUtils

// The domain view script, as tables: plain functions over maps shaped like the console bridge's
// view maps; no view, no bridge.
TestCase {
    name: "DomainUtils"

    function test_trimTextAndToJsArray() {
        compare(DomainUtils.trimText(undefined), "")
        compare(DomainUtils.trimText(null), "")
        compare(DomainUtils.trimText("  a b \n"), "a b")
        compare(DomainUtils.trimText(0), "0")
        compare(DomainUtils.trimText(false), "false")

        // Trimmed only to find the first value that is not empty: the value goes on as stored.
        const row = { blank: " \u3000", kept: "\u3000x\u00A0", other: "y" }
        compare(DomainUtils.firstValue(row, ["missing", "blank", "kept", "other"]), "\u3000x\u00A0")
        compare(DomainUtils.firstText(row, ["missing", "blank", "kept", "other"]), "x")
        compare(DomainUtils.firstValue(row, ["blank"]), "")
        compare(DomainUtils.firstValueOf([null, " ", "\uFEFFz", "w"]), "\uFEFFz")
        compare(DomainUtils.firstOf([null, " ", "\uFEFFz", "w"]), "z")
        compare(DomainUtils.textOf(undefined), "")
        compare(DomainUtils.textOf(" 7 "), " 7 ")

        const list = [1, 2]
        const copy = DomainUtils.toJsArray(list)
        compare(copy, [1, 2])
        copy.push(3)
        compare(list, [1, 2], "a copy, not the list itself")
        compare(DomainUtils.toJsArray({ "length": 2, "0": "a", "1": "b" }), ["a", "b"])
        compare(DomainUtils.toJsArray({ "length": 0 }), [])
        compare(DomainUtils.toJsArray({ "length": -1 }), [])
        compare(DomainUtils.toJsArray({ "length": "2", "0": "a" }), [])
        compare(DomainUtils.toJsArray({ "a": 1 }), [])
        compare(DomainUtils.toJsArray("abc"), [])
        compare(DomainUtils.toJsArray(5), [])
        compare(DomainUtils.toJsArray(null), [])
        compare(DomainUtils.toJsArray(undefined), [])
        compare(DomainUtils.toJsArray(false), [])
    }

    function test_normalizeInstanceStatus_data() {
        return [
            { tag: "number 5", value: 5, want: "已暂停" },
            { tag: "text 0", value: "0", want: "待审核" },
            { tag: "1", value: 1, want: "已授权" },
            { tag: "2", value: 2, want: "已拒绝" },
            { tag: "3", value: 3, want: "运行中" },
            { tag: "4", value: 4, want: "已结束" },
            { tag: "6", value: "6", want: "已过期" },
            { tag: "12 with blanks", value: " 12 ", want: "未知状态(12)" },
            { tag: "7", value: 7, want: "未知状态(7)" },
            { tag: "status word", value: "运行中", want: "运行中" },
            { tag: "word with blanks", value: " 已授权 ", want: "已授权" },
            { tag: "digits and letters", value: "5a", want: "5a" },
            { tag: "negative number", value: -1, want: "-1" },
            { tag: "empty", value: "", want: "" },
            { tag: "blank", value: "  ", want: "" },
            { tag: "null", value: null, want: "" },
            { tag: "undefined", value: undefined, want: "" }
        ]
    }

    function test_normalizeInstanceStatus(data) {
        compare(DomainUtils.normalizeInstanceStatus(data.value), data.want)
    }

    // Each case lists the keys it checks; the other keys of the result are not looked at.
    function test_normalizeInstance_data() {
        return [
            { tag: "bridge map", raw: { instanceCode: "I1", instanceName: "lab", instanceStatus: 3,
                                        volumnSize: 100, creatorUserId: "u1",
                                        creatorUserName: "alice", totalRunTime: 12,
                                        expireAt: 0 },
              want: { id: "I1", instanceCode: "I1", name: "lab", instanceName: "lab",
                      status: "运行中", size: 100, creatorUserId: "u1",
                      creatorUserName: "alice", authUserId: "", applicantAccount: "alice",
                      user: "alice", duration: 12, expireAt: 0, instanceStatus: 3 } },
            { tag: "id and name keys", raw: { id: "X", name: "n" },
              want: { id: "X", instanceCode: "X", name: "n", instanceName: "n" } },
            { tag: "snake-case keys", raw: { instance_code: "S1", instance_name: "snake" },
              want: { id: "S1", instanceCode: "S1", name: "snake", instanceName: "snake" } },
            { tag: "id wins over instanceCode for id", raw: { id: "A", instanceCode: "B" },
              want: { id: "A", instanceCode: "B" } },
            { tag: "blank id falls back", raw: { id: "  ", instanceCode: "B" },
              want: { id: "B", instanceCode: "B" } },
            { tag: "codes and names as stored",
              raw: { instanceCode: "\u3000I1", instanceName: "lab\u00A0", creatorUserName: " ann",
                     creatorUserId: "u1\uFEFF" },
              want: { id: "\u3000I1", instanceCode: "\u3000I1", name: "lab\u00A0",
                      instanceName: "lab\u00A0", creatorUserName: " ann",
                      applicantAccount: " ann", user: " ann", creatorUserId: "u1\uFEFF" } },
            { tag: "status key wins, even empty", raw: { status: "", instanceStatus: 1 },
              want: { status: "" } },
            { tag: "status code text", raw: { status: "0" }, want: { status: "待审核" } },
            { tag: "size key wins", raw: { size: 5, volumnSize: 7 }, want: { size: 5 } },
            { tag: "no size", raw: {}, want: { size: undefined, duration: undefined } },
            { tag: "duration key wins", raw: { duration: "3个月", totalRunTime: 9 },
              want: { duration: "3个月" } },
            { tag: "creator id from authUserId", raw: { authUserId: "a1", creator: "c1" },
              want: { creatorUserId: "a1", authUserId: "a1", user: "a1" } },
            { tag: "creator id from creator", raw: { creator: "c1", userId: "u9" },
              want: { creatorUserId: "c1", authUserId: "", user: "c1" } },
            { tag: "creator id from userId", raw: { userId: "u9" },
              want: { creatorUserId: "u9", user: "u9" } },
            { tag: "creator name from creatorName", raw: { creatorName: "bob",
                                                             authUserName: "b" },
              want: { creatorUserName: "bob", applicantAccount: "bob", user: "bob" } },
            { tag: "creator name from authUserName", raw: { authUserName: "carol" },
              want: { creatorUserName: "carol", applicantAccount: "carol" } },
            { tag: "applicant from account", raw: { account: "dave@x" },
              want: { creatorUserName: "", applicantAccount: "dave@x", user: "dave@x" } },
            { tag: "own applicant and user kept", raw: { applicantAccount: "acc", user: "usr",
                                                         creatorUserName: "name" },
              want: { applicantAccount: "acc", user: "usr", creatorUserName: "name" } },
            { tag: "nothing", raw: {},
              want: { id: "", instanceCode: "", name: "", instanceName: "", status: "",
                      creatorUserId: "", creatorUserName: "", authUserId: "",
                      applicantAccount: "", user: "" } }
        ]
    }

    function test_normalizeInstance(data) {
        const row = DomainUtils.normalizeInstance(data.raw)
        for (const key in data.want)
            compare(row[key], data.want[key], key)
    }

    function test_normalizeInstancesCopiesRows() {
        const raw = { instanceCode: "I1", instanceStatus: 0 }
        const rows = DomainUtils.normalizeInstances([raw, { id: "I2" }])
        compare(rows.length, 2)
        compare(rows[0].status, "待审核")
        compare(rows[1].instanceCode, "I2")
        verify(raw.status === undefined, "the raw row is left as it was")
        compare(DomainUtils.normalizeInstances(null), [])
        compare(DomainUtils.normalizeInstances({ length: 1, 0: { id: "L" } })[0].id, "L")
    }

    readonly property var visibleUsers: [
        { account: "alice@corp", authUserId: "u-alice", authUserName: "alice",
          displayName: "Alice A." },
        { account: "bob@corp", authUserId: "u-bob", authUserName: "", displayName: "Bob B.",
          user_name: "bobby" },
        { user_id: "u-eve", user_name: "eve" }
    ]

    function test_visibleUserMatching_data() {
        return [
            { tag: "creator id = auth user id", instance: { creatorUserId: "u-alice" },
              matches: [true, false, false], text: "alice" },
            { tag: "applicant account = account", instance: { applicantAccount: "bob@corp" },
              matches: [false, true, false], text: "bobby" },
            { tag: "user = display name", instance: { user: "Bob B." },
              matches: [false, true, false], text: "bobby" },
            { tag: "applicant user id = user_id", instance: { applicantUserId: "u-eve",
                                                              creatorUserName: "E" },
              matches: [false, false, true], text: "eve" },
            { tag: "blanks around keys", instance: { authUserId: " u-alice " },
              matches: [true, false, false], text: "alice" },
            // Any other blank or invisible end makes another id: the key of an approval would
            // go to it, so it names no visible user and shows as stored.
            { tag: "ends in U+FEFF", instance: { creatorUserId: "u-alice\uFEFF" },
              matches: [false, false, false], text: "u-alice\uFEFF" },
            { tag: "ends in U+3000", instance: { creatorUserId: "u-alice\u3000" },
              matches: [false, false, false], text: "u-alice\u3000" },
            { tag: "ends in U+00A0", instance: { authUserId: "u-alice\u00A0" },
              matches: [false, false, false], text: "u-alice\u00A0" },
            { tag: "ends in U+200B", instance: { authUserId: "u-alice\u200B" },
              matches: [false, false, false], text: "u-alice\u200B" },
            { tag: "starts with U+FEFF", instance: { user: "\uFEFFBob B." },
              matches: [false, false, false], text: "\uFEFFBob B." },
            { tag: "case differs", instance: { creatorUserId: "U-ALICE" },
              matches: [false, false, false], text: "U-ALICE" },
            { tag: "no match, name fallback", instance: { creatorUserName: "zed",
                                                          creatorUserId: "u-zed" },
              matches: [false, false, false], text: "zed" },
            { tag: "fallback order", instance: { applicantUserName: "ann", creatorUserId: "id",
                                                 user: "usr" },
              matches: [false, false, false], text: "ann" },
            { tag: "fallback to user", instance: { user: "someone" },
              matches: [false, false, false], text: "someone" },
            { tag: "empty keys match nothing", instance: { creatorUserId: "", user: "" },
              matches: [false, false, false], text: "" }
        ]
    }

    function test_visibleUserMatching(data) {
        const matches = visibleUsers.map(u => DomainUtils.visibleUserMatchesInstance(u, data.instance))
        compare(matches, data.matches)
        compare(DomainUtils.isInstanceCreatorVisibleUser(data.instance, visibleUsers),
                data.matches.indexOf(true) >= 0)
        compare(DomainUtils.resolveInstanceApplicantText(data.instance, visibleUsers), data.text)
    }

    function test_visibleUserEdges() {
        // An empty user key never equals an empty instance key.
        verify(!DomainUtils.visibleUserMatchesInstance({ account: "" }, { user: "" }))
        verify(!DomainUtils.visibleUserMatchesInstance(null, { user: "x" }))
        verify(!DomainUtils.visibleUserMatchesInstance({ account: "x" }, null))
        verify(!DomainUtils.isInstanceCreatorVisibleUser({ user: "x" }, null))
        compare(DomainUtils.resolveInstanceApplicantText({ user: "x" }, undefined), "x")
        // The first matching user names the applicant.
        compare(DomainUtils.resolveInstanceApplicantText(
                    { user: "same" }, [{ account: "same", authUserName: "first" },
                                       { account: "same", authUserName: "second" }]), "first")
        // A matching user without a name shows the instance's own fallback.
        compare(DomainUtils.resolveInstanceApplicantText({ creatorUserId: "u1" },
                                                         [{ authUserId: "u1" }]), "u1")
        // The name as stored: the instance's card and dialog draw it.
        compare(DomainUtils.visibleUserText({ authUserName: " n " }, "f"), " n ")
        compare(DomainUtils.visibleUserText({ authUserName: " ", user_name: "\u3000un" }, "f"),
                "\u3000un")
        compare(DomainUtils.visibleUserText({ user_name: "un" }, "f"), "un")
        compare(DomainUtils.visibleUserText({}, "f"), "f")
        compare(DomainUtils.visibleUserText(null, undefined), "")
    }

    function test_parseArgvDisplay_data() {
        return [
            { tag: "exact", name: "argv[exact]: /usr/bin/python3 train.py --epochs 3",
              want: { matchMode: "exact", cmdline: "/usr/bin/python3 train.py --epochs 3" } },
            { tag: "prefix", name: "argv[prefix]: /opt/tool run",
              want: { matchMode: "prefix", cmdline: "/opt/tool run" } },
            { tag: "several lines", name: "argv[exact]: /bin/sh -c\necho one\necho two",
              want: { matchMode: "exact", cmdline: "/bin/sh -c\necho one\necho two" } },
            { tag: "tab as the white space", name: "argv[prefix]:\t/bin/ls",
              want: { matchMode: "prefix", cmdline: "/bin/ls" } },
            { tag: "a second blank stays in the command line", name: "argv[exact]:  x",
              want: { matchMode: "exact", cmdline: " x" } },
            // Whatever the command line holds, to its last character.
            { tag: "Mongolian vowel separator", name: "argv[exact]: /usr/bin/tool MVS[\u180E] --y",
              want: { matchMode: "exact", cmdline: "/usr/bin/tool MVS[\u180E] --y" } },
            { tag: "soft hyphen", name: "argv[exact]: /usr/bin/tool MVS[\u00AD] --y",
              want: { matchMode: "exact", cmdline: "/usr/bin/tool MVS[\u00AD] --y" } },
            { tag: "separators and a next line", name: "argv[prefix]: a\u2028b\u2029c\u0085d",
              want: { matchMode: "prefix", cmdline: "a\u2028b\u2029c\u0085d" } },
            { tag: "blanks at the end stay", name: "argv[exact]: /bin/ls \u00A0\t\n",
              want: { matchMode: "exact", cmdline: "/bin/ls \u00A0\t\n" } },
            { tag: "blanks before the word are left out", name: " \targv[prefix]: /bin/ls",
              want: { matchMode: "prefix", cmdline: "/bin/ls" } },
            { tag: "U+180E is no white space", name: "argv[exact]:\u180E/bin/ls", want: null },
            { tag: "another word", name: "argv[partial]: /bin/ls", want: null },
            { tag: "upper case", name: "argv[EXACT]: /bin/ls", want: null },
            { tag: "no white space", name: "argv[exact]:/bin/ls", want: null },
            { tag: "not at the start", name: "x argv[exact]: /bin/ls", want: null },
            { tag: "plain file", name: "/usr/bin/python3", want: null },
            { tag: "empty", name: "", want: null },
            { tag: "null", name: null, want: null }
        ]
    }

    function test_parseArgvDisplay(data) {
        compare(DomainUtils.parseArgvDisplay(data.name), data.want)
    }

    function names(entries) {
        return entries.map(e => e.fileName)
    }

    function test_resolveWhitelistProcessesByRow_sources_data() {
        return [
            { tag: "processes", row: { processes: [{ fileName: "a" }], rawFiles: [{ fileName: "r" }] },
              want: ["a"] },
            { tag: "empty processes, rawFiles", row: { processes: [], rawFiles: [{ fileName: "r" }] },
              want: ["r"] },
            { tag: "rawFiles", row: { rawFiles: [{ fileName: "r" }], filePaths: [{ path: "/p" }] },
              want: ["r"] },
            { tag: "filePaths", row: { filePaths: [{ path: "/opt/x/run.sh" }] }, want: ["run.sh"] },
            { tag: "none", row: { appName: "lonely" }, want: [] },
            { tag: "no row", row: null, want: [] }
        ]
    }

    function test_resolveWhitelistProcessesByRow_sources(data) {
        compare(names(DomainUtils.resolveWhitelistProcessesByRow(data.row)), data.want)
    }

    function test_resolveWhitelistProcessesByRow_fileNames_data() {
        return [
            { tag: "fileName", element: { fileName: "f", masterFileName: "m", appName: "a" },
              name: "f", master: "m" },
            { tag: "masterFileName", element: { masterFileName: "m", appName: "a" },
              name: "m", master: "m" },
            { tag: "appName", element: { appName: "a" }, name: "a", master: "a" },
            { tag: "Windows path", element: { filePath: "C:\\Program Files\\Tool\\tool.exe" },
              name: "tool.exe", master: "tool.exe" },
            { tag: "mixed separators", element: { path: "D:\\data/bin\\run.bat" },
              name: "run.bat", master: "run.bat" },
            { tag: "path ending in a separator", element: { filePath: "C:\\tools\\" },
              name: "C:\\tools\\", master: "C:\\tools\\" },
            { tag: "nothing", element: {}, name: "", master: "" }
        ]
    }

    function test_resolveWhitelistProcessesByRow_fileNames(data) {
        const entries = DomainUtils.resolveWhitelistProcessesByRow({ processes: [data.element] })
        compare(entries.length, 1)
        compare(entries[0].fileName, data.name)
        compare(entries[0].masterFileName, data.master)
        verify(!entries[0].isCmdline)
        compare(entries[0].cmdline, "")
        compare(entries[0].matchMode, "")
    }

    function test_resolveWhitelistProcessesByRow_entries() {
        const row = { processes: [
            { fileName: "/usr/bin/python3", fileCode: "FC-PY", fileHash: "H-PY", isMaster: true,
              fileSize: 10, status: "待审核", filePath: "/usr/bin/python3" },
            { fileName: "argv[exact]: /usr/bin/python3 /srv/train.py", fileCode: "FC-ARGV1",
              hash: "H-ARGV1" },
            { fileName: "/srv/train.py", fileCode: "FC-LIB", fileHash: "H-LIB", isMaster: false },
            { masterFileName: "argv[prefix]: /opt/run\n--verbose", fileCode: "FC-ARGV2" },
            { appName: "helper", isMaster: "true" }
        ] }
        const entries = DomainUtils.resolveWhitelistProcessesByRow(row)
        // Command-line entries first, each group in the source's order.
        compare(names(entries), ["/usr/bin/python3 /srv/train.py", "/opt/run\n--verbose",
                                 "/usr/bin/python3", "/srv/train.py", "helper"])
        compare(entries.map(e => e.isCmdline), [true, true, false, false, false])
        compare(entries.map(e => e.matchMode), ["exact", "prefix", "", "", ""])
        compare(entries.map(e => e.fileCode), ["FC-ARGV1", "FC-ARGV2", "FC-PY", "FC-LIB", ""])
        compare(entries.map(e => e.fileHash), ["H-ARGV1", "", "H-PY", "H-LIB", ""])
        compare(entries.map(e => e.isMaster), [false, false, true, false, true])
        compare(entries[0].cmdline, "/usr/bin/python3 /srv/train.py")
        compare(entries[0].masterFileName, "/usr/bin/python3 /srv/train.py")
        // The element's own masterFileName is kept, even for a command-line entry.
        compare(entries[1].masterFileName, "argv[prefix]: /opt/run\n--verbose")
        compare(entries[2].filePath, "/usr/bin/python3")
        compare(entries[2].status, "待审核")
        compare(entries[3].filePath, "")
        compare(Object.keys(entries[2]).sort(),
                ["argvDisplay", "cmdline", "fileCode", "fileHash", "fileName", "filePath",
                 "isCmdline", "isMaster", "masterFileName", "matchMode", "status", "storedName"])
        // A command-line entry keeps its text as stored, tag included; no other entry has one.
        compare(entries.map(e => e.argvDisplay),
                ["argv[exact]: /usr/bin/python3 /srv/train.py", "argv[prefix]: /opt/run\n--verbose",
                 "", "", ""])

        compare(DomainUtils.whitelistCommandLine(entries),
                { cmdline: "/usr/bin/python3 /srv/train.py", matchMode: "exact" })
        // A command line is the entry's whole text after the separator; a file name, its path
        // and its hash are kept as stored, blanks at their ends included (the dialog draws
        // them as marks); a name of blanks only is no name.
        const edges = DomainUtils.resolveWhitelistProcessesByRow({ processes: [
            { fileName: " /usr/bin/tool\t", isMaster: true, fileHash: "\u3000H1\uFEFF",
              filePath: "\u00A0/usr/bin/tool" },
            { fileName: "  ", masterFileName: "argv[exact]: /usr/bin/tool MVS[\u180E] --y\u00A0" },
            { fileName: "\u3000", filePath: "/srv/lib\u2800.so " }
        ] })
        compare(names(edges), ["/usr/bin/tool MVS[\u180E] --y\u00A0", " /usr/bin/tool\t",
                               "lib\u2800.so "])
        compare(edges[1].masterFileName, " /usr/bin/tool\t")
        compare(edges[1].fileHash, "\u3000H1\uFEFF")
        compare(edges[1].filePath, "\u00A0/usr/bin/tool")
        compare(DomainUtils.whitelistCommandLine(edges),
                { cmdline: "/usr/bin/tool MVS[\u180E] --y\u00A0", matchMode: "exact" })
        compare(DomainUtils.whitelistCommandLine(entries.slice(2)), { cmdline: "", matchMode: "" })
        compare(DomainUtils.whitelistCommandLine(null), { cmdline: "", matchMode: "" })
    }

    function test_dedupeWhitelistAudits() {
        const rows = [
            { applyCode: "A1", instanceId: "I1", appName: "x", n: 1 },
            { applyCode: " A1 ", instanceId: "I2", appName: "y", n: 2 },
            { id: "A1", n: 3 },
            { applyCode: "A2", n: 4 },
            { instanceId: "I9", appName: "tool", n: 5 },
            { instanceId: " I9", appName: "tool ", n: 6 },
            { instanceId: "I9", appName: "other", n: 7 },
            { n: 8 },
            { applyCode: "", id: "", n: 9 }
        ]
        compare(DomainUtils.dedupeWhitelistAudits(rows).map(r => r.n), [1, 4, 5, 7, 8])
        compare(DomainUtils.dedupeWhitelistAudits(undefined), [])
    }

    function test_dedupeExportAudits() {
        const rows = [
            { applyCode: "E1", fileCode: "F1", n: 1 },
            { applyCode: "E1", fileCode: "F2", n: 2 },
            { applyCode: "E1", fileCode: "F1", fileHash: "other", n: 3 },
            { id: "E1", fileCode: " F2", n: 4 },
            { instanceId: "I1", fileCode: "F1", fileHash: "H1", n: 5 },
            { instanceId: "I1", fileCode: "F1", fileHash: "H2", n: 6 },
            { instanceId: "I1", fileCode: "F1", fileHash: "H1", n: 7 }
        ]
        // One apply code with two file codes: both stay; equal keys keep the first.
        compare(DomainUtils.dedupeExportAudits(rows).map(r => r.n), [1, 2, 5, 6])
    }

    function test_isDomainInactiveStatus_data() {
        return [
            { tag: "已关闭", status: "已关闭", want: true },
            { tag: "创建失败", status: " 创建失败 ", want: true },
            { tag: "停用", status: "停用", want: true },
            { tag: "已停用", status: "已停用", want: true },
            { tag: "停用中", status: "停用中", want: true },
            { tag: "正常", status: "正常", want: false },
            { tag: "empty", status: "", want: false },
            { tag: "null", status: null, want: false }
        ]
    }

    function test_isDomainInactiveStatus(data) {
        compare(DomainUtils.isDomainInactiveStatus(data.status), data.want)
    }

    function test_isCurrentUserDomainCreator_data() {
        const user = { userName: "alice", authUserId: "u-alice", displayName: "Alice" }
        return [
            { tag: "creator id", user: user, detail: { creatorUserId: "u-alice" }, want: true },
            { tag: "auth user id", user: user, detail: { authUserId: " u-alice " }, want: true },
            { tag: "user id", user: user, detail: { userId: "u-alice" }, want: true },
            { tag: "creator name", user: user, detail: { creatorUserName: "alice" }, want: true },
            { tag: "creator", user: user, detail: { creator: "alice" }, want: true },
            { tag: "display name is not a key", user: user, detail: { creator: "Alice" },
              want: false },
            { tag: "another creator", user: user, detail: { creatorUserId: "u-bob",
                                                          creator: "bob" }, want: false },
            { tag: "both empty", user: { userName: "", authUserId: "" },
              detail: { creatorUserId: "", creator: "" }, want: false },
            { tag: "no user", user: null, detail: { creatorUserId: "u-alice" }, want: false },
            { tag: "no record", user: user, detail: undefined, want: false }
        ]
    }

    function test_isCurrentUserDomainCreator(data) {
        compare(DomainUtils.isCurrentUserDomainCreator(data.user, data.detail), data.want)
    }

    function test_domainCreatorDisplayTextAndEmptyDetail() {
        compare(DomainUtils.domainCreatorDisplayText({ creatorUserName: " n ", creator: "c" }), "n")
        compare(DomainUtils.domainCreatorDisplayText({ creatorUserName: "", creator: "c" }), "c")
        compare(DomainUtils.domainCreatorDisplayText({ creatorUserId: "id", userId: "u" }), "id")
        compare(DomainUtils.domainCreatorDisplayText({ authUserId: "a", userId: "u" }), "a")
        compare(DomainUtils.domainCreatorDisplayText({ userId: "u" }), "u")
        compare(DomainUtils.domainCreatorDisplayText(null), "")

        compare(DomainUtils.emptyDomainDetail("lab", "04ab"), {
                    name: "lab", creator: "", status: "", createdAt: "", payer: "",
                    description: "", visibleUsers: [], instances: [], appWhitelistAudits: [],
                    exportAudits: [], pubKey: "04ab", isInactive: false })
        const empty = DomainUtils.emptyDomainDetail()
        compare([empty.name, empty.pubKey], ["", ""])
        empty.instances.push(1)
        compare(DomainUtils.emptyDomainDetail().instances, [], "each record has its own lists")
    }

    function test_formatPayerText_data() {
        return [
            { tag: "创建方", payer: "创建方", want: "Creator" },
            { tag: "安全域创建方", payer: "安全域创建方", want: "Creator" },
            { tag: "创建者", payer: " 创建者 ", want: "Creator" },
            { tag: "使用方", payer: "使用方", want: "User" },
            { tag: "安全域使用方", payer: "安全域使用方", want: "User" },
            { tag: "使用者", payer: "使用者", want: "User" },
            { tag: "other word", payer: " 第三方 ", want: "第三方" },
            { tag: "empty", payer: "", want: "-" },
            { tag: "null", payer: null, want: "-" },
            { tag: "creator label", payer: "创建者", labels: ["创", "使", "空"], want: "创" },
            { tag: "user label", payer: "使用方", labels: ["创", "使", "空"], want: "使" },
            { tag: "empty label", payer: "  ", labels: ["创", "使", "空"], want: "空" },
            { tag: "empty labels fall back", payer: "使用者", labels: ["", "", ""], want: "User" }
        ]
    }

    function test_formatPayerText(data) {
        const labels = data.labels || [undefined, undefined, undefined]
        compare(DomainUtils.formatPayerText(data.payer, labels[0], labels[1], labels[2]), data.want)
    }
}
