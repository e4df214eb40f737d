import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// DomainExportAuditCard on the domain detail page's grey, with four file-export requests: the
// three export statuses and one status word the column was not measured for (its badge cut),
// sizes with lower-case units and long names shortened to 4 and 4 display units. "page2" shows
// the second page; "cell-bubble" rests the pointer on a shortened file name, "badge-bubble" on
// the cut badge (third row); "value-ends": two requests for a "report.pdf" stored with a
// no-break space and an ideographic space at its end, an applicant with a byte-order mark and an
// instance after a braille blank, each drawn with its marks.
Rectangle {
    id: scene

    // The cell the pointer rests on ({row, name}; the middle of a badge, near the start of a
    // text), none by default.
    property var hoverTarget: null
    property bool ready: false

    width: 1040
    height: 340
    color: Theme.Colors.backgroundGray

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
            PropertyChanges { target: scene; hoverTarget: ({ row: 0, name: "fileNameCell" }) }
        },
        State {
            name: "badge-bubble"
            PropertyChanges { target: scene; hoverTarget: ({ row: 2, name: "statusBadge" }) }
        },
        State {
            name: "value-ends"
            PropertyChanges {
                target: card
                audits: [
                    { applyCode: "APS2", applicantUserName: "bob\uFEFF",
                      fileName: "report.pdf\u00A0", fileSize: 73418, instanceName: "\u2800ledger", status: "待审核",
                      applyTime: "2026-05-27T14:58:09" },
                    { applyCode: "APS3\u3000", applicantUserName: "carol",
                      fileName: "report.pdf\u3000", fileSize: 251904, instanceName: "trial",
                      applyTime: "2026-05-27T14:58:09", status: "待审核" }
                ]
            }
        }
    ]

    DomainExportAuditCard {
        id: card
        x: 24
        y: 24
        width: scene.width - 48
        audits: [
            { applyCode: "EX20260527001", applicantUserName: "张伟（数据分析部）",
              fileName: "季度财务报表-2026Q1-终稿.xlsx", fileSize: 7332,
              instanceName: "financial-reporting-archive", applyTime: "2026-05-27T14:58:09",
              status: "待审核" },
            { applyCode: "EX20260526002", applicantUserName: "li.na", fileName: "model.bin",
              fileSize: 1536, instanceName: "model-training", applyTime: "2026-05-26T10:01:00",
              status: "已授权" },
            { applyCode: "EX20260524004", applicantUserName: "chen", fileName: "report.pdf",
              fileSize: 512, instanceName: "reporting", applyTime: "2026-05-24T22:10:00",
              status: "未知状态(4294967295)" },
            { applyCode: "EX20260525003", applicantUserName: "wang", fileName: "dump.sql",
              fileSize: 734003200, instanceName: "sandbox", applyTime: "2026-05-25T08:30:00",
              status: "已拒绝" }
        ]
    }
}
