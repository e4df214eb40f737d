import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// SendToCliDialog over the real FileTransferBridge and transfer library, against the transfer
// service stand-in (TransferStandinControl.cpp) made slow or refusing.
TestCase {
    id: testCase
    name: "SendToCliDialogCore"
    width: 900
    height: 700
    visible: true
    when: windowShown

    // A file that exists: this test's own source.
    readonly property string existingFile: decodeURIComponent(
        Qt.resolvedUrl("tst_SendToCliDialogCore.qml").toString().replace(/^file:\/\//, ""))

    Component {
        id: dialogComponent
        SendToCliDialog {}
    }

    function init() {
        verify(TransferStandin.reset())
    }

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, testCase, { filePath: existingFile })
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function roomPartsShown(dialog) {
        return ["codeHeading", "codeRow", "copyCodeButton", "explanation", "commandLine",
                "copyCommandButton"].map(name => item(dialog, name).visible)
    }

    // Once the service gets to the held request it either finds its client gone or makes a
    // room: the room request was aborted when the first happens and no room is there.
    function verifyAbortedWithoutARoom(roomsBefore) {
        tryVerify(() => TransferStandin.abandonedRoomRequests() > 0
                        || TransferStandin.rooms().length !== roomsBefore.length, 30000)
        compare(TransferStandin.abandonedRoomRequests(), 1)
        compare(TransferStandin.rooms(), roomsBefore)
    }

    // A send that ends after its code takes its room with it: the dialog stops offering the code
    // (no copy of it or of the command) and says that it no longer works, and the service no
    // longer knows it.
    function test_aSendEndedAfterItsCodeNoLongerOffersIt_data() {
        return [
            // What the stop icon does.
            { tag: "cancelled", how: "cancel", error: "Transfer cancelled" },
            // What the service tells the sender when the receiver leaves.
            { tag: "the receiver gone", how: "receiver gone", error: "The other party has disconnected" },
            // The room ends with the sender's connection.
            { tag: "the service closes the connection while awaiting the receiver",
              how: "service closes", error: "The server closed the signalling connection" }
        ]
    }

    function test_aSendEndedAfterItsCodeNoLongerOffersIt(data) {
        const dialog = openDialog()
        tryCompare(dialog, "transferState", "awaiting", 30000)
        const code = dialog._roomCode
        compare(code.length, 6)
        // The sender is in its room before the room can end with it.
        tryVerify(() => TransferStandin.online(code).indexOf("sender") >= 0, 30000)
        compare(roomPartsShown(dialog), [true, true, true, true, true, true])

        if (data.how === "cancel")
            FileTransferBridge.cancel()
        else if (data.how === "receiver gone")
            verify(TransferStandin.sendText(code, "sender",
                                            JSON.stringify({ type: "disconnection", payload: {} })))
        else
            verify(TransferStandin.closeClient(code, "sender"))
        tryCompare(dialog, "transferState", "interrupted", 30000)
        compare(item(dialog, "stateLabel").text, "X Transfer Interrupted")
        // The code's boxes stay, with nothing to copy and no instruction that uses them.
        compare(roomPartsShown(dialog), [false, true, false, false, false, false])
        verify(item(dialog, "codeGoneText").visible)
        compare(item(dialog, "codeGoneText").text,
                "This pickup code no longer works. Send the file again to give the recipient a new code.")
        compare(item(dialog, "errorText").text, data.error)
        tryVerify(() => TransferStandin.rooms().indexOf(code) < 0, 30000)
        tryVerify(() => !FileTransferBridge.isBusy(), 30000)
    }

    // While the service holds the room request, the dialog prepares the transfer and offers
    // nothing to copy; closing it stops the transfer, whose room request is aborted.
    function test_closingWhilePreparingAbortsTheRoomRequest() {
        verify(TransferStandin.script({ path: "/api/create-room", delay: 4 }))
        const roomsBefore = TransferStandin.rooms()
        const dialog = openDialog()
        tryVerify(() => TransferStandin.roomRequests() === 1, 30000)
        compare(dialog.transferState, "preparing")
        compare(item(dialog, "stateLabel").text, "Preparing Transfer")
        compare(roomPartsShown(dialog), [false, false, false, false, false, false])

        mouseClick(findChild(dialog.contentItem, "closeButton"))
        tryCompare(dialog, "visible", false)
        tryVerify(() => !FileTransferBridge.isBusy(), 30000)
        verifyAbortedWithoutARoom(roomsBefore)
    }

    // A service that does not answer within the room request's 15 s: the dialog prepares the
    // transfer all that time, then says the transfer could not be started and why; the request
    // was aborted, so the service, answering later, makes no room.
    function test_aRoomRequestThatTimesOutIsNotStartedAndAborted() {
        verify(TransferStandin.script({ path: "/api/create-room", delay: 20 }))
        const roomsBefore = TransferStandin.rooms()
        const dialog = openDialog()
        tryVerify(() => TransferStandin.roomRequests() === 1, 30000)
        compare(dialog.transferState, "preparing")
        tryCompare(dialog, "transferState", "notStarted", 60000)
        compare(roomPartsShown(dialog), [false, false, false, false, false, false])
        compare(item(dialog, "stateLabel").text, "X Transfer Could Not Be Started")
        compare(item(dialog, "stateText").text,
                "The file transfer service did not answer in time. Please try again later.")
        compare(item(dialog, "detailText").text,
                "Details: Timed out connecting to the signalling service")
        verifyAbortedWithoutARoom(roomsBefore)
    }

    // A room request refused with HTTP 503: the not-started failure in plain words, the
    // network error below it as the detail, never as the headline.
    function test_aRefusedRoomRequestShowsTheNotStartedFailure() {
        verify(TransferStandin.script({ path: "/api/create-room", status: 503 }))
        const dialog = openDialog()
        tryCompare(dialog, "transferState", "notStarted", 30000)
        compare(roomPartsShown(dialog), [false, false, false, false, false, false])
        compare(item(dialog, "stateLabel").text, "X Transfer Could Not Be Started")
        verify(item(dialog, "stateText").visible)
        compare(item(dialog, "stateText").text,
                "The file transfer service is not available at the moment. Please check the network connection or try again later.")
        const detail = item(dialog, "detailText")
        verify(detail.visible)
        verify(detail.text.startsWith("Details: Cannot connect to the file transfer service: "),
               detail.text)
        verify(detail.text.indexOf("/api/create-room") >= 0, detail.text)
        verify(!item(dialog, "errorText").visible)
    }
}
