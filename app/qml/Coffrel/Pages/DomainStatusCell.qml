import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A table cell holding a status badge. A badge that its column narrows shows its whole label in
// a bubble while the pointer is over it: at most 400 pixels wide, kept inside `boundsItem` (or
// the window), above the badge, or below it where there is no room above.
Item {
    id: cell

    property string status: ""
    property var statusStyle: Theme.Colors.getStatusColor(status)
    property Item boundsItem: null
    property int leftMargin: 6
    property int rightMargin: 6
    property int tooltipMaxWidth: 400

    readonly property alias badge: badge
    readonly property bool truncated: badge.truncated
    readonly property bool showTooltip: badgeHover.containsMouse && truncated

    StatusBadge {
        id: badge
        objectName: "statusBadge"
        x: cell.leftMargin
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, cell.width - cell.leftMargin - cell.rightMargin))
        status: cell.status
        statusStyle: cell.statusStyle

        MouseArea {
            id: badgeHover
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            hoverEnabled: true
        }
    }

    ToolTip {
        id: bubble
        objectName: "statusBubble"

        readonly property int gap: 4

        parent: badge
        visible: cell.showTooltip
        delay: 0
        timeout: -1
        margins: 0
        topPadding: 6
        bottomPadding: 6
        leftPadding: 9
        rightPadding: 9
        width: Math.min(bubbleMetrics.advanceWidth + leftPadding + rightPadding + 1,
                        cell.tooltipMaxWidth)

        // Placed when shown: in the badge's coordinates, centred on it, moved inside the bounds
        // and flipped below the badge when the bounds have no room above it.
        function place() {
            const window = badge.Window.contentItem
            const bounds = cell.boundsItem ? cell.boundsItem : window
            if (!bounds)
                return
            const origin = bounds.mapToItem(badge, 0, 0)
            let left = (badge.width - width) / 2
            left = Math.min(left, origin.x + bounds.width - gap - width)
            x = Math.round(Math.max(left, origin.x + gap))
            const above = -implicitHeight - gap
            y = Math.round(above < origin.y + gap ? badge.height + gap : above)
        }

        onAboutToShow: place()
        onImplicitHeightChanged: place()

        TextMetrics {
            id: bubbleMetrics
            font: bubbleText.font
            text: bubble.text
        }

        text: badge.displayText

        contentItem: Text {
            id: bubbleText
            objectName: "statusBubbleText"
            text: bubble.text
            textFormat: Text.PlainText
            color: Theme.Colors.primaryText
            font.pixelSize: Theme.Typography.caption
            wrapMode: Text.WrapAnywhere
        }

        background: Rectangle {
            radius: 4
            color: Theme.Colors.tooltipBackground
        }
    }
}
