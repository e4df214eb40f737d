import QtQuick
import QtQuick.LocalStorage
import QtTest
import Coffrel.TestSupport

TestCase {
    name: "Runner"

    function init() {
        Harness.clearOpenedUrls()
    }

    function test_registeredContextObjectIsPublished() {
        compare(RunnerProbe.greeting, "published")
    }

    function test_controlsStyleIsBasic() {
        compare(Harness.controlsStyle, "Basic")
    }

    function test_applicationIsAWidgetsApplication() {
        verify(Harness.widgetsApplication)
    }

    function test_localStorageLandsInTheTemporaryFolder() {
        const folder = Harness.offlineStoragePath
        verify(folder.endsWith("/offline-storage"), folder)
        const db = LocalStorage.openDatabaseSync("runner-probe", "1.0", "probe", 1000)
        db.transaction(function (tx) {
            tx.executeSql("CREATE TABLE IF NOT EXISTS probe (k TEXT)")
            tx.executeSql("INSERT INTO probe VALUES ('x')")
        })
        const files = Harness.listFiles(folder)
        verify(files.some(f => f.endsWith(".sqlite")), JSON.stringify(files))
    }

    function test_openedAddressesAreRecordedNotLaunched_data() {
        return [
            { tag: "https", url: "https://docs.example.invalid/guide" },
            { tag: "http", url: "http://example.invalid/" },
            { tag: "file", url: "file:///tmp/coffrel-runner-folder" }
        ]
    }

    function test_openedAddressesAreRecordedNotLaunched(data) {
        verify(Qt.openUrlExternally(data.url))
        compare(Harness.openedUrls(), [data.url])
    }
}
