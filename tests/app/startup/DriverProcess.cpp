#include "tests/app/startup/DriverProcess.h"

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

DriverProcess::~DriverProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool DriverProcess::start(const QStringList& arguments) {
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment_);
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
    if (!process_ || process_->state() != QProcess::Running) {
        return {};
    }
    const QString id = QString::number(nextId_++);
    process_->write((command + QLatin1Char(' ') + id + QLatin1Char(' ') + argument).toUtf8() +
                    '\n');
    process_->waitForBytesWritten(5000);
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
    return ask(QStringLiteral("eval"), expression, timeoutMs).value(QLatin1String("result"));
}

bool DriverProcess::waitUntil(const QString& expression, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (eval(expression, 10000).toBool()) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void DriverProcess::terminate() {
    if (process_) {
        process_->terminate();
    }
}

int DriverProcess::waitForExit(int timeoutMs) {
    if (!process_) {
        return -1;
    }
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
