// A send's Cancel, and its owner's teardown (Cancel, the join of the road's thread, the
// transfer's destruction, as the console's transfer bridge does it), end the road soon in each of
// its waits: the room request (the service holds its answer), the signalling socket still
// opening (the service took the connection and never answers the upgrade), and the open socket
// waiting for the receiver; in process, and in a process of its own (TeardownChild.cpp) whose
// application is quitting, or whose application object is already gone when the owner goes, as
// when the console ends with a transfer under way. Every limit of the road and of the service's
// stalls is far beyond the test's bound, so only the Cancel can end the road in time.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "RoadFixture.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

using Clock = std::chrono::steady_clock;
using Stages = std::vector<Stage>;

const std::string kCancelled = "传输已取消";

// How soon the road must have ended once it was asked to: the point is 2 s; the rest is room for
// a loaded machine. Far below every limit of the road and every stall of the service.
constexpr std::chrono::seconds kPoint{2};
constexpr std::chrono::seconds kSoon{10};

enum class Wait {
    kRoomRequest,  // the service holds its answer to the room's creation
    kOpening,      // the service took the signalling connection and never answers the upgrade
    kOpen,         // the signalling socket is open; the sender waits for its receiver
};

struct WaitCase {
    const char* what;
    const char* key;  // of the figures recorded
    Wait wait;
};
const WaitCase kWaits[] = {
    {"the room request", "room_request", Wait::kRoomRequest},
    {"the signalling socket still opening", "socket_opening", Wait::kOpening},
    {"the open socket waiting for the receiver", "socket_open", Wait::kOpen},
};

// How soon one row's road ended once asked, as a property of the test and a line of its output:
// the bound fails only far past the point, the figure shows a slower end long before.
void RecordEnd(const std::string& row, std::chrono::milliseconds took) {
    ::testing::Test::RecordProperty(row + "_ms", std::to_string(took.count()));
    std::cout << row << ": ended " << took.count() << " ms after it was asked (point "
              << std::chrono::milliseconds(kPoint).count() << " ms, bound "
              << std::chrono::milliseconds(kSoon).count() << " ms)\n";
}

class CancelEndsSoonTest : public LoopbackRoadTest {
protected:
    void SetUp() override {
        LoopbackRoadTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        source_ = dir_.path() + QStringLiteral("/waiting.bin");
        ASSERT_TRUE(WritePatternFile(source_, 1000));
    }

    // Limits far beyond the test's bound: only the Cancel can end the road in time.
    Config Patient() const { return LoopbackConfig(*standin_, 600, 600, 600); }

    // Makes the service stall where the wait asks for it, for longer than the test's bound.
    void Prepare(Wait wait) {
        ASSERT_TRUE(standin_->reset());
        if (wait == Wait::kRoomRequest) {
            ASSERT_TRUE(standin_->script(QJsonObject{{"path", "/api/create-room"}, {"delay", 60}}));
        } else if (wait == Wait::kOpening) {
            ASSERT_TRUE(standin_->script(
                QJsonObject{{"path", "/api/ws/webrtc"}, {"ws", "silent"}, {"seconds", 60}}));
        }
    }

    // Waits until the send is in its wait, as the service sees it; code: the send's pickup code
    // (none while it requests the room).
    bool Reached(Wait wait, const std::string& code) const {
        return WaitFor(
            [&] {
                switch (wait) {
                    case Wait::kRoomRequest:
                        return !standin_->requests(QStringLiteral("/api/create-room")).isEmpty();
                    case Wait::kOpening:
                        return !standin_->requests(QStringLiteral("/api/ws/webrtc")).isEmpty();
                    case Wait::kOpen:
                        break;
                }
                return standin_->online(QString::fromStdString(code))
                    .contains(QStringLiteral("sender"));
            },
            30000);
    }

    // Waits until the sender has left the room of code (its socket closed).
    bool SenderLeft(const std::string& code) const {
        return WaitFor(
            [&] {
                return !standin_->online(QString::fromStdString(code))
                            .contains(QStringLiteral("sender"));
            },
            30000);
    }

    QString source_;
};

// In process: Cancel from a thread of its own, or the owner's teardown from the test's thread.
TEST_F(CancelEndsSoonTest, CancelAndTheOwnersTeardownEndTheSendInEachWait) {
    for (const WaitCase& c : kWaits) {
        for (bool teardown : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (teardown ? ", the owner's teardown" : ", Cancel"));
            Prepare(c.wait);
            auto road = std::make_unique<Road>(Patient());
            road->StartSend(source_.toStdString());
            std::string code;
            if (c.wait == Wait::kRoomRequest) {
                ASSERT_TRUE(road->WaitStage(Stage::kRequestingCode));
            } else {
                code = road->WaitCode();
                ASSERT_FALSE(code.empty());
                ASSERT_TRUE(road->WaitStage(Stage::kWaitingForPeer));
            }
            ASSERT_TRUE(Reached(c.wait, code));

            const std::string row = std::string(c.key) + (teardown ? "_teardown" : "_cancel");
            const Clock::time_point asked = Clock::now();
            if (teardown) {
                road.reset();
                const Clock::duration took = Clock::now() - asked;
                RecordEnd(row, std::chrono::duration_cast<std::chrono::milliseconds>(took));
                EXPECT_LT(took, kSoon) << "the teardown took too long";
            } else {
                std::thread([&road] { road->transfer().Cancel(); }).join();
                const bool ended = road->WaitEndedBy(asked + kSoon);
                EXPECT_TRUE(ended) << "the road did not end soon";
                if (ended) {
                    RecordEnd(row, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       road->endedAt() - asked));
                }
                const Result result = road->Join();
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.error, kCancelled);
                EXPECT_EQ(result.code, code);
                const Stages expected =
                    c.wait == Wait::kRoomRequest
                        ? Stages{Stage::kRequestingCode}
                        : Stages{Stage::kRequestingCode, Stage::kWaitingForPeer};
                EXPECT_EQ(road->stages(), expected);
            }
            if (c.wait == Wait::kOpen) {
                EXPECT_TRUE(SenderLeft(code)) << "the sender's socket stayed open";
            }
        }
    }
}

// The owner in a process of its own (TeardownChild.cpp), which ends once told to.
class TeardownChild {
public:
    ~TeardownChild() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // leaks: whether the leak checker may report what the child leaves at its exit.
    void Start(const std::string& base, const char* when, const QString& file, bool leaks) {
        if (!leaks) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LSAN_OPTIONS"),
                               environment.value(QStringLiteral("LSAN_OPTIONS")) +
                                   QStringLiteral(":detect_leaks=0"));
            process_.setProcessEnvironment(environment);
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral(COFFREL_TRANSFER_TEARDOWN_CHILD),
                       {QString::fromStdString(base), QString::fromLatin1(when), file});
    }

    // The rest of the first line not read yet that starts with prefix (empty for the prefix
    // alone); nothing when the process ended, or timeoutMs passed, first.
    std::optional<QString> WaitLine(const QString& prefix, int timeoutMs = 60000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line == prefix || line.startsWith(prefix + QLatin1Char(' '))) {
                    return line.mid(prefix.size()).trimmed();
                }
            }
            if (process_.state() == QProcess::NotRunning) {
                break;
            }
            process_.waitForReadyRead(100);
        }
        return std::nullopt;
    }

    // Ends the child's event loop.
    bool Quit() { return process_.write("quit\n") == 5 && process_.waitForBytesWritten(30000); }

    // The exit status; -1 when the process did not end within timeoutMs (it is then killed).
    int WaitForExit(int timeoutMs) {
        if (!process_.waitForFinished(timeoutMs)) {
            process_.kill();
            process_.waitForFinished(5000);
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
};

TEST_F(CancelEndsSoonTest, OwnersTeardownEndsTheSendWhileItsApplicationEnds) {
    for (const WaitCase& c : kWaits) {
        for (const char* when : {"quitting", "gone"}) {
            SCOPED_TRACE(std::string(c.what) + ", application " + when);
            Prepare(c.wait);
            TeardownChild child;
            // A room request stopped after the application object went leaves Qt's network
            // objects of the request behind: they are released by deferred deletions and queued
            // calls, which Qt no longer runs then; not the library's to free. The sender asks
            // for its room once more just after its socket opened, so the open socket's row may
            // meet such a request too. The socket's own end is checked by the opening row.
            const bool gone = std::string(when) == "gone";
            child.Start(standin_->httpBase(), when, source_, !gone || c.wait == Wait::kOpening);
            std::string code;
            if (c.wait != Wait::kRoomRequest) {
                const std::optional<QString> given = child.WaitLine(QStringLiteral("CODE"));
                ASSERT_TRUE(given.has_value() && !given->isEmpty());
                code = given->toStdString();
                ASSERT_TRUE(child.WaitLine(QStringLiteral("WAITING")).has_value());
            }
            ASSERT_TRUE(Reached(c.wait, code));

            ASSERT_TRUE(child.Quit());
            // The child's own clock times the teardown; the wait here only ends a child that
            // hangs.
            const std::optional<QString> ended = child.WaitLine(QStringLiteral("ENDED"));
            if (!ended.has_value()) {
                ADD_FAILURE() << "the owner's teardown did not end";
                continue;  // the child is killed; the other rows still run
            }
            const qsizetype space = ended->indexOf(QLatin1Char(' '));
            const std::chrono::milliseconds took(ended->left(space).toLongLong());
            RecordEnd(std::string(c.key) + "_application_" + when, took);
            EXPECT_LT(took, kSoon) << "the teardown took " << took.count() << " ms";
            EXPECT_EQ(ended->mid(space + 1).toStdString(), kCancelled);
            EXPECT_TRUE(child.WaitLine(QStringLiteral("GONE")).has_value());
            EXPECT_EQ(child.WaitForExit(60000), 0);
            if (c.wait == Wait::kOpen) {
                EXPECT_TRUE(SenderLeft(code)) << "the sender's socket stayed open";
            }
        }
    }
}

}  // namespace
}  // namespace vesta::transfer::test
