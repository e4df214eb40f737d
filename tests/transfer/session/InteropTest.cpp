// Our roads against an independent peer: aiortc in Python (tests/standins/transfer_peer_aiortc.py),
// which speaks the data-channel file protocol from its wire description, not from our code. It
// receives what our SendFile sends and sends what our ReceiveFile receives, byte-identical, our
// receiver's receipt reaching it; and when it falls silent, each of our protocol time limits ends
// the road with its text.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AiortcPeer.h"
#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

class InteropTest : public LoopbackRoadTest {
protected:
    void SetUp() override {
        LoopbackRoadTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("in")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("peer")));
    }
    QString In(const QString& name) const { return dir_.path() + QStringLiteral("/in/") + name; }
    QString Out() const { return dir_.path() + QStringLiteral("/out"); }
    // Where the Python peer saves what it receives.
    QString PeerOut() const { return dir_.path() + QStringLiteral("/peer"); }
    QStringList Base() const {
        return {QStringLiteral("--base"), QString::fromStdString(standin_->httpBase())};
    }
    // The independent sender's end after our receiving road: DONE, and the receipt
    // ("file-received") our road owes it came first. The peer counts the send as done without
    // the receipt, as the protocol does, and prints NO-RECEIPT instead.
    static void ExpectSentWithReceipt(AiortcPeer& peer) {
        QString outcome;
        const QString detail =
            peer.WaitLine({QStringLiteral("DONE"), QStringLiteral("FAILED")}, &outcome);
        EXPECT_EQ(outcome, QStringLiteral("DONE")) << detail.toStdString();
        const QStringList missing = peer.LinesStartingWith(QStringLiteral("NO-RECEIPT"));
        EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString();
    }
};

const std::uint64_t kSizes[] = {1, 262144 * 4 + 5};

TEST_F(InteropTest, IndependentPeerReceivesWhatWeSend) {
    for (std::uint64_t size : kSizes) {
        SCOPED_TRACE(size);
        const QString source = In(QStringLiteral("给对方 %1.dat").arg(size));
        ASSERT_TRUE(WritePatternFile(source, size, 3));
        Road sender(LoopbackConfig(*standin_));
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        AiortcPeer peer;
        peer.Start(Base() + QStringList{QStringLiteral("recv"), QStringLiteral("--code"),
                                        QString::fromStdString(code), QStringLiteral("--out"),
                                        PeerOut()});
        QString outcome;
        const QString saved =
            peer.WaitLine({QStringLiteral("DONE"), QStringLiteral("FAILED")}, &outcome);
        const Result sent = sender.Join();
        ASSERT_EQ(outcome, QStringLiteral("DONE")) << saved.toStdString();
        ASSERT_TRUE(sent.ok) << sent.error;
        EXPECT_EQ(sent.size, size);
        EXPECT_EQ(sender.stages(),
                  std::vector<Stage>({Stage::kRequestingCode, Stage::kWaitingForPeer,
                                      Stage::kTransferring, Stage::kCompleted}));
        EXPECT_EQ(QFileInfo(saved).fileName(), QFileInfo(source).fileName());
        EXPECT_TRUE(SameBytes(source, saved));
        QFile::remove(saved);
    }
}

TEST_F(InteropTest, WeReceiveWhatTheIndependentPeerSends) {
    for (std::uint64_t size : kSizes) {
        SCOPED_TRACE(size);
        const QString source = In(QStringLiteral("来自对方 %1.dat").arg(size));
        ASSERT_TRUE(WritePatternFile(source, size, 5));
        AiortcPeer peer;
        peer.Start(Base() + QStringList{QStringLiteral("send"), QStringLiteral("--file"), source});
        const QString code = peer.WaitLine({QStringLiteral("CODE")});
        ASSERT_FALSE(code.isEmpty());
        Road receiver(LoopbackConfig(*standin_));
        receiver.StartReceive(code.toStdString(), Out().toStdString());
        const Result received = receiver.Join();
        ExpectSentWithReceipt(peer);
        ASSERT_TRUE(received.ok) << received.error;
        EXPECT_EQ(received.code, code.toStdString());
        EXPECT_EQ(received.size, size);
        EXPECT_EQ(receiver.stages(), std::vector<Stage>({Stage::kConnecting, Stage::kTransferring,
                                                         Stage::kCompleted}));
        EXPECT_EQ(QFileInfo(QString::fromStdString(received.path)).fileName(),
                  QFileInfo(source).fileName());
        EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
        QFile::remove(QString::fromStdString(received.path));
    }
}

// Large files arrive without a single chunk refused: the receiver cuts the ordered binary stream
// by the announced chunk lengths, however the channel interleaves the chunk-infos with the
// pieces of the chunks before them. Both senders record every pass of resent chunks: the
// independent one prints "RESEND", ours logs it.
TEST_F(InteropTest, LargeFilesArriveWithoutResending) {
    constexpr std::uint64_t kSize = 64ull << 20;
    const QString source = In(QStringLiteral("large.dat"));
    ASSERT_TRUE(WritePatternFile(source, kSize, 21));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            SCOPED_TRACE("from the independent peer");
            AiortcPeer peer;
            peer.Start(Base() + QStringList{QStringLiteral("--timeout"), QStringLiteral("600"),
                                            QStringLiteral("send"), QStringLiteral("--file"),
                                            source});
            const QString code = peer.WaitLine({QStringLiteral("CODE")});
            ASSERT_FALSE(code.isEmpty());
            Road receiver(LoopbackConfig(*standin_));
            receiver.StartReceive(code.toStdString(), Out().toStdString());
            const Result received = receiver.Join();
            ExpectSentWithReceipt(peer);
            ASSERT_TRUE(received.ok) << received.error;
            EXPECT_EQ(peer.LinesStartingWith(QStringLiteral("RESEND")), QStringList());
            EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
            QFile::remove(QString::fromStdString(received.path));
        }
        {
            SCOPED_TRACE("from our own sender");
            Road sender(LoopbackConfig(*standin_));
            sender.StartSend(source.toStdString());
            const std::string code = sender.WaitCode();
            ASSERT_FALSE(code.empty());
            Road receiver(LoopbackConfig(*standin_));
            receiver.StartReceive(code, Out().toStdString());
            const Result received = receiver.Join();
            const Result sent = sender.Join();
            ASSERT_TRUE(received.ok) << received.error;
            ASSERT_TRUE(sent.ok) << sent.error;
            for (const std::string& line : sender.logs()) {
                EXPECT_EQ(line.find("resending"), std::string::npos) << line;
            }
            EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
            QFile::remove(QString::fromStdString(received.path));
        }
    }
}

// A chunk whose bytes were altered on the way is refused by its checksum and sent again, alone.
TEST_F(InteropTest, AlteredChunkIsRefusedAndResentAlone) {
    const QString source = In(QStringLiteral("altered.dat"));
    ASSERT_TRUE(WritePatternFile(source, 262144 * 8 + 77, 22));
    AiortcPeer peer;
    peer.Start(Base() + QStringList{QStringLiteral("send"), QStringLiteral("--file"), source,
                                    QStringLiteral("--corrupt"), QStringLiteral("3")});
    const QString code = peer.WaitLine({QStringLiteral("CODE")});
    ASSERT_FALSE(code.isEmpty());
    Road receiver(LoopbackConfig(*standin_));
    receiver.StartReceive(code.toStdString(), Out().toStdString());
    const Result received = receiver.Join();
    ExpectSentWithReceipt(peer);
    ASSERT_TRUE(received.ok) << received.error;
    EXPECT_EQ(peer.LinesStartingWith(QStringLiteral("RESEND")),
              QStringList{QStringLiteral("RESEND 1 3")});
    EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
}

// The peer opens the data channel and then falls silent at some point of the file protocol; our
// side's own limit ends the road with its text (limits of a few seconds, none asserted).
TEST_F(InteropTest, SilentPeerRunsIntoOurProtocolLimits) {
    struct Case {
        const char* what;
        bool weSend;
        const char* mode;
        int peerSec;
        int idleSec;
        std::string error;
    };
    // peerSec also bounds the opening of the channel. Our road starts only once the Python peer
    // has started (READY, or JOINED after its CODE), so the opening is the handshake alone; it
    // must still fit into peerSec on a loaded machine, where a handshake takes seconds.
    // clang-format off
    const Case cases[] = {
        {"receiver never requests the file", true,  "mute",  10, 3, "对方未发起下载请求"},
        {"receiver stops acknowledging",     true,  "stall", 30, 1, "等待对方确认超时，传输中止"},
        {"sender never lists a file",        false, "mute",  10, 3, "对方长时间未开始发送文件"},
        {"sender stops after the metadata",  false, "stall", 30, 1, "传输长时间无进展，已中止"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = In(QStringLiteral("stalled.dat"));
        ASSERT_TRUE(WritePatternFile(source, 262144 * 3, 9));
        const QStringList common =
            Base() + QStringList{QStringLiteral("--mode"), QString::fromLatin1(c.mode),
                                 QStringLiteral("--timeout"), QStringLiteral("60")};
        AiortcPeer peer;
        Road road(LoopbackConfig(*standin_, c.peerSec, 10, c.idleSec));
        QString which;
        if (c.weSend) {
            peer.Start(common + QStringList{QStringLiteral("recv"), QStringLiteral("--code"),
                                            QStringLiteral("-"), QStringLiteral("--out"),
                                            PeerOut()});
            peer.WaitLine({QStringLiteral("READY")}, &which);
            ASSERT_EQ(which, QStringLiteral("READY"));
            road.StartSend(source.toStdString());
            const std::string code = road.WaitCode();
            ASSERT_FALSE(code.empty());
            ASSERT_TRUE(peer.SendLine(QString::fromStdString(code)));
        } else {
            peer.Start(common +
                       QStringList{QStringLiteral("send"), QStringLiteral("--file"), source});
            const QString code = peer.WaitLine({QStringLiteral("CODE")});
            ASSERT_FALSE(code.isEmpty());
            peer.WaitLine({QStringLiteral("JOINED")}, &which);
            ASSERT_EQ(which, QStringLiteral("JOINED"));
            road.StartReceive(code.toStdString(), Out().toStdString());
        }
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        if (c.weSend) {
            EXPECT_EQ(road.stages(),
                      std::vector<Stage>(
                          {Stage::kRequestingCode, Stage::kWaitingForPeer, Stage::kTransferring}));
        } else {
            EXPECT_EQ(road.stages(),
                      std::vector<Stage>({Stage::kConnecting, Stage::kTransferring}));
            EXPECT_TRUE(QDir(Out()).entryList(QDir::Files | QDir::Hidden).isEmpty())
                << "no part file is left";
        }
    }
}

}  // namespace
}  // namespace vesta::transfer::test
