import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// The server dialogs before sign-in: the server choice with "Own Server" pre-set; state
// "address": the address dialog with an address the main window found no server for.
Rectangle {
    id: scene

    readonly property bool ready: state === "address" ? addressDialog.opened
                                                      : selectDialog.opened

    width: 900
    height: 560
    color: Theme.Colors.backgroundSidebar

    states: State {
        name: "address"
        PropertyChanges {
            target: selectDialog
            visible: false
        }
        PropertyChanges {
            target: addressDialog
            visible: true
            hasError: true
        }
    }

    ServerSelectDialog {
        id: selectDialog
        useOwnServer: true
        visible: true
    }

    ServerAddressDialog {
        id: addressDialog
        address: "http://10.20.0.8:8080"
        visible: false
    }
}
