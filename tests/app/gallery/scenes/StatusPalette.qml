import QtQuick
import Coffrel.Theme 1.0 as Theme

// Every status word as Colors draws it: the word the bridge sends, its display text, a badge in
// its colour set and the four colours. State "instances": the colours of instance pages.
Rectangle {
    id: statusPalette

    property bool instanceColours: false
    readonly property var words: [
        Theme.Colors.statusNormal, Theme.Colors.statusRunning, Theme.Colors.statusAuthorized,
        Theme.Colors.statusPendingReview, Theme.Colors.statusRejected,
        Theme.Colors.statusCreationFailed, Theme.Colors.statusSuspended, "已停用", "停用中",
        Theme.Colors.statusClosed, Theme.Colors.statusEnded, Theme.Colors.statusPaused,
        Theme.Colors.statusExpired, "未知状态"
    ]

    width: table.implicitWidth + 48
    height: table.implicitHeight + 48
    color: Theme.Colors.backgroundWhite

    states: State {
        name: "instances"
        PropertyChanges {
            target: statusPalette
            instanceColours: true
        }
    }

    function coloursOf(word) {
        return instanceColours ? Theme.Colors.getInstanceStatusColor(word)
                               : Theme.Colors.getStatusColor(word)
    }

    Column {
        id: table
        x: 24
        y: 24
        spacing: 10

        Text {
            text: statusPalette.instanceColours ? "Status palette: instance pages"
                                                : "Status palette"
            font.pixelSize: Theme.Typography.h2
            font.bold: true
            color: Theme.Colors.textHeading
        }

        Repeater {
            model: statusPalette.words
            delegate: Row {
                id: line
                required property string modelData
                readonly property var colours: statusPalette.coloursOf(modelData)
                spacing: 16
                height: 28

                Text {
                    width: 90
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.modelData
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textPrimary
                }
                Text {
                    width: 130
                    anchors.verticalCenter: parent.verticalCenter
                    text: Theme.Colors.translateStatus(line.modelData)
                    font.pixelSize: Theme.Typography.body
                    color: Theme.Colors.textSecondary
                }
                Rectangle {
                    width: 150
                    height: 24
                    radius: 12
                    color: line.colours.bg
                    border.color: line.colours.border
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Rectangle {
                            width: 8
                            height: 8
                            radius: 4
                            anchors.verticalCenter: parent.verticalCenter
                            color: line.colours.dot
                        }
                        Text {
                            text: Theme.Colors.translateStatus(line.modelData)
                            font.pixelSize: Theme.Typography.small
                            color: line.colours.text
                        }
                    }
                }
                Repeater {
                    model: ["bg", "border", "text", "dot"]
                    delegate: Row {
                        required property string modelData
                        spacing: 4
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            width: 16
                            height: 16
                            color: line.colours[parent.modelData]
                            border.color: Theme.Colors.borderField
                        }
                        Text {
                            width: 60
                            text: line.colours[parent.modelData]
                            font.pixelSize: Theme.Typography.small
                            color: Theme.Colors.textCaption
                        }
                    }
                }
            }
        }
    }
}
