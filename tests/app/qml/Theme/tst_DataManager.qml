import QtQuick
import QtTest
import Coffrel.Theme 1.0 as Theme

TestCase {
    id: testCase
    name: "DataManager"

    property var userAtStart: undefined
    property var arrearsAtStart: undefined
    // What a userLoggedOut handler sees: [currentUser, isLoggedIn] per emission.
    property var seenAtLogout: []

    // Runs before init() first resets anything.
    function initTestCase() {
        userAtStart = Theme.DataManager.currentUser
        arrearsAtStart = Theme.DataManager.arrearsOverviewData
    }

    Connections {
        target: Theme.DataManager
        function onUserLoggedOut() {
            testCase.seenAtLogout.push([Theme.DataManager.currentUser,
                                        Theme.DataManager.isLoggedIn])
        }
    }

    SignalSpy {
        id: loggedOut
        target: Theme.DataManager
        signalName: "userLoggedOut"
    }

    function init() {
        Theme.DataManager.currentUser = null
        loggedOut.clear()
        seenAtLogout = []
    }

    function test_startsSignedOutWithAnEmptyOverview() {
        compare(userAtStart, null)
        compare(Object.keys(arrearsAtStart).length, 0)
    }

    function test_isLoggedInFollowsCurrentUser_data() {
        return [
            { tag: "null", user: null, loggedIn: false },
            { tag: "undefined", user: undefined, loggedIn: false },
            { tag: "empty record", user: {}, loggedIn: true },
            { tag: "user record", user: { userName: "alice", displayName: "Alice" }, loggedIn: true }
        ]
    }

    function test_isLoggedInFollowsCurrentUser(data) {
        Theme.DataManager.currentUser = { userName: "someone" }
        verify(Theme.DataManager.isLoggedIn)
        Theme.DataManager.currentUser = data.user
        compare(Theme.DataManager.isLoggedIn, data.loggedIn)
    }

    function test_isLoggedInCannotBeWritten() {
        let threw = false
        try {
            Theme.DataManager.isLoggedIn = true
        } catch (e) {
            threw = true
        }
        verify(threw)
        verify(!Theme.DataManager.isLoggedIn)
    }

    function test_logoutClearsTheUserBeforeSignallingOnce() {
        Theme.DataManager.currentUser = { userName: "alice" }
        Theme.DataManager.logoutUser()
        compare(loggedOut.count, 1)
        compare(seenAtLogout.length, 1)
        compare(seenAtLogout[0][0], null)
        compare(seenAtLogout[0][1], false)
        compare(Theme.DataManager.currentUser, null)
    }
}
