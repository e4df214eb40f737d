#pragma once
// The one WebRTC peer connection of a transfer, carrying the data channel "shared-channel". The
// sender offers and creates the channel; the receiver answers and accepts the peer's channel.
// Ownership: held by the transfer's session through std::shared_ptr; borrows the signalling sink
// (which outlives it); owns the connection and channel. Threading: every operation may be called
// from any thread; handlers run on the connection's threads (onFailure on whichever thread hit
// the failure) and never after Close has returned, except on the thread calling Close. Do not
// destroy the session from inside its own handlers. Errors: the first failure goes to onFailure
// with a user text; the transport operations return false; nothing throws.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transfer/api/TransferTypes.h"
#include "transfer/protocol/PeerTransport.h"
#include "transfer/webrtc/SignalingSink.h"

namespace vesta::transfer {

namespace webrtc {
class PeerConnection;
class DataChannel;
enum class PeerState : int;
}  // namespace webrtc

class PeerSession : public PeerTransport {
public:
    enum Role : int {
        kSender = 0,    // offerer; creates the data channel
        kReceiver = 1,  // answerer; accepts the peer's channel
    };

    struct Handlers {
        std::function<void()> onOpen;                         // once, when the channel opens
        std::function<void(const std::string& text)> onText;  // each text message
        // Each binary message, or piece of one above about 64 KiB; the bytes are valid during
        // the call only. A smaller message sent after a piece-wise one may arrive before the
        // latter's last piece (webrtcbin's SCTP stack); otherwise the order is kept.
        std::function<void(const std::byte* data, size_t length)> onBinary;
        std::function<void(const std::string& text)> onFailure;  // once, the first failure
        std::function<void(const std::string& line)> onLog;      // diagnostic lines
    };

    // Builds the connection from config's iceServers (the built-in list when empty) and
    // maxBufferedAmount; sink is borrowed and must outlive the session.
    PeerSession(const Config& config, Role role, SignalingSink* sink, Handlers handlers);
    // Close, then releases the connection.
    ~PeerSession() override;

    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Sender: creates the data channel, which starts the offer; once, and never after a failure.
    void StartOffer();
    // Applies the peer's offer or answer; a rejected one fails the session.
    void OnRemoteDescription(const std::string& type, const std::string& sdp);
    // Adds the peer's candidate, or keeps it until the remote description has been applied.
    void OnRemoteCandidate(const std::string& candidate, const std::string& mid);
    // Waits up to timeoutSec seconds (monotonic; <= 0: no waiting) for the channel to open. A
    // failure ends the wait once its onFailure has returned.
    bool WaitOpen(int timeoutSec);
    bool IsOpen() const;

    bool SendText(const std::string& text) override;
    bool SendBinary(const std::byte* data, size_t length) override;
    bool WaitBufferedBelow(uint64_t threshold, int timeoutSec) override;

    // Fails the session with text (only the first failure is reported).
    void Abort(const std::string& text);
    // Closes channel and connection without reporting a failure; idempotent.
    void Close();

private:
    void AttachChannel(std::shared_ptr<webrtc::DataChannel> newChannel);
    void FlushPendingCandidates();
    void AddCandidate(const std::string& candidate, const std::string& mid);
    void Fail(const std::string& text);
    // A send the channel refused with error.
    void FailSend(const std::string& error);
    void OnPeerStateChange(webrtc::PeerState state);
    void OnChannelError(const std::string& text);
    void Log(const std::string& line);

    Config config_;
    Role role_;
    SignalingSink* sink_;
    Handlers handlers_;
    std::shared_ptr<webrtc::PeerConnection> peerConnection_;
    std::shared_ptr<webrtc::DataChannel> channel_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
    bool closed_ = false;
    bool channelCreated_ = false;
    bool remoteDescriptionSet_ = false;
    std::vector<std::pair<std::string, std::string>> pendingCandidates_;
    bool failureRunning_ = false;  // Fail is calling onFailure
    std::atomic<bool> closing_{false};
};

}  // namespace vesta::transfer
