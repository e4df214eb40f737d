// Publishes the real UpdateManager as "UpdateManager", as start-up makes it: this platform's
// installer launcher, the pending-install state in the per-server data root, and the cache
// directory of that root (what PathManager gives start-up) as the place of its update folder.
// The profile MainWindowFixture.cpp installs points its checks and downloads at the service
// stand-in.
//
// Threading: GUI thread. Ownership: one per engine, parented to it.

#include <QQmlEngine>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "app/update/UpdateManager.h"
#include "tests/app/qml/MainWindow/MainWindowFixture.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {
namespace {

const ContextObjectRegistration updateManager(QStringLiteral("UpdateManager"),
                                              [](QQmlEngine* engine) -> QObject* {
                                                  prepareMainWindowFixture();
                                                  auto* manager = new UpdateManager(engine);
                                                  manager->setCacheDirectory(
                                                      resolveCacheDir(serverDataRoot()));
                                                  return manager;
                                              });

}  // namespace
}  // namespace coffrel::test
