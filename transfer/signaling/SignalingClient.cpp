#include "transfer/signaling/SignalingClient.h"

#include <QAbstractEventDispatcher>
#include <QAbstractSocket>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>
#include <chrono>
#include <thread>
#include <utility>

#include "transfer/protocol/FileProtocol.h"

namespace vesta::transfer {

namespace {

const char* const kOpenFailed = "无法连接信令服务";
const char* const kOpenTimeout = "连接信令服务超时";
const char* const kClosedByServer = "信令连接被服务端关闭";

// How long Close lets a graceful WebSocket close run before it drops the connection.
constexpr int kCloseGraceMs = 2000;
// How much longer than the grace another thread waits for a closing socket's thread before it
// ends the thread's loop itself; and how often it looks whether the application object is gone.
constexpr int kCloseMarginMs = 500;
constexpr int kEndPollMs = 50;

// Largest frame and message taken from the service. A description with all its candidates is a
// few kilobytes; anything past this is not signalling, and the socket is closed at once.
constexpr quint64 kMaxIncomingBytes = 1048576;

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string CompactJson(const QJsonObject& object) {
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string WriteCaBundle() {
    const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    if (certificates.isEmpty()) {
        return {};
    }
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates) {
        pem += certificate.toPem();
    }
    // Lives until the process ends; its destructor removes the file.
    static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vesta-ca-XXXXXX.pem"));
    if (!file.open()) {
        return {};
    }
    const qint64 written = file.write(pem);
    const bool flushed = file.flush();
    const std::string path = file.fileName().toStdString();
    file.close();
    return (written == pem.size() && flushed) ? path : std::string();
}

// The bundle's certificates, read once: parsing them costs far more than a connection.
const QList<QSslCertificate>& CaBundleCertificates() {
    static const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(QString::fromStdString(SystemCaBundlePath()));
    return certificates;
}

}  // namespace

// The WebSocket and the thread whose event loop drives it. Everything that touches the
// QWebSocket runs on that thread; other threads post to it. The socket's signal handlers and the
// end of the thread hold only the shared state, so that they stay sound even when the owner is
// destroyed from inside one of them.
//
// Qt delivers events (posted calls, timers, socket activity) to a thread only while the
// application object exists: once it is gone, as in the console's teardown, which destroys its
// objects after the application, nothing posted to the thread ever runs. The thread's end
// therefore never waits on a delivered event: Shutdown asks for a graceful close while events
// are delivered, waits for it for a bounded time, and otherwise ends the loop directly through
// the thread's QThread, which needs no delivery and holds even for a loop that has not started
// yet.
class SignalingClient::Socket {
public:
    struct Events {
        std::function<void()> onOpen;
        std::function<void(const std::string&)> onError;
        std::function<void()> onClosed;
        std::function<void(const std::string&)> onText;
        // A frame or message past the size cap: the socket closed itself.
        std::function<void()> onTooLarge;
    };

    // tls: the URL is a "wss://" one; plain sockets need no TLS settings.
    Socket(bool tls, bool insecure) : tls_(tls), insecure_(insecure) {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { Run(); });
        ready_.wait(lock, [this] { return started_; });
    }

    ~Socket() {
        Shutdown();
        if (thread_.joinable()) {
            if (OnOwnThread()) {
                thread_.detach();  // destroyed from one of its own handlers; Run ends by itself
            } else {
                EndThread();  // a close begun on the thread itself may still be under way
            }
        }
    }

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool IsOpen() const { return shared_->open.load(); }

    // Installs the events and starts connecting. False when the socket cannot run: its thread
    // got no event loop (there was no application object), or Shutdown has begun.
    bool Open(const QUrl& url, Events events) {
        return Post(
            [shared = shared_, socket = socket_, url, events = std::move(events)]() mutable {
                shared->events = std::move(events);
                socket->open(url);
            });
    }

    void SendText(const std::string& text) {
        Post([socket = socket_, message = FromUtf8(text)] { socket->sendTextMessage(message); });
    }

    // Drops the events and closes the socket; afterwards no event runs and nothing more is
    // sent. Unless called on the socket's thread, waits for the thread to end: for a graceful
    // close (messages posted before still leave, ahead of the close frame) at most the grace
    // time while the application object exists, then the loop is ended directly.
    void Shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (shutDown_) {
                return;
            }
            shutDown_ = true;
        }
        if (socket_ == nullptr) {
            return;  // no loop ran; the thread ends by itself
        }
        if (OnOwnThread()) {
            CloseOnThread();
            return;
        }
        if (QCoreApplication::instance() != nullptr) {
            QMetaObject::invokeMethod(
                socket_, [this] { CloseOnThread(); }, Qt::QueuedConnection);
        }
        EndThread();
    }

private:
    struct Shared {
        Events events;  // used on the socket's thread only
        std::atomic<bool> open{false};

        // The thread's end, guarded by mutex.
        std::mutex mutex;
        std::condition_variable ended;
        QThread* thread = nullptr;  // the socket thread's QThread, valid until finished
        bool finished = false;

        // Ends the loop of a thread still running, whether or not it has entered the loop.
        void Stop() {
            std::lock_guard lock(mutex);
            if (!finished && thread != nullptr) {
                thread->exit();
            }
        }
        void Finish() {
            {
                std::lock_guard lock(mutex);
                finished = true;
                thread = nullptr;
            }
            ended.notify_all();
        }
    };

    bool OnOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // From another thread: lets a close under way on the thread finish within the grace time
    // (no longer once the application object is gone: it then never does), ends the loop if it
    // still runs, and joins the thread.
    void EndThread() {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(kCloseGraceMs + kCloseMarginMs);
        {
            std::unique_lock lock(shared_->mutex);
            while (!shared_->finished && std::chrono::steady_clock::now() < deadline &&
                   QCoreApplication::instance() != nullptr) {
                shared_->ended.wait_for(lock, std::chrono::milliseconds(kEndPollMs));
            }
        }
        shared_->Stop();
        thread_.join();
    }

    // Posting holds mutex_, so that nothing is posted once Shutdown has begun: the socket and
    // its thread may be gone after that.
    template <typename F>
    bool Post(F&& job) {
        std::lock_guard lock(mutex_);
        if (shutDown_ || socket_ == nullptr) {
            return false;
        }
        QMetaObject::invokeMethod(socket_, std::forward<F>(job), Qt::QueuedConnection);
        return true;
    }

    void Run() {
        const std::shared_ptr<Shared> shared = shared_;
        // Makes the thread's event dispatcher, which Qt gives a thread of its own only while
        // the application object exists.
        QEventLoop loop;
        QWebSocket* socket = nullptr;
        if (QAbstractEventDispatcher::instance() != nullptr) {
            socket = new QWebSocket();
            Configure(socket);
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->thread = QThread::currentThread();
        }
        {
            std::lock_guard lock(mutex_);
            loop_ = &loop;
            socket_ = socket;
            started_ = true;
            ready_.notify_all();
        }

        if (socket != nullptr) {
            loop.exec();
        }
        // Only locals from here on: the owner may already be gone (see ~Socket). A loop ended
        // by Stop has not closed the socket: nothing reaches the events any more, and deleting
        // the socket closes its connection.
        shared->events = {};
        shared->open.store(false);
        if (socket != nullptr) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            delete socket;
        }
        shared->Finish();
    }

    void Configure(QWebSocket* socket) {
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
        if (tls_) {
            QSslConfiguration tls = socket->sslConfiguration();
            if (insecure_) {
                tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            } else if (!SystemCaBundlePath().empty()) {
                tls.setCaCertificates(CaBundleCertificates());
            }
            socket->setSslConfiguration(tls);
        }

        // Each handler calls a copy of its event: the event may be dropped while it runs.
        const std::shared_ptr<Shared> shared = shared_;
        QObject::connect(socket, &QWebSocket::connected, socket, [shared] {
            shared->open.store(true);
            if (auto event = shared->events.onOpen) {
                event();
            }
        });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         socket, [shared, socket](QAbstractSocket::SocketError) {
                             if (auto event = shared->events.onError) {
                                 event(ToUtf8(socket->errorString()));
                             }
                         });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [shared, socket] {
            shared->open.store(false);
            // The socket closes with this code when a frame or message passes the cap.
            if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
                if (auto event = shared->events.onTooLarge) {
                    event();
                }
            }
            // A refused connection reports its disconnection before its error; the closed
            // event goes after whatever the socket reports in the same turn, so that the
            // error, which says why, settles the opening first.
            QMetaObject::invokeMethod(
                socket,
                [shared] {
                    if (auto event = shared->events.onClosed) {
                        event();
                    }
                },
                Qt::QueuedConnection);
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [shared](const QString& message) {
                             if (auto event = shared->events.onText) {
                                 event(ToUtf8(message));
                             }
                         });
    }

    void CloseOnThread() {
        shared_->events = {};
        shared_->open.store(false);
        QEventLoop* loop = loop_;
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            // Let queued messages and the close frame leave before the thread ends.
            QObject::connect(socket_, &QWebSocket::disconnected, loop, &QEventLoop::quit);
            QTimer::singleShot(kCloseGraceMs, loop, &QEventLoop::quit);
            socket_->close();
        } else {
            socket_->abort();
            loop->quit();
        }
    }

    const bool tls_;
    const bool insecure_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex mutex_;  // guards shutDown_ and the start-up hand-over
    std::condition_variable ready_;
    bool started_ = false;
    bool shutDown_ = false;
    std::thread thread_;
    // Lives on thread_ and is deleted when thread_ ends; null when the thread got no loop.
    QWebSocket* socket_ = nullptr;
    QEventLoop* loop_ = nullptr;  // lives on thread_
};

QString BuildSignalingUrl(std::string baseAddress, std::string code, SignalingClient::Role role) {
    QString url = FromUtf8(baseAddress).trimmed();
    if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        url.replace(0, 8, QStringLiteral("wss://"));
    } else if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        url.replace(0, 7, QStringLiteral("ws://"));
    } else if (!url.contains(QStringLiteral("://"))) {
        url.prepend(QStringLiteral("ws://"));
    }
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    // The code is outside input: encoded so that it cannot add query keys or a fragment.
    url += QStringLiteral("/api/ws/webrtc?code=");
    url += QString::fromLatin1(QByteArray::fromStdString(code).toPercentEncoding());
    url += QStringLiteral("&role=");
    url +=
        role == SignalingClient::kReceiver ? QStringLiteral("receiver") : QStringLiteral("sender");
    url += QStringLiteral("&channel=shared");
    return url;
}

const std::string& SystemCaBundlePath() {
    static const std::string path = WriteCaBundle();  // thread-safe one-time initialisation
    return path;
}

SignalingClient::SignalingClient(const std::string& baseAddress, const std::string& code, Role role,
                                 bool insecure, Handlers handlers)
    : url_(ToUtf8(BuildSignalingUrl(baseAddress, code, role))),
      handlers_(std::move(handlers)),
      socket_(std::make_shared<Socket>(
          QString::fromStdString(url_).startsWith(QLatin1String("wss://"), Qt::CaseInsensitive),
          insecure)) {}

SignalingClient::~SignalingClient() {
    Close();
    socket_.reset();
}

bool SignalingClient::Open(int timeoutSec, std::string* error) {
    if (closed_.load()) {
        *error = kOpenFailed;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (settled_ && !opened_) {  // aborted before it began
            *error = error_.empty() ? std::string(kOpenFailed) : error_;
            return false;
        }
    }
    Socket::Events events;
    events.onOpen = [this] { OnSocketOpen(); };
    events.onError = [this](const std::string& text) { OnSocketError(text); };
    events.onClosed = [this] { OnSocketClosed(); };
    events.onText = [this](const std::string& text) { HandleText(text); };
    events.onTooLarge = [this] { OnSocketTooLarge(); };
    if (!socket_->Open(QUrl(FromUtf8(url_), QUrl::StrictMode), std::move(events))) {
        *error = kOpenFailed;
        return false;
    }

    std::unique_lock lock(mutex_);
    if (timeoutSec > 0) {
        condition_.wait_for(lock, std::chrono::seconds(timeoutSec), [this] { return settled_; });
    }
    if (!settled_) {
        *error = kOpenTimeout;
        return false;
    }
    if (opened_) {
        return true;
    }
    *error = error_.empty() ? std::string(kOpenFailed) : error_;
    return false;
}

void SignalingClient::AbortOpen(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (settled_) {
            return;
        }
        error_ = text.empty() ? std::string(kOpenFailed) : text;
        settled_ = true;
    }
    condition_.notify_all();
}

void SignalingClient::OnSocketOpen() {
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
        settled_ = true;
    }
    condition_.notify_all();
}

void SignalingClient::OnSocketError(const std::string& text) {
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        opened = opened_;
    }
    if (opened) {
        // The connection to the service broke (the service died, or the network between us):
        // the closing that follows reaches onClosed, as a close by the service does. The
        // socket's own words go to the log only; they are no text for the user.
        if (handlers_.onLog) {
            handlers_.onLog("signaling: connection lost: " + text);
        }
        return;
    }
    // The socket's words (Qt's, in English) are the detail of our own text, as the room
    // client's are.
    ReportError(text.empty() ? text : kOpenFailed + std::string(": ") + text);
}

void SignalingClient::ReportError(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (!settled_) {
            error_ = text.empty() ? std::string(kOpenFailed) : text;
            settled_ = true;
        }
    }
    condition_.notify_all();
    if (handlers_.onError) {
        handlers_.onError(text);
    }
}

void SignalingClient::OnSocketTooLarge() {
    if (handlers_.onLog) {
        handlers_.onLog("signaling: a frame or message passed " +
                        std::to_string(kMaxIncomingBytes) + " bytes; connection closed");
    }
    ReportError(kNetworkErrorText + std::string(": signalling message too large"));
}

void SignalingClient::OnSocketClosed() {
    {
        std::lock_guard lock(mutex_);
        if (!settled_) {
            error_ = kClosedByServer;
            settled_ = true;
        }
    }
    condition_.notify_all();
    if (handlers_.onClosed) {
        handlers_.onClosed();
    }
}

void SignalingClient::HandleText(const std::string& text) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return;
    }
    const QJsonObject message = doc.object();
    const QString type = message.value(QStringLiteral("type")).toString();
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    if (handlers_.onLog) {
        handlers_.onLog("signaling <- " + ToUtf8(type));
    }
    auto field = [&payload](const char* key) {
        return ToUtf8(payload.value(QLatin1String(key)).toString());
    };

    if (type == QLatin1String("error")) {
        if (handlers_.onError) {
            const std::string text2 = ToUtf8(message.value(QStringLiteral("message")).toString());
            handlers_.onError(text2.empty() ? std::string("信令服务拒绝了连接") : text2);
        }
    } else if (type == QLatin1String("peer-joined")) {
        if (handlers_.onPeerJoined) {
            handlers_.onPeerJoined(field("role"));
        }
    } else if (type == QLatin1String("offer") || type == QLatin1String("answer")) {
        const std::string sdp = field("sdp");
        if (!sdp.empty() && handlers_.onDescription) {
            handlers_.onDescription(ToUtf8(type), sdp);
        }
    } else if (type == QLatin1String("ice-candidate")) {
        const std::string candidate = field("candidate");
        if (!candidate.empty() && handlers_.onCandidate) {
            handlers_.onCandidate(candidate, field("sdpMid"));
        }
    } else if (type == QLatin1String("disconnection")) {
        if (handlers_.onDisconnection) {
            const std::string reason = field("message");
            handlers_.onDisconnection(reason.empty() ? std::string("对方已断开连接") : reason);
        }
    }
}

void SignalingClient::Send(const std::string& text) {
    if (closed_.load() || !socket_ || !socket_->IsOpen()) {
        return;
    }
    socket_->SendText(text);
}

void SignalingClient::SendDescription(const std::string& type, const std::string& sdp) {
    if (handlers_.onLog) {
        handlers_.onLog("signaling -> " + type);
    }
    const QString typeText = FromUtf8(type);
    QJsonObject payload{{QStringLiteral("type"), typeText}, {QStringLiteral("sdp"), FromUtf8(sdp)}};
    Send(CompactJson({{QStringLiteral("type"), typeText}, {QStringLiteral("payload"), payload}}));
}

void SignalingClient::SendCandidate(const std::string& candidate, const std::string& mid) {
    QJsonObject payload{{QStringLiteral("candidate"), FromUtf8(candidate)},
                        {QStringLiteral("sdpMid"), FromUtf8(mid)},
                        {QStringLiteral("sdpMLineIndex"), 0}};
    Send(CompactJson({{QStringLiteral("type"), QStringLiteral("ice-candidate")},
                      {QStringLiteral("payload"), payload}}));
}

void SignalingClient::SendDisconnection(const std::string& text) {
    QJsonObject payload{{QStringLiteral("reason"), FromUtf8(text)}};
    Send(CompactJson({{QStringLiteral("type"), QStringLiteral("disconnection")},
                      {QStringLiteral("payload"), payload}}));
}

void SignalingClient::SendRaw(const std::string& text) {
    Send(text);
}

void SignalingClient::Close() {
    if (closed_.exchange(true)) {
        return;
    }
    if (socket_) {
        socket_->Shutdown();
    }
}

}  // namespace vesta::transfer
