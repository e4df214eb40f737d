/*
 * Runs the current executable again as a child process, waits for it within a time limit, then
 * gathers its exit state and output.
 */
#include "tests/app/support/ChildRun.h"

#include <QCoreApplication>
#include <QProcess>

namespace coffrel::test {

ChildRun runChild(const QStringList& args, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), args);
    ChildRun run;
    run.finished = child.waitForFinished(120000);
    if (!run.finished) {
        // The second wait lets the kill take effect before the exit state is read.
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

}  // namespace coffrel::test
