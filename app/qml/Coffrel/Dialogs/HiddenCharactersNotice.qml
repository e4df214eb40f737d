import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The request detail dialogs' line saying that some value holds characters that reorder or hide
// text, which the dialog draws as marks; shown only while `shown` is true.
Rectangle {
    id: notice

    property bool shown: false

    visible: shown
    Layout.fillWidth: true
    implicitHeight: noticeText.implicitHeight + 12
    radius: 6
    color: Theme.Colors.statusColorAmber.bg
    border.width: 1
    border.color: Theme.Colors.statusColorAmber.border

    Text {
        id: noticeText
        objectName: "hiddenCharactersText"
        x: 10
        y: 6
        width: notice.width - 20
        text: qsTr("Some values contain hidden or direction-changing characters. Each is shown as a mark such as ‹U+202E›.")
        color: Theme.Colors.statusColorAmber.text
        font.pixelSize: Theme.Typography.caption
        wrapMode: Text.Wrap
    }
}
