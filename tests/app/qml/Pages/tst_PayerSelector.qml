import QtQuick
import QtTest
import Coffrel.Pages 1.0

// PayerSelector and its help icon (HelpTooltipButton): the options carry their values, the
// selection follows selectedPayer alone, and the tooltip stands above the icon while the pointer
// is on it.
TestCase {
    id: testCase
    name: "PayerSelector"
    width: 800
    height: 500
    visible: true
    when: windowShown

    Component {
        id: selectorComponent
        PayerSelector {
            x: 40
            y: 300
            width: 600
            creatorValue: "创建者"
            userValue: "使用者"
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        mouseMove(testCase, testCase.width - 2, 2)
    }

    function makeSelector(properties) {
        const selector = createTemporaryObject(selectorComponent, testCase, properties || {})
        verify(selector)
        return selector
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, "no item " + name)
        return found
    }

    function test_texts() {
        const selector = makeSelector()
        compare(item(selector, "labelText").text, "Cost Bearer:")
        verify(item(selector, "requiredMarker").visible)
        compare(findChild(item(selector, "creatorOption"), "optionLabel").text, "Creator")
        compare(findChild(item(selector, "userOption"), "optionLabel").text, "User")
        compare(item(selector, "helpButton").tooltipText,
                "Creating a security domain instance will incur fees (1 CNY/GB·Month). The fees can be borne by the security domain creator or the instance user.")
        compare(selector.labelWidth, 110)
        compare(selector.fieldWidth, 240)
        compare(selector.fieldSpacing, 40)
    }

    function test_clickEmitsTheValue_data() {
        return [
            { tag: "creator circle", option: "creatorOption", part: "optionCircle",
              value: "创建者" },
            { tag: "creator label", option: "creatorOption", part: "optionLabel",
              value: "创建者" },
            { tag: "user circle", option: "userOption", part: "optionCircle", value: "使用者" },
            { tag: "user label", option: "userOption", part: "optionLabel", value: "使用者" }
        ]
    }

    function test_clickEmitsTheValue(data) {
        const selector = makeSelector()
        const spy = createTemporaryObject(spyComponent, testCase,
                                          { target: selector, signalName: "payerSelected" })
        mouseClick(findChild(item(selector, data.option), data.part))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], data.value)
        // The owner decides: nothing is shown selected until it hands the value back.
        verify(!findChild(item(selector, data.option), "optionDot").visible)
        selector.selectedPayer = data.value
        verify(findChild(item(selector, data.option), "optionDot").visible)
    }

    function test_selectionFollowsSelectedPayer_data() {
        return [
            { tag: "nothing", payer: "", creator: false, user: false },
            { tag: "creator", payer: "创建者", creator: true, user: false },
            { tag: "user", payer: "使用者", creator: false, user: true },
            { tag: "another word", payer: "创建方", creator: false, user: false }
        ]
    }

    function test_selectionFollowsSelectedPayer(data) {
        const selector = makeSelector({ selectedPayer: data.payer })
        compare(item(selector, "creatorOption").selected, data.creator)
        compare(item(selector, "userOption").selected, data.user)
    }

    function test_helpTooltipAboveTheIcon() {
        const selector = makeSelector()
        const help = item(selector, "helpButton")
        compare(help.width, 16)
        compare(help.height, 16)
        compare(help.tooltipWidth, 240)
        compare(help.tooltipFontSize, 10)
        verify(Qt.colorEqual(help.tooltipColor, "#1d4171"))
        verify(!help.tooltipShown)

        mouseMove(help, 8, 8)
        tryCompare(help, "tooltipShown", true)
        const bubble = findChild(help, "helpTooltip")
        compare(bubble.width, 240)
        // Centred on the icon, its bottom (the arrow's tip) 4 pixels above it.
        compare(bubble.x + bubble.width / 2, help.width / 2)
        compare(bubble.y + bubble.height, -4)
        const text = bubble.contentItem
        compare(text.text, help.tooltipText)
        compare(text.font.pixelSize, 10)
        compare(text.lineHeight, 15)

        mouseMove(testCase, testCase.width - 2, 2)
        tryCompare(help, "tooltipShown", false)
    }
}
