import QtQuick

// A window that never stops drawing: the render thread talks to the display all the time.
Window {
    width: 320
    height: 200
    visible: true

    Rectangle {
        anchors.centerIn: parent
        width: 80
        height: 80
        color: "steelblue"
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
