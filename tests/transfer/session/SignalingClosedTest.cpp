// The roads when the service closes their signalling connection, or is lost without a word
// (its connections dropped, or its process killed): the room is gone with it, so a road still
// waiting for its peer, or still negotiating with it, fails within seconds with the signalling
// client's text, however long its own limits are, never with the socket's own words; roads whose
// data channel is open carry the file on without the service. A departure the service announces
// ends the transfer on both sides with the library's own texts. Our own closing of the
// connection (a cancel, the end of a transfer) is not taken for the service's.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"

namespace vesta::transfer::test {
namespace {

using Clock = std::chrono::steady_clock;
using Stages = std::vector<Stage>;

const std::string kClosedByTheService = "信令连接被服务端关闭";
const std::string kCancelled = "传输已取消";
const std::string kPeerLeft = "对方已断开连接";
// The sender's texts for a data channel that its receiver closed under it.
const std::vector<std::string> kChannelClosedUnderTheSender = {"数据通道已被对方关闭",
                                                               "数据通道已关闭", "P2P 连接已断开"};
// The start of the log line that keeps the socket's own words for a connection that broke.
const std::string kConnectionLost = "signaling: connection lost: ";

// How the service goes away without a word to anyone: its connections dropped, or its process
// killed.
enum class Loss { kDropped, kKilled };
// The sender's diagnostic lines when the service closes its signalling connection.
const std::string kClosedBeforeTheChannel =
    "signaling: closed by the service before the data channel opened";
const std::string kClosedWithTheChannelOpen =
    "signaling: closed by the service; the open data channel carries on";

class SignalingClosedTest : public LoopbackRoadTest {
protected:
    void SetUp() override {
        LoopbackRoadTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out")));
    }

    std::string OutDir() const { return (dir_.path() + QStringLiteral("/out")).toStdString(); }

    // Starts `source` from `sender` to `receiver` and returns once the file flows, the receiver
    // held at its first chunk (so the sender, which finishes only once every chunk is
    // acknowledged, is still sending): the room's code, empty after a recorded failure.
    std::string StartFlowingHeld(Road& sender, Road& receiver, const QString& source) {
        receiver.HoldNextProgress();
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        EXPECT_FALSE(code.empty());
        if (code.empty()) {
            return {};
        }
        receiver.StartReceive(code, OutDir());
        EXPECT_TRUE(receiver.WaitProgressHeld());
        EXPECT_TRUE(sender.WaitStage(Stage::kTransferring));
        return ::testing::Test::HasFailure() ? std::string() : code;
    }
    QString Source(const QString& name, std::uint64_t size) const {
        const QString path = dir_.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(WritePatternFile(path, size, 21));
        return path;
    }

    // The service that a test of a loss uses: the suite's for dropped connections, one of the
    // test's own for a kill (null after a recorded failure).
    TransferStandin* ServiceFor(Loss loss) {
        if (loss == Loss::kDropped) {
            return standin_.get();
        }
        own_ = std::make_unique<TransferStandin>();
        if (!own_->start()) {
            ADD_FAILURE() << "transfer stand-in: " << own_->errorString().toStdString();
            return nullptr;
        }
        return own_.get();
    }
    // Takes the service away without a word to either client of code's room.
    static bool Lose(TransferStandin& service, Loss loss, const std::string& code) {
        if (loss == Loss::kDropped) {
            return service.dropClient(QString::fromStdString(code));
        }
        service.kill();
        return !service.isRunning();
    }
    static bool WaitOnlineAt(TransferStandin& service, const std::string& code,
                             const QString& role) {
        return WaitFor([&] { return service.online(QString::fromStdString(code)).contains(role); },
                       30000);
    }

    std::unique_ptr<TransferStandin> own_;
};

bool Logged(Road& road, const std::string& line) {
    const std::vector<std::string> logs = road.logs();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// The lines a road logged that begin with prefix.
std::vector<std::string> LinesStartingWith(Road& road, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : road.logs()) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The lines a road logged about the service closing its signalling connection.
std::vector<std::string> ClosedByTheServiceLines(Road& road) {
    return LinesStartingWith(road, "signaling: closed by the service");
}

TEST_F(SignalingClosedTest, TheSendFailsAtOnceWhenTheServiceClosesItBeforeTheChannelOpens) {
    struct Case {
        const char* what;
        bool negotiating;  // a receiver has joined and the sender has offered
    };
    const Case cases[] = {
        {"awaiting the receiver", false},
        {"negotiating with the receiver, which the service never lets connect", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_->reset();
        if (c.negotiating) {
            // Taken by the sender's signalling connection, the first one to come.
            standin_->script(QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "unrelayed"}});
        }
        const QString source = Source(QStringLiteral("closed.bin"), 1000);
        Road sender(Patient());
        Road receiver(Patient());
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(WaitOnline(code, QStringLiteral("sender")));
        if (c.negotiating) {
            receiver.StartReceive(code, OutDir());
            ASSERT_TRUE(WaitFor([&] { return SenderSent(code, QStringLiteral("offer")); }, 30000));
        }

        const Clock::time_point closed = Clock::now();
        ASSERT_TRUE(standin_->closeClient(QString::fromStdString(code), QStringLiteral("sender")));
        const Result sent = JoinSoonAfter(sender, closed);
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, kClosedByTheService);
        EXPECT_EQ(sent.code, code);
        EXPECT_EQ(sent.path, "");
        EXPECT_EQ(sender.stages(), Stages({Stage::kRequestingCode, Stage::kWaitingForPeer}));
        EXPECT_EQ(ClosedByTheServiceLines(sender),
                  std::vector<std::string>{kClosedBeforeTheChannel});
        if (c.negotiating) {
            // The service told the receiver that its sender left.
            const Result received = JoinSoonAfter(receiver, closed);
            EXPECT_FALSE(received.ok);
            EXPECT_EQ(received.error, "对方已断开连接");
        }
    }
}

// The service closes the sender's connection while the file flows and does not tell the
// receiver: the open channel carries the whole file, and both roads succeed.
TEST_F(SignalingClosedTest, AnOpenChannelCarriesTheFileOnAfterTheServiceClosesTheSender) {
    constexpr std::uint64_t kSize = 16 * 262144 + 17;
    const QString source = Source(QStringLiteral("carried on.bin"), kSize);
    Road sender(Patient());
    Road receiver(Patient());
    const std::string code = StartFlowingHeld(sender, receiver, source);
    ASSERT_FALSE(code.empty());

    ASSERT_TRUE(standin_->closeClient(QString::fromStdString(code), QStringLiteral("sender"),
                                      /*announce=*/false));
    ASSERT_TRUE(WaitFor([&] { return Logged(sender, kClosedWithTheChannelOpen); }, 30000));
    EXPECT_LT(sender.lastDone(), kSize) << "the sender had finished before the close";
    receiver.ReleaseProgress();

    const Result sent = sender.Join();
    const Result received = receiver.Join();
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(sent.size, kSize);
    EXPECT_EQ(sender.stages(), Stages({Stage::kRequestingCode, Stage::kWaitingForPeer,
                                       Stage::kTransferring, Stage::kCompleted}));
    ASSERT_TRUE(received.ok) << received.error;
    EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
    EXPECT_EQ(ClosedByTheServiceLines(sender), std::vector<std::string>{kClosedWithTheChannelOpen});
}

// The service vanishes without a word (its connections dropped, or its process killed) while
// the sender awaits its receiver, or while both negotiate: each road still waiting ends within
// seconds with the signalling client's text, and the socket's own words reach the log only.
TEST_F(SignalingClosedTest, TheServiceLostBeforeTheChannelOpensEndsTheWaitingRoadsWithItsText) {
    struct Case {
        const char* what;
        Loss loss;
        bool negotiating;  // a receiver has joined and the sender has offered
    };
    const Case cases[] = {
        {"dropped while awaiting the receiver", Loss::kDropped, false},
        {"killed while awaiting the receiver", Loss::kKilled, false},
        {"dropped while negotiating", Loss::kDropped, true},
        {"killed while negotiating", Loss::kKilled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_->reset();
        TransferStandin* service = ServiceFor(c.loss);
        ASSERT_NE(service, nullptr);
        if (c.negotiating) {
            // Taken by the sender's signalling connection, the first one to come.
            service->script(QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "unrelayed"}});
        }
        const QString source = Source(QStringLiteral("lost.bin"), 1000);
        const Config config = LoopbackConfig(*service, 600, 10, 600);
        Road sender(config);
        Road receiver(config);
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(WaitOnlineAt(*service, code, QStringLiteral("sender")));
        if (c.negotiating) {
            receiver.StartReceive(code, OutDir());
            ASSERT_TRUE(WaitFor(
                [&] {
                    const QStringList frames =
                        service->frames(QString::fromStdString(code), QStringLiteral("sender"));
                    return std::any_of(frames.begin(), frames.end(), [](const QString& frame) {
                        return frame.contains(QLatin1String("\"type\":\"offer\""));
                    });
                },
                30000));
            ASSERT_TRUE(WaitOnlineAt(*service, code, QStringLiteral("receiver")));
        }

        const Clock::time_point lost = Clock::now();
        ASSERT_TRUE(Lose(*service, c.loss, code));
        const Result sent = JoinSoonAfter(sender, lost);
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, kClosedByTheService);
        EXPECT_EQ(sent.code, code);
        EXPECT_EQ(sender.stages(), Stages({Stage::kRequestingCode, Stage::kWaitingForPeer}));
        EXPECT_EQ(ClosedByTheServiceLines(sender),
                  std::vector<std::string>{kClosedBeforeTheChannel});
        EXPECT_EQ(LinesStartingWith(sender, kConnectionLost).size(), 1u);
        if (c.negotiating) {
            const Result received = JoinSoonAfter(receiver, lost);
            EXPECT_FALSE(received.ok);
            EXPECT_EQ(received.error, kClosedByTheService);
            EXPECT_EQ(ClosedByTheServiceLines(receiver),
                      std::vector<std::string>{kClosedBeforeTheChannel});
        }
        own_.reset();
    }
}

// The service vanishes without a word while the file flows (the receiver holds at its first
// chunk, so the sender cannot have finished): the open channel carries the whole file, and both
// roads succeed.
TEST_F(SignalingClosedTest, AnOpenChannelCarriesTheFileOnBothRoadsWhenTheServiceIsLost) {
    constexpr std::uint64_t kSize = 16 * 262144 + 17;
    for (const Loss loss : {Loss::kDropped, Loss::kKilled}) {
        SCOPED_TRACE(loss == Loss::kDropped ? "dropped" : "killed");
        standin_->reset();
        TransferStandin* service = ServiceFor(loss);
        ASSERT_NE(service, nullptr);
        const QString source = Source(QStringLiteral("carried on.bin"), kSize);
        const Config config = LoopbackConfig(*service, 600, 10, 600);
        Road sender(config);
        Road receiver(config);
        const std::string code = StartFlowingHeld(sender, receiver, source);
        ASSERT_FALSE(code.empty());

        ASSERT_TRUE(Lose(*service, loss, code));
        for (Road* road : {&sender, &receiver}) {
            ASSERT_TRUE(WaitFor([&] { return Logged(*road, kClosedWithTheChannelOpen); }, 30000));
        }
        EXPECT_LT(sender.lastDone(), kSize) << "the sender had finished before the loss";
        receiver.ReleaseProgress();

        const Result sent = sender.Join();
        const Result received = receiver.Join();
        ASSERT_TRUE(sent.ok) << sent.error;
        EXPECT_EQ(sent.size, kSize);
        ASSERT_TRUE(received.ok) << received.error;
        EXPECT_EQ(received.size, kSize);
        EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
        for (Road* road : {&sender, &receiver}) {
            EXPECT_EQ(ClosedByTheServiceLines(*road),
                      std::vector<std::string>{kClosedWithTheChannelOpen});
            EXPECT_EQ(LinesStartingWith(*road, kConnectionLost).size(), 1u);
        }
        QFile::remove(QString::fromStdString(received.path));
        own_.reset();
    }
}

// The service closes the sender's connection while the file flows and tells the receiver that
// its sender left: the receiver ends with that news, and the sender, whose channel the receiver
// then closes, with a text of its own for the closed channel, never a send refused in the WebRTC
// layer's words.
TEST_F(SignalingClosedTest, ADepartureTheServiceAnnouncesEndsBothRoadsInTheirOwnTexts) {
    constexpr std::uint64_t kSize = 16 * 262144 + 17;
    const QString source = Source(QStringLiteral("announced.bin"), kSize);
    Road sender(Patient());
    Road receiver(Patient());
    const std::string code = StartFlowingHeld(sender, receiver, source);
    ASSERT_FALSE(code.empty());

    ASSERT_TRUE(standin_->closeClient(QString::fromStdString(code), QStringLiteral("sender")));
    ASSERT_TRUE(WaitFor([&] { return Logged(sender, kClosedWithTheChannelOpen); }, 30000));
    const Clock::time_point closed = Clock::now();
    receiver.ReleaseProgress();

    const Result received = JoinSoonAfter(receiver, closed);
    EXPECT_FALSE(received.ok);
    EXPECT_EQ(received.error, kPeerLeft);
    const Result sent = JoinSoonAfter(sender, closed);
    EXPECT_FALSE(sent.ok);
    EXPECT_NE(std::find(kChannelClosedUnderTheSender.begin(), kChannelClosedUnderTheSender.end(),
                        sent.error),
              kChannelClosedUnderTheSender.end())
        << sent.error;
}

// Our own closing of the connection ends nothing more and is not reported as the service's.
TEST_F(SignalingClosedTest, OurOwnCloseIsNotTheServices) {
    struct Case {
        const char* what;
        bool cancel;  // the sender cancels while awaiting its receiver; else the file is sent
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"cancel while awaiting the receiver", true, false, kCancelled},
        {"the transfer completed", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_->reset();
        const QString source = Source(QStringLiteral("ours.bin"), 3 * 262144);
        Road sender(Patient());
        Road receiver(Patient());
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(WaitOnline(code, QStringLiteral("sender")));
        if (c.cancel) {
            sender.transfer().Cancel();
        } else {
            receiver.StartReceive(code, OutDir());
            const Result received = receiver.Join();
            EXPECT_TRUE(received.ok) << received.error;
        }
        const Result sent = sender.Join();
        EXPECT_EQ(sent.ok, c.ok);
        EXPECT_EQ(sent.error, c.error);
        // The connection is gone from the service, closed by us.
        ASSERT_TRUE(WaitOffline(code, QStringLiteral("sender")));
        EXPECT_TRUE(ClosedByTheServiceLines(sender).empty());
    }
}

}  // namespace
}  // namespace vesta::transfer::test
