import QtQuick
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Coffrel.Components 1.0
import Coffrel.Dialogs 1.0 as Dialogs
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// The settings page: the interface language (LanguageManager) and the cache directory
// (PathManager). It holds no data of its own beyond the result line of the last action, which
// is cleared, and the cache size measured again, each time the page becomes visible.
//
// "Change Path" opens the native folder chooser of Qt Labs Platform (PathChooser); on Linux
// without a desktop platform theme that is the widgets file dialog, which needs a QApplication.
// Each opening is a new chooser with an empty name field, in the current cache folder: the
// folder the setting names now, shown on the page, from which the user moves it (after a choice
// that is the folder chosen, or its cache subfolder); in the home folder while that folder is
// missing. The chooser closes when the page is hidden. A chosen folder that already holds files
// gets the cache in a subfolder of its own (PathManager), so "Clear Cache" never empties a
// folder of the user's.
Rectangle {
    id: page

    // The result of the last action; empty: no line is shown.
    property string statusText: ""

    // The chooser, for tests: its `dialog` is the chooser on show.
    readonly property alias folderChooser: folderChooser

    // The two languages, in this order; their names are never translated.
    readonly property var languages: [{
            "code": "zh_cn",
            "label": "简体中文"
        }, {
            "code": "en",
            "label": "English"
        }]

    color: Theme.Colors.backgroundWhite

    function _refreshOnShow() {
        statusText = ""
        PathManager.refreshCacheSize()
    }

    // What accepting the chooser does with its folder URL.
    function applyChosenFolder(folderUrl) {
        if (String(folderUrl) === "")
            return
        const path = FolderPaths.localFolder(folderUrl)
        // A URL that names no local folder counts as a folder that cannot be used.
        const ok = path !== "" && PathManager.setTempDir(path)
        statusText = ok ? qsTr("Cache directory updated, new tasks will use it immediately")
                        : qsTr("Failed to set path, please check directory permissions")
    }

    // "Change Path": a chooser of a folder, in the cache folder; in the home folder when that
    // is missing (removed, or on a disk that is not mounted).
    function openFolderChooser() {
        const cache = FolderPaths.existingFolderUrl(PathManager.cacheDir)
        folderChooser.open(String(cache) !== "" ? cache : Platform.StandardPaths.writableLocation(
                                                      Platform.StandardPaths.HomeLocation))
    }

    function openCacheFolder() {
        if (!PathManager.openTempDir())
            statusText = qsTr("Failed to open directory, please check if path is accessible")
    }

    function clearCache() {
        const freed = PathManager.clearCache()
        statusText = qsTr("Cache cleared:") + Theme.Utils.formatSize(freed)
    }

    // A hidden page keeps no chooser on show.
    onVisibleChanged: {
        if (visible)
            _refreshOnShow()
        else
            folderChooser.close()
    }
    Component.onCompleted: {
        if (visible)
            _refreshOnShow()
    }

    // A switch installs the other catalogues; the engine then has to evaluate its texts again.
    Connections {
        target: LanguageManager
        ignoreUnknownSignals: true

        function onLanguageChanged() {
            InterfaceTexts.retranslate()
        }
    }

    Dialogs.PathChooser {
        id: folderChooser
        objectName: "folderChooser"
        title: qsTr("Select Cache Directory")
        selectFolder: true
        onAccepted: address => page.applyChosenFolder(address)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        Text {
            objectName: "titleText"
            text: qsTr("Settings")
            color: "#303542"
            font.pixelSize: Theme.Typography.h1
            font.bold: true
        }

        ColumnLayout {
            objectName: "languageSection"
            visible: !LanguageManager.languageLocked
            Layout.fillWidth: true
            spacing: 12

            Text {
                text: qsTr("Language")
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.h2
                font.bold: true
            }

            RowLayout {
                spacing: 12

                Text {
                    objectName: "interfaceLanguageLabel"
                    Layout.alignment: Qt.AlignVCenter
                    text: qsTr("Interface Language:")
                    color: Theme.Colors.textLabel
                    font.pixelSize: Theme.Typography.body
                }

                // The segmented switch: a muted track with the selected option raised on it.
                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: optionRow.implicitWidth + 6
                    implicitHeight: 36
                    radius: 8
                    color: Theme.Colors.muted
                    border.width: 1
                    border.color: Theme.Colors.borderSeparator

                    Row {
                        id: optionRow
                        anchors.centerIn: parent
                        spacing: 2

                        Repeater {
                            model: page.languages

                            delegate: Rectangle {
                                id: option

                                required property var modelData
                                readonly property string code: modelData.code
                                readonly property bool selected:
                                    LanguageManager.currentLanguage === code

                                objectName: "languageOption_" + code
                                width: Math.max(88, optionLabel.implicitWidth + 28)
                                height: 30
                                radius: 6
                                color: selected ? Theme.Colors.backgroundWhite : "transparent"
                                border.width: selected ? 1 : 0
                                border.color: Theme.Colors.borderField

                                Text {
                                    id: optionLabel
                                    objectName: "languageOptionLabel"
                                    anchors.centerIn: parent
                                    text: option.modelData.label
                                    textFormat: Text.PlainText
                                    color: option.selected ? Theme.Colors.primary
                                                           : Theme.Colors.textSecondary
                                    font.pixelSize: Theme.Typography.body
                                    font.bold: option.selected
                                }

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: LanguageManager.switchLanguage(option.code)
                                }
                            }
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "storageSection"
            Layout.fillWidth: true
            spacing: 12

            Text {
                text: qsTr("Storage Path")
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.h2
                font.bold: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: qsTr("Default Cache Path:")
                    color: Theme.Colors.textLabel
                    font.pixelSize: Theme.Typography.body
                }

                Text {
                    objectName: "cacheDirText"
                    Layout.fillWidth: true
                    text: PathManager.cacheDir
                    textFormat: Text.PlainText
                    color: Theme.Colors.textPrimary
                    font.pixelSize: Theme.Typography.body
                    wrapMode: Text.WrapAnywhere
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8

                LinkText {
                    objectName: "changePathLink"
                    text: qsTr("Change Path")
                    onClicked: page.openFolderChooser()
                }
                Text {
                    text: "|"
                    color: Theme.Colors.borderField
                    font.pixelSize: Theme.Typography.body
                }
                LinkText {
                    objectName: "openPathLink"
                    text: qsTr("Open Path")
                    onClicked: page.openCacheFolder()
                }
                Text {
                    text: "|"
                    color: Theme.Colors.borderField
                    font.pixelSize: Theme.Typography.body
                }
                LinkText {
                    objectName: "clearCacheLink"
                    text: qsTr("Clear Cache")
                    onClicked: page.clearCache()
                }
                Text {
                    objectName: "cacheSizeText"
                    text: "(" + qsTr("approx.") + " "
                          + Theme.Utils.formatSize(PathManager.cacheSizeBytes || 0) + ")"
                    textFormat: Text.PlainText
                    color: Theme.Colors.textCaption
                    font.pixelSize: Theme.Typography.body
                }
            }
        }

        Text {
            objectName: "statusText"
            visible: page.statusText !== ""
            Layout.fillWidth: true
            text: page.statusText
            textFormat: Text.PlainText
            color: "#3b4ed6"
            font.pixelSize: Theme.Typography.body
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
