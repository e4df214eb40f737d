import QtQuick
import Coffrel.Theme 1.0 as Theme

// A status word as a coloured badge: the display text of `status` in the colours of its set.
// Callers may narrow the badge; the text is then elided in the middle and `truncated` is set.
Rectangle {
    id: badge

    property string status: ""
    property string displayText: Theme.Colors.translateStatus(status)
    property var statusStyle: Theme.Colors.getStatusColor(status)
    property int textPixelSize: Theme.Typography.small

    readonly property bool truncated: label.truncated

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 24
    radius: 6
    color: statusStyle.bg
    border.width: 1
    border.color: statusStyle.border

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        text: badge.displayText
        textFormat: Text.PlainText
        color: badge.statusStyle.text
        font.pixelSize: badge.textPixelSize
        font.weight: Font.Medium
        elide: Text.ElideMiddle
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
