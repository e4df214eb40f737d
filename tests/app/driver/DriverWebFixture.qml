// A web view inside the scene, as on the sign-in face: its page must be part of a grab, and the
// driver's walk must stop at the view.
import QtQuick
import QtQuick.Window
import QtWebView

Window {
    width: 300
    height: 200
    visible: true
    title: "Web fixture"
    color: "#ffffff"

    WebView {
        objectName: "page"
        x: 50
        y: 40
        width: 200
        height: 120

        Component.onCompleted: loadHtml(
            "<html><body style='margin:0;background:#00c000'><p>page</p></body></html>")
    }
}
