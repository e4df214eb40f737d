// The reporting calls against the collector stand-in: what each call puts on the wire.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include "CrashTestSupport.h"
#include "app/crash/SentryBridge.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace crash = coffrel::crash;
using coffrel::test::CrashReportTest;

namespace {

// Drives the reporting calls against a local collector and compares what arrives with what was
// passed in. The usual order is collector, init(), the calls under test, a flush, then reading the
// received events, envelopes and log lines; without the flush the reads would race with the
// sending. The later tests make the start itself fail and check that the same calls then do
// nothing and send nothing. Captured log output shows which way a start went.
constexpr int kFlushMs = 15000;

class SentryReportingTest : public CrashReportTest {};

// Takes the texts in the order the event lists them. An event without breadcrumbs gives an empty
// list, because indexing a missing JSON key yields an undefined value whose toArray() is empty.
QStringList breadcrumbMessages(const QJsonObject& event) {
    QStringList out;
    for (const QJsonValue& b : event["breadcrumbs"]["values"].toArray()) {
        out << b["message"].toString();
    }
    return out;
}

TEST_F(SentryReportingTest, CriticalEventCarriesItsFieldsAndTheScopeOfTheMoment) {
    ASSERT_TRUE(startCollector());
    init(true);
    setSentryTag("language", "en_US");
    setSentryUser("u-1", "alice", "alice@example.invalid");
    addSentryBreadcrumb("auth", "info", "login succeeded");
    addSentryBreadcrumb("update", "info", "update available", {{"version", "1.2.0"}});
    captureCriticalEvent("startup.qml_load_failed", "root_object_missing",
                         {{"url", "qrc:/main.qml"}});
    // Comes after the capture but before the flush. The event must hold the scope as it was when
    // captured, so this text must be missing from the two breadcrumbs expected below.
    addSentryBreadcrumb("app", "info", "after the event");
    ASSERT_TRUE(flushSentry(kFlushMs));

    const QJsonObject event = onlyEvent();
    // The id is 32 lowercase hex digits without dashes or braces, so the default text form of a
    // QUuid would fail here.
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(event["event_id"].toString()).hasMatch());
    EXPECT_FALSE(event["timestamp"].toString().isEmpty());
    EXPECT_EQ(event["platform"].toString(), "native");
    EXPECT_EQ(event["level"].toString(), "error");
    EXPECT_EQ(event["logger"].toString(), "app.critical");
    EXPECT_EQ(event["message"]["formatted"].toString(),
              "startup.qml_load_failed: root_object_missing");
    // Sentry groups events by fingerprint. Key and reason alone make it up, so events that differ
    // only in their extra data fall into one group.
    EXPECT_EQ(event["fingerprint"].toArray(),
              (QJsonArray{"startup.qml_load_failed", "root_object_missing"}));
    EXPECT_EQ(event["extra"].toObject(), (QJsonObject{{"url", "qrc:/main.qml"}}));
    const QJsonObject tags = event["tags"].toObject();
    EXPECT_EQ(tags["alert_worthy"].toString(), "true");
    EXPECT_EQ(tags["event_key"].toString(), "startup.qml_load_failed");
    EXPECT_EQ(tags["reason_code"].toString(), "root_object_missing");
    EXPECT_EQ(tags["language"].toString(), "en_US");
    EXPECT_EQ(tags["app_version"].toString(), "1.1.4");
    EXPECT_EQ(tags["qt_version"].toString(), qVersion());
    EXPECT_EQ(event["release"].toString(), "coffrel-client@1.1.4");
    // The flag passed to init() picks the environment: true gives "test" here, false gives
    // "production" in the next test.
    EXPECT_EQ(event["environment"].toString(), "test");
    for (const char* name : {"device", "app", "culture", "runtime"}) {
        EXPECT_TRUE(event["contexts"].toObject().contains(name)) << name;
    }
    EXPECT_EQ(
        event["user"].toObject(),
        (QJsonObject{{"id", "u-1"}, {"username", "alice"}, {"email", "alice@example.invalid"}}));
    EXPECT_EQ(breadcrumbMessages(event), (QStringList{"login succeeded", "update available"}));

    // The envelope header names the same event and the DSN; the auth header the key.
    const QJsonObject envelope = envelopes().at(0).toObject();
    EXPECT_EQ(envelope["header"]["event_id"], event["event_id"]);
    EXPECT_EQ(envelope["header"]["dsn"].toString(), dsn());
    EXPECT_FALSE(envelope["header"]["sent_at"].toString().isEmpty());
    EXPECT_EQ(envelope["auth"]["sentry_key"].toString(), key_);
    EXPECT_EQ(envelope["auth"]["sentry_version"].toString(), "7");
}

TEST_F(SentryReportingTest, CriticalEventIsSentOncePerKeyAndReason) {
    ASSERT_TRUE(startCollector());
    init(false);
    captureCriticalEvent("render.pipeline_failed", "graphics_pipeline");
    // Extra data does not make an event new: key and reason match the call before, so this one is
    // dropped, and the event that arrives has no "extra".
    captureCriticalEvent("render.pipeline_failed", "graphics_pipeline", {{"x", 1}});
    captureCriticalEvent("render.pipeline_failed", "other_reason");
    ASSERT_TRUE(flushSentry(kFlushMs));

    const QJsonArray all = events();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]["message"]["formatted"].toString(),
              "render.pipeline_failed: graphics_pipeline");
    EXPECT_FALSE(all[0].toObject().contains("extra"));  // an empty map sends no "extra"
    EXPECT_EQ(all[1]["message"]["formatted"].toString(), "render.pipeline_failed: other_reason");
    EXPECT_EQ(all[1]["environment"].toString(), "production");
    // The repeat must not leave a second log line either, so the lines with this text are counted
    // rather than just looked up.
    int criticalLines = 0;
    for (const QJsonValue& line : logLines()) {
        if (line["body"].toString() == "[app.critical] render.pipeline_failed: graphics_pipeline") {
            ++criticalLines;
            EXPECT_EQ(line["level"].toString(), "error");
        }
    }
    EXPECT_EQ(criticalLines, 1);
}

enum class Wire { Int, Double, Bool, Text };

// One value sent as breadcrumb data. The name is both its key in the data map and the label in
// failure messages, so it must be unique among the rows; wire is the form of the raw token,
// expected the parsed value.
struct TypingCase {
    const char* name;
    QVariant value;
    Wire wire;
    QJsonValue expected;
};

// A JSON number token is a double when it has a fraction or an exponent.
Wire wireKind(const QString& token) {
    if (token == "true" || token == "false") {
        return Wire::Bool;
    }
    // Has to come before the search for a dot or an "e", or a quoted text such as "1.5" would
    // count as a double. A quoted "true" likewise gets past the check above, which matches the
    // bare word only.
    if (token.startsWith('"')) {
        return Wire::Text;
    }
    return token.contains('.') || token.contains('e') || token.contains('E') ? Wire::Double
                                                                             : Wire::Int;
}

TEST_F(SentryReportingTest, BreadcrumbDataKeepsIntegersDoublesBooleansAndText) {
    // Integers stay integers only within the int32 range: 3000000000 is above 2147483647 and goes
    // out as a double, as does its negative, while the int32 minimum itself is still an integer.
    // The largest uint64 has no exact double, so both sides hold the nearest one, 2 to the power
    // of 64.
    const std::vector<TypingCase> rows = {
        {"above_int32", qlonglong(3000000000), Wire::Double, 3000000000.0},
        {"int", 42, Wire::Int, 42},
        {"bool", true, Wire::Bool, true},
        {"date", QDate(2024, 5, 1), Wire::Text, "2024-05-01"},
        {"int32_min", std::numeric_limits<int>::min(), Wire::Int, std::numeric_limits<int>::min()},
        {"below_int32", qlonglong(-3000000000), Wire::Double, -3000000000.0},
        {"uint_small", 7u, Wire::Int, 7},
        {"uint64_max", std::numeric_limits<quint64>::max(), Wire::Double, 18446744073709551615.0},
        {"integral_double", 2.0, Wire::Double, 2.0},
        {"float", 1.5f, Wire::Double, 1.5},
        {"text", "x %s", Wire::Text, "x %s"},
    };
    ASSERT_TRUE(startCollector());
    init();
    QVariantMap data;
    for (const TypingCase& row : rows) {
        data.insert(row.name, row.value);
    }
    addSentryBreadcrumb("test", "info", "typed", data);
    addSentryBreadcrumb("test", "info", "empty map", {});
    captureCriticalEvent("test.typing", "done");
    ASSERT_TRUE(flushSentry(kFlushMs));

    const QJsonObject event = onlyEvent();
    const QJsonArray crumbs = event["breadcrumbs"]["values"].toArray();
    ASSERT_EQ(crumbs.size(), 2);
    const QJsonObject typed = crumbs[0].toObject();
    EXPECT_EQ(typed["type"].toString(), "default");
    EXPECT_EQ(typed["category"].toString(), "test");
    EXPECT_EQ(typed["level"].toString(), "info");
    const QJsonObject wire = typed["data"].toObject();
    for (const TypingCase& row : rows) {
        // The type is judged on the raw text, since only that shows whether 2.0 was sent with its
        // fraction or as 2.
        const QString token = wireToken(event["event_id"].toString(), row.name);
        EXPECT_EQ(wireKind(token), row.wire) << row.name << " sent as " << token.toStdString();
        EXPECT_EQ(wire[row.name], row.expected) << row.name;
    }
    // The second breadcrumb was given an empty map, which must leave the key out instead of
    // sending an empty object.
    EXPECT_FALSE(crumbs[1].toObject().contains("data"));
}

TEST_F(SentryReportingTest, LogLevelsAndLiteralTexts) {
    struct Row {
        const char* level;
        const char* wire;  // "" = no line
    };
    // Names are matched with their case: "WARNING" is not "warning" and falls back to info, like
    // the unknown "trace". A "warning" is shortened to "warn" on the wire, and "debug" yields no
    // line.
    const Row rows[] = {{"debug", ""},      {"warning", "warn"}, {"error", "error"},
                        {"fatal", "fatal"}, {"info", "info"},    {"trace", "info"},
                        {"", "info"},       {"WARNING", "info"}};
    ASSERT_TRUE(startCollector());
    init();
    for (const Row& row : rows) {
        // arg() fills in %1 only, so %s, %n and %d stay in the text. They would come out changed
        // if the line were ever used as a printf format.
        sentryLogAtLevel(row.level, QStringLiteral("line %1 %s %n %d").arg(row.level));
    }
    addSentryBreadcrumb("cat", "debug", "a debug breadcrumb");
    addSentryBreadcrumb("cat", "warning", "a warning breadcrumb");
    captureCriticalEvent("test.levels", "done");
    ASSERT_TRUE(flushSentry(kFlushMs));
    // A "debug" breadcrumb is kept; only its log line is left out.
    EXPECT_EQ(onlyEvent()["breadcrumbs"]["values"][0]["message"].toString(), "a debug breadcrumb");
    EXPECT_EQ(onlyEvent()["breadcrumbs"]["values"][0]["level"].toString(), "debug");

    // Keyed by the text of the line, which works because each row puts its own level into its
    // text.
    QMap<QString, QString> levels;
    for (const QJsonValue& line : logLines()) {
        levels.insert(line["body"].toString(), line["level"].toString());
        EXPECT_EQ(line["attributes"]["sentry.release"]["value"].toString(), "coffrel-client@1.1.4");
        EXPECT_EQ(line["trace_id"].toString().size(), 32);
    }
    for (const Row& row : rows) {
        const QString body = QStringLiteral("line %1 %s %n %d").arg(row.level);
        if (row.wire[0] == '\0') {
            EXPECT_FALSE(levels.contains(body)) << row.level;
        } else {
            EXPECT_EQ(levels.value(body), row.wire) << row.level;
        }
    }
    EXPECT_FALSE(levels.contains("[cat] a debug breadcrumb"));
    EXPECT_EQ(levels.value("[cat] a warning breadcrumb"), "warn");
}

TEST_F(SentryReportingTest, LogLinesGoOutAtAHundredAndAfterFiveSecondsWithoutAFlush) {
    ASSERT_TRUE(startCollector());
    init();
    // Exactly one full batch. The collector must get it as a single envelope of a hundred items,
    // with no flush to push it out.
    for (int i = 0; i < 100; ++i) {
        sentryLogAtLevel("info", QStringLiteral("batch %1").arg(i));
    }
    QElapsedTimer timer;
    timer.start();
    // Polls the collector instead of flushing, since a flush would send the lines itself and hide
    // whether the batch went out on its own. The 20 seconds only limit how long a failing test
    // waits.
    while (logLines().size() < 100 && timer.elapsed() < 20000) {
        QThread::msleep(50);
    }
    ASSERT_EQ(logLines().size(), 100);
    EXPECT_EQ(envelopes().size(), 1);  // one envelope for the hundred
    EXPECT_EQ(envelopes().at(0)["items"][0]["header"]["item_count"].toInt(), 100);

    sentryLogAtLevel("info", "alone");
    timer.restart();
    // One line cannot fill a batch, so only the passing of time can send it.
    while (logLines().size() < 101 && timer.elapsed() < 20000) {
        QThread::msleep(50);
    }
    EXPECT_EQ(logLines().size(), 101);  // the 5-second batch, not a flush
}

TEST_F(SentryReportingTest, RecordMessageLevels) {
    ASSERT_TRUE(startCollector());
    init();
    SentryBridge bridge;
    // The list covers the edges: 1 is a warning, 2 and the higher 5 are errors, and 0 and the
    // negative -1 are info.
    for (int level : {5, 1, 0, -1, 2}) {
        bridge.recordMessage(QStringLiteral("qml says %1").arg(level), level);
    }
    // Calls by name with the level left out. This finds a method only if the meta-object also
    // lists the one-argument form that moc makes from a default argument. The bridge lives in this
    // thread, so the call runs at once and its breadcrumb precedes the event.
    QMetaObject::invokeMethod(&bridge, "recordMessage", Q_ARG(QString, "default level"));
    captureCriticalEvent("test.qml", "done");
    ASSERT_TRUE(flushSentry(kFlushMs));

    QStringList got;
    for (const QJsonValue& b : onlyEvent()["breadcrumbs"]["values"].toArray()) {
        EXPECT_EQ(b["category"].toString(), "qml");
        EXPECT_FALSE(b.toObject().contains("data"));
        got << b["message"].toString() + "=" + b["level"].toString();
    }
    EXPECT_EQ(got, (QStringList{"qml says 5=error", "qml says 1=warning", "qml says 0=info",
                                "qml says -1=info", "qml says 2=error", "default level=info"}));
    QStringList lines;
    for (const QJsonValue& line : logLines()) {
        lines << line["body"].toString() + "=" + line["level"].toString();
    }
    // The same message is a "warning" as a breadcrumb but a "warn" as a log line, and the log line
    // carries the category in brackets.
    EXPECT_TRUE(lines.contains("[qml] qml says 1=warn"));
    EXPECT_TRUE(lines.contains("[qml] qml says -1=info"));
}

TEST_F(SentryReportingTest, UserWithoutEmailAndRemovedUser) {
    ASSERT_TRUE(startCollector());
    init();
    // The empty email must be left out of the event, while id and username are still sent.
    setSentryUser("u-2", "bob", "");
    captureCriticalEvent("test.user", "set");
    removeSentryUser();
    // The three captures share a key and differ in reason; with equal reasons only the first would
    // be sent.
    captureCriticalEvent("test.user", "removed");
    setSentryUser("", "", "");
    captureCriticalEvent("test.user", "empty");
    ASSERT_TRUE(flushSentry(kFlushMs));

    const QJsonArray all = events();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0]["user"].toObject(), (QJsonObject{{"id", "u-2"}, {"username", "bob"}}));
    EXPECT_FALSE(all[1].toObject().contains("user"));
    EXPECT_EQ(all[2]["user"].toObject(), QJsonObject());
}

TEST_F(SentryReportingTest, SuccessfulStartLogsItsInfoLine) {
    ASSERT_TRUE(startCollector());
    init();
    EXPECT_TRUE(crash::isStarted());
    // Kept in a variable so that begin(), end() and the iterator used further down all belong to
    // the same container.
    const auto lines = logs_->lines();
    const auto it = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.text == "[Config] Sentry initialized successfully";
    });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(it->type, QtInfoMsg);
    EXPECT_TRUE(QFileInfo(sentryDir() + "/db").isDir());
}

// The name becomes part of the test's name, where GoogleTest wants letters, digits and underscores
// only. The code is the one expected in the log line.
struct BadDsnCase {
    const char* name;
    const char* dsn;
    int code;
};

class FailedStart : public CrashReportTest, public ::testing::WithParamInterface<BadDsnCase> {};

TEST_P(FailedStart, LogsTheCodeSetsNoContextAndSendsNothing) {
    ASSERT_TRUE(startCollector());
    // Replaces the DSN before init() reads it. The collector still runs, so that the last check
    // can count the requests it got.
    crash::testing::setDsn(GetParam().dsn);
    init();
    EXPECT_FALSE(crash::isStarted());
    EXPECT_EQ(
        logs_->count(
            QStringLiteral("[Config] Sentry initialization failed, code: %1").arg(GetParam().code)),
        1);
    EXPECT_EQ(logs_->count("Sentry initialized successfully"), 0);
    EXPECT_TRUE(crash::scopeSnapshot().isNull());  // no device context, no scope at all
    // The crash file opened by the readiness check went with the failed start.
    EXPECT_TRUE(QDir(sentryDir() + "/db/crashes").entryList(QDir::Files).isEmpty());
    // After a failed start these calls must pass without effect. With nothing waiting to be sent,
    // the flush reports success, and closing is allowed although nothing was started.
    addSentryBreadcrumb("a", "error", "b");
    captureCriticalEvent("test.failed_start", "x");
    sentryLogAtLevel("error", "line");
    EXPECT_TRUE(flushSentry(100));
    closeSentry();
    EXPECT_EQ(collector_->requests().size(), 0);
}

// Each malformed row lacks something different: "no_key" has a project number but no key before
// the host, "no_project" a key but no path. Those rows expect kInvalidDsn, the last one expects
// kNoDsn.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedStart,
    ::testing::Values(BadDsnCase{"garbage", "not a dsn", crash::kInvalidDsn},
                      BadDsnCase{"no_key", "http://127.0.0.1:1/19", crash::kInvalidDsn},
                      BadDsnCase{"no_project", "http://abc@127.0.0.1:1", crash::kInvalidDsn},
                      BadDsnCase{"empty", "", crash::kNoDsn}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SentryReportingTest, MissingHandlerLogsThePathAndLeavesEverythingOff) {
    ASSERT_TRUE(startCollector());
    // Must be set before init(), which looks for the handler. The log line is expected to name the
    // database folder as the place searched.
    crash::testing::setHandlerMissing(true);
    init();
    EXPECT_FALSE(crash::isStarted());
    const QString expected =
        QStringLiteral(
            "[Config] Sentry crashpad_handler not found at: \"%1/db\" - Sentry crash "
            "reporting disabled")
            .arg(sentryDir());
    EXPECT_TRUE(logs_->texts().contains(expected)) << logs_->texts().join('\n').toStdString();
    EXPECT_EQ(logs_->count("Sentry initialized successfully"), 0);
    // A missing handler is a failure of its own and must not also be logged as an initialization
    // failure with a code.
    EXPECT_EQ(logs_->count("initialization failed"), 0);

    // Goes through the reporting calls, the QML bridge included, with nothing started. The null
    // snapshot afterwards shows that none of them created a scope on the way.
    setSentryDeviceContext("1.1.4");
    updateSentryMemoryContext();
    setSentryTag("language", "en");
    setSentryUser("u", "n", "e");
    addSentryBreadcrumb("a", "error", "b", {{"k", 1}});
    captureCriticalEvent("test.missing_handler", "x");
    SentryBridge().recordMessage("qml", 2);
    EXPECT_TRUE(crash::scopeSnapshot().isNull());
    EXPECT_TRUE(flushSentry(100));
    closeSentry();
    // Gives a stray request time to reach the collector; a count taken at once could be zero too
    // early.
    QThread::msleep(300);
    EXPECT_EQ(collector_->requests().size(), 0);
}

TEST_F(SentryReportingTest, UnwritableDatabaseFolderIsAMissingHandler) {
    ASSERT_TRUE(startCollector());
    // No folder can be created below a plain file, so making "db" there fails. This holds for a
    // root user too, whom a write-protected folder would not stop.
    QFile blocker(dir_->filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Calls initSentry() directly in order to pass this path in place of the usual folder.
    initSentry("1.1.4", true, blocker.fileName());  // a file where the folder should go
    EXPECT_FALSE(crash::isStarted());
    EXPECT_EQ(logs_->count(QStringLiteral("[Config] Sentry crashpad_handler not found at: \"%1\"")
                               .arg(blocker.fileName() + "/db")),
              1);
}

}  // namespace
