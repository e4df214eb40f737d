pragma Singleton
import QtQuick

// Session data shared between the main window and its dialogs. The main window writes
// currentUser and arrearsOverviewData; everything else only reads them.
QtObject {
    // The signed-in user's record, or null.
    property var currentUser: null
    // The last billing overview.
    property var arrearsOverviewData: ({})
    // Loose comparison: an undefined user counts as signed out, like null.
    readonly property bool isLoggedIn: currentUser != null

    // Emitted by logoutUser once currentUser is already null; the main window signs out on it.
    signal userLoggedOut

    function logoutUser() {
        currentUser = null
        userLoggedOut()
    }
}
