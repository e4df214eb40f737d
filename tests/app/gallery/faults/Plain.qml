import QtQuick
import Coffrel.Theme 1.0 as Theme

// A small, valid scene with one state of its own ("framed").
Rectangle {
    id: plain
    width: 240
    height: 80
    color: Theme.Colors.secondary
    border.color: Theme.Colors.primary
    border.width: 0
    states: State {
        name: "framed"
        PropertyChanges {
            target: plain
            border.width: 4
        }
    }
    Text {
        anchors.centerIn: parent
        text: "Coffrel " + Theme.Colors.statusRunning
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }
}
