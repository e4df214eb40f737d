import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// ExportDetailDialog over the domain detail page: a pending export with three files and a
// ten-line reason (three lines showing), seen by the domain's creator with "Reject" and
// "Approve" (default); "other-user": the same seen by another user, without buttons; "decided":
// an authorised export with one file and no reason; "ten-files": ten files, the list at its
// largest.
Rectangle {
    id: scene

    readonly property bool ready: dialog.opened

    width: 900
    height: 760
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "other-user"
            PropertyChanges { target: dialog; isCreator: false }
        },
        State {
            name: "decided"
            PropertyChanges {
                target: dialog
                status: "已授权"
                files: ["/mnt/secure/exports/model-weights-final.bin"]
                fileSize: 734003200
                reason: ""
            }
        },
        State {
            name: "ten-files"
            PropertyChanges {
                target: dialog
                files: {
                    const list = []
                    for (let i = 1; i <= 10; ++i)
                        list.push({ fileName: "/mnt/secure/exports/part-" + i + ".csv" })
                    return list
                }
                reason: "Monthly hand-over of the partitioned export."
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

    ExportDetailDialog {
        id: dialog
        exportId: "EX20260527001"
        applicant: "张伟（数据分析部）"
        fileSize: 7332
        status: "待审核"
        applyTime: "2026-05-27T14:58:09.000+08:00"
        instanceName: "financial-reporting-archive"
        files: ["/mnt/secure/exports/季度财务报表-2026Q1-终稿.xlsx",
                { fileName: "summary.csv" },
                { filePath: "/mnt/secure/exports/a-very-long-folder-name-for-the-quarterly-close/appendix.pdf" }]
        reason: {
            const lines = []
            for (let i = 1; i <= 10; ++i)
                lines.push(i + ". Line " + i + " of the reason: the audit team needs the figures.")
            return lines.join("\n")
        }
        fileCode: "FC-EXPORT"
        fileHash: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
        isCreator: true
        visible: true
    }
}
