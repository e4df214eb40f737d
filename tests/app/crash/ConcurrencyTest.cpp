// Many threads reporting at once while another flushes (run it in the sanitizer build).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "CrashTestSupport.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace crash = coffrel::crash;
using coffrel::test::CrashReportTest;

namespace {

// Together these give 8 * 400 = 3200 breadcrumbs and 8 * 20 = 160 events, to which the test adds
// one final event.
constexpr int kThreads = 8;
constexpr int kBreadcrumbsPerThread = 400;
constexpr int kEventsPerThread = 20;

class ConcurrencyTest : public CrashReportTest {};

TEST_F(ConcurrencyTest, EightReportersAndAFlusherLoseNothingAndKeepTheLastHundred) {
    // Well above the 161 events sent, so that the exact count below does not rest on how fast the
    // flusher empties the queue.
    crash::testing::setQueueCapacity(1000);
    ASSERT_TRUE(startCollector());
    init();
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done.load()) {
            // A short wait, repeated until the reporters end, keeps flushes overlapping with
            // reports. The result is ignored, since a flush that runs out of time is expected
            // here.
            flushSentry(20);
        }
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t) {
        reporters.emplace_back([t] {
            for (int i = 0; i < kBreadcrumbsPerThread; ++i) {
                addSentryBreadcrumb("thread", "info", QStringLiteral("%1:%2").arg(t).arg(i),
                                    {{"i", i}});
                // 400 / 20 = 20, so an event goes out at i = 0, 20, ... 380, which makes 20 per
                // thread. kBreadcrumbsPerThread must stay a multiple of kEventsPerThread for the
                // count below to hold.
                if (i % (kBreadcrumbsPerThread / kEventsPerThread) == 0) {
                    captureCriticalEvent(QStringLiteral("test.thread%1").arg(t),
                                         QString::number(i));
                    setSentryTag(QStringLiteral("t%1").arg(t), QString::number(i));
                }
            }
        });
    }
    for (std::thread& reporter : reporters) {
        reporter.join();
    }
    // Set only after all reporters have joined, so the flusher runs for their whole life; without
    // it the join below would never return.
    done = true;
    flusher.join();
    // Sent when no other thread is reporting, so its breadcrumbs show the settled end state.
    captureCriticalEvent("test.threads", "final");
    ASSERT_TRUE(flushSentry(60000));

    const QJsonArray all = events();
    ASSERT_EQ(all.size(), kThreads * kEventsPerThread + 1);
    QSet<QString> ids;
    for (const QJsonValue& event : all) {
        ids.insert(event["event_id"].toString());
    }
    // A set drops repeats, so an event delivered twice in place of a lost one shows here although
    // the count above is right.
    EXPECT_EQ(ids.size(), all.size());

    // The final event holds the last hundred breadcrumbs: from each thread a run of its
    // latest ones, in its own order.
    QJsonObject last;
    for (const QJsonValue& event : all) {
        if (event["message"]["formatted"].toString() == "test.threads: final") {
            last = event.toObject();
        }
    }
    const QJsonArray crumbs = last.value("breadcrumbs")["values"].toArray();
    ASSERT_EQ(crumbs.size(), 100);
    std::map<int, std::vector<int>> perThread;
    for (const QJsonValue& crumb : crumbs) {
        const QStringList parts = crumb["message"].toString().split(':');
        ASSERT_EQ(parts.size(), 2);
        perThread[parts[0].toInt()].push_back(parts[1].toInt());
    }
    // A thread with no breadcrumb among the last hundred is absent from the map, which is allowed.
    // One that is present must end at 399 and rise by one, for example 397, 398, 399; a gap means
    // a lost breadcrumb, a step back a wrong order.
    for (const auto& [thread, indices] : perThread) {
        EXPECT_EQ(indices.back(), kBreadcrumbsPerThread - 1) << "thread " << thread;
        for (std::size_t k = 1; k < indices.size(); ++k) {
            EXPECT_EQ(indices[k], indices[k - 1] + 1) << "thread " << thread;
        }
    }
}

}  // namespace
