#pragma once
// Test helper: runs one loopback stand-in (tests/standins/<service>_standin.py) and drives it
// through its control API (scripted replies and faults, request log, service state). The one
// launcher of stand-ins for the test programs and the benchmarks.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace coffrel::test {

// One stand-in process on a free port of 127.0.0.1, running
// $COFFREL_PYTHON (default /usr/bin/python3) on $COFFREL_STANDINS_DIR/<service>_standin.py.
// Ownership: owns the process and, unless a state folder is given, a temporary state folder
// (removed with the object); the process also ends when the test program dies without stopping
// it. Threading: use from one thread. Every call blocks and needs no event loop, so it may be
// used with or without a QCoreApplication.
// Errors: start() and the control calls return false / empty values and set errorString();
// the process's stderr goes to "stderr.log" in the state folder.
class Standin {
public:
    // Reply of a control call: HTTP status (0 when no reply came) and body.
    struct Reply {
        int status = 0;
        QByteArray body;
        QJsonValue json() const;  // the parsed body; undefined when it is not JSON
    };

    explicit Standin(QString service, QStringList extraArgs = {}, QString stateDir = {});
    virtual ~Standin();  // stops the process
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // Starts the process and waits for its "READY <service> <port>" line.
    bool start(int timeoutMs = 30000);
    // Stops the process (SIGTERM, then SIGKILL after 5 s); the state folder stays.
    void stop();
    // Kills the process (SIGKILL) as a crash would: it closes nothing itself, the system drops
    // its connections. The state folder stays.
    void kill();
    bool isRunning() const;

    const QString& service() const { return service_; }
    quint16 port() const { return port_; }
    QUrl url(const QString& path = {}) const;  // http://127.0.0.1:<port><path>
    std::string httpBase() const;              // "http://127.0.0.1:<port>", no trailing slash
    QString stateDir() const { return stateDir_; }
    QString errorString() const { return error_; }

    // Any request to the stand-in (control or service path), on a new connection.
    Reply request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // A control call with a JSON body; the answer must be HTTP 200 to count as success.
    Reply control(const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue::Undefined);

    // Queues a scripted rule (see standin.py): {"path", "method", "times", "delay", action}.
    bool script(const QJsonObject& rule);
    // Shorthands for one use of a rule on path.
    bool scriptReply(const QString& path, int status, const QJsonValue& json);
    bool scriptFault(const QString& path, const QString& fault, QJsonObject options = {});
    bool scriptDelay(const QString& path, double seconds);
    bool clearScript();
    // No scripted rules and an empty request log.
    bool reset();

    // The request log ({"method", "path", "query", "args", "headers", "body", "json"} each);
    // only the entries of path when it is given.
    QJsonArray requests(const QString& path = {});
    bool clearRequests();

    // Service state (GET/PUT /__control/state), for the stand-ins that have one.
    QJsonObject state();
    bool setState(const QJsonObject& state);

private:
    QString service_;
    QStringList extraArgs_;
    QString stateDir_;
    std::unique_ptr<QTemporaryDir> tempDir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

// A port of 127.0.0.1 on which nothing listens (free when asked; another process may take it).
quint16 UnusedPort();

// GoogleTest fixture: starts stand-ins on demand and stops them at the end of each test.
//   TEST_F(MyTest, X) { Standin* svc = startStandin("service"); ASSERT_NE(svc, nullptr); ... }
class StandinTest : public ::testing::Test {
protected:
    // A running stand-in, or nullptr after a recorded test failure.
    Standin* startStandin(const QString& service, const QStringList& extraArgs = {},
                          const QString& stateDir = {});
    void TearDown() override;

private:
    std::vector<std::unique_ptr<Standin>> standins_;
};

// A stand-in of the service `Name` names (e.g. kServiceStandin), default-constructible for
// SuiteStandinTest.
template <const char* Name>
class NamedStandin : public Standin {
public:
    NamedStandin() : Standin(QString::fromLatin1(Name)) {}
};
inline constexpr char kServiceStandin[] = "service";  // the application server
inline constexpr char kSecretsStandin[] = "secrets";  // the secrets service

// GoogleTest fixture base that runs one stand-in for all tests of a suite (starting one per test
// would dominate the run time); each test starts with no scripted rules and an empty request log.
// `S` is Standin or a subclass with the service's own control calls, default-constructible.
template <class S>
class SuiteStandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standin_ = std::make_unique<S>();
        if (!standin_->start()) {
            start_error_ = standin_->errorString();
            standin_.reset();
        }
    }
    static void TearDownTestSuite() { standin_.reset(); }

    void SetUp() override {
        ASSERT_NE(standin_, nullptr) << start_error_.toStdString();
        ASSERT_TRUE(standin_->reset()) << standin_->errorString().toStdString();
    }

    static inline std::unique_ptr<S> standin_;
    static inline QString start_error_;
};

}  // namespace coffrel::test
