/*
 * Runs one WebRTC connection for a file transfer: local descriptions and candidates go out through
 * the signalling sink, the peer's come in through the On... methods, and channel events go to the
 * handlers. Both roles meet in AttachChannel, with a channel made by StartOffer or one the peer
 * opened. mutex_ guards the flags, the channel pointer and the kept candidates, and condition_
 * wakes the two waiting calls. Errors end in Fail, which passes on the first and sets closed_ for
 * good. The callbacks capture this without owning it, so Close has to reset them before the object
 * goes away.
 */
#include "transfer/webrtc/PeerSession.h"

#include <chrono>
#include <string>

#include "transfer/protocol/FileProtocol.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer {
namespace {

constexpr const char* kChannelLabel = "shared-channel";
// The largest message this side accepts: twice the file protocol's 262144-byte chunk.
constexpr std::uint64_t kLocalMaxMessageSize = 524288;
// Remote candidates kept until the remote description arrives; a peer gathers a handful.
constexpr std::size_t kMaxPendingCandidates = 256;

webrtc::Configuration BuildRtcConfiguration(const Config& config) {
    webrtc::Configuration rtc;
    rtc.iceServers = config.iceServers.empty() ? DefaultIceServers() : config.iceServers;
    // A server without a user name passes no credential either.
    for (auto& server : rtc.iceServers) {
        if (server.username.empty()) {
            server.credential.clear();
        }
    }
    rtc.maxMessageSize = kLocalMaxMessageSize;
    return rtc;
}

}  // namespace

PeerSession::PeerSession(const Config& config, Role role, SignalingSink* sink, Handlers handlers)
    : config_(config), role_(role), sink_(sink), handlers_(std::move(handlers)) {
    // The log callback goes in with the constructor so that lines written while the connection
    // starts already reach onLog; handlers_ is initialised by then.
    peerConnection_ = std::make_shared<webrtc::PeerConnection>(
        BuildRtcConfiguration(config_), [this](const std::string& line) { Log(line); });
    peerConnection_->OnLocalDescription([this](const std::string& type, const std::string& sdp) {
        if (sink_ != nullptr) {
            sink_->SendDescription(type, sdp);
        }
    });
    peerConnection_->OnLocalCandidate([this](const std::string& candidate, const std::string& mid) {
        if (sink_ != nullptr) {
            sink_->SendCandidate(candidate, mid.empty() ? "0" : mid);
        }
    });
    peerConnection_->OnStateChange([this](webrtc::PeerState state) { OnPeerStateChange(state); });
    peerConnection_->OnRemoteDescriptionError(
        [this](const std::string& error) { Fail("处理对方的连接描述失败: " + error); });
    // The sender sets no such callback, so a channel opened by its peer is ignored and channel_
    // stays the one StartOffer made.
    if (role_ == kReceiver) {
        peerConnection_->OnDataChannel(
            [this](std::shared_ptr<webrtc::DataChannel> channel) { AttachChannel(channel); });
    }
    // A connection that could not even start reported its failure before anyone listened.
    if (peerConnection_->State() == webrtc::PeerState::kFailed) {
        // Runs onFailure before the constructor has returned, so the handler must not rely on the
        // owner holding the session yet. If the state callback reports the same failure too, Fail
        // drops the second report.
        OnPeerStateChange(webrtc::PeerState::kFailed);
    }
}

PeerSession::~PeerSession() {
    Close();
    // The connection's log callback points here; it was reset by Close, and the connection's
    // destructor waits for its teardown.
    peerConnection_.reset();
}

void PeerSession::Log(const std::string& line) {
    if (handlers_.onLog) {
        handlers_.onLog(line);
    }
}

void PeerSession::StartOffer() {
    {
        std::lock_guard lock(mutex_);
        if (channelCreated_ || closed_) {
            return;
        }
        // Claimed before the channel exists, so only one of two concurrent calls gets past the
        // check. The lock ends here because AttachChannel takes mutex_ itself, and that mutex is
        // not recursive.
        channelCreated_ = true;
    }
    AttachChannel(peerConnection_->CreateDataChannel(kChannelLabel));
}

void PeerSession::AttachChannel(std::shared_ptr<webrtc::DataChannel> newChannel) {
    if (!newChannel) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before any callback is set: a kept open event may be delivered as soon as OnOpen
        // is called, and a send from that handler looks the channel up here.
        channel_ = newChannel;
    }
    // The low-water event only shortens the wait in WaitBufferedBelow. With maxBufferedAmount
    // 1000000 it is set to 500000.
    newChannel->SetBufferedAmountLowThreshold(config_.maxBufferedAmount / 2);
    newChannel->OnBufferedAmountLow([this] { condition_.notify_all(); });
    // Close resets this callback before it closes the channel, so a local close is not reported as
    // the peer's.
    newChannel->OnClosed([this] { Fail("数据通道已被对方关闭"); });
    newChannel->OnError([this](const std::string& text) { OnChannelError(text); });
    newChannel->OnMessage([this](const std::byte* data, std::size_t length, bool binary) {
        if (binary) {
            if (handlers_.onBinary) {
                handlers_.onBinary(data, length);
            }
        } else if (handlers_.onText) {
            handlers_.onText(std::string(reinterpret_cast<const char*>(data), length));
        }
    });
    // Open last: the other handlers are in place before the file protocol hears of it.
    newChannel->OnOpen([this] {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // WaitOpen may return before onOpen has run; only failures hold the waiters back until
        // their handler is done.
        condition_.notify_all();
        if (handlers_.onOpen) {
            handlers_.onOpen();
        }
    });
}

void PeerSession::OnChannelError(const std::string& text) {
    // Compared by content, since the channel reports its errors as text only.
    if (text == webrtc::kQueueOverflowError) {
        Fail(kNetworkErrorText + std::string(": ") + text);
        return;
    }
    Fail(text.empty() ? "数据通道错误" : text);
}

void PeerSession::OnPeerStateChange(webrtc::PeerState state) {
    Log("peer state -> " + std::to_string(static_cast<int>(state)));
    switch (state) {
        case webrtc::PeerState::kDisconnected:
        // Even kDisconnected is final here: closed_ is never cleared, so a later return to
        // kConnected does not revive the session.
        case webrtc::PeerState::kClosed:
            Fail("P2P 连接已断开");
            break;
        case webrtc::PeerState::kFailed:
            Fail("P2P 连接建立失败（可能需要 TURN 中继）");
            break;
        case webrtc::PeerState::kNew:
        case webrtc::PeerState::kConnecting:
        case webrtc::PeerState::kConnected:
            break;
    }
}

void PeerSession::OnRemoteDescription(const std::string& type, const std::string& sdp) {
    std::string error;
    if (!peerConnection_->SetRemoteDescription(type, sdp, &error)) {
        Fail("处理对方的连接描述失败: " + error);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Set only after the description was accepted, because candidates are checked against its
        // mids, and before the flush, so that nothing is queued once the list has been taken. A
        // candidate arriving in between is added directly and may overtake the kept ones.
        remoteDescriptionSet_ = true;
    }
    FlushPendingCandidates();
}

void PeerSession::OnRemoteCandidate(const std::string& candidate, const std::string& mid) {
    // Carries the decision out of the locked block, since Fail locks mutex_ itself. The 256th
    // early candidate is still kept; the 257th empties the list and fails the session.
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (!remoteDescriptionSet_) {
            if (pendingCandidates_.size() < kMaxPendingCandidates) {
                pendingCandidates_.emplace_back(candidate, mid);
                return;
            }
            pendingCandidates_.clear();
            overflow = true;
        }
    }
    if (overflow) {
        Log("more than " + std::to_string(kMaxPendingCandidates) +
            " remote candidates before the remote description");
        Fail(kNetworkErrorText + std::string(": too many remote candidates"));
        return;
    }
    AddCandidate(candidate, mid);
}

void PeerSession::AddCandidate(const std::string& candidate, const std::string& mid) {
    std::string error;
    // A refused candidate is logged and does not end the session, as another one may still
    // connect.
    if (!peerConnection_->AddRemoteCandidate(candidate, mid, &error)) {
        Log("忽略无效 ICE 候选: " + error);
    }
}

void PeerSession::FlushPendingCandidates() {
    std::vector<std::pair<std::string, std::string>> pending;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock hands each kept candidate to one caller only and lets
        // AddCandidate run unlocked.
        pending.swap(pendingCandidates_);
    }
    for (const auto& [candidate, mid] : pending) {
        AddCandidate(candidate, mid);
    }
}

// Must not be called from onFailure: it waits for failureRunning_, which is cleared only after
// that handler returns.
bool PeerSession::WaitOpen(int timeoutSec) {
    std::unique_lock lock(mutex_);
    if (timeoutSec > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
        condition_.wait_until(lock, deadline,
                              [this] { return (open_ || closed_) && !failureRunning_; });
    }
    // A failure being reported is waited for even past the deadline: the caller reads it next.
    condition_.wait(lock, [this] { return !failureRunning_; });
    // open_ stays true after a failure, so closed_ has to be tested as well.
    return open_ && !closed_;
}

bool PeerSession::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_ && !closed_;
}

bool PeerSession::SendText(const std::string& text) {
    std::shared_ptr<webrtc::DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the channel alive if Close empties channel_ during the send. The lock is
        // released first because a refused send ends in Fail, which takes it again.
        channel = channel_;
    }
    if (!channel || !channel->IsOpen()) {
        return false;
    }
    std::string error;
    if (!channel->SendText(text, &error)) {
        FailSend(error);
        return false;
    }
    return true;
}

bool PeerSession::SendBinary(const std::byte* data, size_t length) {
    std::shared_ptr<webrtc::DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
    }
    if (!channel || !channel->IsOpen()) {
        return false;
    }
    std::string error;
    if (!channel->SendBinary(data, length, &error)) {
        FailSend(error);
        return false;
    }
    return true;
}

bool PeerSession::WaitBufferedBelow(uint64_t threshold, int timeoutSec) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeoutSec);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_ || !open_) {
            condition_.wait(lock, [this] { return !failureRunning_; });
            return false;
        }
        const auto channel = channel_;
        if (!channel) {
            return false;
        }
        if (channel->BufferedAmount() <= threshold) {
            return true;
        }
        // The short wait doubles as a poll. The low-water event is signalled without mutex_, so it
        // can slip by, and it fires at half of maxBufferedAmount, which need not be the caller's
        // threshold.
        condition_.wait_for(lock, std::chrono::milliseconds(100));
        // Tested after the wait, so a timeout of 0 still checks the amount once and may take about
        // 100 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

void PeerSession::Fail(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // Both flags change under one lock, so a waiter that sees closed_ also sees that the
        // report is still running. The channel and connection stay up until Close.
        closed_ = true;
        failureRunning_ = true;
    }
    // The waits that the failure ends return only once onFailure has run, so that whoever they
    // wake finds the failure already recorded by the owner, not a text of their own.
    if (handlers_.onFailure) {
        handlers_.onFailure(text);
    }
    {
        std::lock_guard lock(mutex_);
        failureRunning_ = false;
    }
    condition_.notify_all();
}

void PeerSession::FailSend(const std::string& error) {
    // A channel that closed under the send is one that is not open, which is no failure of the
    // send: the close itself is reported (or the caller finds the channel closed), in the
    // library's words, not the WebRTC layer's.
    if (error == webrtc::kNotOpenError) {
        Log("send on a data channel that is no longer open");
        return;
    }
    Fail("发送失败: " + error);
}

void PeerSession::Abort(const std::string& text) {
    Fail(text);
}

void PeerSession::Close() {
    // closed_ cannot serve as this guard: Fail sets it too, and the teardown below must still run
    // after a failure.
    if (closing_.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // From here on Fail returns early, so nothing the teardown causes is reported as a
        // failure.
        closed_ = true;
    }
    condition_.notify_all();
    std::shared_ptr<webrtc::DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel.swap(channel_);
    }
    if (channel) {
        // Called without mutex_: the reset waits for a callback running on another thread, and the
        // open callback needs mutex_ to finish.
        channel->ResetCallbacks();
        channel->Close();
    }
    peerConnection_->ResetCallbacks();
    peerConnection_->Close();
}

}  // namespace vesta::transfer
