// A machine whose only network is loopback: ICE skips loopback, so gathering ends without a
// single local candidate, and the road on that machine fails within seconds with the connection
// failure instead of waiting out its peer limit. Its peer, on a machine that has an address (here:
// host candidates restricted to loopback), hears from the room that it has left and ends soon
// after; so does "qx transfer recv" as the receiver, with one line saying why. The tests run
// themselves again inside a network namespace of their own (unshare -n), where loopback, brought
// up for the stand-in, is the only interface. The host candidate setting is read when a road
// makes its connection, so the two roads of a test can be given different machines.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "LoopbackNamespace.h"
#include "RoadFixture.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kConnectionFailed = "P2P 连接建立失败（可能需要 TURN 中继）";
const std::string kPeerLeft = "对方已断开连接";

// Host candidate settings: every interface, as on a user's machine (here: loopback alone, so
// none), or loopback only.
const char* const kNoAddress = "";
const char* const kLoopback = "127.0.0.1";

// How many of the road's log lines say that it found no candidate.
int NoCandidateLines(Road& road) {
    int lines = 0;
    for (const std::string& line : road.logs()) {
        lines += line.rfind("ICE: gathering completed without a local candidate", 0) == 0;
    }
    return lines;
}

class NoInterfaceTest : public LoopbackNamespaceTest {
protected:
    static void SetUpTestSuite() {
        SetUpInNamespace([] { webrtc::SetHostCandidateAddress(kNoAddress); });
    }
};

TEST_F(NoInterfaceTest, TheRoadWithoutACandidateFailsAtOnceAndItsPeerSoonAfter) {
    if (!InLoopbackNamespace()) {
        RunInLoopbackNamespace(QStringLiteral("NoInterfaceTest.TheRoad*"));
        return;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.path() + QStringLiteral("/nowhere.bin");
    ASSERT_TRUE(WritePatternFile(source, 1000));
    // Peer limits far longer than the test allows: only the empty gathering, and then the news
    // of it, can end the roads.
    const Config config = LoopbackConfig(*standin_, 600, 10, 600);
    for (bool senderLacks : {true, false}) {
        SCOPED_TRACE(senderLacks ? "the sender has no candidate" : "the receiver has none");
        webrtc::SetHostCandidateAddress(senderLacks ? kNoAddress : kLoopback);
        Road sender(config);
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        // The sender has made its connection with the setting above.
        ASSERT_TRUE(sender.WaitStage(Stage::kWaitingForPeer));
        webrtc::SetHostCandidateAddress(senderLacks ? kLoopback : kNoAddress);
        const auto start = Clock::now();
        Road receiver(config);
        receiver.StartReceive(code, dir.path().toStdString());

        Road& lacking = senderLacks ? sender : receiver;
        Road& peer = senderLacks ? receiver : sender;
        const Result failed = lacking.Join();
        EXPECT_LT(lacking.endedAt() - start, std::chrono::seconds(30));
        const Result left = JoinSoonAfter(peer, lacking.endedAt());
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, kConnectionFailed);
        EXPECT_EQ(NoCandidateLines(lacking), 1) << "the log says why";
        EXPECT_FALSE(left.ok);
        EXPECT_EQ(left.error, kPeerLeft);
        EXPECT_EQ(NoCandidateLines(peer), 0);
    }
}

// The console's user on such a machine sends; the peer's user runs the command the console shows.
TEST_F(NoInterfaceTest, QxEndsWithOneLineSayingWhyWhenTheSenderHasNoCandidate) {
    if (!InLoopbackNamespace()) {
        RunInLoopbackNamespace(QStringLiteral("NoInterfaceTest.Qx*"));
        return;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.path() + QStringLiteral("/nowhere.bin");
    ASSERT_TRUE(WritePatternFile(source, 1000));
    webrtc::SetHostCandidateAddress(kNoAddress);
    Road sender(LoopbackConfig(*standin_, 600, 10, 600));
    sender.StartSend(source.toStdString());
    const std::string code = sender.WaitCode();
    ASSERT_FALSE(code.empty());

    // qx runs the receiver program, which restricts its host candidates to loopback and waits 60
    // seconds for the sender by default.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("COFFREL_TRANSFER_RECV"),
                       QStringLiteral(COFFREL_TRANSFER_RECV));
    environment.insert(QStringLiteral("COFFREL_DEMO_TRANSFER_URL"),
                       QString::fromStdString(standin_->httpBase()));
    // Full allocation stacks, so that the leak suppression of GStreamer's DTLS elements matches.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("fast_unwind_on_malloc=0"));
    const QString standins =
        qEnvironmentVariable("COFFREL_STANDINS_DIR", QStringLiteral(COFFREL_STANDINS_FALLBACK));
    QProcess qx;
    qx.setProcessEnvironment(environment);
    qx.start(standins + QStringLiteral("/qx"),
             {QStringLiteral("transfer"), QStringLiteral("recv"), QString::fromStdString(code),
              QStringLiteral("--out"), dir.path() + QStringLiteral("/out")});
    ASSERT_TRUE(qx.waitForStarted(30000)) << qx.errorString().toStdString();

    const Result sent = sender.Join();
    EXPECT_EQ(sent.error, kConnectionFailed);
    const auto deadline = sender.endedAt() + kSoonAfterThePeer;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!qx.waitForFinished(static_cast<int>(std::max<std::int64_t>(remaining.count(), 1)))) {
        ADD_FAILURE() << "qx was still waiting " << kSoonAfterThePeer.count()
                      << " s after the sender had failed";
        qx.kill();
        qx.waitForFinished(30000);
    }
    const QByteArray out = qx.readAllStandardOutput();
    const QByteArray err = qx.readAllStandardError();
    EXPECT_EQ(qx.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(qx.exitCode(), 1) << err.toStdString();
    EXPECT_EQ(out.toStdString(), "FAILED " + kPeerLeft + "\n");
    EXPECT_TRUE(err.contains(("qx: receiving " + code).c_str())) << err.toStdString();
}

}  // namespace
}  // namespace vesta::transfer::test
