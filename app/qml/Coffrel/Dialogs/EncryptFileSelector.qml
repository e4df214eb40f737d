import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// One path field of the encryption dialog: a label (with a red star when required) over a box
// that shows the chosen path, elided in the middle, or the placeholder. A click on the box asks
// its owner to open a chooser; the optional "×" asks to clear the value. The box lights up under
// the pointer and does nothing while the selector is disabled.
ColumnLayout {
    id: selector

    property string label: ""
    property bool required: false
    property string displayText: ""
    property string placeholder: ""
    property bool hasValue: displayText !== ""
    property bool selectorEnabled: true
    property bool showClearButton: false

    signal selectClicked
    signal clearClicked

    readonly property bool hovered: selectorEnabled && (boxArea.containsMouse
                                                        || clearArea.containsMouse)

    spacing: 8

    Row {
        spacing: 2

        Text {
            objectName: "selectorLabel"
            text: selector.label
            textFormat: Text.PlainText
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
            font.weight: Font.Medium
        }

        Text {
            objectName: "requiredMarker"
            visible: selector.required
            text: "*"
            color: Theme.Colors.requiredMarker
            font.pixelSize: Theme.Typography.body
        }
    }

    Rectangle {
        id: box
        objectName: "selectorBox"
        Layout.fillWidth: true
        implicitHeight: 40
        radius: 8
        opacity: selector.selectorEnabled ? 1 : 0.5
        color: selector.hovered ? Theme.Colors.muted : Theme.Colors.inputBackground
        border.width: 1
        border.color: selector.hovered ? Theme.Colors.primary : Theme.Colors.borderField

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }

        MouseArea {
            id: boxArea
            objectName: "selectorArea"
            anchors.fill: parent
            enabled: selector.selectorEnabled
            hoverEnabled: true
            cursorShape: selector.selectorEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: selector.selectClicked()
        }

        Image {
            id: folderIcon
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/icons/icon-directory.svg"
            sourceSize.width: 16
            sourceSize.height: 16
        }

        Text {
            objectName: "selectorText"
            anchors.left: folderIcon.right
            anchors.leftMargin: 8
            anchors.right: clearButton.visible ? clearButton.left : parent.right
            anchors.rightMargin: clearButton.visible ? 8 : 12
            anchors.verticalCenter: parent.verticalCenter
            text: selector.hasValue ? selector.displayText : selector.placeholder
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: selector.hasValue ? Theme.Colors.textPrimary : Theme.Colors.textCounter
            font.pixelSize: Theme.Typography.body
        }

        Rectangle {
            id: clearButton
            objectName: "clearButton"
            visible: selector.showClearButton
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: clearArea.containsMouse ? Theme.Colors.accent : "transparent"

            Text {
                anchors.centerIn: parent
                text: "×"
                color: Theme.Colors.textSecondary
                font.pixelSize: Theme.Typography.h3
            }

            MouseArea {
                id: clearArea
                anchors.fill: parent
                enabled: selector.selectorEnabled
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: selector.clearClicked()
            }
        }
    }
}
