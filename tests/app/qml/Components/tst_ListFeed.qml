import QtQuick
import QtTest
import Coffrel.Components 1.0

// ListFeed: its filters count what the pages' script rules kept (the message centre's unread
// test, the sidebar's archived and active sections, holes skipped), its window shows the counted
// items as model rows, and a list it holds already changes nothing.
TestCase {
    id: testCase
    name: "ListFeed"

    Component {
        id: feedComponent
        ListFeed {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function feed(properties) {
        const made = createTemporaryObject(feedComponent, testCase, properties || {})
        verify(made)
        return made
    }

    // The rules the pages' scripts applied before the lists came natively.
    function scriptUnread(message) {
        const value = message ? message.isRead : undefined
        return value !== undefined && value !== null && value !== "" && Number(value) === 0
    }

    function values() {
        return [0, 1, 2, -1, 0.5, NaN, true, false, "", " ", "0", "1", "0x0", "abc", "00",
                null, undefined, "Infinity", {}]
    }

    function test_filtersCountWhatTheScriptsKept_data() {
        return [
            { tag: "unread (message centre)", key: "isRead", filter: ListFeed.KeyZero,
              rule: m => scriptUnread(m) },
            { tag: "archived (sidebar)", key: "isArchived", filter: ListFeed.KeyTrue,
              rule: d => !!d.isArchived },
            { tag: "active (sidebar)", key: "isArchived", filter: ListFeed.KeyFalse,
              rule: d => !d.isArchived },
            { tag: "all", key: "isRead", filter: ListFeed.All, rule: m => true }
        ]
    }

    function test_filtersCountWhatTheScriptsKept(data) {
        const list = [null]
        for (const value of values()) {
            const item = { "code": "C" + list.length }
            item[data.key] = value
            list.push(item)
        }
        list.push({ "code": "without the key" })
        list.push(undefined)
        const shown = feed({ list: list, filterKey: data.key, filter: data.filter })
        const expected = list.filter(m => !!m).filter(data.rule).map(m => m.code)
        compare(shown.items().map(m => m.code), expected)
        compare(shown.count, expected.length)
        compare(shown.countWhere(data.key, data.filter), expected.length)
    }

    // The model's rows are the window of the counted items; moving the window inserts and
    // removes rows at its edges.
    function test_windowShowsTheCountedItems() {
        const list = []
        for (let i = 0; i < 30; ++i)
            list.push({ "code": "M" + i, "isRead": i % 3 === 0 ? 0 : 1 })
        const shown = feed({ list: list, filterKey: "isRead", filter: ListFeed.KeyZero,
                             windowStart: 2, windowEnd: 5 })
        compare(shown.count, 10)
        const view = createTemporaryObject(repeaterComponent, testCase, { model: shown })
        compare(view.count, 3)
        compare(view.itemAt(0).code, "M6")
        const removed = createTemporaryObject(spyComponent, testCase,
                                              { target: shown, signalName: "rowsRemoved" })
        const reset = createTemporaryObject(spyComponent, testCase,
                                            { target: shown, signalName: "modelReset" })
        shown.windowStart = 3
        shown.windowEnd = 7
        compare(removed.count, 1)
        compare(reset.count, 0)
        compare(view.count, 4)
        compare([0, 1, 2, 3].map(i => view.itemAt(i).code), ["M9", "M12", "M15", "M18"])
        shown.windowEnd = 100
        compare(view.count, 7)
        compare(shown.items(8).map(m => m.code), ["M24", "M27"])
        shown.filter = ListFeed.All
        compare(view.count, 27)
        compare(view.itemAt(0).code, "M3")
    }

    Component {
        id: repeaterComponent
        Repeater {
            delegate: Item {
                required property var modelData
                readonly property string code: modelData.code
            }
        }
    }

    // A following feed shares its source's list; taking that same list again changes nothing.
    function test_theListHeldAlreadyChangesNothing() {
        const source = feed({ list: [{ "code": "A", "isArchived": false },
                                     { "code": "B", "isArchived": true }] })
        const follower = feed({ filterKey: "isArchived", filter: ListFeed.KeyTrue })
        const taken = createTemporaryObject(spyComponent, testCase,
                                            { target: follower, signalName: "listTaken" })
        const reset = createTemporaryObject(spyComponent, testCase,
                                            { target: follower, signalName: "modelReset" })
        follower.source = source
        compare(taken.count, 1)
        compare(taken.signalArguments[0][0], true)
        compare(follower.items().map(d => d.code), ["B"])
        const resets = reset.count
        follower.source = null
        follower.source = source
        compare(taken.count, 2)
        compare(taken.signalArguments[1][0], false)
        compare(reset.count, resets)
        source.list = [{ "code": "C", "isArchived": true }]
        compare(taken.count, 3)
        compare(taken.signalArguments[2][0], true)
        compare(follower.items().map(d => d.code), ["C"])
    }
}
