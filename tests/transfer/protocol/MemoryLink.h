#pragma once
// An in-memory data channel for the file protocol: two PeerTransport ends joined by one queue per
// direction. A delivery thread per direction hands the messages to the receiving end's handlers
// one at a time and in order, as the channel's own thread does; the buffered amount is what has
// been sent and not yet delivered. A filter per end may drop, split, alter or add messages.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/protocol/PeerTransport.h"

namespace vesta::transfer::testing {

struct WireItem {
    bool binary = false;
    std::string text;
    std::vector<std::byte> bytes;
    size_t size() const { return binary ? bytes.size() : text.size(); }
};

class MemoryLink {
public:
    class End final : public PeerTransport {
    public:
        // Set before Start(); called on the delivery thread.
        std::function<void(const std::string&)> onText;
        std::function<void(const std::byte*, size_t)> onBinary;
        // Applied on the sending thread to every message this end sends; what it returns goes
        // on the wire. Set before Start().
        std::function<std::vector<WireItem>(WireItem)> filter;
        // Called on entry to every WaitBufferedBelow of this end. Set before Start().
        std::function<void(uint64_t threshold)> onWait;

        bool SendText(const std::string& text) override {
            WireItem item;
            item.text = text;
            return Push(std::move(item));
        }
        bool SendBinary(const std::byte* data, size_t length) override {
            WireItem item;
            item.binary = true;
            item.bytes.assign(data, data + length);
            return Push(std::move(item));
        }
        bool WaitBufferedBelow(uint64_t threshold, int timeoutSec) override {
            if (onWait) {
                onWait(threshold);
            }
            std::unique_lock lock(mutex_);
            const auto limit =
                timeoutSec > 0 ? link_->unit_ * timeoutSec : std::chrono::milliseconds(0);
            condition_.wait_for(lock, limit, [&] { return closed_ || buffered_ <= threshold; });
            return !closed_ && buffered_ <= threshold;
        }

        // Sends fail and waits return false from now on.
        void Close() {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            condition_.notify_all();
        }
        // While stalled, nothing this end sent is delivered (the peer stopped reading).
        void SetStalled(bool stalled) {
            {
                std::lock_guard lock(mutex_);
                stalled_ = stalled;
            }
            condition_.notify_all();
        }

    private:
        friend class MemoryLink;

        bool Push(WireItem item) {
            std::vector<WireItem> items;
            if (filter) {
                items = filter(std::move(item));
            } else {
                items.push_back(std::move(item));
            }
            {
                std::lock_guard lock(mutex_);
                if (closed_) {
                    return false;
                }
                for (auto& out : items) {
                    buffered_ += out.size();
                    queue_.push_back(std::move(out));
                }
            }
            condition_.notify_all();
            return true;
        }

        // Delivers what this end sent to the other end.
        void Deliver(End& peer) {
            std::unique_lock lock(mutex_);
            for (;;) {
                condition_.wait(lock, [&] { return stopping_ || (!stalled_ && !queue_.empty()); });
                if (stopping_) {
                    return;
                }
                WireItem item = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                if (item.binary) {
                    if (peer.onBinary) {
                        peer.onBinary(item.bytes.data(), item.bytes.size());
                    }
                } else if (peer.onText) {
                    peer.onText(item.text);
                }
                lock.lock();
                buffered_ -= item.size();
                condition_.notify_all();
            }
        }

        void Stop() {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
                closed_ = true;
            }
            condition_.notify_all();
        }

        MemoryLink* link_ = nullptr;
        std::mutex mutex_;
        std::condition_variable condition_;
        std::deque<WireItem> queue_;
        uint64_t buffered_ = 0;
        bool closed_ = false;
        bool stalled_ = false;
        bool stopping_ = false;
    };

    // unit: length of one "second" of WaitBufferedBelow's limit.
    explicit MemoryLink(std::chrono::milliseconds unit = std::chrono::milliseconds(1000))
        : unit_(unit) {
        a_.link_ = this;
        b_.link_ = this;
    }
    ~MemoryLink() { Stop(); }
    MemoryLink(const MemoryLink&) = delete;
    MemoryLink& operator=(const MemoryLink&) = delete;

    End& a() { return a_; }
    End& b() { return b_; }

    void Start() {
        aToB_ = std::thread([this] { a_.Deliver(b_); });
        bToA_ = std::thread([this] { b_.Deliver(a_); });
    }
    // Stops delivery and joins both threads; no handler runs afterwards.
    void Stop() {
        a_.Stop();
        b_.Stop();
        if (aToB_.joinable()) {
            aToB_.join();
        }
        if (bToA_.joinable()) {
            bToA_.join();
        }
    }

private:
    std::chrono::milliseconds unit_;
    End a_;
    End b_;
    std::thread aToB_;
    std::thread bToA_;
};

}  // namespace vesta::transfer::testing
