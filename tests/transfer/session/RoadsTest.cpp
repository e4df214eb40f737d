// The two transfer roads end to end, ours to ours, through the room and signalling stand-in:
// files arrive byte-identical with their stage sequences; the room's refusals; Cancel in each
// stage (how soon it ends each wait: CancelEndsSoonTest); each time limit with its text; the
// first error of a transfer wins.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdlib>

#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

// The exact text that a road's Result carries in error after its own Cancel. The peer of a
// cancelled road is held only to failing with some text, as its error depends on how it learns of
// the end.
const std::string kCancelled = "传输已取消";

class RoadsTest : public LoopbackRoadTest {
protected:
    // A failed ASSERT in the base SetUp returns from that function alone, so the check that
    // follows it keeps this one from making folders in a temporary folder that may not exist.
    void SetUp() override {
        LoopbackRoadTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Sources and received files live in separate folders because a received file keeps its
        // source's name: in one folder the two would collide, and OutFiles could not tell what the
        // receiver left.
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("in")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out")));
    }

    TransferStandin& standin() const { return *standin_; }
    // The limits are whole seconds in the order peer, signalling, idle. Loopback(20, 10, 5)
    // therefore shortens only the idle limit, while Loopback(1, 1, 1) lets whichever wait the road
    // is in run out after a second.
    Config Loopback(int peerSec = 20, int signalingSec = 10, int idleSec = 20) const {
        return LoopbackConfig(*standin_, peerSec, signalingSec, idleSec);
    }
    QString InPath(const QString& name) const {
        return dir_.path() + QStringLiteral("/in/") + name;
    }
    std::string OutDir() const { return (dir_.path() + QStringLiteral("/out")).toStdString(); }
    // Hidden files are listed as well, so that a leftover partial file shows up even under a name
    // beginning with a dot.
    QStringList OutFiles() const {
        return QDir(QString::fromStdString(OutDir())).entryList(QDir::Files | QDir::Hidden);
    }

    // Request-log entries of the WebSocket path (one per signalling client that connected) and of
    // a room endpoint.
    int Count(const QString& path) const {
        return static_cast<int>(standin_->requests(path).size());
    }

    // The "disconnection" frames a client sent, as their "reason" texts.
    QStringList Disconnections(const std::string& code, const QString& role) const {
        // A frame that is not a JSON object parses to an empty one, has no type and is passed
        // over. A disconnection without a reason still adds an empty string, so an empty list
        // means that no such frame was sent, not merely that none had a text.
        QStringList reasons;
        for (const QString& frame : standin_->frames(QString::fromStdString(code), role)) {
            const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() ==
                QStringLiteral("disconnection")) {
                reasons << object.value(QStringLiteral("payload"))
                               .toObject()
                               .value(QStringLiteral("reason"))
                               .toString();
            }
        }
        return reasons;
    }
};

using Stages = std::vector<Stage>;
// The tests compare whole lists, so a repeated, missing or misplaced stage fails them. A road that
// fails is expected to stop at a prefix of its list: a send cancelled during the transfer has the
// first three stages and no kCompleted.
const Stages kSendStages = {Stage::kRequestingCode, Stage::kWaitingForPeer, Stage::kTransferring,
                            Stage::kCompleted};
// The receiver is handed its code, so its list starts with connecting rather than with a request
// for one.
const Stages kReceiveStages = {Stage::kConnecting, Stage::kTransferring, Stage::kCompleted};

// Size of the largest file of the table: 16 MiB unless COFFREL_TRANSFER_LARGE_BYTES says
// otherwise (the benchmark moves 256 MiB).
std::uint64_t LargeSize() {
    // The text is read as a decimal count of bytes. Text that does not start with a number, or an
    // empty value, gives 0, and the last size of the table then repeats the empty file; without
    // the variable the size is 16 << 20 = 16777216.
    const char* text = std::getenv("COFFREL_TRANSFER_LARGE_BYTES");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 16ull << 20;
}

TEST_F(RoadsTest, FilesArriveByteIdenticalWithTheirStages) {
    // The edges are an empty file, a single byte, and 262145 = 256 * 1024 + 1. The last is odd, so
    // splitting it into pieces of any larger power of two leaves a short final piece.
    const std::uint64_t sizes[] = {0, 1, 262145, LargeSize()};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        // The name holds a space and characters outside ASCII, so the comparisons of the saved
        // file's name and of the metadata also check that it survives the journey. The size in it
        // tells the rounds apart.
        const QString name = QStringLiteral("样本 %1.bin").arg(size);
        const QString source = InPath(name);
        ASSERT_TRUE(WritePatternFile(source, size, static_cast<std::uint32_t>(size) + 7));

        Road sender(Loopback());
        sender.StartSend(source.toStdString());
        // The receiver can start only with the code that the sender was given. An empty string
        // means that the send ended, or a minute went by, before there was one.
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        Road receiver(Loopback());
        receiver.StartReceive(code, OutDir());
        const Result sent = sender.Join();
        const Result received = receiver.Join();

        ASSERT_TRUE(sent.ok) << sent.error;
        EXPECT_EQ(sent.error, "");
        EXPECT_EQ(sent.code, code);
        EXPECT_EQ(sent.path, source.toStdString());
        EXPECT_EQ(sent.size, size);
        EXPECT_EQ(sender.stages(), kSendStages);
        EXPECT_EQ(sender.codes(), std::vector<std::string>{code});

        ASSERT_TRUE(received.ok) << received.error;
        EXPECT_EQ(received.code, code);
        EXPECT_EQ(received.size, size);
        EXPECT_EQ(receiver.stages(), kReceiveStages);
        EXPECT_TRUE(receiver.codes().empty());
        // Name and folder are compared apart: absolutePath drops the file's own name, whereas
        // absoluteFilePath keeps the last component of OutDir, so both sides of the second
        // comparison name the folder itself.
        EXPECT_EQ(QFileInfo(QString::fromStdString(received.path)).fileName(), name);
        EXPECT_EQ(QFileInfo(QString::fromStdString(received.path)).absolutePath(),
                  QFileInfo(QString::fromStdString(OutDir())).absoluteFilePath());
        EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
        EXPECT_EQ(OutFiles(), QStringList{name}) << "no part file is left";

        // Only the last metadata report is compared; the test does not limit how many there are,
        // but requires at least one, since back() on an empty vector is undefined.
        ASSERT_FALSE(receiver.metas().empty());
        EXPECT_EQ(receiver.metas().back().size, size);
        EXPECT_EQ(receiver.metas().back().name, name.toStdString());
        // Road's lastDone starts at 0, so for an empty file this comparison would hold even if no
        // progress had ever been reported.
        if (size > 0) {
            EXPECT_EQ(sender.lastDone(), size);
            EXPECT_EQ(receiver.lastDone(), size);
        }
        EXPECT_FALSE(sender.offThreadCallback());
        EXPECT_FALSE(receiver.offThreadCallback());

        // Each side told the service it is done, with its own text.
        EXPECT_TRUE(
            WaitFor([&] { return !Disconnections(code, QStringLiteral("receiver")).isEmpty(); }));
        // Comparing whole lists also demands that each side sent exactly one disconnection: a
        // second one would fail the test even with the same text.
        EXPECT_EQ(Disconnections(code, QStringLiteral("sender")),
                  QStringList{QStringLiteral("传输完成")});
        EXPECT_EQ(Disconnections(code, QStringLiteral("receiver")),
                  QStringList{QStringLiteral("接收完成")});

        // The next size expects its own file to be the only one in the out folder, so this round's
        // file has to go first.
        QFile::remove(QString::fromStdString(received.path));
        QFile::remove(source);
    }
}

TEST_F(RoadsTest, ReceiverAlreadyOnlineGetsTheOfferAtOnce) {
    // The receiver joins first and waits; the sender's room query then finds it online, and the
    // offer goes out without a peer-joined event.
    const QString source = InPath(QStringLiteral("early.bin"));
    ASSERT_TRUE(WritePatternFile(source, 300000));
    // The code is fixed in advance because the receiver starts before there is a sender to ask for
    // one. The scripted create-room reply later gives the sender the same code, which brings both
    // into one room.
    const std::string code = "424242";
    standin().addRoom(QString::fromStdString(code));
    // The first room-info answers the receiver's check; the create-room reply hands out our code.
    Road receiver(Loopback());
    receiver.StartReceive(code, OutDir());
    // The sender must not start before this. If the receiver joined after the sender's room query,
    // the offer would follow from the peer-joined event, and the path under test would not be
    // taken.
    ASSERT_TRUE(WaitOnline(code, QStringLiteral("receiver")));
    standin().script(QJsonObject{
        {"path", "/api/create-room"},
        {"reply", QJsonObject{{"status", 200},
                              {"json", QJsonObject{{"success", true},
                                                   {"code", QString::fromStdString(code)}}}}}});
    Road sender(Loopback());
    sender.StartSend(source.toStdString());
    const Result sent = sender.Join();
    const Result received = receiver.Join();
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_TRUE(received.ok) << received.error;
    EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)));
}

// Refusals of the room service, before any signalling.
TEST_F(RoadsTest, RoomRefusalsEndTheRoadBeforeSignalling) {
    // One row drives either road. The code of a receiving row is both what the receiver is given
    // and what its Result must return; a sending row leaves it empty, because a refused send never
    // had a code.
    struct Case {
        const char* what;
        bool send;
        QJsonObject rule;  // scripted reply of the room endpoint; empty: none
        std::string code;  // receiver's code
        std::string error;
        // Set where the reported text goes on after the expected words; rfind(error, 0) == 0 then
        // tests that the result begins with them.
        bool errorIsPrefix;
        Stages stages;
    };
    // Most refusals come inside a reply with status 200, so the road has to read them from the
    // JSON fields; only the failing room-info row uses the error status.
    constexpr int kHttpOk = 200;
    constexpr int kHttpServerError = 500;
    const auto reply = [](const char* path, int status, const QJsonObject& json) {
        return QJsonObject{{"path", path},
                           {"reply", QJsonObject{{"status", status}, {"json", json}}}};
    };
    const QJsonObject expired = reply("/api/room-info", kHttpOk,
                                      QJsonObject{{"exists", false},
                                                  {"sender_online", false},
                                                  {"receiver_online", false},
                                                  {"is_room_full", false}});
    // The room exists and its sender is online, so nothing but the place already taken is left as
    // a reason to refuse.
    const QJsonObject full = reply("/api/room-info", kHttpOk,
                                   QJsonObject{{"exists", true},
                                               {"sender_online", true},
                                               {"receiver_online", true},
                                               {"is_room_full", true}});
    const QJsonObject infoFails =
        reply("/api/room-info", kHttpServerError, QJsonObject{{"message", "x"}});
    const QJsonObject createRefused =
        reply("/api/create-room", kHttpOk,
              QJsonObject{{"success", false}, {"message", "房间数已达上限"}});
    // A reply that claims success but brings no code must end the send with an error of its own
    // rather than go on with an empty code.
    const QJsonObject createWithoutCode =
        reply("/api/create-room", kHttpOk, QJsonObject{{"success", true}});
    // A refused send has already reported that it is requesting a code, while a refused receive
    // has reported nothing: its connecting stage comes only after the room check has passed.
    const Stages requesting = {Stage::kRequestingCode};
    // clang-format off
    const Case cases[] = {
        {"unknown code",        false, {},                "000000", "取件码不存在或已过期", false, {}},
        {"expired code",        false, expired,           "135790", "取件码不存在或已过期", false, {}},
        {"room full",           false, full,              "246801", "该取件码已有人在取件", false, {}},
        {"room-info fails",     false, infoFails,         "111111", "无法连接文件传输服务", true,  {}},
        {"create refused",      true,  createRefused,     "",       "房间数已达上限",       false, requesting},
        {"create without code", true,  createWithoutCode, "",       "信令服务未返回取件码", false, requesting},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin().reset();
        if (!c.rule.isEmpty()) {
            standin().script(c.rule);
        }
        Road road(Loopback());
        if (c.send) {
            const QString source = InPath(QStringLiteral("refused.bin"));
            ASSERT_TRUE(WritePatternFile(source, 10));
            road.StartSend(source.toStdString());
        } else {
            road.StartReceive(c.code, OutDir());
        }
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        if (c.errorIsPrefix) {
            EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
        } else {
            EXPECT_EQ(result.error, c.error);
        }
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.path, "");
        EXPECT_EQ(road.stages(), c.stages);
        EXPECT_TRUE(road.codes().empty());
        EXPECT_EQ(Count(QStringLiteral("/api/ws/webrtc")), 0);
    }
}

TEST_F(RoadsTest, CancelBeforeTheRoadSendsNothingAndStaysCancelled) {
    const QString source = InPath(QStringLiteral("never.bin"));
    ASSERT_TRUE(WritePatternFile(source, 10));
    FileTransfer transfer(Loopback());
    // The cancel comes before either call, when there is no request or connection to stop, so the
    // object itself has to remember it.
    transfer.Cancel();
    int stages = 0;
    Callbacks callbacks;
    // A plain int is enough here: SendFile and ReceiveFile run on the test's own thread, and
    // stages are reported on the thread that runs the road.
    callbacks.onStage = [&](Stage) { ++stages; };
    // Two rounds of a send and a receive follow a single Cancel, so none of the four calls may use
    // it up for the next. The receive still returns the code it was given.
    for (int round = 0; round < 2; ++round) {
        const Result sent = transfer.SendFile(source.toStdString(), callbacks);
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, kCancelled);
        EXPECT_EQ(sent.code, "");
        const Result received = transfer.ReceiveFile("123456", OutDir(), callbacks);
        EXPECT_FALSE(received.ok);
        EXPECT_EQ(received.error, kCancelled);
        EXPECT_EQ(received.code, "123456");
    }
    EXPECT_EQ(stages, 0);
    EXPECT_EQ(Count(QStringLiteral("/api/create-room")), 0);
    EXPECT_EQ(Count(QStringLiteral("/api/room-info")), 0);
}

// A Cancel while the room request is running finds no session yet; it stops the request, and the
// road ends with the cancel text (a send without a code: the room was never made) rather than go
// on to signal and send the file.
TEST_F(RoadsTest, CancelDuringTheRoomRequestIsNotLost) {
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        standin().reset();
        const std::string code = "975310";
        standin().addRoom(QString::fromStdString(code));
        const QString path =
            send ? QStringLiteral("/api/create-room") : QStringLiteral("/api/room-info");
        // The delay holds back the room endpoint's reply, which leaves a stretch of time in which
        // the Cancel below meets a running request.
        standin().script(QJsonObject{{"path", path}, {"delay", 1.5}});
        const QString source = InPath(QStringLiteral("cancelled.bin"));
        ASSERT_TRUE(WritePatternFile(source, 1000));
        Road road(Loopback());
        if (send) {
            road.StartSend(source.toStdString());
        } else {
            road.StartReceive(code, OutDir());
        }
        // Waiting for the logged request separates this test from the one before: a Cancel given
        // earlier could stop the road before it had asked the service for anything.
        ASSERT_TRUE(WaitFor([&] { return Count(path) == 1; }, 10000));
        road.transfer().Cancel();
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kCancelled);
        if (send) {
            EXPECT_EQ(result.code, "");
            EXPECT_TRUE(road.codes().empty());
            EXPECT_EQ(road.stages(), Stages{Stage::kRequestingCode});
        } else {
            EXPECT_EQ(result.code, code);
            EXPECT_TRUE(road.stages().empty());
        }
        EXPECT_EQ(Count(QStringLiteral("/api/ws/webrtc")), 0) << "no signalling after the cancel";
    }
}

TEST_F(RoadsTest, CancelWhileWaitingForThePeer) {
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        standin().reset();
        // This code serves the receiving round, which needs a room made for it; the sending round
        // replaces it with the code its road obtains.
        std::string code = "864200";
        Road road(Loopback());
        if (send) {
            const QString source = InPath(QStringLiteral("waiting.bin"));
            ASSERT_TRUE(WritePatternFile(source, 1000));
            road.StartSend(source.toStdString());
            code = road.WaitCode();
        } else {
            standin().addRoom(QString::fromStdString(code));
            road.StartReceive(code, OutDir());
        }
        // Being online in the room shows that the room request is over and the signalling socket
        // is open, so the Cancel falls into the wait for the peer and not into an earlier step.
        ASSERT_TRUE(WaitOnline(code, send ? QStringLiteral("sender") : QStringLiteral("receiver")));
        road.transfer().Cancel();
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kCancelled);
        EXPECT_EQ(result.code, code);
        EXPECT_EQ(result.path, "");
        EXPECT_EQ(road.stages(), send ? Stages({Stage::kRequestingCode, Stage::kWaitingForPeer})
                                      : Stages({Stage::kConnecting}));
        EXPECT_TRUE(
            Disconnections(code, send ? QStringLiteral("sender") : QStringLiteral("receiver"))
                .isEmpty())
            << "a failing road sends no disconnection";
    }
}

TEST_F(RoadsTest, CancelDuringTheTransfer) {
    for (bool cancelSender : {true, false}) {
        SCOPED_TRACE(cancelSender ? "sender cancels" : "receiver cancels");
        const QString source = InPath(QStringLiteral("interrupted.bin"));
        // The file has 24 << 20 = 25165824 bytes, 24 times the buffer ceiling of 1048576 in
        // LoopbackConfig. The sender cannot have queued all of it at its first progress report,
        // which leaves the Cancel something to interrupt.
        ASSERT_TRUE(WritePatternFile(source, 24ull << 20));
        // An idle limit of 5 seconds instead of 20 bounds the time that the other side can spend
        // without data after the cancel.
        Road sender(Loopback(20, 10, 5));
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        Road receiver(Loopback(20, 10, 5));
        receiver.StartReceive(code, OutDir());
        Road& canceller = cancelSender ? sender : receiver;
        // The wait is on the road that is about to cancel, so that this very side has seen bytes
        // done; the other may be slightly ahead or behind.
        ASSERT_TRUE(canceller.WaitProgress());
        canceller.transfer().Cancel();
        const Result sent = sender.Join();
        const Result received = receiver.Join();
        // Both roads are joined before anything is checked, and the results are then named by
        // their part, so that one set of checks serves both rounds.
        const Result& cancelled = cancelSender ? sent : received;
        const Result& other = cancelSender ? received : sent;
        EXPECT_FALSE(cancelled.ok);
        EXPECT_EQ(cancelled.error, kCancelled);
        EXPECT_FALSE(other.ok) << "the peer cannot finish a cancelled transfer";
        EXPECT_NE(other.error, "");
        EXPECT_EQ(sender.stages(),
                  Stages({Stage::kRequestingCode, Stage::kWaitingForPeer, Stage::kTransferring}));
        EXPECT_EQ(receiver.stages(), Stages({Stage::kConnecting, Stage::kTransferring}));
        EXPECT_TRUE(OutFiles().isEmpty())
            << "the partial file is deleted: " << OutFiles().join(',').toStdString();
        EXPECT_TRUE(Disconnections(code, QStringLiteral("sender")).isEmpty());
        EXPECT_TRUE(Disconnections(code, QStringLiteral("receiver")).isEmpty());
    }
}

// The send reports its outcome once, as the Result it then returns, before it releases its
// connection (which can take seconds once the peer has vanished): a success before the
// connection's close is followed by the completed stage; a failure from the receiver's side too.
TEST_F(RoadsTest, TheSendReportsItsOutcomeOnceBeforeReleasingTheConnection) {
    for (bool receiverCancels : {false, true}) {
        SCOPED_TRACE(receiverCancels ? "the receiver cancels" : "the file arrives");
        const QString source = InPath(QStringLiteral("outcome.bin"));
        ASSERT_TRUE(WritePatternFile(source, 24ull << 20));
        Road sender(Loopback(20, 10, 5));
        sender.StartSend(source.toStdString());
        const std::string code = sender.WaitCode();
        ASSERT_FALSE(code.empty());
        Road receiver(Loopback(20, 10, 5));
        receiver.StartReceive(code, OutDir());
        // Here the sender itself is not cancelled: it has to find out about the failure from the
        // receiver's side and still report it as an outcome.
        if (receiverCancels) {
            ASSERT_TRUE(receiver.WaitProgress());
            receiver.transfer().Cancel();
        }
        const Result sent = sender.Join();
        (void)receiver.Join();
        ASSERT_EQ(sent.ok, !receiverCancels) << sent.error;

        // The getter returns a copy, kept in a local because the reference to its first entry is
        // used by the checks that follow.
        const auto outcomes = sender.outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        const Result& told = outcomes.front().result;
        EXPECT_EQ(told.ok, sent.ok);
        EXPECT_EQ(told.error, sent.error);
        EXPECT_EQ(told.code, code);
        EXPECT_EQ(told.path, sent.path);
        EXPECT_EQ(told.size, sent.size);
        // Before the release: the completed stage comes after it.
        EXPECT_EQ(outcomes.front().stagesBefore,
                  Stages({Stage::kRequestingCode, Stage::kWaitingForPeer, Stage::kTransferring}));
        EXPECT_FALSE(sender.offThreadCallback());
        EXPECT_TRUE(receiver.outcomes().empty()) << "the receiving road reports no outcome";
        // The round in which the file arrives comes first and leaves it in the out folder;
        // clearing that lets the cancelled round start from an empty one.
        for (const QString& name : OutFiles()) {
            QFile::remove(QString::fromStdString(OutDir()) + QLatin1Char('/') + name);
        }
    }
}

// Each time limit of the roads with its text (limits of one second; no timing is asserted).
TEST_F(RoadsTest, TimeLimitsEndTheRoadWithTheirTexts) {
    struct Case {
        const char* what;
        bool send;
        bool silentSignalling;  // the service never answers the WebSocket upgrade
        std::string error;
        Stages stages;
    };
    // Both time-outs of a sender share these stages, since it reports waiting for the peer before
    // the socket has opened. Only the error text tells a silent service from a receiver that never
    // came.
    const Stages sending = {Stage::kRequestingCode, Stage::kWaitingForPeer};
    const Stages receiving = {Stage::kConnecting};
    // clang-format off
    const Case cases[] = {
        {"sender: signalling socket",         true,  true,  "连接信令服务超时",     sending},
        {"receiver: signalling socket",       false, true,  "连接信令服务超时",     receiving},
        {"sender: nobody picks up",           true,  false, "等待对方取件超时",     sending},
        {"receiver: the sender never offers", false, false, "与发送方建立连接超时", receiving},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin().reset();
        // The service stays silent for 5 seconds against a signalling limit of 1, so the road's
        // own limit runs out first.
        if (c.silentSignalling) {
            standin().script(
                QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "silent"}, {"seconds", 5}});
        }
        const std::string code = "555000";
        // The room lets the receiver pass its check although no sender is in it, which leaves it
        // waiting for an offer. The sender takes its code from the create-room reply instead.
        standin().addRoom(QString::fromStdString(code));
        Road road(Loopback(1, 1, 1));
        if (c.send) {
            const QString source = InPath(QStringLiteral("unclaimed.bin"));
            ASSERT_TRUE(WritePatternFile(source, 100));
            road.StartSend(source.toStdString());
        } else {
            road.StartReceive(code, OutDir());
        }
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.code.empty());
        EXPECT_EQ(result.path, "");
        EXPECT_EQ(road.stages(), c.stages);
    }
}

// Only a receiver that joins starts the offer: a peer-joined event for another role leaves the
// sender waiting until its limit, without an offer.
TEST_F(RoadsTest, PeerJoinedOfAnotherRoleStartsNoOffer) {
    const QString source = InPath(QStringLiteral("alone.bin"));
    ASSERT_TRUE(WritePatternFile(source, 100));
    // The peer limit is 2 seconds, to leave time for the sender to come online and take in the
    // event before the wait runs out.
    Road road(Loopback(2, 10, 1));
    road.StartSend(source.toStdString());
    const std::string code = road.WaitCode();
    // The event goes to the sender's open socket, so the sender has to be in the room before it is
    // sent.
    ASSERT_TRUE(WaitOnline(code, QStringLiteral("sender")));
    EXPECT_TRUE(standin().sendText(
        QString::fromStdString(code), QStringLiteral("sender"),
        QStringLiteral(R"({"type":"peer-joined","payload":{"role":"sender"}})")));
    const Result result = road.Join();
    EXPECT_EQ(result.error, "等待对方取件超时");
    // The search includes the quotation marks, so it finds the word as a whole JSON string,
    // whatever spacing the frame uses around its colons.
    for (const QString& frame :
         standin().frames(QString::fromStdString(code), QStringLiteral("sender"))) {
        EXPECT_FALSE(frame.contains(QStringLiteral("\"offer\""))) << frame.toStdString();
    }
}

// Once the signalling socket is open, the first error of the transfer is what the road reports,
// not the time-out or abort that it caused, nor a later error. The service sends its frames back
// to back as soon as the socket is open, and keeps the socket open afterwards.
TEST_F(RoadsTest, FirstErrorWins) {
    struct Case {
        const char* what;
        bool send;
        QStringList frames;
        bool cancelAfter;
        std::string error;
    };
    // The two kinds of frame carry their text in different places: a disconnection inside its
    // payload, a service error at the top level. The rows send them in both orders, so neither
    // kind may outrank the other; only the order of arrival counts.
    const QString disconnection =
        QStringLiteral(R"({"type":"disconnection","payload":{"message":"对方已放弃取件"}})");
    const QString refusal = QStringLiteral(R"({"type":"error","message":"房间已关闭"})");
    // Without a text the road must supply its own wording. The frame that follows does have one,
    // which must not replace the first error just because it says more.
    const QString bareDisconnection = QStringLiteral(R"({"type":"disconnection","payload":{}})");
    const QString bareRefusal = QStringLiteral(R"({"type":"error"})");
    // clang-format off
    const Case cases[] = {
        {"sender: disconnection, then an error and a cancel",           true,  {disconnection, refusal},           true,  "对方已放弃取件"},
        {"receiver: service error, then a disconnection and a cancel",  false, {refusal, disconnection},           true,  "房间已关闭"},
        {"sender: disconnection without a text",                        true,  {bareDisconnection, refusal},       false, "对方已断开连接"},
        {"receiver: refusal without a text",                            false, {bareRefusal, disconnection},       false, "信令服务拒绝了连接"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin().reset();
        QJsonArray frames;
        for (const QString& frame : c.frames) {
            frames.append(QJsonObject{{"text", frame}});
        }
        standin().script(QJsonObject{
            {"path", "/api/ws/webrtc"}, {"ws", "frames"}, {"frames", frames}, {"then", "hold"}});
        std::string code = "777000";
        standin().addRoom(QString::fromStdString(code));
        // Long enough that a time-out cannot be what ends the road.
        Road road(Loopback(60, 10, 60));
        if (c.send) {
            const QString source = InPath(QStringLiteral("abandoned.bin"));
            ASSERT_TRUE(WritePatternFile(source, 100));
            road.StartSend(source.toStdString());
            code = road.WaitCode();
        } else {
            road.StartReceive(code, OutDir());
        }
        if (c.cancelAfter) {
            // Once the road has taken in the second frame, it has handled the first. When the
            // second comes apart from the first, the road may end on the first before it reads
            // the second; the cancel then comes after the end.
            ASSERT_TRUE(WaitFor(
                [&] {
                    // Each log line that begins with the prefix adds one, as the comparison yields
                    // 0 or 1. WaitEndedBy with the present moment as deadline only looks whether
                    // the result is there. A road that ended without taking in a frame never meets
                    // the condition, and the test fails after 30 seconds.
                    int received = 0;
                    for (const std::string& line : road.logs()) {
                        received += line.rfind("signaling <- ", 0) == 0;
                    }
                    return received == 2 ||
                           (received == 1 && road.WaitEndedBy(std::chrono::steady_clock::now()));
                },
                30000));
            road.transfer().Cancel();
        }
        const Result result = road.Join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.code, code);
        EXPECT_EQ(result.path, "");
    }
}

}  // namespace
}  // namespace vesta::transfer::test
