// The log file and the message handler: lines, levels and locations, noise filters, the
// breadcrumbs and critical events, passing messages on, concurrency and the fatal flush.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageLogger>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <thread>
#include <vector>

#include "FatalChild.h"
#include "app/crash/Reporting.h"
#include "app/crash/SentryReporting.h"
#include "app/log/AppLog.h"
#include "app/log/AppLogTesting.h"
#include "tests/app/crash/CrashTestSupport.h"
#include "tests/app/support/ChildRun.h"
#include "tests/support/ScopedUmask.h"

namespace coffrel::test {
namespace {

// Time limit in milliseconds for the flushSentry() calls, both those expected to deliver and the
// one at a closed port that is expected to fail.
constexpr int kFlushMs = 20000;
// This text and kMslText are treated as one kind of message: warnings holding either of them share
// one count of ten. kWebViewText raises an event of its own and has no such limit.
const QString kGraphicsText = QStringLiteral("Failed to build graphics pipeline state");
const QString kMslText = QStringLiteral("MSL function for entry point");
const QString kWebViewText = QStringLiteral("No WebView plug-in found!");
// Matches 20 characters: 10 for the date, the T, 8 for the time and one space. lines() cuts the
// same 20 off, so a change to the format must be made in both places.
const QRegularExpression kTimestamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d )"));

// A message with exactly this context, through the installed handler.
void logAs(QtMsgType type, const QString& text, const char* category = "default",
           const char* file = nullptr, int line = 0, const char* function = nullptr) {
    // QMessageLogger takes the category last, while logAs() takes it right after the text because
    // more tests set it. The logger keeps the bare pointers, so the strings must live until the
    // message has been handled.
    const QMessageLogger logger(file, line, function, category);
    // The bytes need a variable of their own so that constData() stays valid during the call. The
    // text goes through "%s", so a percent sign in it is not read as a format.
    const QByteArray utf8 = text.toUtf8();
    switch (type) {
        case QtDebugMsg:
            logger.debug("%s", utf8.constData());
            break;
        case QtInfoMsg:
            logger.info("%s", utf8.constData());
            break;
        case QtWarningMsg:
            logger.warning("%s", utf8.constData());
            break;
        case QtCriticalMsg:
            logger.critical("%s", utf8.constData());
            break;
        case QtFatalMsg:
            break;  // ends the process: only in a child
    }
}

// Each test starts with a freshly opened log file below the test's own directory, calls install()
// to put the app's handler in front of the capturing one, and sends messages with logAs(). The
// results are then read at the places a message can reach: the file through lines(), the reporting
// scope through qtBreadcrumbs(), the collector through eventsWithKey(), and the earlier handler
// through passedOn().
class AppLogTest : public CrashReportTest {
protected:
    void SetUp() override {
        CrashReportTest::SetUp();  // its LogCapture is the handler ours passes messages on to
        // The log's state lives outside the fixture, so it is reset on both sides of a test; what
        // one test leaves behind must not reach the next.
        applog::testing::reset();
        cacheDir_ = dir_->filePath(QStringLiteral("cache"));
        // Opening the file writes the two banner lines that lines() skips. A failed ASSERT in
        // SetUp() keeps the test body from running, but TearDown() still runs.
        ASSERT_TRUE(openLogFile(cacheDir_));
    }

    void TearDown() override {
        // Read before the reset and the base class's TearDown(), while the test's directory and
        // key are still in place. This way the check for the key covers the file of each test, not
        // just those about the DSN.
        const QString text = logText(cacheDir_);
        applog::testing::reset();
        EXPECT_FALSE(text.contains(key_)) << "the log file holds the DSN's key";
        CrashReportTest::TearDown();
    }

    // Start-up's order: reporting (optional here), then the handler.
    void install(bool withReporting = true) {
        // The collector starts first because init() needs a DSN that leads to it. A failed ASSERT
        // returns from install() only, so the test goes on without the handler and its own
        // expectations fail as well.
        if (withReporting) {
            ASSERT_TRUE(startCollector());
            init();
        }
        // Taken after init() and before the handler is in place, so that whatever start-up itself
        // logged is left out of passedOn().
        passedBefore_ = logs_->lines().size();
        installAppMessageHandler();
    }

    // The path is spelled out here instead of being taken from logFilePath(), so the tests check
    // the location too. A file that can't be opened gives an empty text, the same as an empty
    // file; a check that something is absent proves little without another that the file was
    // written.
    static QString logText(const QString& cacheDir) {
        QFile file(cacheDir + QStringLiteral("/logs/coffrel-client.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The file's lines after the banner, each without its time stamp (which is checked).
    QStringList lines() const {
        // With a banner and one message the split gives four texts: the rule, the start line, the
        // message and an empty text after the last line end. takeLast() removes that empty one.
        // For a missing file the split gives a single empty text, so takeLast() is still valid and
        // the size check below fails.
        QStringList all = logText(cacheDir_).split(u'\n');
        EXPECT_EQ(all.takeLast(), QString()) << "the file ends without a line end";
        EXPECT_GE(all.size(), 2);
        QStringList out;
        // Skips exactly one banner. A test that opens the same file twice has to read logText()
        // instead, because the second rule line has no time stamp and would fail the check here.
        for (const QString& line : all.mid(2)) {
            EXPECT_TRUE(kTimestamp.match(line).hasMatch()) << line.toStdString();
            out << line.mid(20);
        }
        return out;
    }

    // Breadcrumbs of category "qt" in the reporting scope, oldest first.
    static std::vector<crash::Value> qtBreadcrumbs() {
        // The scope can hold breadcrumbs of other categories, so they are filtered out before a
        // test counts them.
        std::vector<crash::Value> out;
        const crash::Value all = crash::scopeSnapshot().value("breadcrumbs");
        for (const crash::Value& b : all.list()) {
            if (b.value("category").toString() == QLatin1String("qt")) {
                out.push_back(b);
            }
        }
        return out;
    }

    // Reads what has arrived at the collector, so call flushSentry() first. An event without tags
    // gives an undefined value, whose text is empty and doesn't match the key.
    QJsonArray eventsWithKey(const QString& key) {
        QJsonArray out;
        for (const QJsonValue& event : events()) {
            if (event["tags"]["event_key"].toString() == key) {
                out.append(event);
            }
        }
        return out;
    }

    // What the handler passed on to the one installed before it.
    QStringList passedOn() const { return logs_->texts().mid(qsizetype(passedBefore_)); }

    QString cacheDir_;
    // Index of the first captured line that belongs to the test; passedOn() starts there.
    std::size_t passedBefore_ = 0;
};

TEST_F(AppLogTest, EveryStartAppendsABannerAndEarlierLinesStay) {
    install(false);
    logAs(QtWarningMsg, QStringLiteral("first run"));
    ASSERT_TRUE(openLogFile(cacheDir_));  // the next start
    logAs(QtWarningMsg, QStringLiteral("second run"));

    const QStringList all = logText(cacheDir_).split(u'\n');
    // Two runs of rule, start line and message make six lines, and the line end of the last one
    // adds an empty seventh text.
    ASSERT_EQ(all.size(), 7) << logText(cacheDir_).toStdString();
    const QString rule(30, u'=');
    const QRegularExpression started(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d \[INFO\] Application started$)"));
    EXPECT_EQ(all[0], rule);
    EXPECT_TRUE(started.match(all[1]).hasMatch()) << all[1].toStdString();
    EXPECT_TRUE(all[2].endsWith(" [WARN] default first run")) << all[2].toStdString();
    EXPECT_EQ(all[3], rule);
    EXPECT_TRUE(started.match(all[4]).hasMatch()) << all[4].toStdString();
    EXPECT_TRUE(all[5].endsWith(" [WARN] default second run")) << all[5].toStdString();
    EXPECT_EQ(all[6], QString());
    EXPECT_EQ(logFilePath(), cacheDir_ + "/logs/coffrel-client.log");
}

// One row per message type: the tag between brackets in the file and the level on the breadcrumb.
// They differ in more than case, as a critical message is ERROR and "error". Fatal has no row
// because it would end the test process; FatalMessage covers it in a child.
struct LevelCase {
    const char* name;
    QtMsgType type;
    const char* tag;
    const char* reportLevel;
};

class Levels : public AppLogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, GiveTheLineTagTheBreadcrumbLevelAndArePassedOn) {
    const LevelCase& c = GetParam();
    install();
    logAs(c.type, QStringLiteral("level probe"));
    EXPECT_EQ(lines(), QStringList{QStringLiteral("[%1] default level probe").arg(c.tag)});
    const std::vector<crash::Value> crumbs = qtBreadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].value("level").toString(), c.reportLevel);
    EXPECT_EQ(crumbs[0].value("message").toString(), "level probe");
    const std::vector<LogCapture::Line> handed = logs_->lines();
    // Compares with the full count, not just the last line, so that a message handed on twice is
    // noticed.
    ASSERT_EQ(handed.size(), passedBefore_ + 1);
    EXPECT_EQ(handed.back().type, c.type);
    EXPECT_EQ(handed.back().text, "level probe");
}

INSTANTIATE_TEST_SUITE_P(Rows, Levels,
                         ::testing::Values(LevelCase{"debug", QtDebugMsg, "DEBUG", "debug"},
                                           LevelCase{"info", QtInfoMsg, "INFO", "info"},
                                           LevelCase{"warning", QtWarningMsg, "WARN", "warning"},
                                           LevelCase{"critical", QtCriticalMsg, "ERROR", "error"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(AppLogTest, AMessageTypeOutsideQtsListIsLog) {
    install();
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    // Called directly because QMessageLogger has no function for an unknown type. Qt's own types
    // have the values 0 to 4, so 5 is the first one outside the list.
    appMessageHandler(static_cast<QtMsgType>(5), context, QStringLiteral("odd type"));
    EXPECT_EQ(lines(), QStringList{"[LOG] default odd type"});
    const std::vector<crash::Value> crumbs = qtBreadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].value("level").toString(), "info");
}

struct LocationCase {
    const char* name;
    const char* file;
    int line;
    const char* function;
    const char* category;
    const char* location;  // "" for none
};

class Locations : public AppLogTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(Locations, AreBuiltFromTheContext) {
    const LocationCase& c = GetParam();
    install();
    logAs(QtWarningMsg, QStringLiteral("where"), c.category, c.file, c.line, c.function);
    const QString location = QString::fromUtf8(c.location);
    // Without a location the tag and the text are separated by one space, not by the two that an
    // empty location in between would leave.
    EXPECT_EQ(lines(), QStringList{location.isEmpty() ? QStringLiteral("[WARN] where")
                                                      : "[WARN] " + location + " where"});
    const std::vector<crash::Value> crumbs = qtBreadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    const crash::Value data = crumbs[0].value("data");
    // Both a missing data value and an empty one are accepted; what matters is that no empty
    // location is reported.
    if (location.isEmpty()) {
        EXPECT_TRUE(data.isNull() || data.size() == 0);
    } else {
        EXPECT_EQ(data.value("location").toString(), location);
        // The location must be the single entry, so the file, line or category can't be added
        // beside it unnoticed.
        EXPECT_EQ(data.size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Locations,
    ::testing::Values(
        LocationCase{"file_line_function", "src/Page.cpp", 42, "void Page::load()", "default",
                     "src/Page.cpp:42 void Page::load()"},
        LocationCase{"file_without_line", "src/Page.cpp", 0, "void Page::load()", "default",
                     "src/Page.cpp void Page::load()"},
        LocationCase{"file_and_line_only", "qrc:/main.qml", 7, nullptr, "qml", "qrc:/main.qml:7"},
        LocationCase{"function_only", nullptr, 9, "void f()", "default", "void f()"},
        LocationCase{"empty_texts_are_unknown", "", 3, "", "qml", "qml"},
        LocationCase{"qml_category_only", nullptr, 0, nullptr, "qml", "qml"},
        LocationCase{"default_category_only", nullptr, 0, nullptr, "default", "default"},
        LocationCase{"nothing_at_all", nullptr, 0, nullptr, nullptr, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AppLogTest, ClipboardNoiseLeavesNoTrace) {
    install();
    const QString noise = QStringLiteral("QXcbClipboard: Retrying to obtain clipboard.");
    logAs(QtWarningMsg, noise);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(qtBreadcrumbs().empty());
    EXPECT_TRUE(passedOn().isEmpty());

    // Only warnings are noise, and the text is matched case-sensitively.
    logAs(QtInfoMsg, noise);
    logAs(QtWarningMsg, QStringLiteral("retrying to obtain clipboard"));
    EXPECT_EQ(lines(), (QStringList{"[INFO] default " + noise,
                                    "[WARN] default retrying to obtain clipboard"}));
    // The dropped warning left nothing behind, so these counts belong to the two later messages
    // alone.
    EXPECT_EQ(qtBreadcrumbs().size(), 2u);
    EXPECT_EQ(passedOn().size(), 2);
}

TEST_F(AppLogTest, TwelveGraphicsWarningsGiveTenLinesAndOneSuppressionLine) {
    install();
    QStringList sent;
    for (int i = 1; i <= 12; ++i) {
        // Odd numbers use one text and even numbers the other, six of each. Separate counts would
        // never reach ten, so the suppression line proves that the count is shared.
        sent << QStringLiteral("%1 #%2").arg(i % 2 == 0 ? kMslText : kGraphicsText).arg(i);
        logAs(QtWarningMsg, sent.last(), "qt.rhi.general");
    }
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        expected << "[WARN] qt.rhi.general " + sent[i];
    }
    // The eleventh warning is replaced by this line, in the default category, and the twelfth
    // gives nothing. The line is for the file alone: the counts of passed-on messages and
    // breadcrumbs below stay at ten.
    expected << "[WARN] default further graphics pipeline warnings suppressed";
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(passedOn(), sent.mid(0, 10));  // neither the eleventh nor the twelfth
    EXPECT_EQ(qtBreadcrumbs().size(), 10u);

    EXPECT_TRUE(flushSentry(kFlushMs));
    const QJsonArray raised = eventsWithKey("render.pipeline_failed");
    // Ten written warnings raise one event, which carries the first message. Its location is the
    // category, since logAs() was given no file or function.
    ASSERT_EQ(raised.size(), 1);
    EXPECT_EQ(raised.at(0)["tags"]["reason_code"].toString(), "graphics_pipeline");
    EXPECT_EQ(raised.at(0)["extra"]["message"].toString(), sent[0]);
    EXPECT_EQ(raised.at(0)["extra"]["location"].toString(), "qt.rhi.general");
    EXPECT_EQ(events().size(), 1);
}

TEST_F(AppLogTest, ACriticalGraphicsMessageIsWrittenNotCountedAndRaisesTheEventOnce) {
    install();
    const QString critical = kGraphicsText + QStringLiteral(" (critical)");
    logAs(QtCriticalMsg, critical, "qt.rhi.general");
    logAs(QtCriticalMsg, critical, "qt.rhi.general");
    // Were the criticals counted, the suppression line would come two warnings earlier.
    for (int i = 1; i <= 11; ++i) {
        logAs(QtWarningMsg, kGraphicsText + QStringLiteral(" #%1").arg(i), "qt.rhi.general");
    }
    const QStringList all = lines();
    // Two criticals, ten warnings and the suppression line make 13. Warning #10 is therefore at
    // index 2 + 9 = 11. If the criticals used up two of the ten places, #8 would be the last
    // warning written and there would be 11 lines.
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all[0], "[ERROR] qt.rhi.general " + critical);
    EXPECT_EQ(all[1], "[ERROR] qt.rhi.general " + critical);
    EXPECT_EQ(all[11], "[WARN] qt.rhi.general " + kGraphicsText + " #10");
    EXPECT_EQ(all[12], "[WARN] default further graphics pipeline warnings suppressed");

    EXPECT_TRUE(flushSentry(kFlushMs));
    const QJsonArray raised = eventsWithKey("render.pipeline_failed");
    ASSERT_EQ(raised.size(), 1);
    // The first critical raised the event, and neither the second one nor the warnings after it
    // raised another.
    EXPECT_EQ(raised.at(0)["extra"]["message"].toString(), critical);
}

TEST_F(AppLogTest, AMissingWebViewPluginRaisesItsEventOnce) {
    install();
    logAs(QtWarningMsg, kWebViewText);
    logAs(QtWarningMsg, kWebViewText + QStringLiteral(" (again)"));
    // Unlike the graphics warnings, a repeated message is still written and kept as a breadcrumb;
    // just the event is limited to one.
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(qtBreadcrumbs().size(), 2u);

    EXPECT_TRUE(flushSentry(kFlushMs));
    const QJsonArray raised = eventsWithKey("startup.webview_unavailable");
    ASSERT_EQ(raised.size(), 1);
    EXPECT_EQ(raised.at(0)["tags"]["reason_code"].toString(), "plugin_missing");
    EXPECT_EQ(raised.at(0)["extra"]["message"].toString(), kWebViewText);
    EXPECT_EQ(raised.at(0)["extra"]["location"].toString(), "default");
    EXPECT_EQ(events().size(), 1);
}

TEST_F(AppLogTest, VestaLinesAreWrittenButNotReported) {
    install();
    logAs(QtWarningMsg, QStringLiteral("core line"), "vesta");
    // This text and the next raise events under other categories, so the empty event list at the
    // end shows that the category decides before the text is looked at.
    logAs(QtCriticalMsg, kWebViewText, "vesta");
    logAs(QtWarningMsg, kGraphicsText, "vesta");
    EXPECT_EQ(lines(), (QStringList{"[WARN] vesta core line", "[ERROR] vesta " + kWebViewText,
                                    "[WARN] vesta " + kGraphicsText}));
    EXPECT_TRUE(qtBreadcrumbs().empty());
    EXPECT_EQ(passedOn().size(), 3);
    // Flushed before looking, since an event still waiting to be sent would make the empty list
    // meaningless.
    EXPECT_TRUE(flushSentry(kFlushMs));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(AppLogTest, EightThreadsGiveWholeLines) {
    install(false);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes its variable while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                logAs(QtInfoMsg,
                      QStringLiteral("thread %1 line %2 of a longer message text").arg(t).arg(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read after all threads have been joined, so no line is still being written. lines() also
    // checks each time stamp, and the expression below checks the rest, so two mixed lines can't
    // pass.
    const QStringList all = lines();
    ASSERT_EQ(all.size(), kThreads * kPerThread);
    const QRegularExpression whole(
        QStringLiteral(R"(^\[INFO\] default thread (\d) line (\d+) of a longer message text$)"));
    // There must be 8 * 2000 = 16000 lines and as many different thread/line pairs, so none is
    // lost and none is written twice.
    QSet<QString> seen;
    for (const QString& line : all) {
        const QRegularExpressionMatch m = whole.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        seen.insert(m.captured(1) + u'/' + m.captured(2));
    }
    EXPECT_EQ(seen.size(), kThreads * kPerThread);
}

// The numbers of the lines "... [INFO] default line <n> ..." of a log file, in order.
QList<int> lineNumbers(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    static const QRegularExpression numbered(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d \[INFO\] default line (\d+) of the run$)"));
    QList<int> out;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = numbered.match(line);
        // Banner lines and others that don't match are skipped without a failure. A damaged line
        // of the run would show up as a gap in the numbers, which the caller checks.
        if (m.hasMatch()) {
            out << m.captured(1).toInt();
        }
    }
    return out;
}

// Many times past the bound, under a file mode creation mask that leaves every file open to
// everyone: one previous file, both files the user's alone, no line lost.
TEST_F(AppLogTest, AtItsBoundTheFileBecomesTheOnePreviousFileAndNoLineIsLost) {
    // With a mask of 0 nothing is taken away from the mode a file is created with, so the
    // permissions checked below must come from the log code itself.
    const ScopedUmask anyone(0);
    install(false);
    constexpr qint64 kBound = 2000;
    // Set after the file was opened, so the rotations here come from writing lines.
    // AFileAtItsBoundIsRotatedWhenOpened covers the case at opening.
    applog::testing::setSizeBound(kBound);
    constexpr int kLines = 200;  // about 10 bounds' worth
    for (int i = 0; i < kLines; ++i) {
        logAs(QtInfoMsg, QStringLiteral("line %1 of the run").arg(i));
    }
    const QString logs = cacheDir_ + QStringLiteral("/logs");
    EXPECT_EQ(QDir(logs).entryList(QDir::Files, QDir::Name),
              (QStringList{"coffrel-client.log", "coffrel-client.log.1"}));
    const QString current = logs + QStringLiteral("/coffrel-client.log");
    const QString previous = current + QStringLiteral(".1");
    // The line that reaches the bound is the previous file's last; a line is about 50 bytes.
    EXPECT_GE(QFileInfo(previous).size(), kBound);
    // A file is over the bound by less than one line, so 100 bytes leave room to spare.
    EXPECT_LT(QFileInfo(previous).size(), kBound + 100);
    EXPECT_LT(QFileInfo(current).size(), kBound);
    // Qt reports the rights of the owner and of the current user separately, and here both are the
    // same person. Comparing for equality also rules out any right for the group or others.
    const QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(QFileInfo(current).permissions(), userOnly);
    EXPECT_EQ(QFileInfo(previous).permissions(), userOnly);

    // Across the two files the newest lines run without a gap up to the last one.
    const QList<int> numbers = lineNumbers(previous) + lineNumbers(current);
    // Lines are shorter than 60 bytes, so the previous file alone holds at least 2000 / 60 = 33 of
    // them. Without this check an empty list would pass the loop below.
    ASSERT_GE(numbers.size(), int(kBound / 60));
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        // The numbers must end at 199. With 50 of them, for instance, they have to be 150 to 199,
        // so a line lost at the change from one file to the other shifts those before it and
        // fails.
        EXPECT_EQ(numbers[i], kLines - numbers.size() + int(i)) << "at " << i;
    }
    EXPECT_EQ(logFilePath(), current);
}

TEST_F(AppLogTest, AFileAtItsBoundIsRotatedWhenOpened) {
    install(false);
    const QString current = cacheDir_ + QStringLiteral("/logs/coffrel-client.log");
    // Lets the test prepare both files itself before the log is opened again.
    applog::testing::reset();
    {
        // A previous file is already there, so the rotation has to replace it and not fail or add
        // to it.
        QFile stale(current + QStringLiteral(".1"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("an older run\n");
    }
    {
        QFile full(current);
        ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Append));
        // The 600 filler bytes reach the bound of 600 by themselves, whatever the banner already
        // in the file takes.
        full.write(QByteArray(600, 'x') + "\nlast line of the full file\n");
    }
    // Set after the reset and before opening, because it is the opening that has to find the file
    // at its bound.
    applog::testing::setSizeBound(600);
    ASSERT_TRUE(openLogFile(cacheDir_));
    logAs(QtWarningMsg, QStringLiteral("after the start"));

    QFile previous(current + QStringLiteral(".1"));
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    const QByteArray old = previous.readAll();
    EXPECT_TRUE(old.endsWith("\nlast line of the full file\n"));
    EXPECT_FALSE(old.contains("an older run"));
    const QStringList all = logText(cacheDir_).split(u'\n');
    // The new file starts with its own banner: rule, start line, the message and the empty text
    // after the last line end.
    ASSERT_EQ(all.size(), 4) << logText(cacheDir_).toStdString();
    EXPECT_EQ(all[0], QString(30, u'='));
    EXPECT_TRUE(all[2].endsWith(" [WARN] default after the start")) << all[2].toStdString();
}

TEST_F(AppLogTest, OnlyTheUserCanReadTheLogFolderAndFiles) {
    install(false);
    const QString logs = cacheDir_ + QStringLiteral("/logs");
    const QString current = logs + QStringLiteral("/coffrel-client.log");
    const QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The folder also needs the execute right, without which its owner couldn't reach the files in
    // it.
    const QFileDevice::Permissions ownerFolder = ownerFile | QFileDevice::ExeOwner;
    // Qt adds the user's bits again as the ...User flags; the others' bits are what counts.
    const QFileDevice::Permissions shown =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(logs).permissions() & shown, ownerFolder);
    EXPECT_EQ(QFileInfo(current).permissions() & shown, ownerFile);

    // A folder and file left open to others by an earlier version are narrowed at the next start.
    applog::testing::reset();
    // Gives 0755 for the folder; without the execute rights, the file gets 0644 below. Both let
    // others read, which is what the next start has to take back.
    const QFileDevice::Permissions open =
        shown & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther);
    ASSERT_TRUE(QFile::setPermissions(logs, open));
    ASSERT_TRUE(QFile::setPermissions(
        current, open & ~QFileDevice::ExeOwner & ~QFileDevice::ExeGroup & ~QFileDevice::ExeOther));
    ASSERT_TRUE(openLogFile(cacheDir_));
    EXPECT_EQ(QFileInfo(logs).permissions() & shown, ownerFolder);
    EXPECT_EQ(QFileInfo(current).permissions() & shown, ownerFile);

    // The rotated file keeps them, and the new file gets them.
    applog::testing::setSizeBound(200);
    // The two banners of 78 bytes each make 156, and the first line's 53 bytes bring that to 209,
    // past the bound of 200. The rotation is thus certain within the loop.
    for (int i = 0; i < 10; ++i) {
        logAs(QtInfoMsg, QStringLiteral("line %1 of the run").arg(i));
    }
    ASSERT_TRUE(QFileInfo::exists(current + QStringLiteral(".1")));
    EXPECT_EQ(QFileInfo(current + QStringLiteral(".1")).permissions() & shown, ownerFile);
    EXPECT_EQ(QFileInfo(current).permissions() & shown, ownerFile);
}

TEST_F(AppLogTest, ALogFolderThatCannotBeMadeLeavesBreadcrumbsAndPassingOn) {
    const QString blocked = dir_->filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    // A plain file with the folder's name keeps the folder from being made, which works without
    // changing any permissions.
    QFile inTheWay(blocked + QStringLiteral("/logs"));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    EXPECT_FALSE(openLogFile(blocked));
    EXPECT_TRUE(logFilePath().isEmpty());
    EXPECT_FALSE(openLogFile(QString()));

    // The handler is installed with no log file open, and the message must still reach the
    // reporting scope and the earlier handler.
    install();
    logAs(QtWarningMsg, QStringLiteral("nowhere to write"));
    const std::vector<crash::Value> crumbs = qtBreadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].value("message").toString(), "nowhere to write");
    EXPECT_EQ(passedOn(), QStringList{"nowhere to write"});
    EXPECT_FALSE(logText(cacheDir_).contains("nowhere to write"));  // the earlier file is closed
    // The file in the way must not have been taken for a log and written to.
    EXPECT_EQ(QFileInfo(blocked + "/logs").size(), 0);
}

TEST_F(AppLogTest, DeliveryFailuresAreLoggedWithoutTheDsn) {
    install(false);
    // The order matters: the handler is already installed, so it sees the warnings about delivery;
    // the collector has to run once to give a DSN with a port, and must be stopped before init()
    // so that nothing can arrive.
    ASSERT_TRUE(startCollector());
    stopCollector();  // nobody listens at the DSN's port now
    init();
    captureCriticalEvent(QStringLiteral("test.undelivered"), QStringLiteral("port_closed"));
    // False because the event couldn't be delivered. By then the failure has been logged, so the
    // file can be read right after.
    EXPECT_FALSE(flushSentry(kFlushMs));
    const QString text = logText(cacheDir_);
    EXPECT_TRUE(text.contains("[WARN]")) << text.toStdString();
    EXPECT_TRUE(text.contains("[Config] Sentry envelope")) << text.toStdString();
    EXPECT_FALSE(text.contains(key_));
    EXPECT_FALSE(text.contains(dsn()));
}

// A fatal message ends the process: the child's reports must reach the collector first.
class FatalMessage : public AppLogTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FatalMessage, IsWrittenPassedOnAndFlushedBeforeTheProcessEnds) {
    // The collector runs in this process, but init() is not called here, so the reports it
    // receives come from the child.
    ASSERT_TRUE(startCollector());
    const QString category = QString::fromLatin1(GetParam());
    // The random part ties the output, the log line and the report to this one run.
    const QString text =
        QStringLiteral("fatal probe %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The child gets its own folder, so its lines can't be mixed up with the log this test's
    // fixture has open.
    const QString childCache = dir_->filePath(QStringLiteral("child-cache"));
    const ChildRun run = runChild({kFatalChildArg, dsn(), childCache, category, text},
                                  QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(run.finished);
    // Depending on the platform, a process ended by a fatal message counts as crashed or just
    // returns a code other than zero.
    EXPECT_TRUE(run.crashed || run.exitCode != 0);
    EXPECT_TRUE(run.err.contains(text.toUtf8())) << "not passed on: " << run.err.toStdString();

    const QString childLog = logText(childCache);
    EXPECT_TRUE(childLog.contains(QStringLiteral("[FATAL] %1 %2").arg(category, text)))
        << childLog.toStdString();
    EXPECT_FALSE(childLog.contains(key_));

    // The breadcrumb's log line was batched; only the flush can have sent it.
    QJsonArray fatalLines;
    for (const QJsonValue& line : logLines()) {
        if (line["body"].toString() == "[qt] " + text) {
            fatalLines.append(line);
        }
    }
    // Expected for "vesta" too: lesser messages of that category are not reported, but a fatal one
    // is. Exactly one line also shows that the flush doesn't send it twice.
    ASSERT_EQ(fatalLines.size(), 1) << run.err.toStdString();
    EXPECT_EQ(fatalLines.at(0)["level"].toString(), "fatal");
}

INSTANTIATE_TEST_SUITE_P(Categories, FatalMessage, ::testing::Values("default", "vesta"));

}  // namespace
}  // namespace coffrel::test
