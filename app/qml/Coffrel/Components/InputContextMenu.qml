import QtQuick
import QtQuick.Controls

// The right-click menu of a text input: placed over `target` (a TextInput, TextField or
// TextEdit), a right click focuses it and offers Paste, Copy and Select All on it. Left
// presses pass through to the input.
Item {
    id: contextMenu

    property Item target: null

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: mouse => {
            if (!contextMenu.target)
                return
            contextMenu.target.forceActiveFocus()
            // At the click itself: QCursor::pos() is not where a synthesised click (touch,
            // tests) happened.
            menu.popup(mouse.x, mouse.y)
        }
    }

    Menu {
        id: menu
        objectName: "inputContextMenu"

        MenuItem {
            text: qsTr("Paste")
            enabled: contextMenu.target !== null && !contextMenu.target.readOnly
            onTriggered: contextMenu.target.paste()
        }
        MenuItem {
            text: qsTr("Copy")
            enabled: contextMenu.target !== null && contextMenu.target.selectedText !== ""
            onTriggered: contextMenu.target.copy()
        }
        MenuItem {
            text: qsTr("Select All")
            enabled: contextMenu.target !== null
            onTriggered: contextMenu.target.selectAll()
        }
    }
}
