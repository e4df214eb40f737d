#pragma once
// Our peer connection with data channels over GStreamer's webrtcbin: what the peer session needs
// of a WebRTC library, and the checks webrtcbin leaves out (the peer's DTLS certificate against
// the SDP fingerprint, a=max-message-size in both directions, remote candidate syntax).
// Ownership: handles are shared; GStreamer objects live behind them and are released on a thread
// of the connection's own after Close. Threading: every call may come from any thread. Callbacks
// run on GStreamer's threads, one slot under its own lock: once a Reset/Close call returns, no
// callback of that object runs any more, except one already running on the calling thread.
// Errors: false plus an English reason; nothing throws. Never destroy a handle from its own
// callback's thread and then touch the object that owns it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/api/TransferTypes.h"

namespace vesta::transfer::webrtc {

struct Configuration {
    std::vector<IceServer> iceServers;  // STUN: the first one is used; TURN: all
    // The largest message this side accepts, advertised as a=max-message-size.
    std::uint64_t maxMessageSize = 65536;
};

// Peer connection states, numbered as the peer session logs them.
enum class PeerState : int {
    kNew = 0,
    kConnecting = 1,
    kConnected = 2,
    kDisconnected = 3,
    kFailed = 4,
    kClosed = 5,
};

// Restricts the host candidates of connections created afterwards to one local address (for
// hosts whose only usable network is loopback); empty: every interface. Process-wide.
void SetHostCandidateAddress(const std::string& address);

// Bounds of what a channel keeps for its owner: messages that arrive before the peer's
// certificate has been checked, and messages that arrive before the message callback is set.
// Past either, the channel reports kQueueOverflowError through its error callback and closes.
inline constexpr std::size_t kMaxKeptMessages = 1024;
inline constexpr std::size_t kMaxKeptBytes = 8 * 1024 * 1024;
inline constexpr const char* kQueueOverflowError = "too many messages held for the data channel";
// A send's error for a channel that is not open (any more): it was never open, it has closed,
// or webrtcbin had begun to close it before its close event reached us.
inline constexpr const char* kNotOpenError = "data channel is not open";

class PeerConnection;

// One data channel of a peer connection. Events that occur before their callback is set (the
// open event, messages) are kept and delivered, in order, when it is set.
class DataChannel {
public:
    struct Impl;
    explicit DataChannel(std::shared_ptr<Impl> impl);
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    std::string Label() const;
    // Open, the peer's certificate verified, and not closed.
    bool IsOpen() const;
    std::uint64_t BufferedAmount() const;
    void SetBufferedAmountLowThreshold(std::uint64_t threshold);

    // false with error: not open (kNotOpenError), larger than the peer's a=max-message-size,
    // or refused.
    [[nodiscard]] bool SendText(const std::string& text, std::string* error);
    [[nodiscard]] bool SendBinary(const std::byte* data, std::size_t length, std::string* error);
    // Starts the closing handshake on the connection's own thread; returns at once.
    void Close();

    void OnOpen(std::function<void()> callback);
    void OnClosed(std::function<void()> callback);
    void OnError(std::function<void(const std::string& text)> callback);
    // Every message, text or binary; the bytes are valid during the call only. Messages above
    // about 64 KiB may arrive in several consecutive pieces, and webrtcbin's SCTP stack may hand
    // over a smaller message (text or binary) sent after such a message before that message's
    // last piece. Otherwise messages keep their order.
    void OnMessage(
        std::function<void(const std::byte* data, std::size_t length, bool binary)> callback);
    void OnBufferedAmountLow(std::function<void()> callback);
    void ResetCallbacks();

private:
    std::shared_ptr<Impl> d_;
};

class PeerConnection {
public:
    // log: diagnostic lines of the adapter (ICE servers used, certificate checks, GStreamer
    // errors); may be empty. A callback slot like the others, cleared by ResetCallbacks.
    PeerConnection(const Configuration& config, std::function<void(const std::string&)> log);
    // Close, then waits (bounded) for the GStreamer objects to be released unless called from
    // one of the adapter's callback threads.
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // type: "offer" or "answer"; sdp with CRLF line ends.
    void OnLocalDescription(std::function<void(const std::string& type, const std::string& sdp)>);
    // candidate: "candidate:..."; mid of its m-line. TCP candidates: passive ones of the offerer
    // and active ones of the answerer only.
    void OnLocalCandidate(
        std::function<void(const std::string& candidate, const std::string& mid)>);
    void OnStateChange(std::function<void(PeerState)>);
    // A channel the peer opened; without this callback such channels are ignored.
    void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)>);
    // The peer's description was accepted by our checks but webrtcbin refused it later.
    void OnRemoteDescriptionError(std::function<void(const std::string& error)>);
    void ResetCallbacks();

    // Creates a reliable, ordered, in-band negotiated channel; the first one starts the offer.
    std::shared_ptr<DataChannel> CreateDataChannel(const std::string& label);
    // type: "offer", "answer" or "" (the one the signalling state expects). Checks the text and
    // applies it; an offer is answered by itself.
    [[nodiscard]] bool SetRemoteDescription(const std::string& type, const std::string& sdp,
                                            std::string* error);
    // Checks the candidate and its mid ("": the data m-line; a mid the remote description lacks:
    // error). ICE-TCP runs from the answerer to the offerer: a TCP candidate of a kind this side
    // does not use is accepted and left out, and the answerer applies the peer's candidates once
    // its own gathering has ended.
    [[nodiscard]] bool AddRemoteCandidate(const std::string& candidate, const std::string& mid,
                                          std::string* error);
    // kFailed also when ICE gathering starts without an address to gather on (no network
    // interface but loopback) or ends without a single local candidate: nothing could connect.
    PeerState State() const;
    // Stops the connection; callbacks stop at once, the teardown runs on the connection's own
    // thread. Idempotent.
    void Close();

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

}  // namespace vesta::transfer::webrtc
