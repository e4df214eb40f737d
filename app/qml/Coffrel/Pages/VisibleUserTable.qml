import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The visible users of the security domain form, unpaged: the form row "Visible Users:" with the
// "Add Visible User" action, then, when there are users, a framed table of them (a 40-pixel head
// row and one 37-pixel row per user) with "Remove" on each row. The table only asks: the form
// owns the list and changes it on addUserRequested and removeUserRequested (the row's index).
FormField {
    id: table

    property var users: []
    property int actionsColumnWidth: 88
    property int headRowHeight: 40
    property int rowHeight: 37

    readonly property var _list: DomainUtils.toJsArray(users)
    // The two text columns share what the actions column leaves.
    readonly property real _textColumnWidth: Math.max(
                                                 0, (frame.width - actionsColumnWidth) / 2)

    signal addUserRequested
    signal removeUserRequested(int index)

    label: qsTr("Visible Users:")

    Item {
        objectName: "addUserRow"
        Layout.fillWidth: true
        implicitHeight: 36

        Row {
            id: addRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/icons/icon-add-user-blue.svg"
                width: 16
                height: 16
                sourceSize: Qt.size(32, 32)
                fillMode: Image.PreserveAspectFit
            }
            Text {
                objectName: "addUserText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Add Visible User")
                color: addArea.pressed ? Qt.darker(Theme.Colors.primary, 1.4)
                                       : addArea.containsMouse ? Theme.Colors.linkHover
                                                               : Theme.Colors.primary
                font.pixelSize: Theme.Typography.body
            }
        }

        MouseArea {
            id: addArea
            objectName: "addUserArea"
            anchors.fill: addRow
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: table.addUserRequested()
        }
    }

    Rectangle {
        id: frame
        objectName: "userTable"
        visible: table._list.length > 0
        Layout.fillWidth: true
        implicitHeight: tableColumn.implicitHeight + 2
        radius: 8
        color: Theme.Colors.backgroundWhite

        Column {
            id: tableColumn
            objectName: "tableColumn"
            x: 1
            y: 1
            width: parent.width - 2

            Rectangle {
                objectName: "tableHead"
                width: parent.width
                height: table.headRowHeight
                // Rounded at the top only, inside the frame's corners.
                radius: frame.radius - 1
                color: Theme.Colors.backgroundGray

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.radius
                    color: parent.color
                }

                Row {
                    anchors.fill: parent

                    Repeater {
                        model: [
                            { "title": qsTr("Account"), "width": table._textColumnWidth },
                            { "title": qsTr("Name"), "width": table._textColumnWidth },
                            { "title": qsTr("Actions"), "width": table.actionsColumnWidth }
                        ]

                        Text {
                            required property var modelData
                            objectName: "headCell"
                            width: modelData.width
                            height: parent.height
                            leftPadding: 12
                            rightPadding: 12
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: Theme.Colors.textCaption
                            font.pixelSize: Theme.Typography.small
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }

            Repeater {
                objectName: "rowRepeater"
                model: table._list

                Rectangle {
                    id: row

                    required property var modelData
                    required property int index

                    objectName: "userRow"
                    width: tableColumn.width
                    height: table.rowHeight
                    color: rowHover.hovered ? Theme.Colors.muted : Theme.Colors.backgroundWhite

                    HoverHandler {
                        id: rowHover
                    }

                    Rectangle {
                        anchors.top: parent.top
                        width: parent.width
                        height: 1
                        color: Theme.Colors.borderSeparator
                    }

                    Row {
                        anchors.fill: parent

                        CenteredTooltipText {
                            objectName: "accountCell"
                            width: table._textColumnWidth
                            height: row.height
                            leftMargin: 12
                            value: Theme.Utils.visibleText(DomainUtils.firstText(
                                                               row.modelData,
                                                               ["authUserName", "user_name",
                                                                "account"]))
                        }
                        CenteredTooltipText {
                            objectName: "nameCell"
                            width: table._textColumnWidth
                            height: row.height
                            leftMargin: 12
                            value: Theme.Utils.visibleText(DomainUtils.firstText(
                                                               row.modelData,
                                                               ["displayName", "account"]))
                        }
                        Item {
                            width: table.actionsColumnWidth
                            height: row.height

                            LinkText {
                                objectName: "removeLink"
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("Remove")
                                onClicked: table.removeUserRequested(row.index)
                            }
                        }
                    }
                }
            }
        }

        // The border above the rows, so that no row's fill covers it.
        Rectangle {
            anchors.fill: parent
            radius: frame.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.Colors.borderSeparator
        }
    }
}
