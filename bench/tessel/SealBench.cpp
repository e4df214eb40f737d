// Sealed files: seal and unseal of a 256 MiB file next to the same work done in memory (the
// records built and opened from buffers, no files), and the peak memory of sealing a 16 MiB
// file next to a 256 MiB file, each in a fresh child process. Ends with a summary.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "core/crypto/CryptoPack.h"
#include "tessel/fixed_labels.h"
#include "tessel/seal_file.h"
#include "tessel/toolkit.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using raw = tessel::internal::bytes<unsigned char, 0>;

constexpr std::uint64_t kLarge = 256ull << 20;
constexpr std::uint64_t kSmall = 16ull << 20;
constexpr std::uint32_t kChunk = tessel::seal_chunk_size;

struct Setup {
    std::shared_ptr<tessel::default_crypto_pack> pack =
        std::make_shared<tessel::default_crypto_pack>();
    raw secret, pub;
    fs::path dir;
    Setup() {
        tessel::generate_ecc_private_key_and_public_key(pack.get(), secret, pub);
        dir = fs::temp_directory_path() / ("bench-seal-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Setup() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Input files of pseudo-random bytes, written a block at a time.
void write_file(const std::string& path, std::uint64_t size) {
    if (!coffrel::test::WritePatternFile(QString::fromStdString(path), size)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

raw chain(tessel::crypto_pack_interface* pack, const raw& h, const unsigned char* p,
          std::size_t n) {
    raw link(h.size() + n);
    std::memcpy(link.data(), h.data(), h.size());
    std::memcpy(link.data() + h.size(), p, n);
    return tessel::hash_256(pack, link);
}

raw seed(tessel::crypto_pack_interface* pack) {
    return tessel::hash_256(
        pack, raw(reinterpret_cast<const unsigned char*>(tessel::labels::integrity_seed), 8));
}

void BM_SealFile256M(benchmark::State& state) {
    Setup& s = setup();
    write_file(s.path("plain"), kLarge);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(s.path("sealed"));
        state.ResumeTiming();
        raw integrity;
        if (tessel::seal_file(s.pack.get(), s.pub, s.path("plain"), s.path("sealed"), integrity) !=
            0) {
            state.SkipWithError("sealing did not finish");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}
BENCHMARK(BM_SealFile256M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SealMemory256M(benchmark::State& state) {
    Setup& s = setup();
    std::vector<unsigned char> plain(kLarge, 0x5A);
    std::vector<unsigned char> sealed(kLarge + 100 * (kLarge / kChunk));
    for (auto _ : state) {
        raw h = seed(s.pack.get());
        std::size_t out = 0;
        raw chunk(kChunk);
        for (std::uint64_t pos = 0; pos < kLarge; pos += kChunk) {
            std::memcpy(chunk.data(), plain.data() + pos, kChunk);
            const raw msg = tessel::ecc_encrypt(s.pack.get(), chunk, s.pub);
            h = chain(s.pack.get(), h, chunk.data(), kChunk);
            const std::uint64_t len = msg.size();
            std::memcpy(sealed.data() + out, &len, 8);
            std::memcpy(sealed.data() + out + 8, msg.data(), msg.size());
            out += 8 + msg.size();
        }
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}
BENCHMARK(BM_SealMemory256M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnsealFile256M(benchmark::State& state) {
    Setup& s = setup();
    if (!fs::exists(s.path("sealed"))) {
        raw integrity;
        if (tessel::seal_file(s.pack.get(), s.pub, s.path("plain"), s.path("sealed"), integrity) !=
            0) {
            state.SkipWithError("sealing did not finish");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(s.path("back"));
        state.ResumeTiming();
        raw integrity;
        if (tessel::unseal_file(s.pack.get(), s.secret, s.path("sealed"), s.path("back"),
                                integrity) != 0) {
            state.SkipWithError("unsealing did not finish");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}
BENCHMARK(BM_UnsealFile256M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnsealMemory256M(benchmark::State& state) {
    Setup& s = setup();
    std::ifstream f(s.path("sealed"), std::ios::binary);
    std::vector<unsigned char> sealed((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
    std::vector<unsigned char> plain(kLarge);
    for (auto _ : state) {
        raw h = seed(s.pack.get());
        std::size_t in = 0, out = 0;
        while (in + 8 <= sealed.size()) {
            std::uint64_t len = 0;
            std::memcpy(&len, sealed.data() + in, 8);
            const raw msg(sealed.data() + in + 8, len);
            const raw chunk = tessel::ecc_decrypt(s.pack.get(), msg, s.secret);
            h = chain(s.pack.get(), h, chunk.data(), chunk.size());
            std::memcpy(plain.data() + out, chunk.data(), chunk.size());
            in += 8 + len;
            out += chunk.size();
        }
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}
BENCHMARK(BM_UnsealMemory256M)->Unit(benchmark::kMillisecond)->Iterations(2);

// Peak resident memory (KiB) of a fresh process that seals `size` bytes.
long peak_kib_of_child_seal(const char* self, std::uint64_t size) {
    Setup& s = setup();
    const std::string src = s.path("mem-" + std::to_string(size));
    write_file(src, size);
    const std::string dst = src + ".sealed";
    fs::remove(dst);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(self, self, "--seal-child", src.c_str(), dst.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    fs::remove(src);
    fs::remove(dst);
    return usage.ru_maxrss;
}

int seal_child(const char* src, const char* dst) {
    auto pack = std::make_shared<tessel::default_crypto_pack>();
    raw secret, pub, integrity;
    tessel::generate_ecc_private_key_and_public_key(pack.get(), secret, pub);
    return static_cast<int>(tessel::seal_file(pack.get(), pub, src, dst, integrity));
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Single runs, or the mean when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.aggregate_name.empty() || r.aggregate_name == "mean") {
                ms[r.run_name.str()] =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double get(const std::string& prefix) const {
        for (const auto& [name, v] : ms) {
            if (name.rfind(prefix, 0) == 0) {
                return v;
            }
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--seal-child") == 0) {
        return seal_child(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double mib = static_cast<double>(kLarge >> 20);
    const double seal_file_ms = reporter.get("BM_SealFile256M");
    const double seal_mem_ms = reporter.get("BM_SealMemory256M");
    const double unseal_file_ms = reporter.get("BM_UnsealFile256M");
    const double unseal_mem_ms = reporter.get("BM_UnsealMemory256M");
    if (seal_file_ms > 0 && seal_mem_ms > 0) {
        std::printf(
            "\nseal 256 MiB: file %.0f MiB/s, memory %.0f MiB/s, ratio %.2f (target >= 0.85)\n",
            mib / seal_file_ms * 1e3, mib / seal_mem_ms * 1e3, seal_mem_ms / seal_file_ms);
    }
    if (unseal_file_ms > 0 && unseal_mem_ms > 0) {
        std::printf(
            "unseal 256 MiB: file %.0f MiB/s, memory %.0f MiB/s, ratio %.2f (target >= 0.85)\n",
            mib / unseal_file_ms * 1e3, mib / unseal_mem_ms * 1e3, unseal_mem_ms / unseal_file_ms);
    }
    const long small_kib = peak_kib_of_child_seal(argv[0], kSmall);
    const long large_kib = peak_kib_of_child_seal(argv[0], kLarge);
    std::printf(
        "peak memory sealing 16 MiB: %ld KiB, 256 MiB: %ld KiB, difference %ld KiB "
        "(target within 2048 KiB)\n",
        small_kib, large_kib, large_kib - small_kib);
    benchmark::Shutdown();
    return 0;
}
