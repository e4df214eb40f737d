// The main of the Quick Test programs whose views hold a QtWebView (its web-engine back end).
// Like QuickTestMain.cpp, plus what the web engine needs before the application object exists:
// - QtWebEngineQuick::initialize() from the linked library (initialising it only from the
//   web-view plug-in makes Qt warn under xcb that the engine was started from a plug-in);
// - the "webengine" back end of QtWebView, the only one Debian installs;
// - no sandbox when run as root (the engine refuses to start otherwise);
// - throw-away data and cache folders, so that no cookie, storage or HTTP cache of a run is
//   seen by the next one or lands in the user's home.

#include <unistd.h>

#include <QtQuickTest/quicktest.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "app/qml/CoffrelQmlPlugins.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

Q_IMPORT_QML_PLUGIN(Coffrel_TestSupportPlugin)

int main(int argc, char** argv) {
    QTemporaryDir engineHome;
    if (!engineHome.isValid()) {
        std::fprintf(stderr, "no temporary folder for the web engine: %s\n",
                     qPrintable(engineHome.errorString()));
        return 1;
    }
    qputenv("QT_WEBVIEW_PLUGIN", "webengine");
    qputenv("XDG_DATA_HOME", QFile::encodeName(engineHome.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(engineHome.filePath(QStringLiteral("cache"))));
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    coffrel::test::QmlTestEnvironment::prepareProcess();
    QtWebEngineQuick::initialize();
    // COFFREL_TEST_APP_ARGUMENTS: blank-separated arguments that the application object sees
    // after the program's own (the test runner does not), such as a restarted console's
    // "--server-switched".
    QList<QByteArray> appArguments;
    for (const QByteArray& argument : qgetenv("COFFREL_TEST_APP_ARGUMENTS").split(' ')) {
        if (!argument.isEmpty()) {
            appArguments.append(argument);
        }
    }
    std::vector<char*> appArgv(argv, argv + argc);
    for (QByteArray& argument : appArguments) {
        appArgv.push_back(argument.data());
    }
    int appArgc = static_cast<int>(appArgv.size());
    appArgv.push_back(nullptr);
    int status = 0;
    {
        QApplication app(appArgc, appArgv.data());
        coffrel::test::QmlTestEnvironment environment;
        status = quick_test_main_with_setup(argc, argv, COFFREL_QUICK_TEST_NAME,
                                            COFFREL_QUICK_TEST_DIR, &environment);
    }
    return status;
}
