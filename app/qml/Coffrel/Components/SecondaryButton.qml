import QtQuick

// BaseButton in the "secondary" style.
BaseButton {
    buttonStyle: "secondary"
}
