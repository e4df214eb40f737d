import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// Explains that security domain instances are created with the command-line client on Linux:
// how to install the client from its APT repository, a typical command sequence, and a link to
// the client's user guide on the help-documentation site. Read-only; it changes no data.
//
// Headings, the banner, the button and the comment lines of the code blocks are translated; the
// commands are not. The repository, its signing keyring, list file and the package name are
// build settings (AppConfig). The body scrolls within 520 pixels, less in a window too small for
// that, so that the footer button always stays in view.
BaseDialog {
    id: dialog

    // Title row, the spacings around the body, the separator, the footer and the frame's margins.
    readonly property int _chromeHeight: 28 + 16 + 16 + 1 + 56 + 48
    readonly property int bodyMaxHeight: {
        const available = parent ? parent.height - 24 - _chromeHeight : 520
        return Math.max(120, Math.min(520, available))
    }

    readonly property string aptSourceCommand: "echo \"deb [signed-by=" + AppConfig.cliAptKeyring()
                                               + "] " + AppConfig.cliAptRepository()
                                               + "\" | sudo tee /etc/apt/sources.list.d/"
                                               + AppConfig.cliAptListFile() + " > /dev/null"
    // Each step: a translated comment line and the command, as they stand in the code block.
    readonly property var installSteps: [
        [qsTr("# Add APT source"), aptSourceCommand],
        [qsTr("# Update package index"), "sudo apt update"],
        [qsTr("# Install client"), "sudo apt install -y " + AppConfig.cliPackageName()]
    ]
    readonly property var workflowSteps: [
        [qsTr("# Step 1: Login"), "qx auth login"],
        [qsTr("# Step 2: List visible security domains"), "qx domain list"],
        [qsTr("# Step 3: Apply for instance creation"),
         "qx instance create \"trade-domain-001\" -n \"instance-demo-01\" --disk \"/data/coffrel\""],
        [qsTr("# Step 4: Start authorized instance"), "qx instance start instance-demo-01 --force"]
    ]

    // The client's user guide: "/docs/kofr-cli-userguide" on the site (scheme, host and port) of
    // the help-documentation address.
    readonly property string userGuideUrl: {
        const docs = AppConfig.helpDocsUrl()
        const site = docs.match(/^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\/?#]*/)
        return (site ? site[0] : docs.replace(/\/+$/, "")) + "/docs/kofr-cli-userguide"
    }

    // Consolas, else Courier New, else the system's monospace family (fontconfig's alias).
    readonly property string codeFontFamily: {
        const installed = Qt.fontFamilies()
        for (const family of ["Consolas", "Courier New"]) {
            if (installed.indexOf(family) >= 0)
                return family
        }
        return "monospace"
    }

    function _blockText(steps) {
        return steps.map(step => step[0] + "\n" + step[1]).join("\n\n")
    }

    title: qsTr("Security Domain Instantiation")
    dialogWidth: 500

    Overlay.modal: Rectangle {
        color: "#80000000"
    }

    // 1. The scrolling body; its scroll bar sits at the dialog's right edge.
    Flickable {
        id: body
        objectName: "body"
        Layout.fillWidth: true
        Layout.rightMargin: -20
        Layout.preferredHeight: Math.min(bodyColumn.implicitHeight + 32, dialog.bodyMaxHeight)
        contentWidth: width
        contentHeight: bodyColumn.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            objectName: "bodyScrollBar"
            policy: body.contentHeight > body.height + 1 ? ScrollBar.AlwaysOn
                                                          : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: bodyColumn
            x: 0
            y: 16
            width: body.width - 20
            spacing: 12

            Rectangle {
                objectName: "banner"
                Layout.fillWidth: true
                implicitHeight: bannerRow.implicitHeight + 20
                radius: 6
                color: "#f0f6ff"
                border.width: 1
                border.color: "#cce0f5"

                RowLayout {
                    id: bannerRow
                    x: 12
                    y: 10
                    width: parent.width - 24
                    spacing: 8

                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: "›"
                        color: Theme.Colors.primary
                        font.pixelSize: Theme.Typography.h3
                        font.bold: true
                    }

                    Text {
                        objectName: "bannerText"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: qsTr("Instantiation is available in the Linux CLI client.")
                        wrapMode: Text.Wrap
                        color: Theme.Colors.textLabel
                        font.pixelSize: Theme.Typography.caption
                    }
                }
            }

            Text {
                objectName: "installHeading"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: qsTr("1. Install the CLI client")
                wrapMode: Text.Wrap
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.body
                font.weight: Font.DemiBold
            }

            CodeBlock {
                objectName: "installBlock"
                Layout.fillWidth: true
                text: dialog._blockText(dialog.installSteps)
            }

            Text {
                objectName: "workflowHeading"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: qsTr("2. Security domain usage workflow")
                wrapMode: Text.Wrap
                color: Theme.Colors.textHeading
                font.pixelSize: Theme.Typography.body
                font.weight: Font.DemiBold
            }

            CodeBlock {
                objectName: "workflowBlock"
                Layout.fillWidth: true
                text: dialog._blockText(dialog.workflowSteps)
            }
        }
    }

    // 2. The separator and the footer.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.Colors.borderSeparator
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: 56

            SecondaryButton {
                objectName: "docsButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("View full documentation")
                onClicked: ExternalLinks.open(dialog.userGuideUrl)
            }
        }
    }

    component CodeBlock: Rectangle {
        property alias text: codeText.text

        implicitHeight: codeText.implicitHeight + 24
        radius: 6
        color: "#1e2d3d"

        Text {
            id: codeText
            objectName: "codeText"
            x: 12
            y: 12
            width: parent.width - 24
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            lineHeight: 1.6
            color: "#e8edf3"
            font.family: dialog.codeFontFamily
            font.pixelSize: Theme.Typography.small
        }
    }
}
