import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

TestCase {
    id: testCase
    name: "BaseButton"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: buttonComponent
        BaseButton {
            x: 100
            y: 150
            text: "Save"
        }
    }

    Component {
        id: styledButtons
        Item {
            property alias primary: primary
            property alias secondary: secondary
            property alias danger: danger
            PrimaryButton {
                id: primary
            }
            SecondaryButton {
                id: secondary
            }
            DangerButton {
                id: danger
            }
        }
    }

    Component {
        id: spyComponent
        SignalSpy {
            signalName: "clicked"
        }
    }

    TextMetrics {
        id: metrics
        font.pixelSize: Theme.Typography.body
    }

    function makeButton(properties) {
        const button = createTemporaryObject(buttonComponent, testCase, properties)
        verify(button)
        const spy = createTemporaryObject(spyComponent, testCase, { target: button })
        return { button: button, spy: spy }
    }

    function colourIs(actual, wanted) {
        return Qt.colorEqual(actual, wanted)
    }

    function init() {
        // Park the pointer away from where the buttons are made.
        mouseMove(testCase, 5, 5)
    }

    function test_styles() {
        const buttons = createTemporaryObject(styledButtons, testCase)
        compare(buttons.primary.buttonStyle, "primary")
        compare(buttons.secondary.buttonStyle, "secondary")
        compare(buttons.danger.buttonStyle, "danger")
        compare(buttons.primary.fontWeight, Font.Normal)
        compare(buttons.secondary.fontWeight, Font.Medium)
        compare(buttons.danger.fontWeight, Font.Medium)
        compare(buttons.primary.height, 36)
        compare(buttons.primary.radius, 8)
        compare(buttons.secondary.border.width, 1)
        compare(buttons.primary.border.width, 0)
    }

    function test_clickOnlyWhenActiveAndNotLoading_data() {
        return [
            { tag: "enabled", enabled: true, inactive: false, loading: false, clicks: 1 },
            { tag: "inactive", enabled: true, inactive: true, loading: false, clicks: 0 },
            { tag: "disabled", enabled: false, inactive: false, loading: false, clicks: 0 },
            { tag: "loading", enabled: true, inactive: false, loading: true, clicks: 0 },
            { tag: "inactive and loading", enabled: true, inactive: true, loading: true, clicks: 0 }
        ]
    }

    function test_clickOnlyWhenActiveAndNotLoading(data) {
        const made = makeButton({ enabled: data.enabled, inactive: data.inactive,
                                    loading: data.loading })
        mouseClick(made.button)
        compare(made.spy.count, data.clicks)
        compare(made.button.active, data.enabled && !data.inactive)
    }

    function test_notActiveIsHalfOpaque_data() {
        return [
            { tag: "active", enabled: true, inactive: false, opacity: 1 },
            { tag: "inactive", enabled: true, inactive: true, opacity: 0.5 },
            { tag: "disabled", enabled: false, inactive: false, opacity: 0.5 }
        ]
    }

    function test_notActiveIsHalfOpaque(data) {
        const made = makeButton({ enabled: data.enabled, inactive: data.inactive })
        compare(made.button.opacity, data.opacity)
    }

    function test_inactiveShowsItsHintAfterHover() {
        const made = makeButton({ inactive: true, disabledTooltipText: "Select a domain first" })
        const hint = findChild(made.button, "hint")
        verify(hint)
        const start = Date.now()
        mouseMove(made.button, made.button.width / 2, made.button.height / 2)
        verify(made.button.hovered)
        verify(!hint.visible, "the hint waits before it shows")
        tryCompare(hint, "visible", true)
        verify(Date.now() - start >= 140, "shown after " + (Date.now() - start) + " ms")
        compare(hint.text, "Select a domain first")
        // Above the button: the bubble ends 6 pixels over its top edge.
        compare(hint.y + hint.height, -6)
        mouseClick(made.button)
        compare(made.spy.count, 0)

        mouseMove(testCase, 5, 5)
        tryCompare(hint, "visible", false)
    }

    function test_hintOnlyForAHoveredInactiveButtonWithText_data() {
        return [
            { tag: "active", enabled: true, inactive: false, hintText: "why" },
            { tag: "inactive without text", enabled: true, inactive: true, hintText: "" },
            { tag: "disabled tracks no hover", enabled: false, inactive: true, hintText: "why" }
        ]
    }

    function test_hintOnlyForAHoveredInactiveButtonWithText(data) {
        const made = makeButton({ enabled: data.enabled, inactive: data.inactive,
                                    disabledTooltipText: data.hintText })
        const hint = findChild(made.button, "hint")
        mouseMove(made.button, made.button.width / 2, made.button.height / 2)
        wait(300)
        verify(!hint.visible)
        compare(made.button.hovered, data.enabled)
    }

    function test_loadingShowsLoadingWithoutIcon() {
        const made = makeButton({ iconSource: "qrc:/icons/icon-copy-white.svg" })
        const label = findChild(made.button, "buttonLabel")
        const icon = findChild(made.button, "buttonIcon")
        compare(label.text, "Save")
        verify(icon.visible)
        made.button.loading = true
        compare(label.text, "Loading...")
        verify(!icon.visible)
        mouseClick(made.button)
        compare(made.spy.count, 0)
        made.button.loading = false
        mouseClick(made.button)
        compare(made.spy.count, 1)
    }

    function test_widthRule_data() {
        return [
            { tag: "short text keeps the minimum", text: "OK", icon: false },
            { tag: "long text", text: "Create a security domain for the team", icon: false },
            { tag: "long text with icon", text: "Encrypt files to this domain", icon: true },
            { tag: "icon only", text: "", icon: true }
        ]
    }

    function test_widthRule(data) {
        const made = makeButton({ text: data.text,
                                    iconSource: data.icon ? "qrc:/icons/icon-copy.svg" : "" })
        metrics.font.weight = made.button.fontWeight
        metrics.text = data.text
        let content = data.text === "" ? 0 : metrics.advanceWidth
        if (data.icon)
            content += 16 + (data.text === "" ? 0 : 6)
        fuzzyCompare(made.button.width, Math.max(88, content + 32), 1)
    }

    // Fills and borders per style and state; the fill reaches the state's colour after its
    // 120 ms animation, and starts from the previous colour.
    function test_fills_data() {
        const c = Theme.Colors
        return [
            { tag: "primary", style: "primary", props: {},
              fills: [c.primary, c.buttonPrimaryHover, c.buttonPrimaryPressed] },
            { tag: "secondary", style: "secondary", props: {},
              fills: [c.buttonSecondaryDefault, c.buttonSecondaryHover, c.buttonSecondaryPressed],
              borders: [c.borderField, c.borderField, c.borderField] },
            { tag: "secondary accent", style: "secondary", props: { accent: true },
              fills: [c.buttonSecondaryDefault, c.buttonSecondaryAccentHover,
                      c.buttonSecondaryAccentPressed],
              borders: [c.borderField, c.buttonSecondaryAccentBorderHover,
                        c.buttonSecondaryAccentBorderPressed] },
            { tag: "secondary primary outline", style: "secondary",
              props: { primaryOutline: true },
              fills: [c.buttonSecondaryDefault, c.buttonSecondaryAccentHover,
                      c.buttonSecondaryAccentPressed],
              borders: [c.primary, c.buttonSecondaryAccentBorderHover,
                        c.buttonSecondaryAccentBorderPressed] },
            { tag: "danger", style: "danger", props: {},
              fills: [c.buttonDanger, c.buttonDangerHover, c.buttonDangerPressed] }
        ]
    }

    function test_fills(data) {
        const props = Object.assign({ buttonStyle: data.style }, data.props)
        const button = makeButton(props).button
        verify(colourIs(button.color, data.fills[0]), "default " + button.color)
        if (data.borders)
            verify(colourIs(button.border.color, data.borders[0]))

        mouseMove(button, button.width / 2, button.height / 2)
        // Nothing has run the animation yet.
        verify(colourIs(button.color, data.fills[0]), "animated, not switched")
        tryVerify(() => colourIs(button.color, data.fills[1]), 2000, "hover")
        if (data.borders)
            tryVerify(() => colourIs(button.border.color, data.borders[1]), 2000)

        mousePress(button, button.width / 2, button.height / 2)
        tryVerify(() => colourIs(button.color, data.fills[2]), 2000, "pressed")
        if (data.borders)
            tryVerify(() => colourIs(button.border.color, data.borders[2]), 2000)
        mouseRelease(button, button.width / 2, button.height / 2)
    }

    function test_inactiveKeepsItsDefaultFill() {
        const button = makeButton({ inactive: true }).button
        mouseMove(button, button.width / 2, button.height / 2)
        mousePress(button, button.width / 2, button.height / 2)
        wait(200)
        verify(colourIs(button.color, Theme.Colors.primary))
        mouseRelease(button, button.width / 2, button.height / 2)
    }

    function test_textColourWhenNotActive_data() {
        const c = Theme.Colors
        return [
            { tag: "primary stays white", style: "primary", active: c.primaryText,
              notActive: c.primaryText },
            { tag: "secondary", style: "secondary", active: c.textPrimary,
              notActive: c.buttonTextDisabled },
            { tag: "danger", style: "danger", active: c.primaryText,
              notActive: c.buttonTextDisabled }
        ]
    }

    function test_textColourWhenNotActive(data) {
        const button = makeButton({ buttonStyle: data.style }).button
        const label = findChild(button, "buttonLabel")
        verify(colourIs(label.color, data.active))
        button.inactive = true
        tryVerify(() => colourIs(label.color, data.notActive), 2000)
    }
}
