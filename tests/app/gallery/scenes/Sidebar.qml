import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Sidebar beside an empty content area, with the gallery's real AppConfig and a domain list the
// seed does not hold: active and archived domains (the archive open), one selected, the refresh
// icon turning and 5 unread messages. State "name-bubble": the pointer on a domain whose name is
// shortened. The seeded sidebar's shots are SeededSidebar.qml's.
Rectangle {
    id: scene

    readonly property bool ready: pointer.ready

    width: sidebar.width + 360
    height: 801
    color: Theme.Colors.backgroundGray

    ScenePointer {
        id: pointer
    }

    states: [
        State {
            name: "name-bubble"
            PropertyChanges {
                target: sidebar
                domainRefreshing: false
            }
            PropertyChanges {
                target: pointer
                action: "hover"
                item: scene.rowNamed("research-archive-of-the-northern-laboratories-2024")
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

    // The row of the domain called `name`, in either section.
    function rowNamed(name) {
        for (const column of ["domainRows", "archiveRows"]) {
            const rows = findNamed(sidebar, column).children
            for (let i = 0; i < rows.length; ++i) {
                if (rows[i].modelData !== undefined && rows[i].modelData.name === name)
                    return rows[i]
            }
        }
        return null
    }

    Sidebar {
        id: sidebar

        width: preferredWidth
        height: scene.height
        currentUser: { "displayName": "Alice Chen", "userName": "alice" }
        selectedDomainCode: "D-1002"
        unreadMessageCount: 5
        domainRefreshing: true
        archiveSectionExpanded: true
        domainList: [
            { "domainCode": "D-1001", "name": "finance-ledger", "status": "正常", "isArchived": false },
            { "domainCode": "D-1002", "name": "payroll-2024", "status": "正常", "isArchived": false },
            { "domainCode": "D-1003",
              "name": "research-archive-of-the-northern-laboratories-2024", "status": "正常",
              "isArchived": false },
            { "domainCode": "TMP_D1714550400000", "name": "客户数据", "status": "创建失败",
              "isArchived": false },
            { "domainCode": "D-1004", "name": "supplier-contracts", "status": "已关闭",
              "isArchived": false },
            { "domainCode": "D-0901", "name": "marketing-2022", "status": "已关闭", "isArchived": true },
            { "domainCode": "D-0902", "name": "hr-onboarding", "isArchived": true }
        ]
    }

    Text {
        x: sidebar.width + 40
        y: 40
        text: "Content area"
        color: Theme.Colors.textSecondary
        font.pixelSize: Theme.Typography.h3
    }
}
