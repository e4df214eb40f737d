// A machine whose only network is loopback: ICE skips loopback, so gathering ends without a
// single local candidate, and both roads fail within seconds with the connection failure
// instead of waiting out their peer limit. The test runs itself again inside a network namespace
// of its own (unshare -n), where loopback, brought up for the stand-in, is the only interface.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>

#include "LoopbackNamespace.h"
#include "RoadFixture.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

const std::string kConnectionFailed = "P2P 连接建立失败（可能需要 TURN 中继）";

class NoInterfaceTest : public LoopbackNamespaceTest {
protected:
    static void SetUpTestSuite() {
        // Every interface, as on a user's machine: here that is loopback alone.
        SetUpInNamespace([] { webrtc::SetHostCandidateAddress(""); });
    }
};

TEST_F(NoInterfaceTest, BothRoadsFailAtOnceWithTheConnectionFailure) {
    if (!InLoopbackNamespace()) {
        RunInLoopbackNamespace(QStringLiteral("NoInterfaceTest.*"));
        return;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.path() + QStringLiteral("/nowhere.bin");
    ASSERT_TRUE(WritePatternFile(source, 1000));
    // Peer limits far longer than the test allows: only the empty gathering can end the roads.
    const Config config = LoopbackConfig(*standin_, 600, 10, 600);
    Road sender(config);
    sender.StartSend(source.toStdString());
    const std::string code = sender.WaitCode();
    ASSERT_FALSE(code.empty());
    const auto start = std::chrono::steady_clock::now();
    Road receiver(config);
    receiver.StartReceive(code, dir.path().toStdString());
    const Result received = receiver.Join();
    const Result sent = sender.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, kConnectionFailed);
    EXPECT_FALSE(received.ok);
    EXPECT_EQ(received.error, kConnectionFailed);
    for (Road* road : {&sender, &receiver}) {
        int why = 0;
        for (const std::string& line : road->logs()) {
            why += line.rfind("ICE: gathering completed without a local candidate", 0) == 0;
        }
        EXPECT_EQ(why, 1) << "the log says why";
    }
}

}  // namespace
}  // namespace vesta::transfer::test
