import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// InstanceDetailDialog over the domain detail page: an application pending review, seen by the
// domain's creator with "Reject" and "Approve" (default); "not-allowed": the same while another
// decision runs (buttons shown disabled); "decided": an authorised instance with its expiry,
// without buttons; "permanent": authorised for good, in the plain title.
Rectangle {
    id: scene

    readonly property bool ready: dialog.opened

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
}
