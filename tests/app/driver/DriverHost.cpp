// A Qt Quick program with the test driver, for the driver's own tests: it loads the QML file
// given as its argument and starts the driver exactly as the console does (at start-up, once the
// window is loaded, at "$XDG_RUNTIME_DIR/coffrel-test-driver"). It ends when its standard input
// closes, which is how the tests stop it and see the socket go. With "--web" before the file it
// first starts the web engine behind QtWebView, as the console does.

#include <unistd.h>

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdio>
#include <cstring>

#include "app/startup/Startup.h"
#include "app/testdriver/TestDriver.h"

Q_COREAPP_STARTUP_FUNCTION(startTestDriverOnceLoaded)

int main(int argc, char** argv) {
    keepGlDriverLoadedUnderSanitizer();
    const bool web = argc == 3 && std::strcmp(argv[1], "--web") == 0;
    if (argc != 2 && !web) {
        std::fprintf(stderr, "usage: %s [--web] <file.qml>\n", argv[0]);
        return 2;
    }
    const char* file = argv[argc - 1];
    if (web) {
        qputenv("QT_WEBVIEW_PLUGIN", "webengine");
        QtWebEngineQuick::initialize();
    }
    QGuiApplication app(argc, argv);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(QString::fromLocal8Bit(file)));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QGuiApplication::exec();
}
