#include "transfer/webrtc/PeerConnection.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "transfer/webrtc/SdpText.h"

namespace vesta::transfer::webrtc {
namespace {

// Depth of adapter callbacks on this thread; a handle destroyed at depth > 0 must not wait for
// the teardown, which may need this very thread to return.
thread_local int callbackDepth = 0;

struct CallbackScope {
    CallbackScope() { ++callbackDepth; }
    ~CallbackScope() { --callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

std::mutex hostAddressMutex;
std::string hostAddress;

void EnsureGstInit() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// GStreamer handlers carry a weak reference to their owner, so a late signal finds it gone
// instead of reaching freed memory.
template <typename T>
gpointer NewWeakBox(const std::shared_ptr<T>& owner) {
    return new std::weak_ptr<T>(owner);
}

template <typename T>
void DeleteWeakBox(gpointer data, GClosure* /*closure*/) {
    delete static_cast<std::weak_ptr<T>*>(data);
}

template <typename T>
std::shared_ptr<T> Lock(gpointer data) {
    return static_cast<std::weak_ptr<T>*>(data)->lock();
}

std::string ErrorText(const GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

// Runs tasks in order on a thread of the connection's own, away from GStreamer's threads, until
// the teardown task has run.
class Worker {
public:
    static std::shared_ptr<Worker> Start() {
        auto worker = std::make_shared<Worker>();
        std::thread([worker] { worker->Run(); }).detach();
        return worker;
    }

    void Post(std::function<void()> task, bool last = false) {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        finishing_ = last;
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }

    // Waits until the last task has run or the deadline passes.
    bool WaitFinished(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [this] { return finished_; });
    }

    bool OnWorkerThread() const { return std::this_thread::get_id() == threadId_; }

private:
    void Run() {
        {
            std::lock_guard lock(mutex_);
            threadId_ = std::this_thread::get_id();
        }
        for (;;) {
            std::function<void()> task;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
                last = finishing_ && tasks_.empty();
            }
            task();
            task = nullptr;
            if (last) {
                std::lock_guard lock(mutex_);
                finished_ = true;
                wake_.notify_all();
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool finishing_ = false;
    bool finished_ = false;
    std::thread::id threadId_;
};

struct SignalHandler {
    gpointer instance;
    gulong id;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Data channel

struct DataChannel::Impl {
    std::weak_ptr<PeerConnection::Impl> connection;
    GstWebRTCDataChannel* channel = nullptr;  // owned reference
    std::string label;
    std::shared_ptr<Worker> worker;

    std::mutex mutex;  // guards handlers, the flags below
    std::vector<SignalHandler> handlers;
    bool opened = false;
    bool closed = false;
    bool closeRequested = false;

    // One lock for every callback slot and the events kept for them: a slot is called with it
    // held, so once Reset returns no callback runs any more (except on the resetting thread).
    std::recursive_mutex callbackMutex;
    std::function<void()> onOpen;
    std::function<void()> onClosed;
    std::function<void(const std::string&)> onError;
    std::function<void(const std::byte*, std::size_t, bool)> onMessage;
    std::function<void()> onBufferedAmountLow;
    bool openPending = false;
    bool closedPending = false;
    std::optional<std::string> errorPending;
    std::deque<std::pair<std::vector<std::byte>, bool>> messagesPending;
    // Until the peer's certificate has been checked, its open event and messages are held.
    bool released = false;
    bool openHeld = false;
    std::deque<std::pair<std::vector<std::byte>, bool>> held;

    ~Impl();
    void Release(bool verified);
    void DeliverOpen();
    void DeliverMessage(const std::byte* data, std::size_t length, bool binary);
    void Connect(const std::shared_ptr<Impl>& self);
    void Disconnect();
    void HandleOpen();
    void HandleClosed();
    void HandleError(const std::string& text);
    void HandleMessage(const std::byte* data, std::size_t length, bool binary);
    void HandleBufferedAmountLow();
};

// ---------------------------------------------------------------------------------------------
// Peer connection

struct PeerConnection::Impl : std::enable_shared_from_this<PeerConnection::Impl> {
    Configuration config;
    std::function<void(const std::string&)> log;
    std::shared_ptr<Worker> worker;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;

    mutable std::mutex mutex;  // guards everything below up to the callback slots
    std::vector<SignalHandler> handlers;
    // Every channel stays until the teardown, which closes it and waits for its closing handshake.
    std::vector<std::shared_ptr<DataChannel::Impl>> channels;
    bool closed = false;
    bool offerStarted = false;  // an offer of ours has been created (or is being created)
    bool remoteSet = false;
    RemoteSdpInfo remote;
    std::vector<std::string> localMids;
    PeerState state = PeerState::kNew;
    enum class Peer { kUnchecked, kChecking, kVerified, kRejected } peer = Peer::kUnchecked;

    std::recursive_mutex callbackMutex;
    std::function<void(const std::string&, const std::string&)> onLocalDescription;
    std::function<void(const std::string&, const std::string&)> onLocalCandidate;
    std::function<void(PeerState)> onStateChange;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::function<void(const std::string&)> onRemoteDescriptionError;

    ~Impl() {
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
    }

    void Log(const std::string& line) {
        std::lock_guard lock(callbackMutex);
        if (log) {
            log(line);
        }
    }

    bool Start();
    void CreateOffer();
    void OnDescriptionCreated(GstPromise* promise, GstWebRTCSDPType type);
    void OnLocalDescriptionSet(GstPromise* promise, const std::string& type,
                               const std::string& sdp);
    void OnRemoteDescriptionSet(GstPromise* promise, bool offer);
    void HandleCandidate(guint mline, const gchar* candidate);
    void HandleStateNotify();
    void HandleIncomingChannel(GstWebRTCDataChannel* channel);
    void ReportState(PeerState next);
    Peer RequestPeerCheck();
    void RunPeerCheck();
    std::uint64_t RemoteMaxMessageSize() const;
    std::shared_ptr<DataChannel::Impl> Wrap(GstWebRTCDataChannel* channel);
    void Teardown();
};

namespace {

using ConnImpl = PeerConnection::Impl;
using ChanImpl = DataChannel::Impl;

void OnNegotiationNeeded(GstElement* /*webrtc*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->CreateOffer();
    }
}

void OnIceCandidate(GstElement* /*webrtc*/, guint mline, gchar* candidate, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->HandleCandidate(mline, candidate);
    }
}

void OnConnectionState(GObject* /*object*/, GParamSpec* /*pspec*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->HandleStateNotify();
    }
}

void OnDataChannelSignal(GstElement* /*webrtc*/, GstWebRTCDataChannel* channel, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->HandleIncomingChannel(channel);
    }
}

void OnChannelOpen(GstWebRTCDataChannel* /*channel*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        self->HandleOpen();
    }
}

void OnChannelClose(GstWebRTCDataChannel* /*channel*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        self->HandleClosed();
    }
}

void OnChannelError(GstWebRTCDataChannel* /*channel*/, GError* error, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        self->HandleError(error != nullptr && error->message != nullptr ? error->message : "");
    }
}

void OnChannelData(GstWebRTCDataChannel* /*channel*/, GBytes* bytes, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        gsize size = 0;
        const void* raw = bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr;
        self->HandleMessage(static_cast<const std::byte*>(raw), size, true);
    }
}

void OnChannelString(GstWebRTCDataChannel* /*channel*/, gchar* text, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        const std::size_t size = text != nullptr ? strlen(text) : 0;
        self->HandleMessage(reinterpret_cast<const std::byte*>(text), size, false);
    }
}

void OnChannelLow(GstWebRTCDataChannel* /*channel*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ChanImpl>(data)) {
        self->HandleBufferedAmountLow();
    }
}

GstBusSyncReply OnBusMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (auto self = static_cast<std::weak_ptr<ConnImpl>*>(data)->lock()) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            self->Log("webrtcbin error: " + ErrorText(error, "unknown"));
            g_clear_error(&error);
        }
    }
    return GST_BUS_DROP;
}

void DeleteBusBox(gpointer data) {
    delete static_cast<std::weak_ptr<ConnImpl>*>(data);
}

// Promise callbacks carry a strong reference: the connection stays until webrtcbin answers.
struct PromiseContext {
    std::shared_ptr<ConnImpl> self;
    std::function<void(GstPromise*)> run;
};

GstPromise* NewPromise(std::shared_ptr<ConnImpl> self, std::function<void(GstPromise*)> run) {
    auto* context = new PromiseContext{std::move(self), std::move(run)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            CallbackScope scope;
            static_cast<PromiseContext*>(data)->run(promise);
        },
        context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

// Reply of a promise whose change function is running; null when it was not replied to.
const GstStructure* ReplyOf(GstPromise* promise, bool* replied) {
    // The promise is no longer pending here, so this wait returns at once.
    *replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    return *replied ? gst_promise_get_reply(promise) : nullptr;
}

std::string ReplyError(const GstStructure* reply) {
    GError* error = nullptr;
    if (reply == nullptr || !gst_structure_has_field(reply, "error") ||
        !gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        return {};
    }
    std::string text = ErrorText(error, "refused");
    g_clear_error(&error);
    return text;
}

// Digest of the certificate in PEM form, by the SDP fingerprint's algorithm name.
bool CertificateDigest(const std::string& pem, const std::string& algorithm,
                       std::vector<std::uint8_t>* digest) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    const auto from = pem.find(begin);
    const auto to = pem.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        return false;
    }
    const std::string body = pem.substr(from + begin.size(), to - from - begin.size());
    gsize derLength = 0;
    guchar* der = g_base64_decode(body.c_str(), &derLength);
    GChecksumType type = G_CHECKSUM_SHA256;
    if (algorithm == "sha-1") {
        type = G_CHECKSUM_SHA1;
    } else if (algorithm == "sha-384") {
        type = G_CHECKSUM_SHA384;
    } else if (algorithm == "sha-512") {
        type = G_CHECKSUM_SHA512;
    }
    GChecksum* checksum = g_checksum_new(type);
    g_checksum_update(checksum, der, derLength);
    guint8 out[64];
    gsize outLength = sizeof out;
    g_checksum_get_digest(checksum, out, &outLength);
    g_checksum_free(checksum);
    g_free(der);
    digest->assign(out, out + outLength);
    return derLength > 0;
}

}  // namespace

// ----- DataChannel::Impl ---------------------------------------------------------------------

DataChannel::Impl::~Impl() {
    Disconnect();
    if (channel != nullptr) {
        g_object_unref(channel);
    }
}

void DataChannel::Impl::Connect(const std::shared_ptr<Impl>& self) {
    auto connect = [&](const char* name, GCallback callback) {
        const gulong id = g_signal_connect_data(channel, name, callback, NewWeakBox(self),
                                                DeleteWeakBox<Impl>, GConnectFlags(0));
        std::lock_guard lock(mutex);
        handlers.push_back({channel, id});
    };
    connect("on-open", G_CALLBACK(OnChannelOpen));
    connect("on-close", G_CALLBACK(OnChannelClose));
    connect("on-error", G_CALLBACK(OnChannelError));
    connect("on-message-data", G_CALLBACK(OnChannelData));
    connect("on-message-string", G_CALLBACK(OnChannelString));
    connect("on-buffered-amount-low", G_CALLBACK(OnChannelLow));
}

void DataChannel::Impl::Disconnect() {
    std::vector<SignalHandler> list;
    {
        std::lock_guard lock(mutex);
        list.swap(handlers);
    }
    for (const auto& handler : list) {
        if (g_signal_handler_is_connected(handler.instance, handler.id)) {
            g_signal_handler_disconnect(handler.instance, handler.id);
        }
    }
}

void DataChannel::Impl::HandleOpen() {
    auto pc = connection.lock();
    if (!pc) {
        return;
    }
    std::lock_guard lock(callbackMutex);
    if (released) {
        DeliverOpen();
        return;
    }
    openHeld = true;
    // webrtcbin reports the channel open without having checked who is at the other end.
    const auto peer = pc->RequestPeerCheck();
    if (peer == PeerConnection::Impl::Peer::kVerified) {
        Release(true);
    }
}

// Called with callbackMutex held.
void DataChannel::Impl::DeliverOpen() {
    {
        std::lock_guard lock(mutex);
        if (opened || closed) {
            return;
        }
        opened = true;
    }
    if (onOpen) {
        onOpen();
    } else {
        openPending = true;
    }
}

// Called with callbackMutex held.
void DataChannel::Impl::DeliverMessage(const std::byte* data, std::size_t length, bool binary) {
    if (onMessage) {
        onMessage(data, length, binary);
    } else {
        messagesPending.emplace_back(std::vector<std::byte>(data, data + length), binary);
    }
}

void DataChannel::Impl::Release(bool verified) {
    std::lock_guard lock(callbackMutex);
    if (released) {
        return;
    }
    if (!verified) {
        openHeld = false;
        held.clear();
        return;
    }
    released = true;
    if (openHeld) {
        openHeld = false;
        DeliverOpen();
    }
    while (!held.empty()) {
        auto message = std::move(held.front());
        held.pop_front();
        DeliverMessage(message.first.data(), message.first.size(), message.second);
    }
}

void DataChannel::Impl::HandleClosed() {
    {
        std::lock_guard lock(mutex);
        if (closed) {
            return;
        }
        closed = true;
    }
    std::lock_guard lock(callbackMutex);
    if (onClosed) {
        onClosed();
    } else {
        closedPending = true;
    }
}

void DataChannel::Impl::HandleError(const std::string& text) {
    std::lock_guard lock(callbackMutex);
    if (onError) {
        onError(text);
    } else if (!errorPending) {
        errorPending = text;
    }
}

void DataChannel::Impl::HandleMessage(const std::byte* data, std::size_t length, bool binary) {
    auto pc = connection.lock();
    if (!pc) {
        return;
    }
    std::lock_guard lock(callbackMutex);
    if (released) {
        DeliverMessage(data, length, binary);
        return;
    }
    held.emplace_back(std::vector<std::byte>(data, data + length), binary);
    if (pc->RequestPeerCheck() == PeerConnection::Impl::Peer::kVerified) {
        Release(true);
    }
}

void DataChannel::Impl::HandleBufferedAmountLow() {
    std::lock_guard lock(callbackMutex);
    if (onBufferedAmountLow) {
        onBufferedAmountLow();
    }
}

// ----- DataChannel ---------------------------------------------------------------------------

DataChannel::DataChannel(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}

DataChannel::~DataChannel() = default;

std::string DataChannel::Label() const {
    return d_->label;
}

bool DataChannel::IsOpen() const {
    std::lock_guard lock(d_->mutex);
    return d_->opened && !d_->closed && !d_->closeRequested;
}

std::uint64_t DataChannel::BufferedAmount() const {
    guint64 amount = 0;
    g_object_get(d_->channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void DataChannel::SetBufferedAmountLowThreshold(std::uint64_t threshold) {
    g_object_set(d_->channel, "buffered-amount-low-threshold", guint64{threshold}, nullptr);
}

bool DataChannel::SendText(const std::string& text, std::string* error) {
    if (!IsOpen()) {
        *error = "data channel is not open";
        return false;
    }
    auto pc = d_->connection.lock();
    const std::uint64_t limit = pc ? pc->RemoteMaxMessageSize() : 0;
    if (limit != 0 && text.size() > limit) {
        *error = "message larger than the peer's maximum message size";
        return false;
    }
    GError* gerror = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(d_->channel, text.c_str(), &gerror)) {
        *error = ErrorText(gerror, "send refused");
        g_clear_error(&gerror);
        return false;
    }
    return true;
}

bool DataChannel::SendBinary(const std::byte* data, std::size_t length, std::string* error) {
    if (!IsOpen()) {
        *error = "data channel is not open";
        return false;
    }
    auto pc = d_->connection.lock();
    const std::uint64_t limit = pc ? pc->RemoteMaxMessageSize() : 0;
    if (limit != 0 && length > limit) {
        *error = "message larger than the peer's maximum message size";
        return false;
    }
    GBytes* bytes = g_bytes_new(data, length);
    GError* gerror = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(d_->channel, bytes, &gerror);
    g_bytes_unref(bytes);
    if (!sent) {
        *error = ErrorText(gerror, "send refused");
        g_clear_error(&gerror);
        return false;
    }
    return true;
}

void DataChannel::Close() {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->closeRequested) {
            return;
        }
        d_->closeRequested = true;
    }
    // Closing takes webrtcbin's locks; never do that on a thread GStreamer may be waiting on.
    auto impl = d_;
    d_->worker->Post([impl] { gst_webrtc_data_channel_close(impl->channel); });
}

void DataChannel::OnOpen(std::function<void()> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onOpen = std::move(callback);
    if (d_->onOpen && d_->openPending) {
        d_->openPending = false;
        d_->onOpen();
    }
}

void DataChannel::OnClosed(std::function<void()> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onClosed = std::move(callback);
    if (d_->onClosed && d_->closedPending) {
        d_->closedPending = false;
        d_->onClosed();
    }
}

void DataChannel::OnError(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onError = std::move(callback);
    if (d_->onError && d_->errorPending) {
        const std::string text = *d_->errorPending;
        d_->errorPending.reset();
        d_->onError(text);
    }
}

void DataChannel::OnMessage(std::function<void(const std::byte*, std::size_t, bool)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onMessage = std::move(callback);
    while (d_->onMessage && !d_->messagesPending.empty()) {
        auto message = std::move(d_->messagesPending.front());
        d_->messagesPending.pop_front();
        d_->onMessage(message.first.data(), message.first.size(), message.second);
    }
}

void DataChannel::OnBufferedAmountLow(std::function<void()> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onBufferedAmountLow = std::move(callback);
}

void DataChannel::ResetCallbacks() {
    std::lock_guard lock(d_->callbackMutex);
    d_->onOpen = nullptr;
    d_->onClosed = nullptr;
    d_->onError = nullptr;
    d_->onMessage = nullptr;
    d_->onBufferedAmountLow = nullptr;
}

// ----- PeerConnection::Impl ------------------------------------------------------------------

bool PeerConnection::Impl::Start() {
    EnsureGstInit();
    pipeline = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline == nullptr || webrtc == nullptr) {
        if (webrtc != nullptr) {
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        Log("webrtcbin is not available");
        return false;
    }
    if (pipeline != nullptr) {
        gst_object_ref_sink(pipeline);
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    const GstIceServers ice = ConvertIceServers(config.iceServers);
    for (const auto& line : ice.log) {
        Log(line);
    }
    if (!ice.stun.empty()) {
        g_object_set(webrtc, "stun-server", ice.stun.c_str(), nullptr);
    }
    for (const auto& turn : ice.turns) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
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
        GObject* iceAgent = nullptr;
        g_object_get(webrtc, "ice-agent", &iceAgent, nullptr);
        NiceAgent* agent = nullptr;
        if (iceAgent != nullptr) {
            g_object_get(iceAgent, "agent", &agent, nullptr);
        }
        if (agent != nullptr) {
            // No port mapping requests to routers: the peers find each other by ICE alone.
            g_object_set(agent, "upnp", FALSE, nullptr);
        }
        if (!address.empty()) {
            NiceAddress nice;
            nice_address_init(&nice);
            if (agent == nullptr || !nice_address_set_from_string(&nice, address.c_str()) ||
                !nice_agent_add_local_address(agent, &nice)) {
                Log("ICE: cannot restrict host candidates to " + address);
            }
        }
        if (agent != nullptr) {
            g_object_unref(agent);
        }
        if (iceAgent != nullptr) {
            g_object_unref(iceAgent);
        }
    }

    auto self = shared_from_this();
    auto connect = [&](const char* name, GCallback callback) {
        const gulong id = g_signal_connect_data(webrtc, name, callback, NewWeakBox(self),
                                                DeleteWeakBox<Impl>, GConnectFlags(0));
        std::lock_guard lock(mutex);
        handlers.push_back({webrtc, id});
    };
    connect("on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded));
    connect("on-ice-candidate", G_CALLBACK(OnIceCandidate));
    connect("notify::connection-state", G_CALLBACK(OnConnectionState));
    connect("on-data-channel", G_CALLBACK(OnDataChannelSignal));

    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, new std::weak_ptr<Impl>(self), DeleteBusBox);
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Log("webrtcbin did not start");
        return false;
    }
    return true;
}

void PeerConnection::Impl::CreateOffer() {
    {
        std::lock_guard lock(mutex);
        // Only the first negotiation is ours to start, once a channel of ours exists (webrtcbin
        // also asks when it starts); the answering side never offers.
        if (closed || offerStarted || remoteSet || channels.empty()) {
            return;
        }
        offerStarted = true;
    }
    GstPromise* promise = NewPromise(shared_from_this(), [this](GstPromise* p) {
        OnDescriptionCreated(p, GST_WEBRTC_SDP_TYPE_OFFER);
    });
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

void PeerConnection::Impl::OnDescriptionCreated(GstPromise* promise, GstWebRTCSDPType type) {
    const char* field = type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer";
    bool replied = false;
    const GstStructure* reply = ReplyOf(promise, &replied);
    GstWebRTCSessionDescription* description = nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, field)) {
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
    const std::string error = ReplyError(reply);
    gst_promise_unref(promise);
    if (description == nullptr) {
        if (replied) {
            Log(std::string("creating the ") + field + " failed: " + error);
            ReportState(PeerState::kFailed);
        }
        return;
    }
    gchar* text = gst_sdp_message_as_text(description->sdp);
    gst_webrtc_session_description_free(description);
    // webrtcbin advertises no a=max-message-size; the peer would then assume 64 KiB.
    const std::string sdp = SetMaxMessageSize(text, config.maxMessageSize);
    g_free(text);

    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) {
        Log("local description could not be parsed again");
        ReportState(PeerState::kFailed);
        return;
    }
    {
        std::lock_guard lock(mutex);
        if (closed) {
            gst_sdp_message_free(message);
            return;
        }
        localMids = SdpMids(sdp);
    }
    GstWebRTCSessionDescription* local = gst_webrtc_session_description_new(type, message);
    GstPromise* done = NewPromise(shared_from_this(), [this, field, sdp](GstPromise* p) {
        OnLocalDescriptionSet(p, field, sdp);
    });
    g_signal_emit_by_name(webrtc, "set-local-description", local, done);
    gst_webrtc_session_description_free(local);
}

void PeerConnection::Impl::OnLocalDescriptionSet(GstPromise* promise, const std::string& type,
                                                 const std::string& sdp) {
    bool replied = false;
    const std::string error = ReplyError(ReplyOf(promise, &replied));
    gst_promise_unref(promise);
    if (!replied) {
        return;
    }
    if (!error.empty()) {
        Log("setting the local " + type + " failed: " + error);
        ReportState(PeerState::kFailed);
        return;
    }
    std::lock_guard lock(callbackMutex);
    if (onLocalDescription) {
        onLocalDescription(type, sdp);
    }
}

void PeerConnection::Impl::OnRemoteDescriptionSet(GstPromise* promise, bool offer) {
    bool replied = false;
    const std::string error = ReplyError(ReplyOf(promise, &replied));
    gst_promise_unref(promise);
    if (!replied) {
        return;
    }
    if (!error.empty()) {
        std::lock_guard lock(callbackMutex);
        if (onRemoteDescriptionError) {
            onRemoteDescriptionError(error);
        }
        return;
    }
    if (!offer) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        if (closed) {
            return;
        }
    }
    GstPromise* created = NewPromise(shared_from_this(), [this](GstPromise* p) {
        OnDescriptionCreated(p, GST_WEBRTC_SDP_TYPE_ANSWER);
    });
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, created);
}

void PeerConnection::Impl::HandleCandidate(guint mline, const gchar* candidate) {
    if (candidate == nullptr || *candidate == '\0') {
        return;  // end of candidates
    }
    std::string mid = "0";
    {
        std::lock_guard lock(mutex);
        if (mline < localMids.size() && !localMids[mline].empty()) {
            mid = localMids[mline];
        }
    }
    std::string text = candidate;
    if (text.rfind("a=", 0) == 0) {
        text.erase(0, 2);
    }
    std::lock_guard lock(callbackMutex);
    if (onLocalCandidate) {
        onLocalCandidate(text, mid);
    }
}

void PeerConnection::Impl::HandleStateNotify() {
    GstWebRTCPeerConnectionState gstState = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &gstState, nullptr);
    ReportState(static_cast<PeerState>(gstState));
}

void PeerConnection::Impl::ReportState(PeerState next) {
    {
        std::lock_guard lock(mutex);
        // After a rejected certificate the connection stays failed, whatever webrtcbin says.
        if (state == next || (peer == Peer::kRejected && next != PeerState::kFailed) ||
            state == PeerState::kFailed) {
            return;
        }
        state = next;
    }
    std::lock_guard lock(callbackMutex);
    if (onStateChange) {
        onStateChange(next);
    }
}

PeerConnection::Impl::Peer PeerConnection::Impl::RequestPeerCheck() {
    std::lock_guard lock(mutex);
    if (peer == Peer::kUnchecked && !closed) {
        peer = Peer::kChecking;
        // webrtcbin may hold its own lock while it signals; reading its transports there would
        // deadlock, so the check runs on our thread.
        auto self = shared_from_this();
        worker->Post([self] { self->RunPeerCheck(); });
    }
    return peer;
}

void PeerConnection::Impl::RunPeerCheck() {
    std::string algorithm;
    std::vector<std::uint8_t> expected;
    {
        std::lock_guard lock(mutex);
        algorithm = remote.fingerprintAlgorithm;
        expected = remote.fingerprint;
    }
    std::string pem;
    GObject* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp != nullptr) {
        GObject* dtls = nullptr;
        g_object_get(sctp, "transport", &dtls, nullptr);
        if (dtls != nullptr) {
            gchar* certificate = nullptr;
            g_object_get(dtls, "remote-certificate", &certificate, nullptr);
            if (certificate != nullptr) {
                pem = certificate;
                g_free(certificate);
            }
            g_object_unref(dtls);
        }
        g_object_unref(sctp);
    }
    std::vector<std::uint8_t> actual;
    const bool match = !pem.empty() && !expected.empty() &&
                       CertificateDigest(pem, algorithm, &actual) && actual == expected;
    std::vector<std::shared_ptr<DataChannel::Impl>> waiting;
    {
        std::lock_guard lock(mutex);
        peer = match ? Peer::kVerified : Peer::kRejected;
        waiting = channels;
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
            gst_webrtc_data_channel_close(channel->channel);
        }
    }
}

std::uint64_t PeerConnection::Impl::RemoteMaxMessageSize() const {
    std::lock_guard lock(mutex);
    // Without the attribute a peer accepts 64 KiB.
    return remote.maxMessageSize.value_or(65536);
}

std::shared_ptr<DataChannel::Impl> PeerConnection::Impl::Wrap(GstWebRTCDataChannel* channel) {
    auto impl = std::make_shared<DataChannel::Impl>();
    impl->connection = weak_from_this();
    impl->channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
    impl->worker = worker;
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    impl->label = label != nullptr ? label : "";
    g_free(label);
    impl->Connect(impl);
    std::lock_guard lock(mutex);
    channels.push_back(impl);
    return impl;
}

void PeerConnection::Impl::HandleIncomingChannel(GstWebRTCDataChannel* channel) {
    {
        std::lock_guard lock(callbackMutex);
        if (!onDataChannel) {
            return;
        }
    }
    auto impl = Wrap(channel);
    // The channel may already be open when webrtcbin hands it over.
    GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &ready, nullptr);
    if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        impl->HandleOpen();
    }
    std::lock_guard lock(callbackMutex);
    if (onDataChannel) {
        onDataChannel(std::make_shared<DataChannel>(impl));
    }
}

void PeerConnection::Impl::Teardown() {
    std::vector<std::shared_ptr<DataChannel::Impl>> open;
    std::vector<SignalHandler> list;
    {
        std::lock_guard lock(mutex);
        open.swap(channels);
        list.swap(handlers);
    }
    for (auto& channel : open) {
        channel->Disconnect();
        bool requested = false;
        {
            std::lock_guard lock(channel->mutex);
            requested = channel->closeRequested;
            channel->closeRequested = true;
        }
        // A second close while the first is under way cuts the closing handshake short.
        if (!requested) {
            gst_webrtc_data_channel_close(channel->channel);
        }
    }
    // Give the closing handshake a moment to leave before the transport stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (auto& channel : open) {
        for (;;) {
            GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(channel->channel, "ready-state", &ready, nullptr);
            if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED ||
                std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (const auto& handler : list) {
        if (g_signal_handler_is_connected(handler.instance, handler.id)) {
            g_signal_handler_disconnect(handler.instance, handler.id);
        }
    }
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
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
    d_->config = config;
    d_->log = std::move(log);
    d_->worker = Worker::Start();
    if (!d_->Start()) {
        d_->ReportState(PeerState::kFailed);
    }
}

PeerConnection::~PeerConnection() {
    Close();
    if (callbackDepth == 0 && !d_->worker->OnWorkerThread()) {
        d_->worker->WaitFinished(std::chrono::seconds(5));
    }
}

void PeerConnection::OnLocalDescription(
    std::function<void(const std::string&, const std::string&)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onLocalDescription = std::move(callback);
}

void PeerConnection::OnLocalCandidate(
    std::function<void(const std::string&, const std::string&)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onLocalCandidate = std::move(callback);
}

void PeerConnection::OnStateChange(std::function<void(PeerState)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onStateChange = std::move(callback);
}

void PeerConnection::OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onDataChannel = std::move(callback);
}

void PeerConnection::OnRemoteDescriptionError(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(d_->callbackMutex);
    d_->onRemoteDescriptionError = std::move(callback);
}

void PeerConnection::ResetCallbacks() {
    std::lock_guard lock(d_->callbackMutex);
    d_->log = nullptr;
    d_->onLocalDescription = nullptr;
    d_->onLocalCandidate = nullptr;
    d_->onStateChange = nullptr;
    d_->onDataChannel = nullptr;
    d_->onRemoteDescriptionError = nullptr;
}

std::shared_ptr<DataChannel> PeerConnection::CreateDataChannel(const std::string& label) {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->closed || d_->webrtc == nullptr) {
            return nullptr;
        }
    }
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(d_->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
    if (channel == nullptr) {
        d_->Log("webrtcbin refused to create the data channel");
        return nullptr;
    }
    auto impl = d_->Wrap(channel);
    g_object_unref(channel);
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
        std::lock_guard lock(d_->mutex);
        if (d_->closed || d_->webrtc == nullptr) {
            *error = "connection closed";
            return false;
        }
        if (d_->remoteSet) {
            *error = "a remote description was already applied";
            return false;
        }
        if (type == "offer") {
            offer = true;
        } else if (type == "answer") {
            offer = false;
        } else if (type.empty()) {
            offer = !d_->offerStarted;
        } else {
            *error = "unsupported description type: " + type;
            return false;
        }
        if (offer && d_->offerStarted) {
            *error = "an offer crossed our own offer";
            return false;
        }
        if (!offer && !d_->offerStarted) {
            *error = "an answer without an offer of ours";
            return false;
        }
    }
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) {
        *error = "unparsable session description";
        return false;
    }
    {
        std::lock_guard lock(d_->mutex);
        d_->remote = std::move(info);
        d_->remoteSet = true;
    }
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise = NewPromise(
        d_, [impl = d_.get(), offer](GstPromise* p) { impl->OnRemoteDescriptionSet(p, offer); });
    g_signal_emit_by_name(d_->webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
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
        std::lock_guard lock(d_->mutex);
        if (d_->closed || d_->webrtc == nullptr) {
            *error = "connection closed";
            return false;
        }
        if (!d_->remoteSet) {
            *error = "no remote description";
            return false;
        }
        if (mid.empty()) {
            index = static_cast<guint>(d_->remote.applicationIndex);
        } else {
            const auto& mids = d_->remote.mids;
            const auto found = std::find(mids.begin(), mids.end(), mid);
            if (found == mids.end()) {
                *error = "unknown mid: " + mid;
                return false;
            }
            index = static_cast<guint>(found - mids.begin());
        }
    }
    g_signal_emit_by_name(d_->webrtc, "add-ice-candidate", index, normalized.c_str());
    return true;
}

PeerState PeerConnection::State() const {
    std::lock_guard lock(d_->mutex);
    return d_->state;
}

void PeerConnection::Close() {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->closed) {
            return;
        }
        d_->closed = true;
    }
    ResetCallbacks();
    auto impl = d_;
    d_->worker->Post([impl] { impl->Teardown(); }, true);
}

}  // namespace vesta::transfer::webrtc
