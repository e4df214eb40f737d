import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// An outlined button of the domain detail page's bottom row: red for the deactivating and
// removing actions (`danger`), the primary colour otherwise, with an optional hint above it
// while the pointer is over it.
Rectangle {
    id: button

    property string text: ""
    property bool danger: false
    property string hintText: ""

    readonly property bool hovered: mouseArea.containsMouse
    readonly property color _tone: danger ? Theme.Colors.buttonDanger : Theme.Colors.primary

    signal clicked

    implicitWidth: label.implicitWidth + 40
    implicitHeight: 36
    radius: 8
    border.width: 1
    border.color: mouseArea.pressed && danger ? Theme.Colors.buttonDangerPressed : _tone
    color: mouseArea.pressed ? (danger ? Theme.Colors.statusColorRed.bg
                                       : Theme.Colors.buttonSecondaryAccentPressed)
                             : hovered ? (danger ? "#FEF2F2"
                                                 : Theme.Colors.buttonSecondaryAccentHover)
                                       : Theme.Colors.backgroundWhite

    Text {
        id: label
        objectName: "buttonLabel"
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        color: button._tone
        font.pixelSize: Theme.Typography.body
        font.weight: Font.Medium
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    HintTooltip {
        objectName: "hint"
        text: button.hintText
        visible: button.hovered && text !== ""
    }
}
