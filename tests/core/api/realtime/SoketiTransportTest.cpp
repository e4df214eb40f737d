// The realtime client's WebSocket transport against the realtime stand-in: handshake, framing,
// limits, keep-alive, losses and reconnection.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <iterator>

#include "RealtimeFixture.h"

namespace vesta::test {
namespace {

using State = SoketiConnectionState;

class SoketiTransportTest : public RealtimeFixture {};

// Lets a table row spell out a server rule in place. QJsonObject::insert replaces the value of a
// key it already holds, so of two pairs with the same key the later one counts.
QJsonObject Rule(std::initializer_list<QPair<QString, QJsonValue>> items) {
    QJsonObject rule;
    for (const auto& [key, value] : items) {
        rule.insert(key, value);
    }
    return rule;
}

// The data goes in as a JSON string, so a test can compare the event's rawData with the same text.
// The channel is the same for each event, since no test here looks at it.
QJsonObject EventJson(const QString& event, const QString& data) {
    return QJsonObject{{"event", event}, {"channel", "c"}, {"data", data}};
}

TEST_F(SoketiTransportTest, UpgradeRequestAndPathForms) {
    ASSERT_TRUE(StartServer());
    struct Case {
        QString url_path;
        QString sent_path;
    };
    // One trailing slash is dropped before "/app/" and the key are added, not all of them: "/ws/"
    // becomes "/ws", but "/ws//" becomes "/ws/" and is sent as "/ws//app/app-key". The query in
    // the configured URL is dropped too, so its protocol=6 must not show up in the request.
    const Case cases[] = {
        {"", "/app/app-key"},
        {"/", "/app/app-key"},
        {"/ws/", "/ws/app/app-key"},
        {"/ws//?a=1&protocol=6", "/ws//app/app-key"},
        {"/deep/ws", "/deep/ws/app/app-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url_path.toStdString());
        // The server runs on through all rows. Without this the log would still hold the
        // handshakes of earlier rows and the size check below would fail from the second row on.
        ASSERT_TRUE(server_->clearRequests());
        SoketiClient* client = MakeClient();
        ConnectClient(client, WsUrl(c.url_path));
        const QJsonArray shakes = Logged("ws-handshake");
        ASSERT_EQ(shakes.size(), 1);
        const QJsonObject shake = shakes.at(0).toObject();
        EXPECT_EQ(shake.value("path").toString(), c.sent_path);
        // The whole query is compared, so a change of the client's name or version has to be
        // repeated here.
        EXPECT_EQ(shake.value("query").toString(), "protocol=7&client=vesta-core&version=1.1.4");
        const QJsonObject headers = shake.value("headers").toObject();
        EXPECT_EQ(headers.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(ws_port_));
        EXPECT_EQ(headers.value("upgrade").toString(), "websocket");
        EXPECT_EQ(headers.value("connection").toString(), "Upgrade");
        EXPECT_EQ(headers.value("sec-websocket-version").toString(), "13");
        // The key is a random nonce, so its value can't be compared; the WebSocket standard asks
        // for 16 bytes in base64, and that length is what gets checked.
        EXPECT_EQ(
            QByteArray::fromBase64(headers.value("sec-websocket-key").toString().toLatin1()).size(),
            16);
        // The five are the headers checked above. One more, such as an Origin, fails here, and the
        // message prints the whole set.
        EXPECT_EQ(headers.size(), 5) << QJsonDocument(headers).toJson().toStdString();
        // Plain "ws" warns once and goes ahead.
        ASSERT_EQ(record_.warnings.size(), 1);
        EXPECT_EQ(record_.warnings.at(0).Code(), Notification::kSoketiInsecureConnection);
        EXPECT_TRUE(record_.errors.isEmpty());
        // The list is compared whole and in order, so a repeated or skipped state fails as much as
        // a wrong one.
        EXPECT_EQ(record_.states,
                  (QList<State>{State::Connecting, State::Handshaking, State::Connected}));
        EXPECT_TRUE(client->IsConnected());
    }
}

// An IPv6 literal host is written in brackets, so that the port stays apart from it.
TEST_F(SoketiTransportTest, HostHeaderOfAnIpv6Literal) {
    QTcpServer listener;
    // Without a port argument the system picks a free one, which serverPort() gives below. A
    // machine without IPv6 skips the test instead of failing it.
    if (!listener.listen(QHostAddress::LocalHostIPv6)) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    SoketiClient* client = MakeClient();
    client->Configure(QUrl(QStringLiteral("ws://[::1]:%1/").arg(listener.serverPort())), kAppKey);
    client->Start();
    QTcpSocket* peer = nullptr;
    QByteArray request;
    // The lambda runs many times and keeps its state outside: the peer is taken once, and readAll
    // returns just what has arrived since the last call, so the pieces are added up until the
    // blank line that ends the headers. The listener owns the peer, so it isn't deleted here.
    ASSERT_TRUE(WaitUntil([&] {
        if (peer == nullptr && listener.hasPendingConnections()) {
            peer = listener.nextPendingConnection();
        }
        if (peer != nullptr) {
            request += peer->readAll();
        }
        return request.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(request.startsWith("GET /app/app-key?protocol=7&client=vesta-core&version="));
    // The line breaks on both sides make this match one whole header line; a host without brackets
    // or with something after the port would not pass.
    EXPECT_TRUE(request.contains(
        QStringLiteral("\r\nHost: [::1]:%1\r\n").arg(listener.serverPort()).toLatin1()))
        << request.toStdString();
    // The request is out and no answer came, so the client still waits for the upgrade.
    EXPECT_EQ(client->ConnectionState(), State::Handshaking);
    // Stops while the listener still exists. Otherwise the listener's end would close the socket
    // under a running client, which would take it for a lost connection.
    client->Stop();
}

// No server is started, since each row has to fail before a socket is opened. A wrong setting
// stays wrong however often it is tried, hence no reconnect.
TEST_F(SoketiTransportTest, BadConfigurationStopsWithoutReconnect) {
    struct Case {
        const char* name;
        QUrl url;
        QString key;
        int code;
    };
    const Case cases[] = {
        {"empty url", QUrl(), "k", Notification::kSoketiInvalidConfig},
        {"invalid url", QUrl("http://exa mple.com:99999"), "k", Notification::kSoketiInvalidConfig},
        {"blank key", QUrl("ws://127.0.0.1:9"), "   ", Notification::kSoketiInvalidConfig},
        {"ftp scheme", QUrl("ftp://127.0.0.1:9"), "k", Notification::kSoketiUnsupportedScheme},
        {"no scheme", QUrl("127.0.0.1"), "k", Notification::kSoketiUnsupportedScheme},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoketiClient* client = MakeClient();
        client->Configure(c.url, c.key);
        client->Start();
        // Gives queued work a chance to run, so that the checks for things that must not happen
        // aren't simply made too early.
        QCoreApplication::processEvents();
        EXPECT_EQ(record_.ErrorCodes(), QList<int>{c.code});
        EXPECT_EQ(client->ConnectionState(), State::Disconnected);
        EXPECT_FALSE(ReconnectTimer()->isActive());
        // No attempt got under way, so there is nothing to report as disconnected. A handshake
        // that fails counts one, as HandshakeAnswers shows.
        EXPECT_EQ(record_.disconnected, 0);
    }
}

TEST_F(SoketiTransportTest, HandshakeAnswers) {
    ASSERT_TRUE(StartServer());
    struct Case {
        const char* name;
        QJsonObject rule;
        int code;  // 0: the handshake passes
    };
    // A missing or wrong status gives the status error, even for a status line without any number;
    // a 101 whose headers don't fit gives the invalid handshake. Header names and the value
    // "WebSocket" are matched without regard to case, and Connection is read as a list, so
    // "keep-alive, Upgrade" passes. The last row sends 8388672 bytes and no blank line, so the
    // client has to give up by the amount received, not by parsing.
    const Case cases[] = {
        {"status 200", Rule({{"ws", "status"}, {"status", 200}}),
         Notification::kSoketiHandshakeStatusError},
        {"wrong accept", Rule({{"ws", "bad_accept"}}), Notification::kSoketiInvalidHandshake},
        {"no upgrade header", Rule({{"ws", "no_upgrade"}}), Notification::kSoketiInvalidHandshake},
        {"upgrade to something else",
         Rule({{"answer_headers", QJsonObject{{"Upgrade", "h2c"}, {"Connection", "Upgrade"}}}}),
         Notification::kSoketiInvalidHandshake},
        {"connection without upgrade",
         Rule({{"answer_headers",
                QJsonObject{{"Upgrade", "websocket"}, {"Connection", "keep-alive"}}}}),
         Notification::kSoketiInvalidHandshake},
        {"status line alone", Rule({{"ws", "raw"}, {"response", "HTTP/1.1\r\n\r\n"}}),
         Notification::kSoketiHandshakeStatusError},
        {"capitals and keep-alive first",
         Rule({{"answer_headers",
                QJsonObject{{"UPGRADE", "WebSocket"}, {"CONNECTION", "keep-alive, Upgrade"}}}}),
         0},
        {"answer in pieces", Rule({{"pieces", 3}}), 0},
        {"over 8 MiB without an end",
         Rule({{"ws", "raw"}, {"response", "HTTP/1.1 101 "}, {"pad_to", 8 * 1024 * 1024 + 64}}),
         Notification::kSoketiWebSocketFrameTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject rule = c.rule;
        // The table leaves the path out because it is the same in each row.
        rule.insert("path", "/app/app-key");
        ASSERT_TRUE(server_->script(rule));
        SoketiClient* client = MakeClient();
        client->Configure(WsUrl(), kAppKey);
        client->Start();
        if (c.code == 0) {
            ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
            EXPECT_TRUE(record_.errors.isEmpty());
            continue;
        }
        // Waits for the reconnect delay, not for the error, so that the whole handling of the
        // failure has run before the counts are compared.
        ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
        EXPECT_EQ(record_.ErrorCodes(), QList<int>{c.code});
        EXPECT_EQ(record_.disconnected, 1);
        // The attempt was the client's first, so the first delay of the default list applies.
        EXPECT_EQ(record_.reconnect_delays, QList<int>{1000});
        EXPECT_EQ(client->ConnectionState(), State::Reconnecting);
        // Ends the wait for the reconnect, which would otherwise bring a second handshake a second
        // later, possibly while the next row is being set up.
        client->Stop();
        ASSERT_TRUE(server_->clearScript());
    }
}

// Silence alone is not an error to the client: it stays in the handshake until someone stops it.
TEST_F(SoketiTransportTest, SilentServerLeavesTheClientHandshakingUntilStop) {
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(server_->script(Rule({{"ws", "silent"}, {"seconds", 5}})));
    SoketiClient* client = MakeClient();
    client->Configure(WsUrl(), kAppKey);
    client->Start();
    // The log proves that the request reached the server; the next wait proves that the client
    // knows it has sent it. Either can come first.
    ASSERT_TRUE(WaitUntil([&] { return Logged("ws-handshake").size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return client->ConnectionState() == State::Handshaking; }));
    client->Start();  // a connection attempt is under way: nothing new
    QCoreApplication::processEvents();
    EXPECT_EQ(Logged("ws-handshake").size(), 1);
    client->Stop();
    // A stop during the handshake is reported as one disconnect and without an error, though no
    // connection was ever confirmed.
    EXPECT_EQ(record_.disconnected, 1);
    EXPECT_EQ(client->ConnectionState(), State::Disconnected);
    EXPECT_TRUE(record_.errors.isEmpty());
}

TEST_F(SoketiTransportTest, FramesSplitAcrossReadsAndLengthForms) {
    ASSERT_TRUE(StartServer());
    // Each event: its data text and how its frame travels.
    struct Case {
        QString data;
        QJsonObject frame_options;  // "form", "pieces"
    };
    // The payload is the whole event, so it is a little longer than the data: 300 characters need
    // the 16-bit length, 70000 the 64-bit one. The last three rows force a form longer than the
    // length needs, which the client has to read all the same. Small pieces cut through frame
    // headers and length fields too, not just through the payload.
    const Case cases[] = {
        {"a", QJsonObject{{"pieces", 1}}},
        {QString(300, 'b'), QJsonObject{{"pieces", 1}}},
        {QString(70000, 'c'), QJsonObject{{"pieces", 4096}}},
        {"d", QJsonObject{{"form", 16}}},
        {"e", QJsonObject{{"form", 64}, {"pieces", 3}}},
        {QString(1000, 'f'), QJsonObject{{"form", 64}}},
    };
    QJsonArray steps;
    for (const Case& c : cases) {
        QJsonObject frame{{"opcode", 1},
                          {"payload", QJsonObject{{"json", EventJson("split", c.data)}}}};
        // "form" belongs to the frame, "pieces" to the step that sends it. A key the row doesn't
        // have is left out.
        if (c.frame_options.contains("form")) {
            frame.insert("form", c.frame_options.value("form"));
        }
        QJsonObject step{{"frame", frame}};
        if (c.frame_options.contains("pieces")) {
            step.insert("pieces", c.frame_options.value("pieces"));
            // Without a pause TCP may join the pieces again, and the client would see the frame in
            // a single read.
            step.insert("pause", 0.002);
        }
        steps.append(step);
    }
    // The first events ride in the same write as the handshake answer, itself in pieces.
    ASSERT_TRUE(server_->script(
        Rule({{"pieces", 5},
              {"with_response", QJsonArray{QJsonObject{{"json", EventJson("early", "0")}}}},
              {"steps", steps}})));
    SoketiClient* client = MakeClient();
    client->Configure(WsUrl(), kAppKey);
    client->Start();
    // Seven in all: the early event and one for each of the six rows. The cast avoids comparing a
    // signed size with an unsigned one.
    ASSERT_TRUE(WaitUntil(
        [&] { return record_.events.size() == 1 + static_cast<qsizetype>(std::size(cases)); }));
    // Bytes that arrive behind the handshake answer already belong to the first frame. A client
    // that dropped them with the headers would lose this event.
    EXPECT_EQ(record_.events.at(0).event, "early");
    // Row i is event i + 1, because the early event comes first. Comparing by position checks the
    // order as well as the content.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(record_.events.at(static_cast<qsizetype>(i) + 1).rawData, cases[i].data) << i;
    }
    EXPECT_TRUE(record_.errors.isEmpty());
    EXPECT_EQ(record_.disconnected, 0);
}

TEST_F(SoketiTransportTest, MessageSizeLimits) {
    ASSERT_TRUE(StartServer());
    // 4194304 bytes, written out here instead of taken from the client, so a change of the
    // client's limit has to be repeated in this test.
    constexpr int kLimit = 4 * 1024 * 1024;
    const QJsonObject big{{"event", "big"}, {"data", ""}};
    struct Case {
        const char* name;
        QJsonObject step;
        bool delivered;
    };
    // The limit holds for a single frame and for the sum of a message's fragments. The two
    // header-only rows send no payload, so the client has to refuse on the announced length alone.
    // 9223372036854775808 is 2 to the 63rd, one more than a signed 64-bit number can hold: read as
    // signed it would be negative and slip under a plain comparison with the limit.
    const Case cases[] = {
        {"one frame at the limit",
         QJsonObject{{"message", QJsonObject{{"json", big}, {"pad_to", kLimit}}}}, true},
        {"three fragments at the limit",
         QJsonObject{{"message", QJsonObject{{"json", big}, {"pad_to", kLimit}}}, {"fragments", 3}},
         true},
        {"frame one byte over, announced only",
         QJsonObject{{"frame", QJsonObject{{"announce", kLimit + 1}, {"header_only", true}}}},
         false},
        {"64-bit length with the top bit set",
         QJsonObject{{"frame", QJsonObject{{"announce", "9223372036854775808"},
                                           {"form", 64},
                                           {"header_only", true}}}},
         false},
        {"three fragments one byte over",
         QJsonObject{{"message", QJsonObject{{"json", big}, {"pad_to", kLimit + 1}}},
                     {"fragments", 3}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server_->script(Rule({{"steps", QJsonArray{c.step}}})));
        SoketiClient* client = MakeClient();
        client->Configure(WsUrl(), kAppKey);
        client->Start();
        if (c.delivered) {
            ASSERT_TRUE(WaitUntil([&] { return !record_.events.isEmpty(); }));
            EXPECT_EQ(record_.events.at(0).event, "big");
            // Turning the message back into compact JSON gives its size again, which shows that
            // the padding arrived complete.
            EXPECT_EQ(Compact(record_.events.at(0).message).toUtf8().size(), kLimit);
            EXPECT_TRUE(record_.errors.isEmpty());
        } else {
            // For these rows no event will come, so the scheduled reconnect is the sign that the
            // client has dealt with the frame.
            ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
            EXPECT_EQ(record_.ErrorCodes(),
                      QList<int>{Notification::kSoketiWebSocketFrameTooLarge});
            EXPECT_TRUE(record_.events.isEmpty());
            EXPECT_EQ(client->ConnectionState(), State::Reconnecting);
        }
        client->Stop();
    }
}

// Control frames may come between the fragments of a message. The client has to answer at once and
// still keep the fragments collected so far.
TEST_F(SoketiTransportTest, PingBetweenFragmentsIsAnsweredAndTheMessageDeliveredOnce) {
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(server_->script(
        Rule({{"steps", QJsonArray{QJsonObject{
                            {"message", QJsonObject{{"json", EventJson("frag", "one two three")}}},
                            {"fragments", 3},
                            {"ping_after", 2},
                            {"ping_payload", "mid"}}}}})));
    SoketiClient* client = MakeClient();
    client->Configure(WsUrl(), kAppKey);
    client->Start();
    ASSERT_TRUE(WaitUntil([&] { return !record_.events.isEmpty(); }));
    // Opcode 10 is the pong. The event can be delivered before the server has logged the pong, so
    // this needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] {
        for (const QJsonValue& f : Logged("ws-frame")) {
            if (f.toObject().value("opcode").toInt() == 10) {
                return true;
            }
        }
        return false;
    }));
    // One more turn of the event loop, so that a second delivery of the same message would be seen
    // by the count below.
    QCoreApplication::processEvents();
    ASSERT_EQ(record_.events.size(), 1);
    EXPECT_EQ(record_.events.at(0).rawData, "one two three");
    const QJsonArray frames = Logged("ws-frame");
    // The client subscribes to nothing here, so the pong is the one frame it has reason to send.
    ASSERT_EQ(frames.size(), 1);
    const QJsonObject pong = frames.at(0).toObject();
    EXPECT_EQ(pong.value("opcode").toInt(), 10);
    // A pong repeats the payload of the ping it answers, and frames from a client must be masked;
    // servers drop the connection otherwise.
    EXPECT_EQ(pong.value("text").toString(), "mid");
    EXPECT_TRUE(pong.value("masked").toBool());
    EXPECT_TRUE(pong.value("fin").toBool());
    EXPECT_TRUE(record_.errors.isEmpty());
}

TEST_F(SoketiTransportTest, ProtocolViolationsDropTheConnection) {
    ASSERT_TRUE(StartServer());
    const QJsonObject text{{"json", EventJson("x", "y")}};
    struct Case {
        const char* name;
        QJsonArray steps;
        int code;
    };
    // Two codes are kept apart: a frame that breaks the framing rules (stray continuation, message
    // inside a message, reserved bit, masked by the server) and a frame with an opcode the client
    // doesn't take (binary 2, unknown 3 and 11). A close frame is a regular end, so it carries
    // code 0 and expects no error, but it leads to a reconnect like the others.
    const Case cases[] = {
        {"continuation without a message",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"opcode", 0}, {"payload", "x"}}}}},
         Notification::kSoketiUnsupportedWebSocketFrame},
        {"new text frame inside a message",
         QJsonArray{
             QJsonObject{{"frame", QJsonObject{{"opcode", 1}, {"fin", false}, {"payload", "{"}}}},
             QJsonObject{{"frame", QJsonObject{{"opcode", 1}, {"payload", text}}}}},
         Notification::kSoketiUnsupportedWebSocketFrame},
        {"reserved bit",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"rsv", 4}, {"payload", text}}}}},
         Notification::kSoketiUnsupportedWebSocketFrame},
        {"masked server frame",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"masked", true}, {"payload", text}}}}},
         Notification::kSoketiUnsupportedWebSocketFrame},
        {"binary frame",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"opcode", 2}, {"payload", "b"}}}}},
         Notification::kSoketiUnsupportedWebSocketOpcode},
        {"unknown data opcode",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"opcode", 3}, {"payload", "b"}}}}},
         Notification::kSoketiUnsupportedWebSocketOpcode},
        {"unknown control opcode",
         QJsonArray{QJsonObject{{"frame", QJsonObject{{"opcode", 11}, {"payload", ""}}}}},
         Notification::kSoketiUnsupportedWebSocketOpcode},
        {"close frame", QJsonArray{QJsonObject{{"close", 1000}}}, 0},
        // The socket reports the remote close as an error with a text.
        {"dropped connection", QJsonArray{QJsonObject{{"drop", true}}},
         Notification::kNetworkError},
    };
    // Delays of our own: the first one is taken, and none fires during the check.
    SoketiTiming timing;
    // 43210 is a value nobody would pick as a default, so finding it below proves that the list
    // given here is used. The entries of 1 ms would make a wrongly chosen delay show up as extra
    // reconnects.
    timing.reconnect_delays_ms = {43210, 1, 1, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoketiClient* client = MakeClient();
        // Set before the client starts, so that the first loss already finds these delays.
        client->SetTiming(timing);
        // The connection is confirmed before the bad frame is sent; the violation is met by a
        // working client, not during the handshake.
        ConnectClient(client, WsUrl());
        ASSERT_TRUE(Send(c.steps));
        ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
        EXPECT_EQ(record_.ErrorCodes(), c.code == 0 ? QList<int>{} : QList<int>{c.code});
        // Several rows carry a valid event inside a bad frame. It must be dropped with the
        // connection, not delivered.
        EXPECT_TRUE(record_.events.isEmpty());
        EXPECT_EQ(record_.disconnected, 1);
        EXPECT_EQ(record_.reconnect_delays, QList<int>{43210});
        EXPECT_EQ(client->ConnectionState(), State::Reconnecting);
        client->Stop();
    }
}

TEST_F(SoketiTransportTest, ReconnectBackOffAndItsResetAfterAConfirmedConnection) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());

    // A server close: no notice, the first delay.
    ASSERT_TRUE(Send(QJsonArray{QJsonObject{{"close", 1001}}}));
    ASSERT_TRUE(WaitUntil([&] { return record_.reconnect_delays.size() == 1; }));
    EXPECT_TRUE(record_.errors.isEmpty());
    EXPECT_EQ(record_.states.last(), State::Reconnecting);

    // The reconnect attempt reports Reconnecting, then the confirmation resets the attempts.
    record_.states.clear();
    FastForward();
    // A second socket id means that the server has confirmed the new connection, and that
    // confirmation is what resets the delays.
    ASSERT_TRUE(WaitUntil([&] { return record_.socket_ids.size() == 2; }));
    EXPECT_EQ(record_.states, (QList<State>{State::Handshaking, State::Connected}));
    EXPECT_EQ(Logged("ws-handshake").size(), 2);

    ASSERT_TRUE(Send(QJsonArray{QJsonObject{{"close", 1001}}}));
    ASSERT_TRUE(WaitUntil([&] { return record_.reconnect_delays.size() == 2; }));

    // With the server gone, every attempt fails and waits longer, up to the last delay.
    server_->stop();
    // Each turn lets one attempt fail and waits for the delay that follows it, so the list grows
    // from three entries to seven.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FastForward();
        ASSERT_TRUE(WaitUntil([&] { return record_.reconnect_delays.size() == 3 + attempt; }));
    }
    // The first two are the two server closes: the second is 1000 again because a confirmed
    // connection lay between them. After that nothing is confirmed, so the failures move on
    // through 2000, 5000, 10000 and 30000, and the last value repeats.
    EXPECT_EQ(record_.reconnect_delays, (QList<int>{1000, 1000, 2000, 5000, 10000, 30000, 30000}));
    // One for each failed attempt; the two server closes added none.
    ASSERT_EQ(record_.errors.size(), 5);
    for (const Notification& n : record_.errors) {
        EXPECT_EQ(n.Code(), Notification::kNetworkError);
        EXPECT_FALSE(n.Params().value("error_string").toString().isEmpty());
    }
    // Two closes and five failed attempts: an attempt that never connected counts as a disconnect
    // too.
    EXPECT_EQ(record_.disconnected, 7);

    // Stop while waiting: the timer is cancelled and Disconnected comes once more.
    client->Stop();
    EXPECT_EQ(record_.disconnected, 8);
    EXPECT_FALSE(ReconnectTimer()->isActive());
    EXPECT_EQ(client->ConnectionState(), State::Disconnected);
    client->Stop();
    // The client is already stopped, so a second Stop reports nothing more.
    EXPECT_EQ(record_.disconnected, 8);
}

TEST_F(SoketiTransportTest, SelfSignedCertificateIsRefusedThenATrustedOneConnects) {
    ASSERT_TRUE(StartServer({"--tls"}));
    ASSERT_GT(wss_port_, 0);
    SoketiClient* client = MakeClient();
    client->Configure(WssUrl(), kAppKey);
    client->Start();
    ASSERT_TRUE(WaitUntil([&] { return !record_.reconnect_delays.isEmpty(); }));
    ASSERT_EQ(record_.ErrorCodes(), QList<int>{Notification::kNetworkError});
    EXPECT_FALSE(record_.errors.at(0).Params().value("error_string").toString().isEmpty());
    EXPECT_TRUE(record_.warnings.isEmpty());  // "wss" is not insecure
    EXPECT_EQ(record_.reconnect_delays, QList<int>{1000});
    // The client gives up during the TLS handshake, so no HTTP request ever reaches the server.
    EXPECT_TRUE(Logged("ws-handshake").isEmpty());

    // Once the certificate is trusted, the reconnect gets through with the default verification.
    QFile file(cert_path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll());
    ASSERT_EQ(certs.size(), 1);
    // The default configuration belongs to the whole process. It is saved here because other tests
    // would otherwise trust this certificate too.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(certs.at(0));
    QSslConfiguration::setDefaultConfiguration(trusting);
    FastForward();
    // The result is kept instead of asserted at once: a failing ASSERT leaves the function, and
    // the default configuration would then stay changed.
    const bool connected = WaitUntil([&] { return client->IsConnected(); });
    QSslConfiguration::setDefaultConfiguration(saved);
    ASSERT_TRUE(connected);
    const QJsonArray shakes = Logged("ws-handshake");
    ASSERT_EQ(shakes.size(), 1);
    EXPECT_TRUE(shakes.at(0).toObject().value("tls").toBool());
    // The port of the "wss" listener isn't the scheme's default, so it has to appear in the Host
    // header.
    EXPECT_EQ(shakes.at(0).toObject().value("headers").toObject().value("host").toString(),
              QStringLiteral("127.0.0.1:%1").arg(wss_port_));
}

TEST_F(SoketiTransportTest, KeepAlivePingsASilentServer) {
    ASSERT_TRUE(StartServer());
    // An activity timeout of one "second" of 20 ms, checked every 5 ms; the server answers
    // nothing, so the client pings again after every further timeout.
    ASSERT_TRUE(server_->script(Rule({{"activity_timeout", 1}, {"serve", false}})));
    SoketiClient* client = MakeClient();
    SoketiTiming timing;
    timing.activity_check_interval_ms = 5;
    timing.activity_unit_ms = 20;
    client->SetTiming(timing);
    ConnectClient(client, WsUrl());
    EXPECT_EQ(record_.activity_timeouts, QList<int>{1});
    // Opcode 9 is the ping. The list is built anew from the server's log with each call.
    const auto pings = [this] {
        QJsonArray out;
        for (const QJsonValue& f : Logged("ws-frame")) {
            if (f.toObject().value("opcode").toInt() == 9) {
                out.append(f);
            }
        }
        return out;
    };
    // Two pings are needed: one would also pass if the client pinged once and then stopped
    // checking.
    ASSERT_TRUE(WaitUntil([&] { return pings().size() >= 2; }));
    for (const QJsonValue& ping : pings()) {
        EXPECT_EQ(ping.toObject().value("length").toInt(), 0);
        EXPECT_TRUE(ping.toObject().value("masked").toBool());
    }
    // A missing pong alone doesn't end the connection.
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(record_.errors.isEmpty());
}

TEST_F(SoketiTransportTest, StartConfigureAndStop) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    // Stopped: Configure only stores.
    client->Configure(WsUrl("/one"), kAppKey);
    QCoreApplication::processEvents();
    // The processEvents call above would have let an unwanted connection start.
    EXPECT_TRUE(Logged("ws-handshake").isEmpty());
    ConnectClient(client, WsUrl("/one"));
    client->Start();  // connected: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(Logged("ws-handshake").size(), 1);

    // Running: Configure reconnects with the new settings.
    client->Configure(WsUrl("/two"), kAppKey);
    // Checked without a wait: Configure drops the old connection before it returns, and just the
    // new one takes time.
    EXPECT_EQ(record_.disconnected, 1);
    ASSERT_TRUE(WaitUntil([&] { return record_.socket_ids.size() == 2; }));
    const QJsonArray shakes = Logged("ws-handshake");
    ASSERT_EQ(shakes.size(), 2);
    EXPECT_EQ(shakes.at(1).toObject().value("path").toString(), "/two/app/app-key");

    // Destroying a connected client stops it.
    record_.states.clear();
    // The local pointer dangles from here on. The last signals come from within the destructor,
    // and record_ is still there to take them.
    client_.reset();
    EXPECT_EQ(record_.disconnected, 2);
    EXPECT_EQ(record_.states, QList<State>{State::Disconnected});
}

TEST_F(SoketiTransportTest, OutgoingLengthForms) {
    ASSERT_TRUE(StartServer());
    SoketiClient* client = MakeClient();
    ConnectClient(client, WsUrl());
    // A subscription's compact JSON length is its channel name's length plus a constant.
    const QString probe = "a";
    // Measured on a name of one letter and reduced by one. The compact text around the name is 50
    // characters long, so a payload of 125 needs a name of 75. All characters are ASCII, so
    // characters and bytes are the same count.
    const int overhead = Compact(QJsonObject{{"event", "pusher:subscribe"},
                                             {"data", QJsonObject{{"channel", probe}}}})
                             .size() -
                         1;
    struct Case {
        int length;
        int form;
    };
    // The lengths on both sides of each change of form: 125 is the last that fits the 7-bit field,
    // 126 the first with 16 bits, 65535 the last with 16 and 65536 the first with 64.
    const Case cases[] = {{125, 7}, {126, 16}, {65535, 16}, {65536, 64}};
    for (const Case& c : cases) {
        // The letter follows from the length, which gives v, w, p and q, so the four names differ
        // in their first letter as well.
        client->Subscribe(QString(c.length - overhead, QChar('a' + (c.length % 26))));
    }
    ASSERT_TRUE(WaitUntil([&] { return record_.subscribed.size() == 4; }));
    const QList<QJsonObject> subs = ReceivedEvents("pusher:subscribe");
    ASSERT_EQ(subs.size(), 4);
    QList<QPair<int, int>> seen;
    for (const QJsonValue& f : Logged("ws-frame")) {
        const QJsonObject frame = f.toObject();
        EXPECT_TRUE(frame.value("masked").toBool());
        seen.append({frame.value("length").toInt(), frame.value("form").toInt()});
    }
    // Looks for each pair anywhere in the log, so neither the order of the frames nor an
    // additional frame matters.
    for (const Case& c : cases) {
        EXPECT_TRUE(seen.contains(QPair<int, int>{c.length, c.form})) << c.length;
    }
}

}  // namespace
}  // namespace vesta::test
