#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/runtime/ActiveNotify.h"
#include "vesta_core_export.h"

class QSslSocket;
class QTimer;

namespace vesta {

// Connection states of the realtime client.
enum class SoketiConnectionState : std::int32_t {
    Disconnected = 0,  // no connection, and none scheduled
    Connecting = 1,    // first connection attempt under way (TCP or TLS)
    Handshaking = 2,   // WebSocket upgrade request sent
    Connected = 3,     // the server confirmed the Pusher connection
    Reconnecting = 4,  // waiting for the reconnect timer, or reconnecting after a loss
};

// One application event received from the realtime server.
struct VESTA_CORE_EXPORT SoketiEvent {
    QString event;        // event name, trimmed
    QString channel;      // channel name, trimmed; empty when the message has none
    QString socketId;     // the message's "socket_id", else the client's current socket id
    QString userId;       // the message's "user_id", else the data's "user_id" (object data)
    QString rawData;      // "data" as text: a string as sent, any other value as compact JSON
    QJsonValue data;      // "data" as a value (JSON text unwrapped); undefined when absent
    QJsonObject message;  // the whole message as received
};

// What the auth provider answers for one private or presence channel.
struct VESTA_CORE_EXPORT SoketiSubscriptionAuth {
    QString auth;             // sent as "auth"; must be non-empty after trimming
    QJsonObject channelData;  // sent as "channel_data" (JSON text) on presence channels only
};

// Timing of the transport. The defaults are the shipped values; tests shorten them. The reconnect
// timer is the client's child QTimer named "reconnectTimer" (single-shot, interval = the armed
// delay), the keep-alive timer the one named "activityTimer".
struct SoketiTiming {
    std::array<int, 5> reconnect_delays_ms{1000, 2000, 5000, 10000, 30000};
    int activity_check_interval_ms = 1000;  // period of the keep-alive check
    int activity_unit_ms = 1000;            // length of one second of the activity timeout
    // The keep-alive sends the protocol's own "pusher:ping" message beside the ping frame:
    // servers restart their idle timer on protocol messages only, not on frame-level pongs.
    // Tests turn it off to show the server dropping a connection kept alive by frames alone.
    bool send_protocol_ping = true;
};

// Client of a realtime server speaking the Pusher channels protocol 7 over its own RFC 6455
// WebSocket client ("ws" plain, "wss" TLS with the default peer verification).
// Ownership: the socket and both timers are children of the client; the destructor stops it.
// Threading: single-threaded; lives on the creating thread, which must run an event loop. The
// auth provider and every signal run on that thread. Errors: nothing throws; problems are
// coded notices through ActiveNotify, followed by a reconnect with back-off while running.
class VESTA_CORE_EXPORT SoketiClient : public ActiveNotify {
    Q_OBJECT
public:
    using AuthProvider =
        std::function<std::optional<SoketiSubscriptionAuth>(const QString& channel)>;

    explicit SoketiClient(QObject* parent = nullptr);
    ~SoketiClient() override;

    // Stores the URL and the trimmed key; a running client stops and starts again.
    void Configure(const QUrl& url, const QString& application_key);
    void Start();
    // Keeps the channel set and the auth provider for a later Start.
    void Stop();
    bool IsConnected() const;
    SoketiConnectionState ConnectionState() const { return state_; }

    // An empty function means no provider. Called once per private or presence subscription
    // sent, resubscriptions after each reconnection included.
    void SetAuthProvider(AuthProvider provider);
    // The channel set is the caller's wish list; it survives losses, Stop and Configure.
    void Subscribe(const QString& channel);
    void Unsubscribe(const QString& channel);

    // Applies at once to the activity timer; reconnect delays apply from the next scheduling.
    void SetTiming(const SoketiTiming& timing);
    const SoketiTiming& Timing() const { return timing_; }

signals:
    void ConnectionStateChanged(vesta::SoketiConnectionState state);
    void Connected(QString socket_id, int activity_timeout_seconds);
    void Disconnected();
    void Subscribed(QString channel);
    void EventReceived(const vesta::SoketiEvent& event);

private:
    // Transport.
    QUrl WebSocketUrl() const;
    void ConnectSocket();
    void BeginWebSocketHandshake();
    bool ProcessHandshakeResponse();
    void HandleSocketReadyRead();
    void HandleSocketReadyForHandshake();
    void HandleSocketDisconnected();
    void HandleSocketError();
    void ProcessFrames();
    bool HandleFrame(int opcode, const QByteArray& payload);
    bool SendFrame(int opcode, const QByteArray& payload);
    bool SendJsonMessage(const QJsonObject& message);
    void HandleTransportLoss(const QString& reason, bool report);
    void ResetSocket();
    void ScheduleReconnect();
    void HandleReconnectTimeout();
    void HandleActivityTimeout();
    void TouchActivity();
    void SetConnectionState(SoketiConnectionState state);
    void FailTransport(Notification::NotificationCode code);

    // Pusher protocol.
    void HandleTextMessage(const QByteArray& payload);
    void HandleProtocolMessage(const QJsonObject& message);
    void HandleConnectionEstablished(const QJsonValue& data);
    void HandleServerError(const QString& raw_data, const QJsonValue& data);
    SoketiEvent BuildEvent(const QJsonObject& message, const QString& event, const QString& channel,
                           const QString& raw_data, const QJsonValue& data) const;
    bool SendSubscribeMessage(const QString& channel);
    bool SendUnsubscribeMessage(const QString& channel);
    void ResubscribeAll();

    QUrl server_url_;
    QString application_key_;
    AuthProvider auth_provider_;
    QSslSocket* socket_ = nullptr;
    QTimer* reconnect_timer_ = nullptr;
    QTimer* activity_timer_ = nullptr;
    QByteArray read_buffer_;
    std::int32_t fragment_opcode_ = 0;
    QByteArray fragment_buffer_;
    QByteArray handshake_key_;
    QString socket_id_;
    QSet<QString> channels_;
    SoketiConnectionState state_ = SoketiConnectionState::Disconnected;
    std::int32_t reconnect_attempts_ = 0;
    std::int32_t activity_timeout_ = 120;
    bool running_ = false;
    bool handshake_complete_ = false;
    bool tls_ = false;
    QElapsedTimer last_activity_;
    SoketiTiming timing_;
};

}  // namespace vesta

Q_DECLARE_METATYPE(vesta::SoketiConnectionState)
Q_DECLARE_METATYPE(vesta::SoketiEvent)
