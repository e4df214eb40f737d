import QtQuick
import Coffrel.Pages 1.0

// SettingsPage over the gallery's fixed PathManager, in the run's language (its option
// selected), with the status line of a "Clear Cache".
Item {
    id: scene

    property bool ready: false

    width: 842
    height: 640

    SettingsPage {
        id: page
        anchors.fill: parent
    }

    // After the page's own clearing of the status line when it is first shown.
    Component.onCompleted: Qt.callLater(() => {
        page.clearCache()
        scene.ready = true
    })
}
