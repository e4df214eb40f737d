import QtQuick
import QtTest
import Coffrel.Pages 1.0

// DomainVisibleUsersCard with visible users shaped like the console bridge's summary maps: paging
// by three, the columns and their fallbacks, "Add" and "Remove" with the page's running request.
TestCase {
    id: testCase
    name: "DomainVisibleUsersCard"
    width: 1000
    height: 600
    visible: true
    when: windowShown

    Component {
        id: cardComponent
        DomainVisibleUsersCard {
            x: 20
            y: 100
            width: 900
            isCreator: true
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function makeUsers(count) {
        const users = []
        for (let i = 1; i <= count; ++i)
            users.push({ account: "User " + i, displayName: "User " + i, authUserId: "id-" + i,
                         authUserName: "user" + i })
        return users
    }

    function makeCard(properties) {
        const card = createTemporaryObject(cardComponent, testCase, properties || {})
        verify(card)
        return card
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, "no item " + name)
        return found
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase,
                                     { target: target, signalName: signalName })
    }

    function shownRows(card) {
        verify(waitForItemPolished(item(card, "rowColumn")))
        const repeater = item(card, "rowRepeater")
        const rows = []
        for (let i = 0; i < repeater.count; ++i)
            rows.push(repeater.itemAt(i))
        return rows
    }

    function cellText(row, name) {
        return findChild(item(row, name), "label").text
    }

    function test_texts() {
        const card = makeCard()
        compare(item(card, "cardTitle").text, "Visible Users")
        compare(findChild(item(card, "addButton"), "buttonLabel").text, "Add")
        compare(card.columns.map(c => c.title), ["Marrow ID", "Nickname", "Actions"])
        verify(item(card, "emptyState").visible)
        compare(findChild(item(card, "emptyState"), "messageText").text, "No Data")
        compare(card.totalPages, 0)
        compare(card.currentPage, 1)
    }

    function test_sevenUsersOnThreePages() {
        const card = makeCard({ visibleUsers: makeUsers(7) })
        compare(card.itemsPerPage, 3)
        compare(card.userCount, 7)
        compare(card.totalPages, 3)
        const accounts = () => shownRows(card).map(r => r.modelData.account)
        compare(accounts(), ["User 1", "User 2", "User 3"])
        for (const row of shownRows(card))
            compare(row.height, 32)
        compare(item(card, "rowArea").height, 96)
        verify(item(card, "pagination").visible)
        mouseClick(item(item(card, "pagination"), "nextButton"))
        tryCompare(card, "currentPage", 2)
        compare(accounts(), ["User 4", "User 5", "User 6"])
        card.currentPage = 3
        compare(accounts(), ["User 7"])

        // The seventh removed while on page 3: back to page 2.
        card.visibleUsers = makeUsers(6)
        compare(card.totalPages, 2)
        compare(card.currentPage, 2)
        compare(accounts(), ["User 4", "User 5", "User 6"])
        card.resetPage()
        compare(card.currentPage, 1)
    }

    function test_columnFallbacks_data() {
        return [
            { tag: "summary map", user: { account: "Bob B", displayName: "Bobby",
                                          authUserId: "id-bob", authUserName: "bob" },
              id: "bob", nickname: "Bobby" },
            { tag: "search keys", user: { account: "Bob B", user_name: "bob2",
                                          user_id: "id-bob" },
              id: "bob2", nickname: "Bob B" },
            { tag: "account only", user: { account: "Bob B" }, id: "Bob B", nickname: "Bob B" },
            { tag: "blank names", user: { account: "Bob B", authUserName: "  ",
                                          displayName: " " }, id: "Bob B", nickname: "Bob B" }
        ]
    }

    function test_columnFallbacks(data) {
        const card = makeCard({ visibleUsers: [data.user] })
        const row = shownRows(card)[0]
        compare(cellText(row, "accountCell"), data.id)
        compare(cellText(row, "nameCell"), data.nickname)
        compare(findChild(row, "removeLink").text, "Remove")
    }

    function test_longValuesShowWhole() {
        const longId = "a-very-long-marrow-identifier-" + "x".repeat(120)
        const card = makeCard({ visibleUsers: [{ account: longId, authUserId: "id-1" }] })
        const cell = item(shownRows(card)[0], "accountCell")
        verify(cell.truncated)
        mouseMove(cell, 20, cell.height / 2)
        tryCompare(cell, "showTooltip", true)
    }

    function test_addButton_data() {
        return [
            { tag: "creator", creator: true, busy: false, readOnly: false, active: true },
            { tag: "creator of an inactive domain", creator: true, busy: false, readOnly: true,
              active: true },
            { tag: "creator while a request runs", creator: true, busy: true, readOnly: false,
              active: false },
            { tag: "not the creator", creator: false, busy: false, readOnly: true,
              active: false }
        ]
    }

    function test_addButton(data) {
        const card = makeCard({ isCreator: data.creator, operationBusy: data.busy,
                                isDomainReadOnly: data.readOnly })
        const addSpy = spy(card, "addUserRequested")
        const add = item(card, "addButton")
        compare(add.opacity, data.active ? 1 : 0.5)
        mouseClick(add)
        compare(addSpy.count, data.active ? 1 : 0)
    }

    function test_remove_data() {
        return [
            { tag: "allowed", emits: true },
            { tag: "read-only domain", props: { isDomainReadOnly: true }, emits: false,
              dimmed: true },
            { tag: "a request runs", props: { operationBusy: true }, emits: false },
            { tag: "a removal is pending", props: { pendingRemovedAccount: "User 1" },
              emits: false },
            { tag: "no auth user id", user: { account: "User 2", authUserName: "user2" },
              emits: false },
            { tag: "blank auth user id", user: { account: "User 2", authUserId: "  " },
              emits: false }
        ]
    }

    function test_remove(data) {
        const users = makeUsers(3)
        if (data.user)
            users[1] = data.user
        const props = data.props || {}
        props.visibleUsers = users
        const card = makeCard(props)
        const removeSpy = spy(card, "removeUserRequested")
        const link = findChild(shownRows(card)[1], "removeLink")
        compare(link.opacity, data.dimmed ? 0.5 : 1)
        mouseClick(link)
        compare(removeSpy.count, data.emits ? 1 : 0)
        if (data.emits)
            compare(Array.from(removeSpy.signalArguments[0]), ["User 2", "id-2"])
    }

    // The page marks the request as running in its handler; the second click of a quick double
    // click then finds it running.
    function test_doubleClickSendsOneRequest() {
        const card = makeCard({ visibleUsers: makeUsers(2) })
        const removeSpy = spy(card, "removeUserRequested")
        card.removeUserRequested.connect((account, authUserId) => {
            card.operationBusy = true
            card.pendingRemovedAccount = account
        })
        mouseDoubleClickSequence(findChild(shownRows(card)[0], "removeLink"))
        compare(removeSpy.count, 1)
        compare(Array.from(removeSpy.signalArguments[0]), ["User 1", "id-1"])
        // The result clears the marks; the next click acts again.
        card.operationBusy = false
        card.pendingRemovedAccount = ""
        card.visibleUsers = makeUsers(2).slice(1)
        mouseClick(findChild(shownRows(card)[0], "removeLink"))
        compare(removeSpy.count, 2)
    }
}
