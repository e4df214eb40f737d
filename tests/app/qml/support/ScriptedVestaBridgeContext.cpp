// Publishes the scripted console bridge as "VestaBridge" and its script as "VestaBridgeScript"
// to every engine of the program that compiles this file in (a Quick Test program lists it in
// the SOURCES of coffrel_add_quick_test; the gallery adds it to its own sources).

#include <QQmlEngine>

#include "tests/app/qml/support/ObjectScript.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/ScriptedVestaBridge.h"

namespace coffrel::test {
namespace {

const ContextObjectRegistration bridge(QStringLiteral("VestaBridge"), [](QQmlEngine* engine) {
    return new ScriptedVestaBridge(engine);
});

// After the bridge: registrations run in order, so the engine publishes the bridge already.
const ContextObjectRegistration script(QStringLiteral("VestaBridgeScript"), [](QQmlEngine* engine) {
    return ObjectScript::forContextObject(engine, QStringLiteral("VestaBridge"),
                                          QStringLiteral("VestaBridgeScript"));
});

}  // namespace
}  // namespace coffrel::test
