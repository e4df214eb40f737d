import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// InstantiationHelpDialog over the domain detail page, its body at the 520-pixel limit with
// the scroll bar at the dialog's right edge.
Rectangle {
    id: scene

    readonly property bool ready: dialog.opened

    width: 900
    height: 760
    color: Theme.Colors.backgroundGray

    Text {
        x: 24
        y: 24
        text: "Security domain: research-archive"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    InstantiationHelpDialog {
        id: dialog
        visible: true
    }
}
