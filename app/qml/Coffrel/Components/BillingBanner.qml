import QtQuick
import QtQuick.Controls
import Coffrel.Components 1.0
import Coffrel.Theme 1.0 as Theme

// The billing banner: centred over an area of its parent (areaLeft, areaWidth), 12 px from the
// top. Its message holds "%1" where the bills link goes; the link opens the wallet in the
// browser. The view that shows it gives the texts.
Popup {
    id: banner

    // The message, plain text with "%1" for the link, and the link's text.
    property string message: ""
    property string linkText: ""
    // The area the banner is centred over, in its parent's coordinates.
    property real areaLeft: 0
    property real areaWidth: parent ? parent.width : 0
    readonly property int maxWidth: Math.max(320, areaWidth - 48)
    readonly property int naturalTextWidth: Math.ceil(bannerMetrics.advanceWidth) + 1

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: areaLeft + (areaWidth - width) / 2
    y: 12
    width: Math.min(maxWidth, leftPadding + rightPadding + naturalTextWidth)
    padding: 10
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        color: "#fff0f0"
        border.width: 1
        border.color: "#fca5a5"
        radius: 8
    }

    contentItem: Text {
        id: bannerText
        objectName: "billingBannerText"
        // Everything but the fixed link is plain text.
        text: Theme.Utils.escapeHtml(banner.message).replace(
                  "%1", "<a href=\"bill\"><u>" + Theme.Utils.escapeHtml(banner.linkText)
                        + "</u></a>")
        textFormat: Text.StyledText
        wrapMode: Text.Wrap
        color: "#b91c1c"
        linkColor: "#b91c1c"
        font.pixelSize: Theme.Typography.body
        onLinkActivated: ExternalLinks.open(AppConfig.walletUrl())

        HoverHandler {
            cursorShape: bannerText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    // The message's width on one line, before any wrapping.
    TextMetrics {
        id: bannerMetrics
        text: banner.message.replace("%1", banner.linkText)
        font.pixelSize: Theme.Typography.body
    }
}
