import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The two tooltips: a HintTooltip shown over its item, and a table of CenteredTooltipText
// cells (fixed head and tail, middle and right elision, a whole text). States "cell-bubble"
// and "cell-bubble-below" hover a shortened cell: in a lower row the bubble sits above the
// cell, in the first row of the table (its bounds) it flips below.
Rectangle {
    id: scene

    readonly property bool ready: pointer.ready && hint.opened
    readonly property var records: [
        { name: "Quarterly finance ledger export for the audit team",
          address: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", owner: "数据安全部门负责人",
          status: "Running" },
        { name: "Payroll", address: "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
          owner: "张三", status: "Paused" },
        { name: "Customer records of the northern region, 2024",
          address: "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", owner: "李四 (Lee)",
          status: "Closed" }
    ]
    readonly property var widths: [220, 150, 130, 100]

    width: 840
    height: 360
    color: Theme.Colors.backgroundGray

    ScenePointer {
        id: pointer
    }

    states: [
        State {
            name: "cell-bubble"
            PropertyChanges { target: pointer; action: "hover"; item: scene.cellAt(2, 1) }
        },
        State {
            name: "cell-bubble-below"
            PropertyChanges {
                target: pointer
                action: "hover"
                item: scene.cellAt(0, 0)
                at: Qt.point(12, 20)
            }
        }
    ]

    function cellAt(row, column) {
        return rows.itemAt(row).children[column]
    }

    Text {
        x: 24
        y: 24
        text: "Tooltips"
        font.pixelSize: Theme.Typography.h2
        font.bold: true
        color: Theme.Colors.textHeading
    }

    Rectangle {
        id: hintTarget
        x: 24
        y: 110
        width: 140
        height: 36
        radius: 8
        color: Theme.Colors.secondary
        Text {
            anchors.centerIn: parent
            text: "Hinted item"
            font.pixelSize: Theme.Typography.body
            color: Theme.Colors.textLabel
        }
        HintTooltip {
            id: hint
            text: "Only the domain owner can do this"
            visible: true
        }
    }

    Rectangle {
        id: table
        x: 200
        y: 170
        width: scene.widths.reduce((a, b) => a + b, 0)
        height: column.implicitHeight
        radius: 8
        clip: true
        color: Theme.Colors.backgroundWhite
        border.color: Theme.Colors.borderSeparator

        Column {
            id: column
            Repeater {
                id: rows
                model: scene.records
                delegate: Row {
                    id: record
                    required property var modelData
                    height: 44
                    CenteredTooltipText {
                        width: scene.widths[0]
                        height: record.height
                        value: record.modelData.name
                        boundsItem: table
                    }
                    CenteredTooltipText {
                        width: scene.widths[1]
                        height: record.height
                        value: record.modelData.address
                        beforeChars: 6
                        afterChars: 4
                        boundsItem: table
                    }
                    CenteredTooltipText {
                        width: scene.widths[2]
                        height: record.height
                        value: record.modelData.owner
                        elide: Text.ElideRight
                        boundsItem: table
                    }
                    CenteredTooltipText {
                        width: scene.widths[3]
                        height: record.height
                        value: record.modelData.status
                        textColor: Theme.Colors.textSecondary
                        boundsItem: table
                    }
                }
            }
        }
    }
}
