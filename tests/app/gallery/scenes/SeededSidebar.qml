import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Sidebar beside an empty content area over the real console bridge, signed in as the seed's
// demo user: the domains the bridge lists after the first synchronisation, active and archived
// (the archive open), the first seeded domain selected, the refresh icon turning and the unread
// count of the seeded messages. State "menu": the user menu open. The shot shows the name of
// every seeded domain the demo user sees (seedTexts).
Rectangle {
    id: scene

    property var domains: []
    property int unread: 0
    property bool settled: false
    readonly property bool ready: pointer.ready && settled

    // The seeded domains the demo user created or was made a visible user of.
    readonly property var seedTexts: {
        const user = SeededDemo.seed.demoUser
        return SeededDemo.seed.domains.filter(d => d.creator === user
                                              || (d.visibleUsers || []).indexOf(user) >= 0)
                                      .map(d => d.domainName)
    }

    width: sidebar.width + 360
    height: 801
    color: Theme.Colors.backgroundGray

    ScenePointer {
        id: pointer
    }

    states: [
        State {
            name: "menu"
            PropertyChanges {
                target: sidebar
                domainRefreshing: false
            }
            PropertyChanges {
                target: scene.findNamed(sidebar, "sidebarNav")
                menuOpen: true
            }
        }
    ]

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

    // As the main window feeds the sidebar: the bridge's domain list, and the unread count of
    // its message list.
    Connections {
        target: VestaBridge
        function onDomainListLoaded(list) {
            scene.domains = list
            if (list.length > 0)
                settle.restart()
        }
        function onMessageListLoaded(messages) {
            scene.unread = messages.filter(m => Number(m.isRead) === 0).length
        }
    }

    // The sections open to the list's height with an animation; the shot waits for it.
    Timer {
        id: settle
        interval: 500
        onTriggered: scene.settled = true
    }

    Component.onCompleted: {
        VestaBridge.loadDomainList()
        VestaBridge.loadMessageList()
    }

    Sidebar {
        id: sidebar

        width: preferredWidth
        height: scene.height
        currentUser: SeededDemo.user
        selectedDomainCode: SeededDemo.seed.domains[0].domainCode
        unreadMessageCount: scene.unread
        domainRefreshing: true
        archiveSectionExpanded: true
        domainList: scene.domains
    }

    Text {
        x: sidebar.width + 40
        y: 40
        text: "Content area"
        color: Theme.Colors.textSecondary
        font.pixelSize: Theme.Typography.h3
    }
}
