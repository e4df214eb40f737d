import QtQuick
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "PaginationControl"
    width: 700
    height: 200
    visible: true
    when: windowShown

    Component {
        id: paginationComponent
        PaginationControl {
            x: 20
            y: 20
        }
    }

    // An owner that follows every request, as pages do.
    Component {
        id: ownerComponent
        PaginationControl {
            x: 20
            y: 20
            onPageChanged: page => currentPage = page
        }
    }

    Component {
        id: spyComponent
        SignalSpy {
            signalName: "pageChanged"
        }
    }

    function make(component, properties) {
        const pagination = createTemporaryObject(component, testCase, properties)
        verify(pagination)
        const spy = createTemporaryObject(spyComponent, testCase, { target: pagination })
        return { pagination: pagination, spy: spy }
    }

    function findAll(item, objectName, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.objectName === objectName)
                found.push(child)
            findAll(child, objectName, found)
        }
        return found
    }

    // In the order shown, once the row has placed the buttons of the latest page list.
    function pageButtons(pagination) {
        const row = findChild(pagination, "previousButton").parent
        waitForItemPolished(row)
        return findAll(row, "pageButton", []).filter(b => b.parent === row)
                                              .sort((a, b) => a.x - b.x)
    }

    function labels(pagination) {
        return pageButtons(pagination).map(b => b.label)
    }

    function buttonLabelled(pagination, label) {
        const match = pageButtons(pagination).filter(b => b.label === label)
        compare(match.length, 1, "one button " + label)
        return match[0]
    }

    function test_pageButtons_data() {
        return [
            { tag: "10 pages at 1", total: 10, current: 1,
              labels: ["1", "2", "3", "4", "5", "...", "10"] },
            { tag: "10 pages at 4", total: 10, current: 4,
              labels: ["1", "2", "3", "4", "5", "...", "10"] },
            { tag: "10 pages at 5", total: 10, current: 5,
              labels: ["1", "...", "4", "5", "6", "...", "10"] },
            { tag: "10 pages at 6", total: 10, current: 6,
              labels: ["1", "...", "5", "6", "7", "...", "10"] },
            { tag: "10 pages at 7", total: 10, current: 7,
              labels: ["1", "...", "6", "7", "8", "9", "10"] },
            { tag: "10 pages at 10", total: 10, current: 10,
              labels: ["1", "...", "6", "7", "8", "9", "10"] },
            { tag: "7 pages", total: 7, current: 4, labels: ["1", "2", "3", "4", "5", "6", "7"] },
            { tag: "8 pages at 4", total: 8, current: 4,
              labels: ["1", "2", "3", "4", "5", "...", "8"] },
            { tag: "8 pages at 5", total: 8, current: 5,
              labels: ["1", "...", "4", "5", "6", "7", "8"] },
            { tag: "2 pages", total: 2, current: 1, labels: ["1", "2"] }
        ]
    }

    function test_pageButtons(data) {
        const pagination = make(paginationComponent, { totalPages: data.total,
                                                         currentPage: data.current }).pagination
        verify(pagination.visible)
        compare(labels(pagination), data.labels)
        const current = pageButtons(pagination).filter(b => b.current).map(b => b.label)
        compare(current, [String(data.current)])
    }

    function test_hiddenWithoutASecondPage_data() {
        return [
            { tag: "0 pages", total: 0 },
            { tag: "1 page", total: 1 }
        ]
    }

    function test_hiddenWithoutASecondPage(data) {
        const pagination = make(paginationComponent, { totalPages: data.total }).pagination
        verify(!pagination.visible)
    }

    function test_arrowsAtTheEnds_data() {
        return [
            { tag: "first page", current: 1, previous: false, next: true },
            { tag: "middle", current: 5, previous: true, next: true },
            { tag: "last page", current: 10, previous: true, next: false }
        ]
    }

    function test_arrowsAtTheEnds(data) {
        const made = make(paginationComponent, { totalPages: 10, currentPage: data.current })
        const previous = findChild(made.pagination, "previousButton")
        const next = findChild(made.pagination, "nextButton")
        compare(previous.enabled, data.previous)
        compare(next.enabled, data.next)
        mouseClick(previous)
        mouseClick(next)
        wait(50)
        const want = []
        if (data.previous)
            want.push(data.current - 1)
        if (data.next)
            want.push(data.current + 1)
        compare(made.spy.count, want.length)
        for (let i = 0; i < want.length; ++i)
            compare(made.spy.signalArguments[i][0], want[i])
    }

    function test_clicksThatAskForNothing_data() {
        return [
            { tag: "current page", label: "5" },
            { tag: "ellipsis", label: "..." }
        ]
    }

    function test_clicksThatAskForNothing(data) {
        const made = make(paginationComponent, { totalPages: 10, currentPage: 5 })
        const buttons = pageButtons(made.pagination).filter(b => b.label === data.label)
        verify(buttons.length > 0)
        for (const button of buttons)
            mouseClick(button)
        wait(50)
        compare(made.spy.count, 0)
    }

    function test_requests_data() {
        return [
            { tag: "a page", request: 3, emitted: [3] },
            { tag: "rounded down", request: 2.7, emitted: [2] },
            { tag: "numeric text", request: "8", emitted: [8] },
            { tag: "last page", request: 10, emitted: [10] },
            { tag: "current page", request: 5, emitted: [] },
            { tag: "rounds down to the current page", request: 5.9, emitted: [] },
            { tag: "zero", request: 0, emitted: [] },
            { tag: "below 1 after rounding", request: 0.5, emitted: [] },
            { tag: "negative", request: -2, emitted: [] },
            { tag: "above the last page", request: 11, emitted: [] },
            { tag: "text", request: "x", emitted: [] },
            { tag: "empty text", request: "", emitted: [] },
            { tag: "NaN", request: NaN, emitted: [] },
            { tag: "infinity", request: Infinity, emitted: [] },
            { tag: "undefined", request: undefined, emitted: [] },
            { tag: "null", request: null, emitted: [] },
            { tag: "boolean", request: true, emitted: [] }
        ]
    }

    function test_requests(data) {
        const made = make(paginationComponent, { totalPages: 10, currentPage: 5 })
        made.pagination.requestPage(data.request)
        // Never from inside the request: the caller's handler returns first.
        compare(made.spy.count, 0)
        wait(50)
        compare(made.spy.count, data.emitted.length)
        if (data.emitted.length > 0)
            compare(made.spy.signalArguments[0][0], data.emitted[0])
        compare(made.pagination.currentPage, 5, "the control leaves currentPage alone")
    }

    function test_pageButtonClickEmitsAfterTheClick() {
        const made = make(paginationComponent, { totalPages: 10, currentPage: 1 })
        const three = buttonLabelled(made.pagination, "3")
        mousePress(three)
        mouseRelease(three)
        compare(made.spy.count, 0)
        made.spy.wait(1000)
        compare(made.spy.signalArguments[0][0], 3)
        compare(made.pagination.currentPage, 1)
    }

    // The owner sets currentPage in its handler, which rebuilds the buttons under the pointer.
    function test_ownerFollowsRequests() {
        const made = make(ownerComponent, { totalPages: 10, currentPage: 1 })
        const next = findChild(made.pagination, "nextButton")
        for (let page = 2; page <= 10; ++page) {
            mouseClick(next)
            tryCompare(made.pagination, "currentPage", page)
        }
        verify(!next.enabled)
        compare(labels(made.pagination), ["1", "...", "6", "7", "8", "9", "10"])
        mouseClick(buttonLabelled(made.pagination, "1"))
        tryCompare(made.pagination, "currentPage", 1)
        compare(labels(made.pagination), ["1", "2", "3", "4", "5", "...", "10"])
        compare(made.spy.count, 10)
    }
}
