// Publishes the scripted single-sign-on client as "CasdoorHelper" and its script as
// "CasdoorHelperScript" to every engine of the program that compiles this file in. A program
// that publishes the real CasdoorHelper (tests/app/qml/Auth/SsoStandinControl.cpp, which the
// gallery uses) cannot take this file as well: a second registration of a name stops it.

#include <QQmlEngine>

#include "tests/app/qml/support/ObjectScript.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/ScriptedCasdoorHelper.h"

namespace coffrel::test {
namespace {

const ContextObjectRegistration helper(QStringLiteral("CasdoorHelper"), [](QQmlEngine* engine) {
    return new ScriptedCasdoorHelper(engine);
});

// After the helper: registrations run in order, so the engine publishes the helper already.
const ContextObjectRegistration script(QStringLiteral("CasdoorHelperScript"),
                                       [](QQmlEngine* engine) {
                                           return ObjectScript::forContextObject(
                                               engine, QStringLiteral("CasdoorHelper"),
                                               QStringLiteral("CasdoorHelperScript"));
                                       });

}  // namespace
}  // namespace coffrel::test
