import QtQuick
import Coffrel.Theme 1.0 as Theme

// The console's push button in three styles: "primary", "secondary" and "danger".
//
// A button is active while `enabled` and not `inactive`; only an active button that is not
// `loading` emits clicked. `inactive` looks like `enabled: false` but keeps hover tracking, so
// that `disabledTooltipText` can explain why the action is unavailable; a disabled item gets
// no pointer events at all, so callers that want the hint keep `enabled` true.
Rectangle {
    id: button

    property string buttonStyle: "primary"
    property string text: ""
    property bool loading: false
    property bool inactive: false
    property string disabledTooltipText: ""
    property int fontSize: Theme.Typography.body
    property int fontWeight: buttonStyle === "primary" ? Font.Normal : Font.Medium
    property url iconSource: ""
    property int iconSize: 16
    property bool accent: false
    property bool primaryOutline: false

    readonly property bool active: enabled && !inactive
    readonly property bool hovered: enabled && mouseArea.containsMouse
    readonly property bool pressed: mouseArea.pressed

    signal clicked

    // Hover and pressed fills only for a button that would act on a click.
    readonly property bool _interactive: active && !loading
    readonly property bool _hoverLook: _interactive && hovered
    readonly property bool _pressedLook: _interactive && pressed
    readonly property bool _accented: buttonStyle === "secondary" && (accent || primaryOutline)

    implicitWidth: Math.max(88, content.implicitWidth + 32)
    implicitHeight: 36
    radius: 8
    opacity: active ? 1 : 0.5

    color: {
        switch (buttonStyle) {
        case "secondary":
            if (_pressedLook)
                return _accented ? Theme.Colors.buttonSecondaryAccentPressed
                                 : Theme.Colors.buttonSecondaryPressed
            if (_hoverLook)
                return _accented ? Theme.Colors.buttonSecondaryAccentHover
                                 : Theme.Colors.buttonSecondaryHover
            return Theme.Colors.buttonSecondaryDefault
        case "danger":
            if (_pressedLook)
                return Theme.Colors.buttonDangerPressed
            if (_hoverLook)
                return Theme.Colors.buttonDangerHover
            return Theme.Colors.buttonDanger
        default:
            if (_pressedLook)
                return Theme.Colors.buttonPrimaryPressed
            if (_hoverLook)
                return Theme.Colors.buttonPrimaryHover
            return Theme.Colors.primary
        }
    }

    border.width: buttonStyle === "secondary" ? 1 : 0
    border.color: {
        if (_accented && _pressedLook)
            return Theme.Colors.buttonSecondaryAccentBorderPressed
        if (_accented && _hoverLook)
            return Theme.Colors.buttonSecondaryAccentBorderHover
        return primaryOutline ? Theme.Colors.primary : Theme.Colors.borderField
    }

    readonly property color _textColor: {
        if (buttonStyle === "primary")
            return Theme.Colors.primaryText
        if (!active)
            return Theme.Colors.buttonTextDisabled
        if (buttonStyle === "danger")
            return Theme.Colors.primaryText
        return primaryOutline ? Theme.Colors.primary : Theme.Colors.textPrimary
    }

    Behavior on color {
        ColorAnimation {
            duration: 120
        }
    }
    Behavior on border.color {
        ColorAnimation {
            duration: 120
        }
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: icon.visible && label.text !== "" ? 6 : 0

        Image {
            id: icon
            objectName: "buttonIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.loading && String(button.iconSource) !== ""
            source: button.iconSource
            width: button.iconSize
            height: button.iconSize
            sourceSize: Qt.size(button.iconSize, button.iconSize)
            fillMode: Image.PreserveAspectFit
        }

        Text {
            id: label
            objectName: "buttonLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: button.loading ? qsTr("Loading...") : button.text
            textFormat: Text.PlainText
            color: button._textColor
            font.pixelSize: button.fontSize
            font.weight: button.fontWeight

            Behavior on color {
                ColorAnimation {
                    duration: 120
                }
            }
        }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        // Qt Quick still delivers hover to a disabled item; a disabled button must not show
        // hover looks or the hint.
        hoverEnabled: button.enabled
        cursorShape: button._interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (button.active && !button.loading)
                button.clicked()
        }
    }

    HintTooltip {
        objectName: "hint"
        text: button.disabledTooltipText
        visible: button.inactive && button.hovered && text !== ""
    }
}
