/*
 * Drives the logger through its public calls and test hooks, then checks what reached the log file
 * and the installed sink. Tables of rows cover the line format, the severity gate, notices and the
 * fallback folder; single tests cover threads, unusual sinks, path choice and rotation by size. A
 * typical test builds a ScopedLogFile, adjusts severity, sink, path or bound, logs, and reads the
 * file back. Those settings are reached through free functions and so belong to the process, not
 * to a test: they have to be in place before the first log call, and the scoped helpers must
 * outlive the last one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "common/Notification.h"
#include "core/runtime/Logger.h"
#include "core/runtime/LoggerTesting.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"

namespace vesta {
namespace {

using coffrel::test::ScopedEnv;
using detail::LogSeverity;
using test::ScopedLogFile;

// Header of one record: time, level word, thread id; group 4 is the rest of the record.
const QRegularExpression kRecord(
    QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z) \[([A-Z]+)\] \[thread=(\d+)\] (.*)\n$)"),
    QRegularExpression::DotMatchesEverythingOption);

// Code and parameters are fixed and the type varies, so tests can expect one text whatever the
// level. The 500 shows up twice in a record: inside the notice text and as the field status_code.
Notification HttpError500(Notification::NotificationType type) {
    return Notification(Notification::kHttpResponseError, type, {{"status_code", 500}});
}

// ---- line format ----

struct FormatCase {
    // Becomes part of the gtest test name, so it has to be unique within its table and made of
    // ASCII letters, digits and underscores.
    const char* name;
    LogSeverity min_severity;
    // Held as a callable because the table is built before the test body runs; the call must
    // happen after the log file and severity are set.
    std::function<void()> log;
    const char* level;
    QString rest;  // everything after "[thread=N] ", without the final line feed
};

class LogLineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogLineFormat, WritesOneRecordInTheDocumentedForm) {
    const FormatCase& c = GetParam();
    ScopedLogFile log;
    detail::SetLoggerMinSeverity(c.min_severity);

    // The window is two seconds wider at both ends, so the millisecond rounding of the stamp or a
    // small clock step does not fail the row.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    c.log();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);

    const QString text = log.Text();
    // The pattern is matched against the whole file, not one line. A second record would therefore
    // end up in group 4 and fail the last comparison.
    const QRegularExpressionMatch m = kRecord.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(1).size(), 24);
    // The parser turns the trailing Z into UTC, which the timeSpec check confirms; the 24
    // characters are 10 for the date, T, 12 for the time with milliseconds, and Z.
    const QDateTime stamp = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
    ASSERT_TRUE(stamp.isValid());
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    EXPECT_TRUE(stamp >= before && stamp <= after) << m.captured(1).toStdString();
    EXPECT_EQ(m.captured(2).toStdString(), c.level);
    // The logged number is the kernel thread id, as other system tools show it, not a pthread or
    // Qt handle.
    EXPECT_EQ(m.captured(3).toULongLong(), static_cast<qulonglong>(::gettid()));
    EXPECT_EQ(m.captured(4).toStdString(), c.rest.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogLineFormat,
    ::testing::Values(
        FormatCase{"no_fields_ends_after_message", LogSeverity::kInfo,
                   [] { LogInfo(QStringLiteral("hello world")); }, "INFO",
                   QStringLiteral("hello world")},
        FormatCase{"typed_values", LogSeverity::kInfo,
                   [] {
                       // The u64 value is the largest 64-bit unsigned number; passing through a
                       // signed type would print it as -1. Text with blanks is written without
                       // quotes, so a reader cannot split fields on blanks alone.
                       LogWarning(QStringLiteral("values"),
                                  {{"n", 42},
                                   {"neg", -7},
                                   {"u64", Q_UINT64_C(18446744073709551615)},
                                   {"b", true},
                                   {"s", QStringLiteral("text with blanks")}});
                   },
                   "WARN",
                   QStringLiteral("values n=42 neg=-7 u64=18446744073709551615 b=true "
                                  "s=text with blanks")},
        FormatCase{"escapes_field_values_only", LogSeverity::kInfo,
                   [] {
                       // Message and key keep their raw tab and line feed, while in values a line
                       // feed, carriage return or tab becomes a backslash and a letter. A
                       // backslash already in the value is not doubled. The raw line feed in the
                       // message is why kRecord needs its dot to match line feeds.
                       LogError(QStringLiteral("m\tsg\nx"), {{"k\ney", QStringLiteral("a\nb")},
                                                             {"r", QStringLiteral("c\rd\te\\n")}});
                   },
                   "ERROR", QStringLiteral("m\tsg\nx k\ney=a\\nb r=c\\rd\\te\\n")},
        FormatCase{"repeated_keys_keep_order", LogSeverity::kInfo,
                   [] {
                       // Fields act as a list, not a map: the second k does not replace the first,
                       // and a stays last instead of being sorted forward.
                       LogInfo(QStringLiteral("r"), {{"k", "1"}, {"k", "2"}, {"a", "3"}});
                   },
                   "INFO", QStringLiteral("r k=1 k=2 a=3")},
        FormatCase{"value_without_text_is_empty", LogSeverity::kInfo,
                   [] {
                       // An invalid QVariant and a QSize both have no string form, so the key and
                       // equals sign are written with nothing after them.
                       LogInfo(QStringLiteral("v"),
                               {{"nil", QVariant()}, {"size", QVariant(QSize(1, 2))}});
                   },
                   "INFO", QStringLiteral("v nil= size=")},
        FormatCase{"non_ascii_as_utf8", LogSeverity::kInfo,
                   [] {
                       LogInfo(QStringLiteral("消息"), {{"名", QStringLiteral("值é")}});
                   },
                   "INFO", QStringLiteral("消息 名=值é")},
        FormatCase{"debug_word", LogSeverity::kDebug, [] { LogDebug(QStringLiteral("d")); },
                   "DEBUG", QStringLiteral("d")},
        FormatCase{"unknown_severity_written_as_info", LogSeverity::kInfo,
                   [] { detail::LogImpl(static_cast<LogSeverity>(7), QStringLiteral("odd"), {}); },
                   "INFO", QStringLiteral("odd")}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- severity gate ----

struct GateCase {
    const char* name;
    // A threshold above warning still lets warnings through: with kError or the out-of-range 9, a
    // warning is written and an info record is dropped.
    LogSeverity min_severity;
    LogSeverity severity;
    bool written;
};

class LogGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(LogGate, DropsOrWritesToFileAndSinkAlike) {
    const GateCase& c = GetParam();
    ScopedLogFile log;
    detail::SetLoggerMinSeverity(c.min_severity);
    EXPECT_EQ(detail::GetLoggerMinSeverity(), c.min_severity);
    int sink_calls = 0;
    detail::SetLoggerSink([&](LogSeverity, const QString&, const LogFields&) { ++sink_calls; });

    // LogImpl takes the severity as an argument, so one body serves all rows without choosing
    // between the named log functions.
    detail::LogImpl(c.severity, QStringLiteral("gate"), {});

    // The same expected count is applied to file and sink, so a record that slips past the gate on
    // one side alone is caught.
    EXPECT_EQ(log.Lines().size(), c.written ? 1 : 0);
    EXPECT_EQ(sink_calls, c.written ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogGate,
    ::testing::Values(
        GateCase{"default_drops_debug", LogSeverity::kInfo, LogSeverity::kDebug, false},
        GateCase{"default_keeps_info", LogSeverity::kInfo, LogSeverity::kInfo, true},
        GateCase{"min_error_drops_info", LogSeverity::kError, LogSeverity::kInfo, false},
        GateCase{"min_error_keeps_warning", LogSeverity::kError, LogSeverity::kWarning, true},
        GateCase{"min_error_keeps_error", LogSeverity::kError, LogSeverity::kError, true},
        GateCase{"min_debug_keeps_debug", LogSeverity::kDebug, LogSeverity::kDebug, true},
        GateCase{"min_above_range_still_keeps_warning", static_cast<LogSeverity>(9),
                 LogSeverity::kWarning, true},
        GateCase{"min_above_range_drops_info", static_cast<LogSeverity>(9), LogSeverity::kInfo,
                 false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- notices ----

struct NoticeCase {
    const char* name;
    Notification::NotificationType type;
    // Null marks the plain info notice. The unknown type 5 is written as INFO under the same
    // setup, so the silence comes from the notice type and not from the severity gate.
    const char* level;  // null: nothing written, no sink call
};

class LogNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(LogNotice, LevelFollowsTheNoticeTypeAndFieldsCarryCodeTextAndParameters) {
    const NoticeCase& c = GetParam();
    ScopedLogFile log;
    int sink_calls = 0;
    detail::SetLoggerSink([&](LogSeverity, const QString&, const LogFields&) { ++sink_calls; });

    LogNotification(QStringLiteral("notice"), HttpError500(c.type));

    if (c.level == nullptr) {
        EXPECT_TRUE(log.Text().isEmpty());
        EXPECT_EQ(sink_calls, 0);
        // Nothing was written, so there is no record for the checks below to match.
        return;
    }
    const QRegularExpressionMatch m = kRecord.match(log.Text());
    ASSERT_TRUE(m.hasMatch()) << log.Text().toStdString();
    EXPECT_EQ(m.captured(2).toStdString(), c.level);
    // The order is fixed: message, code, text, then the notice's own parameters.
    EXPECT_EQ(
        m.captured(4),
        QStringLiteral("notice code=1 text=HTTP repsonse get error code 500 status_code=500"));
    EXPECT_EQ(sink_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogNotice,
    ::testing::Values(NoticeCase{"error", Notification::kError, "ERROR"},
                      NoticeCase{"warning", Notification::kWarning, "WARN"},
                      NoticeCase{"info_writes_nothing", Notification::kInfo, nullptr},
                      NoticeCase{"unknown_type_as_info",
                                 static_cast<Notification::NotificationType>(5), "INFO"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LogOperationFailure, FieldsInOrderOperationIdExtrasThenNotice) {
    ScopedLogFile log;
    // The extra field domain_code has to land between operation_id and the notice's code, showing
    // that callers' extras go before the notice fields.
    LogOperationFailure("x", 7, HttpError500(Notification::kError), {{"domain_code", "d1"}});
    // The id is the largest 32-bit unsigned value and would print as -1 if it were handled as
    // signed. A default notice has code 0 and no parameters, so the line ends after its text.
    LogOperationFailure("y", 4294967295u, Notification(), {});

    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 2);
    // Lines from Lines() have no line feed at the end, so this pattern ends at the text itself,
    // unlike kRecord.
    const QRegularExpression tail(QStringLiteral(R"(\[ERROR\] \[thread=\d+\] (.*)$)"));
    EXPECT_EQ(tail.match(lines[0]).captured(1),
              QStringLiteral("operation failure operation=x operation_id=7 domain_code=d1 code=1 "
                             "text=HTTP repsonse get error code 500 status_code=500"));
    EXPECT_EQ(tail.match(lines[1]).captured(1),
              QStringLiteral("operation failure operation=y operation_id=4294967295 code=0 "
                             "text=unknown message"));
}

// ---- concurrency ----

TEST(LogConcurrency, EightThreadsWriteEveryRecordWhole) {
    constexpr int kThreads = 8;
    // The 16000 records of roughly 140 bytes come to about 2.2 MB, below the 5 MiB bound. Raising
    // either count far enough to pass it would rotate the file, and Lines() would no longer return
    // all records.
    constexpr int kRecords = 2000;
    ScopedLogFile log;
    // Atomic because the sink is called from eight threads, and the count must hold even if those
    // calls overlap.
    std::atomic<int> sink_calls{0};
    detail::SetLoggerSink([&](LogSeverity, const QString&, const LogFields&) { ++sink_calls; });
    const QString pad(64, QLatin1Char('x'));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, as the loop variable changes while the thread runs; pad is
        // shared by reference and outlives the threads because they are joined below.
        threads.emplace_back([t, &pad] {
            for (int i = 0; i < kRecords; ++i) {
                LogInfo(QStringLiteral("concurrent"), {{"t", t}, {"i", i}, {"pad", pad}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), kThreads * kRecords);
    EXPECT_EQ(sink_calls.load(), kThreads * kRecords);
    // The pattern is anchored at both ends with exactly 64 pad characters, so two records mixed
    // into one line fail to match. The thread number is a single digit, which limits kThreads to
    // ten.
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[INFO\] \[thread=\d+\] )"
                       R"(concurrent t=(\d) i=(\d+) pad=x{64}$)"));
    // Holds the record number expected next from each thread; records of different threads may
    // interleave freely.
    std::vector<int> next(kThreads, 0);
    int broken = 0;
    for (const QString& l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch()) {
            ++broken;
            continue;
        }
        const int t = m.captured(1).toInt();
        // One thread's records appear in the order it wrote them.
        EXPECT_EQ(m.captured(2).toInt(), next[t]);
        // Continues from the number just read instead of counting up, so one gap gives one
        // failure. If 5 were missing, 6 is compared with 5 and fails, then 7 is expected and
        // matches.
        next[t] = m.captured(2).toInt() + 1;
    }
    EXPECT_EQ(broken, 0);
    // Catches records missing at a thread's end, which the order check in the loop cannot notice.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kRecords) << "thread " << t;
    }
}

// ---- sink ----

// Runs `body` on another thread and waits for it with a bound, so a deadlock fails the test
// instead of hanging it. On a timeout the thread is left behind (the process ends anyway).
bool FinishesInTime(std::function<void()> body) {
    // Shared by this function and the thread: after a timeout this function returns while the
    // thread may still run and set the promise later.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([body = std::move(body), done] {
        body();
        // Reached when the body returns normally; an exception leaving the body would end the
        // process, so bodies must not throw.
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A std::thread that is neither joined nor detached ends the process in its destructor, so
        // both ways out have to deal with it.
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

TEST(LogSink, SinkThatLogsDoesNotDeadlockAndItsRecordReachesOnlyTheFile) {
    ScopedLogFile log;
    QStringList seen;
    // Starts at -1 so that a sink that was not called cannot be mistaken for one that found an
    // empty file.
    int lines_at_sink_time = -1;
    LogFields fields_seen;
    detail::SetLoggerSink(
        [&](LogSeverity severity, const QString& message, const LogFields& fields) {
            seen << message;
            fields_seen = fields;
            EXPECT_EQ(severity, LogSeverity::kWarning);
            lines_at_sink_time = static_cast<int>(log.Lines().size());
            // This nested call runs while the outer record is still being handled. It must return
            // without waiting for a lock the outer call holds, and without entering this sink
            // again.
            LogError(QStringLiteral("from inside the sink"));
        });

    ASSERT_TRUE(FinishesInTime([] {
        LogWarning(QStringLiteral("outer"), {{"v", QStringLiteral("a\nb")}});
    }));

    // One entry proves that the nested record was kept from the sink. Reading these locals here is
    // sound because the logging thread has been joined.
    EXPECT_EQ(seen, QStringList{QStringLiteral("outer")});
    ASSERT_EQ(fields_seen.size(), 1);
    EXPECT_EQ(fields_seen[0].second.toString(), QStringLiteral("a\nb"));  // unescaped
    EXPECT_EQ(lines_at_sink_time, 0);  // the sink runs before the line is written
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 2);
    // The nested record comes first: the sink writes it before the outer call gets to write its
    // own line.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] from inside the sink")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] outer v=a\\nb")));
}

TEST(LogSink, SinkThatRemovesItselfDoesNotDeadlock) {
    ScopedLogFile log;
    int calls = 0;
    detail::SetLoggerSink([&](LogSeverity, const QString&, const LogFields&) {
        ++calls;
        // Replaces the sink while it is running, so the logger may not hold a lock that
        // SetLoggerSink needs during the call.
        detail::SetLoggerSink({});
    });
    ASSERT_TRUE(FinishesInTime([] {
        LogInfo(QStringLiteral("one"));
        LogInfo(QStringLiteral("two"));
    }));
    // The first record reaches the sink and the second finds none, yet both are in the file: one
    // call, two lines.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.Lines().size(), 2);
}

TEST(LogSink, ThrowingSinkLeavesTheNextRecordReachingTheSink) {
    ScopedLogFile log;
    QStringList seen;
    detail::SetLoggerSink([&](LogSeverity, const QString& message, const LogFields&) {
        seen << message;
        // Throws on the first record and lets later ones pass, so the second call can show whether
        // the logger recovered.
        if (seen.size() == 1) {
            throw std::runtime_error("sink failed");
        }
    });
    // The sink's exception travels through the log call to the caller. Whether the first record
    // also reaches the file is not checked here.
    EXPECT_THROW(LogInfo(QStringLiteral("first")), std::runtime_error);
    // Since records logged inside a sink bypass it, a mark for a running sink left set by the
    // throw would make this record bypass it too.
    LogInfo(QStringLiteral("second"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// ---- paths and fallback ----

TEST(LogPath, EmptyPathRestoresTheDefaultComputedForEveryLine) {
    QTemporaryDir data;
    // Set before any path is computed, and declared after the folder so that the variable is
    // restored before the folder is removed.
    ScopedEnv data_home("XDG_DATA_HOME", QFile::encodeName(data.path()));
    ScopedLogFile log;
    EXPECT_EQ(detail::GetLoggerFilePath(), log.path());

    // An empty path does not switch the file off; the getter returns the default path from now on,
    // not the empty string.
    detail::SetLoggerFilePath(QString());
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/vesta-core.log";
    // Confirms that the environment override took effect; otherwise the record below would go to
    // the real data folder of whoever runs the test.
    EXPECT_TRUE(expected.startsWith(data.path()));
    EXPECT_EQ(detail::GetLoggerFilePath(), expected);

    LogInfo(QStringLiteral("to the default file"));
    const QStringList lines = ScopedLogFile::SplitLines(ScopedLogFile::ReadText(expected));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] to the default file")));
}

struct FallbackCase {
    const char* name;
    // Builds the configured path that cannot be appended to, inside the test's folder.
    std::function<QString(const QDir&)> blocked_path;
    // When false, XDG_RUNTIME_DIR is unset and runtime_dir_relative has no effect, because the
    // unset case is tested first.
    bool runtime_dir_set;
    bool runtime_dir_relative;
};

class LogFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LogFallback, LineGoesToTheUsersOwnFolderCreatedPrivate) {
    const FallbackCase& c = GetParam();
    QTemporaryDir root;
    const QDir dir(root.path());
    // The run folder exists beforehand but the cache folder does not, so rows that end up in the
    // cache need the logger to create both cache and cache/vesta.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("run")));
    ScopedEnv runtime("XDG_RUNTIME_DIR", !c.runtime_dir_set ? std::nullopt
                                         : c.runtime_dir_relative
                                             ? std::optional<QByteArray>("relative/run")
                                             : QFile::encodeName(dir.filePath("run")));
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
    // An absolute runtime folder wins; if it is unset or relative, the line is expected under the
    // cache folder.
    const QString expected_dir = (c.runtime_dir_set && !c.runtime_dir_relative)
                                     ? dir.filePath("run/vesta")
                                     : dir.filePath("cache/vesta");

    ScopedLogFile log;
    // The callable also creates the obstacle on disk, so it has to run before the record is
    // logged.
    const QString blocked = c.blocked_path(dir);
    detail::SetLoggerFilePath(blocked);
    LogWarning(QStringLiteral("nowhere else to go"), {{"k", "v"}});

    const QString fallback = expected_dir + "/vesta-core.log";
    const QString text = ScopedLogFile::ReadText(fallback);
    const QRegularExpressionMatch m = kRecord.match(text);
    ASSERT_TRUE(m.hasMatch()) << "fallback: " << text.toStdString();
    EXPECT_EQ(m.captured(4), QStringLiteral("nowhere else to go k=v"));
    // Holds for both kinds of obstacle: a folder still stands at the path, or nothing could be
    // created there.
    EXPECT_FALSE(QFileInfo(blocked).isFile());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected_dir).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // exactly 0700; a usual creation mask of 022 alone would leave 0755.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogFallback,
    ::testing::Values(FallbackCase{"folder_in_place_of_file_runtime_dir",
                                   [](const QDir& d) {
                                       // A folder bearing the log file's name cannot be opened for
                                       // writing. This does not depend on permission bits, so the
                                       // row also holds when run as root.
                                       d.mkpath("blocked/vesta-core.log");
                                       return d.filePath("blocked/vesta-core.log");
                                   },
                                   true, false},
                      FallbackCase{"folder_in_place_of_file_no_runtime_dir",
                                   [](const QDir& d) {
                                       d.mkpath("blocked/vesta-core.log");
                                       return d.filePath("blocked/vesta-core.log");
                                   },
                                   false, false},
                      FallbackCase{"directory_cannot_be_created",
                                   [](const QDir& d) {
                                       // A regular file stands where a parent folder is needed, so
                                       // creating plain-file/sub fails.
                                       QFile file(d.filePath("plain-file"));
                                       EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                                       return d.filePath("plain-file/sub/vesta-core.log");
                                   },
                                   true, false},
                      FallbackCase{"relative_runtime_dir_ignored",
                                   [](const QDir& d) {
                                       // Same obstacle as in the first rows, but with a relative
                                       // runtime folder, so the line must turn up in cache/vesta.
                                       d.mkpath("blocked/vesta-core.log");
                                       return d.filePath("blocked/vesta-core.log");
                                   },
                                   true, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LogFallbackUnused, WorkingPathLeavesTheFallbackFolderAlone) {
    QTemporaryDir root;
    // Points at the root itself, so a fallback folder created without need would appear as
    // root/vesta.
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    ScopedLogFile log;
    LogInfo(QStringLiteral("fine"));
    EXPECT_EQ(log.Lines().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/vesta"));
}

// ---- size bound ----

// The bound of the test, restored to 5 MiB afterwards.
class ScopedSizeBound {
public:
    explicit ScopedSizeBound(qint64 bytes) { detail::testing::SetLoggerSizeBound(bytes); }
    ~ScopedSizeBound() { detail::testing::SetLoggerSizeBound(0); }
    // A copy's destructor would put the default bound back while the original is still in use.
    ScopedSizeBound(const ScopedSizeBound&) = delete;
    ScopedSizeBound& operator=(const ScopedSizeBound&) = delete;
};

// The record numbers of "record <n>" lines, in file order.
std::vector<int> RecordNumbers(const QStringList& lines) {
    static const QRegularExpression number(QStringLiteral("\\] record (\\d+) pad="));
    std::vector<int> out;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = number.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        // Adds -1 for a line that does not match, so the result keeps one entry per line and the
        // caller's indices still point at lines.
        out.push_back(m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    return out;
}

// Many times past the bound: the file that reached it is the one previous file, the new one stays
// below it, the two hold the latest records without a gap, and both are the user's alone
// whatever the file mode creation mask.
TEST(LogBound, PastTheBoundOnePreviousFileIsKeptAndNoLineIsLost) {
    ScopedLogFile log;
    constexpr qint64 kBound = 1000;
    ScopedSizeBound bound(kBound);
    // With a mask of 0 the system removes no permission bits, so the modes checked below come from
    // the logger itself.
    const coffrel::test::ScopedUmask anyone(0);
    constexpr int kRecords = 200;  // about 13 times the bound
    qint64 longest = 0;
    for (int i = 0; i < kRecords; ++i) {
        // The pad grows from 0 to 6 characters and starts over, so line lengths differ and the
        // file crosses the bound by varying amounts.
        LogInfo(QStringLiteral("record %1").arg(i), {{"pad", QString(i % 7, QLatin1Char('x'))}});
    }
    const QString previous = log.path() + QStringLiteral(".1");
    for (const QString& path : {log.path(), previous}) {
        for (const QString& line : ScopedLogFile::SplitLines(ScopedLogFile::ReadText(path))) {
            // The added one is the line feed that splitting removed, giving the line's size on
            // disk.
            longest = std::max<qint64>(longest, line.toUtf8().size() + 1);
        }
    }
    // Hidden files are listed too, so a leftover helper file or a second old file such as .2 would
    // fail the comparison.
    EXPECT_EQ(QDir(log.dir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("vesta-core.log"), QStringLiteral("vesta-core.log.1")}));
    EXPECT_LT(QFileInfo(log.path()).size(), kBound);
    EXPECT_GE(QFileInfo(previous).size(), kBound);
    // The file was below the bound before its last line, so it can exceed the bound by less than
    // the longest line.
    EXPECT_LT(QFileInfo(previous).size(), kBound + longest);
    // Qt reports the rights of the owner and of the current user separately, so mode 0600 on one's
    // own file sets both pairs.
    const QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(QFileInfo(log.path()).permissions(), userOnly);
    EXPECT_EQ(QFileInfo(previous).permissions(), userOnly);

    const std::vector<int> older =
        RecordNumbers(ScopedLogFile::SplitLines(ScopedLogFile::ReadText(previous)));
    const std::vector<int> newer = RecordNumbers(log.Lines());
    std::vector<int> both = older;
    both.insert(both.end(), newer.begin(), newer.end());
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.back(), kRecords - 1);
    // Older and newer numbers are joined in file order, so a record lost or doubled at the
    // rotation breaks the step of one, for instance 180 followed by 182.
    for (std::size_t i = 1; i < both.size(); ++i) {
        EXPECT_EQ(both[i], both[i - 1] + 1) << "at " << i;
    }
}

// The bound is 5 MiB: a file left by an earlier run is kept below it and rotated by the line
// that brings it there, replacing the previous file of that run; the next line starts anew.
TEST(LogBound, FiveMebibytesByDefaultAlsoForAFileOfAnEarlierRun) {
    ScopedLogFile log;
    constexpr qint64 kBound = 5 * 1024 * 1024;
    const QString previous = log.path() + QStringLiteral(".1");
    {
        // The inner block closes both files before logging, so their content and size are on disk
        // when the logger looks at them.
        QFile old_previous(previous);
        ASSERT_TRUE(old_previous.open(QIODevice::WriteOnly));
        old_previous.write("an older run\n");
        QFile file(log.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Leaves 1000 bytes of room: the first short line of about 60 bytes fits, and the next one
        // with its 1000-character pad does not.
        ASSERT_TRUE(file.resize(kBound - 1000));
    }
    LogInfo(QStringLiteral("below the bound"));
    EXPECT_FALSE(QFileInfo(log.path()).size() >= kBound);
    EXPECT_EQ(ScopedLogFile::ReadText(previous), QStringLiteral("an older run\n"));

    LogInfo(QStringLiteral("over"), {{"pad", QString(1000, QLatin1Char('x'))}});
    // Rotation follows directly on the line that reaches the bound, and the new file is not
    // created until there is something to write.
    EXPECT_FALSE(QFileInfo::exists(log.path()));
    EXPECT_GE(QFileInfo(previous).size(), kBound);
    // The excess is about 120 bytes here: roughly 60 from the first line and 1060 from the second,
    // less the 1000 of room. The margin of 1200 leaves space for longer thread ids.
    EXPECT_LT(QFileInfo(previous).size(), kBound + 1200);

    LogInfo(QStringLiteral("a new file"));
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] a new file")));
}

}  // namespace
}  // namespace vesta
