// The scene the driver's tests ask about: named items visible and hidden, enabled and not, with
// and without text, repeated names, an open popup, a non-visual object and a second window.
import QtQuick
import QtQuick.Controls
import QtQuick.Window

ApplicationWindow {
    id: window

    property int clicks: 0

    x: 40
    y: 30
    width: 400
    height: 300
    visible: true
    title: "Driver fixture"
    color: "#204080"

    Column {
        x: 10
        y: 20
        spacing: 4

        Button {
            objectName: "plainButton"
            width: 120
            height: 40
            text: "Press me"
            onClicked: window.clicks++
        }
        Rectangle {
            objectName: "box"

            property var list: [1, "two", {"three": 3}]
            property real ratio: 0.5

            width: 50
            height: 30
            color: "#ff0000"
        }
        Item {
            width: 10
            height: 10
            visible: false

            Rectangle {
                objectName: "hiddenInside"
                width: 10
                height: 10
            }
        }
        Button {
            objectName: "disabledButton"
            enabled: false
            text: "Off"
        }
        Text {
            objectName: "clickCount"
            text: window.clicks
        }
        TextField {
            objectName: "entryField"
            width: 160
            height: 36
        }
    }

    Repeater {
        model: ["a", "b", "c"]

        Text {
            objectName: "row"
            x: 200
            y: 20 + index * 20
            text: modelData
        }
    }

    Timer {
        objectName: "idleTimer"
        interval: 100000
    }

    Popup {
        id: popup

        objectName: "fixturePopup"
        x: 100
        y: 180
        width: 150
        height: 80
        padding: 0
        closePolicy: Popup.NoAutoClose

        contentItem: Item {
            Text {
                objectName: "popupText"
                x: 5
                y: 6
                text: "Inside the popup"
            }
        }
    }

    Popup {
        objectName: "closedPopup"
        width: 20
        height: 20

        contentItem: Text {
            objectName: "closedPopupText"
            text: "Never shown"
        }
    }

    Window {
        x: 500
        y: 30
        width: 120
        height: 80
        visible: true
        title: "Second window"

        Text {
            objectName: "otherWindowText"
            text: "Elsewhere"
        }
    }

    Component.onCompleted: popup.open()
}
