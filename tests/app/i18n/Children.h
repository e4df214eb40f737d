#pragma once
// The i18n test program started again as a child, for what a process can do only once: read
// the system locale from its environment at start.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "tests/app/support/ChildRun.h"

namespace coffrel::test {

// Child: LanguageManager::initialize() with the default settings file under <root> (INI, as
// start-up sets it); prints one JSON line with the language, the signals and two texts.
inline constexpr char kLanguageChildArg[] = "--language-child";
int runLanguageChild(const QStringList& args);  // args: <root>

// The last line of a child's standard output as a JSON object; empty after a test failure.
QJsonObject childReport(const ChildRun& run);

}  // namespace coffrel::test
