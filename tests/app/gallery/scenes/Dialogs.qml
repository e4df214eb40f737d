import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// BaseDialog open over a page: with a title and its close button; state "untitled": without.
Rectangle {
    id: scene

    readonly property bool ready: dialog.opened

    width: 900
    height: 560
    color: Theme.Colors.backgroundGray

    states: State {
        name: "untitled"
        PropertyChanges {
            target: dialog
            title: ""
        }
    }

    Text {
        x: 24
        y: 24
        text: "The page behind the dialog"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    BaseDialog {
        id: dialog
        title: "Close security domain"
        visible: true

        Text {
            Layout.fillWidth: true
            text: "Closing the domain stops every instance in it. Requests that are still "
                  + "pending are rejected."
            wrapMode: Text.Wrap
            font.pixelSize: Theme.Typography.body
            color: Theme.Colors.textLabel
        }
        Row {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            SecondaryButton {
                text: "Cancel"
            }
            DangerButton {
                text: "Close domain"
            }
        }
    }
}
