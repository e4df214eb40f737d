import QtQuick
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// OnboardingGuide over a page with a scrolling area and six targets: the first step (bubble
// below the encrypt button); state "last": the sixth step (bubble above the last card, page
// scrolled to the end).
Rectangle {
    id: scene

    property int wantedStep: 0
    // Positioned for the wanted step, and the bubble's move there is over.
    readonly property bool ready: guide.visible && guide.positionedStep === wantedStep
                                  && Math.abs(guide.bubble.x - guide.bubbleX) < 0.5
                                  && Math.abs(guide.bubble.y - guide.bubbleY) < 0.5

    width: 900
    height: 640
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "last"
            PropertyChanges {
                target: scene
                wantedStep: 5
            }
        }
    ]

    function showStep() {
        if (!guide.visible)
            guide.show()
        guide.currentStep = wantedStep
    }

    onWantedStepChanged: showStep()
    Component.onCompleted: showStep()

    component Card: Rectangle {
        property string title
        width: 852
        height: 200
        radius: 8
        color: "white"
        border.color: Theme.Colors.borderSeparator
        Text {
            x: 16
            y: 14
            text: parent.title
            font.pixelSize: Theme.Typography.h3
            font.weight: Font.Medium
            color: Theme.Colors.textTitle
        }
    }

    component PageButton: Rectangle {
        property string label
        property bool primary: false
        width: labelText.implicitWidth + 32
        height: 36
        radius: 6
        color: primary ? Theme.Colors.primary : "white"
        border.color: primary ? Theme.Colors.primary : Theme.Colors.borderField
        Text {
            id: labelText
            anchors.centerIn: parent
            text: parent.label
            font.pixelSize: Theme.Typography.body
            color: parent.primary ? Theme.Colors.primaryText : Theme.Colors.textLabel
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 48
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: 24
            y: 24
            spacing: 20

            Item {
                width: 852
                height: 40
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "research-archive"
                    font.pixelSize: Theme.Typography.h1
                    font.weight: Font.Medium
                    color: Theme.Colors.textHeading
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    PageButton { id: instantiateButton; label: "How to Instantiate?" }
                    PageButton { id: encryptButton; label: "Encrypt Files"; primary: true }
                }
            }
            Card { title: "Basic Information"; height: 160 }
            Card { id: usersCard; title: "Visible Users" }
            Card { id: instancesCard; title: "Related Security Domain Instances" }
            Card { id: whitelistCard; title: "Application Whitelist Requests" }
            Card { id: exportCard; title: "Export Requests" }
        }
    }

    OnboardingGuide {
        id: guide
        anchors.fill: parent
        flickable: flick
        steps: [
            { title: "Encrypt Files to This Security Domain",
              desc: "Files you encrypt here can only be opened inside this security domain's instances.",
              targetItem: encryptButton },
            { title: "Create Security Domain Instance",
              desc: "Follow the steps to start an instance of this security domain with the command-line tool.",
              targetItem: instantiateButton },
            { title: "Visible User Management",
              desc: "Choose who can see this security domain.",
              targetItem: usersCard },
            { title: "Related Security Domain Instances",
              desc: "Instances of this security domain and their requests wait for your approval here.",
              targetItem: instancesCard },
            { title: "Application Whitelist Requests",
              desc: "Approve or reject the applications an instance asks to run.",
              targetItem: whitelistCard },
            { title: "Export Requests",
              desc: "Approve or reject the files an instance asks to export.",
              targetItem: exportCard }
        ]
    }
}
