import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// SendToCliDialog driven by the scripted FileTransferBridge: awaiting receipt with a code;
// state "transferring": at 40 % with speed and remaining time; "complete"; "interrupted": the
// bridge's refusal of a file that is not there, which ends the transfer before it has a room:
// no code boxes, command or copy buttons.
Rectangle {
    id: scene

    readonly property real mib: 1048576
    readonly property real total: 250 * mib
    // The step the state asks for, and the one shown; the dialog opens only once the scene has
    // a window, so a step waits for that.
    property string step: "awaiting"
    property string shownStep: ""
    // The progress bar's fill animates for 120 ms; the shot waits for it to settle.
    property bool settled: false
    readonly property bool ready: shownStep === step && settled

    width: 900
    height: 680
    color: Theme.Colors.backgroundGray

    function transferAt(fraction) {
        FileTransferBridge.emitProgress(total * 0.3, total)
        FileTransferBridge.emitProgress(total * fraction, total)
        // A fixed speed, so that the shot does not depend on the machine's timing.
        dialog._speedBps = 25 * mib
    }

    function showStep() {
        if (!dialog.opened || shownStep === step)
            return
        if (step === "transferring") {
            transferAt(0.4)
        } else if (step === "complete") {
            transferAt(0.9)
            FileTransferBridge.succeed(total)
        } else if (step === "interrupted") {
            // Reopened where the file is checked: the bridge refuses the made-up path.
            shownStep = step
            dialog.close()
            FileTransferBridge.reset()
            dialog.open()
        }
        shownStep = step
        settled = false
        settleTimer.restart()
    }

    Timer {
        id: settleTimer
        interval: 300
        onTriggered: scene.settled = true
    }

    onStepChanged: showStep()

    states: [
        State {
            name: "transferring"
            PropertyChanges {
                target: scene
                step: "transferring"
            }
        },
        State {
            name: "complete"
            PropertyChanges {
                target: scene
                step: "complete"
            }
        },
        State {
            name: "interrupted"
            PropertyChanges {
                target: scene
                step: "interrupted"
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
        visible: true
        onOpened: {
            if (scene.shownStep === "") {
                FileTransferBridge.emitCode("482913")
                scene.shownStep = "awaiting"
                settleTimer.restart()
            }
            scene.showStep()
        }
    }

    Component.onCompleted: {
        FileTransferBridge.reset()
        FileTransferBridge.checkFiles = false
    }
}
