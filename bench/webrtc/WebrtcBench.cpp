// 64 MiB over one data channel on loopback: through our peer session (certificate check, size
// checks, callback locks, flow control by WaitBufferedBelow) and through a bare pair of webrtcbin
// elements wired directly, with the same 262144-byte messages and the same 1 MiB / 512 KiB flow
// control. Reports throughput, process CPU time and time until both channel ends are open.

#define GST_USE_UNSTABLE_API
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/PeerSession.h"
#include "transfer/webrtc/SdpText.h"

namespace {

constexpr std::size_t kChunk = 262144;
// A whole number of messages: 67108864 / 262144 = 256. Both send loops step by kChunk and count on
// hitting the total exactly, as Sink waits for this many bytes.
constexpr std::size_t kTotal = 64u << 20;
constexpr std::uint64_t kCeiling = 1048576;

// CPU time of the whole process, so it covers both ends of the connection and the library threads,
// not just the thread that sends.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts received bytes; wakes the waiter once all have arrived.
struct Sink {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t bytes = 0;
    void Add(std::size_t n) {
        // The count changes under the mutex that Wait holds while testing it, so the last message
        // cannot slip in between the test and the sleep unnoticed.
        std::lock_guard lock(mutex);
        bytes += n;
        if (bytes >= kTotal) {
            done.notify_all();
        }
    }
    bool Wait() {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so bytes that all arrived before this call
        // return true at once. After 120 seconds without the full count the result is false.
        return done.wait_for(lock, std::chrono::seconds(120), [this] { return bytes >= kTotal; });
    }
};

struct Result {
    // The time runs from just before the first send until the receiver has counted the last byte;
    // openMs covers the connection set-up before that. ok stays false on every early return, and
    // the figures are then not used.
    double seconds = 0;
    double cpu = 0;
    double openMs = 0;
    bool ok = false;
};

// ----- ours ----------------------------------------------------------------------------------

struct Direct : vesta::transfer::SignalingSink {
    // Weak, so that the signaling link does not keep the session it feeds alive. While it is empty
    // or the session is gone, descriptions and candidates are dropped silently.
    std::weak_ptr<vesta::transfer::PeerSession> to;
    void SendDescription(const std::string& type, const std::string& sdp) override {
        if (auto s = to.lock()) {
            s->OnRemoteDescription(type, sdp);
        }
    }
    void SendCandidate(const std::string& candidate, const std::string& mid) override {
        if (auto s = to.lock()) {
            s->OnRemoteCandidate(candidate, mid);
        }
    }
};

Result RunOurs() {
    using vesta::transfer::PeerSession;
    vesta::transfer::Config config;
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = kCeiling;
    // The sink and both links are declared before the sessions that point to them, so they are
    // destroyed after them.
    Sink sink;
    Direct toReceiver;
    Direct toSender;
    PeerSession::Handlers receiving;
    receiving.onBinary = [&sink](const std::byte*, size_t n) { sink.Add(n); };
    const auto start = std::chrono::steady_clock::now();
    auto sender = std::make_shared<PeerSession>(config, PeerSession::kSender, &toReceiver,
                                                PeerSession::Handlers{});
    auto receiver =
        std::make_shared<PeerSession>(config, PeerSession::kReceiver, &toSender, receiving);
    // Both links must be set before StartOffer: an offer sent through an empty weak pointer would
    // be lost and the channel would never open.
    toReceiver.to = receiver;
    toSender.to = sender;
    sender->StartOffer();
    Result r;
    // The limits apply one after the other, so a failing connection can take up to 40 seconds to
    // give up.
    if (!sender->WaitOpen(20) || !receiver->WaitOpen(20)) {
        return r;
    }
    const auto open = std::chrono::steady_clock::now();
    r.openMs = std::chrono::duration<double, std::milli>(open - start).count();
    std::vector<std::byte> chunk(kChunk, std::byte{0x5a});
    const double cpu = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
        // Waits up to 30 seconds for the send buffer to drain before each message. A timeout or a
        // refused send ends the run with ok still false.
        if (!sender->WaitBufferedBelow(kCeiling, 30) ||
            !sender->SendBinary(chunk.data(), chunk.size())) {
            return r;
        }
    }
    // The clock stops when the receiver has everything, not when the last message is queued,
    // because about a megabyte may still sit in the send buffer at that point.
    r.ok = sink.Wait();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu;
    // Closing comes after the figures are taken, so teardown counts in neither the time nor the
    // CPU use.
    sender->Close();
    receiver->Close();
    return r;
}

// ----- bare webrtcbin ------------------------------------------------------------------------

struct Bare {
    // This side owns the pipeline, which in turn owns bin, and one reference to channel. peer and
    // sink are borrowed and must be set before negotiation starts, since the callbacks use them.
    GstElement* pipe = nullptr;
    GstElement* bin = nullptr;
    Bare* peer = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    Sink* sink = nullptr;

    Bare() {
        pipe = gst_pipeline_new(nullptr);
        bin = gst_element_factory_make("webrtcbin", nullptr);
        gst_bin_add(GST_BIN(pipe), bin);
        g_object_set(bin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        GObject* ice = nullptr;
        // Both g_object_get calls return a new reference, released below once the agent has been
        // set up.
        g_object_get(bin, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        // Port mapping is off, and naming one local address keeps the agent from gathering on all
        // the interfaces of the machine. Both must be set before the descriptions are exchanged,
        // as that starts the gathering.
        g_object_set(agent, "upnp", FALSE, nullptr);
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
        g_object_unref(ice);
        g_signal_connect(bin, "on-ice-candidate",
                         G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, Bare* self) {
                             // A null or empty candidate carries no address and is not passed on.
                             // The others go straight into the peer's element, in place of a
                             // signaling server.
                             if (candidate != nullptr && *candidate != '\0') {
                                 g_signal_emit_by_name(self->peer->bin, "add-ice-candidate", mline,
                                                       candidate);
                             }
                         }),
                         this);
        g_signal_connect(bin, "on-data-channel",
                         G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, Bare* self) {
                             // This runs on the answering side, where the signal only lends the
                             // channel; the extra reference is the one that Attach keeps and the
                             // destructor drops.
                             self->Attach(GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)));
                             // The side is marked open here as well, so WaitOpen does not depend
                             // on an on-open signal that may have come before Attach connected its
                             // handler.
                             self->SetOpen();
                         }),
                         this);
        gst_element_set_state(pipe, GST_STATE_PLAYING);
    }
    ~Bare() {
        // GStreamer requires an element to be in the NULL state before its last reference goes;
        // this also stops the pipeline while the object that the callbacks point to still exists.
        gst_element_set_state(pipe, GST_STATE_NULL);
        if (channel != nullptr) {
            g_object_unref(channel);
        }
        gst_object_unref(pipe);
    }
    void SetOpen() {
        // May run twice on the answering side, from on-data-channel and from on-open; the flag
        // only ever goes to true, so the repeat does no harm.
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Attach(GstWebRTCDataChannel* ch) {
        // Takes over the caller's reference without adding one. The offering side passes the
        // channel it got from create-data-channel, the answering side one it has referenced
        // itself.
        channel = ch;
        // The low signal comes at 524288 bytes, half the ceiling, so a sender that was held back
        // wakes with room for several messages rather than one.
        g_object_set(channel, "buffered-amount-low-threshold", guint64{kCeiling / 2}, nullptr);
        g_signal_connect(channel, "on-open",
                         G_CALLBACK(+[](GstWebRTCDataChannel*, Bare* self) { self->SetOpen(); }),
                         this);
        g_signal_connect(
            channel, "on-buffered-amount-low",
            G_CALLBACK(+[](GstWebRTCDataChannel*, Bare* self) { self->changed.notify_all(); }),
            this);
        g_signal_connect(channel, "on-message-data",
                         G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, Bare* self) {
                             // Only the answering side is given a sink, so the offering side
                             // ignores incoming data.
                             if (self->sink != nullptr) {
                                 self->sink->Add(g_bytes_get_size(bytes));
                             }
                         }),
                         this);
    }
    // Applies a description created by this side and hands it to the peer.
    static void OnCreated(GstPromise* promise, Bare* self, GstWebRTCSDPType type) {
        // The reply belongs to the promise, but gst_structure_get hands out a copy of the
        // description, so the promise can be released before the copy is used.
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* desc = nullptr;
        gst_structure_get(reply, type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer",
                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        gst_promise_unref(promise);
        // Without the attribute each side assumes 64 KiB and refuses the 256 KiB messages.
        gchar* text = gst_sdp_message_as_text(desc->sdp);
        const std::string sdp = vesta::transfer::webrtc::SetMaxMessageSize(text, 524288);
        g_free(text);
        gst_webrtc_session_description_free(desc);
        GstSDPMessage* local = nullptr;
        GstSDPMessage* remote = nullptr;
        // The text is parsed twice because each session description takes ownership of its
        // message, and the local and the remote one are freed separately.
        gst_sdp_message_new_from_text(sdp.c_str(), &local);
        gst_sdp_message_new_from_text(sdp.c_str(), &remote);
        GstWebRTCSessionDescription* mine = gst_webrtc_session_description_new(type, local);
        GstWebRTCSessionDescription* theirs = gst_webrtc_session_description_new(type, remote);
        g_signal_emit_by_name(self->bin, "set-local-description", mine, nullptr);
        if (type == GST_WEBRTC_SDP_TYPE_OFFER) {
            Bare* peer = self->peer;
            // The answer may be created only once the offer has been applied, so the steps are
            // chained through promises: set-remote-description, then create-answer, then OnCreated
            // again with the answerer as self. That second pass takes the other branch, which
            // starts nothing further, and so ends the chain.
            GstPromise* applied = gst_promise_new_with_change_func(
                [](GstPromise* p, gpointer data) {
                    gst_promise_unref(p);
                    auto* answerer = static_cast<Bare*>(data);
                    g_signal_emit_by_name(answerer->bin, "create-answer", nullptr,
                                          gst_promise_new_with_change_func(
                                              [](GstPromise* q, gpointer d) {
                                                  OnCreated(q, static_cast<Bare*>(d),
                                                            GST_WEBRTC_SDP_TYPE_ANSWER);
                                              },
                                              answerer, nullptr));
                },
                peer, nullptr);
            g_signal_emit_by_name(peer->bin, "set-remote-description", theirs, applied);
        } else {
            // Here self is the answerer and its peer the offerer; with this the exchange of
            // descriptions is complete.
            g_signal_emit_by_name(self->peer->bin, "set-remote-description", theirs, nullptr);
        }
        gst_webrtc_session_description_free(mine);
        gst_webrtc_session_description_free(theirs);
    }
    bool WaitOpen() {
        std::unique_lock lock(mutex);
        // The predicate makes the wait ignore the buffer signals, which share this condition
        // variable, and return at once if the channel is already open.
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
};

Result RunBare() {
    Result r;
    Sink sink;
    const auto start = std::chrono::steady_clock::now();
    auto offerer = std::make_unique<Bare>();
    auto answerer = std::make_unique<Bare>();
    // Each side must know its peer before create-offer, because the candidate and description
    // callbacks reach through this pointer.
    offerer->peer = answerer.get();
    answerer->peer = offerer.get();
    answerer->sink = &sink;
    GstWebRTCDataChannel* channel = nullptr;
    // The channel has to exist before the offer is created; without it the offer would describe no
    // data channel to negotiate.
    g_signal_emit_by_name(offerer->bin, "create-data-channel", "shared-channel", nullptr, &channel);
    offerer->Attach(channel);
    g_signal_emit_by_name(offerer->bin, "create-offer", nullptr,
                          gst_promise_new_with_change_func(
                              [](GstPromise* p, gpointer d) {
                                  Bare::OnCreated(p, static_cast<Bare*>(d),
                                                  GST_WEBRTC_SDP_TYPE_OFFER);
                              },
                              offerer.get(), nullptr));
    if (!offerer->WaitOpen() || !answerer->WaitOpen()) {
        return r;
    }
    r.openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // One zero-filled block serves all 256 sends. Sending does not take the reference held here,
    // so it is released once after the loop, or on the failure path.
    GBytes* chunk = g_bytes_new_take(g_malloc0(kChunk), kChunk);
    const double cpu = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
        for (;;) {
            guint64 buffered = 0;
            g_object_get(channel, "buffered-amount", &buffered, nullptr);
            // A message goes out while at most 1048576 bytes, four messages, are queued, so the
            // queue can reach five messages or 1310720 bytes.
            if (buffered <= kCeiling) {
                break;
            }
            std::unique_lock lock(offerer->mutex);
            // The low signal notifies without taking the mutex, so it can fall between reading the
            // amount and going to sleep. The 100 ms limit bounds that wait, and the loop then
            // reads the amount again.
            offerer->changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (!gst_webrtc_data_channel_send_data_full(channel, chunk, nullptr)) {
            g_bytes_unref(chunk);
            return r;
        }
    }
    g_bytes_unref(chunk);
    r.ok = sink.Wait();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu;
    return r;
}

void Report(benchmark::State& state, Result (*run)()) {
    double seconds = 0;
    double cpu = 0;
    double openMs = 0;
    for (auto _ : state) {
        const Result r = run();
        // Returning here also skips the counters below, which would otherwise divide by a time of
        // zero when the first run fails.
        if (!r.ok) {
            state.SkipWithError("the transfer did not complete");
            return;
        }
        // Only the transfer time is given to the benchmark library; the connection set-up shows up
        // in open_ms alone.
        state.SetIterationTime(r.seconds);
        seconds += r.seconds;
        cpu += r.cpu;
        openMs += r.openMs;
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kTotal));
    // Total data over total time, not the mean of the rates: three runs taking 1.5 seconds
    // together give 64 * 3 / 1.5 = 128 MiB per second.
    state.counters["MiB_per_s"] = (kTotal / 1048576.0) * n / seconds;
    state.counters["cpu_s_per_64MiB"] = cpu / n;
    state.counters["open_ms"] = openMs / n;
}

void BM_PeerSession(benchmark::State& state) {
    Report(state, RunOurs);
}
void BM_BareWebrtcbin(benchmark::State& state) {
    Report(state, RunBare);
}

// Bare and ours taking turns, so that a busy machine weighs on both alike; the time is ours.
void BM_Alternating(benchmark::State& state) {
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        const Result b = RunBare();
        const Result o = RunOurs();
        if (!b.ok || !o.ok) {
            state.SkipWithError("a transfer did not complete");
            return;
        }
        bare += b.seconds;
        ours += o.seconds;
        state.SetIterationTime(o.seconds);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_MiB_per_s"] = (kTotal / 1048576.0) * n / ours;
    state.counters["bare_MiB_per_s"] = (kTotal / 1048576.0) * n / bare;
    // Both sides moved the same amount, so the ratio of times is the ratio of speeds: 1.0 s bare
    // against 1.25 s ours gives 0.8, meaning ours reaches 80% of the bare speed.
    state.counters["ours_over_bare"] = bare / ours;
}

// The iteration counts are fixed because the manual time leaves out the connection set-up, so a
// count chosen from it could make the real run far longer.
BENCHMARK(BM_BareWebrtcbin)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSession)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alternating)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // GStreamer must be initialised before any element is made, and it removes its own options
    // from argv before the benchmark library reads the rest.
    gst_init(&argc, &argv);
    // Set before any session exists. It concerns our sessions; the bare pair names its loopback
    // address in its own constructor.
    vesta::transfer::webrtc::SetHostCandidateAddress("127.0.0.1");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
