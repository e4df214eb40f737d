/*
 * Controls one console process through files, without an event loop: waits read the whole events
 * file again after each 20 ms sleep, and commands are written to a pipe named after that file and
 * the process id. start() sets that id, which also picks this process's events out of a shared
 * file. eval(), evalIn() and waitUntil() all rest on ask(), which pairs a command with its answer
 * by a running number.
 */
#include "tests/app/startup/DriverProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace coffrel::test {

QList<QJsonObject> readDriverEvents(const QString& eventsFile) {
    QList<QJsonObject> events;
    QFile file(eventsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return events;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Blank lines and a last line still being written do not parse as an object; the next poll
        // reads the file afresh and can find it complete.
        if (document.isObject()) {
            events.append(document.object());
        }
    }
    return events;
}

DriverProcess::DriverProcess(QString program, QProcessEnvironment environment, QString eventsFile,
                             QString logDir, QString name)
    : program_(std::move(program)),
      environment_(std::move(environment)),
      eventsFile_(std::move(eventsFile)),
      outPath_(logDir + QLatin1Char('/') + name + QStringLiteral(".out")),
      errPath_(logDir + QLatin1Char('/') + name + QStringLiteral(".err")) {}

DriverProcess::DriverProcess(QString eventsFile, qint64 pid)
    : eventsFile_(std::move(eventsFile)), pid_(pid) {}

DriverProcess::~DriverProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool DriverProcess::start(const QStringList& arguments) {
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment_);
    // Files rather than pipes, as nothing would drain a pipe while the test sleeps; Append keeps
    // the output of earlier runs with this name.
    process_->setStandardOutputFile(outPath_, QIODevice::Append);
    process_->setStandardErrorFile(errPath_, QIODevice::Append);
    process_->start(program_, arguments);
    if (!process_->waitForStarted(30000)) {
        return false;
    }
    pid_ = process_->processId();
    return true;
}

QJsonObject DriverProcess::waitForEvent(const QString& name, int timeoutMs, qint64 pid) {
    const qint64 wanted = pid ? pid : pid_;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Searches from the oldest event, so one already written is found at once, and a second
        // wait for the same name returns the same event again.
        for (const QJsonObject& event : readDriverEvents(eventsFile_)) {
            if (event.value(QLatin1String("event")).toString() == name &&
                event.value(QLatin1String("pid")).toInteger() == wanted) {
                return event;
            }
        }
        if (deadline.hasExpired()) {
            return {};
        }
        QThread::msleep(20);
    }
}

QJsonObject DriverProcess::ask(const QString& command, const QString& argument, int timeoutMs) {
    if (pid_ == 0) {
        return {};
    }
    // A fresh number per command keeps a late answer to a timed-out ask from passing for this one.
    // The first eval of "a.b" sends "eval 1 a.b".
    const QString id = QString::number(nextId_++);
    const QByteArray line =
        (command + QLatin1Char(' ') + id + QLatin1Char(' ') + argument).toUtf8() + '\n';
    // Fails at once when nobody reads the pipe (the process is gone or not yet ready).
    const QByteArray pipe = (eventsFile_ + QStringLiteral(".%1.in").arg(pid_)).toLocal8Bit();
    const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const bool sent = ::write(fd, line.constData(), line.size()) == line.size();
    ::close(fd);
    if (!sent) {
        return {};
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const QJsonObject& event : readDriverEvents(eventsFile_)) {
            if (event.value(QLatin1String("event")).toString() == QLatin1String("evaluated") &&
                event.value(QLatin1String("pid")).toInteger() == pid_ &&
                event.value(QLatin1String("id")).toString() == id) {
                return event;
            }
        }
        if (deadline.hasExpired()) {
            return {};
        }
        QThread::msleep(20);
    }
}

QJsonValue DriverProcess::eval(const QString& expression, int timeoutMs) {
    // A time-out and an answer with "error" both give an undefined value; ask() tells them apart.
    return ask(QStringLiteral("eval"), expression, timeoutMs).value(QLatin1String("result"));
}

QJsonValue DriverProcess::evalIn(const QString& objectName, const QString& expression,
                                 int timeoutMs) {
    return ask(QStringLiteral("evalIn"), objectName + QLatin1Char(' ') + expression, timeoutMs)
        .value(QLatin1String("result"));
}

bool DriverProcess::waitUntil(const QString& expression, int timeoutMs, const QString& objectName) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The deadline is looked at between evaluations, each with its own 10 s: a 5000 ms wait
        // can take about 10.1 s when no answer comes.
        const QJsonValue result =
            objectName.isEmpty() ? eval(expression, 10000) : evalIn(objectName, expression, 10000);
        // Only a JSON true passes: toBool() gives false for numbers, so write "count > 0", not
        // "count".
        if (result.toBool()) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void DriverProcess::terminate() {
    // Without process_, the id must be positive for kill(), as 0 would signal the test's own
    // process group.
    if (process_) {
        process_->terminate();
    } else if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
    }
}

int DriverProcess::waitForExit(int timeoutMs) {
    if (!process_) {
        return -1;
    }
    // waitForFinished() returns false for a process that has already ended, hence the state is
    // asked first.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs)) {
        return -1;
    }
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

QString DriverProcess::errorOutput() const {
    QFile file(errPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll().right(8000));
}

}  // namespace coffrel::test
