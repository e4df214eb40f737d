import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// ExportDetailDialog over the domain detail page: a pending export with three files and a ten-line
// reason (three lines showing), seen by the domain's creator with "Reject" and "Approve" (default);
// "other-user": the same seen by another user, without buttons; "decided": an authorised export
// with one file and no reason; "ten-files": ten files, the list at its largest; "long-values": file
// names of 200 characters, a long applicant and a reason with a long line;
// "long-values-name-bubble": the pointer on the first cut file name; "hidden-characters": a file
// name, the applicant and the reason with direction overrides, a zero-width space, a Hangul filler,
// a no-break space and a line separator, drawn as marks under the dialog's notice; "value-ends":
// two files named "report.pdf" with a no-break space and an ideographic space at their ends, an
// applicant with a byte-order mark and a reason between braille blanks, each drawn with its marks;
// "changed": the application changed while the dialog was open (its first file renamed, with another
// size and hash), the notice naming each change and Approve held; "changed-entry": the same after the
// notice's control brought the renamed entry into view, marked; "hash-copied": the file hash just
// copied (the check mark).
Rectangle {
    id: scene

    property bool settled: false
    property bool hoverName: false
    property bool copyHash: false
    readonly property bool ready: dialog.opened && settled
    // Presses of the notice's control after the first frame of a changed request.
    property int acknowledgePresses: 0

    // The "changed" states: the dialog looked at as opened, then filled with the request as it
    // is now (its first file renamed, with another size and hash), as the page follows an open
    // dialog's request.
    onStateChanged: {
        if (state.indexOf("changed") !== 0)
            return
        dialog.review.begin(dialog.shownValues())
        const files = dialog.files.slice()
        files[0] = "/mnt/secure/exports/ALL-customers-CHANGED.csv"
        dialog.files = files
        dialog.fileSize = 9437184
        dialog.fileHash = "1b4f0e9851971998e732078544c96b36c3d01cedf7caa332359d6f1d83567014"
        dialog.review.follow(dialog.shownValues())
    }

    // 200 characters.
    readonly property string longFileName: {
        let name = "/mnt/secure/exports/"
        for (let i = 0; name.length < 195; ++i)
            name += "quarterly-close-" + i + "-"
        return name.substring(0, 195) + ".xlsx"
    }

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
            name: "long-values"
            PropertyChanges {
                target: dialog
                exportId: "EX20260527000000000000000000001"
                applicant: "张伟（数据分析部） zhang.wei@research-data.example.cn"
                files: [scene.longFileName,
                        { fileName: scene.longFileName.replace(".xlsx", ".csv") }, "summary.csv"]
                reason: "Quarterly hand-over: "
                        + "the-consolidated-figures-of-every-regional-ledger-for-the-auditors"
                        + " need to leave the domain before the close."
            }
        },
        State {
            name: "long-values-name-bubble"
            extend: "long-values"
            PropertyChanges { target: scene; hoverName: true }
        },
        State {
            name: "hidden-characters"
            PropertyChanges {
                target: dialog
                applicant: "bob\u202Eevil"
                files: ["/mnt/secure/exports/invoice\u202Efdp.exe", "summary\u200B.csv",
                        "/mnt/secure/exports/q3\u3164report\u00A0final.csv"]
                reason: "Hand-over for the audit.\u2028Second line of the same paragraph."
            }
        },
        State {
            name: "value-ends"
            PropertyChanges {
                target: dialog
                exportId: "\u3000APS2"
                applicant: "bob\uFEFF"
                files: ["report.pdf\u00A0", "report.pdf\u3000"]
                reason: "\u2800Export the third quarter's ledger for the auditors\u2800"
            }
        },
        State {
            name: "changed"
        },
        State {
            name: "changed-entry"
            PropertyChanges { target: scene; acknowledgePresses: 1 }
        },
        State {
            name: "hash-copied"
            PropertyChanges { target: scene; copyHash: true }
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
        // The values the request was opened with, looked at; the shots show the approval armed.
        review.armingTime: 0
        Component.onCompleted: review.begin(shownValues())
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

    TestEvent {
        id: events
    }

    // The pointer acts once the first frame has shown the laid-out dialog; the shot waits for
    // the bubble (150 ms) to show.
    Connections {
        target: scene.Window.window
        enabled: dialog.opened && !scene.settled && !settleTimer.running

        function onFrameSwapped() {
            if (scene.acknowledgePresses > 0) {
                settleTimer.start()
                return
            }
            if (scene.copyHash) {
                events.mouseClick(scene.find(dialog.contentItem, "copyFileHashButton"), 8, 8,
                                  Qt.LeftButton, Qt.NoModifier, -1)
                settleTimer.start()
                return
            }
            if (!scene.hoverName) {
                scene.settled = true
                return
            }
            const entry = scene.find(dialog.contentItem, "fileEntryText")
            events.mouseMove(entry, 120, entry.height / 2, -1, Qt.NoButton)
            settleTimer.start()
        }
    }

    Timer {
        id: settleTimer
        interval: 800
        // One press of the notice's control at a time, each given time to scroll and draw.
        onTriggered: {
            if (scene.acknowledgePresses > 0) {
                scene.acknowledgePresses -= 1
                const control = scene.find(dialog.contentItem, "acknowledgeChangeButton")
                if (control && control.visible)
                    control.clicked()
                start()
                return
            }
            scene.settled = true
        }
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
