import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// One field of a request detail dialog: a caption-coloured label above its value. The value is
// one line of text ("-" when empty) with each character that would reorder or hide text drawn as
// a mark, elided as `valueElide` says only when it does not fit and then shown whole in a bubble
// under the pointer; or, with `isStatus`, the status word of `value` as a badge 26 pixels high
// and as wide as its text plus 18 pixels, at most the column's width (a word the theme does not
// know is drawn with its marks too, and when cut to the column shown whole in a bubble).
ColumnLayout {
    id: field

    property string label: ""
    property string value: ""
    property int valueElide: Text.ElideMiddle
    property bool isStatus: false

    // What the field shows, for its dialog's review (RequestReview.shownFields): its label and its
    // value as drawn (a status as its word).
    readonly property var shownValue: ({ "label": label,
                                         "value": isStatus ? statusWord.word : value })
    // Whether the value as drawn shows a character as a mark (a value field of the dialog's
    // HiddenCharactersNotice).
    readonly property bool hasHiddenCharacters: isStatus ? statusWord.hasHiddenCharacters
                                                         : valueLine.hasHiddenCharacters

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

    RequestValueText {
        id: valueLine
        objectName: "fieldValue"
        visible: !field.isStatus
        Layout.fillWidth: true
        // Only a value of ASCII blanks is no value: one of invisible characters or other spaces
        // alone shows them as marks (JavaScript's trim() would also cut a byte order mark).
        value: /^[ \t\n\v\f\r]*$/.test(field.value) ? "-" : field.value
        color: Theme.Colors.textPrimary
        font.pixelSize: Theme.Typography.body
        elide: field.valueElide
    }

    // The badge is as wide as its word, but never wider than the column.
    Item {
        id: statusWord

        readonly property string word: Theme.Colors.translateStatus(field.value)
        readonly property bool hasHiddenCharacters: Theme.Utils.hasHiddenCharacters(
                                                        word, Theme.Utils.decidedLine)

        visible: field.isStatus
        Layout.fillWidth: true
        implicitHeight: 26

        StatusBadge {
            id: badge
            objectName: "fieldBadge"
            width: Math.min(implicitWidth + 6, parent.width)
            height: parent.height
            status: field.value
            displayText: Theme.Utils.visibleText(statusWord.word, Theme.Utils.decidedLine)

            HoverHandler {
                id: badgeHover
            }

            HintTooltip {
                objectName: "badgeBubble"
                parent: badge
                width: Math.min(implicitWidth, 420)
                visible: badgeHover.hovered && badge.truncated
                text: badge.displayText
                textFormat: Text.PlainText
            }
        }
    }
}
