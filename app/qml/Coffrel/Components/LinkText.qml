import QtQuick
import Coffrel.Theme 1.0 as Theme

// Underlined text that acts like a link: the link-hover colour under the pointer, a darker
// primary colour while pressed, and clicked on a click.
Text {
    id: link

    property int fontSize: Theme.Typography.body

    readonly property bool hovered: mouseArea.containsMouse
    readonly property bool pressed: mouseArea.pressed

    signal clicked

    color: pressed ? Qt.darker(Theme.Colors.primary, 1.4)
                   : hovered ? Theme.Colors.linkHover : Theme.Colors.primary
    font.pixelSize: fontSize
    font.underline: true

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
