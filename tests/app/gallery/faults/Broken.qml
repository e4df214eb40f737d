import QtQuick

// Loads, but one binding fails at run time.
Rectangle {
    width: 200
    height: 100
    color: "#0F4C81"
    Text {
        text: "Broken"
        color: "white"
        width: undefinedParent.width
    }
}
