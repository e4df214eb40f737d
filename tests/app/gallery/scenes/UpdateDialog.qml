import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// UpdateDialog driven by the scripted UpdateManager, one phase per state: the prompt with
// release notes (default), "downloading" with speed and remaining time, "success", "failure"
// with a reason and "failure-no-reason"; each also as the mandatory instance ("forced-...").
Rectangle {
    id: scene

    property string phase: "prompt"
    property bool forced: false
    property string reason: "Download error: the connection was reset by the server"
    property bool shown: false
    readonly property bool ready: shown && dialog.opened

    width: 900
    height: 640
    color: Theme.Colors.backgroundGray

    function show() {
        UpdateManager.reset()
        UpdateManager.currentVersion = "1.1.4"
        UpdateManager.clientSize = 283115520
        UpdateManager.announce("1.2.0", "- Faster synchronisation of large security domains\n"
                               + "- Instances can be renamed\n- Fixes for file transfers",
                               scene.forced)
        if (scene.phase !== "prompt") {
            dialog._startDownload()
            UpdateManager.setProgress(0.42, "3.2 MB/s", "00:49")
        }
        if (scene.phase === "success")
            UpdateManager.finish()
        else if (scene.phase === "failure")
            UpdateManager.fail(scene.reason)
        shown = true
    }

    // The gallery sets the state right after loading, before the event loop runs again.
    Timer {
        interval: 0
        running: true
        onTriggered: scene.show()
    }

    states: [
        State {
            name: "downloading"
            PropertyChanges { target: scene; phase: "downloading" }
        },
        State {
            name: "success"
            PropertyChanges { target: scene; phase: "success" }
        },
        State {
            name: "failure"
            PropertyChanges { target: scene; phase: "failure" }
        },
        State {
            name: "failure-no-reason"
            PropertyChanges { target: scene; phase: "failure"; reason: "" }
        },
        State {
            name: "forced-prompt"
            PropertyChanges { target: scene; forced: true }
        },
        State {
            name: "forced-downloading"
            PropertyChanges { target: scene; forced: true; phase: "downloading" }
        },
        State {
            name: "forced-success"
            PropertyChanges { target: scene; forced: true; phase: "success" }
        },
        State {
            name: "forced-failure"
            PropertyChanges { target: scene; forced: true; phase: "failure" }
        },
        State {
            name: "forced-failure-no-reason"
            PropertyChanges { target: scene; forced: true; phase: "failure"; reason: "" }
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Security domains"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    UpdateDialog {
        id: dialog
        forceMode: scene.forced
    }
}
