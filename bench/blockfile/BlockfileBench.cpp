// The block-file container against plain file streams moving the same bytes: writing and then
// reading a 256 MiB container of 4 KiB items, with std::ofstream / std::ifstream writing and
// reading the identical file in the same pieces (each item's length field, then its bytes).
// A second pair with 64-byte items shows the cost of handing every item to the system at once.
// Every timed run starts with nothing dirty in the page cache; reads are of cached files.
// Ends with a summary of the ratios (stream time / container time; 1.0 is parity).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tessel/core/blockfile_impl.h"

namespace {

namespace fs = std::filesystem;

// Counts only the items' own bytes, not their 8-byte length fields or what follows the items. It
// has to be a multiple of each item size used: 4096 gives 65536 items and 64 gives 4194304. With a
// size that leaves a remainder, the read total would stay below it and BM_Read would report a
// short read.
constexpr std::uint64_t kTotal = 256ull << 20;

// The process id in the directory name keeps two runs at the same time out of each other's files.
struct Setup {
    fs::path dir;
    Setup() {
        dir = fs::temp_directory_path() / ("bench-blockfile-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Setup() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Built on first use and kept until the program exits, so files made by one benchmark function are
// still there for the next.
Setup& setup() {
    static Setup s;
    return s;
}

// A fixed seed gives the same bytes on each call, which lets the container and the stream baseline
// write identical items without sharing a buffer.
std::vector<char> item_bytes(std::size_t size) {
    std::vector<char> item(size);
    std::uint32_t x = 7;
    for (char& c : item) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    return item;
}

std::uint64_t item_count(std::size_t item_size) {
    return kTotal / item_size;
}

// The item is built inside the timed call, as it is in write_stream, so both sides carry that
// cost.
void write_container(const std::string& path, std::size_t item_size) {
    const std::vector<char> item = item_bytes(item_size);
    tessel::internal::blockfile_v2 file;
    file.open_for_write(path.c_str());
    for (std::uint64_t i = 0, n = item_count(item_size); i < n; ++i) {
        if (file.append_item(item.data(), item.size()) != 0) {
            std::fprintf(stderr, "append failed\n");
            std::abort();
        }
    }
    file.close();
}

// The container's bytes behind the items (table and trailer), for the stream baseline to write.
std::string tail_of(const std::string& container, std::size_t item_size) {
    std::ifstream f(container, std::ios::binary);
    // Each item takes 8 bytes of length plus its own bytes, so 4 KiB items fill 65536 * 4104 =
    // 268959744 bytes; the rest of the file is the tail.
    const std::uint64_t region = item_count(item_size) * (8 + item_size);
    std::string tail(fs::file_size(container) - region, '\0');
    f.seekg(static_cast<std::streamoff>(region));
    f.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail;
}

void write_stream(const std::string& path, std::size_t item_size, const std::string& tail) {
    const std::vector<char> item = item_bytes(item_size);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    char field[8];
    // All items have the same length, so the field is encoded once and written again before each
    // item.
    tessel::internal::store_u64le(field, item_size);
    for (std::uint64_t i = 0, n = item_count(item_size); i < n; ++i) {
        f.write(field, 8);
        f.write(item.data(), static_cast<std::streamsize>(item.size()));
    }
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    f.close();
    // Closing flushes the stream's buffer, and a failed write leaves its error state set, so this
    // one check after the close covers the earlier writes too.
    if (!f) {
        std::abort();
    }
}

std::uint64_t read_container(const std::string& path, std::size_t item_size) {
    tessel::internal::blockfile_v2 file;
    file.open_for_read(path.c_str());
    std::vector<char> buffer(item_size);
    std::uint64_t length = 0, total = 0;
    // Any nonzero result ends the loop, be it the end of the items or an error; the caller tells
    // them apart by comparing the total with kTotal.
    while (file.next_item(buffer.data(), buffer.size(), length) == 0) {
        total += length;
    }
    file.close();
    return total;
}

std::uint64_t read_stream(const std::string& path, std::size_t item_size) {
    std::ifstream f(path, std::ios::binary);
    const std::uint64_t region = item_count(item_size) * (8 + item_size);
    std::vector<char> buffer(item_size);
    std::uint64_t pos = 0, total = 0;
    char field[8];
    // Stopping at the end of the item region keeps the table and trailer from being taken for
    // another length field.
    while (pos < region && f.read(field, 8)) {
        const std::uint64_t n = tessel::internal::load_u64le(field);
        // The buffer holds item_size bytes, so the file must have been written with the same item
        // size as is passed here.
        f.read(buffer.data(), static_cast<std::streamsize>(n));
        total += n;
        pos += 8 + n;
    }
    return total;
}

void BM_Write(benchmark::State& state, bool container, std::size_t item_size) {
    Setup& s = setup();
    const std::string name = (container ? "container-" : "stream-") + std::to_string(item_size);
    std::string tail;
    // The tail is taken from a real container before the timed loop, so the baseline writes a file
    // of the same size and content without being charged for producing the tail.
    if (!container) {
        write_container(s.path("tail-source"), item_size);
        tail = tail_of(s.path("tail-source"), item_size);
        fs::remove(s.path("tail-source"));
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Removing the old file makes each run create a new one instead of truncating a file that
        // already has blocks.
        fs::remove(s.path(name));
        // Write back what earlier runs left dirty, so that no run pays for another's bytes.
        ::sync();
        state.ResumeTiming();
        if (container) {
            write_container(s.path(name), item_size);
        } else {
            write_stream(s.path(name), item_size, tail);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_Read(benchmark::State& state, bool container, std::size_t item_size) {
    Setup& s = setup();
    // The name carries only the item size, so the container and stream readers share one file;
    // whichever runs first creates it, outside the timed loop.
    const std::string name = "read-" + std::to_string(item_size);
    if (!fs::exists(s.path(name))) {
        write_container(s.path(name), item_size);
    }
    ::sync();
    for (auto _ : state) {
        const std::uint64_t total = container ? read_container(s.path(name), item_size)
                                              : read_stream(s.path(name), item_size);
        if (total != kTotal) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The fixed iteration count bounds the data written, here 5 * 256 MiB. It also adds a suffix to
// the reported run name, which is why the summary looks names up by prefix.
BENCHMARK_CAPTURE(BM_Write, Container4K, true, 4096)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Write, Stream4K, false, 4096)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Read, Container4K, true, 4096)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Read, Stream4K, false, 4096)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Write, Container64, true, 64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Write, Stream64, false, 64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Read, Container64, true, 64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Read, Stream64, false, 64)->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints results as the console reporter does and also keeps each benchmark's time in milliseconds
// for the ratios printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With repetitions, single runs and their mean share a run name, so the mean, reported
            // after them, replaces their value; other aggregates such as the median are passed
            // over.
            if (r.aggregate_name.empty() || r.aggregate_name == "mean") {
                ms[r.run_name.str()] =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns the first entry in name order that starts with the prefix, or 0 if that benchmark
    // did not run.
    double get(const std::string& prefix) const {
        for (const auto& [name, v] : ms) {
            if (name.rfind(prefix, 0) == 0) {
                return v;
            }
        }
        return 0;
    }
};

void print_ratio(const SummaryReporter& r, const char* what, const std::string& ours,
                 const std::string& baseline, const char* target) {
    const double ours_ms = r.get(ours);
    const double base_ms = r.get(baseline);
    // Prints nothing when either side is missing, for instance after a command-line filter, which
    // also avoids dividing by zero.
    if (ours_ms > 0 && base_ms > 0) {
        const double mib = static_cast<double>(kTotal >> 20);
        // With 128 ms for the container and 160 ms for the stream this gives 2000 and 1600 MiB/s
        // and a ratio of 1.25; above 1 the container is faster.
        std::printf("%s: container %.0f MiB/s, plain stream %.0f MiB/s, ratio %.2f%s\n", what,
                    mib / ours_ms * 1e3, mib / base_ms * 1e3, base_ms / ours_ms, target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    // The reporter has to be passed in here, since print_ratio reads the times it collects during
    // the run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    print_ratio(reporter, "write 256 MiB, 4 KiB items", "BM_Write/Container4K", "BM_Write/Stream4K",
                " (target >= 0.9)");
    print_ratio(reporter, "read 256 MiB, 4 KiB items", "BM_Read/Container4K", "BM_Read/Stream4K",
                " (target >= 0.9)");
    print_ratio(reporter, "write 256 MiB, 64-byte items", "BM_Write/Container64",
                "BM_Write/Stream64", " (no target: one system call per item)");
    print_ratio(reporter, "read 256 MiB, 64-byte items", "BM_Read/Container64", "BM_Read/Stream64",
                " (no target)");
    benchmark::Shutdown();
    return 0;
}
