// The device, app, culture and runtime contexts, from a fake process file system, as the
// collector receives them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include "CrashTestSupport.h"
#include "FakeProc.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

namespace crash = coffrel::crash;
using coffrel::test::CrashReportTest;
using coffrel::test::FakeProc;

namespace {

constexpr int kFlushMs = 15000;

enum class Wire { Int, Double };

class ContextsTest : public CrashReportTest {
protected:
    // A number as received, and as written: a double token has a fraction or an exponent.
    void expectNumber(const QJsonObject& event, const QString& context, const QString& key,
                      Wire wire, double expected) {
        const QJsonValue value = event["contexts"][context][key];
        EXPECT_EQ(value.toDouble(), expected) << key.toStdString();
        // Goes back to the text as received, found by event id and key, to see the spelling:
        // 1024000 counts as Int, while a token with a point or an exponent counts as Double.
        const QString token = wireToken(event["event_id"].toString(), key);
        const bool isDouble = token.contains('.') || token.contains('e');
        EXPECT_EQ(isDouble, wire == Wire::Double)
            << key.toStdString() << " sent as " << token.toStdString();
    }
};

TEST_F(ContextsTest, CompleteTreeFillsEveryContextAndTheRefreshUpdatesMemory) {
    FakeProc proc;
    proc.writeComplete();
    // The fake tree must be complete and set as the root before init(), so that the contexts
    // gathered there come from it and not from the real machine.
    crash::testing::setProcRoot(proc.root());
    ASSERT_TRUE(startCollector());
    // The two times enclose init(), giving bounds for the boot and start times without a fixed
    // clock.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    init();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    captureCriticalEvent("test.contexts", "first");
    // Rewritten only after the first event is captured, so that event must show the old figures
    // and the second one the new.
    proc.write("meminfo", "MemTotal:  1000 kB\nMemAvailable:  500 kB\n");
    // 4194304 * 1024 = 4294967296 bytes, beyond the 32-bit integer range, so the figure is
    // expected as a double although the first event sent it as an integer.
    proc.write("self/status", "VmRSS:\t 4194304 kB\n");
    updateSentryMemoryContext();
    captureCriticalEvent("test.contexts", "second");
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonArray all = events();
    // Stops before all[1] is used if an event is missing.
    ASSERT_EQ(all.size(), 2);

    const QJsonObject device = all[0]["contexts"]["device"].toObject();
    EXPECT_EQ(device["arch"].toString(), QSysInfo::currentCpuArchitecture());
    EXPECT_EQ(device["model"].toString(), QSysInfo::prettyProductName());
    EXPECT_EQ(device["family"].toString(), "Desktop");
    const QJsonObject first = all[0].toObject();
    expectNumber(first, "device", "processor_count", Wire::Int, QThread::idealThreadCount());
    EXPECT_EQ(device["cpu_description"].toString(), "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    // Differs from the 2.40GHz in the description, so the frequency cannot have been taken from
    // that name.
    expectNumber(first, "device", "processor_frequency", Wire::Int, 2394);
    const QDateTime boot = QDateTime::fromString(device["boot_time"].toString(), Qt::ISODate);
    ASSERT_TRUE(boot.isValid()) << device["boot_time"].toString().toStdString();
    // The expected boot time is 3600.5 seconds before init(), with a second of slack on each side.
    // If init() began at 10:00:00, the lower bound is 08:59:58.5.
    EXPECT_GE(boot, before.addMSecs(-3600500 - 1000));
    EXPECT_LE(boot, after.addMSecs(-3600500 + 1000));
    expectNumber(first, "device", "memory_size", Wire::Double, FakeProc::kTotalKiB * 1024.0);
    expectNumber(first, "device", "free_memory", Wire::Double, FakeProc::kAvailableKiB * 1024.0);
    for (const char* key :
         {"screen_resolution", "screen_width_pixels", "screen_height_pixels", "screen_density"}) {
        // The keys must be absent altogether; a zero or null value would fail too.
        EXPECT_FALSE(device.contains(key)) << key << ": a console application has no screen";
    }

    const QJsonObject app = all[0]["contexts"]["app"].toObject();
    EXPECT_EQ(app["app_name"].toString(), "coffrel-client");
    EXPECT_EQ(app["app_version"].toString(), "1.1.4");
    EXPECT_EQ(app["app_arch"].toString(), QSysInfo::currentCpuArchitecture());
    const QDateTime started = QDateTime::fromString(app["app_start_time"].toString(), Qt::ISODate);
    // The start time must fall within init(), give or take a second.
    EXPECT_GE(started, before.addSecs(-1));
    EXPECT_LE(started, after.addSecs(1));
    expectNumber(first, "app", "app_memory", Wire::Int, FakeProc::kResidentKiB * 1024.0);

    const QJsonObject culture = all[0]["contexts"]["culture"].toObject();
    EXPECT_EQ(culture["locale"].toString(), QLocale::system().name());
    EXPECT_TRUE(culture["locale"].toString().contains('_'));
    EXPECT_EQ(culture["timezone"].toString(), QString(QTimeZone::systemTimeZoneId()));
    // Compares the whole object, so an extra key in the runtime context fails as well.
    EXPECT_EQ(all[0]["contexts"]["runtime"].toObject(),
              (QJsonObject{{"name", "Qt"}, {"version", qVersion()}}));
    EXPECT_EQ(all[0]["tags"]["arch"].toString(), QSysInfo::currentCpuArchitecture());

    // After the refresh: the new figures, the fixed ones unchanged.
    const QJsonObject refreshed = all[1]["contexts"]["device"].toObject();
    const QJsonObject second = all[1].toObject();
    // 1000 kB * 1024 = 1024000 and 500 kB * 1024 = 512000 bytes; both are small enough to be sent
    // as integers, where the first event had doubles.
    expectNumber(second, "device", "memory_size", Wire::Int, 1024000);
    expectNumber(second, "device", "free_memory", Wire::Int, 512000);
    // The refresh must replace only the memory figures and not drop the rest of the device
    // context.
    EXPECT_EQ(refreshed["cpu_description"], device["cpu_description"]);
    EXPECT_EQ(refreshed["boot_time"], device["boot_time"]);
    // The process memory lies in the app context, so the refresh has to update two contexts, not
    // just the device one.
    expectNumber(second, "app", "app_memory", Wire::Double, 4194304.0 * 1024.0);
}

TEST_F(ContextsTest, SparseTreeLeavesMissingFiguresOut) {
    FakeProc proc;
    proc.writeSparse();
    crash::testing::setProcRoot(proc.root());
    ASSERT_TRUE(startCollector());
    init();
    captureCriticalEvent("test.contexts", "sparse");
    ASSERT_TRUE(flushSentry(kFlushMs));

    const QJsonObject event = onlyEvent();
    const QJsonObject device = event["contexts"]["device"].toObject();
    EXPECT_EQ(device["cpu_description"].toString(), "ARMv8 Processor");
    // 2048 KiB is 2097152 bytes, again small enough for an integer.
    expectNumber(event, "device", "memory_size", Wire::Int, 2048 * 1024);
    // A figure the tree does not supply must be left out rather than sent as zero, which would
    // read as a real measurement.
    for (const char* key : {"processor_frequency", "free_memory", "boot_time"}) {
        EXPECT_FALSE(device.contains(key)) << key;
    }
    EXPECT_FALSE(event["contexts"]["app"].toObject().contains("app_memory"));
    // Asked directly, the reader follows the same fake root and gives the name the event carried.
    EXPECT_EQ(readCpuName(), "ARMv8 Processor");
}

}  // namespace
