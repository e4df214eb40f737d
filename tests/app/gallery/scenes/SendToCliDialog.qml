import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// SendToCliDialog driven by the scripted FileTransferBridge: awaiting receipt with a code;
// state "preparing": the transfer service has not issued the code yet; "transferring": at 40 %
// with speed and remaining time; "waiting": at 40 %, no bytes moved for over two seconds, so no
// speed or remaining time and the wait for the recipient's side said instead; "half": at 50 %,
// the percentage cut by the bar's filled part;
// "complete"; "interrupted": the recipient left after the code, which is shown as one that no
// longer works, with nothing to copy; "not-started": the room service
// refused with HTTP 503, its reason in plain words and the network error as the detail;
// "refused": the bridge's refusal of a file that is not there. The last two end the transfer
// before it has a room: no code boxes, command or copy buttons.
Rectangle {
    id: scene

    readonly property real mib: 1048576
    readonly property real total: 250 * mib
    // The step the state asks for, and the one shown; a step waits for the dialog to open.
    property string step: "awaiting"
    property string shownStep: ""
    // The state's words settle before the shot.
    property bool settled: false
    readonly property bool ready: shownStep === step && settled
                                  && (step !== "waiting" || dialog.stalled)

    width: 900
    height: 680
    color: Theme.Colors.backgroundGray

    function transferAt(fraction) {
        FileTransferBridge.emitProgress(total * 0.3, total)
        FileTransferBridge.emitProgress(total * fraction, total)
        // A fixed speed, so that the shot does not depend on the machine's timing.
        dialog._speedBps = 25 * mib
    }

    // The bridge's texts in the console's language, as the real bridge gives them.
    function bridgeText(text) {
        return qsTranslate("FileTransferBridge", text)
    }

    function showStep() {
        if (!dialog.opened || shownStep === step)
            return
        if (step !== "preparing" && step !== "not-started" && step !== "refused")
            FileTransferBridge.emitCode("482913")
        if (step === "transferring") {
            transferAt(0.4)
        } else if (step === "waiting") {
            transferAt(0.4)
            // The bridge's clock moves on with no more bytes: the dialog's stall check finds it.
            FileTransferBridge.clock += 3000
        } else if (step === "half") {
            transferAt(0.5)
        } else if (step === "complete") {
            transferAt(0.9)
            FileTransferBridge.succeed(total)
        } else if (step === "interrupted") {
            transferAt(0.4)
            FileTransferBridge.fail(bridgeText("The other party has disconnected"))
        } else if (step === "not-started") {
            FileTransferBridge.failNotStarted(
                bridgeText("The file transfer service is not available at the moment. Please check the network connection or try again later."),
                bridgeText("Cannot connect to the file transfer service: %1").arg(
                    "Error transferring http://127.0.0.1:18083/api/create-room - server replied: Service Unavailable"))
        } else if (step === "refused") {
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
            name: "preparing"
            PropertyChanges {
                target: scene
                step: "preparing"
            }
        },
        State {
            name: "transferring"
            PropertyChanges {
                target: scene
                step: "transferring"
            }
        },
        State {
            name: "waiting"
            PropertyChanges {
                target: scene
                step: "waiting"
            }
        },
        State {
            name: "half"
            PropertyChanges {
                target: scene
                step: "half"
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
        },
        State {
            name: "not-started"
            PropertyChanges {
                target: scene
                step: "not-started"
            }
        },
        State {
            name: "refused"
            PropertyChanges {
                target: scene
                step: "refused"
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
        // The dialog may open before the scene's state is set: the step waits for both.
        onOpened: Qt.callLater(scene.showStep)
    }

    Component.onCompleted: {
        FileTransferBridge.reset()
        FileTransferBridge.checkFiles = false
    }
}
