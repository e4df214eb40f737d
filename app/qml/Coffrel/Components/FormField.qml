import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// One labelled row of a form: the label right-aligned in a column of `labelWidth` pixels (with
// a red "*" when `required`), then, `fieldSpacing` pixels to the right, the error text (only
// when there is one) above the children, which form the field.
RowLayout {
    id: field

    property string label: ""
    property bool required: false
    property string errorText: ""
    property int labelWidth: 110
    property int fieldSpacing: 40

    default property alias content: fieldColumn.data

    spacing: fieldSpacing

    // Also keeps the row at least 36 pixels high.
    Item {
        Layout.minimumWidth: field.labelWidth
        Layout.maximumWidth: field.labelWidth
        Layout.preferredHeight: 36
        Layout.alignment: Qt.AlignTop

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                objectName: "requiredMarker"
                visible: field.required
                text: "*"
                color: Theme.Colors.requiredMarker
                font.pixelSize: Theme.Typography.body
            }
            Text {
                objectName: "labelText"
                text: field.label
                textFormat: Text.PlainText
                color: Theme.Colors.textLabel
                font.pixelSize: Theme.Typography.body
                horizontalAlignment: Text.AlignRight
            }
        }
    }

    ColumnLayout {
        id: fieldColumn
        Layout.fillWidth: true
        // A layout's own maximum is that of its children; the field column takes the rest of
        // the row even when its children are narrower.
        Layout.maximumWidth: Infinity
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        spacing: 4

        Text {
            objectName: "errorText"
            visible: field.errorText !== ""
            Layout.fillWidth: true
            text: field.errorText
            textFormat: Text.PlainText
            color: Theme.Colors.textError
            font.pixelSize: Theme.Typography.small
            wrapMode: Text.Wrap
        }
    }
}
