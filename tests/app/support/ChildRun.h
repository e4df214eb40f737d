#pragma once
// A test program started again as a child of itself, for what a process can do only once (read
// its environment at start, end on a fatal message): the program's main() picks the child by
// its first argument.
//
// Threading: the main thread, with a QCoreApplication.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

namespace coffrel::test {

struct ChildRun {
    bool finished = false;
    bool crashed = false;  // ended by a signal
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// Starts this program with `args` in `env` and waits for its end (at most 120 s; a child that
// has not ended by then is killed and reported as not finished).
ChildRun runChild(const QStringList& args, const QProcessEnvironment& env);

}  // namespace coffrel::test
