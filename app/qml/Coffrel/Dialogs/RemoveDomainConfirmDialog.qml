import QtQuick
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Asks before a deactivated security domain is removed for good. The confirm button emits
// confirmClicked and then closes; "Cancel" closes and then emits cancelClicked; the title bar's
// close button emits cancelClicked.
BaseDialog {
    id: dialog

    signal confirmClicked
    signal cancelClicked

    title: qsTr("Remove This Security Domain?")
    dialogWidth: 446

    onCloseRequested: cancelClicked()

    ConfirmWarningBox {
        Layout.fillWidth: true
        heading: qsTr("After removal, this security domain will disappear from the list. This operation cannot be undone.")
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
            text: qsTr("Confirm")
            onClicked: {
                dialog.confirmClicked()
                dialog.close()
            }
        }
    }
}
