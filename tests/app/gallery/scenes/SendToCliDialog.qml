import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// SendToCliDialog driven by the scripted FileTransferBridge: awaiting receipt with a code;
// state "transferring": at 40 % with speed and remaining time; "complete"; "interrupted": the
// bridge's refusal of a file that is not there.
Rectangle {
    id: scene

    readonly property real mib: 1048576
    readonly property real total: 250 * mib
    property bool ready: false

    width: 900
    height: 680
    color: Theme.Colors.backgroundGray

    function transferAt(fraction) {
        FileTransferBridge.emitProgress(total * 0.3, total)
        FileTransferBridge.emitProgress(total * fraction, total)
        // A fixed speed, so that the shot does not depend on the machine's timing.
        dialog._speedBps = 25 * mib
    }

    states: [
        State {
            name: "transferring"
            StateChangeScript {
                script: scene.transferAt(0.4)
            }
        },
        State {
            name: "complete"
            StateChangeScript {
                script: {
                    scene.transferAt(0.9)
                    FileTransferBridge.succeed(scene.total)
                }
            }
        },
        State {
            name: "interrupted"
            StateChangeScript {
                script: {
                    dialog.close()
                    FileTransferBridge.reset()
                    dialog.open()
                }
            }
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Security domain: research-archive"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    SendToCliDialog {
        id: dialog
        filePath: "/home/demo/Documents/quarterly-report-2026.xlsx.sealed"
    }

    Component.onCompleted: {
        FileTransferBridge.reset()
        FileTransferBridge.checkFiles = false
        dialog.open()
        FileTransferBridge.emitCode("482913")
        ready = true
    }
}
