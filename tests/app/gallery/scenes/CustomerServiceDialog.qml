import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// CustomerServiceDialog with the real web view showing the page stand-in's chat widget, open at
// the bottom right of a console page as the main window places it.
Rectangle {
    id: scene

    property bool chatOpen: false
    readonly property bool ready: chatOpen

    width: 760
    height: 720
    color: Theme.Colors.backgroundGray

    Text {
        x: 24
        y: 24
        text: "Security domain: research-archive"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    CustomerServiceDialog {
        id: dialog
        x: scene.width - width - 24
        y: scene.height - height - 24
        visible: true
    }

    // The widget reports its "open" to the stand-in; the settle time lets the frame arrive.
    Timer {
        id: poll
        interval: 200
        repeat: true
        running: dialog.opened && !settleTimer.running && !scene.chatOpen
        onTriggered: {
            const events = PagesStandin.chatEvents()
            if (events.some(function (e) { return e.event === "toggle" && e.argument === "open" }))
                settleTimer.start()
        }
    }

    Timer {
        id: settleTimer
        interval: 1500
        onTriggered: scene.chatOpen = true
    }

    Component.onCompleted: PagesStandin.reset()
}
