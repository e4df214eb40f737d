import QtQuick
import "../scenes"

// The seeded detail page with one cell cut although its column holds its value: once the page
// shows its rows, the label of the domain's pending instance's name ("Ledger review") is
// narrowed to a few pixels, as a cell that kept too much room for itself would draw it. The
// gallery must refuse this shot.
Item {
    id: fault

    property bool planted: false
    readonly property var seedTexts: detail.seedTexts
    readonly property bool showsCardCells: true
    readonly property bool ready: planted

    width: detail.width
    height: detail.height

    // The first item below `item` named `name` that shows `value`.
    function cellShowing(item, name, value) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.objectName === name && child.value === value)
                return child
            const found = cellShowing(child, name, value)
            if (found)
                return found
        }
        return null
    }

    function plant() {
        const pending = SeededDemo.seed.instances.find(
                          i => i.domainCode === detail.domain.domainCode && i.instanceStatus === 0)
        const cell = pending ? cellShowing(detail, "nameCell", pending.instanceName) : null
        if (!cell)
            return false
        for (let i = 0; i < cell.children.length; ++i) {
            if (cell.children[i].objectName === "label")
                cell.children[i].width = 24
        }
        return true
    }

    SecurityDomainDetail {
        id: detail

        onReadyChanged: planter.start()
    }

    Timer {
        id: planter
        interval: 50
        repeat: true
        onTriggered: {
            if (fault.plant()) {
                stop()
                fault.planted = true
            }
        }
    }
}
