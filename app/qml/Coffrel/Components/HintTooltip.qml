import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// A short hint in a dark-blue bubble above its parent, with an arrow pointing down at the
// parent's centre. The caller sets `parent` (the item it explains), `text` and `visible`; the
// bubble appears 150 ms after it is made visible.
ToolTip {
    id: hint

    readonly property int arrowWidth: 16
    readonly property int arrowHeight: 9
    readonly property color bubbleColor: "#1a3d6e"
    // Plain unless the caller's own text carries tags.
    property int textFormat: Text.PlainText

    delay: 150
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8 + arrowHeight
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
