import QtQuick
import Qt.labs.platform as Platform

// A chooser of one existing file, or of a folder (`selectFolder`), from Qt Labs Platform: the
// desktop's own dialog, or on Linux without a desktop platform theme the widgets file dialog.
//
// Each open() makes a new chooser, and it is destroyed as soon as it closes. A chooser kept from
// one opening to the next keeps what the last opening left in it: its name field holds the last
// file's full path (a typed name is appended to it), and on a display without a window manager
// the completion list of that field stays on screen after the chooser has closed, until a click,
// which it takes for itself. A new chooser starts with an empty name field in the folder it is
// given; the one that closed goes with its list.
//
// Place it in the window the chooser belongs to; it takes no room and shows nothing itself.
Item {
    id: root

    property string title: ""
    // false: one existing file; true: a folder.
    property bool selectFolder: false
    // The chooser on show, else null.
    readonly property var dialog: _dialog
    property var _dialog: null

    // The chosen file's or folder's address.
    signal accepted(url address)

    visible: false

    // Opens a new chooser in `folder` (a "file:" address; an empty one leaves the choice to the
    // platform); a chooser on show is closed first.
    function open(folder) {
        close()
        const made = (selectFolder ? folderComponent : fileComponent).createObject(root, {
                                                                                    "title": title
                                                                                })
        if (!made)
            return
        _dialog = made
        _applyFolder(made, folder)
        made.open()
        // The widgets fallback is made by open() and only takes the folder once it exists.
        _applyFolder(made, folder)
    }

    // Closes the chooser on show, if any, choosing nothing.
    function close() {
        const shown = _dialog
        if (!shown)
            return
        _dialog = null
        shown.close()
        shown.destroy()
    }

    function _applyFolder(made, folder) {
        if (String(folder) === "")
            return
        if (selectFolder)
            made.currentFolder = folder
        else
            made.folder = folder
    }

    // `shown` has closed: it goes, and with it whatever it still shows.
    function _finish(shown) {
        if (_dialog === shown)
            _dialog = null
        shown.destroy()
    }

    Component {
        id: fileComponent

        Platform.FileDialog {
            id: fileChooser
            fileMode: Platform.FileDialog.OpenFile
            onAccepted: {
                const address = file
                root._finish(fileChooser)
                root.accepted(address)
            }
            onRejected: root._finish(fileChooser)
        }
    }

    Component {
        id: folderComponent

        Platform.FolderDialog {
            id: folderChooser
            onAccepted: {
                const address = folder
                root._finish(folderChooser)
                root.accepted(address)
            }
            onRejected: root._finish(folderChooser)
        }
    }
}
