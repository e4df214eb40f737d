import QtQuick

// The smallest entry: a window whose first binding reads every context object start-up publishes.
Window {
    width: 320
    height: 200
    visible: true
    // Set by start-up once the web engine's profile has its storage, after the first frame.
    property bool signInWebEngineReady: false

    readonly property var contextObjects: [PathManager, CasdoorHelper, UpdateManager, SentryBridge,
        AppConfig, LanguageManager, VestaBridge, FileTransferBridge, ArrearsManager].map(
        function (object) { return object ? String(object).replace(/\(0x[0-9a-f]+.*$/, "") : ""; })
}
