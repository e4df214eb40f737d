import QtQuick
import QtQuick.Controls
import QtWebView
import Coffrel.Theme 1.0 as Theme

// The floating customer-service chat: a movable, resizable window over the host's overlay whose
// content is the operator's chat widget, loaded into a web view from a page written here.
//
// Not modal and takes no focus: the console stays usable beside it. Only Escape and the close
// button close it. The web view exists only while the dialog is visible, so each opening loads
// the chat again. Reads "AppConfig" (customerServiceUrl, customerServiceToken) when it opens.
// Moving and resizing follow the pointer in global coordinates: the handles move with the
// dialog, so their local coordinates would drift during a drag.
Popup {
    id: root

    readonly property int minW: 320
    readonly property int maxW: 580
    readonly property int minH: 400
    readonly property int maxH: 780
    readonly property int titleBarHeight: 42
    readonly property string userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"

    // Exposed for the host's tests and diagnostics.
    property alias webLoader: webLoader
    property alias titleBar: titleBar
    property alias closeButton: closeButton
    property alias bottomEdge: bottomEdge
    property alias rightEdge: rightEdge
    property alias resizeCorner: resizeCorner

    width: 376
    height: 600
    padding: 0
    modal: false
    focus: false
    closePolicy: Popup.CloseOnEscape

    // A text as a JavaScript string literal that cannot end the script element it stands in.
    function scriptString(text) {
        return JSON.stringify(String(text)).replace(/</g, "\\u003c").replace(/>/g, "\\u003e")
                                            .replace(/&/g, "\\u0026");
    }

    // The page the web view loads with the chat base address as its base: it inserts the
    // widget's loader script, runs the widget with the website token once the script has
    // loaded, and opens the chat as soon as the widget reports that it is ready.
    function buildHtml() {
        const base = scriptString(AppConfig.customerServiceUrl());
        const token = scriptString(AppConfig.customerServiceToken());
        return "<!DOCTYPE html>\n"
                + "<html><head><meta charset=\"utf-8\">"
                + "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                + "<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;}</style>"
                + "</head><body>\n<script>\n"
                + "(function (d, t) {\n"
                + "  var BASE_URL = " + base + ";\n"
                + "  var g = d.createElement(t), s = d.getElementsByTagName(t)[0];\n"
                + "  g.src = BASE_URL + \"/packs/js/sdk.js\";\n"
                + "  g.defer = true;\n"
                + "  g.async = true;\n"
                + "  s.parentNode.insertBefore(g, s);\n"
                + "  g.onload = function () {\n"
                + "    window.chatwootSDK.run({ websiteToken: " + token + ", baseUrl: BASE_URL });\n"
                + "  };\n"
                + "  window.addEventListener(\"chatwoot:ready\", function () {\n"
                + "    window.$chatwoot.toggle(\"open\");\n"
                + "  });\n"
                + "})(document, \"script\");\n"
                + "</script>\n</body></html>\n";
    }

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value));
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: 200
                easing.type: Easing.OutQuad
            }
            NumberAnimation {
                target: slide
                property: "y"
                from: 14
                to: 0
                duration: 220
                easing.type: Easing.OutCubic
            }
        }
    }

    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 150
            easing.type: Easing.InQuad
        }
    }

    background: null

    contentItem: Item {
        id: frameHolder

        // The dialog takes no focus, so the popup's own Escape handling never sees the key:
        // a window-wide shortcut closes it instead, only while it is open.
        Shortcut {
            sequence: "Esc"
            context: Qt.WindowShortcut
            enabled: root.opened
            onActivated: root.close()
        }

        transform: Translate {
            id: slide
        }

        Rectangle {
            anchors.fill: frame
            anchors.margins: -2
            radius: 14
            color: "#0a000000"
        }

        Rectangle {
            anchors.fill: frame
            anchors.margins: -1
            radius: 13
            color: "#0d000000"
        }

        Rectangle {
            id: frame
            anchors.fill: parent
            radius: 12
            color: "white"
            border.width: 1
            border.color: "#a8b8c8"
        }

        Rectangle {
            id: titleBar
            objectName: "titleBar"
            x: 0
            y: 0
            width: parent.width
            height: root.titleBarHeight
            radius: 12
            color: Theme.Colors.primary

            // Squares the bottom corners.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 12
                color: parent.color
            }

            MouseArea {
                id: moveArea
                anchors.fill: parent
                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.SizeAllCursor
                property point pressGlobal
                property point pressPos

                onPressed: function (mouse) {
                    pressGlobal = mapToGlobal(mouse.x, mouse.y);
                    pressPos = Qt.point(root.x, root.y);
                }
                onPositionChanged: function (mouse) {
                    if (!pressed)
                        return;
                    const g = mapToGlobal(mouse.x, mouse.y);
                    root.x = pressPos.x + g.x - pressGlobal.x;
                    root.y = pressPos.y + g.y - pressGlobal.y;
                }
            }

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/icons/icon-customer-service-white.svg"
                    width: 16
                    height: 16
                    sourceSize.width: 16
                    sourceSize.height: 16
                }

                Text {
                    objectName: "titleText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Contact Customer Service")
                    color: Theme.Colors.primaryText
                    font.pixelSize: Theme.Typography.body
                    font.weight: Font.Medium
                    font.letterSpacing: 0.3
                }
            }

            Rectangle {
                id: closeButton
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                radius: 14
                color: closeArea.containsMouse ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0)

                Behavior on color {
                    ColorAnimation {
                        duration: 100
                    }
                }

                Text {
                    anchors.centerIn: parent
                    text: "\u2715"
                    color: "white"
                    font.pixelSize: Theme.Typography.body
                }

                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.close()
                }
            }
        }

        // Active only while the dialog is visible: each opening creates a new web view (and so
        // loads the chat again), each closing destroys it.
        Loader {
            id: webLoader
            anchors.fill: parent
            anchors.topMargin: root.titleBarHeight
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            anchors.bottomMargin: 13
            active: root.visible
            sourceComponent: WebView {
                httpUserAgent: root.userAgent
                Component.onCompleted: loadHtml(root.buildHtml(), AppConfig.customerServiceUrl())
            }
        }

        // Resize handles: bottom edge (height), right edge (width), corner (both).
        component ResizeArea: MouseArea {
            property bool resizesWidth: false
            property bool resizesHeight: false
            property point pressGlobal
            property size pressSize

            onPressed: function (mouse) {
                pressGlobal = mapToGlobal(mouse.x, mouse.y);
                pressSize = Qt.size(root.width, root.height);
            }
            onPositionChanged: function (mouse) {
                if (!pressed)
                    return;
                const g = mapToGlobal(mouse.x, mouse.y);
                if (resizesWidth)
                    root.width = root.clamp(pressSize.width + g.x - pressGlobal.x, root.minW, root.maxW);
                if (resizesHeight)
                    root.height = root.clamp(pressSize.height + g.y - pressGlobal.y, root.minH, root.maxH);
            }
        }

        ResizeArea {
            id: bottomEdge
            objectName: "bottomEdge"
            x: 0
            y: parent.height - height
            width: parent.width - 18
            height: 8
            resizesHeight: true
            cursorShape: Qt.SizeVerCursor
        }

        ResizeArea {
            id: rightEdge
            objectName: "rightEdge"
            x: parent.width - width
            y: root.titleBarHeight
            width: 6
            height: parent.height - root.titleBarHeight - 18
            resizesWidth: true
            cursorShape: Qt.SizeHorCursor
        }

        ResizeArea {
            id: resizeCorner
            objectName: "resizeCorner"
            x: parent.width - width
            y: parent.height - height
            width: 18
            height: 18
            resizesWidth: true
            resizesHeight: true
            cursorShape: Qt.SizeFDiagCursor

            Repeater {
                model: [Qt.point(14, 4), Qt.point(14, 9), Qt.point(9, 9), Qt.point(14, 14),
                    Qt.point(9, 14), Qt.point(4, 14)]
                delegate: Rectangle {
                    required property var modelData
                    x: modelData.x
                    y: modelData.y
                    width: 2
                    height: 2
                    color: "#b0bec5"
                }
            }
        }
    }
}
