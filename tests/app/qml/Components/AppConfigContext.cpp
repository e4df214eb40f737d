// Publishes the real AppConfig as "AppConfig" for the components that read it: the sidebar
// (the maker's name and the addresses its heading and user menu open) and the message centre
// (its page size). The addresses are the build's own; the runner's recording URL handlers catch
// them, so no browser starts.

#include <QQmlEngine>

#include "app/config/AppConfig.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

const coffrel::test::ContextObjectRegistration config(QStringLiteral("AppConfig"),
                                                      [](QQmlEngine* engine) -> QObject* {
                                                          return new AppConfig(engine);
                                                      });

}  // namespace
