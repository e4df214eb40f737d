// Transport half of the realtime client: socket, opening handshake, framing, keep-alive and
// reconnection. The Pusher messages are handled in PusherProtocol.cpp.
#include "core/api/realtime/SoketiClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "common/Version.h"

namespace vesta {

namespace {

// Checked against all bytes not yet parsed. It has to stay above kMaxFrameLength plus the 10-byte
// longest header, or a permitted frame could never gather completely in the buffer.
constexpr qsizetype kMaxReadBuffer = 8 * 1024 * 1024;
// Compared with the length a frame announces, so an oversized frame is refused from its header,
// before its payload is collected.
constexpr quint64 kMaxFrameLength = 4 * 1024 * 1024;
// Limits the sum of all fragments of one message; without it, many small continuation frames could
// grow fragment_buffer_ without end.
constexpr qsizetype kMaxMessageLength = 4 * 1024 * 1024;
// Fixed by RFC 6455: both sides append it to the handshake key before hashing, so any change here
// makes each handshake fail.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Bit 0x08 separates control frames (8, 9, 10) from data frames, and ProcessFrames relies on that.
// Opcodes without a constant here end in the default branch of HandleFrame.
constexpr int kOpContinuation = 0;
constexpr int kOpText = 1;
constexpr int kOpClose = 8;
constexpr int kOpPing = 9;
constexpr int kOpPong = 10;

// Expects the scheme in lower case. Connecting and the Host header both use it, so they agree on
// when a port counts as the default.
int DefaultPort(const QString& scheme) {
    return scheme == QLatin1String("wss") ? 443 : 80;
}

}  // namespace

// Registers the two signal argument types so that queued connections can carry them. The timers
// are only created here; Start and ScheduleReconnect arm them.
SoketiClient::SoketiClient(QObject* parent) : ActiveNotify(parent) {
    qRegisterMetaType<SoketiConnectionState>("vesta::SoketiConnectionState");
    qRegisterMetaType<SoketiEvent>("vesta::SoketiEvent");

    reconnect_timer_ = new QTimer(this);
    reconnect_timer_->setObjectName(QStringLiteral("reconnectTimer"));
    reconnect_timer_->setSingleShot(true);
    connect(reconnect_timer_, &QTimer::timeout, this, &SoketiClient::HandleReconnectTimeout);

    activity_timer_ = new QTimer(this);
    activity_timer_->setObjectName(QStringLiteral("activityTimer"));
    activity_timer_->setSingleShot(false);
    activity_timer_->setInterval(timing_.activity_check_interval_ms);
    connect(activity_timer_, &QTimer::timeout, this, &SoketiClient::HandleActivityTimeout);
}

// Stop runs while the object is still a whole SoketiClient, so receivers can still get
// Disconnected and the final state change during destruction.
SoketiClient::~SoketiClient() {
    Stop();
}

// The old connection is stopped before the values change, because BeginWebSocketHandshake builds
// its URL anew from these members and would otherwise mix the new address with the old socket.
// Stop clears running_, hence the copy taken first.
void SoketiClient::Configure(const QUrl& url, const QString& application_key) {
    const bool was_running = running_;
    if (was_running) {
        Stop();
    }
    server_url_ = url;
    application_key_ = application_key.trimmed();
    if (was_running) {
        Start();
    }
}

// May be called repeatedly. While a reconnect delay is pending there is no socket, so the call
// cancels the delay and connects at once.
void SoketiClient::Start() {
    running_ = true;
    reconnect_timer_->stop();
    if (!activity_timer_->isActive()) {
        activity_timer_->start();
    }
    // The socket test also covers a reconnection attempt already under way, whose state,
    // Reconnecting, is not in the list.
    if (socket_ != nullptr || state_ == SoketiConnectionState::Connecting ||
        state_ == SoketiConnectionState::Handshaking ||
        state_ == SoketiConnectionState::Connected) {
        return;
    }
    ConnectSocket();
}

// running_ is cleared first so that nothing below can schedule a reconnect. Disconnected is
// emitted from any state but Disconnected, so a receiver may get it for an attempt that never
// reached Connected.
void SoketiClient::Stop() {
    running_ = false;
    reconnect_timer_->stop();
    activity_timer_->stop();
    reconnect_attempts_ = 0;
    ResetSocket();
    if (state_ != SoketiConnectionState::Disconnected) {
        emit Disconnected();
    }
    SetConnectionState(SoketiConnectionState::Disconnected);
}

bool SoketiClient::IsConnected() const {
    return state_ == SoketiConnectionState::Connected;
}

void SoketiClient::SetTiming(const SoketiTiming& timing) {
    timing_ = timing;
    // An interval of 0 would make the timer fire on every pass of the event loop, hence the
    // minimum of 1 ms.
    activity_timer_->setInterval(std::max(1, timing_.activity_check_interval_ms));
}

QUrl SoketiClient::WebSocketUrl() const {
    QUrl url = server_url_;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (scheme == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    }
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path == QLatin1String("/")) {
        path = QStringLiteral("/app/%1").arg(application_key_);
    } else {
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        path += QStringLiteral("/app/") + application_key_;
    }
    // The path is set as decoded text, so a percent sign in the key is encoded and not taken for
    // the start of an escape.
    url.setPath(path, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QStringLiteral("7"));
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("vesta-core"));
    query.addQueryItem(QStringLiteral("version"), QString::fromStdString(GetVestaVersion()));
    url.setQuery(query);
    return url;
}

// Opens one connection attempt, for Start and for the reconnect timer. A bad URL, key or scheme
// ends in Disconnected without a scheduled retry, since the same values would fail again.
void SoketiClient::ConnectSocket() {
    if (!running_) {
        return;
    }
    if (!server_url_.isValid() || application_key_.isEmpty()) {
        EmitError(Notification::kSoketiInvalidConfig);
        SetConnectionState(SoketiConnectionState::Disconnected);
        return;
    }
    const QUrl url = WebSocketUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) {
        EmitError(Notification::kSoketiUnsupportedScheme);
        SetConnectionState(SoketiConnectionState::Disconnected);
        return;
    }
    tls_ = scheme == QLatin1String("wss");
    if (!tls_) {
        EmitWarning(Notification::kSoketiInsecureConnection);
    }

    ResetSocket();
    // The local pointer identifies this attempt. Signals sent below can re-enter the client and
    // clear or replace socket_, so it is compared again before connecting.
    auto* const socket = new QSslSocket(this);
    socket_ = socket;
    handshake_complete_ = false;
    read_buffer_.clear();
    fragment_opcode_ = 0;
    fragment_buffer_.clear();
    handshake_key_.clear();

    connect(socket_, &QSslSocket::readyRead, this, &SoketiClient::HandleSocketReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &SoketiClient::HandleSocketDisconnected);
    // On a TLS socket this signal comes when TCP is up but before encryption, so only plain
    // connections start the handshake here; "wss" waits for the encrypted signal.
    connect(socket_, &QSslSocket::connected, this, [this] {
        if (!tls_ && socket_ != nullptr && !handshake_complete_) {
            BeginWebSocketHandshake();
        }
    });
    connect(socket_, &QSslSocket::encrypted, this, &SoketiClient::HandleSocketReadyForHandshake);
    connect(socket_, &QSslSocket::errorOccurred, this, &SoketiClient::HandleSocketError);
    // Certificate errors are not ignored: they are joined into one notice and the attempt is
    // dropped as a transport loss.
    connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        texts.reserve(errors.size());
        for (const QSslError& error : errors) {
            texts.append(error.errorString());
        }
        HandleTransportLoss(texts.join(QStringLiteral("; ")), true);
    });

    // ScheduleReconnect has already raised the counter when a retry gets here, so only an attempt
    // with a zero counter is announced as Connecting.
    SetConnectionState(reconnect_attempts_ > 0 ? SoketiConnectionState::Reconnecting
                                               : SoketiConnectionState::Connecting);

    const quint16 port = static_cast<quint16>(url.port(DefaultPort(scheme)));
    const QString host = url.host(QUrl::FullyDecoded);
    if (socket_ != socket) {
        return;  // a receiver of the state change stopped or restarted the client
    }
    if (tls_) {
        socket_->connectToHostEncrypted(host, port, QIODevice::ReadWrite,
                                        QAbstractSocket::AnyIPProtocol);
    } else {
        socket_->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    }
}

void SoketiClient::HandleSocketReadyForHandshake() {
    if (socket_ != nullptr && !handshake_complete_) {
        BeginWebSocketHandshake();
    }
}

// Sends the HTTP upgrade request. The key is kept in handshake_key_ because
// ProcessHandshakeResponse computes the expected answer from it.
void SoketiClient::BeginWebSocketHandshake() {
    if (socket_ == nullptr) {
        return;
    }
    const QUrl url = WebSocketUrl();
    const QString scheme = url.scheme().toLower();
    const int port = url.port(DefaultPort(scheme));
    QString host = url.host(QUrl::FullyDecoded);
    // QUrl returns an IPv6 host without brackets, but the Host header needs them: "::1" with port
    // 8080 becomes "[::1]:8080".
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6 literal
    }
    if (port != DefaultPort(scheme)) {
        host += QLatin1Char(':') + QString::number(port);
    }

    // Four 32-bit words give the 16 random bytes RFC 6455 asks for, 24 characters in base64.
    quint32 random[4];
    QRandomGenerator::global()->fillRange(random);
    handshake_key_ = QByteArray(reinterpret_cast<const char*>(random), sizeof(random)).toBase64();

    // The encoded form keeps spaces and other reserved characters from breaking the request line.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        target += '?' + query.toUtf8();
    }

    QByteArray request;
    request += "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + host.toUtf8() + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + handshake_key_ + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "\r\n";

    // A full count means that the socket has taken the bytes into its buffer, not that the server
    // has them; later failures arrive through the socket's signals.
    if (socket_->write(request) == request.size()) {
        SetConnectionState(SoketiConnectionState::Handshaking);
        return;
    }
    EmitError(Notification::kSoketiFailedToSendHandshake);
    HandleTransportLoss({}, false);
}

// Collects bytes and passes them to the handshake or the frame parser. The server may send its
// first frames together with the handshake response, so a completed handshake goes straight on to
// ProcessFrames with what is left in the buffer.
void SoketiClient::HandleSocketReadyRead() {
    if (socket_ == nullptr) {
        return;
    }
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty()) {
        return;
    }
    read_buffer_.append(bytes);
    TouchActivity();
    if (read_buffer_.size() > kMaxReadBuffer) {
        FailTransport(Notification::kSoketiWebSocketFrameTooLarge);
        return;
    }
    if (handshake_complete_) {
        ProcessFrames();
    } else if (ProcessHandshakeResponse()) {
        ProcessFrames();
    }
}

// Returns false both while the header block is incomplete and after a failure. The caller need not
// tell them apart, as a failure has already reset the socket and the buffer.
bool SoketiClient::ProcessHandshakeResponse() {
    const qsizetype end = read_buffer_.indexOf("\r\n\r\n");
    if (end < 0) {
        return false;
    }
    const QByteArray head = read_buffer_.left(end);
    // Removes the head and its blank line only, so that any bytes after it remain as the start of
    // the frame stream.
    read_buffer_.remove(0, end + 4);

    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // "HTTP/1.1 101 Switching Protocols" then yields "101" as its second part.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || status.at(1) != "101") {
        FailTransport(Notification::kSoketiHandshakeStatusError);
        return false;
    }
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        // Header names are matched without regard to case. When a name is repeated, the last value
        // wins.
        headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const QByteArray expected =
        QCryptographicHash::hash(handshake_key_ + kWebSocketGuid, QCryptographicHash::Sha1)
            .toBase64();
    // Connection may hold a list such as "keep-alive, Upgrade", so it is searched, while the
    // accept value is base64 and must match exactly, case included.
    if (headers.value("upgrade").toLower() == "websocket" &&
        headers.value("connection").toLower().contains("upgrade") &&
        headers.value("sec-websocket-accept") == expected) {
        // Only the WebSocket layer is open now. The state stays Handshaking, so the keep-alive
        // check remains idle for the moment.
        handshake_complete_ = true;
        TouchActivity();
        return true;
    }
    FailTransport(Notification::kSoketiInvalidHandshake);
    return false;
}

// Takes complete frames off the front of read_buffer_ until it is empty or ends inside a frame. An
// early return for missing bytes removes nothing, so the next read parses that frame again from
// its first byte.
void SoketiClient::ProcessFrames() {
    while (!read_buffer_.isEmpty()) {
        const qsizetype available = read_buffer_.size();
        if (available < 2) {
            return;
        }
        const auto first = static_cast<quint8>(read_buffer_.at(0));
        const auto second = static_cast<quint8>(read_buffer_.at(1));
        // The 0x70 bits belong to extensions, and the request offers none. Bit 0x80 of the second
        // byte marks a masked payload, which RFC 6455 forbids for servers.
        if ((first & 0x70) != 0 || (second & 0x80) != 0) {
            FailTransport(Notification::kSoketiUnsupportedWebSocketFrame);
            return;
        }
        // Values up to 125 are the length itself; 126 and 127 announce a 2-byte or 8-byte
        // big-endian length. The bytes 81 7E 01 00 give length 256 and header 4, so the frame
        // takes 260 bytes.
        quint64 length = second & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (available < 4) {
                return;
            }
            length = qFromBigEndian<quint16>(read_buffer_.constData() + 2);
            header = 4;
        } else if (length == 127) {
            if (available < 10) {
                return;
            }
            length = qFromBigEndian<quint64>(read_buffer_.constData() + 2);
            header = 10;
        }
        // Must come before the cast below: a 64-bit length from the wire could turn negative or
        // overflow the sum.
        if (length > kMaxFrameLength) {
            FailTransport(Notification::kSoketiWebSocketFrameTooLarge);
            return;
        }
        const qsizetype frame_size = header + static_cast<qsizetype>(length);
        if (available < frame_size) {
            return;
        }
        // The payload is copied and the frame removed before it is handled, since the handler can
        // reset the connection and clear the buffer.
        const QByteArray payload = read_buffer_.mid(header, static_cast<qsizetype>(length));
        read_buffer_.remove(0, frame_size);
        TouchActivity();

        const int opcode = first & 0x0F;
        const bool fin = (first & 0x80) != 0;
        bool go_on = true;
        // Control frames may arrive between the fragments of a message, so they leave the fragment
        // state alone. A text frame "ab" without FIN, a ping and a final continuation "cd" give a
        // pong first and then the text "abcd".
        if ((opcode & 0x08) == 0) {
            if (opcode == kOpContinuation) {
                // Zero means that no fragmented message is open. It can serve as the mark because
                // opcode 0 itself never starts a message.
                if (fragment_opcode_ == 0) {
                    FailTransport(Notification::kSoketiUnsupportedWebSocketFrame);
                    return;
                }
                if (fragment_buffer_.size() + payload.size() > kMaxMessageLength) {
                    FailTransport(Notification::kSoketiWebSocketFrameTooLarge);
                    return;
                }
                fragment_buffer_.append(payload);
                if (fin) {
                    // The fragment state is copied out and cleared before the call, so the message
                    // can be handled without touching state that a reset may have renewed.
                    const int message_opcode = fragment_opcode_;
                    const QByteArray message = fragment_buffer_;
                    fragment_opcode_ = 0;
                    fragment_buffer_.clear();
                    go_on = HandleFrame(message_opcode, message);
                }
            } else if (fragment_opcode_ != 0) {
                FailTransport(Notification::kSoketiUnsupportedWebSocketFrame);
                return;
            } else if (!fin) {
                // Continuations carry opcode 0, so the type is remembered from the first fragment.
                // An unsupported type is refused only once the message is complete.
                fragment_opcode_ = opcode;
                fragment_buffer_ = payload;
            } else {
                go_on = HandleFrame(opcode, payload);
            }
        } else {
            go_on = HandleFrame(opcode, payload);
        }
        // False means that the transport has been torn down. Text frames return true in any case;
        // if handling one drops the connection, ResetSocket has emptied the buffer and the loop
        // ends by its own condition.
        if (!go_on) {
            return;
        }
    }
}

// Returns whether parsing may go on. A pong needs no action, since its arrival has already
// restarted the activity clock, and a close frame counts as a transport loss, followed by a
// reconnect while running.
bool SoketiClient::HandleFrame(int opcode, const QByteArray& payload) {
    switch (opcode) {
        case kOpText:
            HandleTextMessage(payload);
            return true;
        case kOpPing:
            return SendFrame(kOpPong, payload);
        case kOpPong:
            return true;
        case kOpClose:
            HandleTransportLoss({}, false);
            return false;
        default:
            FailTransport(Notification::kSoketiUnsupportedWebSocketOpcode);
            return false;
    }
}

// Writes one unfragmented, masked frame; RFC 6455 requires masking from clients. On a failed write
// the transport is already reset when false comes back, so callers must stop using the connection.
bool SoketiClient::SendFrame(int opcode, const QByteArray& payload) {
    if (socket_ == nullptr) {
        return false;
    }
    const qsizetype length = payload.size();
    QByteArray frame;
    // The longest header takes 14 bytes: 2 fixed, 8 for the length and 4 for the mask.
    frame.reserve(length + 16);
    frame.append(static_cast<char>(0x80 | (opcode & 0x0F)));
    // The length byte carries the mask bit 0x80, so the markers 126 and 127 become 0xFE and 0xFF.
    // A payload of 5 bytes gives 0x85, one of 300 gives FE 01 2C.
    if (length <= 125) {
        frame.append(static_cast<char>(length | 0x80));
    } else if (length <= 65535) {
        frame.append(static_cast<char>(0xFE));
        char be[2];
        qToBigEndian<quint16>(static_cast<quint16>(length), be);
        frame.append(be, 2);
    } else {
        frame.append(static_cast<char>(0xFF));
        char be[8];
        qToBigEndian<quint64>(static_cast<quint64>(length), be);
        frame.append(be, 8);
    }
    // Each frame gets a fresh mask. The byte order of the word does not matter, because the same
    // four bytes are sent and applied.
    const quint32 mask_word = QRandomGenerator::global()->generate();
    char mask[4];
    std::memcpy(mask, &mask_word, sizeof(mask));
    frame.append(mask, 4);
    const qsizetype start = frame.size();
    frame.resize(start + length);
    const char* in = payload.constData();
    char* out = frame.data() + start;
    for (qsizetype i = 0; i < length; ++i) {
        out[i] = static_cast<char>(in[i] ^ mask[i % 4]);
    }
    if (socket_->write(frame) == frame.size()) {
        return true;
    }
    FailTransport(Notification::kSoketiSocketWriteFailed);
    return false;
}

bool SoketiClient::SendJsonMessage(const QJsonObject& message) {
    return SendFrame(kOpText, QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// Reached only when the connection ends from outside: ResetSocket cuts the signal connections
// before it aborts a socket.
void SoketiClient::HandleSocketDisconnected() {
    HandleTransportLoss({}, false);
}

void SoketiClient::HandleSocketError() {
    if (socket_ == nullptr) {
        return;
    }
    // The text is taken before the loss is handled, because that gives the socket up.
    const QString text = socket_->errorString().trimmed();
    if (text.isEmpty()) {
        FailTransport(Notification::kSoketiSocketError);
        return;
    }
    HandleTransportLoss(text, true);
}

// Reports a coded error and then drops the connection with reporting off, so that one failure
// gives one notice.
void SoketiClient::FailTransport(Notification::NotificationCode code) {
    EmitError(code);
    HandleTransportLoss({}, false);
}

// The common path for each lost or refused connection. ResetSocket leaves state_ alone and runs
// before the signals, so receivers already find the socket gone.
void SoketiClient::HandleTransportLoss(const QString& reason, bool report) {
    if (report) {
        EmitError(Notification::kNetworkError, {{QStringLiteral("error_string"), reason}});
    }
    const SoketiConnectionState previous = state_;
    ResetSocket();
    if (previous != SoketiConnectionState::Disconnected) {
        emit Disconnected();
    }
    // Read after Disconnected was emitted, so a receiver that calls Stop there prevents the
    // reconnect.
    if (running_) {
        ScheduleReconnect();
    } else {
        SetConnectionState(SoketiConnectionState::Disconnected);
    }
}

// Drops the socket and all that belongs to one connection. The state, the timers, the retry
// counter and the channel set are left to the callers.
void SoketiClient::ResetSocket() {
    read_buffer_.clear();
    fragment_opcode_ = 0;
    fragment_buffer_.clear();
    handshake_key_.clear();
    handshake_complete_ = false;
    socket_id_.clear();
    activity_timeout_ = 120;
    if (socket_ != nullptr) {
        // The order matters: abort() can emit disconnected at once, which would re-enter
        // HandleTransportLoss if the signals were still connected. deleteLater is needed because
        // this often runs inside a slot called by the same socket.
        QSslSocket* socket = socket_;
        socket_ = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void SoketiClient::ScheduleReconnect() {
    if (!running_) {
        return;
    }
    // Later attempts reuse the last of the five delays. With the defaults the waits are 1, 2, 5,
    // 10 and 30 seconds, then 30 each time.
    const int index = std::min(reconnect_attempts_, 4);
    const int delay = timing_.reconnect_delays_ms[static_cast<std::size_t>(index)];
    ++reconnect_attempts_;
    // The timer is armed before the state is announced, so that a receiver that stops the
    // client from the state change leaves no armed timer behind.
    reconnect_timer_->start(std::max(0, delay));
    SetConnectionState(SoketiConnectionState::Reconnecting);
}

void SoketiClient::HandleReconnectTimeout() {
    ConnectSocket();
}

// Runs at each tick of the activity timer and pings only after a quiet period. With 120 and a unit
// of 1000 ms the ping is due after 120000 ms of silence, at the next tick. A timeout of zero or
// less turns the keep-alive off.
void SoketiClient::HandleActivityTimeout() {
    if (state_ != SoketiConnectionState::Connected || socket_ == nullptr ||
        activity_timeout_ <= 0) {
        return;
    }
    if (!last_activity_.isValid()) {
        last_activity_.start();
        return;
    }
    if (last_activity_.elapsed() >=
        static_cast<qint64>(activity_timeout_) * timing_.activity_unit_ms) {
        // The ping frame goes first; when it fails the transport is already gone. The
        // answering "pusher:pong" restarts last activity like any other received frame.
        if (!SendFrame(kOpPing, {})) {
            return;
        }
        if (timing_.send_protocol_ping &&
            !SendJsonMessage(QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:ping")},
                                         {QStringLiteral("data"), QJsonObject{}}})) {
            return;
        }
        // Starts a new quiet period; otherwise each following tick would ping again until
        // something is received.
        TouchActivity();
    }
}

void SoketiClient::TouchActivity() {
    last_activity_.start();
}

// Emits only on a real change, and stores the state first so that receivers read the new value.
// They may call Start or Stop from the signal, so code after a call must not assume that the
// socket is unchanged.
void SoketiClient::SetConnectionState(SoketiConnectionState state) {
    if (state_ == state) {
        return;
    }
    state_ = state;
    emit ConnectionStateChanged(state);
}

}  // namespace vesta
