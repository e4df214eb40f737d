// The loopback switch of the host candidates that builds with the test driver give the program:
// through the shared library's face alone (the program links libvesta_transfer.so, which hides
// the peer connection's own setting), both roads connect and the file arrives byte-identical in
// a network namespace whose only interface is loopback, where without the switch they fail at
// once (NoInterfaceTest).

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "LoopbackNamespace.h"
#include "RoadFixture.h"
#include "transfer/api/FileTransfer.h"

namespace vesta::transfer::test {
namespace {

class HostSwitchTest : public LoopbackNamespaceTest {
protected:
    static void SetUpTestSuite() {
        SetUpInNamespace([] { SetHostCandidateAddress("127.0.0.1"); });
    }
};

TEST_F(HostSwitchTest, BothRoadsConnectOnLoopbackAlone) {
    if (!InLoopbackNamespace()) {
        RunInLoopbackNamespace(QStringLiteral("HostSwitchTest.*"));
        return;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.path() + QStringLiteral("/loopback.bin");
    ASSERT_TRUE(WritePatternFile(source, 300000));
    const Config config = LoopbackConfig(*standin_);
    Road sender(config);
    sender.StartSend(source.toStdString());
    const std::string code = sender.WaitCode();
    ASSERT_FALSE(code.empty());
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    Road receiver(config);
    receiver.StartReceive(code, out.path().toStdString());
    const Result received = receiver.Join();
    const Result sent = sender.Join();
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_TRUE(received.ok) << received.error;
    QFile in(source);
    QFile got(QString::fromStdString(received.path));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(in.readAll() == got.readAll()) << "the received file differs";
}

}  // namespace
}  // namespace vesta::transfer::test
