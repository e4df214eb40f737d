// FileTransferBridge against the real transfer library on loopback: the transfer service
// stand-in issues the code, and the receiving peer is a separate process, our receiver program
// (coffrel_transfer_recv) or the independent aiortc peer. Files of several sizes arrive
// byte-identical; the signals carry the stand-in's code, the send stages' texts in order,
// growing progress and the caller's path; a cancel while waiting for the peer ends the
// transfer with the library's cancellation text, as the English console words it. A service
// lost without a word while the send awaits its receiver is said in the console's words in
// either language; once the file flows, the transfer goes on to its end without the service.
// One bridge's sends one after another, whatever their outcome, leave the process no more
// descriptors and threads than its first send did.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include <sys/prctl.h>

#include "app/bridge/FileTransferBridge.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/Standin.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace {

coffrel::test::Standin* g_standin = nullptr;

// A whole transfer's bound: the library's own limits end a stuck transfer; this only keeps a
// broken test from hanging.
constexpr int kTransferTimeoutMs = 180000;

// What the bridge emitted, recorded on the GUI thread.
struct Recorded {
    QStringList codes;
    QStringList stages;
    QList<QPair<qulonglong, qulonglong>> progress;
    bool ended = false;
    bool succeeded = false;
    QString path;
    qulonglong size = 0;
    QString message;
};

void record(FileTransferBridge* bridge, Recorded* out, QObject* context) {
    QObject::connect(bridge, &FileTransferBridge::roomCodeReady, context,
                     [out](const QString& code) { out->codes << code; });
    QObject::connect(bridge, &FileTransferBridge::stageChanged, context,
                     [out](const QString& text) { out->stages << text; });
    QObject::connect(bridge, &FileTransferBridge::transferProgress, context,
                     [out](qulonglong done, qulonglong total) {
                         out->progress.append({done, total});
                     });
    QObject::connect(bridge, &FileTransferBridge::transferSucceeded, context,
                     [out](const QString& path, qulonglong size) {
                         out->ended = true;
                         out->succeeded = true;
                         out->path = path;
                         out->size = size;
                     });
    QObject::connect(bridge, &FileTransferBridge::transferFailed, context,
                     [out](const QString& message) {
                         out->ended = true;
                         out->message = message;
                     });
}

// Writes size bytes of a fixed pseudo-random sequence.
bool writeFile(const QString& path, std::uint64_t size, std::uint32_t seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<qsizetype>(std::min<std::uint64_t>(left, block.size()));
        for (qsizetype i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            block[i] = static_cast<char>(state >> 24);
        }
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A receiving peer process; its first "DONE" or "FAILED" line is its outcome.
class Peer {
public:
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void start(const QString& program, const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The peer ends with the test program, even when that one is killed.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(program, arguments);
    }
    // Ours: coffrel_transfer_recv.
    void startReceiver(const QString& code, const QString& out) {
        start(QStringLiteral(COFFREL_TRANSFER_RECV),
              {QStringLiteral("--base"), g_standin->url().toString(), QStringLiteral("--code"),
               code, QStringLiteral("--out"), out});
    }
    // The independent peer (aiortc).
    void startAiortc(const QString& code, const QString& out) {
        const QString python = qEnvironmentVariable("COFFREL_PYTHON", "/usr/bin/python3");
        const QString dir = qEnvironmentVariable("COFFREL_STANDINS_DIR");
        start(python, {dir + QStringLiteral("/transfer_peer_aiortc.py"), QStringLiteral("--base"),
                       g_standin->url().toString(), QStringLiteral("recv"),
                       QStringLiteral("--code"), code, QStringLiteral("--out"), out});
    }
    // Waits for the process to end (serving the event loop meanwhile); its outcome line.
    QString outcome() {
        if (!QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; },
                             kTransferTimeoutMs)) {
            return QStringLiteral("peer still running");
        }
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(QLatin1String("DONE")) ||
                line.startsWith(QLatin1String("FAILED"))) {
                return line;
            }
        }
        return QStringLiteral("no outcome");
    }

private:
    QProcess process_;
};

// The bridge leaves the ICE list empty, so the library asks its built-in STUN servers: these
// tests run only in a build that points them at loopback.
bool builtInStunServersOnLoopback() {
    for (const auto& server : vesta::transfer::DefaultIceServers()) {
        if (server.url.rfind("stun:127.0.0.1:", 0) != 0) {
            std::fprintf(stderr, "built-in STUN server %s is not on loopback\n",
                         server.url.c_str());
            return false;
        }
    }
    return true;
}

// One stand-in for the whole program, started by the first test (the active profile, chosen
// once per process, points at it).
std::unique_ptr<coffrel::test::Standin> standin;  // stopped by main, while Qt is still up

coffrel::test::Standin* startStandinOnce() {
    if (standin) {
        return standin.get();
    }
    standin = std::make_unique<coffrel::test::Standin>(QStringLiteral("transfer"));
    if (!standin->start()) {
        ADD_FAILURE() << "transfer stand-in: " << standin->errorString().toStdString();
        return nullptr;
    }
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray url = standin->url().toString().toLatin1();
    profile.transferSignalUrl = url.constData();
    if (!installServerProfileForTesting(profile)) {
        ADD_FAILURE() << "the active profile was chosen before the stand-in started";
        return nullptr;
    }
    return standin.get();
}

// Kills the program's stand-in as a crash would (the system drops its connections, nobody is
// told anything), then starts a fresh one on the same port, which the active profile names, for
// the tests that follow.
bool killAndRestartStandin() {
    const quint16 port = standin->port();
    standin->kill();
    auto next = std::make_unique<coffrel::test::Standin>(
        QStringLiteral("transfer"), QStringList{QStringLiteral("--port"), QString::number(port)});
    if (!next->start() || next->port() != port) {
        ADD_FAILURE() << "transfer stand-in restarted: " << next->errorString().toStdString();
        return false;
    }
    standin = std::move(next);
    g_standin = standin.get();
    return true;
}

// How the service goes away without a word: the connections of a room dropped, or its process
// killed.
enum class Loss { kDropped, kKilled };

const char* lossName(Loss loss) {
    return loss == Loss::kDropped ? "dropped" : "killed";
}

class BridgeTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Host candidates on loopback only: nothing leaves the machine.
        vesta::transfer::webrtc::SetHostCandidateAddress("127.0.0.1");
    }
    void SetUp() override {
        ASSERT_TRUE(builtInStunServersOnLoopback())
            << "configure with -DVESTA_TRANSFER_STUN_HOST_1..5=127.0.0.1";
        g_standin = startStandinOnce();
        ASSERT_NE(g_standin, nullptr);
        ASSERT_TRUE(g_standin->isRunning());
        ASSERT_TRUE(g_standin->clearRequests());
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out")));
    }

    QString outDir() const { return dir_.path() + QStringLiteral("/out"); }

    // Rooms the stand-in knows.
    QStringList rooms() const {
        return g_standin->control("GET", QStringLiteral("/__control/transfer/rooms"))
            .json()
            .toObject()
            .value(QStringLiteral("rooms"))
            .toObject()
            .keys();
    }

    // Roles online in code's room.
    QStringList online(const QString& code) const {
        const QJsonArray roles =
            g_standin->control("GET", QStringLiteral("/__control/transfer/rooms"))
                .json()
                .toObject()
                .value(QStringLiteral("rooms"))
                .toObject()
                .value(code)
                .toObject()
                .value(QStringLiteral("online"))
                .toArray();
        QStringList list;
        for (const QJsonValue& role : roles) {
            list << role.toString();
        }
        return list;
    }
    // Takes the service away from code's room without a word: its connections dropped as a
    // service that dies drops them (no WebSocket close), or the service killed.
    bool lose(Loss loss, const QString& code) const {
        if (loss == Loss::kKilled) {
            return killAndRestartStandin();
        }
        return g_standin
                   ->control("POST", QStringLiteral("/__control/transfer/drop"),
                             QJsonObject{{QStringLiteral("code"), code}})
                   .status == 200;
    }

    // Sends source through the bridge to a peer started by startPeer with the code; checks what
    // the bridge emitted and returns the peer's outcome.
    template <typename StartPeer>
    QString sendTo(const QString& source, std::uint64_t size, StartPeer startPeer) {
        EXPECT_TRUE(g_standin->clearRequests());
        FileTransferBridge bridge;
        Recorded seen;
        QObject context;
        record(&bridge, &seen, &context);
        bridge.sendFile(source);
        EXPECT_TRUE(bridge.isBusy());
        if (!QTest::qWaitFor([&] { return !seen.codes.isEmpty() || seen.ended; }, 30000) ||
            seen.codes.isEmpty()) {
            ADD_FAILURE() << "no code: " << seen.message.toStdString();
            return {};
        }
        const QString code = seen.codes.first();
        EXPECT_TRUE(rooms().contains(code)) << code.toStdString();
        EXPECT_EQ(g_standin->requests(QStringLiteral("/api/create-room")).size(), 1);

        Peer peer;
        startPeer(peer, code);
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, kTransferTimeoutMs));
        const QString outcome = peer.outcome();

        EXPECT_TRUE(seen.succeeded) << seen.message.toStdString();
        EXPECT_EQ(seen.path, source);
        EXPECT_EQ(seen.size, size);
        // The result comes as soon as the library knows it; the bridge is idle once the transfer
        // has released its connection, and by then every stage has been emitted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, kTransferTimeoutMs));
        EXPECT_EQ(seen.codes, QStringList{code});
        const QStringList sendStages = {QStringLiteral("正在申请取件码"),
                                        QStringLiteral("等待对方连接"), QStringLiteral("正在传输"),
                                        QStringLiteral("已完成")};
        EXPECT_EQ(seen.stages, sendStages);
        qulonglong last = 0;
        for (const auto& [done, total] : seen.progress) {
            EXPECT_GE(done, last);
            EXPECT_EQ(total, size);
            last = done;
        }
        if (size > 0) {
            EXPECT_FALSE(seen.progress.isEmpty());
            EXPECT_EQ(seen.progress.value(seen.progress.size() - 1).first, size);
        }
        return outcome;
    }

    QTemporaryDir dir_;
};

TEST_F(BridgeTransferTest, FilesArriveByteIdenticalAtTheReceiverProgram) {
    const std::uint64_t sizes[] = {0, 1, (3ull << 20) + 12345};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const QString source = dir_.path() + QStringLiteral("/封存 %1.sealed").arg(size);
        ASSERT_TRUE(writeFile(source, size, static_cast<std::uint32_t>(size) + 3));
        const QString outcome = sendTo(source, size, [this](Peer& peer, const QString& code) {
            peer.startReceiver(code, outDir());
        });
        ASSERT_TRUE(outcome.startsWith(QLatin1String("DONE "))) << outcome.toStdString();
        const QString saved = outDir() + QLatin1Char('/') + QFileInfo(source).fileName();
        EXPECT_EQ(outcome, QStringLiteral("DONE %1 %2").arg(saved).arg(size));
        EXPECT_TRUE(contents(saved) == contents(source));
        QFile::remove(saved);
    }
}

TEST_F(BridgeTransferTest, TheIndependentPeerReceivesTheFileByteIdentical) {
    const std::uint64_t size = (1ull << 20) + 7;
    const QString source = dir_.path() + QStringLiteral("/peer.sealed");
    ASSERT_TRUE(writeFile(source, size, 11));
    const QString outcome = sendTo(source, size, [this](Peer& peer, const QString& code) {
        peer.startAiortc(code, outDir());
    });
    ASSERT_TRUE(outcome.startsWith(QLatin1String("DONE "))) << outcome.toStdString();
    const QString saved = outcome.mid(5).trimmed();
    EXPECT_EQ(QFileInfo(saved).fileName(), QStringLiteral("peer.sealed"));
    EXPECT_TRUE(contents(saved) == contents(source));
}

TEST_F(BridgeTransferTest, CancelWhileWaitingForThePeerEndsWithTheCancellationText) {
    const QString source = dir_.path() + QStringLiteral("/waiting.sealed");
    ASSERT_TRUE(writeFile(source, 1000, 5));
    FileTransferBridge bridge;
    Recorded seen;
    QObject context;
    record(&bridge, &seen, &context);
    bridge.sendFile(source);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.stages.size() >= 2 || seen.ended; }, 30000));
    ASSERT_EQ(seen.stages.value(1), QStringLiteral("等待对方连接")) << seen.message.toStdString();
    bridge.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, 30000));
    EXPECT_FALSE(seen.succeeded);
    // The library's "传输已取消" in the English console (no catalogue installed).
    EXPECT_EQ(seen.message, QStringLiteral("Transfer cancelled"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, 30000));
}

// One bridge sends again and again, as the console's dialog does. It keeps the ended transfer
// object until the next send (so that a late cancel finds one); that object holds no peer
// connection: after each send, whatever its outcome, the process holds no more descriptors and
// threads than after the first one.
TEST_F(BridgeTransferTest, EachSendGivesBackItsDescriptorsAndThreads) {
    enum class Outcome { kCompleted, kCancelledWhileWaiting, kReceiverGaveUp };
    struct Case {
        const char* what;
        Outcome outcome;
    };
    // clang-format off
    const Case cases[] = {
        {"completed (the baseline)",   Outcome::kCompleted},
        {"cancelled while waiting",    Outcome::kCancelledWhileWaiting},
        {"completed",                  Outcome::kCompleted},
        {"the receiver gave up",       Outcome::kReceiverGaveUp},
        {"completed after the others", Outcome::kCompleted},
    };
    // clang-format on
    const QString source = dir_.path() + QStringLiteral("/again.sealed");
    constexpr std::uint64_t kSize = (2ull << 20) + 5;
    ASSERT_TRUE(writeFile(source, kSize, 17));
    // A folder the receiver cannot create (its parent is a file): it fails once the file is
    // announced, and leaves.
    const QString blocked = source + QStringLiteral("/out");

    FileTransferBridge bridge;
    Recorded seen;
    QObject context;
    record(&bridge, &seen, &context);
    coffrel::test::ProcessResources baseline;
    std::string baselineKinds;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        seen = Recorded();
        bridge.sendFile(source);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.stages.size() >= 2 || seen.ended; }, 30000));
        ASSERT_EQ(seen.codes.size(), 1) << seen.message.toStdString();
        ASSERT_EQ(seen.stages.value(1), QStringLiteral("等待对方连接"));
        Peer peer;
        if (c.outcome == Outcome::kCancelledWhileWaiting) {
            bridge.cancel();
        } else {
            peer.startReceiver(seen.codes.first(),
                               c.outcome == Outcome::kReceiverGaveUp ? blocked : outDir());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, kTransferTimeoutMs));
        // The result comes before the transfer lets its connection go; busy until then.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, kTransferTimeoutMs));
        const QString outcome =
            c.outcome == Outcome::kCancelledWhileWaiting ? QString() : peer.outcome();
        switch (c.outcome) {
            case Outcome::kCompleted:
                EXPECT_TRUE(seen.succeeded) << seen.message.toStdString();
                EXPECT_TRUE(outcome.startsWith(QLatin1String("DONE "))) << outcome.toStdString();
                QFile::remove(outDir() + QStringLiteral("/again.sealed"));
                break;
            case Outcome::kCancelledWhileWaiting:
                EXPECT_EQ(seen.message, QStringLiteral("Transfer cancelled"));
                break;
            case Outcome::kReceiverGaveUp:
                EXPECT_FALSE(seen.succeeded);
                EXPECT_TRUE(outcome.startsWith(QLatin1String("FAILED "))) << outcome.toStdString();
                break;
        }
        if (i == 0) {
            baseline = coffrel::test::SettledResources();
            baselineKinds = coffrel::test::DescribeResources();
            continue;
        }
        if (!coffrel::test::ResourcesFallTo(baseline)) {
            const auto now = coffrel::test::CurrentResources();
            ADD_FAILURE() << "after the first send: " << baseline.descriptors << " descriptors, "
                          << baseline.threads << " threads\n"
                          << baselineKinds << "now: " << now.descriptors << " descriptors, "
                          << now.threads << " threads\n"
                          << coffrel::test::DescribeResources();
            return;
        }
    }
}

// The service vanishes while the send awaits its receiver: the dialog is told the console's
// words for a closed signalling connection, in the language of the installed catalogue, not the
// socket's own.
TEST_F(BridgeTransferTest, TheServiceLostWhileAwaitingTheReceiverIsSaidInTheConsolesWords) {
    struct Case {
        const char* language;
        const char* catalogue;  // nullptr: none installed (English)
        const char* message;
        Loss loss;
    };
    const char* const english = "The server closed the signalling connection";
    const char* const chinese = "信令连接被服务端关闭";
    const char* const catalogue = ":/translations/qml_zh_cn.qm";
    const Case cases[] = {
        {"English", nullptr, english, Loss::kDropped},
        {"English", nullptr, english, Loss::kKilled},
        {"Chinese", catalogue, chinese, Loss::kDropped},
        {"Chinese", catalogue, chinese, Loss::kKilled},
    };
    const QString source = dir_.path() + QStringLiteral("/lost.sealed");
    ASSERT_TRUE(writeFile(source, 1000, 9));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ", " + lossName(c.loss));
        QTranslator translator;
        if (c.catalogue != nullptr) {
            ASSERT_TRUE(translator.load(QString::fromLatin1(c.catalogue)));
            ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        }
        FileTransferBridge bridge;
        Recorded seen;
        QObject context;
        record(&bridge, &seen, &context);
        bridge.sendFile(source);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.codes.isEmpty() || seen.ended; }, 30000));
        ASSERT_FALSE(seen.codes.isEmpty()) << seen.message.toStdString();
        const QString code = seen.codes.first();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return online(code).contains(QStringLiteral("sender")) || seen.ended; }, 30000));
        ASSERT_FALSE(seen.ended) << seen.message.toStdString();

        ASSERT_TRUE(lose(c.loss, code));
        // Far below the library's 600 s wait for the receiver.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, 30000));
        EXPECT_FALSE(seen.succeeded);
        EXPECT_EQ(seen.message.toStdString(), c.message);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, kTransferTimeoutMs));
        QCoreApplication::removeTranslator(&translator);
    }
}

// The service vanishes while the file flows to the receiver program: neither side needs it any
// more, and the file arrives whole.
TEST_F(BridgeTransferTest, TheServiceLostMidTransferLetsTheFileArrive) {
    // Large enough that the loss comes long before the end, on any machine.
    constexpr std::uint64_t kSize = 24ull << 20;
    const QString source = dir_.path() + QStringLiteral("/flowing.sealed");
    ASSERT_TRUE(writeFile(source, kSize, 13));
    const QString saved = outDir() + QStringLiteral("/flowing.sealed");
    for (const Loss loss : {Loss::kDropped, Loss::kKilled}) {
        SCOPED_TRACE(lossName(loss));
        FileTransferBridge bridge;
        Recorded seen;
        QObject context;
        record(&bridge, &seen, &context);
        bridge.sendFile(source);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.codes.isEmpty() || seen.ended; }, 30000));
        ASSERT_FALSE(seen.codes.isEmpty()) << seen.message.toStdString();
        const QString code = seen.codes.first();
        Peer peer;
        peer.startReceiver(code, outDir());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (!seen.progress.isEmpty() && seen.progress.last().first > 0) || seen.ended;
            },
            kTransferTimeoutMs));
        ASSERT_FALSE(seen.ended) << seen.message.toStdString();
        ASSERT_TRUE(lose(loss, code));
        const qulonglong doneAtTheLoss = seen.progress.last().first;

        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, kTransferTimeoutMs));
        const QString outcome = peer.outcome();
        EXPECT_LT(doneAtTheLoss, kSize) << "the file had gone before the loss";
        EXPECT_TRUE(seen.succeeded) << seen.message.toStdString();
        EXPECT_EQ(seen.size, kSize);
        EXPECT_EQ(outcome, QStringLiteral("DONE %1 %2").arg(saved).arg(kSize));
        EXPECT_TRUE(contents(saved) == contents(source));
        QFile::remove(saved);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    standin.reset();
    return status;
}
