import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// BadgeIndicator at 0 (hidden), 5, 42 and 100 on a menu icon, and a StatusBadge for every
// status word (with the instance colours for "已授权", and one narrowed until it elides).
Rectangle {
    id: scene

    readonly property var counts: [0, 5, 42, 100]
    readonly property var words: Object.keys(Theme.Colors.statusColors).concat(["停用中",
                                                                                "未知状态"])

    width: 900
    height: column.implicitHeight + 48
    color: Theme.Colors.backgroundWhite

    Column {
        id: column
        x: 24
        y: 24
        spacing: 20

        Text {
            text: "Badges"
            font.pixelSize: Theme.Typography.h2
            font.bold: true
            color: Theme.Colors.textHeading
        }

        Row {
            spacing: 48
            Repeater {
                model: scene.counts
                delegate: Column {
                    id: countCell
                    required property int modelData
                    spacing: 6
                    Rectangle {
                        width: 48
                        height: 40
                        radius: 8
                        color: Theme.Colors.backgroundSidebar
                        Image {
                            anchors.centerIn: parent
                            source: "qrc:/icons/icon-message.svg"
                            sourceSize: Qt.size(16, 16)
                        }
                        BadgeIndicator {
                            x: parent.width - width / 2 - 6
                            y: -4
                            count: countCell.modelData
                        }
                    }
                    Text {
                        text: "count " + countCell.modelData
                        font.pixelSize: Theme.Typography.small
                        color: Theme.Colors.textCaption
                    }
                }
            }
        }

        Flow {
            width: scene.width - 48
            spacing: 12
            Repeater {
                model: scene.words
                delegate: Column {
                    id: wordCell
                    required property string modelData
                    spacing: 4
                    StatusBadge {
                        status: wordCell.modelData
                    }
                    Text {
                        text: wordCell.modelData
                        font.pixelSize: Theme.Typography.small
                        color: Theme.Colors.textCaption
                    }
                }
            }
        }

        Row {
            spacing: 24
            StatusBadge {
                status: Theme.Colors.statusAuthorized
                statusStyle: Theme.Colors.getInstanceStatusColor(status)
            }
            StatusBadge {
                id: narrowed
                status: Theme.Colors.statusCreationFailed
                width: 56
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "instance colours; narrowed to 56 px (truncated: " + narrowed.truncated + ")"
                font.pixelSize: Theme.Typography.small
                color: Theme.Colors.textCaption
            }
        }
    }
}
