import QtQuick
import Coffrel.Theme 1.0 as Theme

// The line shown where a list has nothing to show: a small icon above a short message.
Item {
    id: emptyState

    property string message: qsTr("No Data")

    implicitWidth: column.implicitWidth
    implicitHeight: 30

    Column {
        id: column
        anchors.centerIn: parent

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/icons/icon-empty-state.svg"
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            fillMode: Image.PreserveAspectFit
        }
        Text {
            objectName: "messageText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: emptyState.message
            textFormat: Text.PlainText
            color: Theme.Colors.textCounter
            font.pixelSize: 11
        }
    }
}
