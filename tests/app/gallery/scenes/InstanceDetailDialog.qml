import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// InstanceDetailDialog over the domain detail page: an application pending review, seen by the
// domain's creator with "Reject" and "Approve" (default); "not-allowed": the same while another
// decision runs (buttons shown disabled); "decided": an authorised instance with its expiry,
// without buttons; "permanent": authorised for good, in the plain title; "long-values": an instance
// number and a creator too long for their columns; "long-values-bubble": the pointer on the cut
// creator; "hidden-characters": a creator with a direction override and a Hangul filler and an
// instance number with a zero-width space, drawn as marks under the dialog's notice; "value-ends":
// an instance number and a creator with an ideographic space and a byte-order mark at an end, drawn
// with their marks; "changed": the application changed while the dialog was open (another creator),
// with the line saying so.
Rectangle {
    id: scene

    property bool settled: false
    property bool hoverCreator: false
    readonly property bool ready: dialog.opened && settled

    width: 900
    height: 560
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "not-allowed"
            PropertyChanges { target: dialog; allowApproveReject: false }
        },
        State {
            name: "decided"
            PropertyChanges {
                target: dialog
                status: "已授权"
                // 2026-11-27 14:58 in Shanghai.
                expireAt: 1795762680000
            }
        },
        State {
            name: "long-values"
            PropertyChanges {
                target: dialog
                instanceId: "INS-20260527-000000000001-quarterly-financial-reporting-consolidation"
                creator: "张伟（数据分析部，亚太区季度财务报告合并小组） "
                         + "zhang.wei@research-data.example.cn"
            }
        },
        State {
            name: "long-values-bubble"
            extend: "long-values"
            PropertyChanges { target: scene; hoverCreator: true }
        },
        State {
            name: "hidden-characters"
            PropertyChanges {
                target: dialog
                instanceId: "INS-20260527\u200B-0001"
                creator: "bob\u202Eevil\u3164"
            }
        },
        State {
            name: "value-ends"
            PropertyChanges {
                target: dialog
                instanceId: "\u3000INS-0007"
                creator: "carol\uFEFF"
            }
        },
        State {
            name: "changed"
            PropertyChanges {
                target: dialog
                creator: "mallory"
            }
            // The dialog follows its new values, as the page has it follow a reload (once the
            // state's values are in).
            StateChangeScript {
                script: Qt.callLater(() => dialog.review.follow(dialog.shownValues()))
            }
        },
        State {
            name: "permanent"
            PropertyChanges {
                target: dialog
                status: "运行中"
                isApproverView: false
                showActionButtons: false
                expireAt: 0
            }
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Security domain: research-data"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    InstanceDetailDialog {
        id: dialog
        // The values the request was opened with, looked at; the shots show the approval armed.
        review.armingTime: 0
        Component.onCompleted: review.begin(shownValues())
        instanceId: "INS-20260527-000000000001-financial-reporting"
        status: "待审核"
        creator: "张伟（数据分析部） zhang.wei@example.cn"
        instanceSize: "500.00 MB"
        appliedTime: "2026-05-27 14:58"
        expireAt: undefined
        showActionButtons: true
        isApproverView: true
        visible: true
    }

    TestEvent {
        id: events
    }

    // The pointer acts once the first frame has shown the laid-out dialog; the shot waits for
    // the bubble (150 ms) to show.
    Connections {
        target: scene.Window.window
        enabled: dialog.opened && !scene.settled && !settleTimer.running

        function onFrameSwapped() {
            if (!scene.hoverCreator) {
                scene.settled = true
                return
            }
            const value = scene.find(scene.find(dialog.contentItem, "creatorField"), "fieldValue")
            events.mouseMove(value, 120, value.height / 2, -1, Qt.NoButton)
            settleTimer.start()
        }
    }

    Timer {
        id: settleTimer
        interval: 800
        onTriggered: scene.settled = true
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
}
