// The Coffrel console program.
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/Startup.h"

int main(int argc, char** argv) {
    return runConsole(argc, argv, QUrl(QString::fromLatin1(kMainQmlEntry)));
}
