#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/api/StandinTest.h"
#include "transfer/signaling/SignalingClient.h"

namespace vesta::transfer {
namespace {

using test::StandinTest;
using test::TransferStandin;
using test::WaitFor;

TEST(BuildSignalingUrlTest, SchemeFormsSlashesRoleAndCode) {
    struct Row {
        const char* base;
        const char* code;
        SignalingClient::Role role;
        const char* want;
    };
    constexpr auto kSender = SignalingClient::kSender;
    constexpr auto kReceiver = SignalingClient::kReceiver;
    // clang-format off
    const Row rows[] = {
        {"https://t.example/",     "123456",          kSender,   "wss://t.example/api/ws/webrtc?code=123456&role=sender&channel=shared"},
        {"HTTPS://t.example:8443", "1",               kReceiver, "wss://t.example:8443/api/ws/webrtc?code=1&role=receiver&channel=shared"},
        {"http://t.example//",     "1",               kSender,   "ws://t.example/api/ws/webrtc?code=1&role=sender&channel=shared"},
        {"Http://t.example",       "1",               kSender,   "ws://t.example/api/ws/webrtc?code=1&role=sender&channel=shared"},
        {" t.example:9000/ ",      "1",               kReceiver, "ws://t.example:9000/api/ws/webrtc?code=1&role=receiver&channel=shared"},
        {"ws://t.example/",        "1",               kSender,   "ws://t.example/api/ws/webrtc?code=1&role=sender&channel=shared"},
        {"wss://t.example/base/",  "1",               kSender,   "wss://t.example/base/api/ws/webrtc?code=1&role=sender&channel=shared"},
        {"ftp://t.example",        "1",               kSender,   "ftp://t.example/api/ws/webrtc?code=1&role=sender&channel=shared"},
        // The code cannot add query keys or a fragment of its own.
        {"http://t.example",       "1&role=sender#x", kReceiver, "ws://t.example/api/ws/webrtc?code=1%26role%3Dsender%23x&role=receiver&channel=shared"},
        {"http://t.example",       "a b/é~._-",       kSender,   "ws://t.example/api/ws/webrtc?code=a%20b%2F%C3%A9~._-&role=sender&channel=shared"},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(BuildSignalingUrl(row.base, row.code, row.role).toStdString(), row.want)
            << row.base << " " << row.code;
    }
    // url() is ready from construction on, without an Open, and an empty set of handlers is
    // accepted.
    SignalingClient client("https://t.example/", "42", SignalingClient::kReceiver, false, {});
    EXPECT_EQ(client.url(), "wss://t.example/api/ws/webrtc?code=42&role=receiver&channel=shared");
}

TEST(SystemCaBundleTest, OneFileOfPemCertificatesPerProcess) {
    const std::string& path = SystemCaBundlePath();
    // Compares addresses, not text: both calls have to return the same string object, so a
    // reference kept from the first call stays the current one.
    EXPECT_EQ(&path, &SystemCaBundlePath());
    // Whether there are certificates depends on the machine and not on the code under test, so an
    // empty path skips the test instead of failing it.
    if (path.empty()) {
        GTEST_SKIP() << "the system offers no CA certificates";
    }
    EXPECT_NE(path.find("vesta-ca-"), std::string::npos);
    EXPECT_EQ(path.substr(path.size() - 4), ".pem");
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("-----BEGIN CERTIFICATE-----"));
}

// Collects every handler call as one line, from whichever thread it comes.
class Recorder {
public:
    // Each lambda holds a plain pointer to this Recorder, which therefore has to outlive the
    // client that gets the handlers. The wording built here is what the tests compare with, so
    // changing a prefix or the " mid=" part means changing the expected lines too.
    SignalingClient::Handlers Handlers() {
        SignalingClient::Handlers h;
        h.onPeerJoined = [this](const std::string& role) { Add("peer-joined " + role); };
        h.onDescription = [this](const std::string& type, const std::string& sdp) {
            Add("description " + type + " " + sdp);
        };
        h.onCandidate = [this](const std::string& candidate, const std::string& mid) {
            Add("candidate " + candidate + " mid=" + mid);
        };
        h.onDisconnection = [this](const std::string& text) { Add("disconnection " + text); };
        h.onError = [this](const std::string& text) { Add("error " + text); };
        h.onClosed = [this] { Add("closed"); };
        h.onLog = [this](const std::string& line) { Add("log " + line); };
        return h;
    }
    // The caller builds the line before the call, so the lock covers just the append.
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Returns a copy, because a reference would be read without the lock while a handler may be
    // appending.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Hands out the lines and empties the list under one lock. With Lines() followed by a separate
    // clear, a line added in between would be lost.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Looks for a whole line, not a part of one. It must not take mutex_ itself, since Lines()
    // locks it and a std::mutex cannot be locked twice by one thread.
    bool Has(const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    // Guards lines_, which a handler and the test may use at the same time.
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SignalingClientTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // rooms_ is static and counts on from test to test, giving room-1, room-2 and so on, so
        // tests in one run do not share a room.
        code_ = QStringLiteral("room-%1").arg(++rooms_);
        // The room has to exist before a client joins it; the service answers an unknown one with
        // an error frame and a close.
        standin_->addRoom(code_);
    }

    std::unique_ptr<SignalingClient> Make(SignalingClient::Role role, Recorder* recorder,
                                          const std::string& base = {}) {
        return std::make_unique<SignalingClient>(base.empty() ? standin_->httpBase() : base,
                                                 code_.toStdString(), role, false,
                                                 recorder->Handlers());
    }

    static int rooms_;
    QString code_;
};

int SignalingClientTest::rooms_ = 0;

TEST_F(SignalingClientTest, OpensWithCodeRoleAndChannelAndCodeArrivesIntact) {
    // Without escaping, this code would bring a role key of its own into the query and lose
    // everything from # on.
    code_ = QStringLiteral("a b&role=sender#é");
    standin_->addRoom(code_);
    Recorder recorder;
    // The two slashes at the end have to be gone before the path is added.
    auto client = Make(SignalingClient::kReceiver, &recorder, standin_->httpBase() + "//");
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    // Open returns on the client's side of the handshake. The service's own list may follow a
    // little later, so it is polled.
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_) == QStringList{"receiver"}; }));

    const QJsonArray joins = standin_->requests(QStringLiteral("/api/ws/webrtc"));
    ASSERT_EQ(joins.size(), 1);
    const QJsonObject args = joins[0].toObject().value("args").toObject();
    EXPECT_EQ(args.value("code").toString(), code_);
    EXPECT_EQ(args.value("role").toString(), "receiver");
    EXPECT_EQ(args.value("channel").toString(), "shared");
    // Exactly three keys: the "&role=sender" inside the code has added none.
    EXPECT_EQ(args.size(), 3);
    client->Close();
    // Neither a successful opening nor the client's own Close calls a handler.
    EXPECT_TRUE(recorder.Lines().empty());
}

// A frame that is no JSON object is dropped without a log line. Any other row is logged first,
// with an empty type if that is missing or no string. The description's type comes from the
// frame's outer type, as the answer row without an inner one shows, and an empty sdp or candidate
// calls no handler. A disconnection without a message, and an error whose message is not at the
// top level, get a fixed text.
TEST_F(SignalingClientTest, EachReceivedFrameReachesItsHandler) {
    struct Row {
        const char* name;
        const char* frame;
        // The lines in the order they must come, log line first; empty for a frame that leaves no
        // trace.
        std::vector<std::string> want;
    };
    // clang-format off
    const Row rows[] = {
        {"peer_joined",               R"({"type":"peer-joined","payload":{"role":"receiver"}})",                    {"log signaling <- peer-joined", "peer-joined receiver"}},
        {"offer",                     R"({"type":"offer","payload":{"type":"offer","sdp":"v=0\r\n"}})",           {"log signaling <- offer", "description offer v=0\r\n"}},
        {"answer",                    R"({"type":"answer","payload":{"sdp":"v=1"}})",                               {"log signaling <- answer", "description answer v=1"}},
        {"offer_empty_sdp",           R"({"type":"offer","payload":{"sdp":""}})",                                   {"log signaling <- offer"}},
        {"offer_no_payload",          R"({"type":"offer"})",                                                        {"log signaling <- offer"}},
        {"candidate",                 R"({"type":"ice-candidate","payload":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":3}})", {"log signaling <- ice-candidate", "candidate candidate:1 1 udp 1 127.0.0.1 9 typ host mid=0"}},
        {"candidate_no_mid",          R"({"type":"ice-candidate","payload":{"candidate":"c"}})",                    {"log signaling <- ice-candidate", "candidate c mid="}},
        {"candidate_empty",           R"({"type":"ice-candidate","payload":{"candidate":"","sdpMid":"0"}})",        {"log signaling <- ice-candidate"}},
        {"disconnection",             R"({"type":"disconnection","payload":{"message":"传输完成"}})",               {"log signaling <- disconnection", "disconnection 传输完成"}},
        {"disconnection_reason_only", R"({"type":"disconnection","payload":{"reason":"x"}})",                       {"log signaling <- disconnection", "disconnection 对方已断开连接"}},
        {"error",                     R"({"type":"error","message":"房间已满"})",                                   {"log signaling <- error", "error 房间已满"}},
        {"error_message_in_payload",  R"({"type":"error","payload":{"message":"inner"}})",                          {"log signaling <- error", "error 信令服务拒绝了连接"}},
        {"unknown_type",              R"({"type":"hello","payload":{}})",                                           {"log signaling <- hello"}},
        {"no_type",                   R"({"payload":{"sdp":"x"}})",                                                 {"log signaling <- "}},
        {"type_not_string",           R"({"type":5})",                                                              {"log signaling <- "}},
        {"not_json",                  "{oops",                                                                      {}},
        {"json_array",                R"([{"type":"offer","payload":{"sdp":"x"}}])",                                {}},
        {"json_string",               R"("offer")",                                                                 {}},
    };
    // clang-format on

    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    // The service can send only to a role that has joined, so sendText has to wait for this.
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));

    // A sentinel after each frame shows that the frame has been handled.
    const QString sentinel = QStringLiteral(R"({"type":"peer-joined","payload":{"role":"end"}})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(standin_->sendText(code_, "sender", QString::fromUtf8(row.frame)));
        ASSERT_TRUE(standin_->sendText(code_, "sender", sentinel));
        // Frames of one WebSocket arrive in order, so once the sentinel's line is there, the lines
        // of the frame before it are complete. For frames that leave no line there would be
        // nothing else to wait for.
        ASSERT_TRUE(WaitFor([&] { return recorder.Has("peer-joined end"); }));
        std::vector<std::string> want = row.want;
        want.push_back("log signaling <- peer-joined");
        want.push_back("peer-joined end");
        // Take also empties the recorder; otherwise the next row's wait would be met by this row's
        // sentinel.
        EXPECT_EQ(recorder.Take(), want);
    }

    // A binary frame is ignored.
    ASSERT_TRUE(standin_->sendBinary(code_, "sender", QByteArray(R"({"type":"offer"})")));
    // Sent as text, the same bytes would leave at least a log line, so seeing the sentinel's two
    // lines alone shows that the binary frame was skipped.
    ASSERT_TRUE(standin_->sendText(code_, "sender", sentinel));
    ASSERT_TRUE(WaitFor([&] { return recorder.Has("peer-joined end"); }));
    EXPECT_EQ(recorder.Take(),
              (std::vector<std::string>{"log signaling <- peer-joined", "peer-joined end"}));
}

// The frames are compared as text, so key order and spacing count: payload comes before type, and
// sdp before the inner type. The description's type is sent twice, inside the payload and beside
// it.
TEST_F(SignalingClientTest, SentFramesAreCompactJsonWithSortedKeys) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;

    client->SendDescription("offer", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
    client->SendCandidate("candidate:1 1 UDP 2122 127.0.0.1 5000 typ host", "0");
    client->SendDisconnection("传输完成");
    // SendRaw passes its text on as it is, without checking that it is JSON.
    client->SendRaw("not json at all");
    // The quotes inside the text have to be escaped with backslashes, while / and é go out
    // unchanged.
    client->SendDescription("answer", "\"quoted\"/é");

    const QStringList want = {
        R"({"payload":{"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","type":"offer"},"type":"offer"})",
        R"({"payload":{"candidate":"candidate:1 1 UDP 2122 127.0.0.1 5000 typ host","sdpMLineIndex":0,"sdpMid":"0"},"type":"ice-candidate"})",
        QString::fromUtf8(R"({"payload":{"reason":"传输完成"},"type":"disconnection"})"),
        "not json at all",
        QString::fromUtf8(R"({"payload":{"sdp":"\"quoted\"/é","type":"answer"},"type":"answer"})"),
    };
    // The send calls return nothing, so what arrives at the service is the evidence. Comparing the
    // whole list afterwards also checks that the order of sending was kept.
    ASSERT_TRUE(WaitFor([&] { return standin_->frames(code_, "sender").size() >= want.size(); }));
    EXPECT_EQ(standin_->frames(code_, "sender"), want);
    // Only descriptions are logged.
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{"log signaling -> offer", "log signaling -> answer"}));
}

TEST_F(SignalingClientTest, TwoClientsOfARoomReachEachOtherThroughTheService) {
    Recorder senderEvents;
    Recorder receiverEvents;
    auto sender = Make(SignalingClient::kSender, &senderEvents);
    auto receiver = Make(SignalingClient::kReceiver, &receiverEvents);
    std::string error;
    ASSERT_TRUE(sender->Open(5, &error)) << error;
    // The sender has to be in the room before the receiver opens, because the peer-joined line
    // awaited below tells it of a later arrival.
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));
    ASSERT_TRUE(receiver->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return senderEvents.Has("peer-joined receiver"); }));

    sender->SendDescription("offer", "sdp-offer");
    sender->SendCandidate("candidate:9", "0");
    // The candidate was sent after the offer, so once it is here the offer must be here too and
    // needs no wait of its own. The same holds for the answer and the disconnection below.
    ASSERT_TRUE(WaitFor([&] { return receiverEvents.Has("candidate candidate:9 mid=0"); }));
    EXPECT_TRUE(receiverEvents.Has("description offer sdp-offer"));

    receiver->SendDescription("answer", "sdp-answer");
    receiver->SendDisconnection("接收完成");
    ASSERT_TRUE(WaitFor([&] { return senderEvents.Has("disconnection 接收完成"); }));
    EXPECT_TRUE(senderEvents.Has("description answer sdp-answer"));
}

TEST_F(SignalingClientTest, SendsBeforeOpenAndAfterCloseAreDropped) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    // Nothing is queued for later: this text must not turn up once the socket is open.
    client->SendRaw("before open");
    client->SendDescription("offer", "x");  // logged, not sent
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    client->SendRaw("while open");
    // The frame sent directly before this has to go out all the same; Close may not throw away
    // what was already handed over.
    client->Close();
    client->SendRaw("after close");
    client->SendCandidate("c", "0");
    client->SendDisconnection("d");
    // Once the service has seen the socket go, every frame sent before has arrived too.
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).isEmpty(); }));
    // Of the six sends, the one between Open and Close arrives.
    EXPECT_EQ(standin_->frames(code_, "sender"), QStringList{"while open"});
}

// Open's error for an error of the socket: our own text, then the socket's.
const std::string kSocketErrorStart = "无法连接信令服务: ";

TEST_F(SignalingClientTest, OpenFailureTexts) {
    struct Row {
        const char* name;
        const char* rule;  // scripted for the WebSocket path; empty: nothing
        // Zero is a limit that is already over, not a wait without end: that row gets the timeout
        // text as well.
        int timeoutSec;
        // Exact text of Open's error; empty: the no-connection text with the socket's text as
        // its detail, also in onError.
        const char* want;
        // True demands that onClosed follows; false leaves it unchecked rather than forbidding it.
        bool closedAfterwards;
    };
    // clang-format off
    const Row rows[] = {
        {"silent",                 R"({"ws":"silent","seconds":5})", 1, "连接信令服务超时", false},
        {"zero_timeout",           R"({"ws":"silent","seconds":5})", 0, "连接信令服务超时", false},
        {"http_403",               R"({"status":403})",              5, "",                 false},
        {"dropped_before_upgrade", R"({"fault":"drop"})",            5, "",                 true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        standin_->reset();
        QJsonObject rule = QJsonDocument::fromJson(row.rule).object();
        rule.insert("path", "/api/ws/webrtc");
        standin_->script(rule);
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder);
        std::string error;
        EXPECT_FALSE(client->Open(row.timeoutSec, &error));
        if (*row.want != '\0') {
            EXPECT_EQ(error, row.want);
        } else {
            // rfind from position 0 can match only at the start, so this is a starts-with test.
            EXPECT_EQ(error.rfind(kSocketErrorStart, 0), 0u) << error;
            EXPECT_GT(error.size(), kSocketErrorStart.size()) << "no detail";
            if (row.closedAfterwards) {
                EXPECT_TRUE(WaitFor([&] { return recorder.Has("closed"); }));
            }
            // Open is woken before onError runs.
            ASSERT_TRUE(WaitFor([&] { return !recorder.Lines().empty(); }));
            // onError gets the very text that Open returned, and it comes before any other line,
            // "closed" included.
            EXPECT_EQ(recorder.Lines().front(), "error " + error);
        }
        // Close has to work after an Open that failed as well.
        client->Close();
    }
}

// AbortOpen ends an Open that waits on a service that never answers the upgrade, from another
// thread, long before Open's limit; one that came first makes Open fail at once without a
// connection; once the socket is open it changes nothing.
TEST_F(SignalingClientTest, AbortOpenEndsAnOpeningButNotAnOpenSocket) {
    const std::string stopped = "stopped";
    {
        SCOPED_TRACE("while opening");
        standin_->script(
            QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "silent"}, {"seconds", 60}});
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder);
        // Polled while the opener is still running, so it is atomic, and it is set last. opened
        // and error are read after join() and need no guard.
        std::atomic<bool> returned{false};
        bool opened = true;
        std::string error;
        std::thread opener([&] {
            opened = client->Open(600, &error);
            returned = true;
        });
        // Waits until the upgrade request has reached the service; an abort sent earlier could
        // come before Open, which is the next block's case.
        ASSERT_TRUE(WaitFor([&] { return !standin_->requests("/api/ws/webrtc").isEmpty(); }));
        client->AbortOpen(stopped);
        // Far below Open's limit and the service's silence.
        EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 10000)) << "Open went on waiting";
        opener.join();
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, stopped);
        client->Close();
    }
    {
        SCOPED_TRACE("before Open");
        standin_->reset();
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder);
        // The abort is remembered: the Open that follows fails with the text given here, and no
        // request goes out.
        client->AbortOpen(stopped);
        std::string error;
        EXPECT_FALSE(client->Open(600, &error));
        EXPECT_EQ(error, stopped);
        client->Close();
        EXPECT_TRUE(standin_->requests("/api/ws/webrtc").isEmpty()) << "it connected";
    }
    {
        SCOPED_TRACE("once open");
        standin_->reset();
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder);
        std::string error;
        ASSERT_TRUE(client->Open(10, &error)) << error;
        // Open has already succeeded, so there is nothing left to end. The frame sent next still
        // arrives, and no handler runs, neither onError nor onClosed.
        client->AbortOpen(stopped);
        client->SendRaw("after the abort");
        EXPECT_TRUE(WaitFor([&] {
            return standin_->frames(code_, QStringLiteral("sender"))
                .contains(QStringLiteral("after the abort"));
        }));
        EXPECT_TRUE(recorder.Lines().empty());
        client->Close();
    }
}

TEST_F(SignalingClientTest, RefusedConnectionGivesOurTextWithTheSocketsAsItsDetail) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder,
                       "http://127.0.0.1:" + std::to_string(test::UnusedPort()));
    std::string error;
    EXPECT_FALSE(client->Open(5, &error));
    EXPECT_EQ(error.rfind(kSocketErrorStart, 0), 0u) << error;
    // One word of the socket's own text is enough; the rest of its wording is not fixed here.
    EXPECT_NE(error.find("refused"), std::string::npos) << error;

    // onError may run a little after Open has returned, so its line is awaited.
    ASSERT_TRUE(WaitFor([&] { return !recorder.Lines().empty(); }));
    EXPECT_EQ(recorder.Lines().front(), "error " + error);
}

TEST_F(SignalingClientTest, UnusableAddressesFailOpenWithAText) {
    // A scheme that is not for WebSockets, a host name with a blank in it, and an IPv6 address
    // without its closing bracket.
    for (const char* base : {"ftp://127.0.0.1:1", "http://bad host:1", "http://[::1"}) {
        SCOPED_TRACE(base);
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder, base);
        std::string error;
        EXPECT_FALSE(client->Open(5, &error));
        EXPECT_FALSE(error.empty());
        // The wording is left open, but it must not be the timeout's: the address itself has to be
        // the reason, not 5 s of waiting.
        EXPECT_NE(error, "连接信令服务超时");
    }
}

TEST_F(SignalingClientTest, ServiceRefusalAfterOpenReachesOnErrorThenOnClosed) {
    // Replaces the room that SetUp made with one the service was never told about. Make reads
    // code_, so this comes first.
    code_ = QStringLiteral("no-such-room");
    Recorder recorder;
    auto client = Make(SignalingClient::kReceiver, &recorder);
    std::string error;
    // The service accepts the upgrade and refuses the room only afterwards, by an error frame and
    // a close. Open therefore succeeds, and the refusal comes through the handlers.
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return recorder.Has("closed"); }));
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{"log signaling <- error", "error 房间不存在", "closed"}));
}

TEST_F(SignalingClientTest, FramesPastTheSizeCapCloseTheSocketWithTheNetworkText) {
    Recorder recorder;
    auto client = Make(SignalingClient::kReceiver, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("receiver"); }));
    // An offer just under the cap arrives as usual.
    const QString sdp(1048576 - 100, QLatin1Char('v'));
    // The JSON around the sdp takes 52 characters, so the offer has 1048576 - 100 + 52 = 1048528
    // of them, 48 below the cap. They are all ASCII, so characters and bytes are the same number.
    const QString offer =
        QStringLiteral(R"({"type":"offer","payload":{"type":"offer","sdp":"%1"}})").arg(sdp);
    ASSERT_LE(offer.size(), 1048576);
    ASSERT_TRUE(standin_->sendText(code_, "receiver", offer));
    // Two lines mean that both the log line and the description have come.
    ASSERT_TRUE(WaitFor([&] { return recorder.Lines().size() == 2; }, 20000));
    EXPECT_EQ(recorder.Take(),
              (std::vector<std::string>{"log signaling <- offer",
                                        "description offer " + sdp.toStdString()}));
    // One byte past it closes the socket: the transfer fails with the network text.
    const QString tooLarge = offer + QString(100, QLatin1Char(' ')) + QStringLiteral(" ");
    // The 101 blanks bring the frame to 1048629 bytes. Blanks after the object leave the JSON
    // valid, so its size is the one thing to refuse it for.
    ASSERT_TRUE(standin_->sendText(code_, "receiver", tooLarge));
    ASSERT_TRUE(WaitFor([&] { return recorder.Has("closed"); }, 20000));
    // There is no "signaling <- offer" line, because the frame is not handed on. The byte count
    // goes to the log, onError gets the network text, and onClosed comes last.
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{
                  "log signaling: a frame or message passed 1048576 bytes; connection closed",
                  "error 无法连接文件传输服务: signalling message too large", "closed"}));
}

// A proper close by the service is no error: there is no log line and no onError, just onClosed.
TEST_F(SignalingClientTest, ServerCloseAfterOpenOnlyCallsOnClosed) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));
    ASSERT_TRUE(standin_->closeClient(code_, "sender"));
    ASSERT_TRUE(WaitFor([&] { return recorder.Has("closed"); }));
    EXPECT_EQ(recorder.Lines(), std::vector<std::string>{"closed"});
    client->SendRaw("after the server closed");  // dropped: the socket is no longer open
}

// A connection that breaks once open (the service's connection dropped without a close, or its
// process killed) is the service's close too: the socket's own words go to the log only, never
// to onError, and onClosed comes once.
TEST_F(SignalingClientTest, ServiceLostAfterOpenLogsTheSocketsTextAndCallsOnClosedOnce) {
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "dropped");
        // Started in the kill round alone, so that the fixture's own service is not the one
        // killed.
        TransferStandin own;
        TransferStandin* service = standin_.get();
        if (kill) {
            ASSERT_TRUE(own.start()) << own.errorString().toStdString();
            // This is a separate service, which does not know the room that SetUp added to
            // standin_.
            own.addRoom(code_);
            service = &own;
        }
        Recorder recorder;
        auto client = Make(SignalingClient::kSender, &recorder, service->httpBase());
        std::string error;
        ASSERT_TRUE(client->Open(5, &error)) << error;
        ASSERT_TRUE(WaitFor([&] { return service->online(code_).contains("sender"); }));
        if (kill) {
            own.kill();
        } else {
            ASSERT_TRUE(standin_->dropClient(code_, "sender"));
        }
        ASSERT_TRUE(WaitFor([&] { return recorder.Has("closed"); }));
        const std::vector<std::string> lines = recorder.Lines();
        // Exactly two lines, so a second onClosed or an onError that came along would fail here.
        // The assertion also protects the indexing below.
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("log signaling: connection lost: ", 0), 0u) << lines[0];
        // Longer than the prefix: some words of the socket have to follow it.
        EXPECT_GT(lines[0].size(), std::string("log signaling: connection lost: ").size());
        EXPECT_EQ(lines[1], "closed");
        client->SendRaw("after the loss");  // dropped: the socket is no longer open
        client->Close();
    }
}

TEST_F(SignalingClientTest, CloseFromAnotherThreadTwiceStopsEveryHandler) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));

    std::atomic<int> done{0};
    // Two Close calls may overlap here and a third follows after the joins. Each has to return,
    // whichever of them does the work; one that hung would keep join() waiting.
    std::thread first([&] {
        client->Close();
        ++done;
    });
    std::thread second([&] {
        client->Close();
        ++done;
    });
    first.join();
    second.join();
    client->Close();
    EXPECT_EQ(done.load(), 2);
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).isEmpty(); }));
    // Close dropped the handlers before the socket went: not even onClosed ran.
    EXPECT_TRUE(recorder.Lines().empty());
    // Close is final: the same client cannot be opened again.
    EXPECT_FALSE(client->Open(1, &error));
    // The destructor meets a client that has been closed several times already.
    client.reset();
}

TEST_F(SignalingClientTest, CloseFromInsideAHandlerAndDestroyWithoutOpen) {
    std::unique_ptr<SignalingClient> client;
    std::atomic<bool> closedInHandler{false};
    SignalingClient::Handlers handlers;
    // client is captured by reference because it is still empty here. It is assigned before Open,
    // so it is set by the time a frame can call this.
    handlers.onPeerJoined = [&](const std::string&) {
        // Close runs inside the handler call here, so it must not wait for that call to finish, or
        // it would wait for itself.
        client->Close();
        closedInHandler = true;
    };
    client = std::make_unique<SignalingClient>(standin_->httpBase(), code_.toStdString(),
                                               SignalingClient::kSender, false, handlers);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));
    // A payload without a role still calls onPeerJoined.
    ASSERT_TRUE(standin_->sendText(code_, "sender", R"({"type":"peer-joined","payload":{}})"));
    ASSERT_TRUE(WaitFor([&] { return closedInHandler.load(); }));
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).isEmpty(); }));
    client.reset();

    // Close and the destructor also have to cope with a client that was never opened.
    SignalingClient never(standin_->httpBase(), "x", SignalingClient::kReceiver, false, {});
    never.Close();
}

TEST_F(SignalingClientTest, DestroyedFromInsideItsOwnHandler) {
    std::unique_ptr<SignalingClient> client;
    std::atomic<bool> destroyed{false};
    SignalingClient::Handlers handlers;
    handlers.onPeerJoined = [&client, flag = &destroyed](const std::string&) {
        std::atomic<bool>* done = flag;  // the closure dies with the client
        // This destroys the client and, with it, its copy of the handler that is running now.
        // After this line the captures may not be used any more; done is a local variable and
        // points to a flag of the test.
        client.reset();
        done->store(true);
    };
    client = std::make_unique<SignalingClient>(standin_->httpBase(), code_.toStdString(),
                                               SignalingClient::kSender, false, handlers);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).contains("sender"); }));
    ASSERT_TRUE(standin_->sendText(code_, "sender", R"({"type":"peer-joined","payload":{}})"));
    // The flag is set after reset() has returned, so from here on no one else uses client, and it
    // can go out of scope at the end of the test.
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
    EXPECT_TRUE(WaitFor([&] { return standin_->online(code_).isEmpty(); }));
}

TEST_F(SignalingClientTest, SendsFromManyThreadsWhileClosing) {
    Recorder recorder;
    auto client = Make(SignalingClient::kSender, &recorder);
    std::string error;
    ASSERT_TRUE(client->Open(5, &error)) << error;
    // Holds the threads back until all four exist, so that their sends have a chance to overlap
    // with Close instead of being over before it.
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference.
        senders.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 200; ++i) {
                // Four threads with 200 sends each make 800 candidates. How many get out before
                // the close differs from run to run, so no count is checked.
                client->SendCandidate("candidate:" + std::to_string(t), std::to_string(i));
            }
        });
    }
    go = true;
    // Close may overlap with the sends, but the client object has to stay until the threads are
    // joined, since they go on calling it.
    client->Close();
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(WaitFor([&] { return standin_->online(code_).isEmpty(); }));
    // Whatever went out before the close arrived whole.
    for (const QString& frame : standin_->frames(code_, "sender")) {
        // A frame cut short or mixed with another one would not parse as a JSON object.
        EXPECT_TRUE(QJsonDocument::fromJson(frame.toUtf8()).isObject()) << frame.toStdString();
    }
}

}  // namespace
}  // namespace vesta::transfer
