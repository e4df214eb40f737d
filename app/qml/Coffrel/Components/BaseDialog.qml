import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The frame of every dialog: a modal white panel centred in its parent, with an optional title
// row and close button above the children, which form the content (stacked top to bottom).
//
// Escape and a press outside close the dialog without closeRequested; the close button emits
// closeRequested first and then closes, so an owner can tell "dismissed by the user's button"
// from other closes and, for example, cancel work the dialog started.
Popup {
    id: dialog

    property string title: ""
    property int dialogWidth: 500
    property bool showCloseButton: true

    default property alias content: contentColumn.data

    signal closeRequested

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: dialogWidth
    height: layout.implicitHeight + 48
    padding: 0
    background: null

    contentItem: Rectangle {
        color: Theme.Colors.backgroundWhite
        radius: 10
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.1)

        ColumnLayout {
            id: layout
            anchors.fill: parent
            anchors.margins: 24
            spacing: 16

            RowLayout {
                id: titleRow
                objectName: "titleRow"
                visible: dialog.title !== ""
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: dialog.title
                    textFormat: Text.PlainText
                    color: Theme.Colors.textHeading
                    font.pixelSize: Theme.Typography.h2
                    font.bold: true
                    elide: Text.ElideRight
                }

                Rectangle {
                    id: closeButton
                    objectName: "closeButton"
                    visible: dialog.showCloseButton
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    radius: 12
                    color: closeArea.pressed ? Theme.Colors.accent
                                             : closeArea.containsMouse ? Theme.Colors.muted
                                                                       : "transparent"

                    Text {
                        anchors.centerIn: parent
                        text: "×"
                        color: Theme.Colors.textSecondary
                        font.pixelSize: Theme.Typography.h2
                    }

                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            dialog.closeRequested()
                            dialog.close()
                        }
                    }
                }
            }

            ColumnLayout {
                id: contentColumn
                Layout.fillWidth: true
                spacing: 16
            }
        }
    }
}
