import QtQuick
import QtTest
import Coffrel.Pages 1.0

// VisibleUserTable, the create form's unpaged list: the add row, the framed table with its
// column fallbacks, and "Remove" with the row's index.
TestCase {
    id: testCase
    name: "VisibleUserTable"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component {
        id: tableComponent
        VisibleUserTable {
            x: 20
            y: 20
            width: 680
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function makeTable(users) {
        const table = createTemporaryObject(tableComponent, testCase, { users: users })
        verify(table)
        return table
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

    // The items named `name` under `parent`, in the order of the item tree.
    function allNamed(parent, name) {
        const found = []
        for (let i = 0; i < parent.children.length; ++i) {
            const child = parent.children[i]
            if (child.objectName === name)
                found.push(child)
            found.push(...allNamed(child, name))
        }
        return found
    }

    // The rows, once the table's column has placed them.
    function rows(table) {
        verify(waitForItemPolished(item(table, "tableColumn")))
        const repeater = item(table, "rowRepeater")
        const list = []
        for (let i = 0; i < repeater.count; ++i)
            list.push(repeater.itemAt(i))
        return list
    }

    function cellText(row, name) {
        return findChild(item(row, name), "label").text
    }

    function test_withoutUsers() {
        const table = makeTable([])
        const addSpy = spy(table, "addUserRequested")
        compare(item(table, "labelText").text, "Visible Users:")
        compare(item(table, "addUserText").text, "Add Visible User")
        verify(!item(table, "userTable").visible)
        mouseClick(item(table, "addUserArea"))
        compare(addSpy.count, 1)
    }

    function test_rowsAndFallbacks() {
        const users = [
            { account: "Bob B", displayName: "Bobby", authUserId: "id-bob",
              authUserName: "bob" },
            { account: "Carol C", user_name: "carol", user_id: "id-carol" },
            { account: "Dan D", authUserName: " ", displayName: "" }
        ]
        const table = makeTable(users)
        verify(item(table, "userTable").visible)
        compare(item(table, "tableHead").height, 40)
        compare(allNamed(item(table, "tableHead"), "headCell").map(h => h.text),
                ["Account", "Name", "Actions"])
        const shown = rows(table)
        compare(shown.length, 3)
        for (const row of shown)
            compare(row.height, 37)
        compare(shown.map(r => cellText(r, "accountCell")), ["bob", "carol", "Dan D"])
        compare(shown.map(r => cellText(r, "nameCell")), ["Bobby", "Carol C", "Dan D"])
        compare(findChild(shown[0], "removeLink").text, "Remove")
        // The frame holds the head and every row.
        compare(item(table, "userTable").height, 40 + 3 * 37 + 2)
    }

    function test_removeEmitsTheRowIndex_data() {
        return [{ tag: "first", index: 0 }, { tag: "middle", index: 1 }, { tag: "last", index: 2 }]
    }

    function test_removeEmitsTheRowIndex(data) {
        const table = makeTable([{ account: "a" }, { account: "b" }, { account: "c" }])
        const removeSpy = spy(table, "removeUserRequested")
        mouseClick(findChild(rows(table)[data.index], "removeLink"))
        compare(removeSpy.count, 1)
        compare(removeSpy.signalArguments[0][0], data.index)
        // The table only asks; the list is the owner's.
        compare(table.users.length, 3)
    }
}
