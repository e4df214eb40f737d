import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The frame of every dialog: a modal white panel centred in its parent, with an optional title
// row and close button above the children, which form the content (stacked top to bottom), and
// `footer` items (the dialog's buttons) below them.
//
// Escape and a press outside close the dialog without closeRequested; the close button emits
// closeRequested first and then closes, so an owner can tell "dismissed by the user's button"
// from other closes and, for example, cancel work the dialog started.
//
// A title too wide for its row wraps, and the row grows with it. While `closeEnabled` is false
// the close button is drawn faded and takes no click (the owner keeps the dialog open).
//
// `pinned` items stand between the title row and the content and stay in view while the content
// scrolls: what a person must reach whatever part of the content is in view.
//
// The dialog's height follows its content up to its parent's height less 12 pixels above and
// below; a higher content scrolls between the title row (and pinned items) and the footer,
// which stay in view.
// Every opening starts at the top: the content, and every list or scroll area in it, as at the
// dialog's first opening.
// While the dialog is open and on top, the keyboard stays inside it: Tab and Shift+Tab move
// among its own controls (wrapping at the ends), and Escape closes it whatever inside has the
// focus, as long as its closePolicy closes on Escape.
Popup {
    id: dialog

    property string title: ""
    property int dialogWidth: 500
    property bool showCloseButton: true
    property bool closeEnabled: true

    default property alias content: contentColumn.data
    // Stays below the content, in view also while the content scrolls.
    property alias footer: footerColumn.data
    // Stays above the content, in view also while the content scrolls.
    property alias pinned: headerColumn.data

    // The height the content, title row and footer ask for, frame included.
    readonly property real naturalHeight: 48 + (titleRow.visible ? titleRow.height + 16 : 0)
                                          + (_hasHeader ? headerColumn.implicitHeight + 16 : 0)
                                          + contentColumn.implicitHeight
                                          + (_hasFooter ? 16 + footerColumn.implicitHeight : 0)
    readonly property real maximumHeight: parent ? Math.max(0, parent.height - 24)
                                                 : naturalHeight
    readonly property bool scrolling: naturalHeight > maximumHeight + 0.5
    readonly property alias contentFlickable: contentFlick

    readonly property bool _hasFooter: footerColumn.implicitHeight > 0
    readonly property bool _hasHeader: headerColumn.implicitHeight > 0

    signal closeRequested

    // Whether `item` lies inside this dialog.
    function containsItem(item) {
        for (let node = item; node; node = node.parent) {
            if (node === contentItem)
                return true
        }
        return false
    }

    // Moves the keyboard focus to the dialog's next (or previous) control that takes the focus
    // from the keyboard, wrapping at the ends; without one the dialog itself keeps the focus.
    function moveFocus(forward) {
        const window = contentItem.Window.window
        const current = window ? window.activeFocusItem : null
        const start = containsItem(current) ? current : contentItem
        let next = start
        // The chain runs through the whole window; the bound only guards against a chain that
        // never comes back.
        for (let i = 0; i < 1000; ++i) {
            next = next.nextItemInFocusChain(forward)
            if (!next || next === start)
                break
            if (containsItem(next)) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return
            }
        }
        if (!containsItem(current))
            contentItem.forceActiveFocus()
    }

    // Brings the content and every list or scroll area inside it back to its start. A dialog
    // that its page keeps and fills again would otherwise open where the last one was left,
    // with what heads its content (a notice, the first fields) out of view.
    function scrollToTop() {
        const walk = node => {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                if (typeof child.contentY === "number" && typeof child.originY === "number"
                        && typeof child.returnToBounds === "function") {
                    child.cancelFlick()
                    child.contentY = child.originY
                }
                walk(child)
            }
        }
        walk(contentItem)
    }

    onAboutToShow: scrollToTop()

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: dialogWidth
    height: Math.max(Math.min(naturalHeight, maximumHeight),
                     48 + (titleRow.visible ? titleRow.height + 16 : 0)
                     + (_hasHeader ? headerColumn.implicitHeight + 16 : 0)
                     + (_hasFooter ? 16 + footerColumn.implicitHeight : 0))
    padding: 0
    background: null

    contentItem: Rectangle {
        color: Theme.Colors.backgroundWhite
        radius: 10
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.1)

        // The popup's own key handling sees only keys sent to an item inside it; these work
        // while the dialog is the topmost popup, whatever has the focus.
        Shortcut {
            sequences: ["Tab"]
            enabled: dialog.opened
            onActivated: dialog.moveFocus(true)
            onActivatedAmbiguously: dialog.moveFocus(true)
        }
        Shortcut {
            sequences: ["Backtab", "Shift+Tab", "Shift+Backtab"]
            enabled: dialog.opened
            onActivated: dialog.moveFocus(false)
            onActivatedAmbiguously: dialog.moveFocus(false)
        }
        Shortcut {
            sequence: "Esc"
            enabled: dialog.opened && (dialog.closePolicy & Popup.CloseOnEscape) !== 0
            onActivated: dialog.close()
        }

        Item {
            id: frame
            anchors.fill: parent
            anchors.margins: 24

            RowLayout {
                id: titleRow
                objectName: "titleRow"
                visible: dialog.title !== ""
                width: frame.width
                // 28 pixels, or as high as a title that wraps to the next line.
                height: Math.max(28, titleText.implicitHeight)
                spacing: 8

                Text {
                    id: titleText
                    objectName: "titleText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: dialog.title
                    textFormat: Text.PlainText
                    color: Theme.Colors.textHeading
                    font.pixelSize: Theme.Typography.h2
                    font.bold: true
                    wrapMode: Text.Wrap
                }

                Rectangle {
                    id: closeButton
                    objectName: "closeButton"
                    visible: dialog.showCloseButton
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    radius: 12
                    opacity: dialog.closeEnabled ? 1 : 0.4
                    color: closeArea.pressed ? Theme.Colors.accent
                                             : closeArea.containsMouse ? Theme.Colors.muted
                                                                       : "transparent"

                    Text {
                        anchors.centerIn: parent
                        text: "×"
                        color: Theme.Colors.textSecondary
                        font.pixelSize: Theme.Typography.h2
                    }

                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        enabled: dialog.closeEnabled
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            dialog.closeRequested()
                            dialog.close()
                        }
                    }
                }
            }

            ColumnLayout {
                id: headerColumn
                objectName: "dialogHeader"
                y: titleRow.visible ? titleRow.height + 16 : 0
                width: frame.width
                spacing: 16
            }

            Flickable {
                id: contentFlick
                objectName: "contentFlickable"
                y: (titleRow.visible ? titleRow.height + 16 : 0)
                   + (dialog._hasHeader ? headerColumn.implicitHeight + 16 : 0)
                width: frame.width
                height: Math.max(0, frame.height - y
                                 - (dialog._hasFooter ? 16 + footerColumn.implicitHeight : 0))
                contentWidth: width
                contentHeight: contentColumn.implicitHeight
                interactive: dialog.scrolling
                boundsBehavior: Flickable.StopAtBounds
                clip: dialog.scrolling

                // In the frame's right margin, beside the content.
                ScrollBar.vertical: ScrollBar {
                    objectName: "contentScrollBar"
                    parent: frame
                    x: frame.width + 8
                    y: contentFlick.y
                    height: contentFlick.height
                    policy: dialog.scrolling ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                ColumnLayout {
                    id: contentColumn
                    width: contentFlick.width
                    spacing: 16
                }
            }

            ColumnLayout {
                id: footerColumn
                objectName: "footer"
                anchors.bottom: frame.bottom
                width: frame.width
                spacing: 16
            }
        }
    }
}
