import QtQuick
import QtTest
import Coffrel.Dialogs 1.0

// ServerSelectDialog: the two options with their check marks, and "Connect".
TestCase {
    id: testCase
    name: "ServerSelectDialog"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        ServerSelectDialog {}
    }

    // Every connectRequested with whether the dialog was still open when it came.
    property var answers: []

    function init() {
        answers = []
    }

    function openDialog(useOwnServer) {
        const dialog = createTemporaryObject(dialogComponent, testCase,
                                             { useOwnServer: useOwnServer })
        verify(dialog)
        dialog.connectRequested.connect(own => {
            answers.push({ own: own, visible: dialog.visible })
        })
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function item(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, "no item " + name)
        return found
    }

    // [official, own]: whether each option is drawn checked.
    function marks(dialog) {
        const result = []
        for (const name of ["officialServerOption", "ownServerOption"]) {
            const option = item(dialog, name)
            const box = findChild(option, "checkBox")
            const mark = findChild(option, "checkMark")
            const filled = Qt.colorEqual(box.color, "#0F4C81")
            compare(mark.visible, filled, name + ": the mark goes with the fill")
            compare(option.checked, filled, name)
            result.push(filled)
        }
        return result
    }

    function test_frame() {
        const dialog = openDialog(false)
        compare(dialog.title, "Select Server")
        compare(dialog.width, 417)
        compare(item(dialog, "logo").status, Image.Ready)
        compare(findChild(item(dialog, "officialServerOption"), "optionLabel").text,
                "Official Server")
        compare(findChild(item(dialog, "ownServerOption"), "optionLabel").text, "Own Server")
        verify(item(dialog, "officialServerOption").y < item(dialog, "ownServerOption").y)
        compare(findChild(item(dialog, "connectButton"), "buttonLabel").text, "Connect")
    }

    function test_exactlyOneOptionIsChecked_data() {
        return [
            { tag: "official pre-set", own: false, marks: [true, false] },
            { tag: "own pre-set", own: true, marks: [false, true] }
        ]
    }

    function test_exactlyOneOptionIsChecked(data) {
        const dialog = openDialog(data.own)
        compare(marks(dialog), data.marks)
    }

    function test_theMarkFollowsClicks() {
        const dialog = openDialog(false)
        mouseClick(item(dialog, "ownServerOption"))
        compare(dialog.useOwnServer, true)
        compare(marks(dialog), [false, true])
        mouseClick(item(dialog, "ownServerOption"))
        compare(marks(dialog), [false, true])
        mouseClick(item(dialog, "officialServerOption"))
        compare(dialog.useOwnServer, false)
        compare(marks(dialog), [true, false])
        compare(answers, [])
    }

    function test_connectClosesThenAnswers_data() {
        return [
            { tag: "official", click: "officialServerOption", own: false },
            { tag: "own", click: "ownServerOption", own: true }
        ]
    }

    function test_connectClosesThenAnswers(data) {
        const dialog = openDialog(!data.own)
        mouseClick(item(dialog, data.click))
        mouseClick(item(dialog, "connectButton"))
        compare(answers, [{ own: data.own, visible: false }])
        tryCompare(dialog, "opened", false)
    }

    function test_otherClosesAnswerNothing_data() {
        return [{ tag: "Escape" }, { tag: "close button" }, { tag: "close()" }]
    }

    function test_otherClosesAnswerNothing(data) {
        const dialog = openDialog(true)
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else if (data.tag === "close button")
            mouseClick(item(dialog, "closeButton"))
        else
            dialog.close()
        tryCompare(dialog, "visible", false)
        compare(answers, [])
    }
}
