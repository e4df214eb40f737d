import QtQuick

// Nothing but one colour: the gallery must refuse this shot.
Rectangle {
    width: 200
    height: 100
    color: "white"
}
