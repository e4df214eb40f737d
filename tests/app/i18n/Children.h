#pragma once
// The i18n test program started again as a child, for what a process can do only once: read
// the system locale from its environment at start, or end on a fatal message.

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace coffrel::test {

// Child: LanguageManager::initialize() with the default settings file under <root> (INI, as
// start-up sets it); prints one JSON line with the language, the signals and two texts.
inline constexpr char kLanguageChildArg[] = "--language-child";
int runLanguageChild(const QStringList& args);  // args: <root>

// Child: reporting started with <dsn>, the log file opened under <cacheDir>, the handler
// installed, then one fatal message of <category> with <text>. Never returns normally.
inline constexpr char kFatalChildArg[] = "--fatal-child";
int runFatalChild(const QStringList& args);  // args: <dsn> <cacheDir> <category> <text>

struct ChildRun {
    bool finished = false;
    bool crashed = false;  // ended by a signal
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// Starts this program with `args` in `env` and waits for its end (at most 120 s).
ChildRun runChild(const QStringList& args, const QProcessEnvironment& env);

// The last line of a child's standard output as a JSON object; empty after a test failure.
QJsonObject childReport(const ChildRun& run);

}  // namespace coffrel::test
