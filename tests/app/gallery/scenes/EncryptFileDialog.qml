import QtQuick
import Coffrel.Dialogs 1.0
import Coffrel.Theme 1.0 as Theme

// EncryptFileDialog over the domain detail page, driven by the scripted console bridge: a file
// and an output folder chosen; state "running": the run at 40 %; "inline-error": a domain
// without a public key, after "Encrypt Files"; "file-chooser": the file chooser that "Select"
// opens, which the gallery shoots instead of the scene.
Rectangle {
    id: scene

    readonly property string source: "/home/demo/Documents/quarterly-report-2026.xlsx"
    readonly property string target: "/home/demo/Encrypted files/quarterly-report-2026.xlsx.sealed"
    // The step the state asks for; the dialog acts once it is open.
    property string step: "choosing"
    property string shownStep: ""
    readonly property bool ready: shownStep === step
    readonly property bool opensFileChooser: step === "file-chooser"

    width: 900
    height: 600
    color: Theme.Colors.backgroundGray

    function showStep() {
        if (!dialog.opened || shownStep === step)
            return
        dialog.chooseFile("file:///home/demo/Documents/quarterly-report-2026.xlsx")
        dialog.chooseOutputFolder("file:///home/demo/Encrypted%20files")
        if (step === "running") {
            dialog.startEncryption()
            VestaBridgeScript.emitSignal("encryptFileStarted", [3, source, target])
            VestaBridgeScript.emitSignal("encryptFileProgress", [3, source, target, 40, 100])
        } else if (step === "file-chooser") {
            // A folder of this tree, so that the list does not depend on where the run starts.
            dialog.fileChooser.open(Qt.resolvedUrl("."))
        } else if (step === "inline-error") {
            dialog.domainPubKey = ""
            dialog.startEncryption()
        }
        shownStep = step
    }

    onStepChanged: showStep()

    states: [
        State {
            name: "running"
            PropertyChanges {
                target: scene
                step: "running"
            }
        },
        State {
            name: "file-chooser"
            PropertyChanges {
                target: scene
                step: "file-chooser"
            }
        },
        State {
            name: "inline-error"
            PropertyChanges {
                target: scene
                step: "inline-error"
            }
        }
    ]

    Text {
        x: 24
        y: 24
        text: "Security domain: research-archive"
        font.pixelSize: Theme.Typography.h2
        color: Theme.Colors.textHeading
    }

    EncryptFileDialog {
        id: dialog
        domainPubKey: "04" + "3fa1".repeat(32)
        visible: true
        onOpened: scene.showStep()
    }

    Component.onCompleted: {
        VestaBridgeScript.reset()
        VestaBridgeScript.setResult("encryptedTargetFilePath", target)
    }
}
