import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Asks before a security domain (or, with other texts, an instance) is deactivated: a warning
// box with the question and what deactivation means, over "Cancel" and the danger-styled
// confirm button. The owner acts on the signals only: the confirm button emits confirmClicked
// and then closes; "Cancel" closes and then emits cancelClicked; the title bar's close button
// emits cancelClicked.
BaseDialog {
    id: dialog

    property string domainName: ""
    property string titleText: qsTr("Confirm Deactivate Security Domain")
    // %1 is the domain's name.
    property string questionTemplate: qsTr("Are you sure you want to deactivate security domain \"%1\" ?")
    property string descriptionText: qsTr("After deactivation, you will be unable to edit any information of this security domain, and all content will become read-only. This operation will not affect existing security domain instances.")
    property bool showDescription: true
    property string confirmButtonText: qsTr("Confirm Deactivate")

    signal confirmClicked
    signal cancelClicked

    title: titleText
    dialogWidth: 500

    onCloseRequested: cancelClicked()

    ConfirmWarningBox {
        Layout.fillWidth: true
        heading: dialog.questionTemplate.arg(Theme.Utils.visibleText(dialog.domainName))
        detail: dialog.showDescription ? dialog.descriptionText : ""
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 4
        spacing: 12

        SecondaryButton {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: {
                dialog.close()
                dialog.cancelClicked()
            }
        }

        DangerButton {
            objectName: "confirmButton"
            text: dialog.confirmButtonText
            onClicked: {
                dialog.confirmClicked()
                dialog.close()
            }
        }
    }
}
