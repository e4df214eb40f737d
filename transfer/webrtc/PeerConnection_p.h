#pragma once
// The state behind the PeerConnection and DataChannel handles, shared by the files of the
// adapter: PeerConnection.cpp (the connection), DataChannel.cpp (its channels) and
// GstCallbacks.cpp (the GLib signal trampolines and promise answers that call into both).
// Each Impl is held by std::shared_ptr; GStreamer's handlers hold it only weakly, promise
// answers strongly. Threading as in PeerConnection.h: every member guarded by the mutex named
// beside it; the callback slots by callbackMutex_, which is held while a callback runs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/webrtc/CallbackSlot.h"
#include "transfer/webrtc/GstHandles.h"
#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/SdpText.h"
#include "transfer/webrtc/TaskThread.h"

namespace vesta::transfer::webrtc {

// One connected GLib signal handler.
struct SignalHandler {
    gpointer instance;
    gulong id;
};

// Disconnects each handler that is still connected.
void DisconnectSignals(const std::vector<SignalHandler>& handlers);

// True on a thread that is inside one of the adapter's GStreamer callbacks; a handle destroyed
// there must not wait for the teardown, which may need this very thread to return.
bool InAdapterCallback();

// A promise whose answer runs run on webrtcbin's thread, holding connection until then.
GstPromise* NewPromise(std::shared_ptr<PeerConnection::Impl> connection,
                       std::function<void(GstPromise*)> run);

using Message = std::pair<std::vector<std::byte>, bool>;  // bytes, binary

struct DataChannel::Impl {
    std::weak_ptr<PeerConnection::Impl> connection_;
    ObjectRef<GstWebRTCDataChannel> channel_;
    std::string label_;
    std::shared_ptr<TaskThread> tasks_;  // the connection's

    std::mutex mutex_;  // guards handlers_ and the flags below
    std::vector<SignalHandler> handlers_;
    bool opened_ = false;
    bool closed_ = false;
    bool closeRequested_ = false;

    // One lock for every callback slot and the events kept for them: a slot is called with it
    // held, so once Reset returns no callback runs any more (except on the resetting thread).
    std::recursive_mutex callbackMutex_;
    CallbackSlot<void()> onOpen_{callbackMutex_};
    CallbackSlot<void()> onClosed_{callbackMutex_};
    CallbackSlot<void(const std::string&)> onError_{callbackMutex_};
    CallbackSlot<void(const std::byte*, std::size_t, bool)> onMessage_{callbackMutex_};
    CallbackSlot<void()> onBufferedAmountLow_{callbackMutex_};
    bool openPending_ = false;
    bool closedPending_ = false;
    std::optional<std::string> errorPending_;
    std::deque<Message> messagesPending_;
    std::size_t messagesPendingBytes_ = 0;
    // Until the peer's certificate has been checked, its open event and messages are held.
    bool released_ = false;
    bool openHeld_ = false;
    std::deque<Message> held_;
    std::size_t heldBytes_ = 0;
    // A queue above passed its bound: the channel is being closed, and nothing more is kept.
    bool overflowed_ = false;

    ~Impl();
    // Connects the channel's signals to self, weakly (GstCallbacks.cpp).
    void ConnectSignals(const std::shared_ptr<Impl>& self);
    void DisconnectSignals();
    void Release(bool verified);
    void DeliverOpen();
    void DeliverMessage(const std::byte* data, std::size_t length, bool binary);
    void HandleOpen();
    void HandleClosed();
    void HandleError(const std::string& text);
    void HandleMessage(const std::byte* data, std::size_t length, bool binary);
    void HandleBufferedAmountLow();
    // Appends a message to queue unless that passes the bound; otherwise reports the overflow
    // and closes the channel. Called with callbackMutex_ held.
    void Keep(std::deque<Message>* queue, std::size_t* bytes, const std::byte* data,
              std::size_t length, bool binary, const char* what);
};

struct PeerConnection::Impl : std::enable_shared_from_this<PeerConnection::Impl> {
    enum class Peer { kUnchecked, kChecking, kVerified, kRejected };

    Configuration config_;
    std::shared_ptr<TaskThread> tasks_;
    GstObjectRef<GstElement> pipeline_;
    GstElement* webrtc_ = nullptr;  // owned by pipeline_
    GObject* agent_ = nullptr;      // webrtcbin's libnice agent, owned by webrtc_; may be null
    std::string hostAddress_;       // SetHostCandidateAddress at the start; set once

    mutable std::mutex mutex_;  // guards everything below up to the callback slots
    std::vector<SignalHandler> handlers_;
    // Every channel stays until the teardown, which closes it and waits for its closing
    // handshake.
    std::vector<std::shared_ptr<DataChannel::Impl>> channels_;
    bool closed_ = false;
    bool offerStarted_ = false;  // an offer of ours has been created (or is being created)
    bool remoteSet_ = false;
    RemoteSdpInfo remote_;
    std::vector<std::string> localMids_;
    PeerState state_ = PeerState::kNew;
    Peer peer_ = Peer::kUnchecked;
    std::size_t localCandidates_ = 0;  // local candidates reported so far
    // ICE-TCP, one connection per transfer (see "ICE-TCP" in PeerConnection.cpp): the
    // answerer keeps the peer's candidates (index of the m-line, candidate) until its own
    // gathering has ended.
    bool gatheringComplete_ = false;
    std::vector<std::pair<guint, std::string>> heldCandidates_;

    std::recursive_mutex callbackMutex_;
    CallbackSlot<void(const std::string&)> log_{callbackMutex_};
    CallbackSlot<void(const std::string&, const std::string&)> onLocalDescription_{callbackMutex_};
    CallbackSlot<void(const std::string&, const std::string&)> onLocalCandidate_{callbackMutex_};
    CallbackSlot<void(PeerState)> onStateChange_{callbackMutex_};
    CallbackSlot<void(std::shared_ptr<DataChannel>)> onDataChannel_{callbackMutex_};
    CallbackSlot<void(const std::string&)> onRemoteDescriptionError_{callbackMutex_};

    void Log(const std::string& line) { log_(line); }

    bool Start();
    // Connects webrtcbin's signals and the pipeline's bus to self, weakly (GstCallbacks.cpp).
    void ConnectSignals(const std::shared_ptr<Impl>& self);
    void CreateOffer();
    void OnDescriptionCreated(GstPromise* promise, GstWebRTCSDPType type);
    void OnLocalDescriptionSet(GstPromise* promise, const std::string& type,
                               const std::string& sdp);
    void OnRemoteDescriptionSet(GstPromise* promise, bool offer);
    void HandleCandidate(guint mline, const gchar* candidate);
    void HandleStateNotify();
    void HandleGatheringNotify();
    // Logs the candidate pair ICE has settled on (transport and both addresses).
    void HandleSelectedPair(const std::string& local, const std::string& remote);
    // Hands the peer's candidates to webrtcbin on the connection's own thread.
    void AddCandidates(std::vector<std::pair<guint, std::string>> candidates);
    void HandleIncomingChannel(GstWebRTCDataChannel* channel);
    void ReportState(PeerState next);
    Peer RequestPeerCheck();
    void RunPeerCheck();
    std::uint64_t RemoteMaxMessageSize() const;
    std::shared_ptr<DataChannel::Impl> Wrap(GstWebRTCDataChannel* channel);
    void Teardown();
};

}  // namespace vesta::transfer::webrtc
