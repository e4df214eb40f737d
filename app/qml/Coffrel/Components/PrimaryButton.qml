import QtQuick

// BaseButton in the "primary" style.
BaseButton {
    buttonStyle: "primary"
}
