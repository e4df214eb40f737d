import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// EmptyState, FormField, Card and LinkText.
TestCase {
    id: testCase
    name: "SmallControls"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component {
        id: emptyComponent
        EmptyState {}
    }

    Component {
        id: formFieldComponent
        FormField {
            width: 500
            label: "Name"
            Rectangle {
                objectName: "field"
                implicitWidth: 200
                implicitHeight: 20
            }
        }
    }

    Component {
        id: cardComponent
        Card {
            width: 400
            Rectangle {
                objectName: "first"
                implicitWidth: 100
                implicitHeight: 50
            }
            Rectangle {
                objectName: "second"
                implicitWidth: 100
                implicitHeight: 30
            }
        }
    }

    Component {
        id: linkComponent
        LinkText {
            x: 20
            y: 20
            text: "View the documentation"
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function test_emptyState() {
        const empty = createTemporaryObject(emptyComponent, testCase)
        const message = findChild(empty, "messageText")
        compare(message.text, "No Data")
        compare(message.font.pixelSize, 11)
        verify(Qt.colorEqual(message.color, Theme.Colors.textCounter))
        compare(empty.height, 30)
        empty.message = "No requests yet"
        compare(message.text, "No requests yet")
    }

    function test_formFieldMarkers_data() {
        return [
            { tag: "plain", required: false, error: "", marker: false, errorShown: false },
            { tag: "required", required: true, error: "", marker: true, errorShown: false },
            { tag: "error", required: false, error: "Name is too short", marker: false,
              errorShown: true },
            { tag: "required with error", required: true, error: "Name is required",
              marker: true, errorShown: true }
        ]
    }

    function test_formFieldMarkers(data) {
        const row = createTemporaryObject(formFieldComponent, testCase,
                                          { required: data.required, errorText: data.error })
        const marker = findChild(row, "requiredMarker")
        compare(marker.visible, data.marker)
        compare(marker.text, "*")
        verify(Qt.colorEqual(marker.color, Theme.Colors.requiredMarker))
        const error = findChild(row, "errorText")
        compare(error.visible, data.errorShown)
        if (data.errorShown) {
            compare(error.text, data.error)
            verify(Qt.colorEqual(error.color, Theme.Colors.textError))
            verify(error.y < findChild(row, "field").y, "the error sits above the field")
        }
    }

    function test_formFieldGeometry() {
        const row = createTemporaryObject(formFieldComponent, testCase, { required: true })
        waitForItemPolished(row)
        const field = findChild(row, "field")
        // The field column starts labelWidth + fieldSpacing from the left.
        compare(field.mapToItem(row, 0, 0).x, 150)
        verify(row.height >= 36, "at least 36 high with a 20-pixel field")
        // The label ends at the label column's right edge.
        const label = findChild(row, "labelText")
        fuzzyCompare(label.mapToItem(row, label.width, 0).x, 110, 1)
        row.labelWidth = 80
        row.fieldSpacing = 20
        waitForItemPolished(row)
        compare(field.mapToItem(row, 0, 0).x, 100)
    }

    function test_cardHeightFollowsContent_data() {
        return [
            { tag: "no title", title: "", margins: 24, spacing: 24, height: 48 + 50 + 24 + 30 },
            { tag: "tight", title: "", margins: 10, spacing: 4, height: 20 + 50 + 4 + 30 }
        ]
    }

    function test_cardHeightFollowsContent(data) {
        const card = createTemporaryObject(cardComponent, testCase, {
            title: data.title, contentMargins: data.margins, contentSpacing: data.spacing })
        compare(card.height, data.height)
        compare(card.radius, 14)
        verify(!findChild(card, "cardTitle").visible)
        compare(findChild(card, "first").mapToItem(card, 0, 0).y, data.margins)
    }

    function test_cardTitleHeadsTheColumn() {
        const card = createTemporaryObject(cardComponent, testCase, { title: "Visible users" })
        const title = findChild(card, "cardTitle")
        verify(title.visible)
        compare(title.font.pixelSize, Theme.Typography.h3)
        compare(title.font.weight, Font.DemiBold)
        compare(title.mapToItem(card, 0, 0).y, 24)
        compare(card.height, 48 + title.height + 24 + 50 + 24 + 30)
    }

    function test_linkText() {
        const link = createTemporaryObject(linkComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase,
                                          { target: link, signalName: "clicked" })
        verify(link.font.underline)
        verify(Qt.colorEqual(link.color, Theme.Colors.primary))
        mouseMove(link, 5, link.height / 2)
        verify(Qt.colorEqual(link.color, Theme.Colors.linkHover))
        mousePress(link, 5, link.height / 2)
        // Compared as text: Qt.darker hands back a colour in another colour model.
        compare(String(link.color), String(Qt.darker(Theme.Colors.primary, 1.4)))
        mouseRelease(link, 5, link.height / 2)
        compare(spy.count, 1)
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        verify(Qt.colorEqual(link.color, Theme.Colors.primary))
    }
}
