// The data channels of a peer connection: their handle, and the events webrtcbin reports for
// them, held back until the peer's certificate has been checked and until a callback is set.

#include <memory>
#include <string>
#include <utility>

#include "transfer/webrtc/PeerConnection_p.h"

namespace vesta::transfer::webrtc {

// ----- DataChannel::Impl ---------------------------------------------------------------------

DataChannel::Impl::~Impl() {
    DisconnectSignals();
}

// Takes the list out under mutex_ and disconnects after letting the lock go, so GLib is not called
// with mutex_ held. A second call finds an empty list.
void DataChannel::Impl::DisconnectSignals() {
    std::vector<SignalHandler> list;
    {
        std::lock_guard lock(mutex_);
        list.swap(handlers_);
    }
    webrtc::DisconnectSignals(list);
}

void DataChannel::Impl::HandleOpen() {
    auto pc = connection_.lock();
    if (!pc) {
        return;
    }
    std::lock_guard lock(callbackMutex_);
    if (released_) {
        DeliverOpen();
        return;
    }
    // Set before the check is asked for, so that a Release(true) from here on finds the open event
    // to deliver.
    openHeld_ = true;
    // webrtcbin reports the channel open without having checked who is at the other end.
    const auto peer = pc->RequestPeerCheck();
    if (peer == PeerConnection::Impl::Peer::kVerified) {
        Release(true);
    }
}

// Called with callbackMutex_ held.
void DataChannel::Impl::DeliverOpen() {
    {
        std::lock_guard lock(mutex_);
        // An open that comes after the close, or a second one, is not reported.
        if (opened_ || closed_) {
            return;
        }
        opened_ = true;
    }
    if (!onOpen_()) {
        openPending_ = true;
    }
}

// Called with callbackMutex_ held.
void DataChannel::Impl::DeliverMessage(const std::byte* data, std::size_t length, bool binary) {
    if (!onMessage_(data, length, binary)) {
        Keep(&messagesPending_, &messagesPendingBytes_, data, length, binary,
             "before its message callback was set");
    }
}

// Copies the message, since data is only borrowed from the signal. The two queues have separate
// byte totals but share overflowed_, so one overflow ends keeping for both. The count limit also
// bounds empty messages, which add nothing to *bytes; a message that brings the total exactly to
// kMaxKeptBytes is still kept.
void DataChannel::Impl::Keep(std::deque<Message>* queue, std::size_t* bytes, const std::byte* data,
                             std::size_t length, bool binary, const char* what) {
    if (overflowed_) {
        return;
    }
    if (queue->size() < kMaxKeptMessages && *bytes + length <= kMaxKeptBytes) {
        queue->emplace_back(std::vector<std::byte>(data, data + length), binary);
        *bytes += length;
        return;
    }
    // A peer that floods the channel before anyone reads it: stop keeping anything.
    overflowed_ = true;
    // This can run from inside Release's loop over held_, by way of DeliverMessage. That loop has
    // already moved its message out and reduced heldBytes_, so clearing here just ends it.
    held_.clear();
    heldBytes_ = 0;
    messagesPending_.clear();
    messagesPendingBytes_ = 0;
    if (auto pc = connection_.lock()) {
        pc->Log(std::string("data channel: more than ") + std::to_string(kMaxKeptMessages) +
                " messages or " + std::to_string(kMaxKeptBytes) + " bytes arrived " + what +
                "; closing it");
    }
    HandleError(kQueueOverflowError);
    bool requested = false;
    {
        // Shares closeRequested_ with DataChannel::Close, so the close is posted once whichever
        // comes first, and IsOpen turns false at once.
        std::lock_guard lock(mutex_);
        requested = closeRequested_;
        closeRequested_ = true;
    }
    if (!requested) {
        // Closing takes webrtcbin's locks: not on this, a GStreamer thread.
        std::shared_ptr<GstWebRTCDataChannel> channel(
            static_cast<GstWebRTCDataChannel*>(g_object_ref(channel_.get())),
            [](GstWebRTCDataChannel* c) { g_object_unref(c); });
        // The task owns a reference to the channel itself, so it can run after this Impl is gone.
        tasks_->Post([channel] { gst_webrtc_data_channel_close(channel.get()); });
    }
}

// Ends the holding back of open and messages. With false, what was held is dropped and released_
// stays false, so later ones are held again until a Release(true). Errors and the close event do
// not wait for this.
void DataChannel::Impl::Release(bool verified) {
    std::lock_guard lock(callbackMutex_);
    if (released_) {
        return;
    }
    if (!verified) {
        openHeld_ = false;
        held_.clear();
        heldBytes_ = 0;
        return;
    }
    // Other threads' events wait on callbackMutex_ until the loop below is done, then go out
    // directly, behind the held ones. The open event goes first, then messages in order of
    // arrival; held messages of 3 and 5 bytes take heldBytes_ from 8 to 5 to 0.
    released_ = true;
    if (openHeld_) {
        openHeld_ = false;
        DeliverOpen();
    }
    while (!held_.empty()) {
        auto message = std::move(held_.front());
        held_.pop_front();
        heldBytes_ -= message.first.size();
        DeliverMessage(message.first.data(), message.first.size(), message.second);
    }
}

void DataChannel::Impl::HandleClosed() {
    {
        // mutex_ is released before callbackMutex_ is taken: DeliverOpen nests them the other way
        // round, and both orders together could deadlock. It also leaves the callback free to call
        // IsOpen or Close, which lock mutex_.
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
    }
    std::lock_guard lock(callbackMutex_);
    if (!onClosed_()) {
        closedPending_ = true;
    }
}

void DataChannel::Impl::HandleError(const std::string& text) {
    std::lock_guard lock(callbackMutex_);
    // Without a callback only the first error is kept; later ones are dropped until OnError has
    // collected it.
    if (!onError_(text) && !errorPending_) {
        errorPending_ = text;
    }
}

void DataChannel::Impl::HandleMessage(const std::byte* data, std::size_t length, bool binary) {
    auto pc = connection_.lock();
    if (!pc) {
        return;
    }
    std::lock_guard lock(callbackMutex_);
    if (released_) {
        DeliverMessage(data, length, binary);
        return;
    }
    // Queued before the check is asked for, so that Release delivers this message in its turn,
    // after any older ones.
    Keep(&held_, &heldBytes_, data, length, binary, "before the peer's certificate was checked");
    if (pc->RequestPeerCheck() == PeerConnection::Impl::Peer::kVerified) {
        Release(true);
    }
}

void DataChannel::Impl::HandleBufferedAmountLow() {
    // Not remembered when the slot is empty, unlike the other events.
    onBufferedAmountLow_();
}

// ----- DataChannel ---------------------------------------------------------------------------

DataChannel::DataChannel(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}

DataChannel::~DataChannel() = default;

std::string DataChannel::Label() const {
    return d_->label_;
}

bool DataChannel::IsOpen() const {
    std::lock_guard lock(d_->mutex_);
    // opened_ is set by DeliverOpen, which runs only after the peer check has passed. Until then
    // this is false, and sends are refused, even if webrtcbin already has the channel open.
    return d_->opened_ && !d_->closed_ && !d_->closeRequested_;
}

std::uint64_t DataChannel::BufferedAmount() const {
    guint64 amount = 0;
    g_object_get(d_->channel_.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

void DataChannel::SetBufferedAmountLowThreshold(std::uint64_t threshold) {
    // g_object_set reads its values as C varargs, so the argument must have exactly the property's
    // 64-bit type.
    g_object_set(d_->channel_.get(), "buffered-amount-low-threshold", guint64{threshold}, nullptr);
}

namespace {

// Why a message of size bytes may not go out on channel now; empty when it may.
std::string SendRefusal(const DataChannel& channel, const DataChannel::Impl& impl,
                        std::size_t size) {
    if (!channel.IsOpen()) {
        return kNotOpenError;
    }
    auto pc = impl.connection_.lock();
    // 0 stands for no limit to apply, also when the connection is gone. With a limit of 65536, a
    // message of 65536 bytes passes and one of 65537 is refused.
    const std::uint64_t limit = pc ? pc->RemoteMaxMessageSize() : 0;
    if (limit != 0 && size > limit) {
        return "message larger than the peer's maximum message size";
    }
    return {};
}

// Why webrtcbin refused a send: a channel it has begun to close (its close event may not have
// reached us yet) is not open any more; anything else keeps webrtcbin's words.
std::string SendError(GstWebRTCDataChannel* channel, const Error& gerror) {
    GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &ready, nullptr);
    return ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN ? gerror.Text("send refused")
                                                       : std::string(kNotOpenError);
}

}  // namespace

bool DataChannel::SendText(const std::string& text, std::string* error) {
    if (std::string refusal = SendRefusal(*this, *d_, text.size()); !refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    Error gerror;
    // The channel can start closing between the IsOpen test above and this call, so a refusal here
    // is still turned into an error text by SendError.
    if (!gst_webrtc_data_channel_send_string_full(d_->channel_.get(), text.c_str(), gerror.Out())) {
        *error = SendError(d_->channel_.get(), gerror);
        return false;
    }
    return true;
}

bool DataChannel::SendBinary(const std::byte* data, std::size_t length, std::string* error) {
    if (std::string refusal = SendRefusal(*this, *d_, length); !refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    // g_bytes_new copies the data, so the caller may reuse its buffer as soon as this returns.
    const BytesRef bytes(g_bytes_new(data, length));
    Error gerror;
    if (!gst_webrtc_data_channel_send_data_full(d_->channel_.get(), bytes.get(), gerror.Out())) {
        *error = SendError(d_->channel_.get(), gerror);
        return false;
    }
    return true;
}

// Returns without waiting for the close. IsOpen is false from here on, while the OnClosed callback
// follows only when webrtcbin reports the close.
void DataChannel::Close() {
    {
        std::lock_guard lock(d_->mutex_);
        if (d_->closeRequested_) {
            return;
        }
        d_->closeRequested_ = true;
    }
    // Closing takes webrtcbin's locks; never do that on a thread GStreamer may be waiting on.
    auto impl = d_;
    // The captured impl keeps the channel alive until the task has run, even if this handle is
    // destroyed first.
    d_->tasks_->Post([impl] { gst_webrtc_data_channel_close(impl->channel_.get()); });
}

namespace {

// Sets slot to callback and, when its event came while the slot was empty (*pending), delivers
// it now. The caller holds the slot's lock, which also guards *pending.
void SetAndDeliverPending(CallbackSlot<void()>& slot, bool* pending,
                          std::function<void()> callback) {
    slot.Set(std::move(callback));
    // Setting an empty callback leaves the event pending for the next one. The flag is cleared
    // before the call, so a callback that sets the slot again does not get the same event twice.
    if (*pending && slot.IsSet()) {
        *pending = false;
        slot();
    }
}

}  // namespace

// If the channel opened earlier, callback runs on the caller's thread before this returns.
void DataChannel::OnOpen(std::function<void()> callback) {
    std::lock_guard lock(d_->callbackMutex_);
    SetAndDeliverPending(d_->onOpen_, &d_->openPending_, std::move(callback));
}

void DataChannel::OnClosed(std::function<void()> callback) {
    std::lock_guard lock(d_->callbackMutex_);
    SetAndDeliverPending(d_->onClosed_, &d_->closedPending_, std::move(callback));
}

void DataChannel::OnError(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(d_->callbackMutex_);
    d_->onError_.Set(std::move(callback));
    if (d_->errorPending_ && d_->onError_.IsSet()) {
        // Copied because the reset destroys the stored string before the callback reads it.
        const std::string text = *d_->errorPending_;
        d_->errorPending_.reset();
        d_->onError_(text);
    }
}

void DataChannel::OnMessage(std::function<void(const std::byte*, std::size_t, bool)> callback) {
    std::lock_guard lock(d_->callbackMutex_);
    d_->onMessage_.Set(std::move(callback));
    // Tested anew for each message, since the callback may reset the slot; the rest then stays
    // queued for the next OnMessage. New messages wait on callbackMutex_ meanwhile and so cannot
    // overtake the queued ones.
    while (d_->onMessage_.IsSet() && !d_->messagesPending_.empty()) {
        auto message = std::move(d_->messagesPending_.front());
        d_->messagesPending_.pop_front();
        d_->messagesPendingBytes_ -= message.first.size();
        d_->onMessage_(message.first.data(), message.first.size(), message.second);
    }
}

void DataChannel::OnBufferedAmountLow(std::function<void()> callback) {
    d_->onBufferedAmountLow_.Set(std::move(callback));
}

// Holding the lock across all five resets keeps events of other threads from running between them.
// It waits for a callback running on another thread, so the caller must not hold a lock which that
// callback needs. Pending events are not cleared.
void DataChannel::ResetCallbacks() {
    std::lock_guard lock(d_->callbackMutex_);
    d_->onOpen_.Reset();
    d_->onClosed_.Reset();
    d_->onError_.Reset();
    d_->onMessage_.Reset();
    d_->onBufferedAmountLow_.Reset();
}

}  // namespace vesta::transfer::webrtc
