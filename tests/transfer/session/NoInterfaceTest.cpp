// A machine whose only network is loopback: ICE skips loopback, so gathering ends without a
// single local candidate, and both roads fail within seconds with the connection failure
// instead of waiting out their peer limit. The test runs itself again inside a network namespace
// of its own (unshare -n), where loopback, brought up for the stand-in, is the only interface.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

constexpr char kChildFlag[] = "COFFREL_TRANSFER_NETNS_CHILD";
const std::string kConnectionFailed = "P2P 连接建立失败（可能需要 TURN 中继）";

bool InChild() {
    return qEnvironmentVariableIsSet(kChildFlag);
}

// A new network namespace starts with loopback down.
bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

class NoInterfaceTest : public StandinTest {
protected:
    // The stand-in runs only in the child, inside the namespace.
    static void SetUpTestSuite() {
        if (!InChild()) {
            return;
        }
        ASSERT_TRUE(BringLoopbackUp());
        // Every interface, as on a user's machine: here that is loopback alone.
        webrtc::SetHostCandidateAddress("");
        StandinTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        if (InChild()) {
            StandinTest::TearDownTestSuite();
        }
    }
    void SetUp() override {
        if (InChild()) {
            StandinTest::SetUp();
        }
    }
};

TEST_F(NoInterfaceTest, BothRoadsFailAtOnceWithTheConnectionFailure) {
    if (!InChild()) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        child.start(
            QStringLiteral("unshare"),
            {QStringLiteral("-n"), self, QStringLiteral("--gtest_filter=NoInterfaceTest.*")});
        ASSERT_TRUE(child.waitForFinished(180000)) << "the child did not end";
        const QString output = QString::fromUtf8(child.readAll());
        if (child.exitCode() != 0 && output.contains(QStringLiteral("unshare failed"))) {
            GTEST_SKIP() << "no network namespace for this user: " << output.toStdString();
        }
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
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
