import QtQuick
import QtTest
import Coffrel.Components 1.0

// OnboardingGuide over a test page: a scrolling area 800 by 600 with content 2000 high and six
// targets, and a guide laid over the whole page. The stored flag is read back with Python's
// sqlite3 (GuideStorageProbe.cpp) from the program's throw-away offline-storage folder.
TestCase {
    id: testCase
    name: "OnboardingGuide"
    width: 800
    height: 600
    visible: true
    when: windowShown

    property var page: null
    property var guide: null

    Component {
        id: pageComponent
        Item {
            id: pageRoot
            width: 800
            height: 600
            property alias flick: flick
            property alias guide: guide
            property int clicks: 0
            property int wheels: 0
            property var targets: [t0, t1, t2, t3, t4, t5]
            property var stepList: [
                { title: "Encrypt Files to This Security Domain", desc: "Step one.", targetItem: t0 },
                { title: "Create Security Domain Instance", desc: "Step two.", targetItem: t1 },
                { title: "Visible User Management", desc: "Step three.", targetItem: t2 },
                { title: "Related Security Domain Instances", desc: "Step four.", targetItem: t3 },
                { title: "Application Whitelist", desc: "Step five.", targetItem: t4 },
                { title: "Export Requests", desc: "Step six.", targetItem: t5 }
            ]

            Flickable {
                id: flick
                anchors.fill: parent
                contentWidth: 800
                contentHeight: 2000
                boundsBehavior: Flickable.StopAtBounds

                // Counts what reaches the page's content; wheel turns go on to the flickable.
                MouseArea {
                    width: 800
                    height: 2000
                    acceptedButtons: Qt.AllButtons
                    onClicked: pageRoot.clicks += 1
                    onWheel: function (wheel) {
                        pageRoot.wheels += 1;
                        wheel.accepted = false;
                    }
                }

                Rectangle { id: t0; x: 40; y: 24; width: 160; height: 36; color: "#0F4C81" }
                Rectangle { id: t1; x: 300; y: 120; width: 120; height: 36; color: "#5A7C9B" }
                Rectangle { id: t2; x: 40; y: 700; width: 720; height: 200; color: "#E8F1F8" }
                Rectangle { id: t3; x: 40; y: 1000; width: 720; height: 200; color: "#D4E4F1" }
                Rectangle { id: t4; x: 40; y: 1300; width: 720; height: 200; color: "#E8F1F8" }
                Rectangle { id: t5; x: 600; y: 1900; width: 160; height: 40; color: "#0F4C81" }
            }

            OnboardingGuide {
                id: guide
                anchors.fill: parent
                flickable: flick
                steps: pageRoot.stepList
            }
        }
    }

    function init() {
        page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        guide = page.guide
    }

    function cleanup() {
        guide = null
        page = null
    }

    function child(name) {
        const found = findChild(guide, name)
        verify(found, "no item " + name)
        return found
    }

    function nextText() {
        return child("nextText").text
    }

    // Clicks once the bubble has settled: its rows are laid out again after a step change.
    function clickNext() {
        if (guide.visible)
            settle()
        mouseClick(child("nextButton"))
    }

    function clickPrevious() {
        settle()
        mouseClick(child("previousButton"))
    }

    function clickMark() {
        settle()
        mouseClick(child("dontShowAgainText"))
    }

    // Waits for the positioning of the current step (80 ms after its timer was restarted) and
    // for the bubble's move there.
    function settleGuide(g) {
        tryVerify(function () { return g.positionedStep === g.currentStep }, 5000)
        tryVerify(function () { return Math.abs(g.bubble.x - g.bubbleX) < 0.5
                                       && Math.abs(g.bubble.y - g.bubbleY) < 0.5 }, 5000)
    }

    function settle() {
        settleGuide(guide)
    }

    function test_counterAndButtonsThroughSixSteps() {
        verify(!guide.visible)
        compare(guide.totalSteps, 6)
        guide.show()
        verify(guide.visible)
        for (let i = 0; i < 6; ++i) {
            compare(guide.currentStep, i)
            compare(child("counterText").text, (i + 1) + "/6")
            compare(child("titleText").text, page.stepList[i].title)
            compare(child("previousButton").visible, i > 0, "Previous on step " + (i + 1))
            compare(nextText(), i === 5 ? "Get Started" : "Next")
            compare(guide.dontShowAgain, false)
            clickNext()
        }
        // "Get Started" on the last step without the mark ends the tour.
        verify(!guide.visible)
    }

    function test_markOnSecondStep() {
        guide.show()
        clickNext()
        compare(guide.currentStep, 1)
        clickMark()
        verify(guide.dontShowAgain)
        compare(nextText(), "Get Started")
        // Going back clears the mark.
        clickPrevious()
        compare(guide.currentStep, 0)
        verify(!guide.dontShowAgain)
        compare(nextText(), "Next")
        // So does any other step change, and a click on the box toggles it too.
        mouseClick(findChild(guide, "dontShowAgainBox"))
        verify(guide.dontShowAgain)
        mouseClick(findChild(guide, "dontShowAgainBox"))
        verify(!guide.dontShowAgain)
        clickMark()
        guide.currentStep = 3
        verify(!guide.dontShowAgain)
        // show() restarts at the first step with the mark cleared.
        clickMark()
        guide.show()
        compare(guide.currentStep, 0)
        verify(!guide.dontShowAgain)
    }

    function test_showWithoutStepsDoesNothing() {
        guide.steps = []
        guide.show()
        verify(!guide.visible)
        guide.showIfNeeded()
        verify(!guide.visible)
        verify(page.flick.interactive)
    }

    // The one test that touches the local storage: the database connection is shared by the
    // whole process, so the failing storage has to come before any working one.
    function test_storedFlag() {
        // A folder in place of the database: reading and writing fail, the tour still runs.
        verify(GuideStorage.blockDatabase(true))
        ignoreWarning(/^\[OnboardingGuide\] read guide_shown failed:/)
        guide.showIfNeeded()
        verify(guide.visible)
        clickMark()
        ignoreWarning(/^\[OnboardingGuide\] write guide_shown failed:/)
        clickNext()
        verify(!guide.visible)
        verify(GuideStorage.blockDatabase(false))

        // Nothing stored: the tour shows; finishing without the mark stores nothing.
        guide.showIfNeeded()
        verify(guide.visible)
        guide.currentStep = 5
        clickNext()
        verify(!guide.visible)
        compare(GuideStorage.onboardingRows().rows, [])

        // The mark on step 2 stores the flag and ends the tour.
        guide.showIfNeeded()
        verify(guide.visible)
        clickNext()
        clickMark()
        clickNext()
        verify(!guide.visible)
        compare(GuideStorage.onboardingRows().rows, [["guide_shown", "1"]])
        verify(GuideStorage.databaseFile.endsWith("/Databases/3ecf7f242088c4943a1dee5a5eb7c9f1.sqlite"))

        // From now on only show() starts the tour.
        guide.showIfNeeded()
        verify(!guide.visible)
        guide.show()
        verify(guide.visible)
    }

    function test_flickableLockedWhileShowing() {
        verify(page.flick.interactive)
        guide.show()
        verify(!page.flick.interactive)
        guide.currentStep = 5
        clickNext()
        verify(!guide.visible)
        verify(page.flick.interactive)
    }

    // Clicks outside the bubble and wheel turns anywhere never reach the page while the guide
    // shows; they do again once it is gone.
    function test_inputDoesNotReachThePage() {
        guide.show()
        settle()
        const y0 = page.flick.contentY
        mouseClick(page, 700, 40)
        mouseClick(page, 700, 40, Qt.RightButton)
        mouseWheel(page, 700, 300, 0, -360)
        mouseWheel(guide.bubble, 20, 20, 0, -360)
        mouseClick(guide.bubble, 5, guide.bubble.height - 5)
        compare(page.clicks, 0)
        compare(page.wheels, 0)
        compare(page.flick.contentY, y0)

        guide.hide()
        mouseClick(page, 700, 40)
        compare(page.clicks, 1)
        mouseWheel(page, 700, 300, 0, -120)
        compare(page.wheels, 1)
    }

    function test_targetInPlaceIsNotScrolled() {
        guide.show()
        settle()
        // Step 1's target is 24 below the top already.
        compare(page.flick.contentY, 0)
        compare(guide.bubbleY, 24 + 36 + 8)
        verify(guide.bubbleBelow)
        // A move of at most one pixel is not made.
        page.flick.contentY = 96.6
        guide.currentStep = 1
        settle()
        compare(page.flick.contentY, 96.6)
        // A larger one is.
        page.flick.contentY = 40
        guide.currentStep = 0
        guide.currentStep = 1
        settle()
        compare(page.flick.contentY, 120 - 24)
    }

    function test_targetFurtherDownScrollsSoThatTheBubbleAboveFits() {
        guide.show()
        guide.currentStep = 3
        settle()
        verify(!guide.bubbleBelow)
        const bh = guide.bubble.height
        compare(page.flick.contentY, 1000 - (bh + 8 + 24))
        compare(guide.bubbleY, 24)
        // The bubble ends 8 above the target.
        const target = page.targets[3].mapToItem(guide, 0, 0)
        compare(guide.bubbleY + bh + 8, target.y)
    }

    function test_targetNearTheBottomScrollsToTheEnd() {
        guide.show()
        guide.currentStep = 5
        settle()
        compare(page.flick.contentY, 2000 - 600)
        const bh = guide.bubble.height
        const target = page.targets[5].mapToItem(guide, 0, 0)
        compare(target.y, 500)
        compare(guide.bubbleY, 500 - 8 - bh)
        verify(guide.bubbleY >= 12)
        // Kept 12 from the right edge; the arrow still points at the target's centre.
        compare(guide.bubbleX, 800 - 370 - 12)
        compare(guide.arrowOffset, 680 - 418)
        compare(guide.spotlight, Qt.rect(600, 500, 160, 40))
    }

    Component {
        id: plainPageComponent
        Item {
            id: plain
            width: 800
            height: 600
            property alias guide: plainGuide
            property alias target: plainTarget
            Rectangle { id: plainTarget; color: "#0F4C81" }
            OnboardingGuide {
                id: plainGuide
                anchors.fill: parent
                steps: [
                    { title: "A", desc: "a", targetItem: plainTarget },
                    { title: "B", desc: "b", targetItem: plainTarget },
                    { title: "C", desc: "c", targetItem: plainTarget }
                ]
            }
        }
    }

    // Bubble and arrow clamps, without a scrolling area: {target rectangle, step} -> where the
    // bubble and the arrow go and what the spotlight covers.
    function test_clamps_data() {
        return [
            { tag: "centred below", r: [300, 100, 200, 40], step: 0, x: 215, y: 148, arrow: 185 },
            { tag: "left edge", r: [0, 100, 20, 40], step: 0, x: 12, y: 148, arrow: 16 },
            { tag: "right edge", r: [790, 100, 10, 40], step: 1, x: 418, y: 148, arrow: 354 },
            { tag: "below past the bottom", r: [300, 560, 200, 40], step: 1, x: 215, y: "bottom", arrow: 185 },
            { tag: "above", r: [300, 400, 200, 40], step: 2, x: 215, y: "above", arrow: 185 },
            { tag: "above past the top", r: [300, 20, 200, 40], step: 2, x: 215, y: 12, arrow: 185 },
        ]
    }

    function test_clamps(data) {
        const p = createTemporaryObject(plainPageComponent, testCase)
        const g = p.guide
        p.target.x = data.r[0]
        p.target.y = data.r[1]
        p.target.width = data.r[2]
        p.target.height = data.r[3]
        g.show()
        g.currentStep = data.step
        settleGuide(g)
        const bh = g.bubble.height
        compare(g.bubbleX, data.x)
        if (data.y === "bottom")
            compare(g.bubbleY, 600 - bh - 12)
        else if (data.y === "above")
            compare(g.bubbleY, 400 - 8 - bh)
        else
            compare(g.bubbleY, data.y)
        compare(g.arrowOffset, data.arrow)
        compare(g.bubbleBelow, data.step < 2)
        const arrow = findChild(g, "arrow")
        verify(arrow.visible)
        compare(arrow.y, data.step < 2 ? -arrow.height : g.bubble.height)
    }

    function test_spotlight_data() {
        return [
            { tag: "inside", r: [100.4, 50.6, 200.2, 30], spot: [100, 51, 201, 30], radius: 8 },
            { tag: "cut at the left and top", r: [-10, -20, 60, 50], spot: [0, 0, 50, 30], radius: 8 },
            { tag: "cut at the right", r: [780, 300, 60, 40], spot: [780, 300, 20, 40], radius: 8 },
            { tag: "small", r: [10, 10, 10, 6], spot: [10, 10, 10, 6], radius: 3 },
        ]
    }

    function test_spotlight(data) {
        const p = createTemporaryObject(plainPageComponent, testCase)
        const g = p.guide
        p.target.x = data.r[0]
        p.target.y = data.r[1]
        p.target.width = data.r[2]
        p.target.height = data.r[3]
        g.show()
        settleGuide(g)
        verify(g.hasSpotlight)
        compare(g.spotlight, Qt.rect(data.spot[0], data.spot[1], data.spot[2], data.spot[3]))
        compare(g.spotlightRadius, data.radius)
    }

    // A target that the page's layout moves as the window is resized (kept 10 from the right
    // edge, at a sixth of the height): the spotlight, the bubble and the arrow follow it once the
    // size has settled, and the bubble stays in the page.
    function test_aResizeMovesTheSpotlightWithItsTarget_data() {
        return [
            { tag: "narrower", size: [600, 600], spot: [390, 100, 200, 40], x: 218 },
            { tag: "lower", size: [800, 400], spot: [590, 67, 200, 40], x: 418 },
            { tag: "wider and higher", size: [1000, 700], spot: [790, 117, 200, 40], x: 618 },
        ]
    }

    function test_aResizeMovesTheSpotlightWithItsTarget(data) {
        const p = createTemporaryObject(plainPageComponent, testCase)
        const g = p.guide
        p.target.x = Qt.binding(() => p.width - 210)
        p.target.y = Qt.binding(() => p.height / 6)
        p.target.width = 200
        p.target.height = 40
        g.show()
        settleGuide(g)
        compare(g.spotlight, Qt.rect(590, 100, 200, 40))
        p.width = data.size[0]
        p.height = data.size[1]
        tryCompare(g, "spotlight", Qt.rect(data.spot[0], data.spot[1], data.spot[2], data.spot[3]),
                   5000)
        settleGuide(g)
        compare(g.bubbleX, data.x)
        fuzzyCompare(g.bubbleY, data.size[1] / 6 + 40 + 8, 0.01)
        compare(g.arrowOffset, 272)
        verify(g.bubbleX + g.bubbleWidth <= p.width - 12, "the bubble stays in the page")
    }

    function test_stepWithoutTargetIsCentredWithoutSpotlight() {
        guide.steps = [{ title: "Welcome", desc: "No target here.", targetItem: null }]
        guide.show()
        settle()
        compare(guide.bubbleX, (800 - 370) / 2)
        compare(guide.bubbleY, (600 - 200) / 2)
        verify(!guide.hasSpotlight)
        verify(!child("arrow").visible)
        compare(nextText(), "Get Started")
        verify(!child("previousButton").visible)
    }

    // The positioning runs 80 ms after a step change, not at once.
    function test_positioningIsDeferred() {
        guide.show()
        settle()
        const before = guide.bubbleX
        guide.currentStep = 1
        compare(guide.positionedStep, -1)
        compare(guide.bubbleX, before)
        settle()
        verify(guide.bubbleX !== before)
    }
}
