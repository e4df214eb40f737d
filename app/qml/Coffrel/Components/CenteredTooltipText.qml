import QtQuick
import Coffrel.Theme 1.0 as Theme

// A table cell's text, shortened to fit, with the whole value in a bubble while the pointer is
// over a shortened text.
//
// The text spans the cell less its two margins, and a value that fits there is shown whole.
// A value that does not fit is shortened: with both `beforeChars` and `afterChars` above 0, to a
// fixed head and tail around "…" (counted in display units: 2 for every character above code
// 127, else 1) when that fits; otherwise by `elide` within the text's width.
//
// The bubble lives on the window's top content item, above every clipping ancestor (a list
// view, a scroll area), centred on the ellipsis and kept inside `boundsItem` (or the window).
// It sits above the cell, or below it when that would pass the top of the bounds; a value too
// tall for the window on either side is cut to the lines that fit on the side with more room,
// the last one ending in "…", and `overflowText` under it says so. It is destroyed when the
// pointer leaves or the cell goes away.
//
// With `commandLines` ({reading, matchMode} each, as CommandLineArguments reads them) the value
// stands for those command lines, and the bubble shows every one of them as the request's dialog
// does (CommandLineChips): its match mode, then argument by argument, each in a chip of its own,
// so that a line that wraps inside an argument reads apart from one that breaks between two; a
// command line not exactly in the core's writing whole in one chip, as stored, with a line
// saying that it could not be split. The cell's text is only a summary then, and the bubble
// shows whenever the pointer is over it; cut to the window, it ends after the rows that fit.
Item {
    id: cell

    property string value: ""
    property color textColor: Theme.Colors.textPrimary
    property int textPixelSize: 14
    property int textWeight: Font.Normal
    property int leftMargin: 6
    property int rightMargin: 6
    property int tooltipMaxWidth: 400
    property int elide: Text.ElideMiddle
    property int beforeChars: 0
    property int afterChars: 0
    property Item boundsItem: null
    // Says that a value is too long for the window, under the part of it the bubble shows.
    property string overflowText: qsTr("Too long to show here in full.")
    property var commandLines: []
    readonly property bool splitsArguments: Array.isArray(commandLines) && commandLines.length > 0

    readonly property bool truncated: value !== "" && !_fits
    readonly property bool showTooltip: hoverArea.containsMouse
                                        && (truncated || (value !== "" && splitsArguments))

    readonly property real _availableWidth: Math.max(0, width - leftMargin - rightMargin)
    readonly property bool _fits: valueMetrics.advanceWidth <= _availableWidth
    readonly property bool _fixed: beforeChars > 0 && afterChars > 0 && !_fits
    readonly property var _candidateParts: _fixed ? _shortenFixed(value, beforeChars, afterChars)
                                                  : _wholeParts
    // The fixed head and tail only when they fit; else the whole value, elided by the text.
    readonly property var _fixedParts: _candidateParts.shortened
                                       && fixedMetrics.advanceWidth <= _availableWidth
                                       ? _candidateParts : _wholeParts
    readonly property var _wholeParts: ({ "head": value, "tail": "", "shortened": false })
    readonly property string _shownText: _fixedParts.shortened
                                         ? _fixedParts.head + "…" + _fixedParts.tail : value
    property Item _bubble: null

    implicitWidth: leftMargin + valueMetrics.advanceWidth + rightMargin
    implicitHeight: label.implicitHeight

    // The left-to-right mark that Utils.visibleText sets around a right-to-left run draws
    // nothing and takes no room.
    function _units(character) {
        const code = character.codePointAt(0)
        if (code === 0x200E)
            return 0
        return code > 127 ? 2 : 1
    }

    // Longest head and tail within the budgets, whole characters only (a surrogate pair is
    // one character here, so it is never split).
    function _shortenFixed(text, before, after) {
        const chars = Array.from(text)
        let total = 0
        for (const c of chars)
            total += _units(c)
        if (total <= before + after)
            return { "head": text, "tail": "", "shortened": false }
        let head = ""
        let used = 0
        for (let i = 0; i < chars.length && used + _units(chars[i]) <= before; ++i) {
            used += _units(chars[i])
            head += chars[i]
        }
        let tail = ""
        used = 0
        for (let i = chars.length - 1; i >= 0 && used + _units(chars[i]) <= after; --i) {
            used += _units(chars[i])
            tail = chars[i] + tail
        }
        return { "head": head, "tail": tail, "shortened": true }
    }

    // Where the ellipsis is, in the cell's coordinates.
    function _ellipsisX() {
        if (_fixedParts.shortened)
            return leftMargin + headMetrics.advanceWidth + ellipsisMetrics.advanceWidth / 2
        if (elide === Text.ElideRight)
            return leftMargin + label.contentWidth
        return width / 2
    }

    function _placeBubble() {
        const root = cell.Window.contentItem
        if (!_bubble || !root)
            return
        let bounds = Qt.rect(0, 0, root.width, root.height)
        if (boundsItem) {
            const origin = boundsItem.mapToItem(root, 0, 0)
            bounds = Qt.rect(origin.x, origin.y, boundsItem.width, boundsItem.height)
        }
        const margin = 4
        // Set first: the bubble's height follows its wrapped text.
        _bubble.boundsWidth = Math.max(0, bounds.width - 2 * margin)
        _bubble.lineCap = 100000
        _bubble.chipsCap = 1e9
        const anchor = cell.mapToItem(root, _ellipsisX(), 0)
        const top = anchor.y
        const bubbleWidth = _bubble.width
        const naturalHeight = _bubble.bodyHeight
        const arrow = _bubble.arrowSize
        let x = Math.min(anchor.x - bubbleWidth / 2, bounds.x + bounds.width - margin - bubbleWidth)
        x = Math.round(Math.max(x, bounds.x + margin))
        // Above, unless that passes the top of the bounds; then below, where the window has
        // room; else on the side where the window has more room, cut to it.
        const roomAbove = top - arrow - margin
        const roomBelow = root.height - top - cell.height - arrow - margin
        let below = top - arrow - naturalHeight < bounds.y + margin
        if (below && naturalHeight > roomBelow) {
            below = roomBelow >= roomAbove
            const room = below ? roomBelow : roomAbove
            if (naturalHeight > room && splitsArguments) {
                // The rows of chips the room takes, then fewer while the body with its note is
                // taller.
                let cap = Math.max(_bubble.chipRowHeight, room - 12)
                _bubble.chipsCap = cap
                while (_bubble.bodyHeight > room && cap > _bubble.chipRowHeight) {
                    cap = Math.max(_bubble.chipRowHeight, cap - _bubble.chipRowHeight)
                    _bubble.chipsCap = cap
                }
            } else if (naturalHeight > room) {
                // The lines the room takes, then fewer while the body with its note is taller.
                let lines = Math.max(1, Math.floor((room - 12) / _bubble.lineSpacing))
                _bubble.lineCap = lines
                while (_bubble.bodyHeight > room && lines > 1)
                    _bubble.lineCap = --lines
            }
        }
        _bubble.below = below
        _bubble.x = x
        _bubble.y = Math.round(below ? top + cell.height : top - arrow - _bubble.bodyHeight)
        _bubble.arrowX = anchor.x - x
    }

    function _showBubble() {
        const root = cell.Window.contentItem
        if (_bubble || !root)
            return
        _bubble = bubbleComponent.createObject(root)
        _placeBubble()
    }

    function _hideBubble() {
        if (_bubble) {
            // destroy() only takes effect on a later turn of the event loop: take the bubble
            // off the window now.
            _bubble.visible = false
            _bubble.parent = null
            _bubble.destroy()
            _bubble = null
        }
    }

    onShowTooltipChanged: showTooltip ? _showBubble() : _hideBubble()
    onValueChanged: _placeBubble()
    onWidthChanged: _placeBubble()
    Component.onDestruction: _hideBubble()

    TextMetrics {
        id: fixedMetrics
        font: label.font
        text: cell._candidateParts.shortened
              ? cell._candidateParts.head + "…" + cell._candidateParts.tail : ""
    }
    TextMetrics {
        id: valueMetrics
        font: label.font
        text: cell.value
    }
    TextMetrics {
        id: headMetrics
        font: label.font
        text: cell._fixedParts.head
    }
    TextMetrics {
        id: ellipsisMetrics
        font: label.font
        text: "…"
    }

    Text {
        id: label
        objectName: "label"
        x: cell.leftMargin
        width: cell._availableWidth
        height: cell.height
        text: cell._shownText
        textFormat: Text.PlainText
        color: cell.textColor
        font.pixelSize: cell.textPixelSize
        font.weight: cell.textWeight
        elide: cell.elide
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        id: hoverArea
        anchors.fill: label
        acceptedButtons: Qt.NoButton
        hoverEnabled: true
        onPositionChanged: cell._placeBubble()
    }

    Component {
        id: bubbleComponent

        Item {
            id: bubble

            readonly property int arrowSize: 6
            readonly property bool cut: cell.splitsArguments
                                        ? chipsArea.height < commandLineViews.implicitHeight - 0.5
                                        : bubbleText.truncated
            readonly property real contentHeight: cell.splitsArguments
                                                  ? chipsArea.height
                                                  : bubbleText.implicitHeight
            readonly property real bodyHeight: contentHeight + 12
                                               + (overflowNote.item ? overflowNote.height + 4 : 0)
            property bool below: false
            property real arrowX: width / 2
            property real boundsWidth: cell.tooltipMaxWidth
            // The most lines the text may take: those that fit the window with the note.
            property int lineCap: 100000
            readonly property real lineSpacing: bubbleLineMetrics.lineSpacing
            // The most height the command lines may take, and the height of one row of chips.
            property real chipsCap: 1e9
            readonly property var _views: Array.from(commandLineViews.children).filter(
                                              child => child.chipRowHeight !== undefined)
            readonly property real chipRowHeight: _views.length > 0 ? _views[0].chipRowHeight
                                                                    : bubbleLineMetrics.lineSpacing
            // The widest command line on one row (its chips, or its mode sentence).
            readonly property real naturalWidth: cell.splitsArguments
                ? Math.max(0, ..._views.map(view => view.naturalWidth))
                : bubbleMetrics.advanceWidth

            z: 99999
            width: Math.min(Math.ceil(naturalWidth) + 18, cell.tooltipMaxWidth, boundsWidth)
            height: bodyHeight + arrowSize

            NumberAnimation on opacity {
                from: 0
                to: 1
                duration: 120
            }

            TextMetrics {
                id: bubbleMetrics
                font: bubbleText.font
                text: cell.value
            }

            Rectangle {
                id: body
                y: bubble.below ? bubble.arrowSize : 0
                width: bubble.width
                height: bubble.bodyHeight
                radius: 4
                color: Theme.Colors.tooltipBackground

                Item {
                    id: chipsArea
                    x: 9
                    y: 6
                    width: body.width - 18
                    height: Math.min(commandLineViews.implicitHeight, bubble.chipsCap)
                    visible: cell.splitsArguments
                    clip: true

                    // Each command line as the request's dialog draws it, its mode above it.
                    Column {
                        id: commandLineViews
                        width: parent.width
                        spacing: 8

                        Repeater {
                            model: cell.splitsArguments ? cell.commandLines : []

                            CommandLineChips {
                                required property var modelData

                                width: commandLineViews.width
                                inBubble: true
                                modeShown: true
                                reading: modelData.reading
                                matchMode: modelData.matchMode
                            }
                        }
                    }
                }

                Text {
                    id: bubbleText
                    x: 9
                    y: 6
                    width: body.width - 18
                    visible: !cell.splitsArguments
                    text: cell.splitsArguments ? "" : cell.value
                    textFormat: Text.PlainText
                    color: Theme.Colors.primaryText
                    font.pixelSize: Theme.Typography.caption
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: bubble.lineCap
                    elide: Text.ElideRight

                    FontMetrics {
                        id: bubbleLineMetrics
                        font: bubbleText.font
                    }
                }

                // Made only for a cut text.
                Loader {
                    id: overflowNote
                    x: 9
                    y: bubbleText.y + bubble.contentHeight + 4
                    width: body.width - 18
                    active: bubble.cut

                    sourceComponent: Text {
                        objectName: "bubbleOverflowNote"
                        width: overflowNote.width
                        text: cell.overflowText
                        textFormat: Text.PlainText
                        color: Theme.Colors.primaryText
                        opacity: 0.75
                        font.pixelSize: Theme.Typography.small
                        font.italic: true
                        wrapMode: Text.Wrap
                    }
                }
            }

            Canvas {
                id: arrow
                x: Math.max(body.radius,
                            Math.min(bubble.width - body.radius - width,
                                     bubble.arrowX - width / 2))
                y: bubble.below ? 0 : bubble.bodyHeight
                width: 2 * bubble.arrowSize
                height: bubble.arrowSize
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.fillStyle = Theme.Colors.tooltipBackground
                    ctx.beginPath()
                    if (bubble.below) {
                        ctx.moveTo(0, height)
                        ctx.lineTo(width, height)
                        ctx.lineTo(width / 2, 0)
                    } else {
                        ctx.moveTo(0, 0)
                        ctx.lineTo(width, 0)
                        ctx.lineTo(width / 2, height)
                    }
                    ctx.closePath()
                    ctx.fill()
                }
                Connections {
                    target: bubble
                    function onBelowChanged() {
                        arrow.requestPaint()
                    }
                }
            }
        }
    }
}
