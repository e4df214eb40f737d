// The receiving road while its sender gives up: the room tells the receiver that the sender has
// left, and the receiver ends with that failure within seconds, whatever it was waiting for and
// however long its own limits are. The sender cancels while no connection can be made, or in the
// middle of the transfer, or its process is killed once the channel is open. (A sender whose
// machine has no usable candidate, and "qx transfer recv" as the receiver: NoInterfaceTest.)

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AiortcPeer.h"
#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

using Clock = std::chrono::steady_clock;
using Stages = std::vector<Stage>;

// The client's text for the room's news that the other side has left.
const std::string kPeerLeft = "对方已断开连接";
const std::string kChannelClosed = "数据通道已被对方关闭";

class SenderGivesUpTest : public LoopbackRoadTest {};

enum class GiveUp {
    kCancelWhileConnecting,  // the service relays nothing the sender sends: no connection
    kCancelWhileTransferring,
    kKilledWithTheChannelOpen,  // the independent sender, silent once the channel is open
};

TEST_F(SenderGivesUpTest, TheReceiverEndsSoonAfterwardsWithTheNews) {
    struct Case {
        const char* what;
        GiveUp how;
        std::vector<std::string> errors;  // the receiver's error is one of these
        Stages receiverStages;
    };
    // Cancelled in the middle of the transfer, the sender also closes the channel, which may
    // reach the receiver before the room's news.
    // clang-format off
    const Case cases[] = {
        {"sender cancels while no connection can be made", GiveUp::kCancelWhileConnecting,    {kPeerLeft},                 {Stage::kConnecting}},
        {"sender cancels during the transfer",             GiveUp::kCancelWhileTransferring,  {kPeerLeft, kChannelClosed}, {Stage::kConnecting, Stage::kTransferring}},
        {"sender's process killed, the channel open",      GiveUp::kKilledWithTheChannelOpen, {kPeerLeft},                 {Stage::kConnecting, Stage::kTransferring}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_->reset();
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString source = dir.path() + QStringLiteral("/given-up.bin");
        const std::string out = (dir.path() + QStringLiteral("/out")).toStdString();
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
        Road receiver(Patient());
        Clock::time_point gaveUp;

        if (c.how == GiveUp::kKilledWithTheChannelOpen) {
            ASSERT_TRUE(WritePatternFile(source, 262144 * 3, 11));
            AiortcPeer peer;
            peer.Start({QStringLiteral("--base"), QString::fromStdString(standin_->httpBase()),
                        QStringLiteral("--mode"), QStringLiteral("mute"),
                        QStringLiteral("--timeout"), QStringLiteral("600"), QStringLiteral("send"),
                        QStringLiteral("--file"), source});
            const QString code = peer.WaitLine({QStringLiteral("CODE")});
            ASSERT_FALSE(code.isEmpty());
            QString which;
            peer.WaitLine({QStringLiteral("JOINED")}, &which);
            ASSERT_EQ(which, QStringLiteral("JOINED"));
            receiver.StartReceive(code.toStdString(), out);
            // The channel is open; the receiver waits for the file to start.
            ASSERT_TRUE(receiver.WaitStage(Stage::kTransferring));
            peer.Kill();
            gaveUp = Clock::now();
        } else {
            const bool connecting = c.how == GiveUp::kCancelWhileConnecting;
            if (connecting) {
                // Taken by the sender's signalling connection, the first one to come.
                standin_->script(QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "unrelayed"}});
            }
            ASSERT_TRUE(WritePatternFile(source, connecting ? 1000 : 24ull << 20, 12));
            Road sender(Patient());
            sender.StartSend(source.toStdString());
            const std::string code = sender.WaitCode();
            ASSERT_FALSE(code.empty());
            ASSERT_TRUE(WaitFor(
                [&] {
                    return standin_->online(QString::fromStdString(code))
                        .contains(QStringLiteral("sender"));
                },
                30000));
            receiver.StartReceive(code, out);
            if (connecting) {
                // The sender has offered, so the receiver is in the room, waiting for the offer.
                ASSERT_TRUE(
                    WaitFor([&] { return SenderSent(code, QStringLiteral("offer")); }, 30000));
            } else {
                ASSERT_TRUE(receiver.WaitProgress());
            }
            gaveUp = Clock::now();
            sender.transfer().Cancel();
            const Result sent = sender.Join();
            EXPECT_EQ(sent.error, "传输已取消");
        }

        const Result received = JoinSoonAfter(receiver, gaveUp);
        EXPECT_FALSE(received.ok);
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), received.error), c.errors.end())
            << received.error;
        EXPECT_EQ(received.path, "");
        EXPECT_EQ(receiver.stages(), c.receiverStages);
        if (c.how == GiveUp::kCancelWhileConnecting) {
            for (const std::string& line : receiver.logs()) {
                EXPECT_NE(line, "signaling <- offer") << "the offer was relayed";
            }
        }
        EXPECT_TRUE(
            QDir(QString::fromStdString(out)).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "no part file is left";
    }
}

}  // namespace
}  // namespace vesta::transfer::test
