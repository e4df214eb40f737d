import QtQuick
import QtQuick.Layouts
import Coffrel.Theme 1.0 as Theme

// The request detail dialogs' notice that the request changed while the dialog was open: the
// values it shows are the request's new ones, to be looked at again before a decision. It shows
// while its dialog's RequestReview (`review`) says the values changed from those looked at, and
// names each change, one line each, and, when a decision sent from the dialog was refused for
// that change, the refusal. It also shows, alone, a decision that failed with the request as
// shown (the service failed, or a value was missing): the dialog stays open over the page with
// it. Its control (RequestChangeAcknowledgement) is pinned above the dialog's content,
// in view while it brings each changed file into view; the lines stay once the change is
// acknowledged.
Rectangle {
    id: notice

    property RequestReview review: null
    readonly property bool shown: review !== null && (review.changed || review.failure !== "")

    visible: shown
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 12
    radius: 6
    color: Theme.Colors.statusColorRed.bg
    border.width: 1
    border.color: Theme.Colors.statusColorRed.border

    Column {
        id: column
        x: 10
        y: 6
        width: notice.width - 20
        spacing: 6

        Text {
            objectName: "requestChangedText"
            visible: notice.review !== null && notice.review.changed
            width: parent.width
            text: qsTr("This request changed while it was open. The values shown are its new ones: look at them again before deciding.")
            color: Theme.Colors.statusColorRed.text
            font.pixelSize: Theme.Typography.caption
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }

        // The decision sent from this dialog that the core refused, with the refusal's reason,
        // over the window's own message of it.
        Text {
            objectName: "requestRefusalText"
            visible: notice.review !== null && notice.review.refusal !== ""
            width: parent.width
            text: notice.review ? notice.review.refusalText : ""
            textFormat: Text.PlainText
            color: Theme.Colors.statusColorRed.text
            font.pixelSize: Theme.Typography.caption
            font.weight: Font.Medium
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }

        // A decision from this dialog that failed, with the request as the dialog shows it.
        Text {
            objectName: "requestFailureText"
            visible: notice.review !== null && notice.review.failure !== ""
            width: parent.width
            text: notice.review ? notice.review.failureText : ""
            textFormat: Text.PlainText
            color: Theme.Colors.statusColorRed.text
            font.pixelSize: Theme.Typography.caption
            font.weight: Font.Medium
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }

        Repeater {
            model: notice.review ? notice.review.changeLines : []

            Text {
                required property string modelData
                objectName: "requestChangeLine"
                width: column.width
                text: "• " + modelData
                textFormat: Text.PlainText
                color: Theme.Colors.statusColorRed.text
                font.pixelSize: Theme.Typography.caption
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
        }

    }
}
