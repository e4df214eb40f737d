// File protocol throughput: a 256 MiB file from a file sender to a file receiver over the
// in-memory channel, and our CRC-32 next to zlib's crc32 on the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/transfer/protocol/MemoryLink.h"
#include "transfer/protocol/FileProtocol.h"
#include "transfer/protocol/FileReceiver.h"
#include "transfer/protocol/FileSender.h"

namespace vt = vesta::transfer;

namespace {

// The size is a multiple of 8, which the eight-byte fill in Fixture relies on: 256 << 20 is
// 268435456 bytes, or 33554432 random words.
constexpr size_t kFileSize = size_t{256} << 20;

struct Fixture {
    QTemporaryDir dir;
    QString source;
    std::vector<unsigned char> bytes;

    // The same bytes end up in memory for the checksum runs and in payload.bin for the transfer.
    // The fixed seed makes them identical from run to run, so results stay comparable.
    Fixture() : source(dir.path() + "/payload.bin"), bytes(kFileSize) {
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
        QFile file(source);
        // A short write counts as a failure too, since the transfer run would otherwise measure
        // fewer bytes than it reports.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            std::abort();
        }
    }
};

Fixture& Shared() {
    // Built on the first call and shared by all the benchmarks; each calls Shared() before its
    // loop, so the fill and the disk write are not timed. The temporary directory goes when the
    // static is destroyed at exit.
    static Fixture fixture;
    return fixture;
}

void BM_Crc32_Ours(benchmark::State& state) {
    const auto& bytes = Shared().bytes;
    for (auto _ : state) {
        // Without DoNotOptimize the unused checksum could be dropped along with the work being
        // measured.
        benchmark::DoNotOptimize(vt::Crc32(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The table-only form that processors without carry-less multiplication run.
void BM_Crc32_OursPortable(benchmark::State& state) {
    const auto& bytes = Shared().bytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vt::detail::Crc32Portable(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Crc32_Zlib(benchmark::State& state) {
    const auto& bytes = Shared().bytes;
    for (auto _ : state) {
        // zlib takes at most 4 GiB per call; the buffer is far smaller.
        benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_SendReceive256MiB(benchmark::State& state) {
    Fixture& fixture = Shared();
    vt::Config config;
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = 600;
    config.idleTimeoutSec = 120;
    int round = 0;
    for (auto _ : state) {
        // A new inbox each round keeps a received file from meeting the one saved before it.
        const QString inbox = fixture.dir.path() + "/inbox" + QString::number(round++);
        // Declared before the sender and the receiver, which hold pointers to its two ends, so it
        // is destroyed after them.
        vt::testing::MemoryLink link;
        vt::FileSender sender(config, &link.a(), fixture.source.toStdString(), {});
        vt::FileReceiver receiver(config, &link.b(), inbox.toStdString(), {});
        link.a().onText = [&](const std::string& t) { sender.HandleMessage(t); };
        link.b().onText = [&](const std::string& t) { receiver.HandleMessage(t); };
        link.b().onBinary = [&](const std::byte* d, size_t n) { receiver.HandleBinary(d, n); };
        link.Start();
        bool received = false;
        std::string saved, receiveError, sendError;
        // Both Await calls block, so the receiver waits on its own thread. Its result and error
        // text are read only after join(), which is what makes the plain variables sound to share.
        std::thread receiving([&] {
            received =
                receiver.Await(config.peerTimeoutSec, config.idleTimeoutSec, &saved, &receiveError);
        });
        sender.AnnounceFile();
        const bool sent = sender.Await(config.peerTimeoutSec, &sendError);
        receiving.join();
        link.Stop();
        if (!sent || !received) {
            state.SkipWithError((sendError + " / " + receiveError).c_str());
            break;
        }
        // Deleting the 256 MiB copy is kept out of the timing, yet done each round so that copies
        // do not pile up on disk.
        state.PauseTiming();
        QDir(inbox).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_Crc32_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_OursPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
// Wall-clock time is used because the work is spread over several threads, which the CPU time of
// the benchmark's own thread would not show.
BENCHMARK(BM_SendReceive256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
