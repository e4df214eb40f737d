/*
 * Runs one application instance in a child process and drives it from the parent over pipes. The
 * child writes each thing that happens to it as a JSON line on standard output and obeys command
 * lines from standard input. The parent collects those lines in arrival order, and its waits hand
 * out each event once, while events() and count() see them all. Nothing here needs an event loop
 * in the parent, since reads and writes use QProcess's blocking waits.
 */
#include "InstanceChild.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "app/auth/AuthUrlHandoff.h"
#include "app/instance/SingleApplication.h"

namespace coffrel::test {

namespace {

// Compact JSON has no line breaks, so one line is one event. The flush matters because standard
// output is a pipe here and would otherwise be held back in its buffer.
void report(const QJsonObject& event) {
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// Stands still on the GUI thread until `gate` exists, as a busy primary would.
void blockUntil(const QString& gate) {
    report({{"event", "blocking"}});
    const QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(gate) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    // Also reported when the deadline ran out without the gate.
    report({{"event", "resumed"}});
}

}  // namespace

int runInstanceChild(int argc, char** argv) {
    SingleApplication app(argc, argv);
    if (app.isSecondary()) {
        // A failed send shows only in "sent"; the exit status is 0 either way.
        const bool sent = app.sendMessage(startupHandoffMessage(app.arguments()));
        report({{"event", "secondary"}, {"sent", sent}});
        return 0;
    }
    report({{"event", "primary"}, {"listening", app.isListening()}, {"socket", app.socketPath()}});

    const AuthCodeHandler recorder = [](const QString& code, const QString& state) {
        report({{"event", "authCode"}, {"code", code}, {"state", state}});
    };
    // Watches the server as a child object of the application, so that even a connection that
    // brings no message is reported.
    if (auto* server = app.findChild<QLocalServer*>()) {
        QObject::connect(server, &QLocalServer::newConnection, &app, [] {
            report({{"event", "connection"}});
        });
    }
    QObject::connect(&app, &SingleApplication::messageReceived, &app,
                     [recorder](const QString& message) {
                         report({{"event", "message"}, {"text", message}});
                         handOffAuthUrl(message, recorder);
                     });
    // Runs on the first turn of the event loop, after exec() has begun.
    QTimer::singleShot(0, &app,
                       [&app, recorder] { handleStartupAuthUrls(app.arguments(), recorder); });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input means the parent closed the pipe or is gone, so the child ends too. The
        // notifier is switched off because a pipe at its end stays readable and would fire again
        // and again.
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end = 0;
        // One read may bring several commands or part of one; an unfinished line waits in
        // `pending` for the next read.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("block ")) {
                blockUntil(QString::fromUtf8(line.mid(6)));
            } else if (line == "close") {
                app.closeServer();
                report({{"event", "closed"}});
            } else if (line == "quit") {
                app.quit();
            }
        }
    });
    return app.exec();
}

InstanceProcess::~InstanceProcess() {
    kill();
}

bool InstanceProcess::start(const QStringList& args, const QProcessEnvironment& environment) {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    // Diagnostics go to the parent's own error stream, so the pipe read here carries standard
    // output alone.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QCoreApplication::applicationFilePath(),
                     QStringList{QLatin1String(kInstanceChildArg)} + args);
    return m_process->waitForStarted(30000);
}

void InstanceProcess::readAvailable() {
    if (!m_process) {
        return;
    }
    // A line cut off by the read stays in m_partial until its end arrives. Lines that are not a
    // JSON object are dropped. m_events and m_taken grow together, so one index serves both.
    m_partial += m_process->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QJsonObject event = QJsonDocument::fromJson(m_partial.left(end)).object();
        m_partial.remove(0, end + 1);
        if (!event.isEmpty()) {
            m_events.append(event);
            m_taken.append(false);
        }
    }
}

QJsonObject InstanceProcess::waitForEvent(const QString& name, int timeoutMs) {
    return waitForAnyEvent({name}, timeoutMs);
}

// Events with other names are skipped but stay untaken, so a later wait can still claim them even
// though they came earlier.
QJsonObject InstanceProcess::waitForAnyEvent(const QStringList& names, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readAvailable();
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (!m_taken[i] && names.contains(m_events[i].value("event").toString())) {
                m_taken[i] = true;
                return m_events[i];
            }
        }
        // Checked only after a read and a scan, so an event that has already arrived is returned
        // even when the time is up or the child has ended.
        if (deadline.hasExpired() || !m_process ||
            (m_process->state() == QProcess::NotRunning && m_process->bytesAvailable() == 0)) {
            return {};
        }
        // Waits in slices of at most 200 ms, then looks again at the events, the deadline and the
        // child's state.
        m_process->waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
    }
}

QList<QJsonObject> InstanceProcess::events() {
    readAvailable();
    return m_events;
}

int InstanceProcess::count(const QString& name) {
    int n = 0;
    for (const QJsonObject& event : events()) {
        n += event.value("event").toString() == name ? 1 : 0;
    }
    return n;
}

void InstanceProcess::command(const QByteArray& line) {
    if (m_process) {
        m_process->write(line + '\n');
        m_process->waitForBytesWritten(5000);
    }
}

int InstanceProcess::waitForExit(int timeoutMs) {
    if (!m_process) {
        return -1;
    }
    // waitForFinished() also returns false for a process that had already ended; the state tells
    // that from a time-out.
    if (!m_process->waitForFinished(timeoutMs) && m_process->state() != QProcess::NotRunning) {
        return -1;
    }
    // Picks up the child's last lines, so events() is complete after a successful wait.
    readAvailable();
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void InstanceProcess::kill() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The child gets no chance to clean up, so a primary ended this way leaves its socket file
        // behind.
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

}  // namespace coffrel::test
