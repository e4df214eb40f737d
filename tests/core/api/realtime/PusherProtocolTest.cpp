// The realtime client's Pusher protocol layer against the realtime stand-in: connection
// confirmation, protocol pings, subscriptions with their authorisation, server errors and the
// normalisation of event data.
#include <QMessageAuthenticationCode>
#include <QSet>

#include "RealtimeFixture.h"

namespace vesta::test {
namespace {

using State = SoketiConnectionState;

// Tests drive one SoketiClient against server_ and read the outcome from record_, which the
// fixture's signal handlers fill while WaitUntil spins the event loop. This class adds the signing
// side: Sign computes the expected signature, and InstallProvider hands it to the client whenever
// a channel needs authorisation.
class PusherProtocolTest : public RealtimeFixture {
protected:
    // The stand-in's signature of a subscription (its app secret is the default one).
    static QString Sign(const QString& socket_id, const QString& channel,
                        const QString& channel_data = {}) {
        QString text = socket_id + ":" + channel;
        // Tests for null, not for empty: the default argument is a null QString and leaves the
        // third part out. A private channel signs "12.34:private-a", a presence channel
        // "12.34:presence-room:{"user_id":"u1"}".
        if (!channel_data.isNull()) {
            text += ":" + channel_data;
        }
        // The result is the app key, a colon and the HMAC-SHA256 as 64 lowercase hex digits.
        return QString(kAppKey) + ":" +
               QString::fromLatin1(QMessageAuthenticationCode::hash(text.toUtf8(), kAppSecret,
                                                                    QCryptographicHash::Sha256)
                                       .toHex());
    }

    // A provider that signs for the client's current connection, records every call and
    // answers nothing for channels named in `refuse`.
    void InstallProvider(SoketiClient* client, QSet<QString> refuse = {},
                         QJsonObject member = QJsonObject{{"user_id", "u1"}}) {
        // The lambda copies `refuse` and `member` but keeps a pointer to the fixture, so the
        // client must not outlive it. TearDown and MakeClient destroy the client while the fixture
        // is still alive.
        client->SetAuthProvider(
            [this, refuse,
             member](const QString& channel) -> std::optional<SoketiSubscriptionAuth> {
                // Recorded before the refusal check, so refused channels count as calls too.
                provider_calls_.append(channel);
                if (refuse.contains(channel)) {
                    return std::nullopt;
                }
                // A signature holds for one connection, so the newest socket id is taken on each
                // call. This relies on the Connected signal reaching record_ before the client
                // asks for authorisation; otherwise the text would be signed with an empty or
                // outdated id.
                const QString socket_id =
                    record_.socket_ids.isEmpty() ? QString() : record_.socket_ids.last();
                SoketiSubscriptionAuth auth;
                if (channel.startsWith("presence-")) {
                    // The member goes to the client as an object, while the signature covers its
                    // compact JSON text. The client therefore has to send exactly the text Compact
                    // produces, or the signature no longer matches.
                    auth.channelData = member;
                    // The blanks around the signature are deliberate input:
                    // SubscriptionsWithAuthorisation compares the received value with the bare
                    // Sign result, so the client has to trim it.
                    auth.auth = "  " + Sign(socket_id, channel, Compact(member)) + " ";
                } else {
                    auth.auth = Sign(socket_id, channel);
                }
                return auth;
            });
    }

    // One entry per provider call, in call order. MakeClient does not reset it as it does record_,
    // so tests with several phases clear it themselves.
    QStringList provider_calls_;
};

// Every row gets a new client and thereby an empty record_, while one server serves the whole
// table. That is why the checks can compare complete lists instead of the latest entries.
TEST_F(PusherProtocolTest, ConnectionConfirmationForms) {
    ASSERT_TRUE(StartServer());
    struct Case {
        const char* name;
        QJsonValue data;
        QString socket_id;  // empty: refused with `code`
        int timeout;
        int code;
    };
    // The blanks around the id must be gone in the Connected signal: " 12.34 " is expected as
    // "12.34".
    const QJsonObject good{{"socket_id", " 12.34 "}, {"activity_timeout", 30}};
    // Accepted rows show the fallback of the timeout: 30 and the text " 45 " are taken as 30 and
    // 45, whereas 0, -5, "soon" and an absent value all give 120. Refused rows separate two codes:
    // data that yields no object, and an object without a usable socket id. A numeric id such as 5
    // is not converted to text.
    const Case cases[] = {
        {"JSON text", Compact(good), "12.34", 30, 0},
        {"object", good, "12.34", 30, 0},
        {"timeout as text", QJsonObject{{"socket_id", "1.1"}, {"activity_timeout", " 45 "}}, "1.1",
         45, 0},
        {"timeout 0", QJsonObject{{"socket_id", "1.1"}, {"activity_timeout", 0}}, "1.1", 120, 0},
        {"negative timeout", QJsonObject{{"socket_id", "1.1"}, {"activity_timeout", -5}}, "1.1",
         120, 0},
        {"timeout not a number", QJsonObject{{"socket_id", "1.1"}, {"activity_timeout", "soon"}},
         "1.1", 120, 0},
        {"timeout missing", QJsonObject{{"socket_id", "1.1"}}, "1.1", 120, 0},
        {"blank socket id",
         QJsonObject{{"socket_id", "   "}},
         {},
         0,
         Notification::kSoketiMissingSocketId},
        {"socket id missing",
         QJsonObject{{"activity_timeout", 30}},
         {},
         0,
         Notification::kSoketiMissingSocketId},
        {"socket id a number",
         QJsonObject{{"socket_id", 5}},
         {},
         0,
         Notification::kSoketiMissingSocketId},
        {"data an array",
         QJsonArray{good},
         {},
         0,
         Notification::kSoketiInvalidConnectionEstablishedData},
        {"data plain text",
         "not json",
         {},
         0,
         Notification::kSoketiInvalidConnectionEstablishedData},
        {"data absent",
         QJsonValue(QJsonValue::Undefined),
         {},
         0,
         Notification::kSoketiInvalidConnectionEstablishedData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject rule{{"path", "/app/app-key"}, {"established", false}};
        QJsonObject confirmation{{"event", "pusher:connection_established"}};
        // An undefined value stands for a message with no "data" member at all, which differs from
        // one whose data is null.
        if (!c.data.isUndefined()) {
            confirmation.insert("data", c.data);
        }
        rule.insert("steps", QJsonArray{QJsonObject{{"json", confirmation}}});
        // The script has to be in place before Start, because the confirmation is sent as soon as
        // the client's connection opens. The rule's path ends in the value of kAppKey, the key the
        // client is configured with.
        ASSERT_TRUE(server_->script(rule));
        SoketiClient* client = MakeClient();
        client->Configure(WsUrl(), kAppKey);
        client->Start();
        if (c.code == 0) {
            ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
            EXPECT_EQ(record_.socket_ids, QStringList{c.socket_id});
            EXPECT_EQ(record_.activity_timeouts, QList<int>{c.timeout});
            EXPECT_TRUE(record_.errors.isEmpty());
        } else {
            // Waits for the delay rather than for the error: the fixture records the delay in a
            // queued handler, after the loss has been dealt with. By then the error, the state and
            // the reconnect timer are settled.
            ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
            EXPECT_EQ(record_.ErrorCodes(), QList<int>{c.code});
            EXPECT_TRUE(record_.socket_ids.isEmpty());
            // A refused confirmation is treated like a lost connection: the first retry is armed
            // with 1000 ms, and exactly one error is reported for the whole sequence.
            EXPECT_EQ(record_.reconnect_delays, QList<int>{1000});
            EXPECT_EQ(client->ConnectionState(), State::Reconnecting);
        }
        client->Stop();
    }
}

TEST_F(PusherProtocolTest, ProtocolPingIsAnsweredAndPongIgnored) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());
    // The pong goes first on purpose. Once the answer to the ping has arrived, the earlier pong
    // has been processed as well, so the checks below cover both messages.
    ASSERT_TRUE(Send(QJsonArray{
        QJsonObject{{"json", QJsonObject{{"event", "pusher:pong"}, {"data", QJsonObject{}}}}},
        QJsonObject{{"json", QJsonObject{{"event", "pusher:ping"}, {"data", QJsonObject{}}}}}}));
    ASSERT_TRUE(WaitUntil([&] { return !ReceivedEvents("pusher:pong").isEmpty(); }));
    const QList<QJsonObject> pongs = ReceivedEvents("pusher:pong");
    // Exactly one answer is allowed; a client that also replied to the incoming pong would show
    // two.
    ASSERT_EQ(pongs.size(), 1);
    EXPECT_EQ(pongs.at(0), (QJsonObject{{"event", "pusher:pong"}, {"data", QJsonObject{}}}));
    // Comparing parsed objects says nothing about the text on the wire, so the raw frame is
    // checked too: compact, with the keys in sorted order. Taking entry 0 also shows that the
    // client sent no other frame before this one.
    const QJsonObject frame = Logged("ws-frame").at(0).toObject();
    EXPECT_EQ(frame.value("text").toString(), R"({"data":{},"event":"pusher:pong"})");
    EXPECT_TRUE(record_.events.isEmpty());
    EXPECT_TRUE(record_.errors.isEmpty());
}

// A server that restarts its idle timer only on protocol messages (as the real one does) keeps
// an idle client for several idle periods when the keep-alive sends "pusher:ping"; with ping
// frames alone it closes the connection with 4201 and the client comes back under a new socket
// id, authorising its private channel again.
TEST_F(PusherProtocolTest, KeepAliveHoldsTheConnectionOfAnIdleClient) {
    struct Case {
        const char* name;
        bool protocol_ping;
        bool kept;
    };
    const Case cases[] = {{"protocol ping", true, true}, {"ping frames only", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second row counts provider calls from zero; without this the call of the first row
        // would still be in the list.
        provider_calls_.clear();
        ASSERT_TRUE(StartServer({"--idle-timeout", "1"}));
        // One "second" of the activity timeout lasts 100 ms: the client speaks after 100 ms of
        // silence, ten times within the server's idle period.
        ASSERT_TRUE(server_->script(QJsonObject{{"activity_timeout", 1}}));
        SoketiClient* client = MakeClient();
        // The timing is set before the client connects. It checks for silence every 10 ms and
        // counts 1 × 100 ms as the activity timeout. The reconnect delays of 50 ms let the second
        // row come back by itself, without FastForward.
        SoketiTiming timing;
        timing.activity_check_interval_ms = 10;
        timing.activity_unit_ms = 100;
        timing.reconnect_delays_ms = {50, 50, 50, 50, 50};
        timing.send_protocol_ping = c.protocol_ping;
        client->SetTiming(timing);
        InstallProvider(client);
        // Subscribed ahead of the connection, so the channel is part of the set the client sends
        // after each confirmation, including the one after a reconnect.
        client->Subscribe("private-idle");
        ConnectClient(client, WsUrl());
        ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 1; }));

        // Four idle periods, or until the server gave up on the connection.
        const auto idle_closed = [this] { return Logged("ws-idle-closed").size(); };
        QDeadlineTimer idle(4000);
        // The result is ignored because either way of ending is valid here. A kept connection is
        // watched for the full 4000 ms; the other row stops at the first closure. The limit of
        // 8000 ms merely has to exceed the idle deadline.
        WaitUntil([&] { return idle.hasExpired() || (!c.kept && idle_closed() > 0); }, 8000);
        if (c.kept) {
            EXPECT_EQ(idle_closed(), 0);
            // A ping per 100 ms of silence could give about 40 in four seconds. Asking for 4
            // leaves room for a slow machine.
            EXPECT_GE(ReceivedEvents("pusher:ping").size(), 4);
            EXPECT_EQ(record_.socket_ids.size(), 1);
            EXPECT_EQ(provider_calls_, QStringList{"private-idle"});
            EXPECT_EQ(record_.disconnected, 0);
        } else {
            ASSERT_EQ(idle_closed(), 1);
            EXPECT_TRUE(ReceivedEvents("pusher:ping").isEmpty());
            // The client reconnects and authorises the channel again for its new socket id.
            ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 2; }));
            EXPECT_EQ(record_.socket_ids.size(), 2);
            EXPECT_NE(record_.socket_ids.at(0), record_.socket_ids.at(1));
            EXPECT_EQ(provider_calls_, (QStringList{"private-idle", "private-idle"}));
            EXPECT_GE(record_.disconnected, 1);
            // The remaining checks expect the first connection to be still in use, which does not
            // hold for this row.
            continue;
        }

        // An event published at the end reaches the same connection.
        ASSERT_EQ(server_
                      ->control("POST", "/__control/realtime/trigger",
                                QJsonObject{{"channel", "private-idle"}, {"event", "late"}})
                      .json()
                      .toObject()
                      .value("sent")
                      .toInt(),
                  1);
        ASSERT_TRUE(WaitUntil([&] { return record_.events.size() == 1; }));
        EXPECT_EQ(record_.events.at(0).event, "late");
        // The event must carry the first socket id, which shows that no reconnect took place
        // unnoticed.
        EXPECT_EQ(record_.events.at(0).socketId, record_.socket_ids.at(0));
    }
}

TEST_F(PusherProtocolTest, SubscriptionsWithAuthorisation) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    const QJsonObject member{{"user_id", "u1"}, {"user_info", QJsonObject{{"name", "Ann"}}}};
    InstallProvider(client, {"private-refused"}, member);
    // Before the connection: the names are only recorded.
    for (const char* name :
         {" news ", "private-a", "presence-room", "private-refused", "news", ""}) {
        // Six calls leave four names in the set: " news " is trimmed and equals the later "news",
        // and the empty name is dropped without an error. Of the four, "private-refused" gets no
        // authorisation, so three confirmations follow.
        client->Subscribe(name);
    }
    ConnectClient(client, WsUrl());
    ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 3; }));
    // Compared as sets, since the order in which the recorded names are sent is not part of the
    // contract.
    EXPECT_EQ(QSet<QString>(record_.subscribed.begin(), record_.subscribed.end()),
              (QSet<QString>{"news", "private-a", "presence-room"}));
    // A refused channel costs one error and is not sent; the other channels are subscribed
    // regardless.
    EXPECT_EQ(record_.ErrorCodes(), QList<int>{Notification::kSoketiMissingSubscriptionAuth});
    EXPECT_EQ(QSet<QString>(provider_calls_.begin(), provider_calls_.end()),
              (QSet<QString>{"private-a", "presence-room", "private-refused"}));
    // The set comparison above would hide a repeated call, so the number is checked as well. The
    // public channel "news" must not reach the provider.
    EXPECT_EQ(provider_calls_.size(), 3);

    // Keyed by channel because the messages may come in any order. A duplicate would overwrite its
    // entry here, but the total of 4 messages checked further down would expose it.
    QHash<QString, QJsonObject> sent;
    for (const QJsonObject& m : ReceivedEvents("pusher:subscribe")) {
        sent.insert(m.value("data").toObject().value("channel").toString(),
                    m.value("data").toObject());
    }
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.value("news"), (QJsonObject{{"channel", "news"}}));
    // A private channel carries its signature but no "channel_data"; a public one, checked above,
    // carries neither.
    EXPECT_EQ(sent.value("private-a").keys(), (QStringList{"auth", "channel"}));
    // The member travels as a string holding JSON, not as a nested object, because the signature
    // was computed over that exact text.
    const QJsonValue channel_data = sent.value("presence-room").value("channel_data");
    ASSERT_TRUE(channel_data.isString());
    EXPECT_EQ(channel_data.toString(), Compact(member));
    EXPECT_EQ(sent.value("presence-room").value("auth").toString(),
              Sign(record_.socket_ids.last(), "presence-room", Compact(member)));

    // Connected: a new name goes out at once, a known one not again.
    provider_calls_.clear();
    client->Subscribe("private-late");
    client->Subscribe("news");
    ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 4; }));
    EXPECT_EQ(record_.subscribed.last(), "private-late");
    EXPECT_EQ(provider_calls_, QStringList{"private-late"});
    // Three messages from the start plus "private-late"; the second "news" adds none.
    EXPECT_EQ(ReceivedEvents("pusher:subscribe").size(), 4);

    // Events of a subscribed channel arrive; a refused signature comes back as an event.
    ASSERT_EQ(
        server_
            ->control(
                "POST", "/__control/realtime/trigger",
                QJsonObject{{"channel", "private-a"}, {"event", "order"}, {"data", R"({"id":7})"}})
            .json()
            .toObject()
            .value("sent")
            .toInt(),
        1);
    ASSERT_TRUE(WaitUntil([&] { return record_.events.size() == 1; }));
    EXPECT_EQ(record_.events.at(0).channel, "private-a");
    // The event was published with its data as JSON text; the client delivers it parsed.
    EXPECT_EQ(record_.events.at(0).data, QJsonValue(QJsonObject{{"id", 7}}));

    // Unsubscribing: a name not in the set sends nothing; a known one goes out once.
    client->Unsubscribe("never-subscribed");
    // The padded name is trimmed and found; the plain one after it finds the name already removed.
    // Together they produce a single message.
    client->Unsubscribe(" private-late ");
    client->Unsubscribe("private-late");
    ASSERT_TRUE(WaitUntil([&] { return ReceivedEvents("pusher:unsubscribe").size() == 1; }));
    EXPECT_EQ(ReceivedEvents("pusher:unsubscribe").at(0),
              (QJsonObject{{"event", "pusher:unsubscribe"},
                           {"data", QJsonObject{{"channel", "private-late"}}}}));

    // After a loss the whole set is subscribed anew, the provider asked again.
    provider_calls_.clear();
    // Empties the server's log so that ReceivedEvents counts just the messages of the new
    // connection. record_ is left alone and keeps accumulating.
    ASSERT_TRUE(server_->clearRequests());
    ASSERT_TRUE(Send(QJsonArray{QJsonObject{{"close", 1000}}}));
    // FastForward requires an armed timer, and the recorded delay shows that the loss has been
    // handled and the retry scheduled.
    ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
    FastForward();
    // Four earlier confirmations plus "news", "private-a" and "presence-room" make 7;
    // "private-late" was unsubscribed and stays away.
    ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 7; }));
    EXPECT_EQ(ReceivedEvents("pusher:subscribe").size(), 3);
    // "private-refused" remains in the set despite its refusal, so the provider is asked for it
    // again alongside the two authorised channels. That also explains the second error below.
    EXPECT_EQ(provider_calls_.size(), 3);
    EXPECT_EQ(record_.ErrorCodes(), (QList<int>{Notification::kSoketiMissingSubscriptionAuth,
                                                Notification::kSoketiMissingSubscriptionAuth}));
    EXPECT_EQ(client->ConnectionState(), State::Connected);
}

TEST_F(PusherProtocolTest, WrongSignatureReachesTheCallerAsAnEvent) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    client->SetAuthProvider([](const QString&) {
        // The key is right but "00" is no valid signature, so the client sends the subscription
        // and the refusal comes from the server.
        return std::optional<SoketiSubscriptionAuth>(SoketiSubscriptionAuth{"app-key:00", {}});
    });
    ConnectClient(client, WsUrl());
    client->Subscribe("private-x");
    ASSERT_TRUE(WaitUntil([&] { return !record_.events.isEmpty(); }));
    EXPECT_EQ(record_.events.at(0).event, "pusher:subscription_error");
    EXPECT_EQ(record_.events.at(0).channel, "private-x");
    // The refusal is delivered through EventReceived alone: neither a confirmation nor an error is
    // signalled.
    EXPECT_TRUE(record_.subscribed.isEmpty());
    EXPECT_TRUE(record_.errors.isEmpty());

    // Removing the provider: private and presence channels can no longer be sent.
    client->SetAuthProvider({});
    // The order matters: when "public-z" is confirmed, "presence-y" has already been tried, so its
    // error is recorded by the time of the check.
    client->Subscribe("presence-y");
    client->Subscribe("public-z");
    ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 1; }));
    EXPECT_EQ(record_.ErrorCodes(), QList<int>{Notification::kSoketiMissingSubscriptionAuth});
}

TEST_F(PusherProtocolTest, ServerErrors) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());
    struct Case {
        const char* name;
        QJsonValue data;
        int code;
        QString text;
    };
    // The text is the trimmed message with the code in brackets: " Over quota " and 4004 give
    // "Over quota (4004)". A null code is left off, and an object without a message is shown whole
    // as compact JSON. JSON text is parsed first, other text is used as it is. Empty or absent
    // data has nothing to show and gets a code of its own.
    const Case cases[] = {
        {"message and code", QJsonObject{{"message", " Over quota "}, {"code", 4004}},
         Notification::kSoketiError, "Over quota (4004)"},
        {"message and text code", QJsonObject{{"message", "m"}, {"code", "E1"}},
         Notification::kSoketiError, "m (E1)"},
        {"message only", QJsonObject{{"message", "Closed"}, {"code", QJsonValue::Null}},
         Notification::kSoketiError, "Closed"},
        {"code only", QJsonObject{{"code", 4200}}, Notification::kSoketiError, R"({"code":4200})"},
        {"as JSON text", R"({"message":"Late","code":4100})", Notification::kSoketiError,
         "Late (4100)"},
        {"plain text", "went wrong", Notification::kSoketiError, "went wrong"},
        {"empty text", "", Notification::kSoketiPusherError, {}},
        {"absent", QJsonValue(QJsonValue::Undefined), Notification::kSoketiPusherError, {}},
    };
    QJsonArray steps;
    for (const Case& c : cases) {
        QJsonObject message{{"event", "pusher:error"}};
        if (!c.data.isUndefined()) {
            message.insert("data", c.data);
        }
        steps.append(QJsonObject{{"json", message}});
    }
    // The messages go out in one request and are handled in order, so error i belongs to row i.
    ASSERT_TRUE(Send(steps));
    const auto count = static_cast<qsizetype>(std::size(cases));
    ASSERT_TRUE(WaitUntil([&] { return record_.errors.size() == count; }));
    for (qsizetype i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        const Notification& n = record_.errors.at(i);
        EXPECT_EQ(n.Code(), cases[i].code);
        // The other code comes without an expected text, so its parameters are not examined.
        if (cases[i].code == Notification::kSoketiError) {
            EXPECT_EQ(n.Params().value("error").toString(), cases[i].text);
        }
    }
    // An error message does not end the connection by itself, whatever code it contains, and it is
    // not passed on as an event either.
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(record_.disconnected, 0);
    EXPECT_TRUE(record_.events.isEmpty());
}

TEST_F(PusherProtocolTest, EventNormalisation) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());
    // Messages without a "socket_id" of their own are expected to be delivered with the id of the
    // client's connection.
    const QString own_socket = record_.socket_ids.last();
    struct Case {
        const char* name;
        QJsonObject message;
        QString event;
        QString channel;
        QString raw;
        QJsonValue data;
        QString socket_id;
        QString user_id;
    };
    const QJsonValue undefined(QJsonValue::Undefined);
    // The rows fix how each field is derived. Event, channel and ids are trimmed, and a non-text
    // channel such as 5 becomes empty. rawData keeps text untouched and writes other values as
    // compact JSON. data is the parsed value if the text is valid JSON, otherwise the text itself:
    // " 42 " becomes the number 42, while "1,2" stays text. The user id comes from the message
    // first, then from the data.
    const Case cases[] = {
        {"plain text",
         {{"event", " chat "}, {"channel", " room "}, {"data", "hello world"}},
         "chat",
         "room",
         "hello world",
         QJsonValue("hello world"),
         own_socket,
         ""},
        {"JSON text of an object",
         {{"event", "e"}, {"data", R"({"user_id":" u7 ","n":1})"}, {"socket_id", " 9.9 "}},
         "e",
         "",
         R"({"user_id":" u7 ","n":1})",
         QJsonObject{{"user_id", " u7 "}, {"n", 1}},
         "9.9",
         "u7"},
        {"object",
         {{"event", "e"}, {"data", QJsonObject{{"user_id", "u8"}}}},
         "e",
         "",
         R"({"user_id":"u8"})",
         QJsonObject{{"user_id", "u8"}},
         own_socket,
         "u8"},
        {"message user id first",
         {{"event", "e"}, {"user_id", " m1 "}, {"data", QJsonObject{{"user_id", "u8"}}}},
         "e",
         "",
         R"({"user_id":"u8"})",
         QJsonObject{{"user_id", "u8"}},
         own_socket,
         "m1"},
        {"JSON text of an array",
         {{"event", "e"}, {"data", "[1,2]"}},
         "e",
         "",
         "[1,2]",
         QJsonArray{1, 2},
         own_socket,
         ""},
        {"two values stay text",
         {{"event", "e"}, {"data", "1,2"}},
         "e",
         "",
         "1,2",
         QJsonValue("1,2"),
         own_socket,
         ""},
        {"number text",
         {{"event", "e"}, {"data", " 42 "}},
         "e",
         "",
         " 42 ",
         QJsonValue(42),
         own_socket,
         ""},
        {"blank text",
         {{"event", "e"}, {"data", "  "}},
         "e",
         "",
         "  ",
         QJsonValue("  "),
         own_socket,
         ""},
        {"number",
         {{"event", "e"}, {"data", 1.5}},
         "e",
         "",
         "1.5",
         QJsonValue(1.5),
         own_socket,
         ""},
        {"boolean",
         {{"event", "e"}, {"data", true}},
         "e",
         "",
         "true",
         QJsonValue(true),
         own_socket,
         ""},
        {"null",
         {{"event", "e"}, {"data", QJsonValue::Null}},
         "e",
         "",
         "null",
         QJsonValue(QJsonValue::Null),
         own_socket,
         ""},
        {"absent", {{"event", "e"}, {"channel", 5}}, "e", "", "", undefined, own_socket, ""},
        {"internal event",
         {{"event", "pusher_internal:member_added"}, {"data", "{}"}},
         "pusher_internal:member_added",
         "",
         "{}",
         QJsonObject{},
         own_socket,
         ""},
    };
    QJsonArray steps;
    for (const Case& c : cases) {
        steps.append(QJsonObject{{"json", c.message}});
    }
    // Sent as one batch; events arrive in the same order, which lets the loop pair them with the
    // rows by index.
    ASSERT_TRUE(Send(steps));
    const auto count = static_cast<qsizetype>(std::size(cases));
    ASSERT_TRUE(WaitUntil([&] { return record_.events.size() == count; }));
    for (qsizetype i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const SoketiEvent& e = record_.events.at(i);
        EXPECT_EQ(e.event, c.event);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_EQ(e.rawData, c.raw);
        EXPECT_EQ(e.data, c.data);
        // Keeps absent data apart from a JSON null: the row "absent" must give an undefined value,
        // the row "null" a real null.
        EXPECT_EQ(e.data.isUndefined(), c.data.isUndefined());
        EXPECT_EQ(e.socketId, c.socket_id);
        EXPECT_EQ(e.userId, c.user_id);
        // The original message is handed on unchanged, so " chat " still has its blanks there
        // although the event field is trimmed.
        EXPECT_EQ(e.message, c.message);
    }
    EXPECT_TRUE(record_.errors.isEmpty());
}

TEST_F(PusherProtocolTest, UnusableMessagesAreDroppedAndTheConnectionKept) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());
    struct Case {
        QJsonObject step;
        int code;
    };
    // The first three are no JSON object: a text cut short, a valid array and an empty text. The
    // other four are objects whose event name is absent, blank, a number or null.
    const Case cases[] = {
        {QJsonObject{{"text", "{\"event\": "}}, Notification::kInvalidJson},
        {QJsonObject{{"text", "[1]"}}, Notification::kInvalidJson},
        {QJsonObject{{"text", ""}}, Notification::kInvalidJson},
        {QJsonObject{{"json", QJsonObject{{"data", 1}}}}, Notification::kSoketiMissingEvent},
        {QJsonObject{{"json", QJsonObject{{"event", "  "}}}}, Notification::kSoketiMissingEvent},
        {QJsonObject{{"json", QJsonObject{{"event", 5}}}}, Notification::kSoketiMissingEvent},
        {QJsonObject{{"json", QJsonObject{{"event", QJsonValue::Null}}}},
         Notification::kSoketiMissingEvent},
    };
    QJsonArray steps;
    QList<int> codes;
    for (const Case& c : cases) {
        steps.append(c.step);
        codes.append(c.code);
    }
    // A usable message closes the batch. Its arrival shows that the seven before it have been
    // processed and that the connection survived them.
    steps.append(QJsonObject{{"json", QJsonObject{{"event", "still-here"}}}});
    ASSERT_TRUE(Send(steps));
    ASSERT_TRUE(WaitUntil([&] { return !record_.events.isEmpty(); }));
    // The whole list is compared: one error per unusable message, in the order sent.
    EXPECT_EQ(record_.ErrorCodes(), codes);
    const Notification& first = record_.errors.at(0);
    EXPECT_FALSE(first.Params().value("error").toString().isEmpty());
    // The first text breaks off after its colon, so the parser's reported position must lie beyond
    // the start.
    EXPECT_GT(first.Params().value("offset").toInt(), 0);
    EXPECT_EQ(record_.events.size(), 1);
    EXPECT_EQ(record_.events.at(0).event, "still-here");
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(record_.disconnected, 0);
}

}  // namespace
}  // namespace vesta::test
