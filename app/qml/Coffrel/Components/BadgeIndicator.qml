import QtQuick
import Coffrel.Theme 1.0 as Theme

// A red pill with a count of unread items: hidden at 0, "99+" above 99.
Rectangle {
    id: badge

    property int count: 0

    readonly property string label: count > 99 ? "99+" : String(count)

    visible: count > 0
    implicitWidth: label.length <= 1 ? 16 : label.length === 2 ? 24 : 32
    implicitHeight: 16
    radius: 8
    color: Theme.Colors.notificationRed

    Text {
        anchors.centerIn: parent
        text: badge.label
        textFormat: Text.PlainText
        color: Theme.Colors.primaryText
        font.pixelSize: Theme.Typography.small
        font.weight: Font.Medium
    }
}
