// The two baselines of the start-up benchmark (StartupBench.cpp), each a program of its own so
// that it is timed from its process start as the console is:
//   "quick":          a 900 by 640 Qt Quick window holding one rectangle;
//   "webview <url>":  the same window holding one web view that loads <url>, with the web
//                     engine set up as the console sets it up (the web-engine back end of the
//                     web-view module, the engine initialised before the application object,
//                     the "Basic" style).
// Prints "firstFrame <ms since the epoch>" when the window's first frame was shown, and, for a
// web view, "pageLoaded <ms>" when its page finished loading; then ends with status 0. Ends with
// 1 when the window cannot be made. "webview <url> hold" stays open after its page loaded, until
// it is ended (the memory benchmark, memory_bench.py, measures it there).

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QDateTime>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kQuickWindow[] = R"QML(
import QtQuick
Window {
    width: 900
    height: 640
    visible: true
    Rectangle { anchors.fill: parent; color: "#f5f8fb" }
    signal pageLoaded
}
)QML";

constexpr char kWebViewWindow[] = R"QML(
import QtQuick
import QtWebView
Window {
    id: window
    width: 900
    height: 640
    visible: true
    signal pageLoaded
    WebView {
        anchors.fill: parent
        url: pageUrl
        onLoadingChanged: function (request) {
            if (request.status === WebView.LoadSucceededStatus)
                window.pageLoaded();
        }
    }
}
)QML";

void print(const char* what) {
    std::printf("%s %lld\n", what, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

// Prints each mark once and ends the program once the first frame was shown and, for a web
// view, its page was loaded.
class Progress : public QObject {
    Q_OBJECT
public:
    Progress(bool pageLoaded, bool hold) : loaded_(pageLoaded), hold_(hold) {}

public slots:
    void framed() {
        if (!framed_) {
            framed_ = true;
            print("firstFrame");
            endWhenDone();
        }
    }
    void loaded() {
        if (!loaded_) {
            loaded_ = true;
            print("pageLoaded");
            endWhenDone();
        }
    }

private:
    void endWhenDone() {
        if (framed_ && loaded_ && !hold_) {
            QCoreApplication::quit();
        }
    }

    bool framed_ = false;
    bool loaded_ = false;
    bool hold_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool webView = argc >= 3 && std::strcmp(argv[1], "webview") == 0;
    const bool hold = webView && argc >= 4 && std::strcmp(argv[3], "hold") == 0;
    if (webView) {
        qputenv("QT_WEBVIEW_PLUGIN", "webengine");
        QtWebEngineQuick::initialize();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"),
                                             webView ? QString::fromLocal8Bit(argv[2]) : QString());
    engine.loadData(webView ? QByteArray(kWebViewWindow) : QByteArray(kQuickWindow));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) {
        return 1;
    }
    Progress progress(!webView, hold);
    QObject::connect(window, &QQuickWindow::frameSwapped, &progress, &Progress::framed);
    QObject::connect(window, SIGNAL(pageLoaded()), &progress, SLOT(loaded()));
    return QCoreApplication::exec();
}

#include "StartupBaseline.moc"
