import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The request detail dialogs' line saying that the request changed while the dialog was open:
// the values it shows are the request's new ones, to be looked at again before a decision. The
// page sets `shown` when it fills an open dialog with a request that changed, and clears it when
// it opens the dialog afresh.
Rectangle {
    id: notice

    property bool shown: false

    visible: shown
    Layout.fillWidth: true
    implicitHeight: noticeText.implicitHeight + 12
    radius: 6
    color: Theme.Colors.statusColorRed.bg
    border.width: 1
    border.color: Theme.Colors.statusColorRed.border

    Text {
        id: noticeText
        objectName: "requestChangedText"
        x: 10
        y: 6
        width: notice.width - 20
        text: qsTr("This request changed while it was open. The values shown are its new ones: look at them again before deciding.")
        color: Theme.Colors.statusColorRed.text
        font.pixelSize: Theme.Typography.caption
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }
}
