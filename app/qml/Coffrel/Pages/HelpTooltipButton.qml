import QtQuick
import QtQuick.Controls
import Coffrel.Theme 1.0 as Theme

// The 16-pixel help icon beside a form label: while the pointer is over it, a rounded box with
// `tooltipText` stands centred above the icon, 4 pixels above it, with a small arrow pointing
// down at the icon; it goes when the pointer leaves. The box is a popup, so no clipping
// ancestor cuts it off.
Item {
    id: button

    property string tooltipText: ""
    property string fontFamily: Qt.application.font.family
    property int tooltipWidth: 240
    property int tooltipFontSize: 10
    property color tooltipColor: "#1d4171"

    readonly property bool hovered: hover.hovered
    readonly property alias tooltipShown: bubble.visible

    implicitWidth: 16
    implicitHeight: 16

    Image {
        objectName: "helpIcon"
        anchors.fill: parent
        source: "qrc:/icons/icon-help.svg"
        sourceSize: Qt.size(32, 32)
        fillMode: Image.PreserveAspectFit
    }

    HoverHandler {
        id: hover
    }

    Popup {
        id: bubble
        objectName: "helpTooltip"

        readonly property int arrowWidth: 12
        readonly property int arrowHeight: 6

        visible: button.hovered && button.tooltipText !== ""
        closePolicy: Popup.NoAutoClose
        width: button.tooltipWidth
        x: Math.round((button.width - width) / 2)
        y: -height - 4
        padding: 0
        topPadding: 10
        leftPadding: 12
        rightPadding: 12
        bottomPadding: 10 + arrowHeight

        contentItem: Text {
            objectName: "tooltipText"
            text: button.tooltipText
            textFormat: Text.PlainText
            color: Theme.Colors.primaryText
            font.family: button.fontFamily
            font.pixelSize: button.tooltipFontSize
            lineHeightMode: Text.FixedHeight
            lineHeight: 15
            wrapMode: Text.Wrap
        }

        background: Item {
            Rectangle {
                id: box
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: parent.height - bubble.arrowHeight
                radius: 8
                color: button.tooltipColor
            }

            Canvas {
                x: Math.round((parent.width - width) / 2)
                anchors.top: box.bottom
                width: bubble.arrowWidth
                height: bubble.arrowHeight
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.fillStyle = button.tooltipColor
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
}
