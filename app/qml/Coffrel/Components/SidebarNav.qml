import QtQuick
import Coffrel.Components 1.0 as Components
import Coffrel.Theme 1.0 as Theme

// The signed-in user's line at the foot of the sidebar and the user menu it opens.
//
// Closed: the avatar, the user's name (display name, else user name), an arrow and the unread
// count; a click anywhere opens the menu. Open: the menu takes the line's place and grows
// upward from its bottom edge, over whatever lies above (the line itself stays 56 pixels
// high). The menu's entries open the user centre, the wallet and the help pages in the
// browser (addresses from the context object "AppConfig") or ask the main window for a page,
// for the sign-out or for minimising the window. Every entry closes the menu.
Item {
    id: nav

    property var currentUser: null
    property string currentUserAvatar: ""
    property int unreadMessageCount: 0
    property bool menuOpen: false

    // Display name, else user name, else nothing.
    readonly property string userName: {
        const user = currentUser
        if (!user)
            return ""
        for (const key of ["displayName", "userName"]) {
            const value = user[key]
            if (value !== undefined && value !== null && String(value).trim() !== "")
                return String(value)
        }
        return ""
    }

    signal pageRequested(string page)
    signal logoutRequested
    signal minimizeWindowRequested

    // The name text under the pointer when it is shortened.
    property Item _hoveredName: null

    implicitWidth: 232
    implicitHeight: 56

    function _openAddress(address) {
        const url = String(address || "")
        if (url !== "")
            Components.ExternalLinks.open(url)
    }

    // A 32-pixel circle: the user icon on the accent colour, or the avatar image clipped to the
    // circle once it has loaded.
    component Avatar: Rectangle {
        id: avatar

        property string source: ""
        readonly property bool photoShown: source !== "" && photo.status === Image.Ready

        width: 32
        height: 32
        radius: 16
        color: Theme.Colors.accent

        onSourceChanged: {
            if (source !== "")
                photoCanvas.loadImage(source)
            photoCanvas.requestPaint()
        }
        Component.onCompleted: {
            if (source !== "")
                photoCanvas.loadImage(source)
        }

        Image {
            objectName: "avatarIcon"
            anchors.centerIn: parent
            visible: !avatar.photoShown
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: "qrc:/icons/icon-user-avatar.svg"
        }

        // Only tells whether the address gives an image; the canvas draws it.
        Image {
            id: photo
            visible: false
            source: avatar.source
            asynchronous: true
            onStatusChanged: photoCanvas.requestPaint()
        }

        Canvas {
            id: photoCanvas
            objectName: "avatarPhoto"
            anchors.fill: parent
            visible: avatar.photoShown
            onImageLoaded: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                if (!avatar.photoShown || !isImageLoaded(avatar.source))
                    return
                ctx.save()
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
                ctx.closePath()
                ctx.clip()
                ctx.drawImage(avatar.source, 0, 0, width, height)
                ctx.restore()
            }
        }
    }

    // The avatar, the name and the arrow, as the closed line and the menu's header show them.
    component UserRow: Item {
        id: userRow

        property real nameWidth: 111
        property real arrowRotation: 0
        readonly property Item nameItem: nameText

        Avatar {
            id: avatar
            objectName: "avatar"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            source: nav.currentUserAvatar
        }

        Text {
            id: nameText
            objectName: "nameText"
            x: 52
            width: userRow.nameWidth
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.Utils.visibleText(nav.userName)
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: Theme.Colors.textTitle
            font.pixelSize: Theme.Typography.body
            font.weight: Font.Medium

            HoverHandler {
                onHoveredChanged: {
                    if (hovered)
                        nav._hoveredName = nameText
                    else if (nav._hoveredName === nameText)
                        nav._hoveredName = null
                }
            }
        }

        Image {
            objectName: "arrow"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: "qrc:/icons/icon-dropdown-arrow.svg"
            rotation: userRow.arrowRotation
        }
    }

    component MenuEntry: Rectangle {
        id: entry

        property string text: ""
        property url iconSource: ""
        signal activated

        width: parent ? parent.width : 0
        height: 40
        color: entryArea.containsMouse ? Theme.Colors.secondary : "transparent"

        Image {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: entry.iconSource
        }

        Text {
            x: 44
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            textFormat: Text.PlainText
            color: Theme.Colors.textMenu
            font.pixelSize: Theme.Typography.body
        }

        MouseArea {
            id: entryArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: entry.activated()
        }
    }

    component Separator: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Theme.Colors.borderSeparator
    }

    // Closed: the user's line.
    Item {
        id: line
        objectName: "userLine"
        anchors.fill: parent
        visible: !nav.menuOpen

        Separator {
            anchors.top: parent.top
        }

        UserRow {
            id: lineRow
            anchors.fill: parent
            // The badge grows to the left; the name gives way to it.
            nameWidth: nav.unreadMessageCount > 0 ? Math.max(0, Math.min(111, badge.x - 4 - 52)) : 111
        }

        BadgeIndicator {
            id: badge
            objectName: "lineBadge"
            x: 177 - width
            anchors.verticalCenter: parent.verticalCenter
            count: nav.unreadMessageCount
        }

        MouseArea {
            objectName: "openArea"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: nav.menuOpen = true
        }
    }

    // Open: the menu, from its bottom edge upward.
    Rectangle {
        id: menu
        objectName: "menu"
        visible: nav.menuOpen
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: entries.height + 2
        color: Theme.Colors.backgroundWhite
        border.width: 1
        border.color: Theme.Colors.borderSeparator

        Column {
            id: entries
            x: 1
            y: 1
            width: parent.width - 2

            Item {
                objectName: "menuHeader"
                width: parent.width
                height: 56

                UserRow {
                    anchors.fill: parent
                    arrowRotation: 180
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: nav.menuOpen = false
                }
            }

            Separator {}

            MenuEntry {
                objectName: "userInfoEntry"
                text: qsTr("User Info")
                iconSource: "qrc:/icons/icon-user-avatar.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav._openAddress(AppConfig.userCenterUrl())
                    nav.minimizeWindowRequested()
                }
            }
            MenuEntry {
                objectName: "billsEntry"
                text: qsTr("My Bills")
                iconSource: "qrc:/icons/icon-bill.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav._openAddress(AppConfig.walletUrl())
                }
            }
            MenuEntry {
                objectName: "messageEntry"
                text: qsTr("Message")
                iconSource: "qrc:/icons/icon-message.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav.pageRequested("messageCenter")
                }

                BadgeIndicator {
                    objectName: "menuBadge"
                    x: 166
                    anchors.verticalCenter: parent.verticalCenter
                    count: nav.unreadMessageCount
                }
            }
            MenuEntry {
                objectName: "settingsEntry"
                text: qsTr("Settings")
                iconSource: "qrc:/icons/icon-settings.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav.pageRequested("settings")
                }
            }
            MenuEntry {
                objectName: "helpEntry"
                text: qsTr("View Documentation")
                iconSource: "qrc:/icons/icon-help.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav._openAddress(AppConfig.helpDocsUrl())
                }
            }
            MenuEntry {
                objectName: "aboutEntry"
                text: qsTr("About")
                iconSource: "qrc:/icons/icon-about.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav.pageRequested("about")
                }
            }

            Separator {}

            MenuEntry {
                objectName: "logoutEntry"
                text: qsTr("Logout")
                iconSource: "qrc:/icons/icon-logout.svg"
                onActivated: {
                    nav.menuOpen = false
                    nav.logoutRequested()
                }
            }
        }
    }

    NameBubble {
        objectName: "nameBubble"
        target: nav._hoveredName && nav._hoveredName.truncated && nav._hoveredName.visible
                ? nav._hoveredName : null
        text: target ? target.text : ""
        visible: target !== null
    }
}
