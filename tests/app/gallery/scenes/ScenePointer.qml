import QtQuick
import QtTest

// The pointer of a gallery shot: once the gallery has put the scene in its state, hovers,
// presses or right-clicks `item`, then waits `settleMs` for colour animations and delayed
// popups before it reports `ready`. Without an item or an action it is ready at once.
//
// The events go to the scene's window before the gallery shows it; Qt Quick delivers them by
// item geometry, so the shot starts with the pointer already in place.
Item {
    id: pointer

    property Item item: null
    // "hover", "press" or "rightClick"; empty for no pointer.
    property string action: ""
    // Where on the item, in its coordinates; the centre when negative.
    property point at: Qt.point(-1, -1)
    property int settleMs: 500

    property bool ready: false

    TestEvent {
        id: events
    }

    // The gallery sets the state right after loading, before the event loop runs again.
    Timer {
        interval: 0
        running: true
        onTriggered: pointer.act()
    }

    Timer {
        id: settle
        interval: pointer.settleMs
        onTriggered: pointer.ready = true
    }

    function act() {
        if (!item || action === "") {
            ready = true
            return
        }
        const x = at.x < 0 ? item.width / 2 : at.x
        const y = at.y < 0 ? item.height / 2 : at.y
        events.mouseMove(item, x, y, -1, Qt.NoButton)
        if (action === "press")
            events.mousePress(item, x, y, Qt.LeftButton, Qt.NoModifier, -1)
        else if (action === "rightClick")
            events.mouseClick(item, x, y, Qt.RightButton, Qt.NoModifier, -1)
        settle.start()
    }
}
