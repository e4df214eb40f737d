import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The warning box of the domain confirmation dialogs: a warning icon beside a heading and an
// optional detail text (hidden while empty), on the amber ground of the warning colours.
Rectangle {
    id: box

    property string heading: ""
    property string detail: ""

    implicitHeight: row.implicitHeight + 24
    radius: 8
    color: Theme.Colors.statusColorAmber.bg
    border.width: 1
    border.color: Theme.Colors.statusColorAmber.border

    RowLayout {
        id: row
        x: 12
        y: 12
        width: box.width - 24
        spacing: 10

        Image {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            source: "qrc:/icons/icon-warning.svg"
            sourceSize.width: 18
            sourceSize.height: 18
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                objectName: "warningHeading"
                Layout.fillWidth: true
                text: box.heading
                textFormat: Text.PlainText
                color: Theme.Colors.textTitle
                font.pixelSize: Theme.Typography.body
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "warningDetail"
                Layout.fillWidth: true
                visible: box.detail !== ""
                text: box.detail
                textFormat: Text.PlainText
                color: Theme.Colors.textLabel
                font.pixelSize: Theme.Typography.caption
                lineHeight: 1.3
                wrapMode: Text.Wrap
            }
        }
    }
}
