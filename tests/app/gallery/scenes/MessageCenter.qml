import QtQuick
import Coffrel.Components 1.0

// MessageCenter over the gallery's scripted VestaBridge, which answers every load with the
// scene's list, for the states the seed does not hold: 25 messages, 6 of them unread, on "All"
// (three pages). States: "empty" (no messages), "empty-unread" (everything read, on "Unread"),
// "hover" (the pointer on the second message, whose text is shortened: its delete button and the
// whole text). The seeded message centre's shots are SeededMessageCenter.qml's.
Item {
    id: scene

    property var messages: scene.makeMessages(25, [1, 2, 4, 9, 13, 21])
    property string filter: "all"
    property bool hoverLongMessage: false

    property bool applied: false
    readonly property bool ready: applied && pointerLoader.item !== null && pointerLoader.item.ready

    width: 842
    height: 801

    states: [
        State {
            name: "empty"
            PropertyChanges { target: scene; messages: [] }
        },
        State {
            name: "empty-unread"
            PropertyChanges { target: scene; messages: scene.makeMessages(4, []); filter: "unread" }
        },
        State {
            name: "hover"
            PropertyChanges { target: scene; hoverLongMessage: true }
        }
    ]

    function makeMessages(count, unread) {
        const texts = [
            "The security domain finance-ledger was created and its key pair is ready for use.",
            "Alice Chen asked to export result-2024-05.csv from the instance analytics-01 of the security domain research-archive-of-the-northern-laboratories; the request waits for your approval.",
            "Your account balance is low. Top up before 2024-06-01 to keep your instances running.",
            "The instance analytics-01 stopped; its volume will be reclaimed.",
            "数据导出申请已批准：result-2024-05.csv"
        ]
        const list = []
        for (let i = 1; i <= count; ++i) {
            const day = 29 - Math.min(i, 28)
            list.push({ "messageCode": "M" + i, "message": texts[(i - 1) % texts.length],
                        "isRead": unread.indexOf(i) >= 0 ? 0 : 1,
                        "createTime": "2024-05-" + (day < 10 ? "0" : "") + day + "T09:30:00" })
        }
        return list
    }

    function messageItem(index) {
        const view = findNamed(page, "messageList")
        return view ? view.itemAtIndex(index) : null
    }

    function findNamed(item, name) {
        if (item.objectName === name)
            return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = findNamed(children[i], name)
            if (found)
                return found
        }
        return null
    }

    // Once the gallery has set the state: the list, then the tab.
    function apply() {
        VestaBridgeScript.emitSignal("messageListLoaded", [messages])
        if (filter !== "all")
            page.selectFilter(filter)
        applied = true
    }

    Connections {
        target: VestaBridgeScript
        function onCalled(method, args) {
            if (method === "loadMessageList")
                VestaBridgeScript.emitSignal("messageListLoaded", [scene.messages])
        }
    }

    Timer {
        interval: 0
        running: true
        onTriggered: scene.apply()
    }

    MessageCenter {
        id: page
        anchors.fill: parent
    }

    // Made once the list is shown, so that the message under the pointer exists.
    Loader {
        id: pointerLoader
        active: scene.applied
        sourceComponent: ScenePointer {
            // The second message has the long text.
            item: scene.hoverLongMessage ? scene.messageItem(1) : null
            action: scene.hoverLongMessage ? "hover" : ""
            at: Qt.point(400, 50)
            settleMs: 1000
        }
    }
}
