// Delivery faults: a collector that is down, rate-limits, refuses, drops or hangs.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>

#include "CrashTestSupport.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

#include <atomic>
#include <string>

namespace crash = coffrel::crash;
using coffrel::test::CrashReportTest;
using coffrel::test::forwardAsBreadcrumbs;
using coffrel::test::LogCapture;

namespace {

// Makes deliveries fail in different ways and checks what becomes of each envelope. A 429 holds it
// back and tries again, a 400 or 413 drops it, and a server error, redirect, lost connection or
// failed TLS handshake leaves it in the outbox for the next start. Faults are scripted on the
// collector before init(), so that they meet the first post. What arrived, the files in the
// outbox, the result of the flush and the captured log lines are then compared.
constexpr int kFlushMs = 15000;
const QString kPath = QStringLiteral("/api/19/envelope/");

class TransportTest : public CrashReportTest {
protected:
    // Posts to the envelope path, in arrival order (each try of a post counts).
    QJsonArray posts() { return collector_->requests(kPath); }
    // Counts tries, not distinct envelopes, by searching the raw bodies. Callers pass a fragment
    // starting with "formatted", which occurs in the event and not in the log line that repeats
    // its text.
    int postsOf(const QString& fragment) {
        int n = 0;
        for (const QJsonValue& post : posts()) {
            n += post["body"].toString().contains(fragment) ? 1 : 0;
        }
        return n;
    }
    // Waits for at least this many posts and returns false on a timeout. Refused tries count too,
    // so it can return before anything has been delivered.
    bool waitForPosts(int count, int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (posts().size() < count) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }
};

TEST_F(TransportTest, UndeliveredEnvelopesWaitInTheOutboxForTheNextStart) {
    ASSERT_TRUE(startCollector());
    stopCollector();  // the DSN now points at a port nobody listens on
    init();
    captureCriticalEvent("test.outbox", "first", {{"n", 1}});
    captureCriticalEvent("test.outbox", "second");
    sentryLogAtLevel("warning", "a line for later");
    EXPECT_FALSE(flushSentry(kFlushMs));
    closeSentry();
    // One file for each of the two events and one for the log lines, which travel together.
    EXPECT_EQ(outboxFiles().size(), 3) << outboxFiles().join(' ').toStdString();
    EXPECT_GE(logs_->count("[Config] Sentry envelope not delivered, status: 0 error:"), 1);

    // Clears the state of the first run, so that the init() below acts as the next start although
    // the process is the same.
    crash::testing::reset();
    ASSERT_TRUE(startCollector());  // a new port: the outbox goes to the DSN of this start
    init();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(flushSentry(kFlushMs));
    QStringList messages;
    for (const QJsonValue& event : events()) {
        messages << event["message"]["formatted"].toString();
    }
    // The outbox is sent oldest first, so the events arrive in the order they were captured.
    EXPECT_EQ(messages, (QStringList{"test.outbox: first", "test.outbox: second"}));
    EXPECT_EQ(events().at(0)["extra"]["n"].toInt(), 1);
    bool lineArrived = false;
    for (const QJsonValue& line : logLines()) {
        lineArrived = lineArrived || line["body"].toString() == "a line for later";
    }
    EXPECT_TRUE(lineArrived);
    // Sent again with a fresh envelope header: this start's DSN and time of sending.
    for (const QJsonValue& envelope : envelopes()) {
        EXPECT_EQ(envelope["header"]["dsn"].toString(), dsn());
    }
    EXPECT_TRUE(outboxFiles().isEmpty());
}

TEST_F(TransportTest, RateLimitHoldsEveryPostUntilRetryAfterHasPassed) {
    ASSERT_TRUE(startCollector());
    // Without a "times" entry the rule answers one post only; the second try of the same envelope
    // is then accepted.
    ASSERT_TRUE(collector_->script(QJsonObject{
        {"path", kPath},
        {"reply", QJsonObject{{"status", 429}, {"headers", QJsonObject{{"Retry-After", "2"}}}}}}));
    init();
    captureCriticalEvent("test.rate_limit", "first");
    // The second event is captured only after the refused try has arrived, so the time of that try
    // can serve as the start of the limit.
    ASSERT_TRUE(waitForPosts(1));
    const double limitedAt = posts().at(0)["time"].toDouble();
    captureCriticalEvent("test.rate_limit", "second");
    sentryLogAtLevel("info", "held line");
    // Waits for nothing, so its result says nothing here and is ignored.
    flushSentry(0);  // hands the log line to the transport as well
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(flushSentry(kFlushMs));

    const QJsonArray all = posts();
    ASSERT_GE(all.size(), 4);  // the refused try, its second try, the second event, the line
    // Starts at 1 because post 0 is the refused try itself. With that one at 10.0 s, no other post
    // may come before 11.95 s; the 0.05 s allows for small differences in timing.
    for (qsizetype i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i]["time"].toDouble(), limitedAt + 2.0 - 0.05) << "post " << i;
    }
    EXPECT_EQ(events().at(0)["message"]["formatted"].toString(), "test.rate_limit: first");
    EXPECT_EQ(logs_->count("[Config] Sentry rate limited, retry after (s): 2"), 1);
}

struct RefusalCase {
    const char* name;
    int status;
};

class Refusal : public TransportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsDroppedNotRetriedAndLaterEnvelopesStillGo) {
    ASSERT_TRUE(startCollector());
    ASSERT_TRUE(collector_->script(QJsonObject{{"path", kPath}, {"status", GetParam().status}}));
    init();
    captureCriticalEvent("test.refused", "first");
    EXPECT_FALSE(flushSentry(kFlushMs));  // answered, but not delivered
    captureCriticalEvent("test.refused", "second");
    // Succeeds although the flush before it failed, so an earlier refusal must not spoil later
    // results.
    EXPECT_TRUE(flushSentry(kFlushMs));
    // Leaves time for an unwanted second try to show up before the posts are counted.
    QThread::msleep(300);

    EXPECT_EQ(postsOf("\"formatted\":\"test.refused: first\""), 1);
    EXPECT_EQ(postsOf("\"formatted\":\"test.refused: second\""), 1);
    const QJsonArray all = events();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0]["message"]["formatted"].toString(), "test.refused: second");
    EXPECT_TRUE(outboxFiles().isEmpty());
    EXPECT_EQ(
        logs_->count(
            QStringLiteral("[Config] Sentry envelope refused, status: %1").arg(GetParam().status)),
        1);
}

INSTANTIATE_TEST_SUITE_P(Rows, Refusal,
                         ::testing::Values(RefusalCase{"bad_request", 400},
                                           RefusalCase{"too_large", 413}),
                         [](const auto& row) { return std::string(row.param.name); });

struct LossCase {
    const char* name;
    QJsonObject rule;  // on the envelope path, until cleared
};

class Loss : public TransportTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(Loss, MovesTheEnvelopeToTheOutbox) {
    ASSERT_TRUE(startCollector());
    // A copy, because the parameter is const. The path and the unlimited repeat are the same for
    // each row and are added here.
    QJsonObject rule = GetParam().rule;
    rule.insert("path", kPath);
    rule.insert("times", -1);
    ASSERT_TRUE(collector_->script(rule));
    init();
    captureCriticalEvent("test.lost", "first");
    EXPECT_FALSE(flushSentry(kFlushMs));
    // Must be cleared before the second event, which is meant to get through.
    ASSERT_TRUE(collector_->clearScript());
    const QString first = "\"formatted\":\"test.lost: first\"";
    EXPECT_EQ(outboxFilesWith(first), 1);
    const int tries = postsOf(first);  // Qt itself sends again after a drop
    EXPECT_GE(tries, 1);
    // The number is compared before and after rather than fixed, since the event's log line may
    // have left a file of its own.
    const qsizetype files = outboxFiles().size();
    captureCriticalEvent("test.lost", "second");
    EXPECT_TRUE(flushSentry(kFlushMs));
    EXPECT_EQ(postsOf(first), tries);  // sent at the next start, not in this run
    EXPECT_EQ(outboxFiles().size(), files);
    EXPECT_EQ(events().size(), 1);
}

// The redirect row shows that a 307 is not followed but treated as a failed delivery, like a 500.
INSTANTIATE_TEST_SUITE_P(
    Rows, Loss,
    ::testing::Values(
        LossCase{"server_error", QJsonObject{{"status", 500}}},
        LossCase{"redirect",
                 QJsonObject{{"reply", QJsonObject{{"status", 307},
                                                   {"headers", QJsonObject{{"Location", "/x"}}}}}}},
        LossCase{"dropped", QJsonObject{{"fault", "drop"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransportTest, HangingCollectorBoundsFlushAndClose) {
    ASSERT_TRUE(startCollector());
    ASSERT_TRUE(collector_->script(
        QJsonObject{{"path", kPath}, {"fault", "stall"}, {"seconds", 60}, {"times", -1}}));
    init();
    captureCriticalEvent("test.hang", "first");
    QElapsedTimer timer;
    timer.start();
    // Bounded by the flush's and the close's own limits, far below the collector's 60 s stall;
    // the margins leave room for a busy machine.
    constexpr qint64 kMargin = 10000;
    EXPECT_FALSE(flushSentry(5000));
    // The lower bound shows that the flush really waited and did not give up early; the 100 ms are
    // slack for the timers.
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 5000 + kMargin);
    timer.restart();
    closeSentry();
    EXPECT_LT(timer.elapsed(), 2000 + kMargin);
    // The abandoned post waits for the next start (beside the event's log line).
    EXPECT_EQ(outboxFilesWith("\"formatted\":\"test.hang: first\""), 1);
}

TEST_F(TransportTest, TransportLinesNeverComeBackAsBreadcrumbs) {
    // The old capture has to go first. In a plain assignment the new one would be constructed
    // before the old one is destroyed, and the old destructor would run last.
    logs_.reset();
    logs_ = std::make_unique<LogCapture>(forwardAsBreadcrumbs());
    ASSERT_TRUE(startCollector());
    ASSERT_TRUE(collector_->script(QJsonObject{{"path", kPath}, {"status", 500}}));
    init();
    captureCriticalEvent("test.guard", "first");
    EXPECT_FALSE(flushSentry(kFlushMs));
    // Makes sure the line that could come back was really written; otherwise the checks below
    // would pass with nothing to find.
    ASSERT_EQ(logs_->count("Sentry envelope not delivered"), 1);
    qWarning() << "an ordinary warning";
    captureCriticalEvent("test.guard", "second");
    ASSERT_TRUE(flushSentry(kFlushMs));

    QStringList crumbs;
    for (const QJsonValue& b : onlyEvent()["breadcrumbs"]["values"].toArray()) {
        crumbs << b["message"].toString();
    }
    // Shows that forwarding works at all, so the absence of the transport's lines means something.
    EXPECT_TRUE(crumbs.contains("an ordinary warning"));
    for (const QString& crumb : crumbs) {
        EXPECT_FALSE(crumb.contains("Sentry envelope")) << crumb.toStdString();
    }
    for (const QJsonValue& line : logLines()) {
        EXPECT_FALSE(line["body"].toString().contains("Sentry envelope"));
    }
}

// A TLS server with a self-signed certificate, on a thread of its own (the test's thread blocks
// in flushes); it counts connections and the request bytes it could read.
class SelfSignedServer {
public:
    // The server was created on thread_ and has to be deleted there, before that thread stops. The
    // isRunning() check matters when start() failed early: context_ would still belong to the
    // calling thread, and a blocking call into one's own thread never returns.
    ~SelfSignedServer() {
        if (thread_.isRunning()) {
            QMetaObject::invokeMethod(
                &context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
            thread_.quit();
            thread_.wait();
        }
    }

    // Makes a key and certificate with the openssl tool, then starts the thread and listens on it.
    // False means that the tool was missing, failed or took over 30 seconds, that the key was
    // unreadable, or that no port was obtained.
    bool start() {
        const QString key = dir_.filePath("key.pem");
        const QString cert = dir_.filePath("cert.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                  "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
        QFile keyFile(key);
        // The order counts: the exit code has a meaning only once the process has finished, and
        // the key file is there to open only after it succeeded.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0 ||
            !keyFile.open(QIODevice::ReadOnly)) {
            return false;
        }
        tls_.setLocalCertificateChain(QSslCertificate::fromPath(cert));
        tls_.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        // Only keeps the server from asking for a client certificate; the client's check of this
        // server is unaffected.
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
        context_.moveToThread(&thread_);
        thread_.start();
        // Blocks until listen() is done, so port_ is already set when it is read below and needs
        // no atomic.
        QMetaObject::invokeMethod(
            &context_, [this] { listen(); }, Qt::BlockingQueuedConnection);
        return port_ != 0;
    }
    quint16 port() const { return port_; }
    int connections() const { return connections_.load(); }
    int requestBytes() const { return requestBytes_.load(); }

private:
    // Runs on thread_, so the server and its sockets belong to that thread and are served while
    // the test is blocked in a flush.
    void listen() {
        server_ = new QSslServer;
        server_->setSslConfiguration(tls_);
        QObject::connect(server_, &QSslServer::startedEncryptionHandshake, &context_,
                         [this] { connections_.fetch_add(1); });
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, &context_, [this] {
            // Takes all waiting connections, as more than one may be ready when the signal is
            // handled; the call returns null when none is left.
            while (QTcpSocket* socket = server_->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, &context_, [this, socket] {
                    requestBytes_.fetch_add(static_cast<int>(socket->readAll().size()));
                });
            }
        });
        // Port 0 lets the system choose a free one. If listening fails, port_ stays 0 and start()
        // returns false.
        if (server_->listen(QHostAddress::LocalHost, 0)) {
            port_ = server_->serverPort();
        }
    }

    QTemporaryDir dir_;
    QSslConfiguration tls_;
    QThread thread_;
    QObject context_;
    QSslServer* server_ = nullptr;
    quint16 port_ = 0;
    // Counted on the server's thread and read from the test's, hence atomic.
    std::atomic<int> connections_{0};
    std::atomic<int> requestBytes_{0};
};

TEST_F(TransportTest, HttpsCollectorWithAnUntrustedCertificateGetsNothing) {
    SelfSignedServer server;
    ASSERT_TRUE(server.start());
    crash::testing::setDsn(
        QStringLiteral("https://%1@127.0.0.1:%2/19").arg(key_).arg(server.port()));
    init();
    captureCriticalEvent("test.tls", "untrusted");
    EXPECT_FALSE(flushSentry(kFlushMs));
    // Proves that the client got as far as the handshake; without a connection, zero request bytes
    // would prove nothing.
    EXPECT_GE(server.connections(), 1);
    EXPECT_EQ(server.requestBytes(), 0);  // no byte of the envelope was readable
    // The status is 0 because a failed handshake leaves no HTTP answer; the error number tells
    // this case from a refused connection.
    EXPECT_GE(logs_->count(QStringLiteral("[Config] Sentry envelope not delivered, status: 0 "
                                          "error: %1")
                               .arg(int(QNetworkReply::SslHandshakeFailedError))),
              1);
    EXPECT_EQ(outboxFilesWith("\"formatted\":\"test.tls: untrusted\""), 1);
}

}  // namespace
