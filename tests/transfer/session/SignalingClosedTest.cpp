// The sending road when the service closes its signalling connection: the room is gone with it,
// so a send still waiting for its receiver, or still negotiating with it, fails within seconds
// with the signalling client's text, however long its own limits are; a send whose data channel
// is open carries the file on without the service. Our own closing of the connection (a cancel,
// the end of a transfer) is not taken for the service's.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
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
    QString Source(const QString& name, std::uint64_t size) const {
        const QString path = dir_.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(WritePatternFile(path, size, 21));
        return path;
    }
};

bool Logged(Road& road, const std::string& line) {
    const std::vector<std::string> logs = road.logs();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// The lines a road logged about the service closing its signalling connection.
std::vector<std::string> ClosedByTheServiceLines(Road& road) {
    std::vector<std::string> lines;
    for (const std::string& line : road.logs()) {
        if (line.rfind("signaling: closed by the service", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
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
    // The receiver stops at its first chunk: the sender, which finishes only once every chunk
    // is acknowledged, is still sending when the service closes its connection.
    receiver.HoldNextProgress();
    sender.StartSend(source.toStdString());
    const std::string code = sender.WaitCode();
    ASSERT_FALSE(code.empty());
    receiver.StartReceive(code, OutDir());
    ASSERT_TRUE(receiver.WaitProgressHeld());
    ASSERT_TRUE(sender.WaitStage(Stage::kTransferring));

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
