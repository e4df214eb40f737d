import QtQuick

// The copy button of a request detail dialog's value: a click puts `text` on the clipboard,
// exactly as given, and turns the button into a green check mark for 1500 ms.
Image {
    id: button

    property string text: ""
    property bool copied: false

    width: 16
    height: 16
    sourceSize: Qt.size(16, 16)
    source: copied ? "qrc:/icons/icon-check-success.svg" : "qrc:/icons/icon-copy.svg"

    // Carries the text to the clipboard, exactly as given; never shown. (A TextEdit would hand
    // over its document's plain text, with line and paragraph separators turned into line feeds.)
    TextInput {
        id: clipboardHelper
        visible: false
    }

    MouseArea {
        anchors.fill: parent
        anchors.margins: -6
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            clipboardHelper.text = button.text
            clipboardHelper.selectAll()
            clipboardHelper.copy()
            clipboardHelper.text = ""
            button.copied = true
            copiedTimer.restart()
        }
    }

    Timer {
        id: copiedTimer
        objectName: "copiedTimer"
        interval: 1500
        onTriggered: button.copied = false
    }
}
