#pragma once
// The log test program started again as a child, for what a process can do only once: end on a
// fatal message.

#include <QStringList>

namespace coffrel::test {

// Child: reporting started with <dsn>, the log file opened under <cacheDir>, the handler
// installed, then one fatal message of <category> with <text>. Never returns normally.
inline constexpr char kFatalChildArg[] = "--fatal-child";
int runFatalChild(const QStringList& args);  // args: <dsn> <cacheDir> <category> <text>

}  // namespace coffrel::test
