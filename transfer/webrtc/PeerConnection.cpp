// The peer connection over one webrtcbin element in a pipeline of its own: negotiation, remote
// descriptions and candidates, the check of the peer's certificate, and the teardown on the
// connection's task thread.

#include "transfer/webrtc/PeerConnection.h"

#include <nice/agent.h>
#include <nice/interfaces.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "transfer/webrtc/CertificateDigest.h"
#include "transfer/webrtc/PeerConnection_p.h"

namespace vesta::transfer::webrtc {
namespace {

std::mutex hostAddressMutex;
std::string hostAddress;

void EnsureGstInit() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// True when the ICE agent finds an address to gather on: an interface other than loopback,
// which it skips.
bool HasUsableLocalAddress() {
    GList* addresses = nice_interfaces_get_local_ips(FALSE);
    const bool any = addresses != nullptr;
    g_list_free_full(addresses, g_free);
    return any;
}

// Reply of a promise whose change function is running; null when it was not replied to.
const GstStructure* ReplyOf(GstPromise* promise, bool* replied) {
    // The promise is no longer pending here, so this wait returns at once.
    *replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    return *replied ? gst_promise_get_reply(promise) : nullptr;
}

std::string ReplyError(const GstStructure* reply) {
    Error error;
    if (reply == nullptr || !gst_structure_has_field(reply, "error") ||
        !gst_structure_get(reply, "error", G_TYPE_ERROR, error.Out(), nullptr)) {
        return {};
    }
    return error.Text("refused");
}

// The outcome of a promise whose change function is running: its error text, "" when it
// succeeded; nullopt when it was not replied to (interrupted or expired).
std::optional<std::string> AnswerOf(GstPromise* promise) {
    bool replied = false;
    std::string error = ReplyError(ReplyOf(promise, &replied));
    if (!replied) {
        return std::nullopt;
    }
    return error;
}

}  // namespace

// ICE-TCP: libnice (0.1.21) reassembles the RFC 4571 frames of a component's TCP connections
// in one buffer for the component, not one per connection. When a second TCP connection of the
// component delivers a message (the STUN check that opened it) while a frame of the connection
// in use is only partly read, the two are joined into one frame and the stream loses its frame
// boundaries for good: from then on nicesrc hands out pieces of random length, the DTLS decoder
// drops them all (GStreamer's "gst_dtls_connection_process: runtime check failed:
// (!priv->bio_buffer)" is the trace of such a piece) and SCTP never hears from the peer again.
// On a link slower than the sender's disk a frame of the data stream is partly read nearly all
// the time, so any TCP connection that opens during the transfer stalls it. libnice opens them
// itself, for pairs it pruned when it selected one and adds again when its gathering ends (a
// STUN server that does not answer makes that seconds after the selection). So the two sides
// keep to one direction and to pairs made in one go: the offerer only accepts TCP connections
// (it advertises no active candidate and uses no passive one of the peer's), the answerer only
// opens them (it advertises no passive candidate), and the answerer adds the peer's candidates
// once its own gathering has ended, so that no pair of its own comes back after the selection.
// Simultaneous-open candidates are left out on both sides. UDP is not concerned.
namespace {

bool AdvertisesTcp(const std::string& tcpType, bool offerer) {
    return tcpType.empty() || (offerer ? tcpType == "passive" : tcpType == "active");
}

bool UsesRemoteTcp(const std::string& tcpType, bool offerer) {
    return tcpType.empty() || (offerer ? tcpType == "active" : tcpType == "passive");
}

}  // namespace

// ----- PeerConnection::Impl ------------------------------------------------------------------

bool PeerConnection::Impl::Start() {
    EnsureGstInit();
    GstObjectRef<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstObjectRef<GstElement> webrtc(gst_element_factory_make("webrtcbin", nullptr));
    if (!pipeline || !webrtc) {
        Log("webrtcbin is not available");
        return false;
    }
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(pipeline.release())));
    webrtc_ = webrtc.release();
    gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    const GstIceServers ice = ConvertIceServers(config_.iceServers);
    for (const auto& line : ice.log) {
        Log(line);
    }
    if (!ice.stun.empty()) {
        g_object_set(webrtc_, "stun-server", ice.stun.c_str(), nullptr);
    }
    for (const auto& turn : ice.turns) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
        if (!added) {
            Log("ICE: a TURN server was refused by webrtcbin");
        }
    }
    {
        std::string address;
        {
            std::lock_guard lock(hostAddressMutex);
            address = hostAddress;
        }
        hostAddress_ = address;
        const auto iceAgent = ObjectProperty(webrtc_, "ice-agent");
        ObjectRef<NiceAgent> agent;
        if (iceAgent) {
            agent = ObjectProperty<NiceAgent>(iceAgent.get(), "agent");
        }
        if (agent) {
            // No port mapping requests to routers: the peers find each other by ICE alone.
            g_object_set(agent.get(), "upnp", FALSE, nullptr);
            // webrtcbin's ICE object holds the agent as long as the element lives.
            agent_ = G_OBJECT(agent.get());
        }
        if (!address.empty()) {
            NiceAddress nice;
            nice_address_init(&nice);
            if (!agent || !nice_address_set_from_string(&nice, address.c_str()) ||
                !nice_agent_add_local_address(agent.get(), &nice)) {
                Log("ICE: cannot restrict host candidates to " + address);
            }
        }
    }

    ConnectSignals(shared_from_this());
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Log("webrtcbin did not start");
        return false;
    }
    return true;
}

void PeerConnection::Impl::CreateOffer() {
    {
        std::lock_guard lock(mutex_);
        // Only the first negotiation is ours to start, once a channel of ours exists (webrtcbin
        // also asks when it starts); the answering side never offers.
        if (closed_ || offerStarted_ || remoteSet_ || channels_.empty()) {
            return;
        }
        offerStarted_ = true;
    }
    GstPromise* promise = NewPromise(shared_from_this(), [this](GstPromise* p) {
        OnDescriptionCreated(p, GST_WEBRTC_SDP_TYPE_OFFER);
    });
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

void PeerConnection::Impl::OnDescriptionCreated(GstPromise* promise, GstWebRTCSDPType type) {
    const PromiseRef answered(promise);
    const char* field = type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer";
    bool replied = false;
    const GstStructure* reply = ReplyOf(promise, &replied);
    GstWebRTCSessionDescription* created = nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, field)) {
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
    }
    const SessionDescription description(created);
    if (!description) {
        if (replied) {
            Log(std::string("creating the ") + field + " failed: " + ReplyError(reply));
            ReportState(PeerState::kFailed);
        }
        return;
    }
    // webrtcbin advertises no a=max-message-size; the peer would then assume 64 KiB.
    const std::string sdp = SetMaxMessageSize(
        GFree<gchar>(gst_sdp_message_as_text(description->sdp)).get(), config_.maxMessageSize);

    GstSDPMessage* parsed = nullptr;
    const GstSDPResult parseResult = gst_sdp_message_new_from_text(sdp.c_str(), &parsed);
    SdpMessage message(parsed);
    if (parseResult != GST_SDP_OK) {
        Log("local description could not be parsed again");
        ReportState(PeerState::kFailed);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        localMids_ = SdpMids(sdp);
    }
    // The description takes the message over.
    const SessionDescription local(gst_webrtc_session_description_new(type, message.release()));
    GstPromise* done = NewPromise(shared_from_this(), [this, field, sdp](GstPromise* p) {
        OnLocalDescriptionSet(p, field, sdp);
    });
    g_signal_emit_by_name(webrtc_, "set-local-description", local.get(), done);
}

void PeerConnection::Impl::OnLocalDescriptionSet(GstPromise* promise, const std::string& type,
                                                 const std::string& sdp) {
    const PromiseRef answered(promise);
    const auto error = AnswerOf(promise);
    if (!error) {
        return;
    }
    if (!error->empty()) {
        Log("setting the local " + type + " failed: " + *error);
        ReportState(PeerState::kFailed);
        return;
    }
    onLocalDescription_(type, sdp);
}

void PeerConnection::Impl::OnRemoteDescriptionSet(GstPromise* promise, bool offer) {
    const PromiseRef answered(promise);
    const auto error = AnswerOf(promise);
    if (!error) {
        return;
    }
    if (!error->empty()) {
        onRemoteDescriptionError_(*error);
        return;
    }
    if (!offer) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
    }
    GstPromise* created = NewPromise(shared_from_this(), [this](GstPromise* p) {
        OnDescriptionCreated(p, GST_WEBRTC_SDP_TYPE_ANSWER);
    });
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, created);
}

void PeerConnection::Impl::HandleCandidate(guint mline, const gchar* candidate) {
    if (candidate == nullptr || *candidate == '\0') {
        return;  // end of candidates
    }
    std::string mid = "0";
    bool offerer = false;
    {
        std::lock_guard lock(mutex_);
        ++localCandidates_;
        offerer = offerStarted_;
        if (mline < localMids_.size() && !localMids_[mline].empty()) {
            mid = localMids_[mline];
        }
    }
    std::string text = candidate;
    if (text.rfind("a=", 0) == 0) {
        text.erase(0, 2);
    }
    if (!AdvertisesTcp(CandidateTcpType(text), offerer)) {
        return;  // ICE-TCP in one direction only (above)
    }
    onLocalCandidate_(text, mid);
}

void PeerConnection::Impl::HandleStateNotify() {
    GstWebRTCPeerConnectionState gstState = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &gstState, nullptr);
    ReportState(static_cast<PeerState>(gstState));
}

void PeerConnection::Impl::HandleGatheringNotify() {
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &gathering, nullptr);
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING) {
        // Without a single address libnice refuses to gather and gathering never ends: with
        // nothing to bind, no candidate of any kind (host, reflexive or relayed) can come.
        if (hostAddress_.empty() && !HasUsableLocalAddress()) {
            Log("ICE: gathering completed without a local candidate (no network interface "
                "but loopback)");
            ReportState(PeerState::kFailed);
        }
        return;
    }
    if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
        return;
    }
    std::vector<std::pair<guint, std::string>> held;
    {
        std::lock_guard lock(mutex_);
        gatheringComplete_ = true;
        held.swap(heldCandidates_);
    }
    if (!held.empty()) {
        AddCandidates(std::move(held));
    }
    {
        std::lock_guard lock(mutex_);
        // webrtcbin reports each candidate before the end of gathering.
        if (closed_ || localCandidates_ > 0) {
            return;
        }
    }
    Log("ICE: gathering completed without a local candidate (no usable network interface)");
    ReportState(PeerState::kFailed);
}

void PeerConnection::Impl::HandleSelectedPair(const std::string& local, const std::string& remote) {
    Log("ICE: selected pair " + local + " -> " + remote);
}

void PeerConnection::Impl::AddCandidates(std::vector<std::pair<guint, std::string>> candidates) {
    // add-ice-candidate takes webrtcbin's locks: not on the GStreamer thread that reports the
    // end of gathering.
    auto self = shared_from_this();
    tasks_->Post([self, candidates = std::move(candidates)] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) {
                return;
            }
        }
        for (const auto& [index, candidate] : candidates) {
            g_signal_emit_by_name(self->webrtc_, "add-ice-candidate", index, candidate.c_str());
        }
    });
}

void PeerConnection::Impl::ReportState(PeerState next) {
    {
        std::lock_guard lock(mutex_);
        // After a rejected certificate the connection stays failed, whatever webrtcbin says.
        if (state_ == next || (peer_ == Peer::kRejected && next != PeerState::kFailed) ||
            state_ == PeerState::kFailed) {
            return;
        }
        state_ = next;
    }
    onStateChange_(next);
}

PeerConnection::Impl::Peer PeerConnection::Impl::RequestPeerCheck() {
    std::lock_guard lock(mutex_);
    if (peer_ == Peer::kUnchecked && !closed_) {
        peer_ = Peer::kChecking;
        // webrtcbin may hold its own lock while it signals; reading its transports there would
        // deadlock, so the check runs on our thread.
        auto self = shared_from_this();
        tasks_->Post([self] { self->RunPeerCheck(); });
    }
    return peer_;
}

void PeerConnection::Impl::RunPeerCheck() {
    std::string algorithm;
    std::vector<std::uint8_t> expected;
    {
        std::lock_guard lock(mutex_);
        algorithm = remote_.fingerprintAlgorithm;
        expected = remote_.fingerprint;
    }
    std::string pem;
    if (const auto sctp = ObjectProperty(webrtc_, "sctp-transport")) {
        if (const auto dtls = ObjectProperty(sctp.get(), "transport")) {
            if (const auto certificate = StringProperty(dtls.get(), "remote-certificate")) {
                pem = certificate.get();
            }
        }
    }
    std::vector<std::uint8_t> actual;
    const bool match = !pem.empty() && !expected.empty() &&
                       CertificateDigest(pem, algorithm, &actual) && actual == expected;
    std::vector<std::shared_ptr<DataChannel::Impl>> waiting;
    {
        std::lock_guard lock(mutex_);
        peer_ = match ? Peer::kVerified : Peer::kRejected;
        waiting = channels_;
    }
    if (!match) {
        Log(pem.empty() ? "DTLS: the peer presented no certificate"
                        : "DTLS: the peer's certificate does not match the fingerprint of its "
                          "description");
        ReportState(PeerState::kFailed);
    }
    for (auto& channel : waiting) {
        channel->Release(match);
        if (!match) {
            // Stop talking to whoever that is; the owner's Close does the rest.
            gst_webrtc_data_channel_close(channel->channel_.get());
        }
    }
}

std::uint64_t PeerConnection::Impl::RemoteMaxMessageSize() const {
    std::lock_guard lock(mutex_);
    // Without the attribute a peer accepts 64 KiB.
    return remote_.maxMessageSize.value_or(65536);
}

std::shared_ptr<DataChannel::Impl> PeerConnection::Impl::Wrap(GstWebRTCDataChannel* channel) {
    auto impl = std::make_shared<DataChannel::Impl>();
    impl->connection_ = weak_from_this();
    impl->channel_ = TakeRef(channel);
    impl->tasks_ = tasks_;
    const auto label = StringProperty(channel, "label");
    impl->label_ = label ? label.get() : "";
    impl->ConnectSignals(impl);
    std::lock_guard lock(mutex_);
    channels_.push_back(impl);
    return impl;
}

void PeerConnection::Impl::HandleIncomingChannel(GstWebRTCDataChannel* channel) {
    if (!onDataChannel_.IsSet()) {
        return;
    }
    auto impl = Wrap(channel);
    // The channel may already be open when webrtcbin hands it over.
    GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &ready, nullptr);
    if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        impl->HandleOpen();
    }
    onDataChannel_(std::make_shared<DataChannel>(impl));
}

void PeerConnection::Impl::Teardown() {
    std::vector<std::shared_ptr<DataChannel::Impl>> open;
    std::vector<SignalHandler> list;
    {
        std::lock_guard lock(mutex_);
        open.swap(channels_);
        list.swap(handlers_);
    }
    for (auto& channel : open) {
        channel->DisconnectSignals();
        bool requested = false;
        {
            std::lock_guard lock(channel->mutex_);
            requested = channel->closeRequested_;
            channel->closeRequested_ = true;
        }
        // A second close while the first is under way cuts the closing handshake short.
        if (!requested) {
            gst_webrtc_data_channel_close(channel->channel_.get());
        }
    }
    // Give the closing handshake a moment to leave before the transport stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (auto& channel : open) {
        for (;;) {
            GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(channel->channel_.get(), "ready-state", &ready, nullptr);
            if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED ||
                std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    DisconnectSignals(list);
    if (pipeline_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
}

// ----- PeerConnection ------------------------------------------------------------------------

void SetHostCandidateAddress(const std::string& address) {
    std::lock_guard lock(hostAddressMutex);
    hostAddress = address;
}

PeerConnection::PeerConnection(const Configuration& config,
                               std::function<void(const std::string&)> log)
    : d_(std::make_shared<Impl>()) {
    d_->config_ = config;
    d_->log_.Set(std::move(log));
    d_->tasks_ = TaskThread::Start();
    if (!d_->Start()) {
        d_->ReportState(PeerState::kFailed);
    }
}

PeerConnection::~PeerConnection() {
    Close();
    if (!InAdapterCallback() && !d_->tasks_->OnThread()) {
        d_->tasks_->WaitFinished(std::chrono::seconds(5));
    }
}

void PeerConnection::OnLocalDescription(
    std::function<void(const std::string&, const std::string&)> callback) {
    d_->onLocalDescription_.Set(std::move(callback));
}

void PeerConnection::OnLocalCandidate(
    std::function<void(const std::string&, const std::string&)> callback) {
    d_->onLocalCandidate_.Set(std::move(callback));
}

void PeerConnection::OnStateChange(std::function<void(PeerState)> callback) {
    d_->onStateChange_.Set(std::move(callback));
}

void PeerConnection::OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
    d_->onDataChannel_.Set(std::move(callback));
}

void PeerConnection::OnRemoteDescriptionError(std::function<void(const std::string&)> callback) {
    d_->onRemoteDescriptionError_.Set(std::move(callback));
}

void PeerConnection::ResetCallbacks() {
    std::lock_guard lock(d_->callbackMutex_);
    d_->log_.Reset();
    d_->onLocalDescription_.Reset();
    d_->onLocalCandidate_.Reset();
    d_->onStateChange_.Reset();
    d_->onDataChannel_.Reset();
    d_->onRemoteDescriptionError_.Reset();
}

std::shared_ptr<DataChannel> PeerConnection::CreateDataChannel(const std::string& label) {
    {
        std::lock_guard lock(d_->mutex_);
        if (d_->closed_ || d_->webrtc_ == nullptr) {
            return nullptr;
        }
    }
    GstWebRTCDataChannel* created = nullptr;
    g_signal_emit_by_name(d_->webrtc_, "create-data-channel", label.c_str(), nullptr, &created);
    const ObjectRef<GstWebRTCDataChannel> channel(created);
    if (!channel) {
        d_->Log("webrtcbin refused to create the data channel");
        return nullptr;
    }
    auto impl = d_->Wrap(channel.get());
    // webrtcbin asks for negotiation once, when it starts; that request may have come and gone
    // before this channel existed, so the first channel starts the offer itself.
    d_->CreateOffer();
    return std::make_shared<DataChannel>(impl);
}

bool PeerConnection::SetRemoteDescription(const std::string& type, const std::string& sdp,
                                          std::string* error) {
    RemoteSdpInfo info;
    if (!ParseRemoteSdp(sdp, &info, error)) {
        return false;
    }
    bool offer = false;
    {
        std::lock_guard lock(d_->mutex_);
        if (d_->closed_ || d_->webrtc_ == nullptr) {
            *error = "connection closed";
            return false;
        }
        if (d_->remoteSet_) {
            *error = "a remote description was already applied";
            return false;
        }
        if (type == "offer") {
            offer = true;
        } else if (type == "answer") {
            offer = false;
        } else if (type.empty()) {
            offer = !d_->offerStarted_;
        } else {
            *error = "unsupported description type: " + type;
            return false;
        }
        if (offer && d_->offerStarted_) {
            *error = "an offer crossed our own offer";
            return false;
        }
        if (!offer && !d_->offerStarted_) {
            *error = "an answer without an offer of ours";
            return false;
        }
    }
    GstSDPMessage* parsed = nullptr;
    const GstSDPResult parseResult = gst_sdp_message_new_from_text(sdp.c_str(), &parsed);
    SdpMessage message(parsed);
    if (parseResult != GST_SDP_OK) {
        *error = "unparsable session description";
        return false;
    }
    {
        std::lock_guard lock(d_->mutex_);
        d_->remote_ = std::move(info);
        d_->remoteSet_ = true;
    }
    // The description takes the message over.
    const SessionDescription description(gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message.release()));
    GstPromise* promise = NewPromise(
        d_, [impl = d_.get(), offer](GstPromise* p) { impl->OnRemoteDescriptionSet(p, offer); });
    g_signal_emit_by_name(d_->webrtc_, "set-remote-description", description.get(), promise);
    return true;
}

bool PeerConnection::AddRemoteCandidate(const std::string& candidate, const std::string& mid,
                                        std::string* error) {
    std::string normalized;
    if (!NormalizeCandidate(candidate, &normalized, error)) {
        return false;
    }
    guint index = 0;
    {
        std::lock_guard lock(d_->mutex_);
        if (d_->closed_ || d_->webrtc_ == nullptr) {
            *error = "connection closed";
            return false;
        }
        if (!d_->remoteSet_) {
            *error = "no remote description";
            return false;
        }
        if (mid.empty()) {
            index = static_cast<guint>(d_->remote_.applicationIndex);
        } else {
            const auto& mids = d_->remote_.mids;
            const auto found = std::find(mids.begin(), mids.end(), mid);
            if (found == mids.end()) {
                *error = "unknown mid: " + mid;
                return false;
            }
            index = static_cast<guint>(found - mids.begin());
        }
        // ICE-TCP in one direction only, with every pair made in one go (PeerConnection::Impl).
        // A candidate left out is not an error: the peer may offer what this side does not use.
        const bool offerer = d_->offerStarted_;
        if (!UsesRemoteTcp(CandidateTcpType(normalized), offerer)) {
            return true;
        }
        if (!offerer && !d_->gatheringComplete_) {
            d_->heldCandidates_.emplace_back(index, normalized);
            return true;
        }
    }
    g_signal_emit_by_name(d_->webrtc_, "add-ice-candidate", index, normalized.c_str());
    return true;
}

PeerState PeerConnection::State() const {
    std::lock_guard lock(d_->mutex_);
    return d_->state_;
}

void PeerConnection::Close() {
    {
        std::lock_guard lock(d_->mutex_);
        if (d_->closed_) {
            return;
        }
        d_->closed_ = true;
    }
    ResetCallbacks();
    auto impl = d_;
    d_->tasks_->Finish([impl] { impl->Teardown(); });
}

}  // namespace vesta::transfer::webrtc
