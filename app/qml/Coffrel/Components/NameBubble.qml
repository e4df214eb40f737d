import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// The whole of a shortened name in a bubble 8 pixels above it: white caption text on the
// tooltip colour, wrapped anywhere, as wide as the text plus 16 pixels but at least 120 and at
// most the larger of 160 and the window width less 16, and kept 8 pixels inside the window.
//
// The owner points `target` at the shortened text item (the bubble's parent) and sets `text`;
// the bubble shows at once while `visible` and a target are set. Internal to the sidebar.
ToolTip {
    id: bubble

    property Item target: null

    readonly property real _windowWidth: label.Window.width
    readonly property real _maxWidth: Math.max(160, _windowWidth - 16)

    parent: target
    delay: 0
    timeout: -1
    margins: 8
    padding: 0
    width: Math.min(_maxWidth, Math.max(120, Math.ceil(metrics.advanceWidth) + 16))
    x: target ? Math.round((target.width - width) / 2) : 0
    y: -height - 8
    closePolicy: Popup.NoAutoClose

    TextMetrics {
        id: metrics
        font: label.font
        text: bubble.text
    }

    contentItem: Text {
        id: label
        objectName: "nameBubbleText"
        leftPadding: 8
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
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
