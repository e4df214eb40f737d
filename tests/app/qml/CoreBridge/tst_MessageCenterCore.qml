import QtQuick
import QtTest
import Coffrel.Components 1.0

// The message centre over the real console bridge, the real core and the service stand-in:
// alice's messages are seeded on the service, reach her encrypted database through the core's
// synchronisation, and every click goes through the bridge and the core to the service and
// comes back as a reloaded list.
TestCase {
    id: testCase
    name: "MessageCenterCore"
    width: 842
    height: 801
    visible: true
    when: windowShown

    // Three messages of alice, two unread, newest first as the bridge lists them; one of bob's,
    // which her list never holds.
    readonly property var seeded: [
        { "messageCode": "M-ALICE-3", "message": "Your export request was approved",
          "isRead": 0, "messageType": 1, "createTime": "2024-05-03 10:00:00" },
        { "messageCode": "M-ALICE-2", "message": "A new instance was created",
          "isRead": 0, "messageType": 1, "createTime": "2024-05-02 10:00:00" },
        { "messageCode": "M-ALICE-1", "message": "Welcome to the console",
          "isRead": 1, "messageType": 1, "createTime": "2024-05-01 10:00:00" }
    ]

    Component {
        id: pageComponent
        MessageCenter {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: countSpy
        signalName: "unreadCountFetched"
    }

    property var page: null

    function lastCount() {
        return countSpy.signalArguments[countSpy.count - 1][0]
    }

    function shown(code) {
        for (const message of page.messages.list) {
            if (message.messageCode === code)
                return message
        }
        return null
    }

    function itemOf(code) {
        const list = findChild(page, "messageList")
        const items = list.contentItem.children
        for (let i = 0; i < items.length; ++i) {
            if (items[i].messageCode === code)
                return items[i]
        }
        return null
    }

    function bodiesOf(path) {
        return CoreStandin.requests(path).map(r => JSON.parse(r.body || "{}"))
    }

    // The message loader and commands of the console bridge come with its own change; until
    // then there is nothing here to run against.
    function skipWithoutMessageCommands() {
        if (typeof VestaBridge.loadMessageList !== "function"
                || typeof VestaBridge.readMessage !== "function"
                || typeof VestaBridge.readAllMessages !== "function")
            skip("the console bridge has no message loader and commands yet")
    }

    // A view that names a context object the program does not publish fails its test.
    function init() {
        failOnWarning(/ReferenceError/)
        skipWithoutMessageCommands()
    }

    function initTestCase() {
        failOnWarning(/ReferenceError/)
        skipWithoutMessageCommands()
        const records = seeded.map(m => Object.assign({ "_recipient": CoreStandin.userId }, m))
        records.push({ "messageCode": "M-BOB-1", "message": "Not alice's", "isRead": 0,
                       "messageType": 1, "createTime": "2024-05-04 10:00:00",
                       "_recipient": "u-bob" })
        verify(CoreStandin.seed("messages", records))
        CoreStandin.signIn()
        // One page for the whole case, as the main window keeps it.
        page = pageComponent.createObject(testCase)
        verify(page)
        countSpy.target = page
        // The first synchronisation leaves at sign-in; the page's list follows it once loaded.
        tryVerify(() => {
            page.fetchUnreadCount()
            return page.messages.list.length === 3
        }, 30000, "alice's three messages reached the page")
        compare(page.messages.list.map(m => m.messageCode),
                ["M-ALICE-3", "M-ALICE-2", "M-ALICE-1"])
        compare(lastCount(), 2)
        CoreStandin.clearRequests()
    }

    function cleanupTestCase() {
        if (page)
            page.destroy()
        CoreStandin.signOut()
    }

    // A click on an unread message marks it read on the service; the reloaded list shows it
    // read and the count one lower. A click on a read one sends nothing.
    function test_1_clickingAnUnreadMessageReadsItOnTheService() {
        const read = itemOf("M-ALICE-1")
        verify(read)
        mouseClick(read, 200, 40)
        wait(300)
        compare(CoreStandin.requests("/api/message/update").length, 0, "a read message sends nothing")

        const item = itemOf("M-ALICE-3")
        verify(item)
        verify(item.unread)
        countSpy.clear()
        mouseClick(item, 200, 40)
        tryVerify(() => bodiesOf("/api/message/update").length === 1, 15000)
        const body = bodiesOf("/api/message/update")[0]
        compare(body.messageCode, "M-ALICE-3")
        compare(Number(body.isRead), 1)
        tryVerify(() => shown("M-ALICE-3") && Number(shown("M-ALICE-3").isRead) !== 0, 15000,
                  "the reloaded list shows the message read")
        compare(Number(shown("M-ALICE-2").isRead), 0)
        compare(lastCount(), 1)
        tryVerify(() => itemOf("M-ALICE-3") && !itemOf("M-ALICE-3").unread)
        const stored = CoreStandin.records("messages").find(r => r.messageCode === "M-ALICE-3")
        compare(Number(stored.isRead), 1)
    }

    // "Mark All Read" reads every message of alice on the service; the count goes to 0.
    function test_2_markAllReadReadsEveryMessage() {
        countSpy.clear()
        mouseClick(findChild(page, "markAllReadButton"))
        tryVerify(() => CoreStandin.requests("/api/message/readAll").length === 1, 15000)
        tryVerify(() => countSpy.count > 0 && lastCount() === 0, 15000)
        for (const message of page.messages.list)
            verify(Number(message.isRead) !== 0, message.messageCode)
        for (const record of CoreStandin.records("messages")) {
            if (record._recipient === CoreStandin.userId)
                compare(Number(record.isRead), 1, record.messageCode)
            else
                compare(Number(record.isRead), 0, "bob's message is left alone")
        }
        compare(findChild(page, "unreadTab").current, false)
        mouseClick(findChild(page, "unreadTab"))
        compare(findChild(page, "emptyState").visible, true)
    }
}
