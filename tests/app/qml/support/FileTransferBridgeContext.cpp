// Publishes the real FileTransferBridge as "FileTransferBridge" to every engine of the program
// that compiles this file in, as start-up publishes it: one bridge per engine, made with no
// transfer running (it reads the active server profile only when a transfer starts). Views that
// hold the send dialog (the security domain detail page, the main window) then find the name.
// The program links vesta_transfer, the library the bridge drives.

#include <QQmlEngine>

#include "app/bridge/FileTransferBridge.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {
namespace {

const ContextObjectRegistration bridge(QStringLiteral("FileTransferBridge"),
                                       [](QQmlEngine* engine) {
                                           return new FileTransferBridge(engine);
                                       });

}  // namespace
}  // namespace coffrel::test
