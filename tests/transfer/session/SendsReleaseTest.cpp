// One process, several sends one after another, each with its receiver in the same process: a
// finished transfer, whatever its outcome (completed, cancelled while waiting for its receiver or
// in the middle of the file, failed without a connection, its receiver gone), gives back its peer
// connection's sockets, descriptors and threads once its FileTransfer objects are deleted. After
// each send the process holds no more than after the first one.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "RoadFixture.h"
#include "tests/support/ProcessResources.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"

namespace vesta::transfer::test {
namespace {

using coffrel::test::CurrentResources;
using coffrel::test::DescribeResources;
using coffrel::test::ProcessResources;
using coffrel::test::ResourcesFallTo;
using coffrel::test::SettledResources;

const std::string kCancelled = "传输已取消";
const std::string kPeerLeft = "对方已断开连接";
const std::string kChannelClosed = "数据通道已被对方关闭";
const std::string kClosedByTheService = "信令连接被服务端关闭";

enum class Outcome {
    kCompleted,
    kCancelledWhileWaiting,       // no receiver has come
    kCancelledWhileTransferring,  // the sender cancels in the middle of the file
    kFailedWithoutConnection,     // the service relays nothing, then closes the sender's socket
    kReceiverGone,                // the receiver cancels in the middle of the file
};

class SendsReleaseTest : public LoopbackRoadTest {
protected:
    // Runs one send with the outcome, its receiver (if any) in this process; both roads' objects
    // are deleted when it returns.
    void Send(Outcome outcome, int round) {
        standin_->reset();
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
        const QString source = dir.path() + QStringLiteral("/send %1.bin").arg(round);
        const std::string out = (dir.path() + QStringLiteral("/out")).toStdString();
        const bool mid =
            outcome == Outcome::kCancelledWhileTransferring || outcome == Outcome::kReceiverGone;
        ASSERT_TRUE(WritePatternFile(source, mid ? 8ull << 20 : 4ull << 20,
                                     static_cast<std::uint32_t>(round)));
        if (outcome == Outcome::kFailedWithoutConnection) {
            // Taken by the sender's signalling connection, the first one to come.
            standin_->script(QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "unrelayed"}});
        }

        // Limits far beyond the test's: only what the case does ends each road.
        Road sender(Patient());
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(WaitOnline(code, QStringLiteral("sender")));

        if (outcome == Outcome::kCancelledWhileWaiting) {
            sender.transfer().Cancel();
            EXPECT_EQ(sender.Join().error, kCancelled);
            return;
        }

        Road receiver(Patient());
        if (mid) {
            // Held at its first progress report, the receiver takes in nothing more: the sender
            // cannot finish before the cancel.
            receiver.HoldNextProgress();
        }
        receiver.StartReceive(code, out);
        switch (outcome) {
            case Outcome::kCompleted: {
                const Result sent = sender.Join();
                const Result received = receiver.Join();
                EXPECT_TRUE(sent.ok) << sent.error;
                EXPECT_TRUE(received.ok) << received.error;
                break;
            }
            case Outcome::kFailedWithoutConnection: {
                ASSERT_TRUE(
                    WaitFor([&] { return SenderSent(code, QStringLiteral("offer")); }, 30000));
                // The sender has offered and gathers its candidates; no answer will come.
                ASSERT_TRUE(
                    standin_->closeClient(QString::fromStdString(code), QStringLiteral("sender")));
                EXPECT_EQ(sender.Join().error, kClosedByTheService);
                EXPECT_EQ(receiver.Join().error, kPeerLeft);
                break;
            }
            case Outcome::kCancelledWhileTransferring:
            case Outcome::kReceiverGone: {
                ASSERT_TRUE(receiver.WaitProgressHeld());
                Road& leaving = outcome == Outcome::kReceiverGone ? receiver : sender;
                Road& staying = outcome == Outcome::kReceiverGone ? sender : receiver;
                leaving.transfer().Cancel();
                receiver.ReleaseProgress();
                EXPECT_EQ(leaving.Join().error, kCancelled);
                const Result left = staying.Join();
                EXPECT_FALSE(left.ok);
                const std::vector<std::string> told = {kPeerLeft, kChannelClosed};
                EXPECT_NE(std::find(told.begin(), told.end(), left.error), told.end())
                    << left.error;
                break;
            }
            case Outcome::kCancelledWhileWaiting:
                break;
        }
    }
};

TEST_F(SendsReleaseTest, EachSendGivesBackItsDescriptorsAndThreads) {
    struct Case {
        const char* what;
        Outcome outcome;
    };
    // The first send brings up what stays for the process (GStreamer's and GLib's own threads,
    // the stand-in's connections); each later one must leave nothing behind.
    // clang-format off
    const Case cases[] = {
        {"completed (the baseline)",        Outcome::kCompleted},
        {"completed",                       Outcome::kCompleted},
        {"cancelled while waiting",         Outcome::kCancelledWhileWaiting},
        {"cancelled while transferring",    Outcome::kCancelledWhileTransferring},
        {"failed without a connection",     Outcome::kFailedWithoutConnection},
        {"receiver gone",                   Outcome::kReceiverGone},
        {"completed after all the others",  Outcome::kCompleted},
    };
    // clang-format on
    ProcessResources baseline;
    std::string baselineKinds;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Send(c.outcome, static_cast<int>(i));
        if (HasFatalFailure()) {
            return;
        }
        if (i == 0) {
            baseline = SettledResources();
            baselineKinds = DescribeResources();
            continue;
        }
        if (!ResourcesFallTo(baseline)) {
            const ProcessResources now = CurrentResources();
            ADD_FAILURE() << "after the first send: " << baseline.descriptors << " descriptors, "
                          << baseline.threads << " threads\n"
                          << baselineKinds << "now: " << now.descriptors << " descriptors, "
                          << now.threads << " threads\n"
                          << DescribeResources();
            return;
        }
    }
}

}  // namespace
}  // namespace vesta::transfer::test
