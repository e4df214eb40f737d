import QtQuick
import QtTest
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// PausedReminderDialog over a page, with an overdue balance: one instance name (default);
// states "two-names", "three-names" and "long-name" (elided), and "long-name-tooltip" with the
// pointer resting on the elided names.
Rectangle {
    id: scene

    property var names: ["research-archive"]
    property bool hoverNames: false
    property bool settled: false
    readonly property bool ready: dialog.opened && settled

    width: 900
    height: 560
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "two-names"
            PropertyChanges { target: scene; names: ["research-archive", "财务数据实例"] }
        },
        State {
            name: "three-names"
            PropertyChanges {
                target: scene
                names: ["research-archive", "财务数据实例", "legal-hold"]
            }
        },
        State {
            name: "long-name"
            PropertyChanges {
                target: scene
                names: ["quarterly-compliance-review-archive-for-the-eastern-region-2026"]
            }
        },
        State {
            name: "long-name-tooltip"
            PropertyChanges {
                target: scene
                names: ["quarterly-compliance-review-archive-for-the-eastern-region-2026"]
                hoverNames: true
            }
        }
    ]

    function findByName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    QtObject {
        id: billing
        property var arrearsOverviewData: ({ isArrears: true, isPaused: true, balance: 1280.5 })
    }

    TestEvent {
        id: events
    }

    // Layout and the tooltip's 300 ms delay settle before the shot.
    Timer {
        id: settle
        interval: 700
        onTriggered: scene.settled = true
    }

    Timer {
        id: hover
        interval: 100
        onTriggered: {
            const names = scene.findByName(dialog.contentItem, "namesText")
            events.mouseMove(names, names.width / 2, names.height / 2, -1, Qt.NoButton)
            settle.start()
        }
    }

    Text {
        x: 24
        y: 24
        text: "Security domains"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    PausedReminderDialog {
        id: dialog
        focusInstanceNames: scene.names
        dataManager: billing
        billUrl: "http://127.0.0.1:18080/wallet"
        visible: true
    }

    // The gallery sets the state right after loading, before the event loop runs again.
    Timer {
        interval: 0
        running: true
        onTriggered: scene.hoverNames ? hover.start() : settle.start()
    }
}
