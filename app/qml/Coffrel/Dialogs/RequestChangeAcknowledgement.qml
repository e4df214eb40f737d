import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The control of a request dialog's change notice (RequestChangedNotice), pinned above the
// dialog's content: it stays in view whole while each of its clicks scrolls the content to the
// next marked row, at the left edge under the title, away from the dialog's buttons at the
// bottom right. It shows while its dialog's RequestReview (`review`) waits for the change to be
// acknowledged: each click brings the next added or changed file into view, the last one
// acknowledges the change. Like Approve, it is drawn disabled and takes no click within the
// arming time after the change arrived and after each of its steps.
Rectangle {
    id: strip

    property RequestReview review: null

    visible: review !== null && review.awaitingAcknowledgement
    Layout.fillWidth: true
    implicitHeight: button.implicitHeight + 12
    radius: 6
    color: Theme.Colors.statusColorRed.bg
    border.width: 1
    border.color: Theme.Colors.statusColorRed.border

    SecondaryButton {
        id: button
        objectName: "acknowledgeChangeButton"
        x: 10
        y: 6
        accent: true
        enabled: strip.review !== null && strip.review.stepArmed
        text: strip.review ? strip.review.stepText : ""
        onClicked: strip.review.step()
    }
}
