import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0 as Components
import Coffrel.Theme 1.0 as Theme

// The left column of the signed-in console: the maker's name (a link to the maker's site), the
// button that starts a new security domain, the user's domains in two sections ("Security
// Domain" and, while any exists, "Archive"), and the user's line with its menu (SidebarNav).
//
// The sidebar holds no data of its own: the main window hands it the domain list, the selection,
// the user and the unread count, and answers the signals. It keeps only the two sections' expanded
// states and the menu's open state. Reads the context object "AppConfig" (vendorCompanyName,
// vendorUrl, and through SidebarNav the menu's addresses).
//
// The domain list comes natively (a ListFeed): the main window names the bridge's signal that
// brings it (domainSource, domainSignal), so that a thousand domains never become script values;
// a script may also set domainList. Only the rows in view become script values.
Rectangle {
    id: sidebar

    property var currentUser: null
    property string currentUserAvatar: ""
    property string selectedDomainCode: ""
    property int unreadMessageCount: 0
    // Domain maps as the console bridge lists them; domainCode, pubKey, name, status and
    // isArchived are read. Set by a script, or brought by domainSignal of domainSource.
    property alias domainList: domainFeed.list
    property alias domainSource: domainFeed.source
    property alias domainSignal: domainFeed.signalName
    property bool domainRefreshing: false
    // The heading: the maker's name, a build setting shown as it is.
    property string title: AppConfig.vendorCompanyName()

    // The domains of the two sections, in the list's order (items() gives them to a script).
    readonly property Components.ListFeed activeDomains: activeFeed
    readonly property Components.ListFeed archivedDomains: archivedFeed
    // The sidebar widens for a longer heading instead of wrapping it.
    readonly property real preferredWidth: Math.max(232, heading.implicitWidth + 32)

    property bool domainSectionExpanded: true
    property bool archiveSectionExpanded: false

    signal createDomainRequested
    // A domain list arrived (also one handed again unchanged).
    signal domainListArrived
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

    Components.ListFeed {
        id: domainFeed
        onListTaken: sidebar.domainListArrived()
    }
    Components.ListFeed {
        id: activeFeed
        source: domainFeed
        filterKey: "isArchived"
        filter: Components.ListFeed.KeyFalse
    }
    Components.ListFeed {
        id: archivedFeed
        source: domainFeed
        filterKey: "isArchived"
        filter: Components.ListFeed.KeyTrue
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
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        color: Theme.Colors.primary
        font.pixelSize: Theme.Typography.h3
        font.bold: true

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Components.ExternalLinks.open(AppConfig.vendorUrl())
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

    // One domain: the status dot, then the name on one line, shortened in the middle. Rows
    // have no pointer handling of their own: one RowsPointerArea per section serves them all,
    // so that a long list costs little more than its texts.
    component DomainRow: Rectangle {
        id: row
        objectName: "domainRow"

        required property var modelData
        readonly property string domainCode: modelData.domainCode ? String(modelData.domainCode) : ""
        readonly property bool selected: domainCode !== "" && domainCode === sidebar.selectedDomainCode
        readonly property bool hovered: sidebar._hoveredRow === row
        readonly property bool nameTruncated: nameText.truncated
        readonly property Item nameItem: nameText

        x: 20
        width: parent ? parent.width - 20 : 0
        height: 32
        radius: 6
        color: selected ? "#c2d8ef" : hovered ? "#d6e8f5" : "transparent"

        Rectangle {
            objectName: "statusDot"
            x: 8
            y: 12
            width: 8
            height: 8
            radius: 4
            color: Theme.Colors.getStatusColor(row.modelData.status || Theme.Colors.statusRunning).dot
        }

        Text {
            id: nameText
            objectName: "nameText"
            x: 24
            width: row.width - 32
            height: 32
            verticalAlignment: Text.AlignVCenter
            text: Theme.Utils.visibleText(row.modelData.name || "")
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: row.selected ? Theme.Colors.primary : Theme.Colors.textMenu
            font.pixelSize: Theme.Typography.body
            font.weight: row.selected ? Font.Medium : Font.Normal
        }
    }

    // The pointer over a section's rows: hover, the hand cursor and the click, for the row
    // under the pointer.
    component RowsPointerArea: MouseArea {
        id: area

        required property Item rows
        property Item _row: null

        function _rowAt(x, y) {
            const children = rows.children
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.domainCode !== undefined && x >= child.x && x < child.x + child.width
                        && y >= child.y && y < child.y + child.height)
                    return child
            }
            return null
        }
        function _track(x, y) {
            const found = containsMouse ? _rowAt(x, y) : null
            if (found === _row)
                return
            if (_row && sidebar._hoveredRow === _row)
                sidebar._hoveredRow = null
            _row = found
            if (found)
                sidebar._hoveredRow = found
        }

        anchors.fill: rows
        hoverEnabled: true
        cursorShape: _row ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPositionChanged: mouse => _track(mouse.x, mouse.y)
        onContainsMouseChanged: _track(mouseX, mouseY)
        onClicked: mouse => {
            const row = _rowAt(mouse.x, mouse.y)
            if (row)
                sidebar.domainSelected(row.domainCode,
                                       row.modelData.pubKey ? String(row.modelData.pubKey) : "",
                                       row.modelData.name ? String(row.modelData.name) : "")
        }
    }

    // The rows of one section, 32 pixels each. Only the rows in and near the navigation area's
    // view exist (the feed's window, which follows the scrolling: rows come and go at its edges),
    // so that a long list costs about what its visible rows cost; the item itself is as high as
    // all rows.
    component SectionRows: Item {
        id: rowsItem

        required property Components.ListFeed domains
        required property Item section
        // How many rows beyond each edge of the view are kept.
        readonly property int margin: 8
        // The part of the navigation area's view that falls on these rows, in row numbers.
        readonly property real _viewTop: navigation.contentY - section.y - y
        readonly property int first: Math.max(0, Math.min(domains.count,
                                                          Math.floor(_viewTop / 32) - margin))
        readonly property int last: Math.max(first, Math.min(domains.count,
                                                             Math.ceil((_viewTop + navigation.height) / 32) + margin))

        y: 40
        width: parent.width
        height: 32 * domains.count

        Binding {
            target: rowsItem.domains
            property: "windowStart"
            value: rowsItem.first
        }
        Binding {
            target: rowsItem.domains
            property: "windowEnd"
            value: rowsItem.last
        }

        Repeater {
            model: rowsItem.domains
            delegate: DomainRow {
                required property int index
                y: (rowsItem.domains.windowStart + index) * 32
            }
        }

        RowsPointerArea {
            rows: rowsItem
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
                height: sidebar.domainSectionExpanded ? 44 + 32 * activeFeed.count : 36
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

                SectionRows {
                    objectName: "domainRows"
                    domains: activeFeed
                    section: domainSection
                }
            }

            Item {
                id: archiveSection
                objectName: "archiveSection"
                visible: archivedFeed.count > 0
                width: parent.width
                height: sidebar.archiveSectionExpanded ? 44 + 32 * archivedFeed.count : 36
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

                SectionRows {
                    objectName: "archiveRows"
                    domains: archivedFeed
                    section: archiveSection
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
