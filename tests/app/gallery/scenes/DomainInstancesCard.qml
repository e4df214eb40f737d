import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// DomainInstancesCard on the domain detail page's grey, with eight instances: every status word
// an instance can carry (pages 1 to 3, states "page2" and "page3") and long names and
// applicants shortened to 6 and 6 display units. "cell-bubble" rests the pointer on a shortened
// instance name, "applicant-bubble" on a shortened applicant; "empty" has no instance;
// "value-ends": instance names and applicants holding an ideographic space, a no-break space, a
// byte-order mark or a braille blank at an end, each drawn with its marks.
Rectangle {
    id: scene

    // The cell the pointer rests on ({row, name}; the middle of a badge, near the start of a
    // text), none by default.
    property var hoverTarget: null
    property bool ready: false
    readonly property var visibleUsers: [
        { account: "zhang.wei@example.cn", authUserId: "u-zhang", authUserName: "张伟（数据分析部）" }
    ]
    property var rows: [
        { instanceCode: "INS-0001", instanceName: "financial-reporting-archive-2026",
          status: "待审核", creatorUserId: "u-zhang", createdAt: "2026-05-27T14:58:09" },
        { instanceCode: "INS-0002", instanceName: "安全计算实例（华东区域生产环境）",
          status: "已授权", creatorUserName: "li.na@example.cn",
          createdAt: "2026-05-26T09:12:40" },
        { instanceCode: "INS-0003", instanceName: "model-training", status: "已拒绝",
          creatorUserName: "wang", createdAt: "2026-05-25T18:03:00" },
        { instanceCode: "INS-0004", instanceName: "etl-nightly", status: "运行中",
          creatorUserName: "chen", createdAt: "2026-05-24T08:00:00" },
        { instanceCode: "INS-0005", instanceName: "quarterly-close", status: "已结束",
          creatorUserName: "zhao", createdAt: "2026-05-20T11:30:00" },
        { instanceCode: "INS-0006", instanceName: "sandbox", status: "已暂停",
          creatorUserName: "sun", createdAt: "2026-05-18T16:45:00" },
        { instanceCode: "INS-0007", instanceName: "legacy-import", status: "已过期",
          creatorUserName: "zhou", createdAt: "2026-04-02T10:00:00" },
        { instanceCode: "INS-0008", instanceName: "unknown-state", status: "未知状态(9)",
          creatorUserName: "wu", createdAt: "2026-03-15T07:20:00" }
    ]

    width: 1040
    height: 340
    color: Theme.Colors.backgroundGray

    function cell(row, name) {
        const repeater = find(card, "rowRepeater")
        return find(repeater.itemAt(row), name)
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
            name: "page3"
            PropertyChanges { target: card; currentPage: 3 }
        },
        State {
            name: "cell-bubble"
            PropertyChanges { target: scene; hoverTarget: ({ row: 1, name: "nameCell" }) }
        },
        State {
            name: "applicant-bubble"
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "applicantCell" }) }
        },
        State {
            name: "empty"
            PropertyChanges { target: scene; rows: [] }
        },
        State {
            name: "value-ends"
            PropertyChanges {
                target: scene
                rows: [
                    { instanceCode: "INS-0007", instanceName: "\u3000ledger\u3000",
                      status: "待审核", creatorUserName: "carol\uFEFF",
                      createdAt: "2026-05-27T14:58:09" },
                    { instanceCode: "INS-0008", instanceName: "\u2800sandbox",
                      status: "已授权", creatorUserName: "dave\u00A0",
                      createdAt: "2026-05-26T09:12:40" }
                ]
            }
        }
    ]

    DomainInstancesCard {
        id: card
        x: 24
        y: 24
        width: scene.width - 48
        instances: scene.rows
        visibleUsers: scene.visibleUsers
    }
}
