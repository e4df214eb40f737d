import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The payer row of the security domain form: the required label "Cost Bearer:" with its help
// icon, then two round options, "Creator" carrying `creatorValue` and "User" carrying
// `userValue`. A click on an option's circle or label emits payerSelected with its value; the
// owner stores the choice and hands it back as `selectedPayer` (the selector keeps no state).
// The values are data (the words the console bridge maps to a pay type), the labels text.
RowLayout {
    id: selector

    property string selectedPayer: ""
    property string creatorValue: ""
    property string userValue: ""
    property int labelWidth: 110
    property int fieldWidth: 240
    property int fieldSpacing: 40
    property string fontFamily: Qt.application.font.family
    property int fontSize: Theme.Typography.body

    signal payerSelected(string value)

    // One choice: a circle, filled in the primary colour when `selected`, and its label.
    component PayerOption: Item {
        id: option

        property string value: ""
        property string label: ""
        property bool selected: false
        property string fontFamily: Qt.application.font.family
        property int fontSize: Theme.Typography.body

        signal optionClicked(string value)

        implicitWidth: optionRow.implicitWidth
        implicitHeight: 36

        Row {
            id: optionRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Rectangle {
                objectName: "optionCircle"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: Theme.Colors.backgroundWhite
                border.width: 1
                border.color: option.selected || optionArea.containsMouse
                              ? Theme.Colors.primary : Theme.Colors.borderField

                Rectangle {
                    objectName: "optionDot"
                    anchors.centerIn: parent
                    visible: option.selected
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.Colors.primary
                }
            }

            Text {
                objectName: "optionLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: option.label
                textFormat: Text.PlainText
                color: Theme.Colors.textPrimary
                font.family: option.fontFamily
                font.pixelSize: option.fontSize
            }
        }

        MouseArea {
            id: optionArea
            anchors.fill: optionRow
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: option.optionClicked(option.value)
        }
    }

    spacing: fieldSpacing

    Item {
        Layout.minimumWidth: selector.labelWidth
        Layout.maximumWidth: selector.labelWidth
        Layout.preferredHeight: 36
        Layout.alignment: Qt.AlignTop

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                objectName: "requiredMarker"
                anchors.verticalCenter: parent.verticalCenter
                text: "*"
                color: Theme.Colors.requiredMarker
                font.family: selector.fontFamily
                font.pixelSize: selector.fontSize
            }
            Text {
                objectName: "labelText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Cost Bearer:")
                color: Theme.Colors.textLabel
                font.family: selector.fontFamily
                font.pixelSize: selector.fontSize
            }
            // A little air between the label and its icon.
            Item {
                width: 2
                height: 1
            }
            HelpTooltipButton {
                objectName: "helpButton"
                anchors.verticalCenter: parent.verticalCenter
                fontFamily: selector.fontFamily
                tooltipText: qsTr("Creating a security domain instance will incur fees (1 CNY/GB·Month). The fees can be borne by the security domain creator or the instance user.")
            }
        }
    }

    Row {
        Layout.preferredWidth: selector.fieldWidth
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        spacing: 32

        PayerOption {
            objectName: "creatorOption"
            value: selector.creatorValue
            label: qsTr("Creator")
            selected: selector.selectedPayer !== "" && selector.selectedPayer === value
            fontFamily: selector.fontFamily
            fontSize: selector.fontSize
            onOptionClicked: value => selector.payerSelected(value)
        }
        PayerOption {
            objectName: "userOption"
            value: selector.userValue
            label: qsTr("User")
            selected: selector.selectedPayer !== "" && selector.selectedPayer === value
            fontFamily: selector.fontFamily
            fontSize: selector.fontSize
            onOptionClicked: value => selector.payerSelected(value)
        }
    }
}
