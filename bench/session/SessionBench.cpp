// Throughput of a whole transfer, SendFile to ReceiveFile of a 50 MiB and a 256 MiB file on
// loopback through the room and signalling stand-in, next to the raw figure of the same run: two
// peer sessions connected directly, moving the same number of bytes as 262144-byte binary
// messages with the same flow control and nothing else (no file, no checksums, no
// acknowledgements). Both figures include setting up the connection. "ratio" is the transfer's
// throughput over the raw one. COFFREL_BENCH_RAW_WORK=1 makes the raw receiver checksum and
// write what it gets; COFFREL_BENCH_PHASES=1 prints when the channels opened.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "tests/transfer/api/TransferStandin.h"
#include "tests/transfer/webrtc/LoopbackPair.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/PeerSession.h"

namespace {

using namespace vesta::transfer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 262144;

vesta::transfer::test::TransferStandin* g_standin = nullptr;
QTemporaryDir* g_dir = nullptr;

Config BenchConfig() {
    Config config;
    config.serverUrl = g_standin != nullptr ? g_standin->httpBase() : std::string();
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = 60;
    config.signalingTimeoutSec = 10;
    config.idleTimeoutSec = 60;
    return config;
}

// Aims a relay, which carries one side's signalling on a thread of its own, at peer.
void Aim(vesta::transfer::testing::Relay& relay, PeerSession* peer) {
    relay.Connect([peer](const std::string& type,
                         const std::string& sdp) { peer->OnRemoteDescription(type, sdp); },
                  [peer](const std::string& candidate, const std::string& mid) {
                      peer->OnRemoteCandidate(candidate, mid);
                  });
}

std::uint64_t SizeOf(int index) {
    return index == 0 ? (50ull << 20) : (256ull << 20);
}

// One raw pass: connect two sessions and move size bytes from the offerer to the answerer.
bool RawPass(std::uint64_t size) {
    const Config config = BenchConfig();
    vesta::transfer::testing::Relay toReceiver;
    vesta::transfer::testing::Relay toSender;
    std::mutex mutex;
    std::condition_variable done;
    std::uint64_t received = 0;
    bool failed = false;

    PeerSession::Handlers receiving;
    static const bool work = qEnvironmentVariableIsSet("COFFREL_BENCH_RAW_WORK");
    QFile sink(g_dir->path() + QStringLiteral("/raw-sink.bin"));
    if (work) {
        sink.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    receiving.onBinary = [&](const std::byte* data, size_t length) {
        if (work) {
            volatile uLong crc =
                crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
            (void)crc;
            sink.write(reinterpret_cast<const char*>(data), static_cast<qint64>(length));
        }
        std::lock_guard lock(mutex);
        received += length;
        if (received >= size) {
            done.notify_all();
        }
    };
    receiving.onFailure = [&](const std::string&) {
        std::lock_guard lock(mutex);
        failed = true;
        done.notify_all();
    };
    auto sender = std::make_shared<PeerSession>(config, PeerSession::kSender, &toReceiver,
                                                PeerSession::Handlers{});
    auto receiver =
        std::make_shared<PeerSession>(config, PeerSession::kReceiver, &toSender, receiving);
    Aim(toReceiver, receiver.get());
    Aim(toSender, sender.get());
    sender->StartOffer();
    const auto start = Clock::now();
    bool ok = sender->WaitOpen(30);
    if (qEnvironmentVariableIsSet("COFFREL_BENCH_PHASES")) {
        std::fprintf(stderr, "raw: open after %.3f s\n",
                     std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::vector<std::byte> chunk(kChunk, std::byte{0x5a});
    for (std::uint64_t sent = 0; ok && sent < size; sent += kChunk) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - sent));
        ok = sender->WaitBufferedBelow(config.maxBufferedAmount, config.idleTimeoutSec) &&
             sender->SendBinary(chunk.data(), length);
    }
    if (ok) {
        std::unique_lock lock(mutex);
        ok = done.wait_for(lock, std::chrono::seconds(120), [&] {
            return received >= size || failed;
        }) && !failed;
    }
    toReceiver.Disconnect();
    toSender.Disconnect();
    sender->Close();
    receiver->Close();
    return ok;
}

QString SourcePath(std::uint64_t size) {
    return g_dir->path() + QStringLiteral("/source-%1.bin").arg(size);
}

bool EnsureSource(std::uint64_t size) {
    const QString path = SourcePath(size);
    if (QFile(path).size() == static_cast<qint64>(size)) {
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t state = 12345;
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<qsizetype>(std::min<std::uint64_t>(left, block.size()));
        for (qsizetype i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            block[i] = static_cast<char>(state >> 24);
        }
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// SendFile to ReceiveFile of one file.
bool RoadPass(std::uint64_t size, std::string* error) {
    const QString out = g_dir->path() + QStringLiteral("/out");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    FileTransfer sending(BenchConfig());
    FileTransfer receiving(BenchConfig());
    std::mutex mutex;
    std::condition_variable coded;
    std::string code;
    Callbacks sendCallbacks;
    sendCallbacks.onCode = [&](const std::string& c) {
        std::lock_guard lock(mutex);
        code = c;
        coded.notify_all();
    };
    const auto start = Clock::now();
    double transferringAt = 0;
    // Phase marks (seconds from the start): sender completed, last byte written, receiver
    // completed.
    std::atomic<double> sentAt{0}, lastByteAt{0}, receivedAt{0};
    const auto since = [start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    sendCallbacks.onStage = [&](Stage stage) {
        if (stage == Stage::kTransferring) {
            transferringAt = since();
        } else if (stage == Stage::kCompleted) {
            sentAt = since();
        }
    };
    Callbacks receiveCallbacks;
    receiveCallbacks.onProgress = [&](std::uint64_t done, std::uint64_t total) {
        if (done == total) {
            lastByteAt = since();
        }
    };
    receiveCallbacks.onStage = [&](Stage stage) {
        if (stage == Stage::kCompleted) {
            receivedAt = since();
        }
    };
    Result sent;
    std::thread sendThread(
        [&] { sent = sending.SendFile(SourcePath(size).toStdString(), sendCallbacks); });
    {
        std::unique_lock lock(mutex);
        coded.wait_for(lock, std::chrono::seconds(30), [&] { return !code.empty(); });
    }
    Result received;
    std::thread receiveThread(
        [&] { received = receiving.ReceiveFile(code, out.toStdString(), receiveCallbacks); });
    receiveThread.join();
    sendThread.join();
    if (!sent.ok || !received.ok || received.size != size) {
        *error = "send: " + sent.error + " / receive: " + received.error;
        return false;
    }
    QFile::remove(QString::fromStdString(received.path));
    if (qEnvironmentVariableIsSet("COFFREL_BENCH_PHASES")) {
        std::fprintf(stderr, "open %.3f, last byte %.3f, received %.3f, sent %.3f, joined %.3f s\n",
                     transferringAt, lastByteAt.load(), receivedAt.load(), sentAt.load(), since());
    }
    return true;
}

// Each iteration runs a raw pass and then a whole transfer of the same size, back to back, so
// that both figures see the same machine load. The benchmark's time is the transfer's.
void BM_SendReceiveFile(benchmark::State& state) {
    const std::uint64_t size = SizeOf(static_cast<int>(state.range(0)));
    if (g_standin == nullptr || !EnsureSource(size)) {
        state.SkipWithError("no stand-in or no source file");
        return;
    }
    double rawTotal = 0;
    double roadTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!RawPass(size)) {
            state.SkipWithError("raw pass failed");
            return;
        }
        rawTotal += std::chrono::duration<double>(Clock::now() - start).count();
        std::string error;
        start = Clock::now();
        if (!RoadPass(size, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        roadTotal += seconds;
    }
    const double mib =
        static_cast<double>(size) / (1 << 20) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
    state.counters["MiB_per_s"] = mib / roadTotal;
    state.counters["raw_MiB_per_s"] = mib / rawTotal;
    state.counters["ratio"] = rawTotal / roadTotal;
}

BENCHMARK(BM_SendReceiveFile)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    webrtc::SetHostCandidateAddress("127.0.0.1");
    QTemporaryDir dir;
    g_dir = &dir;
    vesta::transfer::test::TransferStandin standin;
    QString error;
    if (standin.Start(&error)) {
        g_standin = &standin;
    } else {
        std::fprintf(stderr, "transfer stand-in: %s\n", qPrintable(error));
    }
    // One small pass first, so that neither figure carries the WebRTC stack's one-time start.
    RawPass(1 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
