import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// A short hint in a dark-blue bubble above its parent, with an arrow pointing down at the
// parent's centre. The caller sets `parent` (the item it explains), `text` and `visible`; the
// bubble appears 150 ms after it is made visible.
//
// The bubble stays inside the window: `room`, measured as it shows, is the height the window
// leaves it above or below its parent, whichever is more. A text taller than that is cut to the
// lines that fit, and a line under it says that the text is too long to show here in full.
ToolTip {
    id: hint

    readonly property int arrowWidth: 16
    readonly property int arrowHeight: 9
    readonly property color bubbleColor: "#1a3d6e"
    // Plain unless the caller's own text carries tags.
    property int textFormat: Text.PlainText
    // The window's room for the bubble; unbounded until it first shows.
    property real room: 1e9
    readonly property bool cut: hintLabel.truncated
    // The line under a cut text; a caller that offers the whole text elsewhere says where.
    property string overflowText: qsTr("Too long to show here in full.")

    // The room the window leaves the bubble above or below its parent, less the gap to the
    // parent and the margins the popup keeps to the window's edges.
    function measureRoom() {
        const root = parent ? parent.Window.contentItem : null
        if (!root)
            return
        const top = parent.mapToItem(root, 0, 0).y
        const margin = Math.max(0, margins)
        room = Math.max(top - 6 - margin, root.height - top - parent.height - 6 - margin)
    }

    onAboutToShow: measureRoom()

    // As wide as the text on one line: a label cut to its lines would give the width it is
    // laid out in, which callers bind the bubble's width to.
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            naturalLine.implicitWidth + leftPadding + rightPadding)

    delay: 150
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8 + arrowHeight + (cut ? overflowNote.height + 4 : 0)
    // The arrow's tip stays 6 pixels above the parent.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: -height - 6

    contentItem: Text {
        id: hintLabel
        text: hint.text
        textFormat: hint.textFormat
        color: Theme.Colors.primaryText
        font.pixelSize: Theme.Typography.caption
        wrapMode: Text.Wrap
        // The lines that fit the room with the note's line kept free; the note says that
        // the text goes on.
        maximumLineCount: Math.max(1, Math.min(100000, Math.floor(
            (hint.room - hint.topPadding - 8 - hint.arrowHeight - overflowNote.height - 4)
            / lineMetrics.lineSpacing)))

        FontMetrics {
            id: lineMetrics
            font: hintLabel.font
        }
    }

    background: Item {
        Rectangle {
            id: body
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: parent.height - hint.arrowHeight
            radius: 8
            color: hint.bubbleColor

            // A faint highlight along the top edge.
            Rectangle {
                x: body.radius
                width: body.width - 2 * body.radius
                height: 1
                color: Qt.rgba(1, 1, 1, 0.08)
            }

            Text {
                id: naturalLine
                visible: false
                text: hint.text
                textFormat: hint.textFormat
                font: hintLabel.font
            }

            Text {
                id: overflowNote
                objectName: "hintOverflowNote"
                x: hint.leftPadding
                y: body.height - 8 - height
                width: body.width - hint.leftPadding - hint.rightPadding
                visible: hint.cut
                text: hint.overflowText
                textFormat: Text.PlainText
                color: Theme.Colors.primaryText
                opacity: 0.75
                font.pixelSize: Theme.Typography.small
                font.italic: true
                elide: Text.ElideRight
            }
        }

        Canvas {
            id: arrow
            // Points at the parent's centre even when the window edge pushed the bubble aside.
            x: {
                const centre = hint.parent ? hint.parent.width / 2 - hint.x : hint.width / 2
                const min = body.radius
                const max = hint.width - body.radius - width
                return Math.round(Math.max(min, Math.min(max, centre - width / 2)))
            }
            anchors.top: body.bottom
            width: hint.arrowWidth
            height: hint.arrowHeight
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = hint.bubbleColor
                ctx.beginPath()
                ctx.moveTo(0, 0)
                ctx.lineTo(width, 0)
                ctx.lineTo(width / 2, height)
                ctx.closePath()
                ctx.fill()
            }
        }
    }
}
