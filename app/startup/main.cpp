// The Coffrel console program.
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/Startup.h"

#ifdef COFFREL_TEST_DRIVER
#include <QCoreApplication>
#include <QtGlobal>

#include "app/testdriver/TestDriver.h"
#include "transfer/api/FileTransfer.h"

// Builds with the test driver start it with the application, once the window is loaded.
Q_COREAPP_STARTUP_FUNCTION(startTestDriverOnceLoaded)

namespace {

// Builds with the test driver also let the end-to-end run keep the transfers' host candidates on
// one address (loopback in a namespace whose only interface it is).
constexpr char kHostCandidateVariable[] = "COFFREL_TEST_HOST_CANDIDATE";

void ApplyHostCandidateSwitch() {
    if (qEnvironmentVariableIsSet(kHostCandidateVariable)) {
        vesta::transfer::SetHostCandidateAddress(
            qEnvironmentVariable(kHostCandidateVariable).toStdString());
    }
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef COFFREL_TEST_DRIVER
    ApplyHostCandidateSwitch();
#endif
    return runConsole(argc, argv, QUrl(QString::fromLatin1(kMainQmlEntry)));
}
