#pragma once
// The config test program started again as a child: the active profile is chosen once per
// process, so every profile-selection case runs in a process of its own.

#include <QJsonObject>
#include <QStringList>

namespace coffrel::test {

// Argument that makes the test program run the child report instead of the tests.
inline constexpr char kProfileChildArg[] = "--profile-child";

// Child side: races threads on the first currentServerProfile() call, checks that a rewritten
// "server.ini" does not change the choice, and prints one JSON line with the active profile,
// every AppConfig value, serverDataRoot() and PathManager.rootDir. Returns the exit status.
int runProfileChild();

// Parent side: starts the child in the current environment (the test's home) with `extraArgs`
// after kProfileChildArg; returns its report, or an empty object after a test failure.
QJsonObject runProfileChildProcess(const QStringList& extraArgs = {});

}  // namespace coffrel::test
