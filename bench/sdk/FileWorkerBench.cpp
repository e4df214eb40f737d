// File workers on a 256 MiB file, each next to a baseline measured in the same run: the sealing
// worker (EncryptFile / DecryptFile, from dropping the Handle to Finish) against seal_file /
// unseal_file called directly; the copy worker against a plain one-thread loop of 8192-byte
// reads and writes, with QFile::copy and cp beside them. The rounds alternate worker and
// baseline so that a change in machine load hits both; the summary gives medians and the
// median of the per-round ratios (baseline time / worker time: 1.0 means as fast).
// A small timing program rather than Google Benchmark: each measurement needs the event loop
// and a fresh target, and the pairs must interleave.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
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

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_file_workers: %s\n", what);
    std::exit(1);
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
double TimeJob(vesta::FileJobManager& manager, const std::function<vesta::Handle()>& make) {
    QEventLoop loop;
    bool failed = false;
    const auto on_message = QObject::connect(&manager, &vesta::FileJobManager::Message, &loop,
                                             [&failed] { failed = true; });
    const auto on_finish =
        QObject::connect(&manager, &vesta::FileJobManager::Finish, &loop, &QEventLoop::quit);
    const Clock::time_point start = Clock::now();
    make();  // the returned Handle goes at once: the job starts
    loop.exec();
    const double seconds = Seconds(start);
    QObject::disconnect(on_message);
    QObject::disconnect(on_finish);
    if (failed) {
        Fail("a worker job failed");
    }
    return seconds;
}

double TimePlainCopy(const QString& source, const QString& target) {
    const Clock::time_point start = Clock::now();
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
    return Seconds(start);
}

double TimeProgram(const QString& program, const QStringList& args) {
    const Clock::time_point start = Clock::now();
    if (QProcess::execute(program, args) != 0) {
        Fail("reference program failed");
    }
    return Seconds(start);
}

struct Series {
    explicit Series(const char* series_name) : name(series_name) {}
    const char* name;
    std::vector<double> seconds;
};

void Report(const Series& s) {
    const double median = Median(s.seconds);
    std::printf("  %-34s median %7.3f s  %7.0f MiB/s  runs:", s.name, median,
                static_cast<double>(kSize >> 20) / median);
    for (const double t : s.seconds) {
        std::printf(" %.3f", t);
    }
    std::printf("\n");
}

// Median over rounds of baseline / worker, each pair measured back to back.
double PairRatio(const Series& baseline, const Series& worker) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(baseline.seconds.size(), worker.seconds.size()); ++i) {
        ratios.push_back(baseline.seconds[i] / worker.seconds[i]);
    }
    return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Arguments: [rounds] [seal|copy] (default: 5 rounds of both groups); options meant for
    // the Google Benchmark programs that scripts/bench.sh runs alongside ("--...") are ignored.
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
        tessel::seal_file(&pack, public_key, plain.toStdString(), sealed.toStdString(), integrity);
    }

    vesta::CryptoManager crypto_manager;
    vesta::FileCopyManager copy_manager;
    Series seal_direct("seal_file direct");
    Series seal_worker("sealing worker (EncryptFile)");
    Series unseal_direct("unseal_file direct");
    Series unseal_worker("unsealing worker (DecryptFile)");
    Series copy_plain("plain 8192-byte read/write loop");
    Series copy_worker("copy worker (CopyFile)");
    Series copy_qfile("QFile::copy");
    Series copy_cp("cp");

    std::printf("file workers, 256 MiB, %d rounds, load average at start: ", rounds);
    std::fflush(stdout);
    QProcess::execute(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")});

    for (int round = 0; round < rounds; ++round) {
        // Each pair runs in alternating order, so that neither side always goes first.
        const bool worker_first = round % 2 == 1;
        auto pair = [&](const std::function<void()>& worker, const std::function<void()>& base) {
            if (worker_first) {
                worker();
                base();
            } else {
                base();
                worker();
            }
        };
        if (run_seal) {
            pair(
                [&] {
                    QFile::remove(out);
                    seal_worker.seconds.push_back(TimeJob(crypto_manager, [&] {
                        return crypto_manager.EncryptFile(plain, out, keys.public_key);
                    }));
                },
                [&] {
                    QFile::remove(out);
                    tessel::default_crypto_pack pack;
                    RawBytes integrity;
                    const Clock::time_point start = Clock::now();
                    if (tessel::seal_file(&pack, public_key, plain.toStdString(), out.toStdString(),
                                          integrity) != 0) {
                        Fail("seal_file");
                    }
                    seal_direct.seconds.push_back(Seconds(start));
                });
            pair(
                [&] {
                    QFile::remove(out);
                    unseal_worker.seconds.push_back(TimeJob(crypto_manager, [&] {
                        return crypto_manager.DecryptFile(sealed, out, keys.private_key);
                    }));
                },
                [&] {
                    QFile::remove(out);
                    tessel::default_crypto_pack pack;
                    RawBytes integrity;
                    const Clock::time_point start = Clock::now();
                    if (tessel::unseal_file(&pack, private_key, sealed.toStdString(),
                                            out.toStdString(), integrity) != 0) {
                        Fail("unseal_file");
                    }
                    unseal_direct.seconds.push_back(Seconds(start));
                });
        }
        if (run_copy) {
            pair(
                [&] {
                    QFile::remove(out);
                    copy_worker.seconds.push_back(
                        TimeJob(copy_manager, [&] { return copy_manager.CopyFile(plain, out); }));
                },
                [&] {
                    QFile::remove(out);
                    copy_plain.seconds.push_back(TimePlainCopy(plain, out));
                });
            QFile::remove(out);
            {
                const Clock::time_point start = Clock::now();
                if (!QFile::copy(plain, out)) {
                    Fail("QFile::copy");
                }
                copy_qfile.seconds.push_back(Seconds(start));
            }
            QFile::remove(out);
            copy_cp.seconds.push_back(TimeProgram(QStringLiteral("cp"), {plain, out}));
            QFile::remove(out);
        }
    }

    for (const Series* s : {&seal_direct, &seal_worker, &unseal_direct, &unseal_worker, &copy_plain,
                            &copy_worker, &copy_qfile, &copy_cp}) {
        if (!s->seconds.empty()) {
            Report(*s);
        }
    }
    if (run_seal) {
        std::printf("sealing worker / seal_file:      %.3f (target >= 0.95)\n",
                    PairRatio(seal_direct, seal_worker));
        std::printf("unsealing worker / unseal_file:  %.3f (target >= 0.95)\n",
                    PairRatio(unseal_direct, unseal_worker));
    }
    if (run_copy) {
        std::printf("copy worker / plain 8192 loop:   %.3f (target >= 0.80)\n",
                    PairRatio(copy_plain, copy_worker));
        std::printf("copy worker / cp:                %.3f (reference)\n",
                    Median(copy_cp.seconds) / Median(copy_worker.seconds));
        std::printf("copy worker / QFile::copy:       %.3f (reference)\n",
                    Median(copy_qfile.seconds) / Median(copy_worker.seconds));
    }
    std::printf("load average at end: ");
    std::fflush(stdout);
    QProcess::execute(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")});
    return 0;
}
