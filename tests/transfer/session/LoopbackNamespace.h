#pragma once
// A test program that runs a test again inside a network namespace of its own (unshare -n),
// where loopback, brought up by the child, is the only interface: the parent calls
// RunInLoopbackNamespace from the test, the child (InLoopbackNamespace) runs the test's body.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/transfer/api/StandinTest.h"

namespace vesta::transfer::test {

inline constexpr char kNamespaceChildFlag[] = "COFFREL_TRANSFER_NETNS_CHILD";

inline bool InLoopbackNamespace() {
    return qEnvironmentVariableIsSet(kNamespaceChildFlag);
}

// A new network namespace starts with loopback down.
inline bool BringLoopbackUp() {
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

// Runs this program's tests matching filter (one test) in the namespace and checks that it
// passed; skips the calling test where the user may not create a namespace, or where the test
// skipped itself in there. output, when given, receives what the child printed.
inline void RunInLoopbackNamespace(const QString& filter, QString* output = nullptr) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kNamespaceChildFlag), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), self, QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForFinished(180000)) << "the child did not end";
    const QString printed = QString::fromUtf8(child.readAll());
    if (output != nullptr) {
        *output = printed;
    }
    if (child.exitCode() != 0 && printed.contains(QStringLiteral("unshare failed"))) {
        GTEST_SKIP() << "no network namespace for this user: " << printed.toStdString();
    }
    if (child.exitCode() == 0 && printed.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
        GTEST_SKIP() << "skipped in the namespace: " << printed.toStdString();
    }
    EXPECT_EQ(child.exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[  PASSED  ] 1 test"))) << printed.toStdString();
}

// A suite whose stand-in runs only in the child, inside the namespace. Its SetUpTestSuite calls
// SetUpInNamespace with what chooses the host candidates' address there.
class LoopbackNamespaceTest : public StandinTest {
protected:
    template <typename ChooseHosts>
    static void SetUpInNamespace(ChooseHosts chooseHosts) {
        if (!InLoopbackNamespace()) {
            return;
        }
        ASSERT_TRUE(BringLoopbackUp());
        chooseHosts();
        StandinTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        if (InLoopbackNamespace()) {
            StandinTest::TearDownTestSuite();
        }
    }
    void SetUp() override {
        if (InLoopbackNamespace()) {
            StandinTest::SetUp();
        }
    }
};

}  // namespace vesta::transfer::test
