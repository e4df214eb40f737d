#pragma once
// Test side of the start-up driver (StartupDriver.cpp): one run of the console program, its
// events and commands. Several runs may share one events file (a second start, the process of a
// server switch); each event carries the process id that wrote it.
//
// Threading: main thread; every call blocks (no event loop needed). Errors: waits return an
// empty object or a failed status and record nothing themselves.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

namespace coffrel::test {

// The events of a file written by driver processes, one JSON object per line.
QList<QJsonObject> readDriverEvents(const QString& eventsFile);

class DriverProcess {
public:
    // `logDir`: where the process's standard output and error go ("<name>.out", "<name>.err").
    DriverProcess(QString program, QProcessEnvironment environment, QString eventsFile,
                  QString logDir, QString name);
    // A running driver process that this one did not start (the one a server switch started):
    // events, asks and terminate() reach it; start() and waitForExit() do not apply.
    DriverProcess(QString eventsFile, qint64 pid);
    ~DriverProcess();  // kills a process that still runs
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    bool start(const QStringList& arguments = {});
    qint64 pid() const { return pid_; }

    // The first event `name` of this process (or of `pid` when given) not older than the start;
    // empty when none arrives within timeoutMs.
    QJsonObject waitForEvent(const QString& name, int timeoutMs = 90000, qint64 pid = 0);
    // Sends "<command> <id> <argument>" to the process's command pipe and returns the
    // "evaluated" answer (with "result" or "error"); empty on time-out or when the process has
    // no pipe (not yet "ready", or gone).
    QJsonObject ask(const QString& command, const QString& argument = {}, int timeoutMs = 30000);
    QJsonValue eval(const QString& expression, int timeoutMs = 30000);
    // `expression` with the window's object named objectName as scope (its file's ids in reach).
    QJsonValue evalIn(const QString& objectName, const QString& expression, int timeoutMs = 30000);
    // Polls `expression` (in objectName when given) until it is true; false after timeoutMs.
    bool waitUntil(const QString& expression, int timeoutMs = 90000,
                   const QString& objectName = {});

    void terminate();  // SIGTERM
    // The exit status (255 for -1), or -1 when the process did not end in time or crashed, or
    // was not started here.
    int waitForExit(int timeoutMs = 60000);
    // What it wrote to standard error so far (for failure messages).
    QString errorOutput() const;

private:
    QString program_;
    QProcessEnvironment environment_;
    QString eventsFile_;
    QString outPath_;
    QString errPath_;
    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0;
    int nextId_ = 1;
};

}  // namespace coffrel::test
