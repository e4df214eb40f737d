#pragma once
// The auth test program started again as one instance of the console: it makes the
// SingleApplication and does what start-up does with it (a secondary instance sends its
// hand-off message and ends with 0; a primary connects the URL hand-off and posts
// handleStartupAuthUrls), with a recorder in place of CasdoorHelper.handleAuthCode.
//
// Child side: one JSON object per line on standard output, each with an "event":
//   {"event": "secondary", "sent": bool}                      then exit status 0
//   {"event": "primary", "listening": bool, "socket": path}
//   {"event": "connection"}                                   a connection to the server
//   {"event": "message", "text": ...}                         messageReceived
//   {"event": "authCode", "code": ..., "state": ...}          what handleAuthCode would get
//   {"event": "blocking"} / {"event": "resumed"} / {"event": "closed"}
// Commands on standard input, one per line: "block <gate file>" (the event loop stands still
// until the file exists, at most 60 s), "close" (closeServer), "quit".

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

namespace coffrel::test {

inline constexpr char kInstanceChildArg[] = "--instance-child";

// Child side: runs the instance; returns the exit status.
int runInstanceChild(int argc, char** argv);

// Parent side: one child instance.
class InstanceProcess {
public:
    InstanceProcess() = default;
    ~InstanceProcess();  // kills a child that still runs
    InstanceProcess(const InstanceProcess&) = delete;
    InstanceProcess& operator=(const InstanceProcess&) = delete;

    // Starts the test program with kInstanceChildArg and `args` in `environment`.
    bool start(const QStringList& args = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // The first event named `name` not returned before (after reading what has arrived);
    // empty when none arrives in time.
    QJsonObject waitForEvent(const QString& name, int timeoutMs = 60000);
    // The same for the first of several names.
    QJsonObject waitForAnyEvent(const QStringList& names, int timeoutMs = 60000);
    // Every event read so far (reads what has arrived first).
    QList<QJsonObject> events();
    int count(const QString& name);
    void command(const QByteArray& line);
    // The exit status, or -1 when it did not end in time or crashed.
    int waitForExit(int timeoutMs = 60000);
    void kill();
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

private:
    void readAvailable();

    std::unique_ptr<QProcess> m_process;
    QList<QJsonObject> m_events;
    QList<bool> m_taken;
    QByteArray m_partial;
};

}  // namespace coffrel::test
