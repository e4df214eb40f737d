import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// The left column of the signed-in console: the maker's name (a link to the maker's site), the
// button that starts a new security domain, the user's domains in two sections ("Security
// Domain" and, while any exists, "Archive"), and the user's line with its menu (SidebarNav).
//
// The sidebar holds no data: the main window sets the domain list, the selection, the user and
// the unread count, and answers the signals. It keeps only the two sections' expanded states
// and the menu's open state. Reads the context object "AppConfig" (vendorCompanyName,
// vendorUrl, and through SidebarNav the menu's addresses).
Rectangle {
    id: sidebar

    property var currentUser: null
    property string currentUserAvatar: ""
    property string selectedDomainCode: ""
    property int unreadMessageCount: 0
    // Domain maps as the console bridge lists them; domainCode, pubKey, name, status and
    // isArchived are read.
    property var domainList: []
    property bool domainRefreshing: false
    // The heading: the maker's name, a build setting shown as it is.
    property string title: AppConfig.vendorCompanyName()

    readonly property var activeDomainList: _entries(domainList).filter(d => !d.isArchived)
    readonly property var archivedDomainList: _entries(domainList).filter(d => !!d.isArchived)
    // The sidebar widens for a longer heading instead of wrapping it.
    readonly property real preferredWidth: Math.max(232, heading.implicitWidth + 32)

    property bool domainSectionExpanded: true
    property bool archiveSectionExpanded: false

    signal createDomainRequested
    signal domainSelected(string domainCode, string pubKey, string name)
    signal refreshDomainsRequested
    signal pageRequested(string page)
    signal logoutRequested
    signal minimizeWindowRequested

    // The row whose shortened name the bubble shows, if any.
    property Item _hoveredRow: null

    implicitWidth: preferredWidth
    color: Theme.Colors.backgroundSidebar
    border.width: 1
    border.color: Theme.Colors.borderSlate

    function _entries(list) {
        if (!list || typeof list.length !== "number")
            return []
        const entries = []
        for (let i = 0; i < list.length; ++i) {
            if (list[i])
                entries.push(list[i])
        }
        return entries
    }

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    Text {
        id: heading
        objectName: "heading"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        y: 16
        text: sidebar.title
        horizontalAlignment: Text.AlignHCenter
        color: Theme.Colors.primary
        font.pixelSize: Theme.Typography.h3
        font.bold: true

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(AppConfig.vendorUrl())
        }
    }

    PrimaryButton {
        objectName: "createDomainButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        y: 68
        text: qsTr("Create Security Domain")
        onClicked: sidebar.createDomainRequested()
    }

    // The arrow of a section header: pointing down while expanded, turned -90° when collapsed.
    component SectionArrow: Image {
        property bool expanded: true
        width: 14
        height: 14
        sourceSize: Qt.size(14, 14)
        source: "qrc:/icons/icon-dropdown.svg"
        rotation: expanded ? 0 : -90

        Behavior on rotation {
            NumberAnimation {
                duration: 200
            }
        }
    }

    // One domain: the status dot, then the name on one line, shortened in the middle.
    component DomainRow: Rectangle {
        id: row

        required property var modelData
        readonly property string domainCode: sidebar._text(modelData.domainCode)
        readonly property bool selected: sidebar.selectedDomainCode !== ""
                                         && domainCode === sidebar.selectedDomainCode
        readonly property bool nameTruncated: nameText.truncated
        readonly property Item nameItem: nameText

        x: 20
        width: parent ? parent.width - 20 : 0
        height: 32
        radius: 6
        color: selected ? "#c2d8ef" : rowArea.containsMouse ? "#d6e8f5" : "transparent"

        Rectangle {
            objectName: "statusDot"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: Theme.Colors.getStatusColor(sidebar._text(row.modelData.status)
                                               || Theme.Colors.statusRunning).dot
        }

        Text {
            id: nameText
            objectName: "nameText"
            x: 24
            width: row.width - 32
            anchors.verticalCenter: parent.verticalCenter
            text: sidebar._text(row.modelData.name)
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: row.selected ? Theme.Colors.primary : Theme.Colors.textMenu
            font.pixelSize: Theme.Typography.body
            font.weight: row.selected ? Font.Medium : Font.Normal
        }

        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onContainsMouseChanged: {
                if (containsMouse)
                    sidebar._hoveredRow = row
                else if (sidebar._hoveredRow === row)
                    sidebar._hoveredRow = null
            }
            onClicked: sidebar.domainSelected(row.domainCode, sidebar._text(row.modelData.pubKey),
                                              sidebar._text(row.modelData.name))
        }
    }

    // The domains, and the archive below them, scrolling when they do not fit.
    Flickable {
        id: navigation
        objectName: "navigation"
        anchors.top: parent.top
        anchors.topMargin: 116
        anchors.bottom: nav.top
        anchors.bottomMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        clip: true
        contentWidth: width
        contentHeight: sections.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            policy: ScrollBar.AsNeeded
            padding: 0
            // Only while there is something to scroll; stronger while in use.
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: Theme.Colors.borderField
                opacity: scrollBar.size >= 1.0 ? 0 : scrollBar.active ? 1 : 0.6
            }
        }

        Column {
            id: sections
            x: 8
            width: navigation.width - 16

            Item {
                id: domainSection
                objectName: "domainSection"
                width: parent.width
                height: sidebar.domainSectionExpanded ? 44 + 32 * domainRows.count : 36
                clip: true

                Behavior on height {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.OutCubic
                    }
                }

                Item {
                    id: domainHeader
                    objectName: "domainHeader"
                    width: parent.width
                    height: 36

                    Row {
                        id: domainHeaderLabel
                        x: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        SectionArrow {
                            objectName: "domainArrow"
                            anchors.verticalCenter: parent.verticalCenter
                            expanded: sidebar.domainSectionExpanded
                        }
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            source: "qrc:/icons/icon-security-domain.svg"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Security Domain")
                            color: Theme.Colors.textTitle
                            font.pixelSize: Theme.Typography.body
                            font.bold: true
                        }
                    }

                    MouseArea {
                        objectName: "domainToggle"
                        anchors.fill: domainHeaderLabel
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sidebar.domainSectionExpanded = !sidebar.domainSectionExpanded
                    }

                    // Reloads the list. Every click shows at least one full turn (the minimum
                    // turn), although the list usually arrives at once.
                    Item {
                        id: refreshButton
                        objectName: "refreshButton"

                        property bool minimumTurnDone: true
                        readonly property bool turning: sidebar.domainRefreshing || !minimumTurnDone
                        readonly property alias icon: refreshIcon

                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20

                        onTurningChanged: {
                            if (!turning)
                                refreshIcon.rotation = 0
                        }

                        Timer {
                            id: minimumTurn
                            interval: 800
                            onTriggered: refreshButton.minimumTurnDone = true
                        }

                        Image {
                            id: refreshIcon
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            source: "qrc:/icons/icon-update-refresh.svg"
                            opacity: refreshArea.pressed ? 0.5 : refreshArea.containsMouse ? 1 : 0.7
                            scale: refreshArea.pressed ? 0.85 : 1

                            NumberAnimation on rotation {
                                running: refreshButton.turning
                                from: 0
                                to: 360
                                duration: 800
                                loops: Animation.Infinite
                            }
                        }

                        MouseArea {
                            id: refreshArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                refreshButton.minimumTurnDone = false
                                minimumTurn.restart()
                                sidebar.refreshDomainsRequested()
                            }
                        }
                    }
                }

                Column {
                    objectName: "domainRows"
                    y: 40
                    width: parent.width

                    Repeater {
                        id: domainRows
                        model: sidebar.activeDomainList
                        delegate: DomainRow {}
                    }
                }
            }

            Item {
                id: archiveSection
                objectName: "archiveSection"
                visible: sidebar.archivedDomainList.length > 0
                width: parent.width
                height: sidebar.archiveSectionExpanded ? 44 + 32 * archiveRows.count : 36
                clip: true

                Behavior on height {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.OutCubic
                    }
                }

                Item {
                    objectName: "archiveHeader"
                    width: parent.width
                    height: 36

                    Row {
                        x: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        SectionArrow {
                            objectName: "archiveArrow"
                            anchors.verticalCenter: parent.verticalCenter
                            expanded: sidebar.archiveSectionExpanded
                        }
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            source: "qrc:/icons/icon-archive.svg"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Archive")
                            color: Theme.Colors.textTitle
                            font.pixelSize: Theme.Typography.body
                            font.bold: true
                        }
                    }

                    MouseArea {
                        objectName: "archiveToggle"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sidebar.archiveSectionExpanded = !sidebar.archiveSectionExpanded
                    }
                }

                Column {
                    objectName: "archiveRows"
                    y: 40
                    width: parent.width

                    Repeater {
                        id: archiveRows
                        model: sidebar.archivedDomainList
                        delegate: DomainRow {}
                    }
                }
            }
        }
    }

    NameBubble {
        objectName: "nameBubble"
        target: sidebar._hoveredRow && sidebar._hoveredRow.nameTruncated
                ? sidebar._hoveredRow.nameItem : null
        text: target ? target.text : ""
        visible: target !== null
    }

    SidebarNav {
        id: nav
        objectName: "sidebarNav"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        anchors.bottomMargin: 1
        z: 1
        currentUser: sidebar.currentUser
        currentUserAvatar: sidebar.currentUserAvatar
        unreadMessageCount: sidebar.unreadMessageCount
        onPageRequested: page => sidebar.pageRequested(page)
        onLogoutRequested: sidebar.logoutRequested()
        onMinimizeWindowRequested: sidebar.minimizeWindowRequested()
    }
}
