// FileTransferBridge against the link-seam fake of FileTransfer: the refusals and their order,
// the Config it fills, the order in which callbacks and the result reach the GUI thread, busy
// around the result, cancel, a worker that cannot start, and teardown during a transfer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>

#include "FakeFileTransfer.h"
#include "app/bridge/FileTransferBridge.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/support/LogCapture.h"

// Thread creation that fails on request (while g_failThreadStart is set): this program's
// definition comes first in the dynamic lookup, and forwards to the next one (the sanitizer's
// interceptor or the C library's).
namespace {
std::atomic<bool> g_failThreadStart{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_failThreadStart.load()) {
        return EAGAIN;
    }
    return next(thread, attr, start, arg);
}

namespace {

using coffrel::test::FakeSend;
using coffrel::test::FakeSends;
using vesta::transfer::Result;
using vesta::transfer::Stage;

// The transfer address of the profile this program installs: blanks around it are trimmed.
constexpr char kPaddedTransferUrl[] = "  http://127.0.0.1:9/rooms \t";
constexpr char kTransferUrl[] = "http://127.0.0.1:9/rooms";
constexpr char kUnconfiguredChildArg[] = "--unconfigured-child";

const QString kBusyText = QStringLiteral("A file transfer is already in progress.");
const QString kNotConfiguredText =
    QStringLiteral("File transfer is not configured for this server.");

Result okResult(const std::string& path, std::uint64_t size) {
    Result result;
    result.ok = true;
    result.code = "123456";
    // The library's own path may differ from the one the caller passed; the bridge reports
    // the caller's.
    result.path = path + ".library";
    result.size = size;
    return result;
}

// Everything a bridge emits, in order, as short texts.
class SignalLog {
public:
    explicit SignalLog(FileTransferBridge* bridge) {
        QObject::connect(bridge, &FileTransferBridge::roomCodeReady, &context_,
                         [this](const QString& code) { lines_ << "code " + code; });
        QObject::connect(bridge, &FileTransferBridge::stageChanged, &context_,
                         [this](const QString& text) { lines_ << "stage " + text; });
        QObject::connect(bridge, &FileTransferBridge::transferProgress, &context_,
                         [this](qulonglong done, qulonglong total) {
                             lines_ << QStringLiteral("progress %1/%2").arg(done).arg(total);
                         });
        QObject::connect(bridge, &FileTransferBridge::transferSucceeded, &context_,
                         [this](const QString& path, qulonglong size) {
                             lines_ << QStringLiteral("succeeded %1 %2").arg(path).arg(size);
                         });
        QObject::connect(bridge, &FileTransferBridge::transferFailed, &context_,
                         [this](const QString& message) { lines_ << "failed " + message; });
        QObject::connect(bridge, &FileTransferBridge::transferNotStarted, &context_,
                         [this](const QString& reason) { lines_ << "not started " + reason; });
    }
    const QStringList& lines() const { return lines_; }
    // Runs the event loop until a result (succeeded or failed) has been logged.
    bool waitResult(int timeoutMs = 10000) {
        return QTest::qWaitFor(
            [this] {
                for (const QString& line : lines_) {
                    if (line.startsWith("succeeded") || line.startsWith("failed")) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

private:
    QObject context_;  // outlives nothing it should not: the log owns it
    QStringList lines_;
};

class BridgeFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSends::reset();
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.path() + QStringLiteral("/样本 file.sealed");
        QFile out(file_);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write("sealed bytes"), 12);
    }
    void TearDown() override {
        g_failThreadStart = false;
        EXPECT_EQ(FakeSends::pending(), 0) << "a SendFile the test did not expect";
    }

    // Starts a send of the test file and returns the fake's side of it.
    std::shared_ptr<FakeSend> start(FileTransferBridge& bridge) {
        bridge.sendFile(file_);
        return nextSend();
    }
    // The next SendFile call, running the event loop meanwhile (a result handler may start it).
    static std::shared_ptr<FakeSend> nextSend() {
        if (!QTest::qWaitFor([] { return FakeSends::pending() > 0; }, 10000)) {
            return nullptr;
        }
        return FakeSends::next(0);
    }

    QTemporaryDir dir_;
    QString file_;
};

TEST_F(BridgeFakeTest, FillsTheConfigAndSendsThePathAsUtf8) {
    FileTransferBridge bridge;
    EXPECT_TRUE(bridge.isAvailable());
    EXPECT_FALSE(bridge.isBusy());
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(bridge.isBusy());

    const vesta::transfer::Config& config = send->config();
    EXPECT_EQ(config.serverUrl, kTransferUrl);
    EXPECT_TRUE(config.iceServers.empty());
    EXPECT_EQ(config.maxBufferedAmount, 1048576u);
    EXPECT_EQ(config.peerTimeoutSec, 600);
    // The dialog's code label reads the wait from this property, as QML does: the code is said
    // to work as long as the send waits for its recipient.
    EXPECT_EQ(bridge.property("pickupWaitSeconds").toInt(), config.peerTimeoutSec);
    EXPECT_EQ(config.signalingTimeoutSec, 60);
    EXPECT_EQ(config.idleTimeoutSec, 120);
    EXPECT_FALSE(config.insecure);
    EXPECT_EQ(send->path(), file_.toStdString());
    EXPECT_TRUE(send->callbacks().onCode && send->callbacks().onStage &&
                send->callbacks().onProgress);
    EXPECT_TRUE(send->callbacks().onOutcome);
    EXPECT_FALSE(send->callbacks().onFileMeta);
    EXPECT_FALSE(send->callbacks().onLog);

    SignalLog log(&bridge);
    send->finish(okResult(send->path(), 12));
    ASSERT_TRUE(log.waitResult());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("succeeded %1 12").arg(file_)});
    EXPECT_FALSE(bridge.isBusy());
}

TEST_F(BridgeFakeTest, BusyRefusalLeavesTheRunningTransferToReportItsOwnEnd) {
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);

    // Busy comes first: even a path that names no file gets the busy text.
    send->code("123456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 1; }, 10000));
    bridge.sendFile(file_);
    bridge.sendFile(QStringLiteral("/no/such/file"));
    EXPECT_EQ(log.lines(),
              (QStringList{"code 123456", "not started " + kBusyText, "failed " + kBusyText,
                           "not started " + kBusyText, "failed " + kBusyText}));
    EXPECT_EQ(FakeSends::pending(), 0);
    EXPECT_FALSE(send->cancelled());
    EXPECT_TRUE(bridge.isBusy());

    Result failed;
    failed.error = "对方已断开";
    send->finish(failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 6; }, 10000));
    EXPECT_EQ(log.lines().last(), QStringLiteral("failed 对方已断开"));
    EXPECT_FALSE(bridge.isBusy());
}

TEST_F(BridgeFakeTest, PathsThatNameNoFileAreRefusedWithThePathAsGiven) {
    const QString folder = dir_.path();
    const QString missing = dir_.path() + QStringLiteral("/missing.sealed");
    const QString padded = QStringLiteral(" ") + file_;  // not trimmed: no such file
    const QStringList paths = {folder, missing, QString(), padded};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        FileTransferBridge bridge;
        SignalLog log(&bridge);
        bridge.sendFile(path);
        const QString text = QStringLiteral("File not found: ") + path;
        EXPECT_EQ(log.lines(), (QStringList{"not started " + text, "failed " + text}));
        EXPECT_FALSE(bridge.isBusy());
        EXPECT_EQ(FakeSends::pending(), 0);
        EXPECT_EQ(FakeSends::alive(), 0);
    }
}

TEST_F(BridgeFakeTest, CallbacksFromOtherThreadsArriveInOrderBeforeTheResult) {
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);

    // All of it is posted before the GUI thread runs its event loop once.
    send->stage(Stage::kRequestingCode);
    send->code("654321");
    send->stage(Stage::kWaitingForPeer);
    send->stage(Stage::kTransferring);
    send->progress(4, 12);
    send->progress(12, 12);
    send->stage(Stage::kCompleted);
    send->stage(static_cast<Stage>(7));
    send->finish(okResult(send->path(), 12));
    ASSERT_TRUE(send->waitReturned());
    EXPECT_TRUE(log.lines().isEmpty()) << "emitted off the event loop";

    ASSERT_TRUE(log.waitResult());
    const QStringList expected = {QStringLiteral("stage 正在申请取件码"),
                                  QStringLiteral("code 654321"),
                                  QStringLiteral("stage 等待对方连接"),
                                  QStringLiteral("stage 正在传输"),
                                  QStringLiteral("progress 4/12"),
                                  QStringLiteral("progress 12/12"),
                                  QStringLiteral("stage 已完成"),
                                  QStringLiteral("stage "),
                                  QStringLiteral("succeeded %1 12").arg(file_)};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(BridgeFakeTest, ResultHandlerSeesIdleAndMayStartTheNextTransfer) {
    FileTransferBridge bridge;
    std::vector<bool> busyInHandler;
    QObject context;
    QObject::connect(&bridge, &FileTransferBridge::transferFailed, &context, [&](const QString&) {
        busyInHandler.push_back(bridge.isBusy());
        if (busyInHandler.size() == 1) {
            bridge.sendFile(file_);
        }
    });
    QObject::connect(&bridge, &FileTransferBridge::transferSucceeded, &context,
                     [&](const QString&, qulonglong) { busyInHandler.push_back(bridge.isBusy()); });
    const auto first = start(bridge);
    ASSERT_NE(first, nullptr);
    Result failed;
    failed.error = "连接超时";
    first->finish(failed);

    const auto second = nextSend();
    ASSERT_NE(second, nullptr) << "the handler's sendFile started nothing";
    EXPECT_EQ(busyInHandler, std::vector<bool>{false});
    EXPECT_TRUE(bridge.isBusy());
    second->finish(okResult(second->path(), 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return busyInHandler.size() == 2; }, 10000));
    EXPECT_EQ(busyInHandler, (std::vector<bool>{false, false}));
}

// A transfer whose peer has vanished can take seconds to release its connection after the
// library knows the outcome: the outcome is emitted when the library reports it, and the end
// that follows emits nothing more. Until then the bridge stays busy, so that no transfer starts
// beside one still releasing.
TEST_F(BridgeFakeTest, TheOutcomeIsEmittedBeforeTheTransferHasReleasedItsConnection) {
    struct Row {
        const char* name;
        bool ok;
        std::string error;
        QString line;
    };
    const Row rows[] = {
        {"the receiver gone", false, "对方已断开连接",
         QStringLiteral("failed The other party has disconnected")},
        {"sent", true, "", QStringLiteral("succeeded %1 12").arg(file_)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTransferBridge bridge;
        SignalLog log(&bridge);
        const auto send = start(bridge);
        ASSERT_NE(send, nullptr);
        send->code("123456");
        Result result = okResult(send->path(), 12);
        result.ok = row.ok;
        result.error = row.error;
        send->outcome(result);
        ASSERT_TRUE(log.waitResult());
        EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("code 123456"), row.line}));
        EXPECT_FALSE(send->waitReturned(0)) << "SendFile has not returned";
        EXPECT_TRUE(bridge.isBusy());

        // Refused while the transfer releases its connection.
        bridge.sendFile(file_);
        EXPECT_EQ(log.lines().mid(2),
                  (QStringList{"not started " + kBusyText, "failed " + kBusyText}));

        send->finish(result);
        ASSERT_TRUE(send->waitReturned());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(log.lines().size(), 4) << log.lines().join(QLatin1Char('|')).toStdString();

        // Idle again: the next transfer starts.
        const auto next = start(bridge);
        ASSERT_NE(next, nullptr);
        next->finish(okResult(next->path(), 12));
        ASSERT_TRUE(next->waitReturned());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, 10000));
    }
}

TEST_F(BridgeFakeTest, CancelBeforeTheCodeEndsWithTheCancellationText) {
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    bridge.cancel();  // no transfer yet: nothing to do
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);
    bridge.cancel();
    EXPECT_TRUE(send->cancelled());
    ASSERT_TRUE(log.waitResult());
    // The fake library's "传输已取消", as the English console words it, after the reason.
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("not started The transfer was cancelled before it "
                                          "started."),
                           QStringLiteral("failed Transfer cancelled")}));
    EXPECT_FALSE(bridge.isBusy());
}

// A transfer that ends before the library has reported its pickup code says first why it did
// not start, in plain words, and then fails with the library's text as the detail; one that
// ends after its code only fails.
TEST_F(BridgeFakeTest, AnEndBeforeTheCodeSaysWhyTheTransferDidNotStart) {
    const struct {
        const char* code;  // reported before the end; nullptr: none
        const char* error;
        QStringList lines;
    } rows[] = {
        {nullptr,
         "连接信令服务超时",
         {QStringLiteral("not started The file transfer service did not answer in time. Please "
                         "try again later."),
          QStringLiteral("failed Timed out connecting to the signalling service")}},
        {nullptr,
         "无法连接文件传输服务: server replied: Service Unavailable",
         {QStringLiteral("not started The file transfer service is not available at the moment. "
                         "Please check the network connection or try again later."),
          QStringLiteral("failed Cannot connect to the file transfer service: server replied: "
                         "Service Unavailable")}},
        {nullptr,
         "房间太多",
         {QStringLiteral("not started The file transfer service did not issue a pickup code. "
                         "Please try again later."),
          QStringLiteral("failed 房间太多")}},
        {"135790",
         "对方已断开连接",
         {QStringLiteral("code 135790"),
          QStringLiteral("failed The other party has disconnected")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        FileTransferBridge bridge;
        SignalLog log(&bridge);
        const auto send = start(bridge);
        ASSERT_NE(send, nullptr);
        if (row.code) {
            send->code(row.code);
        }
        Result failed;
        failed.error = row.error;
        send->finish(failed);
        ASSERT_TRUE(log.waitResult());
        EXPECT_EQ(log.lines(), row.lines);
    }
}

TEST_F(BridgeFakeTest, CancelAfterTheEndEmitsNothing) {
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);
    send->finish(okResult(send->path(), 12));
    ASSERT_TRUE(log.waitResult());

    bridge.cancel();
    bridge.cancel();
    QTest::qWait(100);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(bridge.isBusy());
    // The ended transfer object stays until the next sendFile replaces it.
    EXPECT_EQ(FakeSends::alive(), 1);
    const auto next = start(bridge);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(FakeSends::alive(), 1);
    next->finish(okResult(next->path(), 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 2; }, 10000));
}

TEST_F(BridgeFakeTest, DestroyingTheBridgeMidTransferCancelsJoinsAndEmitsNothing) {
    auto bridge = std::make_unique<FileTransferBridge>();
    int emitted = 0;
    QObject context;
    const auto count = [&] { ++emitted; };
    QObject::connect(bridge.get(), &FileTransferBridge::roomCodeReady, &context, count);
    QObject::connect(bridge.get(), &FileTransferBridge::stageChanged, &context, count);
    QObject::connect(bridge.get(), &FileTransferBridge::transferProgress, &context, count);
    QObject::connect(bridge.get(), &FileTransferBridge::transferSucceeded, &context, count);
    QObject::connect(bridge.get(), &FileTransferBridge::transferFailed, &context, count);
    const auto send = start(*bridge);
    ASSERT_NE(send, nullptr);
    // Posted, not yet run: they go with the bridge.
    send->code("111222");
    send->progress(1, 12);

    bridge.reset();
    EXPECT_TRUE(send->cancelled());
    EXPECT_TRUE(send->waitReturned(0)) << "the destructor returned before SendFile did";
    EXPECT_EQ(FakeSends::alive(), 0);
    QTest::qWait(100);
    EXPECT_EQ(emitted, 0);
}

TEST_F(BridgeFakeTest, AWorkerThatCannotStartIsReportedAndLeavesTheBridgeIdle) {
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    g_failThreadStart = true;
    bridge.sendFile(file_);
    g_failThreadStart = false;
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("not started There are not enough free resources on this computer "
                             "to start the transfer."));
    // The system's own text is the detail.
    EXPECT_TRUE(log.lines().last().startsWith("failed ")) << log.lines().last().toStdString();
    EXPECT_GT(log.lines().last().size(), QStringLiteral("failed ").size());
    EXPECT_FALSE(bridge.isBusy());
    EXPECT_EQ(FakeSends::pending(), 0);

    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);
    send->finish(okResult(send->path(), 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 3; }, 10000));
}

// The bridge's own log lines, in order; with their levels, each starts "info " or "other ".
QStringList bridgeLines(const coffrel::test::LogCapture& capture, bool with_levels = false) {
    QStringList out;
    for (const coffrel::test::LogCapture::Line& line : capture.lines()) {
        if (line.text.startsWith(QLatin1String("[FileTransferBridge]"))) {
            out << (with_levels
                        ? QStringLiteral("%1 %2").arg(
                              QLatin1String(line.type == QtInfoMsg ? "info" : "other"), line.text)
                        : line.text);
        }
    }
    return out;
}

TEST_F(BridgeFakeTest, EachTransferEventIsOneLogLineThatNeverHoldsTheCode) {
    coffrel::test::LogCapture capture;
    FileTransferBridge bridge;
    SignalLog log(&bridge);

    const auto sent = start(bridge);
    ASSERT_NE(sent, nullptr);
    sent->stage(Stage::kRequestingCode);
    sent->code("654321");
    sent->stage(Stage::kTransferring);
    sent->progress(4, 12);
    sent->progress(12, 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().contains("progress 12/12"); }, 10000));
    bridge.sendFile(file_);  // refused: busy
    sent->finish(okResult(sent->path(), 12));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log.lines().join('\n').contains("succeeded"); }, 10000));

    // A failure whose text quotes the code.
    const auto failed = start(bridge);
    ASSERT_NE(failed, nullptr);
    failed->code("987654");
    Result lost;
    lost.error = "取件码 987654 已失效";
    failed->finish(lost);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.isBusy(); }, 10000));
    bridge.sendFile(dir_.path() + QStringLiteral("/missing.sealed"));

    EXPECT_EQ(bridgeLines(capture).join('\n'),
              (QStringList{
                   "[FileTransferBridge] transfer started, code of 6 characters",
                   "[FileTransferBridge] transfer refused: another transfer is running",
                   "[FileTransferBridge] transfer ended, 12 bytes sent",
                   "[FileTransferBridge] transfer started, code of 6 characters",
                   QStringLiteral("[FileTransferBridge] transfer failed: 取件码 ****** 已失效"),
                   "[FileTransferBridge] transfer refused: no file at the path",
               })
                  .join('\n'));
    const QByteArray all = capture.contents();
    EXPECT_FALSE(all.contains("654321"));
    EXPECT_FALSE(all.contains("987654"));
    // The user still gets the library's text as it is.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("failed 取件码 987654 已失效")));
}

// A transfer the console cancels (the send dialog's Cancel or its closing, a sign-out) ends as the
// user asked: its end is one line at information level, and nothing is logged as a failure. The
// user is still told that it was cancelled.
TEST_F(BridgeFakeTest, ACancelledTransferIsLoggedAsInformationNotAsAFailure) {
    coffrel::test::LogCapture capture;
    FileTransferBridge bridge;
    SignalLog log(&bridge);
    const auto send = start(bridge);
    ASSERT_NE(send, nullptr);
    send->code("246810");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines().isEmpty(); }, 10000));
    bridge.cancel();
    ASSERT_TRUE(log.waitResult());
    EXPECT_EQ(log.lines().last(), QStringLiteral("failed Transfer cancelled"));

    EXPECT_EQ(bridgeLines(capture, true).join('\n').toStdString(),
              "info [FileTransferBridge] transfer started, code of 6 characters\n"
              "info [FileTransferBridge] transfer cancelled");
}

// The active profile is chosen once per process: each unconfigured address runs in a child.
QJsonObject runUnconfiguredChild(const QString& transferUrl, const QString& existingFile) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(kUnconfiguredChildArg), transferUrl, existingFile});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        ADD_FAILURE() << "child failed: " << child.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
}

TEST_F(BridgeFakeTest, WithoutATransferAddressNothingIsLookedAt) {
    for (const QString& url : {QString(), QStringLiteral(" \t  ")}) {
        SCOPED_TRACE(url.toStdString());
        const QJsonObject report = runUnconfiguredChild(url, file_);
        EXPECT_EQ(report.value("available"), QJsonValue(false));
        EXPECT_EQ(report.value("existing").toString(), kNotConfiguredText);
        EXPECT_EQ(report.value("missing").toString(), kNotConfiguredText);
        EXPECT_EQ(report.value("transfers"), QJsonValue(0));
    }
}

// Child side: a profile with this transfer address; sendFile of an existing and of a missing
// file; one JSON line with isAvailable and the two messages.
int runUnconfiguredChildReport(const QString& transferUrl, const QString& existingFile) {
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray url = transferUrl.toLatin1();
    profile.transferSignalUrl = url.constData();
    if (!installServerProfileForTesting(profile)) {
        return 2;
    }
    FileTransferBridge bridge;
    QStringList messages;
    QObject::connect(&bridge, &FileTransferBridge::transferFailed,
                     [&](const QString& message) { messages << message; });
    bridge.sendFile(existingFile);
    bridge.sendFile(existingFile + QStringLiteral(".missing"));
    QJsonObject report;
    report["available"] = bridge.isAvailable();
    report["existing"] = messages.value(0);
    report["missing"] = messages.value(1);
    report["transfers"] = FakeSends::alive() + FakeSends::pending();
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return messages.size() == 2 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String(kUnconfiguredChildArg)) {
        return runUnconfiguredChildReport(arguments.value(2), arguments.value(3));
    }
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    profile.transferSignalUrl = kPaddedTransferUrl;
    if (!installServerProfileForTesting(profile)) {
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
