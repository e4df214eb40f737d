// Protocol half of the realtime client: Pusher channels protocol 7 messages, channel
// subscriptions with their authorisation, and the event record.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>
#include <utility>

#include "common/JsonFields.h"
#include "core/api/realtime/SoketiClient.h"

namespace vesta {

namespace {

// Seconds, as in the protocol's "activity_timeout"; used when the server sends no usable value.
constexpr int kDefaultActivityTimeout = 120;

QString CompactJsonText(const QJsonValue& value) {
    // QJsonDocument holds only objects and arrays: write a one-element array and unwrap it.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: {"a":1} is written as [{"a":1}] and comes back as {"a":1}. This
    // relies on the compact format, since indented output would leave line breaks inside the
    // brackets.
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// The single JSON value a text holds, or the text itself as a JSON string.
QJsonValue DataValueOfText(const QString& text) {
    // The text is wrapped in brackets because a bare number or string is then parsed like an
    // object. {"id":7} gives an object and 5 a number; hello does not parse, and 1,2 parses to two
    // elements, so both stay plain strings.
    if (!text.trimmed().isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson((QLatin1Char('[') + text + QLatin1Char(']')).toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isArray() &&
            document.array().size() == 1) {
            return document.array().at(0);
        }
    }
    return QJsonValue(text);
}

}  // namespace

void SoketiClient::SetAuthProvider(AuthProvider provider) {
    auth_provider_ = std::move(provider);
}

void SoketiClient::Subscribe(const QString& channel) {
    const QString name = channel.trimmed();
    if (name.isEmpty()) {
        return;
    }
    // Has to be read before the insert, after which the answer would always be yes. Without a
    // connection the channel is only remembered, and ResubscribeAll sends it once the connection
    // is established.
    const bool known = channels_.contains(name);
    channels_.insert(name);
    if (!known && state_ == SoketiConnectionState::Connected) {
        SendSubscribeMessage(name);
    }
}

void SoketiClient::Unsubscribe(const QString& channel) {
    const QString name = channel.trimmed();
    // Removing and testing in one step means that an unknown channel sends nothing. A channel
    // removed while disconnected is simply not subscribed again.
    if (name.isEmpty() || !channels_.remove(name)) {
        return;
    }
    if (state_ == SoketiConnectionState::Connected) {
        SendUnsubscribeMessage(name);
    }
}

void SoketiClient::HandleTextMessage(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // Valid JSON that is not an object, such as [1], is refused with the same notice as broken
    // JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        EmitError(Notification::kInvalidJson, {{QStringLiteral("error"), error.errorString()},
                                               {QStringLiteral("offset"), error.offset}});
        return;
    }
    HandleProtocolMessage(document.object());
}

void SoketiClient::HandleProtocolMessage(const QJsonObject& message) {
    const std::optional<QString> event_text =
        ParseStringValue(message.value(QLatin1String("event")));
    const QString event = event_text ? event_text->trimmed() : QString();
    if (event.isEmpty()) {
        EmitError(Notification::kSoketiMissingEvent);
        return;
    }
    const QString channel = message.value(QLatin1String("channel")).toString().trimmed();

    QString raw_data;
    QJsonValue data(QJsonValue::Undefined);
    const QJsonValue member = message.value(QLatin1String("data"));
    // Pusher servers usually send "data" as a string that itself holds JSON, but an inline value
    // is accepted too. Both "{\"id\":7}" and {"id":7} end as the raw text {"id":7} with the same
    // parsed object. Without the member, the raw text stays empty and data stays undefined.
    if (member.isString()) {
        raw_data = member.toString();
        data = DataValueOfText(raw_data);
    } else if (!member.isUndefined()) {
        raw_data = CompactJsonText(member);
        data = member;
    }

    // Only the names listed here are consumed. Every other event, including further ones with a
    // "pusher:" or "pusher_internal:" prefix, reaches listeners through EventReceived.
    if (event == QLatin1String("pusher:connection_established")) {
        HandleConnectionEstablished(data);
    } else if (event == QLatin1String("pusher:error")) {
        HandleServerError(raw_data, data);
    } else if (event == QLatin1String("pusher:ping")) {
        // The server uses the answer to tell a live client from a dead one and may close a
        // connection that stays silent.
        SendJsonMessage(QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:pong")},
                                    {QStringLiteral("data"), QJsonObject{}}});
    } else if (event == QLatin1String("pusher:pong")) {
        // Answer to a protocol ping: nothing to do.
    } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        emit Subscribed(channel);
    } else {
        emit EventReceived(BuildEvent(message, event, channel, raw_data, data));
    }
}

void SoketiClient::HandleConnectionEstablished(const QJsonValue& data) {
    if (!data.isObject()) {
        FailTransport(Notification::kSoketiInvalidConnectionEstablishedData);
        return;
    }
    const QJsonObject object = data.toObject();
    const std::optional<QString> socket_id =
        ParseStringValue(object.value(QLatin1String("socket_id")));
    if (!socket_id || socket_id->trimmed().isEmpty()) {
        FailTransport(Notification::kSoketiMissingSocketId);
        return;
    }
    socket_id_ = socket_id->trimmed();
    const std::optional<int> timeout =
        ParseIntValue(object.value(QLatin1String("activity_timeout")));
    // 30 is kept, while 0, -5 or a missing value gives 120.
    activity_timeout_ = timeout && *timeout >= 1 ? *timeout : kDefaultActivityTimeout;
    // Only a completed handshake clears the count, not the mere opening of a socket. The fields
    // are set before the state change and the Connected signal, so handlers already see the new
    // socket id and timeout; the remembered channels follow last.
    reconnect_attempts_ = 0;
    TouchActivity();
    SetConnectionState(SoketiConnectionState::Connected);
    emit Connected(socket_id_, activity_timeout_);
    ResubscribeAll();
}

void SoketiClient::HandleServerError(const QString& raw_data, const QJsonValue& data) {
    QString text = raw_data;
    if (data.isObject()) {
        const QJsonObject object = data.toObject();
        const QString message = object.value(QLatin1String("message")).toString().trimmed();
        // Going through QVariant accepts the code as a number or as a string; QJsonValue's own
        // toString would give an empty text for 4001.
        const QString code = object.value(QLatin1String("code")).toVariant().toString();
        if (!message.isEmpty() && !code.isEmpty()) {
            // Both values are filled in by one arg call, so a "%2" inside the server's message is
            // not replaced by the code. If only a code is present, the raw text is reported
            // unchanged.
            text = QStringLiteral("%1 (%2)").arg(message, code);
        } else if (!message.isEmpty()) {
            text = message;
        }
    }
    if (text.isEmpty()) {
        EmitError(Notification::kSoketiPusherError);
        return;
    }
    EmitError(Notification::kSoketiError, {{QStringLiteral("error"), text}});
}

SoketiEvent SoketiClient::BuildEvent(const QJsonObject& message, const QString& event,
                                     const QString& channel, const QString& raw_data,
                                     const QJsonValue& data) const {
    SoketiEvent result;
    result.event = event;
    result.channel = channel;
    result.socketId = message.value(QLatin1String("socket_id")).toString().trimmed();
    // An event that names no socket is attributed to this connection's own id.
    if (result.socketId.isEmpty()) {
        result.socketId = socket_id_;
    }
    result.userId = message.value(QLatin1String("user_id")).toString().trimmed();
    // The sender's id at the top level wins; the one inside the data is only a fallback.
    if (result.userId.isEmpty() && data.isObject()) {
        result.userId = data.toObject().value(QLatin1String("user_id")).toString().trimmed();
    }
    result.rawData = raw_data;
    result.data = data;
    result.message = message;
    return result;
}

bool SoketiClient::SendSubscribeMessage(const QString& channel) {
    QJsonObject data{{QStringLiteral("channel"), channel}};
    const bool presence = channel.startsWith(QLatin1String("presence-"));
    // A plain channel such as "news" is sent by name alone, "private-x" needs an "auth" value, and
    // "presence-x" needs "auth" and "channel_data".
    if (presence || channel.startsWith(QLatin1String("private-"))) {
        std::optional<SoketiSubscriptionAuth> auth;
        if (auth_provider_) {
            auth = auth_provider_(channel);
        }
        // No provider, no answer and a blank signature all end here. The channel stays in the set,
        // so it is tried again after the next connect.
        if (!auth || auth->auth.trimmed().isEmpty()) {
            EmitError(Notification::kSoketiMissingSubscriptionAuth);
            return false;
        }
        data.insert(QStringLiteral("auth"), auth->auth.trimmed());
        if (presence) {
            // The protocol expects the member data as JSON text inside a string, not as a nested
            // object.
            data.insert(
                QStringLiteral("channel_data"),
                QString::fromUtf8(QJsonDocument(auth->channelData).toJson(QJsonDocument::Compact)));
        }
    }
    return SendJsonMessage(
        QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                    {QStringLiteral("data"), data}});
}

bool SoketiClient::SendUnsubscribeMessage(const QString& channel) {
    return SendJsonMessage(
        QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:unsubscribe")},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), channel}}}});
}

void SoketiClient::ResubscribeAll() {
    // A copy: the provider may change the set while we walk it.
    const QSet<QString> channels = channels_;
    for (const QString& channel : channels) {
        // The result is ignored on purpose of the loop: one channel without authorisation has
        // already emitted its notice and must not keep the others from being subscribed.
        SendSubscribeMessage(channel);
    }
}

}  // namespace vesta
