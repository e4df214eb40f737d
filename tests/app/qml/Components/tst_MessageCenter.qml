import QtQuick
import QtTest
import Coffrel.Components 1.0

// MessageCenter against the scripted console bridge ("VestaBridge", driven through
// "VestaBridgeScript") and the real AppConfig (page size 10). The bridge answers nothing by
// itself: the tests emit each list and result as the real bridge would after a success.
TestCase {
    id: testCase
    name: "MessageCenter"
    width: 842
    height: 801
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        MessageCenter {
            anchors.fill: parent
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        VestaBridgeScript.reset()
    }

    function createPage(properties) {
        const page = createTemporaryObject(pageComponent, testCase, properties || {})
        verify(page)
        return page
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // `count` messages newest first, codes M1..Mn; those whose number is in `unread` are unread.
    function messages(count, unread) {
        const list = []
        for (let i = 1; i <= count; ++i) {
            list.push({ "messageCode": "M" + i, "message": "Notice number " + i,
                        "content": "Notice number " + i, "isRead": unread.indexOf(i) >= 0 ? 0 : 1,
                        "readStatus": unread.indexOf(i) >= 0 ? 0 : 1,
                        "createTime": "2024-05-" + (i < 10 ? "0" : "") + Math.min(i, 28) + "T10:00:00",
                        "createdAt": "2024-05-01T10:00:00", "type": 1, "recipient": "u-1",
                        "rawTime": 1714528800000 - i })
        }
        return list
    }

    function range(from, to) {
        const list = []
        for (let i = from; i <= to; ++i)
            list.push(i)
        return list
    }

    // The arguments of a spy's `index`th signal, as an array.
    function argsOf(signalSpy, index) {
        return Array.from(signalSpy.signalArguments[index])
    }

    function sendList(list) {
        VestaBridgeScript.emitSignal("messageListLoaded", [list])
    }

    // The message items shown, top to bottom.
    function shownItems(page) {
        const view = item(page, "messageList")
        const items = []
        for (let i = 0; i < view.count; ++i) {
            view.positionViewAtIndex(i, 0) // ListView.Contain
            items.push(view.itemAtIndex(i))
        }
        view.positionViewAtBeginning()
        return items
    }

    function shownCodes(page) {
        return page.serverMessages.map(m => m.messageCode)
    }

    function clickTab(page, name) {
        mouseClick(item(page, name))
    }

    function goToPage(page, number) {
        item(page, "pagination").requestPage(number)
        tryCompare(page, "currentPage", number)
    }

    function test_pagesOfTen() {
        const page = createPage()
        compare(page.pageSize, AppConfig.messageCenterPageSize())
        compare(page.pageSize, 10)
        sendList(messages(25, []))
        compare(page.serverTotalPages, 3)
        compare(shownCodes(page), range(1, 10).map(i => "M" + i))
        verify(item(page, "footer").visible)
        compare(item(page, "pagination").totalPages, 3)
        goToPage(page, 2)
        compare(shownCodes(page), range(11, 20).map(i => "M" + i))
        goToPage(page, 3)
        compare(shownCodes(page), range(21, 25).map(i => "M" + i))
        compare(item(page, "messageList").count, 5)
        verify(!item(page, "emptyState").visible)
    }

    function test_unreadFilterWithThreeUnread() {
        const page = createPage()
        sendList(messages(25, [2, 14, 25]))
        clickTab(page, "unreadTab")
        compare(page.currentFilter, "unread")
        compare(page.currentPage, 1)
        compare(page.serverTotalPages, 1)
        compare(shownCodes(page), ["M2", "M14", "M25"])
        verify(!item(page, "footer").visible)
        verify(!item(page, "pagination").visible)
        clickTab(page, "allTab")
        compare(page.currentFilter, "all")
        compare(page.serverTotalPages, 3)
    }

    // A tab click goes back to page 1.
    function test_tabClickResetsThePage() {
        const page = createPage()
        sendList(messages(25, range(1, 25)))
        goToPage(page, 3)
        clickTab(page, "unreadTab")
        compare(page.currentPage, 1)
        compare(shownCodes(page), range(1, 10).map(i => "M" + i))
    }

    // Reading the one message on the last "Unread" page: the page count shrinks and the view
    // moves to the last page that remains.
    function test_readingTheLastMessageOfTheLastUnreadPage() {
        const page = createPage()
        const unread = range(1, 11)
        sendList(messages(15, unread))
        clickTab(page, "unreadTab")
        goToPage(page, 2)
        compare(shownCodes(page), ["M11"])
        mouseClick(shownItems(page)[0])
        compare(VestaBridgeScript.callsTo("readMessage"), [["M11"]])
        VestaBridgeScript.emitSignal("messageRead", [7, "M11"])
        sendList(messages(15, range(1, 10)))
        compare(page.currentPage, 1)
        compare(page.serverTotalPages, 1)
        compare(shownCodes(page), range(1, 10).map(i => "M" + i))
    }

    // Reading the last unread message of all leaves "No unread messages" on page 1.
    function test_readingTheLastUnreadMessage() {
        const page = createPage()
        sendList(messages(3, [3]))
        clickTab(page, "unreadTab")
        compare(shownCodes(page), ["M3"])
        mouseClick(shownItems(page)[0])
        compare(VestaBridgeScript.callsTo("readMessage"), [["M3"]])
        sendList(messages(3, []))
        compare(page.currentPage, 1)
        compare(page.serverMessages.length, 0)
        const empty = item(page, "emptyState")
        verify(empty.visible)
        compare(empty.message, "No unread messages")
        verify(!item(page, "footer").visible)
    }

    function test_emptyTexts_data() {
        return [
            { tag: "all", tab: "allTab", text: "No messages" },
            { tag: "unread", tab: "unreadTab", text: "No unread messages" }
        ]
    }

    function test_emptyTexts(data) {
        const page = createPage()
        sendList(data.tab === "allTab" ? [] : messages(4, []))
        clickTab(page, data.tab)
        const empty = item(page, "emptyState")
        verify(empty.visible)
        compare(empty.message, data.text)
        compare(item(page, "messageList").count, 0)
    }

    function test_clickMarksOnlyUnreadMessagesRead() {
        const page = createPage()
        sendList(messages(2, [1]))
        const items = shownItems(page)
        compare(items.length, 2)
        VestaBridgeScript.clearCalls()
        mouseClick(items[1])
        compare(VestaBridgeScript.calls(), [])
        compare(findChild(items[1], "itemArea").cursorShape, Qt.ArrowCursor)
        compare(findChild(items[0], "itemArea").cursorShape, Qt.PointingHandCursor)
        verify(findChild(items[0], "unreadDot").visible)
        verify(!findChild(items[1], "unreadDot").visible)
        mouseClick(items[0])
        compare(VestaBridgeScript.calls(), [{ "method": "readMessage", "args": ["M1"] }])
    }

    // The date: a whole number above 1000000000000 is a time in milliseconds, shown as the local
    // date (the tests run in Asia/Shanghai, eight hours east of UTC); anything else shows its first
    // 10 characters.
    function test_dates_data() {
        return [
            { tag: "date-time text", time: "2024-05-01T23:30:00", shown: "2024-05-01" },
            { tag: "date-time text with a blank", time: "2024-05-01 23:30:00", shown: "2024-05-01" },
            { tag: "exactly 1000000000000", time: 1000000000000, shown: "1000000000" },
            { tag: "exactly 1000000000000 as text", time: "1000000000000", shown: "1000000000" },
            { tag: "milliseconds, late evening in UTC", time: 1700000000000, shown: "2023-11-15" },
            { tag: "milliseconds as text", time: "1700000000000", shown: "2023-11-15" },
            { tag: "1000000000001", time: 1000000000001, shown: "2001-09-09" },
            { tag: "seconds", time: 1700000000, shown: "1700000000" },
            { tag: "short text", time: "today", shown: "today" },
            { tag: "empty", time: "", shown: "" },
            { tag: "missing", time: undefined, shown: "" }
        ]
    }

    function test_dates(data) {
        const page = createPage()
        const message = { "messageCode": "M1", "message": "Hello", "isRead": 1 }
        if (data.time !== undefined)
            message.createTime = data.time
        sendList([message])
        compare(findChild(shownItems(page)[0], "dateText").text, data.shown)
    }

    function test_deleteConfirmation_data() {
        return [
            { tag: "Delete", action: "delete", calls: [["M2"]] },
            { tag: "Cancel", action: "cancel", calls: [] },
            { tag: "its close button", action: "close", calls: [] },
            { tag: "Escape", action: "escape", calls: [] },
            { tag: "a press outside", action: "outside", calls: [] }
        ]
    }

    function test_deleteConfirmation(data) {
        const page = createPage()
        sendList(messages(3, [2]))
        VestaBridgeScript.clearCalls()
        const target = shownItems(page)[1]
        const button = findChild(target, "deleteButton")
        verify(!button.visible, "the delete button shows only under the pointer")
        mouseMove(target, 100, 40)
        tryCompare(button, "visible", true)
        mouseMove(button, 12, 12)
        verify(button.visible, "still there with the pointer on it")
        mouseClick(button)
        const dialog = item(page, "deleteDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Delete Message")
        compare(item(dialog.contentItem, "deleteQuestion").text,
                "Are you sure you want to delete this message?")
        compare(item(dialog.contentItem, "cancelDeleteButton").text, "Cancel")
        compare(item(dialog.contentItem, "confirmDeleteButton").text, "Delete")
        // Opening the confirmation neither reads nor deletes the message.
        compare(VestaBridgeScript.calls(), [])

        switch (data.action) {
        case "delete":
            mouseClick(item(dialog.contentItem, "confirmDeleteButton"))
            break
        case "cancel":
            mouseClick(item(dialog.contentItem, "cancelDeleteButton"))
            break
        case "close":
            mouseClick(item(dialog.contentItem, "closeButton"))
            break
        case "escape":
            keyClick(Qt.Key_Escape)
            break
        case "outside":
            mouseClick(testCase, 20, testCase.height - 20)
            break
        }
        tryCompare(dialog, "visible", false)
        compare(VestaBridgeScript.callsTo("deleteMessage"), data.calls)
        compare(VestaBridgeScript.callsTo("readMessage"), [])
    }

    function test_markAllRead() {
        const page = createPage()
        sendList(messages(3, [1, 2]))
        const button = item(page, "markAllReadButton")
        compare(button.text, "Mark All Read")
        compare(String(button.iconSource), "qrc:/icons/icon-check-double.svg")
        mouseClick(button)
        compare(VestaBridgeScript.callsTo("readAllMessages"), [[]])
        // Always enabled, also with nothing unread.
        sendList(messages(3, []))
        verify(button.active)
        mouseClick(button)
        compare(VestaBridgeScript.callsTo("readAllMessages").length, 2)
    }

    // The three signals to the main window.
    function test_signalsToTheMainWindow() {
        const page = createPage()
        const counts = spy(page, "unreadCountFetched")
        const markedRead = spy(page, "unreadMessageMarkedRead")
        const allRead = spy(page, "allMessagesMarkedRead")
        sendList(messages(12, [1, 5, 11]))
        compare(counts.count, 1)
        compare(argsOf(counts, 0), [3])
        VestaBridgeScript.emitSignal("messageRead", [4, "M5"])
        compare(markedRead.count, 1)
        VestaBridgeScript.emitSignal("allMessagesRead", [5])
        compare(allRead.count, 1)
        // The failures are the main window's: the page sends nothing for them.
        VestaBridgeScript.emitSignal("messageReadFailed", [6, "M1", { "code": 71 }])
        compare(markedRead.count, 1)
        sendList([])
        compare(argsOf(counts, counts.count - 1), [0])
    }

    // While hidden, every new list still gives the unread count, and nothing is loaded.
    function test_unreadCountFollowsListsWhileHidden() {
        const page = createPage({ visible: false })
        const counts = spy(page, "unreadCountFetched")
        compare(VestaBridgeScript.callsTo("loadMessageList"), [])
        sendList(messages(30, range(1, 25)))
        sendList(messages(30, range(1, 24)))
        sendList(messages(5, []))
        compare(counts.count, 3)
        compare(counts.signalArguments.map(a => a[0]), [25, 24, 0])
        compare(VestaBridgeScript.callsTo("loadMessageList"), [])
    }

    // Showing the page resets the filter and the page and loads the list again.
    function test_showingThePageResetsAndReloads() {
        const page = createPage()
        compare(VestaBridgeScript.callsTo("loadMessageList").length, 1)
        sendList(messages(40, range(1, 30)))
        clickTab(page, "unreadTab")
        goToPage(page, 3)
        page.visible = false
        compare(page.currentFilter, "unread")
        compare(page.currentPage, 3)
        compare(VestaBridgeScript.callsTo("loadMessageList").length, 1)
        page.visible = true
        compare(page.currentFilter, "all")
        compare(page.currentPage, 1)
        compare(VestaBridgeScript.callsTo("loadMessageList").length, 2)
    }

    function test_fetchUnreadCountKeepsFilterAndPage() {
        const page = createPage()
        sendList(messages(40, range(1, 30)))
        clickTab(page, "unreadTab")
        goToPage(page, 2)
        VestaBridgeScript.clearCalls()
        const counts = spy(page, "unreadCountFetched")
        page.fetchUnreadCount()
        compare(VestaBridgeScript.calls(), [{ "method": "loadMessageList", "args": [] }])
        compare(page.currentFilter, "unread")
        compare(page.currentPage, 2)
        sendList(messages(40, range(1, 29)))
        compare(counts.count, 1)
        compare(argsOf(counts, 0), [29])
        compare(page.currentFilter, "unread")
        compare(page.currentPage, 2)
    }

    // A shortened text shows whole in a bubble half a second after the pointer arrives.
    function test_fullTextOfAShortenedMessage() {
        const page = createPage()
        const longText = "The security domain research-archive was closed by its owner. " +
                         "Instances that still run inside it keep their volumes until they stop, " +
                         "after which the volumes are reclaimed and no new instance can start."
        sendList([{ "messageCode": "M1", "message": longText, "isRead": 1 },
                  { "messageCode": "M2", "message": "Short", "isRead": 1 }])
        const items = shownItems(page)
        const longBubble = findChild(items[0], "fullText")
        const shortBubble = findChild(items[1], "fullText")
        verify(findChild(items[0], "messageText").truncated)
        verify(!findChild(items[1], "messageText").truncated)
        compare(longBubble.delay, 500)
        mouseMove(items[0], 200, 40)
        const hovered = Date.now()
        verify(!longBubble.opened)
        tryCompare(longBubble, "opened", true, 3000)
        verify(Date.now() - hovered >= 450, "shown after " + (Date.now() - hovered) + " ms")
        compare(longBubble.text, longText)
        verify(longBubble.width <= items[0].width)
        mouseMove(items[1], 200, 40)
        tryCompare(longBubble, "visible", false)
        wait(700)
        verify(!shortBubble.visible)
    }

    function test_itemLook() {
        const page = createPage()
        sendList(messages(2, [1]))
        const items = shownItems(page)
        compare(items[0].height, 79)
        compare(findChild(items[0], "messageText").text, "Notice number 1")
        compare(findChild(items[0], "messageText").elide, Text.ElideRight)
        const dot = findChild(items[0], "unreadDot")
        compare(dot.width, 8)
        verify(Qt.colorEqual(dot.color, "#D4183D"))
        compare(item(page, "titleText").text, "Messages")
        compare(item(page, "allTab").text, "All")
        compare(item(page, "unreadTab").text, "Unread")
    }
}
