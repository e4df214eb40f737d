import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme
import "DomainUtils.js" as DomainUtils

// The basic information of a security domain on its detail page: code, creator, status, creation
// time, fee payer and, for a closed domain, the deactivation time, in two columns; below them the
// description with its "Edit" / "Save" button.
//
// The card holds no editing state of its own: the page owns it (isEditingDescription,
// editedDescription, descriptionErrorMessage, isDescriptionSaving) and the card asks through its
// signals. Only the creator's clicks reach the page, and none while a save runs; the text area
// reports every change (editedDescriptionUpdated) with the limit's message or an empty text
// (descriptionErrorMessageUpdated). Escape and the area's loss of focus while the window is
// active ask to leave editing (cancelDescriptionRequested), except for a press on the button.
Card {
    id: card

    property var domainData: ({})
    property bool isCreator: false
    property bool isDomainInactive: false
    property bool isEditingDescription: false
    property string editedDescription: ""
    property string descriptionErrorMessage: ""
    property bool isDescriptionSaving: false
    property string domainCreatorText: ""
    property string payerText: ""

    readonly property int descriptionLimit: 500
    readonly property string status: DomainUtils.firstText(domainData, ["status"])
    readonly property bool isClosed: status === Theme.Colors.statusClosed
    readonly property alias descriptionArea: descriptionArea
    readonly property alias editButton: editButton

    signal editDescriptionRequested
    signal saveDescriptionRequested(string text)
    signal cancelDescriptionRequested
    signal editedDescriptionUpdated(string text)
    signal descriptionErrorMessageUpdated(string text)

    title: qsTr("Basic Information")
    contentSpacing: 20

    function limitMessage(text) {
        return text.length > descriptionLimit
                ? qsTr("Description cannot exceed 500 characters") : ""
    }

    function pressEditButton() {
        if (!isCreator || isDescriptionSaving)
            return
        if (isEditingDescription)
            saveDescriptionRequested(descriptionArea.text)
        else
            editDescriptionRequested()
    }

    onIsEditingDescriptionChanged: {
        if (!isEditingDescription)
            return
        descriptionArea.text = editedDescription
        descriptionArea.forceActiveFocus()
        descriptionArea.selectAll()
    }

    component InfoLabel: Text {
        color: Theme.Colors.textCaption
        font.pixelSize: Theme.Typography.body
        Layout.preferredWidth: 130
        Layout.alignment: Qt.AlignTop
        elide: Text.ElideRight
    }

    // A value of the domain's record: plain text, as the record's values come from its creator
    // and the service.
    component InfoValue: Text {
        textFormat: Text.PlainText
        color: Theme.Colors.textPrimary
        font.pixelSize: Theme.Typography.body
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    GridLayout {
        objectName: "infoGrid"
        Layout.fillWidth: true
        columns: 4
        columnSpacing: 12
        rowSpacing: 16

        InfoLabel { text: qsTr("Code") }
        CenteredTooltipText {
            objectName: "codeValue"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            leftMargin: 0
            value: Theme.Utils.visibleText(DomainUtils.firstText(card.domainData, ["domainCode"]))
            elide: Text.ElideRight
            boundsItem: card
        }

        InfoLabel { text: qsTr("Creator Marrow ID") }
        InfoValue {
            objectName: "creatorValue"
            text: Theme.Utils.visibleText(card.domainCreatorText)
        }

        InfoLabel { text: qsTr("Status") }
        Item {
            Layout.fillWidth: true
            implicitHeight: statusBadge.implicitHeight

            StatusBadge {
                id: statusBadge
                objectName: "statusBadge"
                status: card.status !== "" ? card.status : Theme.Colors.statusNormal
                displayText: Theme.Utils.visibleText(Theme.Colors.translateStatus(status))
            }
        }

        InfoLabel { text: qsTr("Creation Time") }
        InfoValue {
            objectName: "createdValue"
            text: Theme.Utils.visibleText(
                      Theme.Utils.formatDateTime(DomainUtils.firstText(card.domainData,
                                                                       ["createdAt"])))
        }

        RowLayout {
            Layout.preferredWidth: 130
            Layout.alignment: Qt.AlignTop
            spacing: 4

            Text {
                text: qsTr("Fee Payer")
                color: Theme.Colors.textCaption
                font.pixelSize: Theme.Typography.body
            }

            Image {
                objectName: "payerInfoIcon"
                source: "qrc:/icons/icon-info.svg"
                sourceSize: Qt.size(14, 14)

                HoverHandler {
                    id: payerHover
                }

                HintTooltip {
                    objectName: "payerHint"
                    text: qsTr("Who pays the costs incurred after security domain instantiation")
                    visible: payerHover.hovered
                }
            }
        }
        InfoValue {
            objectName: "payerValue"
            text: Theme.Utils.visibleText(card.payerText)
        }

        InfoLabel {
            objectName: "deactivationLabel"
            visible: card.isClosed
            text: qsTr("Deactivation Time")
        }
        InfoValue {
            objectName: "deactivationValue"
            visible: card.isClosed
            text: Theme.Utils.visibleText(
                      Theme.Utils.formatDateTime(DomainUtils.firstText(card.domainData,
                                                                       ["updatedAt"])))
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.Colors.borderSeparator
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        InfoLabel {
            text: qsTr("Description")
        }

        Item {
            Layout.fillWidth: true
        }

        Rectangle {
            id: editButton
            objectName: "editButton"

            readonly property bool hovered: editMouse.containsMouse
            readonly property bool pressed: editMouse.pressed
            readonly property bool showsHint: card.isEditingDescription && card.isDomainInactive

            implicitWidth: editRow.implicitWidth + 16
            implicitHeight: 28
            radius: 6
            color: hovered && opacity === 1 ? Theme.Colors.secondary : "transparent"
            opacity: !card.isCreator || showsHint ? 0.5 : 1

            Row {
                id: editRow
                anchors.centerIn: parent
                spacing: 4

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/icons/icon-edit.svg"
                    sourceSize: Qt.size(16, 16)
                }

                Text {
                    objectName: "editLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.isEditingDescription ? qsTr("Save") : qsTr("Edit")
                    textFormat: Text.PlainText
                    color: Theme.Colors.primary
                    font.pixelSize: Theme.Typography.body
                }
            }

            MouseArea {
                id: editMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: card.isCreator && !card.isDescriptionSaving ? Qt.PointingHandCursor
                                                                         : Qt.ArrowCursor
                onClicked: card.pressEditButton()
            }

            HintTooltip {
                objectName: "editHint"
                text: qsTr("Security domain is deactivated, this operation is not supported")
                visible: editButton.showsHint && editButton.hovered
            }
        }
    }

    Text {
        objectName: "descriptionText"
        Layout.fillWidth: true
        visible: !card.isEditingDescription
                 && DomainUtils.firstText(card.domainData, ["description"]) !== ""
        text: Theme.Utils.visibleText(DomainUtils.field(card.domainData, "description") || "")
        textFormat: Text.PlainText
        color: Theme.Colors.textPrimary
        font.pixelSize: Theme.Typography.body
        wrapMode: Text.Wrap
        lineHeight: 1.3
    }

    ColumnLayout {
        objectName: "descriptionEditor"
        Layout.fillWidth: true
        visible: card.isEditingDescription
        spacing: 6

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            radius: 8
            color: Theme.Colors.inputBackground
            border.width: 1
            border.color: card.descriptionErrorMessage !== ""
                          ? Theme.Colors.requiredMarker
                          : descriptionArea.activeFocus ? Theme.Colors.primary
                                                        : Theme.Colors.borderField

            ScrollView {
                id: descriptionScroll
                anchors.fill: parent
                anchors.bottomMargin: 24

                TextArea {
                    id: descriptionArea
                    objectName: "descriptionArea"
                    cursorDelegate: TextCursor {}
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 0
                    color: Theme.Colors.textPrimary
                    font.pixelSize: Theme.Typography.body
                    background: null

                    onTextChanged: {
                        if (!card.isEditingDescription)
                            return
                        card.editedDescriptionUpdated(text)
                        card.descriptionErrorMessageUpdated(card.limitMessage(text))
                    }

                    Keys.onEscapePressed: event => {
                        event.accepted = true
                        card.cancelDescriptionRequested()
                    }

                    onActiveFocusChanged: {
                        if (!activeFocus && card.isEditingDescription && Window.active
                                && !editButton.pressed)
                            card.cancelDescriptionRequested()
                    }
                }
            }

            Text {
                objectName: "descriptionCounter"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 12
                anchors.bottomMargin: 6
                text: descriptionArea.text.length + "/" + card.descriptionLimit
                textFormat: Text.PlainText
                color: descriptionArea.text.length > card.descriptionLimit ? Theme.Colors.textError
                                                                      : Theme.Colors.textCounter
                font.pixelSize: Theme.Typography.small
            }

            InputContextMenu {
                anchors.fill: descriptionScroll
                target: descriptionArea
            }
        }

        Text {
            objectName: "descriptionError"
            Layout.fillWidth: true
            visible: card.descriptionErrorMessage !== ""
            text: card.descriptionErrorMessage
            textFormat: Text.PlainText
            color: Theme.Colors.textError
            font.pixelSize: Theme.Typography.small
            wrapMode: Text.Wrap
        }
    }
}
