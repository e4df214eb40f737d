import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// The ends of an encryption over the domain detail page: the success popup with "Transfer File"
// (the gallery's profile has a transfer address); state "no-transfer": the same popup without a
// sealed file to send; "failure": the failure popup with the crypto worker's reason; "hint": the
// hint dialog for a user who is not the domain's creator.
Rectangle {
    id: scene

    readonly property var shown: state === "failure" ? failure
                                 : state === "hint" ? hint : success
    readonly property bool ready: shown.opened

    width: 900
    height: 560
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "no-transfer"
            PropertyChanges {
                target: success
                encryptedFilePath: ""
            }
        },
        State {
            name: "failure"
        },
        State {
            name: "hint"
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Security domain: research-archive"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    EncryptSuccessPopup {
        id: success
        encryptOutputDir: "/home/demo/Encrypted files"
        encryptedFilePath: "/home/demo/Encrypted files/quarterly-report-2026.xlsx.sealed"
        visible: scene.shown === success
    }

    EncryptFailurePopup {
        id: failure
        errorText: "Crypto encrypt failed for /home/demo/Documents/quarterly-report-2026.xlsx: "
                   + "invalid hex string."
        visible: scene.shown === failure
    }

    UserEncryptHintDialog {
        id: hint
        visible: scene.shown === hint
    }
}
