import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// The send offer when the active server profile has no transfer address (this program's
// profile, EncryptionFixture.cpp built with an empty address): a successful run ends in the
// success popup without "Transfer File".
TestCase {
    id: testCase
    name: "EncryptNoTransfer"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        EncryptFileDialog {
            domainPubKey: "04" + "ab".repeat(64)
        }
    }

    function test_noTransferFileWithoutATransferAddress() {
        compare(AppConfig.transferSignalUrl(), "")
        VestaBridgeScript.reset()
        VestaBridgeScript.setResult("encryptedTargetFilePath", "/home/u/a.txt.sealed")
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.chooseFile("file:///home/u/a.txt")
        mouseClick(findChild(dialog.contentItem, "encryptButton"))
        VestaBridgeScript.emitSignal("encryptFileSucceeded", [0, "/home/u/a.txt",
                                                              "/home/u/a.txt.sealed"])
        const popup = dialog.successPopup
        tryCompare(popup, "opened", true)
        compare(popup.encryptedFilePath, "/home/u/a.txt.sealed")
        verify(!findChild(popup.contentItem, "transferButton").visible)
        verify(findChild(popup.contentItem, "openDirButton").visible)
    }
}
