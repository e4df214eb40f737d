// The Coffrel console program.
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/Startup.h"

#ifdef COFFREL_TEST_DRIVER
#include <QCoreApplication>

#include "app/testdriver/TestDriver.h"

// Builds with the test driver start it with the application, once the window is loaded.
Q_COREAPP_STARTUP_FUNCTION(startTestDriverOnceLoaded)
#endif

int main(int argc, char** argv) {
    return runConsole(argc, argv, QUrl(QString::fromLatin1(kMainQmlEntry)));
}
