// The GLib signal trampolines and promise answers of the adapter: how webrtcbin's and the data
// channels' signals reach PeerConnection::Impl and DataChannel::Impl. Each handler holds its
// owner weakly, so a late signal finds it gone instead of reaching freed memory; each counts
// as an adapter callback on its thread while it runs.

#include <nice/agent.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "transfer/webrtc/PeerConnection_p.h"

namespace vesta::transfer::webrtc {
namespace {

// Depth of adapter callbacks on this thread.
thread_local int callbackDepth = 0;

class CallbackScope {
public:
    CallbackScope() { ++callbackDepth; }
    ~CallbackScope() { --callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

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

void OnGatheringState(GObject* /*object*/, GParamSpec* /*pspec*/, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->HandleGatheringNotify();
    }
}

// "udp 127.0.0.1:5000", "tcp-active 10.0.0.2:9": the candidate's transport and address.
std::string CandidateText(const NiceCandidate* candidate) {
    if (candidate == nullptr) {
        return "?";
    }
    const char* transport = "udp";
    switch (candidate->transport) {
        case NICE_CANDIDATE_TRANSPORT_TCP_ACTIVE:
            transport = "tcp-active";
            break;
        case NICE_CANDIDATE_TRANSPORT_TCP_PASSIVE:
            transport = "tcp-passive";
            break;
        case NICE_CANDIDATE_TRANSPORT_TCP_SO:
            transport = "tcp-so";
            break;
        default:
            break;
    }
    gchar address[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&candidate->addr, address);
    return std::string(transport) + " " + address + ":" +
           std::to_string(nice_address_get_port(&candidate->addr));
}

void OnSelectedPair(NiceAgent* /*agent*/, guint /*stream*/, guint /*component*/,
                    NiceCandidate* local, NiceCandidate* remote, gpointer data) {
    CallbackScope scope;
    if (auto self = Lock<ConnImpl>(data)) {
        self->HandleSelectedPair(CandidateText(local), CandidateText(remote));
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
        self->HandleError(ErrorText(error, ""));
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

// Every message of the pipeline's bus passes here and goes no further. A sync handler that
// drops a message owns it: each one holds a reference to the element that posted it (the
// pipeline, webrtcbin, its ICE and DTLS elements), so a message kept would keep that element, and
// with it the ICE agent's sockets and thread, alive after the teardown.
GstBusSyncReply OnBusMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    const MessageRef dropped(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (auto self = Lock<ConnImpl>(data)) {
            Error error;
            gst_message_parse_error(message, error.Out(), nullptr);
            self->Log("webrtcbin error: " + error.Text("unknown"));
        }
    }
    return GST_BUS_DROP;
}

void DeleteBusBox(gpointer data) {
    delete static_cast<std::weak_ptr<ConnImpl>*>(data);
}

// Connects each (signal, callback) of instance to a weak box of owner and records the handler.
template <typename T>
void Connect(gpointer instance, const std::shared_ptr<T>& owner,
             std::initializer_list<std::pair<const char*, GCallback>> signals) {
    for (const auto& [name, callback] : signals) {
        const gulong id = g_signal_connect_data(instance, name, callback, NewWeakBox(owner),
                                                DeleteWeakBox<T>, GConnectFlags(0));
        std::lock_guard lock(owner->mutex_);
        owner->handlers_.push_back({instance, id});
    }
}

// Promise answers carry a strong reference: the connection stays until webrtcbin answers.
struct PromiseContext {
    std::shared_ptr<ConnImpl> connection;
    std::function<void(GstPromise*)> run;
};

}  // namespace

bool InAdapterCallback() {
    return callbackDepth > 0;
}

void DisconnectSignals(const std::vector<SignalHandler>& handlers) {
    for (const auto& handler : handlers) {
        if (g_signal_handler_is_connected(handler.instance, handler.id)) {
            g_signal_handler_disconnect(handler.instance, handler.id);
        }
    }
}

GstPromise* NewPromise(std::shared_ptr<PeerConnection::Impl> connection,
                       std::function<void(GstPromise*)> run) {
    auto* context = new PromiseContext{std::move(connection), std::move(run)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            CallbackScope scope;
            static_cast<PromiseContext*>(data)->run(promise);
        },
        context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

void DataChannel::Impl::ConnectSignals(const std::shared_ptr<Impl>& self) {
    Connect(channel_.get(), self,
            {
                {"on-open", G_CALLBACK(OnChannelOpen)},
                {"on-close", G_CALLBACK(OnChannelClose)},
                {"on-error", G_CALLBACK(OnChannelError)},
                {"on-message-data", G_CALLBACK(OnChannelData)},
                {"on-message-string", G_CALLBACK(OnChannelString)},
                {"on-buffered-amount-low", G_CALLBACK(OnChannelLow)},
            });
}

void PeerConnection::Impl::ConnectSignals(const std::shared_ptr<Impl>& self) {
    Connect(webrtc_, self,
            {
                {"on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded)},
                {"on-ice-candidate", G_CALLBACK(OnIceCandidate)},
                {"notify::connection-state", G_CALLBACK(OnConnectionState)},
                {"notify::ice-gathering-state", G_CALLBACK(OnGatheringState)},
                {"on-data-channel", G_CALLBACK(OnDataChannelSignal)},
            });
    if (agent_ != nullptr) {
        Connect(agent_, self, {{"new-selected-pair-full", G_CALLBACK(OnSelectedPair)}});
    }
    GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), OnBusMessage, new std::weak_ptr<Impl>(self), DeleteBusBox);
}

}  // namespace vesta::transfer::webrtc
