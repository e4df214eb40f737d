import QtQuick
import Coffrel.Components 1.0

// A sidebar listed as seeded that does not take its domains from the bridge: it claims the
// seed's domain names but shows a list of its own. The gallery must refuse this shot.
Rectangle {
    readonly property var seedTexts: SeededDemo.seed.domains.map(d => d.domainName)

    width: sidebar.width
    height: 600
    color: "white"

    Sidebar {
        id: sidebar

        width: preferredWidth
        height: parent.height
        currentUser: SeededDemo.user
        domainList: [
            { "domainCode": "D-1", "name": "Finance Ledger", "status": "正常", "isArchived": false },
            { "domainCode": "D-2", "name": "Not in the seed", "status": "正常", "isArchived": false }
        ]
    }
}
