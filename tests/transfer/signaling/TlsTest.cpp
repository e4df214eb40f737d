// TLS of the room and signalling clients: a certificate the system does not trust is refused,
// unless the client was made insecure on purpose.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>
#include <string>

#include "transfer/signaling/RoomClient.h"
#include "transfer/signaling/SignalingClient.h"

namespace vesta::transfer {
namespace {

// An HTTPS server answering every request with one JSON body, and a secure WebSocket server
// accepting every client, both with a self-signed certificate, on a thread of their own (the
// clients block their caller while they wait).
class SelfSignedServers {
public:
    // Makes a throwaway key and certificate, loads them into tls_, then starts the thread and
    // opens both servers on it. On failure it returns false with the reason in error.
    bool Start(std::string* error) {
        if (!dir_.isValid()) {
            *error = "no temporary folder";
            return false;
        }
        const QString key = dir_.filePath("key.pem");
        const QString cert = dir_.filePath("cert.pem");
        QProcess openssl;
        // With -nodes the key file is written unencrypted, so QSslKey can read it without a
        // passphrase; -subj keeps openssl from asking for a name on its input.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                  "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
        // waitForFinished is also false when openssl could not be started, so a machine without it
        // ends here too.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            *error = "openssl could not make a certificate";
            return false;
        }
        QFile keyFile(key);
        if (!keyFile.open(QIODevice::ReadOnly)) {
            *error = "no key";
            return false;
        }
        tls_.setLocalCertificateChain(QSslCertificate::fromPath(cert));
        tls_.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        // This concerns only the servers, which ask no client for a certificate; whether a client
        // checks theirs is up to the client.
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);

        // The servers' TLS runs OpenSSL on this thread, which gives it an error queue of its
        // own. OpenSSL frees that when the thread exits, but wait() may return (and the test
        // process end) before then; freed as the thread finishes, nothing is left behind.
        QObject::connect(
            &thread_, &QThread::finished, &thread_, [] { OPENSSL_thread_stop(); },
            Qt::DirectConnection);
        thread_.start();
        // A call invoked on context_ runs in the event loop of the thread it belongs to. Without
        // the move, Listen would not run on thread_.
        context_.moveToThread(&thread_);
        // Blocks until Listen has returned, so both ports are already written when they are read
        // below and need no lock.
        QMetaObject::invokeMethod(
            &context_, [this] { Listen(); }, Qt::BlockingQueuedConnection);
        if (httpPort_ == 0 || wsPort_ == 0) {
            *error = "cannot listen";
            return false;
        }
        return true;
    }

    ~SelfSignedServers() {
        // The servers live on thread_ and must be deleted there, while its event loop still runs;
        // hence the blocking call before quit(). Deleting them also deletes the client sockets,
        // which are their children.
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                http_.reset();
                ws_.reset();
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    int httpPort() const { return httpPort_; }
    int wsPort() const { return wsPort_; }

private:
    // Must run on thread_: a Qt object belongs to the thread that creates it, and the servers'
    // signals are handled there. A port stays 0 if its server cannot listen.
    void Listen() {
        http_ = std::make_unique<QSslServer>();
        http_->setSslConfiguration(tls_);
        // QSslServer queues a connection only once its handshake is done, so a client that refuses
        // the certificate need never show up here.
        QObject::connect(http_.get(), &QTcpServer::pendingConnectionAvailable, http_.get(), [this] {
            while (QTcpSocket* socket = http_->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // Peeking leaves the bytes in the socket, so a request header arriving in
                    // pieces is looked at from its start each time. Nothing is answered until the
                    // blank line that ends the header is there.
                    if (!socket->peek(1 << 16).contains("\r\n\r\n")) {
                        return;
                    }
                    const QByteArray body = R"({"exists":true,"sender_online":true})";
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Connection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the pending reply has been written, as the Connection:
                    // close header promises.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, so runs side by side do not collide.
        if (http_->listen(QHostAddress::LocalHost, 0)) {
            httpPort_ = http_->serverPort();
        }
        ws_ = std::make_unique<QWebSocketServer>("tls-test", QWebSocketServer::SecureMode);
        ws_->setSslConfiguration(tls_);
        QObject::connect(ws_.get(), &QWebSocketServer::newConnection, ws_.get(), [this] {
            while (QWebSocket* socket = ws_->nextPendingConnection()) {
                // QWebSocketServer leaves its sockets to the caller, unlike QTcpServer. As a child
                // of the server each one stays open until ws_ is reset.
                socket->setParent(ws_.get());
            }
        });
        if (ws_->listen(QHostAddress::LocalHost, 0)) {
            wsPort_ = ws_->serverPort();
        }
    }

    QTemporaryDir dir_;
    QSslConfiguration tls_ = QSslConfiguration::defaultConfiguration();
    QThread thread_;
    QObject context_;
    std::unique_ptr<QSslServer> http_;
    std::unique_ptr<QWebSocketServer> ws_;
    int httpPort_ = 0;
    int wsPort_ = 0;
};

// One pair of servers serves the whole suite, so openssl runs once and not for each test.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        servers_ = new SelfSignedServers();
        std::string error;
        if (!servers_->Start(&error)) {
            FAIL() << error;
        }
    }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }
    // A failed ASSERT here keeps the test body from running against a server that never listened.
    void SetUp() override {
        ASSERT_NE(servers_, nullptr);
        ASSERT_GT(servers_->httpPort(), 0);
    }

    static SelfSignedServers* servers_;
};

SelfSignedServers* TlsTest::servers_ = nullptr;

TEST_F(TlsTest, RoomClientVerifiesCertificatesUnlessInsecure) {
    const std::string base = "https://127.0.0.1:" + std::to_string(servers_->httpPort());
    RoomStatus status;
    std::string error;
    RoomClient verifying(base, false);
    EXPECT_FALSE(verifying.QueryRoom("1", &status, &error));
    const std::string prefix = "无法连接文件传输服务: ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    // The server's body says that the room exists, so false here shows that no reply got through
    // to the caller.
    EXPECT_FALSE(status.exists);
    // Tells a refused certificate from other connection failures, such as a closed port, which
    // would carry the same prefix.
    EXPECT_NE(error.find("self-signed"), std::string::npos) << error;
    RoomClient insecure(base, true);
    error.clear();
    // Only the flag differs from the query above, so success here shows that the certificate was
    // what stopped it.
    ASSERT_TRUE(insecure.QueryRoom("1", &status, &error)) << error;
    EXPECT_TRUE(status.exists);
    EXPECT_TRUE(status.senderOnline);
}

TEST_F(TlsTest, SignalingClientVerifiesCertificatesUnlessInsecure) {
    const std::string base = "https://127.0.0.1:" + std::to_string(servers_->wsPort());
    std::string error;
    SignalingClient verifying(base, "1", SignalingClient::kSender, false, {});
    EXPECT_FALSE(verifying.Open(10, &error));
    EXPECT_FALSE(error.empty());
    // This is the timeout text: a refusal has to be reported as such, not turn up as a wait that
    // ran out.
    EXPECT_NE(error, "连接信令服务超时");
    EXPECT_NE(error.find("self-signed"), std::string::npos) << error;
    verifying.Close();

    SignalingClient insecure(base, "1", SignalingClient::kSender, true, {});
    error.clear();
    EXPECT_TRUE(insecure.Open(10, &error)) << error;
    insecure.Close();
}

}  // namespace
}  // namespace vesta::transfer
