import QtQuick
import Coffrel.Components 1.0

// MessageCenter over the real console bridge, signed in as the seed's demo user: the seeded
// messages as the first synchronisation stored them, newest first, three of them unread.
// Default: "All", first page; "unread": the unread ones; "page-3": the last page of "All";
// "delete": the deletion confirmation of the newest message. The shot shows the seeded text of the first
// message of its list (seedTexts).
Item {
    id: scene

    property string filter: "all"
    property int pageNumber: 1
    property bool confirmDelete: false

    property bool applied: false
    readonly property bool ready: applied && !settle.running

    // The seeded texts, newest first (the seed lists them so; the unread ones are the newest).
    readonly property var seededTexts: SeededDemo.seed.messages.texts
    // The first message of the shown list: the newest one, or the first of the last page.
    readonly property var seedTexts: [seededTexts[(pageNumber - 1) * page.pageSize]]

    width: 842
    height: 801

    states: [
        State {
            name: "unread"
            PropertyChanges { target: scene; filter: "unread" }
        },
        State {
            name: "page-3"
            PropertyChanges { target: scene; pageNumber: 3 }
        },
        State {
            name: "delete"
            PropertyChanges { target: scene; confirmDelete: true }
        }
    ]

    // Once the page holds the bridge's list: the tab, the page and the dialog.
    function apply() {
        if (filter !== "all")
            page.selectFilter(filter)
        if (pageNumber !== 1)
            page.showPage(pageNumber)
        if (confirmDelete) {
            page.openDeleteConfirmation(page.serverMessages[0].messageCode)
            settle.start()
        }
        applied = true
    }

    // Lets the confirmation finish its entry before the shot.
    Timer {
        id: settle
        interval: 600
    }

    // The page asks the bridge for the list when it is made; the list comes before the call
    // returns, so the page holds it once the scene is complete.
    Component.onCompleted: Qt.callLater(apply)

    MessageCenter {
        id: page
        anchors.fill: parent
    }
}
