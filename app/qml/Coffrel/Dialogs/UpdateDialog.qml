import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Walks the user through one update with the context object UpdateManager: announces the new
// version, downloads it with progress, speed and remaining time, then offers the installation
// or shows why the download failed.
//
// The main window holds two instances: the regular one (forceMode false) and the mandatory one
// (forceMode true); an announced update opens only the instance whose forceMode matches it.
// Closing the dialog never stops a running download, and a download that ends while the
// dialog is closed leaves its phase alone: the main window reports that end itself.
BaseDialog {
    id: dialog

    // "prompt", "downloading", "success" or "failure".
    property string phase: "prompt"
    // The version of the last update this instance accepted.
    property string latestVersion: ""
    // Why the last download failed.
    property string errorText: ""
    // This instance handles mandatory updates; the prompt says the running version is no
    // longer supported.
    property bool forceMode: false
    // The instance may open itself when an update is announced.
    property bool autoOpenEnabled: true

    signal contactCustomerServiceRequested

    title: {
        switch (phase) {
        case "downloading":
            return qsTr("Updating")
        case "success":
            return qsTr("Update Successful")
        case "failure":
            return qsTr("Update Failed")
        default:
            return qsTr("New Version Found") + " V" + latestVersion
        }
    }
    dialogWidth: 448

    // "0MB" for a missing or non-positive size; megabytes with two decimals, from 1024 MB on
    // gigabytes.
    function _formatSize(bytes) {
        const n = Number(bytes)
        if (bytes === undefined || bytes === null || !(n > 0))
            return "0MB"
        const mb = n / 1048576
        if (mb >= 1024)
            return (mb / 1024).toFixed(2) + "GB"
        return mb.toFixed(2) + "MB"
    }

    function _startDownload() {
        phase = "downloading"
        // A start that fails at once reports downloadFailed before this call returns.
        UpdateManager.startDownload()
    }

    readonly property real _progress: Math.max(0, Math.min(1, UpdateManager.downloadProgress))

    // An announced update: opens the prompt for it when it is this instance's kind and the
    // instance may open itself. The instance answers UpdateManager's announcements with it; a
    // view that makes the instance on an announcement hands that one over itself.
    function announce(version, desc, force) {
        if (force !== forceMode || !autoOpenEnabled)
            return
        latestVersion = version
        errorText = ""
        phase = "prompt"
        open()
    }

    Connections {
        target: UpdateManager

        function onUpdateAvailable(version, desc, force) {
            dialog.announce(version, desc, force)
        }

        function onDownloadFinished() {
            if (dialog.visible && dialog.phase === "downloading")
                dialog.phase = "success"
        }

        function onDownloadFailed(message) {
            if (dialog.visible && dialog.phase === "downloading") {
                dialog.errorText = message
                dialog.phase = "failure"
            }
        }
    }

    // 1. The announcement.
    ColumnLayout {
        objectName: "promptBlock"
        visible: dialog.phase !== "downloading" && dialog.phase !== "success"
                 && dialog.phase !== "failure"
        Layout.fillWidth: true
        spacing: 12

        Text {
            objectName: "captionText"
            Layout.fillWidth: true
            text: qsTr("Current Version") + " V" + UpdateManager.currentVersion
                  + (dialog.forceMode
                     ? qsTr(", no longer supported. Please upgrade to the latest version to continue.")
                     : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        Text {
            objectName: "releaseNotesHeading"
            visible: UpdateManager.updateDescription !== ""
            Layout.fillWidth: true
            text: qsTr("Release Notes")
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h3
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "releaseNotesText"
            visible: UpdateManager.updateDescription !== ""
            Layout.fillWidth: true
            text: UpdateManager.updateDescription
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        PrimaryButton {
            objectName: "updateNowButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Update Now")
            onClicked: dialog._startDownload()
        }
    }

    // 2. The running download; it has no cancel button.
    ColumnLayout {
        objectName: "downloadingBlock"
        visible: dialog.phase === "downloading"
        Layout.fillWidth: true
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: qsTr("Downloading...")
                color: Theme.Colors.textLabel
                font.pixelSize: Theme.Typography.body
            }

            Text {
                objectName: "sizeText"
                text: dialog._formatSize(UpdateManager.clientSize * UpdateManager.downloadProgress)
                      + "/" + dialog._formatSize(UpdateManager.clientSize)
                textFormat: Text.PlainText
                color: Theme.Colors.textCaption
                font.pixelSize: Theme.Typography.body
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                id: track
                objectName: "progressTrack"
                Layout.fillWidth: true
                implicitHeight: 10
                radius: 4
                color: Theme.Colors.borderSeparator

                Rectangle {
                    objectName: "progressFill"
                    width: track.width * dialog._progress
                    height: parent.height
                    radius: parent.radius
                    color: Theme.Colors.primary
                }
            }

            Text {
                objectName: "percentageText"
                text: Math.round(UpdateManager.downloadProgress * 100) + "%"
                textFormat: Text.PlainText
                color: Theme.Colors.textLabel
                font.pixelSize: Theme.Typography.body
            }
        }

        Text {
            objectName: "speedText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Download Speed:") + " " + UpdateManager.downloadSpeed
                  + (UpdateManager.downloadEta !== ""
                     ? "    " + qsTr("Estimated Time Remaining:") + " " + UpdateManager.downloadEta
                     : "")
            textFormat: Text.PlainText
            color: Theme.Colors.textCaption
            font.pixelSize: Theme.Typography.small
        }
    }

    // 3. The finished download.
    ColumnLayout {
        objectName: "successBlock"
        visible: dialog.phase === "success"
        Layout.fillWidth: true
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: "#DCFCE7"

            Image {
                anchors.centerIn: parent
                source: "qrc:/icons/icon-check-success.svg"
                sourceSize.width: 40
                sourceSize.height: 40
            }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Update Successful")
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h3
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "successText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Update downloaded successfully. Please restart the client to enjoy the new features.")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12

            SecondaryButton {
                objectName: "cancelButton"
                accent: true
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }

            PrimaryButton {
                objectName: "installButton"
                text: qsTr("Install")
                onClicked: UpdateManager.installUpdate()
            }
        }
    }

    // 4. The failed download.
    ColumnLayout {
        objectName: "failureBlock"
        visible: dialog.phase === "failure"
        Layout.fillWidth: true
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: "#FFE2E2"

            Image {
                anchors.centerIn: parent
                source: "qrc:/icons/icon-update-failed.svg"
                sourceSize.width: 40
                sourceSize.height: 40
            }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Update Failed")
            color: Theme.Colors.textHeading
            font.pixelSize: Theme.Typography.h3
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "failureText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            // The second sentence starts with ". " with and without a reason.
            text: (dialog.errorText !== "" ? qsTr("Failure reason:") + dialog.errorText : "")
                  + qsTr(". You can try updating the client again or contact customer service for help.")
            color: Theme.Colors.textLabel
            font.pixelSize: Theme.Typography.body
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12

            SecondaryButton {
                objectName: "contactButton"
                accent: true
                text: qsTr("Contact Customer Service")
                onClicked: dialog.contactCustomerServiceRequested()
            }

            PrimaryButton {
                objectName: "retryButton"
                text: qsTr("Retry")
                onClicked: {
                    dialog.errorText = ""
                    dialog._startDownload()
                }
            }
        }
    }
}
