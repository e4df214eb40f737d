import QtQuick
import QtQuick.Controls

// Read-only text the user can select with the mouse and copy: Ctrl+C, Ctrl+A and a right-click
// menu of Copy and Select All. Not wrapped unless the caller sets wrapMode.
TextEdit {
    id: selectable

    readOnly: true
    selectByMouse: true
    persistentSelection: true
    wrapMode: TextEdit.NoWrap

    // A read-only TextEdit does not take keyboard selection shortcuts by itself.
    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy)) {
            selectable.copy()
            event.accepted = true
        } else if (event.matches(StandardKey.SelectAll)) {
            selectable.selectAll()
            event.accepted = true
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: mouse => {
            selectable.forceActiveFocus()
            // At the click itself: QCursor::pos() is not where a synthesised click (touch,
            // tests) happened.
            menu.popup(mouse.x, mouse.y)
        }
    }

    Menu {
        id: menu
        objectName: "selectableTextMenu"

        MenuItem {
            text: qsTr("Copy")
            enabled: selectable.selectedText !== ""
            onTriggered: selectable.copy()
        }
        MenuItem {
            text: qsTr("Select All")
            onTriggered: selectable.selectAll()
        }
    }
}
