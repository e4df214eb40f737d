// File workers on a 256 MiB file, each next to a baseline measured in the same run: the sealing
// worker (EncryptFile / DecryptFile, from dropping the Handle to Finish) against seal_file /
// unseal_file called directly; the copy worker against a plain one-thread loop of 8192-byte
// reads and writes, with QFile::copy and cp beside them. The rounds alternate which of a pair
// goes first, so that a change in machine load hits both sides. The summary gives medians and
// the median of the per-round ratios, baseline / worker (1.0: as fast), for the wall time and
// for the CPU time of the process (all threads, children included), which a loaded machine
// disturbs less.
// A small timing program rather than Google Benchmark: each measurement needs the event loop
// and a fresh target, and the pairs must interleave.
//
// Arguments: [rounds] [seal|copy] (default: 5 rounds of both groups); options meant for the
// Google Benchmark programs that scripts/bench.sh runs alongside ("--...") are ignored.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "core/crypto/CryptoPack.h"
#include "core/sdk/CryptoManager.h"
#include "core/sdk/FileCopyManager.h"
#include "tessel/bytes.h"
#include "tessel/seal_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using RawBytes = tessel::internal::bytes<unsigned char, 0>;

constexpr qint64 kSize = 256ll << 20;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_file_workers: %s\n", what);
    std::exit(1);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// User and system time of this process and of its waited-for children, in seconds.
double CpuSeconds() {
    auto seconds = [](int who) {
        rusage usage{};
        ::getrusage(who, &usage);
        const auto tv = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        return tv(usage.ru_utime) + tv(usage.ru_stime);
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

struct Series {
    explicit Series(const char* series_name) : name(series_name) {}
    const char* name;
    std::vector<double> wall;
    std::vector<double> cpu;
};

void Measure(Series& series, const std::function<void()>& work) {
    const double cpu_start = CpuSeconds();
    const Clock::time_point start = Clock::now();
    work();
    series.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    series.cpu.push_back(CpuSeconds() - cpu_start);
}

void WriteSource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail("cannot write the source file");
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t x = 7;
    for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    for (qint64 done = 0; done < kSize; done += block.size()) {
        f.write(block);
    }
}

RawBytes RawKey(const QString& hex) {
    const QByteArray text = hex.toLatin1();
    return tessel::internal::bytes<unsigned char, 1>(
               reinterpret_cast<const unsigned char*>(text.constData()),
               static_cast<std::uint64_t>(text.size()))
        .as<RawBytes>();
}

// Drops the job's Handle and runs the event loop until the manager reports its end.
// Manager: vesta::CryptoManager or vesta::FileCopyManager.
template <typename Manager>
void RunJob(Manager& manager, const std::function<vesta::Handle()>& make) {
    QEventLoop loop;
    bool failed = false;
    const auto on_message =
        QObject::connect(&manager, &Manager::Message, &loop, [&failed] { failed = true; });
    const auto on_finish = QObject::connect(&manager, &Manager::Finish, &loop, &QEventLoop::quit);
    make();  // the returned Handle goes at once: the job starts
    loop.exec();
    QObject::disconnect(on_message);
    QObject::disconnect(on_finish);
    if (failed) {
        Fail("a worker job failed");
    }
}

void PlainCopy(const QString& source, const QString& target) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(target).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        Fail("plain copy: open");
    }
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(in, chunk, sizeof chunk);
        if (got < 0) {
            Fail("plain copy: read");
        }
        if (got == 0) {
            break;
        }
        if (::write(out, chunk, static_cast<std::size_t>(got)) != got) {
            Fail("plain copy: write");
        }
    }
    ::close(in);
    if (::close(out) != 0) {
        Fail("plain copy: close");
    }
}

void Report(const Series& s) {
    const double median = Median(s.wall);
    std::printf("  %-32s wall %6.3f s %6.0f MiB/s, cpu %6.3f s; wall runs:", s.name, median,
                static_cast<double>(kSize >> 20) / median, Median(s.cpu));
    for (const double t : s.wall) {
        std::printf(" %.3f", t);
    }
    std::printf("\n");
}

// Median over the rounds of baseline / worker, each pair measured back to back.
double PairRatio(const std::vector<double>& baseline, const std::vector<double>& worker) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(baseline.size(), worker.size()); ++i) {
        ratios.push_back(baseline[i] / worker[i]);
    }
    return Median(ratios);
}

void PrintRatio(const char* what, const Series& baseline, const Series& worker, double target) {
    std::printf("%-34s wall %.3f, cpu %.3f (target >= %.2f)\n", what,
                PairRatio(baseline.wall, worker.wall), PairRatio(baseline.cpu, worker.cpu), target);
}

void PrintLoad(const char* when) {
    QFile f(QStringLiteral("/proc/loadavg"));
    const QByteArray load = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    std::printf("load average %s: %s\n", when, load.constData());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool run_seal = true;
    bool run_copy = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool numeric = false;
        const int value = arg.toInt(&numeric);
        if (numeric && value > 0) {
            rounds = value;
        } else if (arg == QLatin1String("seal") || arg == QLatin1String("copy")) {
            run_seal = arg == QLatin1String("seal");
            run_copy = !run_seal;
        }
    }

    // Beside the program (the build folder), not in a temporary folder that may live in memory.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/bench-file-workers-XXXXXX"));
    if (!dir.isValid()) {
        Fail("no temporary folder");
    }
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString sealed = dir.filePath(QStringLiteral("sealed"));
    const QString out = dir.filePath(QStringLiteral("out"));
    WriteSource(plain);
    const vesta::crypto::KeyPair keys = vesta::crypto::GenerateKeyPair();
    const RawBytes public_key = RawKey(keys.public_key);
    const RawBytes private_key = RawKey(keys.private_key);
    {
        tessel::default_crypto_pack pack;
        RawBytes integrity;
        if (tessel::seal_file(&pack, public_key, plain.toStdString(), sealed.toStdString(),
                              integrity) != 0) {
            Fail("seal_file");
        }
    }

    vesta::CryptoManager crypto_manager;
    vesta::FileCopyManager copy_manager;
    Series seal_direct("seal_file direct");
    Series seal_worker("sealing worker (EncryptFile)");
    Series unseal_direct("unseal_file direct");
    Series unseal_worker("unsealing worker (DecryptFile)");
    Series copy_plain("plain 8192-byte loop");
    Series copy_worker("copy worker (CopyFile)");
    Series copy_qfile("QFile::copy");
    Series copy_cp("cp");

    std::printf("file workers, 256 MiB, %d rounds\n", rounds);
    PrintLoad("at start");
    for (int round = 0; round < rounds; ++round) {
        const bool worker_first = round % 2 == 1;
        auto pair = [&](Series& worker, const std::function<void()>& worker_work, Series& base,
                        const std::function<void()>& base_work) {
            for (int side = 0; side < 2; ++side) {
                QFile::remove(out);
                if ((side == 0) == worker_first) {
                    Measure(worker, worker_work);
                } else {
                    Measure(base, base_work);
                }
            }
            QFile::remove(out);
        };
        if (run_seal) {
            pair(
                seal_worker,
                [&] {
                    RunJob(crypto_manager,
                           [&] { return crypto_manager.EncryptFile(plain, out, keys.public_key); });
                },
                seal_direct,
                [&] {
                    tessel::default_crypto_pack pack;
                    RawBytes integrity;
                    if (tessel::seal_file(&pack, public_key, plain.toStdString(), out.toStdString(),
                                          integrity) != 0) {
                        Fail("seal_file");
                    }
                });
            pair(
                unseal_worker,
                [&] {
                    RunJob(crypto_manager, [&] {
                        return crypto_manager.DecryptFile(sealed, out, keys.private_key);
                    });
                },
                unseal_direct,
                [&] {
                    tessel::default_crypto_pack pack;
                    RawBytes integrity;
                    if (tessel::unseal_file(&pack, private_key, sealed.toStdString(),
                                            out.toStdString(), integrity) != 0) {
                        Fail("unseal_file");
                    }
                });
        }
        if (run_copy) {
            pair(
                copy_worker,
                [&] { RunJob(copy_manager, [&] { return copy_manager.CopyFile(plain, out); }); },
                copy_plain, [&] { PlainCopy(plain, out); });
            Measure(copy_qfile, [&] {
                if (!QFile::copy(plain, out)) {
                    Fail("QFile::copy");
                }
            });
            QFile::remove(out);
            Measure(copy_cp, [&] {
                if (QProcess::execute(QStringLiteral("cp"), {plain, out}) != 0) {
                    Fail("cp");
                }
            });
            QFile::remove(out);
        }
    }

    for (const Series* s : {&seal_direct, &seal_worker, &unseal_direct, &unseal_worker, &copy_plain,
                            &copy_worker, &copy_qfile, &copy_cp}) {
        if (!s->wall.empty()) {
            Report(*s);
        }
    }
    if (run_seal) {
        PrintRatio("sealing worker / seal_file:", seal_direct, seal_worker, 0.95);
        PrintRatio("unsealing worker / unseal_file:", unseal_direct, unseal_worker, 0.95);
    }
    if (run_copy) {
        PrintRatio("copy worker / plain 8192 loop:", copy_plain, copy_worker, 0.80);
        std::printf("copy worker / cp (reference):      wall %.3f\n",
                    Median(copy_cp.wall) / Median(copy_worker.wall));
        std::printf("copy worker / QFile::copy (ref.):  wall %.3f\n",
                    Median(copy_qfile.wall) / Median(copy_worker.wall));
    }
    PrintLoad("at end");
    return 0;
}
