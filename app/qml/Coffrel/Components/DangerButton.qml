import QtQuick

// BaseButton in the "danger" style.
BaseButton {
    buttonStyle: "danger"
}
