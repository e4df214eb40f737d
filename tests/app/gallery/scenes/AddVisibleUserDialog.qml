import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// AddVisibleUserDialog over a page, in the states of a look-up, set on the dialog itself (the
// gallery's CasdoorHelper is the real client, never signed in): idle (default), "verifying" (a
// look-up running: "Add" loading), "not-found", "timed-out" and "oneself" (the messages under
// the red input).
Rectangle {
    id: scene

    readonly property bool ready: dialog.opened

    width: 900
    height: 520
    color: Theme.Colors.backgroundGray

    function show(account, message, verifying) {
        dialog.account = account
        dialog.isVerifying = verifying
        dialog.pendingAccount = verifying ? account : ""
        if (message !== "") {
            dialog.errorMessage = message
            dialog.hasError = true
        }
    }

    states: [
        State {
            name: "verifying"
            StateChangeScript {
                script: scene.show("li.na@example.cn", "", true)
            }
        },
        State {
            name: "not-found"
            StateChangeScript {
                script: scene.show("nobody.here",
                                   qsTranslate("AddVisibleUserDialog", "User not found"), false)
            }
        },
        State {
            name: "timed-out"
            StateChangeScript {
                script: scene.show("li.na@example.cn", qsTranslate("AddVisibleUserDialog",
                    "Network request timed out, please check your connection and retry"), false)
            }
        },
        State {
            name: "oneself"
            StateChangeScript {
                script: scene.show("alice", qsTranslate("AddVisibleUserDialog",
                    "You cannot add yourself as a visible user"), false)
            }
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Create Security Domain"
        font.pixelSize: Theme.Typography.h1
        font.bold: true
        color: Theme.Colors.textHeading
    }

    AddVisibleUserDialog {
        id: dialog
        currentUserName: "alice"
        currentUserId: "u-alice"
        visible: true
    }
}
