#pragma once
// Test fixture of the transfer roads: one transfer service stand-in per test program, roads
// that run SendFile or ReceiveFile on a thread of their own and record what their callbacks saw,
// and file helpers. The stand-in's calls and the waits below belong to the test's main thread.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/transfer/api/StandinTest.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {

using coffrel::test::WritePatternFile;

// A configuration for loopback: the stand-in's address, an unreachable loopback STUN server (no
// traffic leaves the machine) and the program's buffer ceiling; limits in whole seconds.
inline Config LoopbackConfig(const TransferStandin& standin, int peerSec = 20,
                             int signalingSec = 10, int idleSec = 20) {
    Config config;
    config.serverUrl = standin.httpBase();
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = peerSec;
    config.signalingTimeoutSec = signalingSec;
    config.idleTimeoutSec = idleSec;
    return config;
}

// The roads' tests: the program's stand-in, host candidates on loopback only (nothing leaves the
// machine) and a temporary folder for each test.
class LoopbackRoadTest : public StandinTest {
protected:
    static void SetUpTestSuite() {
        webrtc::SetHostCandidateAddress("127.0.0.1");
        StandinTest::SetUpTestSuite();
    }
    void SetUp() override {
        StandinTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(dir_.isValid());
    }

    // Limits far beyond a test's bound: only what the test does can end a waiting road in time.
    Config Patient() const { return LoopbackConfig(*standin_, 600, 10, 600); }

    // Wait (on the main thread, serving the stand-in's calls) until role is in, or out of,
    // code's room.
    bool WaitOnline(const std::string& code, const QString& role) const {
        return WaitFor(
            [&] { return standin_->online(QString::fromStdString(code)).contains(role); }, 30000);
    }
    bool WaitOffline(const std::string& code, const QString& role) const {
        return WaitFor(
            [&] { return !standin_->online(QString::fromStdString(code)).contains(role); }, 30000);
    }

    // true once the sender has sent a frame of that type to the service.
    bool SenderSent(const std::string& code, const QString& type) const {
        const QStringList frames =
            standin_->frames(QString::fromStdString(code), QStringLiteral("sender"));
        return std::any_of(frames.begin(), frames.end(), [&](const QString& frame) {
            return QJsonDocument::fromJson(frame.toUtf8())
                       .object()
                       .value(QStringLiteral("type"))
                       .toString() == type;
        });
    }

    QTemporaryDir dir_;
};

// One road (SendFile or ReceiveFile) on a thread of its own, with everything its callbacks saw.
class Road {
public:
    explicit Road(Config config) : transfer_(std::make_unique<FileTransfer>(std::move(config))) {}
    ~Road() {
        ReleaseProgress();
        if (thread_.joinable()) {
            transfer_->Cancel();
            thread_.join();
        }
    }

    void StartSend(const std::string& path) {
        thread_ = std::thread([this, path] {
            MarkRoadThread();
            Finish(transfer_->SendFile(path, MakeCallbacks()));
        });
    }
    void StartReceive(const std::string& code, const std::string& saveDir) {
        thread_ = std::thread([this, code, saveDir] {
            MarkRoadThread();
            Finish(transfer_->ReceiveFile(code, saveDir, MakeCallbacks()));
        });
    }
    // Waits for the road's result (the roads end by their own limits; the bound only guards
    // the test program against a hang).
    Result Join() {
        std::unique_lock lock(mutex_);
        const bool done =
            changed_.wait_for(lock, std::chrono::minutes(3), [&] { return result_.has_value(); });
        lock.unlock();
        if (!done) {
            ADD_FAILURE() << "the road did not end";
            transfer_->Cancel();
        }
        thread_.join();
        return *result_;
    }

    // Waits until the road has ended or the deadline has passed; true when it has ended.
    bool WaitEndedBy(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return result_.has_value(); });
    }
    // When the road's result came; meaningful once it has ended.
    std::chrono::steady_clock::time_point endedAt() {
        std::lock_guard lock(mutex_);
        return endedAt_;
    }

    FileTransfer& transfer() { return *transfer_; }

    // Waits until the code is known (empty when the road ended before it had one).
    std::string WaitCode() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1),
                          [&] { return !codes_.empty() || result_.has_value(); });
        return codes_.empty() ? std::string() : codes_.front();
    }
    // Waits until the road has reported stage, or has ended; true when the stage was reported.
    bool WaitStage(Stage stage) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1),
                          [&] { return HasStage(stage) || result_.has_value(); });
        return HasStage(stage);
    }
    // Waits until some bytes have been reported done, or the road has ended.
    bool WaitProgress() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1),
                          [&] { return lastDone_ > 0 || result_.has_value(); });
        return lastDone_ > 0;
    }

    // The road's next progress report of some bytes done stops the thread that reports it until
    // ReleaseProgress. A receiver held so takes in nothing more and acknowledges nothing more,
    // so its sender cannot finish meanwhile.
    void HoldNextProgress() {
        std::lock_guard lock(mutex_);
        holdArmed_ = true;
    }
    // Waits until a progress report is held, or the road has ended; true when one is held.
    bool WaitProgressHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1),
                          [&] { return held_ || result_.has_value(); });
        return held_;
    }
    void ReleaseProgress() {
        std::lock_guard lock(mutex_);
        holdArmed_ = false;
        held_ = false;
        changed_.notify_all();
    }

    std::vector<Stage> stages() {
        std::lock_guard lock(mutex_);
        return stages_;
    }
    // When the road first reported stage; nullopt when it did not.
    std::optional<std::chrono::steady_clock::time_point> stageAt(Stage stage) {
        std::lock_guard lock(mutex_);
        for (const auto& [reported, at] : stageTimes_) {
            if (reported == stage) {
                return at;
            }
        }
        return std::nullopt;
    }
    std::vector<std::string> codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    std::vector<FileMeta> metas() {
        std::lock_guard lock(mutex_);
        return metas_;
    }
    // Every diagnostic line the road logged, in order.
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::uint64_t lastDone() {
        std::lock_guard lock(mutex_);
        return lastDone_;
    }
    std::uint64_t lastTotal() {
        std::lock_guard lock(mutex_);
        return lastTotal_;
    }
    // Each outcome the road reported before its end (onOutcome), with the stages reported by then.
    struct Outcome {
        Result result;
        std::vector<Stage> stagesBefore;
    };
    std::vector<Outcome> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    // Thread on which each onCode/onStage/onOutcome ran differed from the road's own thread.
    bool offThreadCallback() {
        std::lock_guard lock(mutex_);
        return offThread_;
    }

private:
    bool HasStage(Stage stage) const {
        for (Stage s : stages_) {
            if (s == stage) {
                return true;
            }
        }
        return false;
    }
    void MarkRoadThread() {
        std::lock_guard lock(mutex_);
        roadThread_ = std::this_thread::get_id();
    }
    void Finish(Result result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        endedAt_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    void HoldIfArmed() {
        std::unique_lock lock(mutex_);
        if (!holdArmed_) {
            return;
        }
        holdArmed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    void Note(const std::function<void()>& change, bool roadThreadOnly) {
        std::lock_guard lock(mutex_);
        change();
        if (roadThreadOnly && std::this_thread::get_id() != roadThread_) {
            offThread_ = true;
        }
        changed_.notify_all();
    }
    Callbacks MakeCallbacks() {
        Callbacks callbacks;
        callbacks.onCode = [this](const std::string& code) {
            Note([&] { codes_.push_back(code); }, true);
        };
        callbacks.onStage = [this](Stage stage) {
            Note(
                [&] {
                    stages_.push_back(stage);
                    stageTimes_.emplace_back(stage, std::chrono::steady_clock::now());
                },
                true);
        };
        callbacks.onOutcome = [this](const Result& result) {
            Note([&] { outcomes_.push_back({result, stages_}); }, true);
        };
        callbacks.onFileMeta = [this](const FileMeta& meta) {
            Note([&] { metas_.push_back(meta); }, false);
        };
        callbacks.onProgress = [this](std::uint64_t done, std::uint64_t total) {
            Note(
                [&] {
                    lastDone_ = done;
                    lastTotal_ = total;
                },
                false);
            if (done > 0) {
                HoldIfArmed();
            }
        };
        // COFFREL_TRANSFER_TRACE=1 shows the signalling and connection lines of every road.
        static const bool trace = qEnvironmentVariableIsSet("COFFREL_TRANSFER_TRACE");
        callbacks.onLog = [this](const std::string& line) {
            if (trace) {
                std::fprintf(stderr, "[road] %s\n", line.c_str());
            }
            Note([&] { logs_.push_back(line); }, false);
        };
        return callbacks;
    }

    std::unique_ptr<FileTransfer> transfer_;
    std::thread thread_;
    std::thread::id roadThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Result> result_;
    std::chrono::steady_clock::time_point endedAt_;
    std::vector<std::string> codes_;
    std::vector<Stage> stages_;
    std::vector<Outcome> outcomes_;
    std::vector<std::pair<Stage, std::chrono::steady_clock::time_point>> stageTimes_;
    std::vector<FileMeta> metas_;
    std::vector<std::string> logs_;
    std::uint64_t lastDone_ = 0;
    std::uint64_t lastTotal_ = 0;
    bool offThread_ = false;
    bool holdArmed_ = false;
    bool held_ = false;
};

// How soon a road must end once its peer has given up: far below every limit the tests give the
// roads, so that only the news of the peer's leaving can end it in time, with room for a busy
// machine. A bound on what ends the road, not a speed target.
inline constexpr std::chrono::seconds kSoonAfterThePeer{10};

// The road's result when it ends within kSoonAfterThePeer of since; a road still waiting then
// fails the test and is cancelled.
inline Result JoinSoonAfter(Road& road, std::chrono::steady_clock::time_point since) {
    if (!road.WaitEndedBy(since + kSoonAfterThePeer)) {
        ADD_FAILURE() << "the road was still waiting " << kSoonAfterThePeer.count()
                      << " s after its peer had given up";
        road.transfer().Cancel();
    }
    return road.Join();
}

// true when both files exist and hold the same bytes.
inline bool SameBytes(const QString& a, const QString& b) {
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) {
        return false;
    }
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20)) {
            return false;
        }
    }
    return true;
}

}  // namespace vesta::transfer::test
