import QtQuick

// The smallest entry: a window whose first binding reads every context object start-up publishes.
Window {
    width: 320
    height: 200
    visible: true

    readonly property var contextObjects: [PathManager, CasdoorHelper, UpdateManager, SentryBridge,
        AppConfig, LanguageManager, VestaBridge, FileTransferBridge, ArrearsManager].map(
        function (object) { return object ? String(object).replace(/\(0x[0-9a-f]+.*$/, "") : ""; })
}
