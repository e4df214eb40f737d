import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The frame of the domain detail page's list cards: a titled card with a 32-pixel head row, the
// rows of the current page (`itemsPerPage` a page, 32 pixels each, in an area at least three rows
// high), the empty state for an empty list and the page buttons for more than one page.
//
// A card built on it sets `rows`, `columns` ({title, width, optionally the padding of the head's
// text, 6 by default}, from left to right) and `rowDelegate`, a component whose root declares
// `required property var modelData` (the row's map) and lays out its cells with the widths of
// `columns`. The frame keeps `currentPage` within 1 to `totalPages` whenever the list or its
// page total changes; the page buttons and the owner (resetPage) set it.
Card {
    id: card

    property var rows: []
    property var columns: []
    property Component rowDelegate: null

    property int currentPage: 1
    property int itemsPerPage: 3
    readonly property var _list: DomainUtils.toJsArray(rows)
    readonly property int count: _list.length
    readonly property int totalPages: count > 0 && itemsPerPage > 0
                                      ? Math.ceil(count / itemsPerPage) : 0
    readonly property var pageRows: _list.slice((currentPage - 1) * itemsPerPage,
                                                currentPage * itemsPerPage)
    readonly property int rowHeight: 32
    // The width the rows and the head share: the card's content width.
    readonly property real tableWidth: Math.max(0, width - 2 * contentMargins)

    // The request cards' time column: a time as Utils.formatDateTime writes it, in the rows'
    // font, plus 30 pixels.
    readonly property real timeColumnWidth: Math.ceil(timeMetrics.advanceWidth) + 30

    // A status column as wide as the widest translated label of `words` in the badges' font,
    // plus 28 pixels. Read in a binding, it follows a language switch (the engine re-evaluates
    // its bindings then).
    function statusColumnWidth(words) {
        // Read here so that a binding calling this follows the font once it is set.
        const font = statusMetrics.font
        let widest = 0
        for (let i = 0; i < words.length; ++i)
            widest = Math.max(widest,
                              statusMetrics.advanceWidth(Theme.Colors.translateStatus(words[i])))
        return Math.ceil(widest) + 28
    }

    function resetPage() {
        currentPage = 1
    }

    function _clampPage() {
        const last = Math.max(1, totalPages)
        if (currentPage > last)
            currentPage = last
        else if (currentPage < 1)
            currentPage = 1
    }

    onCountChanged: _clampPage()
    onTotalPagesChanged: _clampPage()
    onCurrentPageChanged: _clampPage()

    contentSpacing: 16

    TextMetrics {
        id: timeMetrics
        font.pixelSize: Theme.Typography.body
        text: "2026-05-27 14:58"
    }

    FontMetrics {
        id: statusMetrics
        font.pixelSize: Theme.Typography.small
        font.weight: Font.Medium
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Rectangle {
            id: head
            objectName: "tableHead"
            Layout.fillWidth: true
            implicitHeight: card.rowHeight
            radius: 6
            color: headHover.hovered ? Theme.Colors.secondary : Theme.Colors.backgroundGray

            HoverHandler {
                id: headHover
            }

            Row {
                anchors.fill: parent

                Repeater {
                    model: card.columns

                    Text {
                        required property var modelData
                        objectName: "headCell"
                        width: modelData.width
                        height: head.height
                        leftPadding: modelData.padding === undefined ? 6 : modelData.padding
                        rightPadding: leftPadding
                        text: modelData.title
                        textFormat: Text.PlainText
                        color: Theme.Colors.textCaption
                        font.pixelSize: Theme.Typography.small
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        Item {
            objectName: "rowArea"
            Layout.fillWidth: true
            implicitHeight: Math.max(card.rowHeight * 3, rowColumn.implicitHeight)

            Column {
                id: rowColumn
                objectName: "rowColumn"
                width: parent.width

                Repeater {
                    objectName: "rowRepeater"
                    model: card.pageRows
                    delegate: card.rowDelegate
                }
            }

            EmptyState {
                objectName: "emptyState"
                anchors.centerIn: parent
                visible: card.count === 0
            }
        }
    }

    PaginationControl {
        objectName: "pagination"
        Layout.alignment: Qt.AlignRight
        currentPage: card.currentPage
        totalPages: card.totalPages
        onPageChanged: page => card.currentPage = page
    }
}
