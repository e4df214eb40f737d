import QtQuick

// A flat drop shadow for a rounded container: placed inside it, this rectangle sits behind the
// container (negative stacking order), offset 2 pixels right and 4 pixels down.
Rectangle {
    property int cornerRadius: 30
    property color shadowColor: "#10000000"

    x: 2
    y: 4
    z: -1
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    radius: cornerRadius
    color: shadowColor
}
