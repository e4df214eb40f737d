import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// A white panel with rounded corners; its children form a column under an optional title.
// The card is as high as the column plus `contentMargins` above and below.
Rectangle {
    id: card

    property string title: ""
    property int contentMargins: 24
    property int contentSpacing: 24
    property color borderColor: "transparent"
    property int borderWidth: 0

    default property alias content: column.data

    implicitWidth: column.implicitWidth + 2 * contentMargins
    implicitHeight: column.implicitHeight + 2 * contentMargins
    radius: 14
    color: Theme.Colors.backgroundWhite
    border.color: borderColor
    border.width: borderWidth

    ColumnLayout {
        id: column
        x: card.contentMargins
        y: card.contentMargins
        width: card.width - 2 * card.contentMargins
        spacing: card.contentSpacing

        Text {
            objectName: "cardTitle"
            visible: card.title !== ""
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            color: Theme.Colors.textTitle
            font.pixelSize: Theme.Typography.h3
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }
}
