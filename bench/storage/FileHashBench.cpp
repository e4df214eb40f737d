// The core's file hash (storage::HashFileSha256: reads of 8192 bytes streamed through OpenSSL's
// SHA-256) on a 256 MiB file, next to a baseline measured in the same run: the same file read in
// one pass into memory and hashed by OpenSSL's one-shot SHA-256. Both read the file from the page
// cache (it was just written). The rounds alternate which of the pair goes first, so that a
// change in machine load hits both. The summary gives the medians and the median of the
// per-round ratios, baseline / ours (1.0: as fast; target at least 0.8), for the wall time and
// the process's CPU time, with the load average before and after. A third series, outside the
// ratio, reads the file in the same 8192-byte reads and does nothing with the bytes: what the
// reads alone cost, next to the gap between ours and the baseline; and as many bare system calls
// (getppid), for what entering the kernel costs on this machine whatever the read does.
// A small timing program rather than Google Benchmark: the pairs must interleave.
//
// Arguments: [rounds] (default 7); options meant for the Google Benchmark programs that
// scripts/bench.sh runs alongside ("--...") are ignored.

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/storage/FileHash.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = std::size_t{256} << 20;
constexpr double kTarget = 0.8;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_file_hash: %s\n", what);
    std::exit(1);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto tv = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f (%ld processors)\n", when, load[0], load[1],
                    load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
    }
}

void WriteInput(const QString& path) {
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("cannot create the input file");
    }
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t written = 0; written < kSize; written += block.size() * 8) {
        for (std::uint64_t& word : block) {
            word = random();
        }
        if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
            Fail("cannot write the input file");
        }
    }
    ::close(fd);
}

// The baseline: the whole file in one read (looping only on short reads), one digest call.
QString OnePassHash(const QString& path, std::vector<unsigned char>& buffer) {
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot open the input file");
    }
    std::size_t have = 0;
    while (have < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(buffer.data(), have, digest, &size, EVP_sha256(), nullptr) != 1) {
        Fail("EVP_Digest failed");
    }
    QString hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0'));
    }
    return hex;
}

// The file in reads of the file hash's size, the bytes only looked at (so that the reads are not
// optimised away): the cost of the reads without the digest. The byte count, as text.
QString ReadsAlone(const QString& path) {
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot open the input file");
    }
    std::vector<unsigned char> chunk(vesta::storage::kFileHashReadBytes);
    std::size_t total = 0;
    unsigned char seen = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
        seen ^= chunk[static_cast<std::size_t>(n) - 1];
    }
    ::close(fd);
    return QString::number(total) + QChar(seen == 0 ? '.' : ',');
}

// Seconds for `count` bare system calls, best of three.
double BareSystemCalls(std::size_t count) {
    double best = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            ::syscall(SYS_getppid);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = attempt == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

struct Series {
    const char* name;
    std::vector<double> wall;
    std::vector<double> cpu;
};

QString Measure(Series& series, const std::function<QString()>& work) {
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    QString result = work();
    series.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    series.cpu.push_back(CpuSeconds() - cpu);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        Fail("no temporary folder");
    }
    const QString path = dir.filePath(QStringLiteral("input.bin"));
    WriteInput(path);
    std::vector<unsigned char> buffer(kSize);
    PrintLoad("before");

    Series ours{"HashFileSha256 (8192-byte reads)", {}, {}};
    Series baseline{"one read + EVP_Digest", {}, {}};
    Series reads{"8192-byte reads alone", {}, {}};
    std::vector<double> wall_ratios;
    std::vector<double> cpu_ratios;
    for (int round = 0; round < rounds; ++round) {
        QString a;
        QString b;
        const auto run_ours = [&] {
            a = Measure(ours,
                        [&] { return vesta::storage::HashFileSha256(path).value_or(QString()); });
        };
        const auto run_baseline = [&] {
            b = Measure(baseline, [&] { return OnePassHash(path, buffer); });
        };
        if (round % 2 == 0) {
            run_ours();
            run_baseline();
        } else {
            run_baseline();
            run_ours();
        }
        if (a.isEmpty() || a != b) {
            Fail("the two hashes differ");
        }
        if (!Measure(reads, [&] { return ReadsAlone(path); }).startsWith(QString::number(kSize))) {
            Fail("the reads alone came short");
        }
        wall_ratios.push_back(baseline.wall.back() / ours.wall.back());
        cpu_ratios.push_back(baseline.cpu.back() / ours.cpu.back());
    }
    PrintLoad("after");
    for (const Series* s : {&ours, &baseline, &reads}) {
        const double median = Median(s->wall);
        std::printf("  %-34s wall %6.3f s %7.0f MiB/s, cpu %6.3f s\n", s->name, median,
                    static_cast<double>(kSize >> 20) / median, Median(s->cpu));
    }
    const double wall = Median(wall_ratios);
    const double cpu = Median(cpu_ratios);
    std::printf(
        "ratio baseline / ours (median of %d rounds): wall %.3f, cpu %.3f (target >= %.2f)\n",
        rounds, wall, cpu, kTarget);
    std::printf(
        "gap ours - baseline: %.3f s; the %zu reads alone: %.3f s (%.2f us a read)\n",
        Median(ours.wall) - Median(baseline.wall), kSize / vesta::storage::kFileHashReadBytes,
        Median(reads.wall),
        Median(reads.wall) * 1e6 / static_cast<double>(kSize / vesta::storage::kFileHashReadBytes));
    const std::size_t calls = kSize / vesta::storage::kFileHashReadBytes;
    const double bare = BareSystemCalls(calls);
    std::printf("%zu bare system calls: %.3f s (%.2f us a call)\n", calls, bare,
                bare * 1e6 / static_cast<double>(calls));
    return 0;
}
