import QtQuick
import QtTest
import Coffrel.Components 1.0

TestCase {
    id: testCase
    name: "InputContextMenu"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component {
        id: fieldComponent
        Rectangle {
            property alias input: input
            property alias contextMenu: contextMenu
            x: 20
            y: 20
            width: 300
            height: 32
            border.color: "grey"
            TextInput {
                id: input
                // Every change of activeFocus, in order.
                property var focusLog: []
                anchors.fill: parent
                anchors.margins: 6
                text: "domain-alpha"
                onActiveFocusChanged: focusLog.push(activeFocus)
            }
            InputContextMenu {
                id: contextMenu
                anchors.fill: input
                target: input
            }
        }
    }

    function makeField(properties) {
        const field = createTemporaryObject(fieldComponent, testCase)
        verify(field)
        for (const key in properties)
            field.input[key] = properties[key]
        return field
    }

    // Opens the menu with a right click and returns it with its items by their texts.
    function openMenu(field) {
        mouseClick(field.contextMenu, 20, field.contextMenu.height / 2, Qt.RightButton)
        const menu = findChild(field.contextMenu, "inputContextMenu")
        verify(menu)
        tryCompare(menu, "opened", true)
        const items = {}
        for (let i = 0; i < menu.count; ++i)
            items[menu.itemAt(i).text] = menu.itemAt(i)
        return { menu: menu, items: items }
    }

    function test_entries_data() {
        return [
            { tag: "editable, no selection", readOnly: false, select: false, paste: true,
              copy: false },
            { tag: "editable, selection", readOnly: false, select: true, paste: true,
              copy: true },
            { tag: "read-only, no selection", readOnly: true, select: false, paste: false,
              copy: false },
            { tag: "read-only, selection", readOnly: true, select: true, paste: false,
              copy: true }
        ]
    }

    function test_entries(data) {
        const field = makeField({ readOnly: data.readOnly })
        if (data.select)
            field.input.select(0, 6)
        const opened = openMenu(field)
        compare(opened.menu.count, 3)
        compare(Object.keys(opened.items), ["Paste", "Copy", "Select All"])
        compare(opened.items["Paste"].enabled, data.paste)
        compare(opened.items["Copy"].enabled, data.copy)
        verify(opened.items["Select All"].enabled)
        compare(field.input.selectedText, data.select ? "domain" : "")
        opened.menu.close()
    }

    function test_rightClickFocusesTheTarget() {
        const field = makeField({})
        verify(!field.input.activeFocus)
        const opened = openMenu(field)
        // The menu takes the focus once it is open; the input had it first.
        compare(field.input.focusLog[0], true)
        opened.menu.close()
    }

    function test_selectAllSelectsTheTargetsText() {
        const field = makeField({ readOnly: true })
        const opened = openMenu(field)
        opened.items["Select All"].triggered()
        compare(field.input.selectedText, "domain-alpha")
    }

    function test_copyThenPasteIntoAnotherInput() {
        const source = makeField({ readOnly: true })
        source.input.select(7, 12)
        openMenu(source).items["Copy"].triggered()

        const target = makeField({ text: "" })
        target.y = 100
        openMenu(target).items["Paste"].triggered()
        compare(target.input.text, "alpha")
    }

    function test_menuOpensAtTheClick() {
        const field = makeField({})
        const opened = openMenu(field)
        // openMenu clicks at (20, middle) of the input's area.
        compare(opened.menu.x, 20)
        compare(opened.menu.y, field.contextMenu.height / 2)
        opened.menu.close()
    }

    function test_leftClicksReachTheInput() {
        const field = makeField({})
        mouseClick(field.contextMenu, 20, field.contextMenu.height / 2)
        verify(field.input.activeFocus)
        const menu = findChild(field.contextMenu, "inputContextMenu")
        verify(!menu.visible)
    }
}
