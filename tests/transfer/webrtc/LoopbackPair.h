#pragma once
// Test fixture: two peers in one process, their descriptions and candidates carried by a relay
// thread of its own (as the signalling client's socket thread carries them), with hooks that let
// a test alter or add to what passes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/webrtc/SignalingSink.h"
#include "transfer/webrtc/TaskThread.h"

namespace vesta::transfer::testing {

// Delivers one side's signalling to the other side's handlers, in order, on its own thread.
class Relay : public SignalingSink {
public:
    using DescriptionTarget = std::function<void(const std::string& type, const std::string& sdp)>;
    using CandidateTarget =
        std::function<void(const std::string& candidate, const std::string& mid)>;

    Relay() : tasks_(webrtc::TaskThread::Start()) {}
    // Delivers what was sent before, then stops.
    ~Relay() override {
        tasks_->Finish();
        tasks_->WaitFinished();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Targets and the optional description filter; set before anything is sent.
    void Connect(DescriptionTarget description, CandidateTarget candidate) {
        std::lock_guard lock(mutex_);
        description_ = std::move(description);
        candidate_ = std::move(candidate);
    }
    void SetDescriptionFilter(std::function<std::string(const std::string&)> filter) {
        std::lock_guard lock(mutex_);
        filter_ = std::move(filter);
    }
    // Stops delivering (a vanished peer).
    void Disconnect() {
        std::lock_guard lock(mutex_);
        description_ = nullptr;
        candidate_ = nullptr;
    }

    void SendDescription(const std::string& type, const std::string& sdp) override {
        Post([this, type, sdp] {
            DescriptionTarget target;
            std::function<std::string(const std::string&)> filter;
            {
                std::lock_guard lock(mutex_);
                target = description_;
                filter = filter_;
                ++descriptions_;
                types_.push_back(type);
            }
            if (target) {
                target(type, filter ? filter(sdp) : sdp);
            }
        });
    }
    void SendCandidate(const std::string& candidate, const std::string& mid) override {
        Post([this, candidate, mid] {
            CandidateTarget target;
            {
                std::lock_guard lock(mutex_);
                target = candidate_;
                mids_.push_back(mid);
            }
            if (target) {
                target(candidate, mid);
            }
        });
    }
    // Runs a task on the relay thread, after everything sent so far.
    void Post(std::function<void()> task) { tasks_->Post(std::move(task)); }

    std::vector<std::string> DescriptionTypes() {
        std::lock_guard lock(mutex_);
        return types_;
    }
    std::vector<std::string> CandidateMids() {
        std::lock_guard lock(mutex_);
        return mids_;
    }

private:
    std::mutex mutex_;  // guards the targets, the filter and the records
    DescriptionTarget description_;
    CandidateTarget candidate_;
    std::function<std::string(const std::string&)> filter_;
    int descriptions_ = 0;
    std::vector<std::string> types_;
    std::vector<std::string> mids_;
    std::shared_ptr<webrtc::TaskThread> tasks_;
};

// What one side heard: text messages, binary messages gathered to a known length, failures and
// log lines, with bounded waits.
class Recorder {
public:
    explicit Recorder(std::size_t binaryLength) : binaryLength_(binaryLength) {}

    void OnOpen() {
        std::lock_guard lock(mutex_);
        ++opens_;
        changed_.notify_all();
    }
    void OnText(const std::string& text) {
        std::lock_guard lock(mutex_);
        events_.push_back("text:" + text);
        changed_.notify_all();
    }
    // Pieces of one message are gathered; a message is recorded once binaryLength bytes arrived.
    void OnBinary(const std::byte* data, std::size_t length) {
        std::lock_guard lock(mutex_);
        gathering_.insert(gathering_.end(), data, data + length);
        while (gathering_.size() >= binaryLength_) {
            binaries_.emplace_back(gathering_.begin(), gathering_.begin() + binaryLength_);
            gathering_.erase(gathering_.begin(), gathering_.begin() + binaryLength_);
            events_.push_back("binary:" + std::to_string(binaries_.size() - 1));
        }
        changed_.notify_all();
    }
    void OnFailure(const std::string& text) {
        std::lock_guard lock(mutex_);
        failures_.push_back(text);
        changed_.notify_all();
    }
    void OnLog(const std::string& line) {
        std::lock_guard lock(mutex_);
        logs_.push_back(line);
        changed_.notify_all();
    }

    // Waits up to limit for pred (called under the lock) to hold.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, pred);
    }
    bool WaitForFailure(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([this] { return !failures_.empty(); }, limit);
    }
    bool WaitForEvents(std::size_t count) {
        return WaitFor([this, count] { return events_.size() >= count; });
    }
    bool WaitForLog(const std::string& prefix) {
        return WaitFor([this, prefix] {
            for (const auto& line : logs_) {
                if (line.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            return false;
        });
    }

    int opensUnlocked() const { return opens_; }  // for WaitFor predicates
    int opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::vector<std::byte>> binaries() {
        std::lock_guard lock(mutex_);
        return binaries_;
    }
    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<std::string> LogsStartingWith(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : logs_) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t binaryLength_;
    int opens_ = 0;
    std::vector<std::string> events_;
    std::vector<std::byte> gathering_;
    std::vector<std::vector<std::byte>> binaries_;
    std::vector<std::string> failures_;
    std::vector<std::string> logs_;
};

// 262144 bytes (the file protocol's chunk) with a pattern that differs per seed and per offset.
inline std::vector<std::byte> Pattern(unsigned seed, std::size_t length = 262144) {
    std::vector<std::byte> bytes(length);
    std::uint32_t state = 2654435761u * (seed + 1);
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::byte>(state >> 24);
    }
    return bytes;
}

}  // namespace vesta::transfer::testing
