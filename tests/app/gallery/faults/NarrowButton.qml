import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// A button narrower than its text, beside one that fits.
Rectangle {
    width: 320
    height: 80
    color: Theme.Colors.backgroundWhite
    Row {
        anchors.centerIn: parent
        spacing: 12
        BaseButton {
            text: "Fits"
        }
        BaseButton {
            width: 60
            text: "Create Security Domain"
        }
    }
}
