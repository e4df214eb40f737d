// The console's transfer bridge against the transfer library called directly: 256 MiB sent to
// the receiver program (coffrel_transfer_recv) on loopback through the transfer service stand-in,
// once through FileTransferBridge.sendFile and once through FileTransfer::SendFile on a thread of
// this program, with the same settings, in alternating rounds so that both see the same machine
// load. Each figure runs from the start until the sender's result is known on the main thread.
// While either runs, the main thread serves its event loop with a 10 ms timer; the worst
// lateness of that timer is the longest stall of the GUI thread.
//
//   bench_app_transfer_bridge [rounds]     (default 3; Google Benchmark options are ignored)
//
// Prints per round and in all: MiB/s of each, the bridge's ratio to the direct figure (target at
// least 0.95), the worst timer lateness of each, and the load average before and after.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <sys/prctl.h>

#include "app/bridge/FileTransferBridge.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/support/Standin.h"
#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

namespace {

constexpr std::uint64_t kSize = 256ull << 20;
constexpr int kTickMs = 10;
constexpr int kRoundTimeoutMs = 600000;

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).trimmed()
                                          : QStringLiteral("?");
}

bool writeSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t state = 12345;
    for (std::uint64_t left = kSize; left > 0; left -= static_cast<std::uint64_t>(block.size())) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            block[i] = static_cast<char>(state >> 24);
        }
        if (file.write(block) != block.size()) {
            return false;
        }
    }
    return true;
}

// The worst lateness of a 10 ms timer on the calling thread while it lives.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worstNs_ = std::max(worstNs_, now - last_ - qint64(kTickMs) * 1000000);
            last_ = now;
        });
        clock_.start();
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    double worstMs() const { return static_cast<double>(worstNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worstNs_ = 0;
};

// Serves the event loop until done() or the bound.
template <typename Done>
bool serveUntil(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

struct Receiver {
    QProcess process;
    void start(const QString& base, const QString& code, const QString& out) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.start(
            QStringLiteral(COFFREL_TRANSFER_RECV),
            {QStringLiteral("--base"), base, QStringLiteral("--code"), code,
             QStringLiteral("--out"), out, QStringLiteral("--timeout"), QStringLiteral("120")});
    }
    bool finishedOk() {
        serveUntil([this] { return process.state() == QProcess::NotRunning; }, kRoundTimeoutMs);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

struct Figure {
    double seconds = 0;
    double stallMs = 0;
    bool ok = false;
};

Figure bridged(const QString& source, const QString& base, const QString& out) {
    Figure figure;
    FileTransferBridge bridge;
    Receiver receiver;
    bool ended = false;
    QObject::connect(&bridge, &FileTransferBridge::roomCodeReady,
                     [&](const QString& code) { receiver.start(base, code, out); });
    QObject::connect(&bridge, &FileTransferBridge::transferSucceeded,
                     [&](const QString&, qulonglong size) {
                         ended = true;
                         figure.ok = size == kSize;
                     });
    QObject::connect(&bridge, &FileTransferBridge::transferFailed, [&](const QString& message) {
        ended = true;
        std::fprintf(stderr, "bridge: %s\n", qPrintable(message));
    });
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    bridge.sendFile(source);
    serveUntil([&] { return ended; }, kRoundTimeoutMs);
    figure.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    figure.stallMs = stalls.worstMs();
    figure.ok = receiver.finishedOk() && figure.ok;
    return figure;
}

Figure direct(const QString& source, const QString& base, const QString& out) {
    Figure figure;
    // The bridge's settings.
    vesta::transfer::Config config;
    config.serverUrl = base.toStdString();
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = 600;
    config.signalingTimeoutSec = 60;
    config.idleTimeoutSec = 120;
    vesta::transfer::FileTransfer transfer(config);
    Receiver receiver;
    std::atomic<bool> ended{false};
    vesta::transfer::Result result;
    QObject context;
    vesta::transfer::Callbacks callbacks;
    callbacks.onCode = [&](const std::string& code) {
        QMetaObject::invokeMethod(
            &context, [&, c = QString::fromStdString(code)] { receiver.start(base, c, out); },
            Qt::QueuedConnection);
    };
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        result = transfer.SendFile(source.toStdString(), callbacks);
        ended = true;
    });
    serveUntil([&] { return ended.load(); }, kRoundTimeoutMs);
    figure.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    figure.stallMs = stalls.worstMs();
    if (!ended) {
        transfer.Cancel();
    }
    sender.join();
    if (!result.ok) {
        std::fprintf(stderr, "direct: %s\n", result.error.c_str());
    }
    figure.ok = receiver.finishedOk() && result.ok && result.size == kSize;
    return figure;
}

double mibPerSecond(double seconds) {
    return static_cast<double>(kSize) / (1 << 20) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 3;
    if (argc > 1 && argv[1][0] != '-') {
        rounds = std::max(1, std::atoi(argv[1]));
    }
    for (const auto& server : vesta::transfer::DefaultIceServers()) {
        if (server.url.rfind("stun:127.0.0.1:", 0) != 0) {
            std::printf(
                "skipped: built-in STUN server %s is not on loopback (configure with "
                "-DVESTA_TRANSFER_STUN_HOST_1..5=127.0.0.1)\n",
                server.url.c_str());
            return 0;
        }
    }
    // Host candidates on loopback only: nothing leaves the machine.
    vesta::transfer::webrtc::SetHostCandidateAddress("127.0.0.1");
    coffrel::test::Standin standin(QStringLiteral("transfer"));
    if (!standin.start()) {
        std::printf("skipped: transfer stand-in: %s\n", qPrintable(standin.errorString()));
        return 1;
    }
    const QString base = standin.url().toString();
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray url = base.toLatin1();
    profile.transferSignalUrl = url.constData();
    if (!installServerProfileForTesting(profile)) {
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.path() + QStringLiteral("/source.sealed");
    const QString out = dir.path() + QStringLiteral("/out");
    if (!dir.isValid() || !writeSource(source) || !QDir().mkpath(out)) {
        std::printf("skipped: cannot write the 256 MiB source\n");
        return 1;
    }

    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    double directTotal = 0;
    double bridgeTotal = 0;
    double directStall = 0;
    double bridgeStall = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        // Alternate which goes first, so that neither always inherits the other's page cache.
        Figure d;
        Figure b;
        if (round % 2 == 0) {
            d = direct(source, base, out);
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            b = bridged(source, base, out);
        } else {
            b = bridged(source, base, out);
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            d = direct(source, base, out);
        }
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        ok = d.ok && b.ok;
        std::printf(
            "round %d: direct %.1f MiB/s (stall %.1f ms), bridge %.1f MiB/s (stall %.1f "
            "ms), ratio %.3f%s\n",
            round + 1, mibPerSecond(d.seconds), d.stallMs, mibPerSecond(b.seconds), b.stallMs,
            d.seconds / b.seconds, ok ? "" : " FAILED");
        directTotal += d.seconds;
        bridgeTotal += b.seconds;
        directStall = std::max(directStall, d.stallMs);
        bridgeStall = std::max(bridgeStall, b.stallMs);
    }
    std::printf(
        "256 MiB x %d: direct SendFile %.1f MiB/s, FileTransferBridge %.1f MiB/s, ratio "
        "%.3f (target >= 0.95)\n",
        rounds, mibPerSecond(directTotal / rounds), mibPerSecond(bridgeTotal / rounds),
        directTotal / bridgeTotal);
    std::printf(
        "longest GUI-thread stall (10 ms timer's worst lateness): bridge %.1f ms, direct "
        "%.1f ms\n",
        bridgeStall, directStall);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return ok ? 0 : 1;
}
