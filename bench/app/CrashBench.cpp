// Crash-reporting figures, each next to a baseline measured in the same run:
//  1. 100 000 breadcrumbs added from 8 threads to the reporting scope, against a plain ring of
//     100 entries behind one mutex taking the same strings ("ratio" = our throughput over the
//     ring's; target at least 0.5). The full addSentryBreadcrumb (breadcrumb plus batched
//     structured log line) is shown beside them.
//  2. The time from captureCriticalEvent to the collector stand-in's receipt of the envelope,
//     and to the end of flushSentry (the collector's answer), over 20 events.
// Runs the collector stand-in with $COFFREL_PYTHON (default /usr/bin/python3).

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include "app/crash/Reporting.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "bench/app/CollectorBenchSupport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kTotal = 100000;
constexpr int kRounds = 21;
constexpr char kKey[] = "0badc0ffee0badc0ffee0badc0ffee00";

// The baseline: what any breadcrumb store must do at least.
class PlainRing {
public:
    void add(const QString& category, const QString& level, const QString& message) {
        std::lock_guard lock(mutex_);
        Entry& e = ring_[next_];
        e.category = category;
        e.level = level;
        e.message = message;
        next_ = (next_ + 1) % ring_.size();
    }

private:
    struct Entry {
        QString category, level, message;
    };
    std::mutex mutex_;
    std::array<Entry, 100> ring_;
    std::size_t next_ = 0;
};

// Wall time of kThreads threads adding kTotal entries together.
double runSeconds(const std::function<void(int thread, int i)>& add) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            for (int i = 0; i < kTotal / kThreads; ++i) {
                add(t, i);
            }
        });
    }
    while (ready.load() < kThreads) {
    }
    const auto start = Clock::now();
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using coffrel::bench::Collector;
using coffrel::bench::loadAverage;
using coffrel::bench::median;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Collector collector;
    if (!dir.isValid() || !collector.start(dir.filePath("collector"), kKey)) {
        std::fprintf(stderr, "bench_app_crash: the collector stand-in did not start\n");
        return 1;
    }
    coffrel::crash::testing::setDsn(
        QStringLiteral("http://%1@127.0.0.1:%2/19").arg(kKey).arg(collector.port()));
    initSentry("1.1.4", true, dir.filePath("sentry"));
    if (!coffrel::crash::isStarted()) {
        return 1;
    }
    std::printf("load average before: %s\n", qPrintable(loadAverage()));

    // Shared strings, as a logging caller would hand them over.
    std::vector<QString> messages;
    for (int i = 0; i < 256; ++i) {
        messages.push_back(QStringLiteral("request %1 finished with status 200").arg(i));
    }
    const QString category = QStringLiteral("vesta.core");
    const QString level = QStringLiteral("info");

    // The variants take turns in every round, so that a change of machine load hits both; the
    // ratios are taken round by round.
    PlainRing ring;
    auto plainAdd = [&](int, int i) {
        ring.add(category, level, messages[static_cast<std::size_t>(i) % messages.size()]);
    };
    auto scopeAdd = [&](int, int i) {
        coffrel::crash::Breadcrumb b;
        b.category = category;
        b.level = level;
        b.message = messages[static_cast<std::size_t>(i) % messages.size()];
        coffrel::crash::addBreadcrumb(std::move(b));
    };
    auto fullAdd = [&](int, int i) {
        addSentryBreadcrumb(category, level,
                            messages[static_cast<std::size_t>(i) % messages.size()]);
    };
    std::vector<double> plain, scope, full, scopeRatio, fullRatio;
    for (int round = 0; round < kRounds; ++round) {
        plain.push_back(runSeconds(plainAdd));
        scope.push_back(runSeconds(scopeAdd));
        full.push_back(runSeconds(fullAdd));
        scopeRatio.push_back(plain.back() / scope.back());
        fullRatio.push_back(plain.back() / full.back());
    }
    flushSentry(30000);
    auto perSecond = [](double seconds) { return kTotal / seconds; };
    std::printf("breadcrumbs, %d threads, %d in all (medians of %d rounds):\n", kThreads, kTotal,
                kRounds);
    std::printf("  plain mutex ring       %10.0f /s\n", perSecond(median(plain)));
    std::printf("  scope breadcrumb       %10.0f /s  ratio %.2f (target >= 0.50)\n",
                perSecond(median(scope)), median(scopeRatio));
    std::printf("  addSentryBreadcrumb    %10.0f /s  ratio %.2f (with its structured log line)\n",
                perSecond(median(full)), median(fullRatio));

    // Latency: one event at a time, each flushed before the next.
    constexpr int kEvents = 20;
    std::vector<double> sentAt(kEvents);
    std::vector<double> flushed;
    for (int i = 0; i < kEvents; ++i) {
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        sentAt[static_cast<std::size_t>(i)] = std::chrono::duration<double>(wall).count();
        const auto start = Clock::now();
        captureCriticalEvent("bench.latency", QString::number(i));
        flushSentry(10000);
        flushed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::vector<double> receipt;
    for (const QJsonValue& entry : collector.requests()) {
        const QString body = entry["body"].toString();
        for (int i = 0; i < kEvents; ++i) {
            if (body.contains(QStringLiteral("\"bench.latency: %1\"").arg(i))) {
                receipt.push_back((entry["time"].toDouble() - sentAt[static_cast<std::size_t>(i)]) *
                                  1000.0);
            }
        }
    }
    std::printf("captureCriticalEvent to the collector, %d events (median):\n", kEvents);
    std::printf("  to receipt     %7.2f ms (%zu received)\n", median(receipt), receipt.size());
    std::printf("  to flush end   %7.2f ms (the collector's answer back)\n", median(flushed));
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    closeSentry();
    return 0;
}
