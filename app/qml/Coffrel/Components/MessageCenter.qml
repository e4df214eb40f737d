import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0 as Components
import Coffrel.Theme 1.0 as Theme

// The page of the service's notices to the signed-in user: the messages of the local store,
// newest first, all or only the unread ones, in pages of AppConfig.messageCenterPageSize()
// (paged here, on the client). A click on an unread message marks it read; "Mark All Read"
// marks them all; the "×" of a message deletes it after a confirmation.
//
// Every change is one call of the context object "VestaBridge", which reloads the list after
// each success; the page only ever shows the last list the bridge sent. The page lives as long
// as the main window and follows every list, also while hidden, so that the unread count it
// reports (unreadCountFetched) keeps the sidebar's badge right. Becoming visible resets the
// filter and the page and reloads the list. Failures are the main window's to show.
//
// The list comes natively (a ListFeed on the bridge's messageListLoaded), filtered there: of ten
// thousand messages only the page shown becomes script values, and a list the bridge hands again
// unchanged costs nothing.
Rectangle {
    id: page

    // "all" or "unread".
    property string currentFilter: "all"
    property int currentPage: 1
    readonly property int pageSize: Math.max(1, AppConfig.messageCenterPageSize())
    // The last list from the bridge (message maps, newest first), filtered as the tabs say.
    readonly property Components.ListFeed messages: messageFeed
    // The messages of the current page after filtering, and the number of pages.
    property var serverMessages: []
    property int serverTotalPages: 1

    signal unreadCountFetched(int count)
    signal unreadMessageMarkedRead
    signal allMessagesMarkedRead

    color: Theme.Colors.backgroundWhite

    // Loads the list again without touching the filter or the page; the unread count follows
    // with the list (unreadCountFetched).
    function fetchUnreadCount() {
        VestaBridge.loadMessageList()
    }

    function isUnread(message) {
        const value = message ? message.isRead : undefined
        return value !== undefined && value !== null && value !== "" && Number(value) === 0
    }

    // The date of a message: the local date of a time in milliseconds (a whole number above
    // 1000000000000), otherwise the first 10 characters of the text (a date-time text).
    function dateText(value) {
        if (value === undefined || value === null)
            return ""
        const text = String(value).trim()
        if (/^[0-9]+$/.test(text) && Number(text) > 1000000000000) {
            const date = new Date(Number(text))
            if (!isNaN(date.getTime())) {
                const pad = n => (n < 10 ? "0" : "") + n
                return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate())
            }
        }
        return text.substring(0, 10)
    }

    // Pages the filtered list again, and reports the unread count of the whole list. The
    // filter's rule is isUnread's.
    function refilter() {
        const pages = Math.max(1, Math.ceil(messageFeed.count / pageSize))
        serverTotalPages = pages
        if (currentPage > pages)
            currentPage = pages
        if (currentPage < 1)
            currentPage = 1
        serverMessages = messageFeed.items((currentPage - 1) * pageSize, currentPage * pageSize)
        reportUnreadCount()
    }

    function reportUnreadCount() {
        unreadCountFetched(messageFeed.countWhere("isRead", Components.ListFeed.KeyZero))
    }

    function selectFilter(filter) {
        currentFilter = filter
        currentPage = 1
        refilter()
        messageList.positionViewAtBeginning()
    }

    function showPage(number) {
        currentPage = number
        refilter()
        messageList.positionViewAtBeginning()
    }

    function openDeleteConfirmation(messageCode) {
        deleteDialog.messageCode = messageCode
        deleteDialog.open()
    }

    function _reset() {
        currentFilter = "all"
        currentPage = 1
        refilter()
        VestaBridge.loadMessageList()
    }

    Components.ListFeed {
        id: messageFeed
        source: VestaBridge
        signalName: "messageListLoaded"
        filterKey: "isRead"
        filter: page.currentFilter === "unread" ? Components.ListFeed.KeyZero
                                                : Components.ListFeed.All

        // A list handed again unchanged leaves the page as it is.
        onListTaken: changed => {
            if (changed)
                page.refilter()
            else
                page.reportUnreadCount()
        }
    }

    onVisibleChanged: {
        if (visible)
            _reset()
    }
    Component.onCompleted: {
        if (visible)
            _reset()
    }

    Connections {
        target: VestaBridge
        function onMessageRead(operation_id, message_code) {
            page.unreadMessageMarkedRead()
        }
        function onAllMessagesRead(operation_id) {
            page.allMessagesMarkedRead()
        }
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64

        Text {
            objectName: "titleText"
            anchors.left: parent.left
            anchors.leftMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Messages")
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h1
            font.weight: Font.Medium
        }

        SecondaryButton {
            objectName: "markAllReadButton"
            anchors.right: parent.right
            anchors.rightMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Mark All Read")
            iconSource: "qrc:/icons/icon-check-double.svg"
            onClicked: VestaBridge.readAllMessages()
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.Colors.borderSeparator
        }
    }

    component FilterTab: Text {
        id: tab

        property string filter: ""

        readonly property bool current: page.currentFilter === filter

        color: current ? Theme.Colors.primary
                       : tabArea.containsMouse ? Theme.Colors.linkHover : Theme.Colors.textSecondary
        font.pixelSize: Theme.Typography.body
        font.weight: current ? Font.DemiBold : Font.Normal

        MouseArea {
            id: tabArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: page.selectFilter(tab.filter)
        }
    }

    Row {
        id: tabs
        anchors.left: parent.left
        anchors.leftMargin: 32
        anchors.top: header.bottom
        anchors.topMargin: 16
        height: 24
        spacing: 8

        FilterTab {
            objectName: "allTab"
            anchors.verticalCenter: parent.verticalCenter
            filter: "all"
            text: qsTr("All")
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "/"
            color: Theme.Colors.textCounter
            font.pixelSize: Theme.Typography.body
        }
        FilterTab {
            objectName: "unreadTab"
            anchors.verticalCenter: parent.verticalCenter
            filter: "unread"
            text: qsTr("Unread")
        }
    }

    component MessageItem: Rectangle {
        id: item

        required property var modelData
        readonly property string messageCode: String(modelData.messageCode || "")
        readonly property bool unread: page.isUnread(modelData)
        readonly property bool hovered: itemArea.containsMouse

        width: ListView.view ? ListView.view.width : 0
        height: 79
        radius: 10
        color: hovered ? Theme.Colors.muted : Theme.Colors.backgroundWhite
        border.width: 1
        border.color: hovered ? Theme.Colors.accent : Theme.Colors.borderSeparator

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }

        Rectangle {
            objectName: "unreadDot"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: Theme.Colors.notificationRed
            visible: item.unread
        }

        Text {
            objectName: "dateText"
            x: 36
            y: 16
            text: Theme.Utils.visibleText(page.dateText(item.modelData.createTime))
            textFormat: Text.PlainText
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.caption
        }

        Text {
            id: messageText
            objectName: "messageText"
            x: 36
            y: 40
            width: item.width - 36 - 56
            text: Theme.Utils.visibleText(item.modelData.message || "")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.Colors.textPrimary
            font.pixelSize: Theme.Typography.body
        }

        MouseArea {
            id: itemArea
            objectName: "itemArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: item.unread ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                if (item.unread && item.messageCode !== "")
                    VestaBridge.readMessage(item.messageCode)
            }

            // The delete button: a child of the item's area, so that the item stays hovered
            // while the pointer is on the button.
            Rectangle {
                objectName: "deleteButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                radius: 12
                visible: itemArea.containsMouse
                color: deleteArea.pressed ? Theme.Colors.accent
                                          : deleteArea.containsMouse ? Theme.Colors.secondary
                                                                     : Theme.Colors.buttonSecondaryBg

                Text {
                    anchors.centerIn: parent
                    text: "×"
                    color: Theme.Colors.textSecondary
                    font.pixelSize: Theme.Typography.h3
                }

                MouseArea {
                    id: deleteArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.openDeleteConfirmation(item.messageCode)
                }
            }
        }

        HintTooltip {
            objectName: "fullText"
            parent: messageText
            delay: 500
            width: Math.min(implicitWidth, item.width)
            text: messageText.text
            visible: itemArea.containsMouse && messageText.truncated
        }
    }

    ListView {
        id: messageList
        objectName: "messageList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabs.bottom
        anchors.bottom: footer.visible ? footer.top : parent.bottom
        anchors.topMargin: 16
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.bottomMargin: 16
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: page.serverMessages
        delegate: MessageItem {}

        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }
    }

    // The page's empty state: the empty-state picture at its own size above the text.
    Column {
        objectName: "emptyState"

        readonly property string message: page.currentFilter === "unread"
                                          ? qsTr("No unread messages") : qsTr("No messages")

        anchors.centerIn: messageList
        visible: page.serverMessages.length === 0
        spacing: 12

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 51
            height: 50
            sourceSize: Qt.size(102, 100)
            source: "qrc:/icons/icon-empty-state.svg"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: parent.message
            textFormat: Text.PlainText
            color: Theme.Colors.textCounter
            font.pixelSize: Theme.Typography.body
        }
    }

    Item {
        id: footer
        objectName: "footer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        visible: page.serverTotalPages > 1

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 32
            anchors.rightMargin: 32
            anchors.top: parent.top
            height: 1
            color: Theme.Colors.borderSeparator
        }

        PaginationControl {
            objectName: "pagination"
            anchors.centerIn: parent
            currentPage: page.currentPage
            totalPages: page.serverTotalPages
            onPageChanged: number => page.showPage(number)
        }
    }

    BaseDialog {
        id: deleteDialog
        objectName: "deleteDialog"

        property string messageCode: ""

        title: qsTr("Delete Message")
        dialogWidth: 420

        Text {
            objectName: "deleteQuestion"
            Layout.fillWidth: true
            text: qsTr("Are you sure you want to delete this message?")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 12

            Item {
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "cancelDeleteButton"
                text: qsTr("Cancel")
                onClicked: deleteDialog.close()
            }
            DangerButton {
                objectName: "confirmDeleteButton"
                text: qsTr("Delete")
                onClicked: {
                    VestaBridge.deleteMessage(deleteDialog.messageCode)
                    deleteDialog.close()
                }
            }
        }
    }
}
