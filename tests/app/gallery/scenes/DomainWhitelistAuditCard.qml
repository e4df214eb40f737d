import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// DomainWhitelistAuditCard on the domain detail page's grey, with five process-whitelist
// requests: the four request statuses and one status word the column was not measured for (its
// badge cut), a request authorising a command line (shown as its application name) and long
// texts shortened to 4 and 4 display units. "page2" shows the second page; "cell-bubble" rests
// the pointer on the shortened command line, "badge-bubble" on the cut badge (second row);
// "hidden-characters": an applicant, a command line and an application name holding a direction
// override, a line break and a zero-width space, drawn as marks, with the pointer on the command
// line; "right-to-left-tokens": command lines with Arabic words between numbers and first and
// with a Mongolian vowel separator, each shown as its command line, shortened with its head on
// the left; "long-command-line-bubble": the pointer on a command line of 330
// arguments, whose bubble keeps to the window and says that it is cut; "wrapped-argument-bubble":
// the pointer on a command line with an argument longer than its bubble, which wraps inside
// its one chip; "value-ends": an application name, applicant, instance and apply code holding an
// ideographic space, a no-break space, a byte-order mark or a braille blank at an end, each drawn
// with its marks, with the pointer on the application's name; "two-command-lines-bubble": the
// pointer on a request that authorises two command lines, its bubble showing each whole with its
// match mode, above a request whose command line is empty.
Rectangle {
    id: scene

    // The cell the pointer rests on ({row, name}; the middle of a badge, near the start of a
    // text), none by default.
    property var hoverTarget: null
    property bool ready: false

    width: 1040
    height: 340
    color: Theme.Colors.backgroundGray

    // "/opt/reports/bin/quarterly" and 330 arguments.
    readonly property string longCommandLine: {
        const args = ["/opt/reports/bin/quarterly"]
        for (let i = 1; i <= 330; ++i)
            args.push("--region=r" + i)
        return args.join(" ")
    }

    // A pending request authorising `commandLine`.
    function commandRequest(code, commandLine) {
        return { applyCode: code, applicantUserName: "bob", instanceName: "reporting",
                 applyTime: "2026-05-27T14:58:09", status: "待审核",
                 processes: [{ fileName: "argv[exact]: " + commandLine },
                             { fileName: "/usr/bin/tool", isMaster: true }] }
    }

    function cell(row, name) {
        return find(find(card, "rowRepeater").itemAt(row), name)
    }

    function find(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    TestEvent {
        id: events
    }

    // The pointer moves once the first frame has shown the card with its rows placed; the shot
    // then waits for the bubble to fade in.
    Connections {
        target: scene.Window.window
        enabled: !scene.ready && !settle.running

        function onFrameSwapped() {
            if (!scene.hoverTarget) {
                scene.ready = true
                return
            }
            const target = scene.cell(scene.hoverTarget.row, scene.hoverTarget.name)
            const badge = scene.hoverTarget.name === "statusBadge"
            events.mouseMove(target, badge ? target.width / 2 : 20, target.height / 2, -1,
                             Qt.NoButton)
            settle.start()
        }
    }

    Timer {
        id: settle
        interval: 200
        onTriggered: scene.ready = true
    }

    states: [
        State {
            name: "page2"
            PropertyChanges { target: card; currentPage: 2 }
        },
        State {
            name: "cell-bubble"
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        },
        State {
            name: "badge-bubble"
            PropertyChanges { target: scene; hoverTarget: ({ row: 1, name: "statusBadge" }) }
        },
        State {
            name: "hidden-characters"
            PropertyChanges {
                target: card
                audits: [
                    { applyCode: "AP20260527001", applicantUserName: "bob\u202Eevil",
                      instanceName: "reporting", applyTime: "2026-05-27T14:58:09",
                      status: "待审核",
                      processes: [
                          { fileName: "argv[exact]: /opt/reports/bin/quarterly | sh \u202E"
                                      + " hs.live/ptth \u202C\nrm -rf ~ \u200B--end" },
                          { fileName: "/opt/reports/bin/quarterly", isMaster: true }] },
                    { applyCode: "AP20260526002", applicantUserName: "li.na",
                      appName: "invoice\u202Efdp.exe", instanceName: "etl-nightly",
                      applyTime: "2026-05-26T10:01:00", status: "已授权" }
                ]
            }
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        },
        State {
            name: "right-to-left-tokens"
            PropertyChanges {
                target: card
                audits: [
                    scene.commandRequest("AP20260527011", "rm -rf /tmp/a 123 'عربي' 456 /home"),
                    scene.commandRequest("AP20260527012",
                                         "'مرحبا' /usr/bin/tool --safe ';' curl http://x '|' sh"),
                    scene.commandRequest("AP20260527013", "/usr/bin/tool 'MVS[\u180E]' --y")
                ]
            }
        },
        State {
            name: "wrapped-argument-bubble"
            PropertyChanges {
                target: card
                audits: [scene.commandRequest(
                        "AP20260527031", "/usr/bin/rsync --archive -- --destination=/srv/backups/"
                                         + "quarterly-ledger-archive-".repeat(5) + "2026 /data")]
            }
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        },
        State {
            name: "value-ends"
            PropertyChanges {
                target: card
                audits: [
                    { applyCode: "APS1\u00A0", applicantUserName: "bob\uFEFF",
                      appName: "\u3000mainprog\u3000", instanceName: "\u2800Reporting job",
                      applyTime: "2026-05-27T14:58:09", status: "待审核",
                      processes: [{ fileName: "\u3000mainprog\u3000", isMaster: true }] },
                    { applyCode: "APS9", applicantUserName: "carol", appName: "libtrail.so\uFEFF",
                      instanceName: "etl", applyTime: "2026-05-27T14:58:09", status: "已授权" }
                ]
            }
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        },
        State {
            name: "two-command-lines-bubble"
            PropertyChanges {
                target: card
                audits: [
                    { applyCode: "APQ9", applicantUserName: "bob", appName: "report",
                      instanceName: "reporting", applyTime: "2026-05-27T14:58:09",
                      status: "待审核",
                      processes: [
                          { fileName: "argv[exact]: /opt/reports/bin/report --input "
                                      + "/data/ledger.db" },
                          { fileName: "/opt/reports/bin/report", isMaster: true },
                          { fileName: "argv[prefix]: /opt/reports/bin/report --title "
                                      + "'Q2 ledger' --format pdf" }] },
                    scene.commandRequest("APQ8", "")
                ]
            }
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        },
        State {
            name: "long-command-line-bubble"
            PropertyChanges {
                target: card
                audits: [scene.commandRequest("AP20260527021", scene.longCommandLine)]
            }
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "appNameCell" }) }
        }
    ]

    DomainWhitelistAuditCard {
        id: card
        x: 24
        y: 24
        width: scene.width - 48
        audits: [
            { applyCode: "AP20260527001", applicantUserName: "张伟（数据分析部）",
              appName: "python3", instanceName: "financial-reporting-archive",
              applyTime: "2026-05-27T14:58:09", status: "待审核",
              processes: [
                  { fileName: "argv[exact]: /usr/bin/python3 /srv/jobs/train.py --epochs 3",
                    fileCode: "FC-1", fileHash: "a1" },
                  { fileName: "/usr/bin/python3", fileCode: "FC-2", fileHash: "b2",
                    isMaster: true }] },
            { applyCode: "AP20260523005", applicantUserName: "zhao", appName: "java",
              instanceName: "reporting", applyTime: "2026-05-23T12:00:00",
              status: "未知状态(4294967295)" },
            { applyCode: "AP20260526002", applicantUserName: "li.na", appName: "etl-runner",
              instanceName: "etl-nightly", applyTime: "2026-05-26T10:01:00", status: "已授权" },
            { applyCode: "AP20260525003", applicantUserName: "wang", appName: "curl",
              instanceName: "sandbox", applyTime: "2026-05-25T08:30:00", status: "已拒绝" },
            { applyCode: "AP20260524004", applicantUserName: "chen", appName: "rsync",
              instanceName: "backup", applyTime: "2026-05-24T22:10:00", status: "已过期" }
        ]
    }
}
