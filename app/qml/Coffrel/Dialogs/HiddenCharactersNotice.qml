import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The request detail dialogs' line saying that some value holds characters that reorder or hide
// text, which the dialog draws as marks. It finds out itself, from the value fields shown in
// `scope` (by default the column it stands in): a value field is any item with a boolean
// `hasHiddenCharacters` (RequestValueText, RequestDetailField, CommandLineBox, and a list that
// answers for all of its rows), and the line shows while a visible one says true. A field added
// to a dialog is counted without a change here.
Rectangle {
    id: notice

    property Item scope: parent
    readonly property bool shown: _holdsHidden(scope)

    // Reads every visible item below `node` down to the value fields, so that the binding above
    // follows their values, their visibility and the items coming and going.
    function _holdsHidden(node) {
        if (!node)
            return false
        for (let i = 0; i < node.children.length; ++i) {
            const child = node.children[i]
            if (child === notice || !child.visible)
                continue
            if (typeof child.hasHiddenCharacters === "boolean") {
                if (child.hasHiddenCharacters)
                    return true
            } else if (_holdsHidden(child)) {
                return true
            }
        }
        return false
    }

    visible: shown
    Layout.fillWidth: true
    implicitHeight: noticeText.implicitHeight + 12
    radius: 6
    color: Theme.Colors.statusColorAmber.bg
    border.width: 1
    border.color: Theme.Colors.statusColorAmber.border

    Text {
        id: noticeText
        objectName: "hiddenCharactersText"
        x: 10
        y: 6
        width: notice.width - 20
        text: qsTr("Some values contain hidden or direction-changing characters. Each is shown as a mark such as ‹U+202E›.")
        color: Theme.Colors.statusColorAmber.text
        font.pixelSize: Theme.Typography.caption
        wrapMode: Text.Wrap
    }
}
