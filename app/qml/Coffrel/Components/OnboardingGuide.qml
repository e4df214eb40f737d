import QtQuick
import QtQuick.LocalStorage
import Coffrel.Theme 1.0 as Theme

// A step-by-step tour laid over a page: everything but the current step's target is dimmed, and
// a bubble next to the target explains it. The caller anchors the guide over the page, gives it
// the steps ({title, desc, targetItem}) and the page's scrolling area, and calls show() or
// showIfNeeded().
//
// While visible the guide takes every mouse button, hover and wheel event outside its bubble,
// and the page's flickable is not interactive. The only state kept beyond a run is the flag
// "guide_shown" in the local-storage database "coffrel"; a storage failure is logged and never
// stops the tour.
Item {
    id: root

    property var steps: []
    property Flickable flickable: null
    property int currentStep: 0
    readonly property int totalSteps: steps ? steps.length : 0

    // The "Don't show again" mark of this run; cleared whenever a step is entered.
    property bool dontShowAgain: false

    // Where the positioning put things, in the guide's coordinates (the bubble animates there).
    readonly property alias bubble: bubble
    property real bubbleX: 0
    property real bubbleY: 0
    property bool bubbleBelow: true
    property real arrowOffset: 185
    property bool hasSpotlight: false
    // The step the values above were worked out for; -1 until the current step's positioning ran.
    property int positionedStep: -1
    property rect spotlight: Qt.rect(0, 0, 0, 0)
    readonly property real spotlightRadius: Math.min(8, spotlight.width / 2, spotlight.height / 2)

    readonly property int bubbleWidth: 370
    readonly property real bubbleHeight: bubble.height > 0 ? bubble.height : 160
    readonly property var currentStepData: visible && steps && currentStep >= 0
                                           && currentStep < totalSteps ? steps[currentStep] : null
    readonly property bool lastStep: currentStep === totalSteps - 1

    visible: false
    z: 1000

    function show() {
        if (totalSteps === 0)
            return;
        currentStep = 0;
        dontShowAgain = false;
        positionedStep = -1;
        visible = true;
        if (flickable)
            flickable.interactive = false;
        positionTimer.restart();
    }

    function showIfNeeded() {
        if (totalSteps === 0 || readGuideShown())
            return;
        show();
    }

    function hide() {
        positionTimer.stop();
        visible = false;
        if (flickable)
            flickable.interactive = true;
    }

    function next() {
        if (currentStep < totalSteps - 1)
            currentStep += 1;
    }

    function previous() {
        if (currentStep > 0)
            currentStep -= 1;
    }

    // "Get Started": stores the flag when the mark is set, then ends the tour.
    function finish() {
        if (dontShowAgain)
            writeGuideShown();
        hide();
    }

    function database() {
        return LocalStorage.openDatabaseSync("coffrel", "1.0", "App Settings", 100000);
    }

    function readGuideShown() {
        let shown = false;
        try {
            database().transaction(function (tx) {
                tx.executeSql("CREATE TABLE IF NOT EXISTS onboarding (key TEXT UNIQUE, value TEXT)");
                const rows = tx.executeSql("SELECT value FROM onboarding WHERE key='guide_shown'").rows;
                shown = rows.length > 0 && rows.item(0).value === "1";
            });
        } catch (error) {
            console.warn("[OnboardingGuide] read guide_shown failed:", error);
            shown = false;
        }
        return shown;
    }

    function writeGuideShown() {
        try {
            database().transaction(function (tx) {
                tx.executeSql("CREATE TABLE IF NOT EXISTS onboarding (key TEXT UNIQUE, value TEXT)");
                tx.executeSql("INSERT OR REPLACE INTO onboarding (key, value) VALUES ('guide_shown', '1')");
            });
        } catch (error) {
            console.warn("[OnboardingGuide] write guide_shown failed:", error);
        }
    }

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value));
    }

    function isInside(item, ancestor) {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true;
        }
        return false;
    }

    // Scrolls the flickable so that the target (and the bubble above it) is in view; only a move
    // of more than one pixel is applied.
    function scrollToTarget(target, below) {
        if (!flickable || !flickable.contentItem || !isInside(target, flickable.contentItem))
            return;
        const viewport = flickable.height;
        const targetTop = target.mapToItem(flickable.contentItem, 0, 0).y;
        let wanted = below ? 24 : bubbleHeight + 8 + 24;
        wanted = Math.min(wanted, Math.max(24, viewport - Math.min(target.height, viewport - 24)));
        const maxY = Math.max(0, flickable.contentHeight - viewport);
        const newY = clamp(targetTop - wanted, 0, maxY);
        if (Math.abs(newY - flickable.contentY) > 1)
            flickable.contentY = newY;
    }

    function reposition() {
        const step = currentStepData;
        if (!step)
            return;
        const target = step.targetItem || null;
        if (!target) {
            hasSpotlight = false;
            bubbleBelow = true;
            bubbleX = (width - bubbleWidth) / 2;
            bubbleY = (height - 200) / 2;
            arrowOffset = bubbleWidth / 2;
            positionedStep = currentStep;
            return;
        }
        const below = currentStep < 2;
        bubbleBelow = below;
        scrollToTarget(target, below);
        const r = target.mapToItem(root, 0, 0, target.width, target.height);
        const centre = r.x + r.width / 2;
        bubbleX = clamp(centre - bubbleWidth / 2, 12, width - bubbleWidth - 12);
        const y = below ? r.y + r.height + 8 : r.y - 8 - bubbleHeight;
        bubbleY = clamp(y, 12, height - bubbleHeight - 12);
        arrowOffset = clamp(centre - bubbleX, 16, bubbleWidth - 16);
        const left = Math.round(Math.max(0, r.x));
        const top = Math.round(Math.max(0, r.y));
        const right = Math.round(Math.min(width, r.x + r.width));
        const bottom = Math.round(Math.min(height, r.y + r.height));
        spotlight = Qt.rect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
        hasSpotlight = spotlight.width > 0 && spotlight.height > 0;
        positionedStep = currentStep;
    }

    // A resize moves the targets with the page's layout: the step is placed again once the size
    // has settled, so that the spotlight and the bubble stay on their target.
    onWidthChanged: {
        if (visible)
            positionTimer.restart();
    }
    onHeightChanged: {
        if (visible)
            positionTimer.restart();
    }

    onCurrentStepChanged: {
        dontShowAgain = false;
        positionedStep = -1;
        if (visible)
            positionTimer.restart();
    }

    Timer {
        id: positionTimer
        interval: 80
        repeat: false
        onTriggered: root.reposition()
    }

    // The dimming layer with its hole; it swallows every event that reaches it.
    Canvas {
        id: dimmer
        objectName: "dimmer"
        anchors.fill: parent

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.fillStyle = Qt.rgba(0, 0, 0, 0.55);
            ctx.beginPath();
            ctx.rect(0, 0, width, height);
            if (root.hasSpotlight) {
                const s = root.spotlight;
                const r = root.spotlightRadius;
                ctx.moveTo(s.x + r, s.y);
                ctx.arcTo(s.x + s.width, s.y, s.x + s.width, s.y + s.height, r);
                ctx.arcTo(s.x + s.width, s.y + s.height, s.x, s.y + s.height, r);
                ctx.arcTo(s.x, s.y + s.height, s.x, s.y, r);
                ctx.arcTo(s.x, s.y, s.x + s.width, s.y, r);
                ctx.closePath();
            }
            ctx.fillRule = Qt.OddEvenFill;
            ctx.fill();
        }

        Connections {
            target: root
            function onSpotlightChanged() { dimmer.requestPaint(); }
            function onHasSpotlightChanged() { dimmer.requestPaint(); }
            function onVisibleChanged() { dimmer.requestPaint(); }
        }

        MouseArea {
            id: blocker
            objectName: "blocker"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: function (wheel) { wheel.accepted = true; }
        }
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        x: root.bubbleX
        y: root.bubbleY
        width: root.bubbleWidth
        height: content.implicitHeight + 32
        radius: 12
        color: "#1a3d6e"

        Behavior on x {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
        Behavior on y {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        onHeightChanged: {
            if (root.visible)
                positionTimer.restart();
        }

        // The bubble takes its own clicks and wheel turns: nothing passes to the page below.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: function (wheel) { wheel.accepted = true; }
        }

        // A faint highlight along the top edge.
        Rectangle {
            x: 12
            y: 1
            width: parent.width - 24
            height: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }

        Canvas {
            id: arrow
            objectName: "arrow"
            width: 16
            height: 9
            x: root.arrowOffset - width / 2
            y: root.bubbleBelow ? -height : parent.height
            visible: root.hasSpotlight
            onYChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.fillStyle = bubble.color;
                ctx.beginPath();
                if (root.bubbleBelow) {
                    ctx.moveTo(0, height);
                    ctx.lineTo(width / 2, 0);
                    ctx.lineTo(width, height);
                } else {
                    ctx.moveTo(0, 0);
                    ctx.lineTo(width / 2, height);
                    ctx.lineTo(width, 0);
                }
                ctx.closePath();
                ctx.fill();
            }
            Connections {
                target: root
                function onBubbleBelowChanged() { arrow.requestPaint(); }
            }
        }

        Column {
            id: content
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            Item {
                width: parent.width
                height: Math.max(titleText.implicitHeight, counterText.implicitHeight)

                Text {
                    id: titleText
                    objectName: "titleText"
                    width: parent.width - counterText.implicitWidth - 12
                    text: root.currentStepData ? root.currentStepData.title : ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: Theme.Typography.caption
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }

                Text {
                    id: counterText
                    objectName: "counterText"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    text: (root.currentStep + 1) + "/" + root.totalSteps
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.45)
                    font.pixelSize: 11
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.15)
            }

            Text {
                objectName: "descText"
                width: parent.width
                text: root.currentStepData ? root.currentStepData.desc : ""
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.82)
                font.pixelSize: 11
                wrapMode: Text.Wrap
                lineHeight: 1.55
            }

            Item {
                width: parent.width
                height: 30

                Row {
                    id: markRow
                    objectName: "dontShowAgain"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Rectangle {
                        objectName: "dontShowAgainBox"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                        radius: 3
                        color: root.dontShowAgain ? "white" : "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.7)

                        Text {
                            anchors.centerIn: parent
                            visible: root.dontShowAgain
                            text: "\u2713"
                            color: bubble.color
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }

                    Text {
                        objectName: "dontShowAgainText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Don't show again")
                        color: Qt.rgba(1, 1, 1, 0.82)
                        font.pixelSize: 11
                    }
                }

                MouseArea {
                    anchors.fill: markRow
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.dontShowAgain = !root.dontShowAgain
                }

                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    Rectangle {
                        id: previousButton
                        objectName: "previousButton"
                        visible: root.currentStep > 0
                        width: previousText.implicitWidth + 24
                        height: 28
                        radius: 6
                        color: previousArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.6)

                        Text {
                            id: previousText
                            anchors.centerIn: parent
                            text: qsTr("Previous")
                            color: "white"
                            font.pixelSize: Theme.Typography.small
                        }

                        MouseArea {
                            id: previousArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.previous()
                        }
                    }

                    Rectangle {
                        id: nextButton
                        objectName: "nextButton"
                        readonly property bool finishes: root.dontShowAgain || root.lastStep
                        width: nextText.implicitWidth + 24
                        height: 28
                        radius: 6
                        color: nextArea.containsMouse ? "#e8f1f8" : "white"

                        Text {
                            id: nextText
                            objectName: "nextText"
                            anchors.centerIn: parent
                            text: nextButton.finishes ? qsTr("Get Started") : qsTr("Next")
                            textFormat: Text.PlainText
                            color: bubble.color
                            font.pixelSize: Theme.Typography.small
                            font.weight: Font.Medium
                        }

                        MouseArea {
                            id: nextArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: nextButton.finishes ? root.finish() : root.next()
                        }
                    }
                }
            }
        }
    }
}
