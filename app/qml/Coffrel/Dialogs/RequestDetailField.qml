import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// One field of a request detail dialog: a caption-coloured label above its value. The value is
// one line of text (elided as `valueElide` says; "-" when empty), or, with `isStatus`, the status
// word of `value` as a badge 26 pixels high and as wide as its text plus 18 pixels.
ColumnLayout {
    id: field

    property string label: ""
    property string value: ""
    property int valueElide: Text.ElideMiddle
    property bool isStatus: false

    // Fields side by side start at the same height, whatever their values' heights.
    Layout.alignment: Qt.AlignTop
    spacing: 6

    Text {
        objectName: "fieldLabel"
        Layout.fillWidth: true
        text: field.label
        textFormat: Text.PlainText
        color: Theme.Colors.textCaption
        font.pixelSize: Theme.Typography.caption
        elide: Text.ElideRight
    }

    Text {
        objectName: "fieldValue"
        visible: !field.isStatus
        Layout.fillWidth: true
        text: field.value.trim() !== "" ? field.value : "-"
        textFormat: Text.PlainText
        color: Theme.Colors.textPrimary
        font.pixelSize: Theme.Typography.body
        elide: field.valueElide
        maximumLineCount: 1
    }

    StatusBadge {
        objectName: "fieldBadge"
        visible: field.isStatus
        status: field.value
        // A column narrower than that shrinks it (the label is then elided).
        Layout.preferredWidth: implicitWidth + 6
        Layout.preferredHeight: 26
    }
}
