import QtQuick
import Coffrel.Theme 1.0 as Theme

// Page buttons for a paged list: "<", the page numbers (with "..." for gaps) and ">".
//
// The control never changes `currentPage` itself: a click (or requestPage) asks for a page
// and the owner sets `currentPage` in its pageChanged handler. pageChanged is emitted on the
// next turn of the event loop, so an owner that reloads the list and with it these buttons
// never destroys the button whose click handler is still running.
Item {
    id: pagination

    property int currentPage: 1
    property int totalPages: 0

    signal pageChanged(int page)

    // Entries {label, page}; page 0 marks a gap ("...").
    readonly property var _entries: _buildEntries(totalPages, currentPage)

    // Requests waiting for the next turn of the event loop, oldest first.
    property var _pending: []

    visible: totalPages > 1
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    function _buildEntries(total, current) {
        const list = []
        const page = p => list.push({ "label": String(p), "page": p })
        const gap = () => list.push({ "label": "...", "page": 0 })
        if (total <= 7) {
            for (let p = 1; p <= total; ++p)
                page(p)
        } else if (current <= 4) {
            for (let p = 1; p <= 5; ++p)
                page(p)
            gap()
            page(total)
        } else if (current >= total - 3) {
            page(1)
            gap()
            for (let p = total - 4; p <= total; ++p)
                page(p)
        } else {
            page(1)
            gap()
            for (let p = current - 1; p <= current + 1; ++p)
                page(p)
            gap()
            page(total)
        }
        return list
    }

    // Asks for `page`: rounded down; dropped when it is not a number, outside 1 to totalPages,
    // or the current page.
    function requestPage(page) {
        if (typeof page !== "number" && typeof page !== "string")
            return
        if (typeof page === "string" && page.trim() === "")
            return
        const wanted = Math.floor(Number(page))
        if (!isFinite(wanted) || wanted < 1 || wanted > totalPages || wanted === currentPage)
            return
        _pending.push(wanted)
        emitTimer.start()
    }

    Timer {
        id: emitTimer
        interval: 0
        onTriggered: {
            const pages = pagination._pending
            pagination._pending = []
            for (const page of pages)
                pagination.pageChanged(page)
        }
    }

    component PageButton: Rectangle {
        id: pageButton

        property string label: ""
        property bool current: false
        property bool clickable: true

        signal activated

        readonly property bool _pressedLook: clickable && mouseArea.pressed
        readonly property bool _hoverLook: clickable && mouseArea.containsMouse

        implicitWidth: Math.max(32, labelText.implicitWidth + 16)
        implicitHeight: 32
        radius: 6
        opacity: enabled ? 1 : 0.5
        color: _pressedLook ? "#1b5fa8" : _hoverLook ? "#e3f2fd" : Theme.Colors.backgroundWhite
        border.width: 1
        border.color: current ? "#1b5fa8" : Theme.Colors.borderField

        Text {
            id: labelText
            anchors.centerIn: parent
            text: pageButton.label
            textFormat: Text.PlainText
            color: pageButton._pressedLook ? Theme.Colors.primaryText
                                           : pageButton.current ? "#1b5fa8"
                                                                : Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        MouseArea {
            id: mouseArea
            anchors.fill: parent
            enabled: pageButton.clickable
            hoverEnabled: true
            cursorShape: pageButton.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: pageButton.activated()
        }
    }

    Row {
        id: row
        spacing: 8

        PageButton {
            objectName: "previousButton"
            label: "<"
            enabled: pagination.currentPage > 1
            onActivated: pagination.requestPage(pagination.currentPage - 1)
        }

        Repeater {
            model: pagination._entries
            delegate: PageButton {
                id: entryButton
                required property var modelData
                objectName: "pageButton"
                label: modelData.label
                current: modelData.page === pagination.currentPage
                clickable: modelData.page > 0
                onActivated: pagination.requestPage(entryButton.modelData.page)
            }
        }

        PageButton {
            objectName: "nextButton"
            label: ">"
            enabled: pagination.currentPage < pagination.totalPages
            onActivated: pagination.requestPage(pagination.currentPage + 1)
        }
    }
}
