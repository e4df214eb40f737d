/*
 * Two namespace-scope registrations publish the settings page's path and language objects under
 * the names the page looks up; each factory makes a new object for the engine it is given, so
 * engines share no state.
 */
#include "tests/app/qml/TaggedText/SettingsServices.h"

#include <QQmlEngine>

#include "tests/app/qml/Pages/FixedLanguageManager.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {

namespace {

const ContextObjectRegistration pathManager(QStringLiteral("PathManager"),
                                            [](QQmlEngine* engine) -> QObject* {
                                                return new ScriptedPathManager(engine);
                                            });
const ContextObjectRegistration languageManager(QStringLiteral("LanguageManager"),
                                                [](QQmlEngine* engine) -> QObject* {
                                                    // False leaves the language choice unlocked, so the
                                                    // page offers it; the engine as parent owns the
                                                    // object.
                                                    return new FixedLanguageManager(false, engine);
                                                });

}  // namespace

}  // namespace coffrel::test
