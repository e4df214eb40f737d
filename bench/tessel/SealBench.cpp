// Sealed files, 256 MiB: our seal and unseal with the pool and on the single-thread road, next to
// age (Debian's `age`: X25519 and ChaCha20-Poly1305, one thread) on the same file in the same run,
// and the integrity chain alone: one Keccak-256 pass over the file through the pack, the part
// that stays on one thread and so bounds both directions. Then the peak memory of sealing and
// unsealing 16 MiB and 1 GiB, each in a fresh child process. Ends with a summary of ratios,
// the processor count and the load average.
//
// Every case makes the inputs it needs, so the cases run in any order and any number of times
// (--benchmark_enable_random_interleaving, --benchmark_repetitions). --pool=N sets the pool
// size of the pool cases (default: the machine's); --no-memory skips the memory children.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoPack.h"
#include "tessel/fixed_labels.h"
#include "tessel/seal_file.h"
#include "tessel/seal_file_pool.h"
#include "tessel/toolkit.h"

// Times sealing and unsealing of one large file three ways each, and the hash chain by itself. An
// object shared by the cases and built on first use owns the keys and a temporary directory; the
// cases take their input paths from it and remove their own outputs. Wall times end up in a
// reporter's map under the registered names, from which main prints throughput and ratios. For the
// memory figures the program starts itself again with a child mode as first argument, so main must
// handle that mode before anything else.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using raw = tessel::internal::bytes<unsigned char, 0>;

constexpr std::uint64_t kLarge = 256ull << 20;
constexpr std::uint64_t kMemorySmall = 16ull << 20;
constexpr std::uint64_t kMemoryLarge = 1ull << 30;
constexpr std::uint32_t kChunk = tessel::seal_chunk_size;

unsigned pool_size_flag = 0;  // 0: the machine's

tessel::seal_file_tuning pool_tuning() {
    tessel::seal_file_tuning t;
    t.pool_size = pool_size_flag;
    return t;
}

tessel::seal_file_tuning single_tuning() {
    tessel::seal_file_tuning t;
    // No file has this many records, so the minimum for using the pool is not reached and the work
    // stays on one thread.
    t.pool_min_records = UINT64_MAX;
    return t;
}

// Runs a program (no shell) with its output thrown away; its exit status, or -1.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that is not installed shows up either here as a spawn error or below as exit
    // status 127; both give a result other than 0.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void write_file(const std::string& path, std::uint64_t size) {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 7;
    for (auto& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    // One pseudo-random block of 1 MiB is written again and again, the last time cut to what is
    // left: 2.5 MiB would go out as 1, 1 and 0.5 MiB.
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        f.write(block.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    }
}

// The run's keys and files. Each input is made the first time a case asks for it.
class Bench {
public:
    Bench() {
        tessel::generate_ecc_private_key_and_public_key(pack_.get(), secret_, public_);
        // The process id in the name keeps two runs at the same time out of each other's files,
        // which matters because the destructor deletes the whole directory.
        dir_ = fs::temp_directory_path() / ("bench-seal-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    ~Bench() { fs::remove_all(dir_); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    tessel::crypto_pack_interface* pack() { return pack_.get(); }
    const raw& public_key() const { return public_; }
    const raw& secret_key() const { return secret_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string plain() {
        const std::string p = path("plain");
        if (!fs::exists(p)) {
            write_file(p, kLarge);
        }
        return p;
    }
    // Makes the plain file first if needed, then seals it for this run's public key, so
    // secret_key() opens it. A failure ends the process, as the case that asked would have nothing
    // to unseal.
    std::string sealed() {
        const std::string p = path("plain.sealed");
        if (!fs::exists(p)) {
            raw integrity;
            if (tessel::seal_file(pack(), public_, plain(), p, integrity) != 0) {
                std::fprintf(stderr, "cannot seal %s\n", p.c_str());
                std::exit(1);
            }
        }
        return p;
    }
    // False when age is not installed.
    bool age_ready() {
        // The recipient is kept, so a successful key generation is not repeated; after a failure
        // it stays empty and the next age case tries again.
        if (age_recipient_.empty() && run({"age-keygen", "-o", path("age.key")}) == 0) {
            std::ifstream key(path("age.key"));
            for (std::string line; std::getline(key, line);) {
                if (line.rfind("# public key: ", 0) == 0) {
                    age_recipient_ = line.substr(14);
                }
            }
        }
        return !age_recipient_.empty();
    }
    const std::string& age_recipient() const { return age_recipient_; }
    // Needs a true age_ready() first, since the recipient it encrypts to is empty until then.
    std::string age_sealed() {
        const std::string p = path("plain.age");
        if (!fs::exists(p)) {
            run({"age", "-r", age_recipient_, "-o", p, plain()});
        }
        return p;
    }

private:
    std::shared_ptr<tessel::default_crypto_pack> pack_ =
        std::make_shared<tessel::default_crypto_pack>();
    raw secret_, public_;
    fs::path dir_;
    std::string age_recipient_;
};

Bench& bench() {
    // Built on first use, so a child process started for a memory figure, which does not come
    // through here, makes no directory of its own.
    static Bench b;
    return b;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

void ours_seal(benchmark::State& state, const tessel::seal_file_tuning& tuning) {
    Bench& b = bench();
    const std::string src = b.plain();
    const std::string dst = b.path("out.sealed");
    // The tuning outlives this call, so it is put back to the default after the loop; otherwise
    // later work in this process would run with it.
    tessel::set_seal_file_tuning(tuning);
    for (auto _ : state) {
        // Removing the previous output is not timed, and each iteration starts without a
        // destination file. On the first one there may be nothing to remove, which is no error.
        state.PauseTiming();
        fs::remove(dst);
        state.ResumeTiming();
        raw integrity;
        if (tessel::seal_file(b.pack(), b.public_key(), src, dst, integrity) != 0) {
            state.SkipWithError("seal_file failed");
        }
    }
    tessel::set_seal_file_tuning({});
    fs::remove(dst);
    set_bytes(state);
}

void ours_unseal(benchmark::State& state, const tessel::seal_file_tuning& tuning) {
    Bench& b = bench();
    // Comes before the tuning is set, so if the sealed input has to be made here, it is made with
    // the default tuning and outside the timing.
    const std::string src = b.sealed();
    const std::string dst = b.path("out.back");
    tessel::set_seal_file_tuning(tuning);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dst);
        state.ResumeTiming();
        raw integrity;
        if (tessel::unseal_file(b.pack(), b.secret_key(), src, dst, integrity) != 0) {
            state.SkipWithError("unseal_file failed");
        }
    }
    tessel::set_seal_file_tuning({});
    fs::remove(dst);
    set_bytes(state);
}

void age_seal(benchmark::State& state) {
    Bench& b = bench();
    if (!b.age_ready()) {
        state.SkipWithError("age is not installed");
        return;
    }
    const std::string src = b.plain();
    const std::string dst = b.path("out.age");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dst);
        state.ResumeTiming();
        // The measured time includes starting the age process, a cost our own cases do not have.
        if (run({"age", "-r", b.age_recipient(), "-o", dst, src}) != 0) {
            state.SkipWithError("age failed");
        }
    }
    fs::remove(dst);
    set_bytes(state);
}

void age_unseal(benchmark::State& state) {
    Bench& b = bench();
    if (!b.age_ready()) {
        state.SkipWithError("age is not installed");
        return;
    }
    const std::string src = b.age_sealed();
    const std::string dst = b.path("out.age.back");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dst);
        state.ResumeTiming();
        if (run({"age", "-d", "-i", b.path("age.key"), "-o", dst, src}) != 0) {
            state.SkipWithError("age -d failed");
        }
    }
    fs::remove(dst);
    set_bytes(state);
}

// The integrity chain of a 256 MiB file alone, in memory, through the pack: the floor of both
// directions while the chain stays on one thread.
void chain_alone(benchmark::State& state) {
    Bench& b = bench();
    std::vector<unsigned char> block(1 << 20);
    std::uint32_t x = 7;
    for (auto& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(x >> 24);
    }
    raw link(32 + kChunk);
    for (auto _ : state) {
        // Each iteration starts the chain again from the hash of the seed label; each link is then
        // the hash of the previous 32 bytes followed by one chunk. A link needs the one before it,
        // which is why the chunks of one file cannot be hashed in parallel.
        raw h = tessel::hash_256(
            b.pack(), raw(reinterpret_cast<const unsigned char*>(tessel::labels::integrity_seed),
                          tessel::labels::integrity_seed_size));
        for (std::uint64_t pos = 0; pos < kLarge; pos += kChunk) {
            std::memcpy(link.data(), h.data(), 32);
            // The 1 MiB block is read in a circle, so no 256 MiB buffer is needed. kChunk must
            // divide 1 MiB, or a copy that starts near the end of the block would run past it.
            std::memcpy(link.data() + 32, block.data() + pos % block.size(), kChunk);
            h = tessel::hash_256(b.pack(), link);
        }
        benchmark::DoNotOptimize(h.data());
    }
    set_bytes(state);
}

// Peak resident memory (KiB) of a fresh process that seals `size` bytes and of one that unseals
// the result, with the pool; -1 for a failed child.
struct Peak {
    long seal_kib = -1;
    long unseal_kib = -1;
};

long child_peak_kib(const char* self, const char* mode, const std::string& src,
                    const std::string& dst) {
    // Made before the fork, so the child has nothing left to do but exec. If exec fails the child
    // leaves through _exit, which skips the destructors of static objects; a plain exit would
    // delete the directory the parent still uses. The five arguments are the form main looks for.
    const std::string pool = std::to_string(pool_size_flag);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(self, self, mode, src.c_str(), dst.c_str(), pool.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 fills usage for this one child, while getrusage would give the largest of the children
    // waited for so far and hide a smaller, later one. ru_maxrss is in KiB on Linux.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

Peak peak_of(const char* self, std::uint64_t size) {
    Bench& b = bench();
    const std::string src = b.path("mem-" + std::to_string(size));
    write_file(src, size);
    const std::string sealed = src + ".sealed";
    const std::string back = src + ".back";
    Peak peak;
    // Sealing must come first: it leaves the sealed file and, beside it, the key that the
    // unsealing child reads.
    peak.seal_kib = child_peak_kib(self, "--seal-child", src, sealed);
    peak.unseal_kib = child_peak_kib(self, "--unseal-child", sealed, back);
    fs::remove(src);
    fs::remove(sealed);
    fs::remove(sealed + ".key");
    fs::remove(back);
    return peak;
}

// The work of the re-executed process: one seal or unseal, whose result becomes the exit status, 0
// being what child_peak_kib accepts. The pair generated here serves sealing; unsealing takes its
// key from the file instead.
int child(const char* mode, const char* src, const char* dst, const char* pool) {
    tessel::seal_file_tuning t;
    t.pool_size = static_cast<unsigned>(std::strtoul(pool, nullptr, 10));
    tessel::set_seal_file_tuning(t);
    auto pack = std::make_shared<tessel::default_crypto_pack>();
    raw secret, pub, integrity;
    tessel::generate_ecc_private_key_and_public_key(pack.get(), secret, pub);
    if (std::strcmp(mode, "--seal-child") == 0) {
        const std::uint32_t result = tessel::seal_file(pack.get(), pub, src, dst, integrity);
        // For the unsealing child: a throw-away key of this run only.
        std::ofstream(std::string(dst) + ".key", std::ios::binary)
            .write(reinterpret_cast<const char*>(secret.data()),
                   static_cast<std::streamsize>(secret.size()));
        return static_cast<int>(result);
    }
    // The sealed input was made for the sealing child's key, written beside it.
    std::ifstream key(std::string(src) + ".key", std::ios::binary);
    std::vector<unsigned char> k((std::istreambuf_iterator<char>(key)),
                                 std::istreambuf_iterator<char>());
    const raw secret_of_input(k.data(), k.size());
    return static_cast<int>(tessel::unseal_file(pack.get(), secret_of_input, src, dst, integrity));
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Single runs, or the mean when repetitions are asked for.
        for (const Run& r : runs) {
            // A failed run leaves no entry, so get() gives 0 and the ratios that need it are not
            // printed.
            if (r.error_occurred) {
                continue;
            }
            if (r.aggregate_name.empty() || r.aggregate_name == "mean") {
                // The bare registered name; the full one would carry suffixes for the fixed
                // iterations and real time, and the look-ups in print_direction would miss.
                const std::string name = r.run_name.function_name;
                const double v =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                // The first single run is kept until a mean arrives to replace it; further single
                // runs change nothing.
                if (r.aggregate_name == "mean" || ms.find(name) == ms.end()) {
                    ms[name] = v;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double get(const std::string& name) const {
        const auto it = ms.find(name);
        return it == ms.end() ? 0 : it->second;
    }
};

void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    }
}

void print_direction(const char* what, const SummaryReporter& r, const std::string& prefix) {
    const double mib = static_cast<double>(kLarge >> 20);
    const double pool = r.get(prefix + "/pool");
    const double single = r.get(prefix + "/single");
    const double age = r.get(prefix + "/age");
    const double chain = r.get("chain/keccak_alone");
    // 256 MiB in 500 ms is 256 / 500 * 1e3 = 512 MiB/s; a missing time, which get() reports as 0,
    // gives 0 instead of a division by zero.
    auto rate = [&](double ms) { return ms > 0 ? mib / ms * 1e3 : 0.0; };
    std::printf("%s 256 MiB: pool %.0f MiB/s, single road %.0f MiB/s, age %.0f MiB/s\n", what,
                rate(pool), rate(single), rate(age));
    // Throughput is the inverse of time, so the other's time goes on top: age at 400 ms and the
    // pool at 500 ms give 0.80. The ratios below read the same way; the last shows how near the
    // pool comes to the limit set by the chain.
    if (pool > 0 && age > 0) {
        std::printf("  pool / age throughput %.2f (target >= 0.80)\n", age / pool);
    }
    if (pool > 0 && single > 0) {
        std::printf("  pool / single road %.2f\n", single / pool);
    }
    if (pool > 0 && chain > 0) {
        std::printf("  pool / chain alone %.2f (the chain alone: %.0f MiB/s)\n", chain / pool,
                    rate(chain));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && (std::strcmp(argv[1], "--seal-child") == 0 ||
                      std::strcmp(argv[1], "--unseal-child") == 0)) {
        return child(argv[1], argv[2], argv[3], argv[4]);
    }
    bool memory = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pool=", 7) == 0) {
            pool_size_flag = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        } else if (std::strcmp(argv[i], "--no-memory") == 0) {
            memory = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());

    const unsigned workers =
        pool_size_flag == 0 ? tessel::seal_pool_default_size() : pool_size_flag;
    // Wall time is used because the work of pool threads and of the age process would not appear
    // in the main thread's CPU time. The fixed count of three keeps the library from choosing its
    // own for such long cases. Names must keep the form that print_direction builds, such as
    // seal/pool.
    auto add = [](const char* name, auto&& f) {
        benchmark::RegisterBenchmark(name, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    };
    add("seal/pool", [](benchmark::State& s) { ours_seal(s, pool_tuning()); });
    add("seal/single", [](benchmark::State& s) { ours_seal(s, single_tuning()); });
    add("seal/age", age_seal);
    add("unseal/pool", [](benchmark::State& s) { ours_unseal(s, pool_tuning()); });
    add("unseal/single", [](benchmark::State& s) { ours_unseal(s, single_tuning()); });
    add("unseal/age", age_unseal);
    add("chain/keccak_alone", chain_alone);

    std::printf("processors %u, pool size %u\n", std::thread::hardware_concurrency(), workers);
    print_load("at the start");
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    print_direction("seal", reporter, "seal");
    print_direction("unseal", reporter, "unseal");
    if (memory) {
        // The second file is 64 times the first, so a difference near 0 means that memory does not
        // grow with the file: peaks of 20000 and 21000 KiB differ by 1000, within the 4096. A
        // printed peak of -1 stands for a failed child, and its difference then means nothing.
        const Peak small = peak_of(argv[0], kMemorySmall);
        const Peak large = peak_of(argv[0], kMemoryLarge);
        std::printf(
            "peak memory with the pool, 16 MiB / 1 GiB: seal %ld / %ld KiB (difference %ld), "
            "unseal %ld / %ld KiB (difference %ld); target within 4096 KiB\n",
            small.seal_kib, large.seal_kib, large.seal_kib - small.seal_kib, small.unseal_kib,
            large.unseal_kib, large.unseal_kib - small.unseal_kib);
    }
    print_load("at the end");
    benchmark::Shutdown();
    return 0;
}
