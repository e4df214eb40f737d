import QtQuick
import Coffrel.Components 1.0
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// Names and texts other users wrote with characters that reorder text: right-to-left overrides
// and embeddings, isolates, beside an Arabic and a Hebrew name and emoji sequences. The sidebar,
// the detail page's header, basic information and visible users, and the message centre (over
// the gallery's scripted VestaBridge) show each override as a mark naming it ("‹U+202E›"), the
// right-to-left names and the emoji as written. State "name-bubble": the pointer on the
// shortened name of the first domain, whose bubble shows the same marks.
Rectangle {
    id: scene

    readonly property var messages: [
        { "messageCode": "M1", "isRead": 0, "createTime": "2024-05-28T09:30:00",
          "message": "bob\u202Eevil asked to export invoice\u202Efdp.exe from analytics-01" },
        { "messageCode": "M2", "isRead": 1, "createTime": "2024-05-27T09:30:00",
          "message": "مريم added you to the security domain \u2067finance\u2069 ledger \u{1F468}\u200D\u{1F469}\u200D\u{1F467}" }
    ]
    property bool applied: false
    readonly property bool ready: applied && pointer.ready

    width: 1280
    height: 900
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "name-bubble"
            PropertyChanges {
                target: pointer
                action: "hover"
                item: scene.firstRow()
                at: Qt.point(90, 16)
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

    function firstRow() {
        const rows = findNamed(sidebar, "domainRows").children
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].domainCode === "D-1")
                return rows[i]
        }
        return null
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
        onTriggered: {
            VestaBridgeScript.emitSignal("messageListLoaded", [scene.messages])
            scene.applied = true
        }
    }

    ScenePointer {
        id: pointer
    }

    Sidebar {
        id: sidebar
        width: preferredWidth
        height: scene.height
        currentUser: { "displayName": "\u2067alice\u2069 \u202Ereh\u202C", "userName": "alice" }
        selectedDomainCode: "D-2"
        unreadMessageCount: 1
        domainList: [
            { "domainCode": "D-1", "name": "invoice\u202Efdp.exe-quarterly-ledger-2024",
              "status": "正常", "isArchived": false },
            { "domainCode": "D-2", "name": "bob\u202Eevil", "status": "正常",
              "isArchived": false },
            { "domainCode": "D-3", "name": "مريم", "status": "正常", "isArchived": false },
            { "domainCode": "D-4", "name": "שלום עולם", "status": "正常", "isArchived": false },
            { "domainCode": "D-5", "name": "\u{1F468}\u200D\u{1F469}\u200D\u{1F467} family",
              "status": "正常", "isArchived": false },
            { "domainCode": "D-6", "name": "\u202Bnested\u202A embed\u202C\u202C",
              "status": "已关闭", "isArchived": false }
        ]
    }

    Column {
        x: sidebar.width + 24
        y: 24
        width: scene.width - x - 24
        spacing: 16

        DomainInfoHeader {
            width: parent.width
            domainName: "bob\u202Eevil"
            isCreator: false
        }

        DomainBasicInfoCard {
            width: parent.width
            domainData: ({ "domainCode": "D-\u202E1001", "status": "已关闭",
                           "createdAt": "2024-05-20T09:30:00",
                           "updatedAt": "2024\u202E-05-22",
                           "description": "Ledger of \u2067مريم\u2069 and bob\u202Eevil \u{1F44B}\u{1F3FD}" })
            domainCreatorText: "carol\u202Elanif"
            payerText: "dave\u2066 pays\u2069"
        }

        DomainVisibleUsersCard {
            width: parent.width
            visibleUsers: [
                { "account": "erin", "authUserId": "u-erin", "authUserName": "erin\u202Enire",
                  "displayName": "مريم" },
                { "account": "frank", "authUserId": "u-frank", "authUserName": "frank",
                  "displayName": "\u{1F468}\u200D\u{1F469}\u200D\u{1F467} Frank" }
            ]
        }

        MessageCenter {
            width: parent.width
            height: 300
        }
    }
}
