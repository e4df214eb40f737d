// The notice texts of the console bridge as tables: the page text of a value, the log line and
// breadcrumb of a notice, the code names and the user hash.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QRegularExpression>
#include <limits>

#include "VestaBridgeTestSupport.h"
#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridge.h"
#include "tests/common/QtPrint.h"

namespace {

using coffrel::test::BridgeFixture;
using vesta::Notification;

// The translator and the logging filter rules are process-wide, set through static functions, so a
// test that changes either one would otherwise pass its setting on to the next test in this
// binary. The tests write to both freely and leave the resetting to this class.
class NotificationTextsTest : public BridgeFixture {
protected:
    // Runs even when an ASSERT has ended the test early, which is why the reset lives here and not
    // at the end of each test. Both settings are back to their defaults before the base class
    // tears down its part.
    void TearDown() override {
        Notification::SetTranslator({});
        QLoggingCategory::setFilterRules(QString());
        BridgeFixture::TearDown();
    }
};

// A translator for the tests: two templates in Chinese, a blank text for a third, every other
// text unchanged.
void installTestTranslator() {
    // The function is handed the English template with its placeholder still in it, so the lookup
    // comes before the parameters are filled in. For path "/x" it matches the text ending in
    // "%1.", returns the Chinese template, and only afterwards does "%1" become "/x".
    Notification::SetTranslator([](const QString& text) {
        if (text == QStringLiteral("unknown message")) {
            return QStringLiteral("未知消息");
        }
        if (text == QStringLiteral("Crypto encrypt failed: source file does not exist: %1.")) {
            return QStringLiteral("加密失败：源文件不存在：%1。");
        }
        // Three blanks rather than an empty string, so the row expecting the English text passes
        // only if a translation of nothing but whitespace counts as missing.
        if (text == QStringLiteral("Database not initialized.")) {
            return QStringLiteral("   ");
        }
        return text;
    });
}

struct MessageCase {
    const char* name;
    QVariant value;
    QString fallback;
    QString expected;
    bool translated = false;  // with the test translator installed
};

// What a page shows for a failure signal's value, through the free function and through the
// bridge's invokable method as QML calls it.
TEST_F(NotificationTextsTest, MessageOfAValue) {
    // Built once, before any translator is installed, and used by both the English and the Chinese
    // row. The translation therefore has to be looked up when the text is asked for; a text fixed
    // at construction would fail the translated row.
    const QVariant notFound = QVariant::fromValue(Notification(
        Notification::kCryptoEncryptSourceFileNotFound, Notification::kError, {{"path", "/x"}}));
    // The fallback is for values that carry no text: an undefined value or a blank string. A
    // notification always brings its own text, so even code 999 gives "unknown message" and not
    // the fallback. Plain text and the fallback are both trimmed, and a number is shown as its
    // string form.
    const MessageCase cases[] = {
        {"default_notification", QVariant::fromValue(Notification()), "fallback",
         "unknown message"},
        {"default_notification_translated", QVariant::fromValue(Notification()), "fallback",
         "未知消息", true},
        {"parameter_filled_in", notFound, "fallback",
         "Crypto encrypt failed: source file does not exist: /x."},
        {"parameter_filled_in_translated", notFound, "fallback", "加密失败：源文件不存在：/x。",
         true},
        {"blank_translation_gives_the_english_text",
         QVariant::fromValue(Notification(Notification::kDbNotInitialized, Notification::kError)),
         "fallback", "Database not initialized.", true},
        {"code_outside_the_table",
         QVariant::fromValue(
             Notification(static_cast<Notification::NotificationCode>(999), Notification::kError)),
         "fallback", "unknown message"},
        {"undefined_value", QVariant(), "  fallback text  ", "fallback text"},
        {"blank_text", QVariant(QStringLiteral(" \t ")), "  fallback ", "fallback"},
        {"plain_text", QVariant(QStringLiteral("  shown as it is  ")), "fallback",
         "shown as it is"},
        {"number", QVariant(42), "fallback", "42"},
    };
    VestaBridge bridge(metaDbPath(), dataRoot(), QStringLiteral("http://service.test"), QString());
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in both branches because the translator outlives the row: without the reset, an
        // English row after a translated one would still get Chinese text.
        if (c.translated) {
            installTestTranslator();
        } else {
            Notification::SetTranslator({});
        }
        EXPECT_EQ(notificationMessage(c.value, c.fallback), c.expected);
        QString shown;
        // The method is looked up by name and argument types at run time. Renaming it or changing
        // its signature still compiles, and shows up here as a false return.
        ASSERT_TRUE(
            QMetaObject::invokeMethod(&bridge, "notificationMessage", Q_RETURN_ARG(QString, shown),
                                      Q_ARG(QVariant, c.value), Q_ARG(QString, c.fallback)));
        EXPECT_EQ(shown, c.expected);
    }
}

struct LogCase {
    const char* name;
    QString context;
    Notification notification;
    QString line;  // the whole line; empty when checked by its parts below
    // Fragments the line must contain, in whatever order. The row with two parameters uses them so
    // that it does not depend on which parameter is printed first.
    QStringList parts;
    QString level;
    QString message;
    QJsonObject data;
    bool translated = false;
};

// One "vesta" warning line and one breadcrumb per notice; the breadcrumb's level follows the
// type, its "vesta_code" replaces a parameter of that name that the line still shows.
TEST_F(NotificationTextsTest, LogNotificationWritesOneLineAndOneBreadcrumb) {
    const Notification metaFailure(Notification::kDomainDbKeyMetaDbAccessFailed,
                                   Notification::kError,
                                   {{"path", "/m.db"}, {"vesta_code", "shadowed"}});
    // The text with "/m.db" already filled in. One arg() call puts it in both places marked "%1"
    // in the first row, since arg() replaces every occurrence of the lowest-numbered marker.
    const QString metaText =
        QStringLiteral("Domain DB encryption failed: unable to access meta DB at /m.db.");
    // Errors print as type 0, warnings as 1 and the default notice as 2. In the last row the path
    // itself contains "%1", which must reach the line and the breadcrumb untouched; filling the
    // pieces in one after another with arg() would let a later value replace it.
    const LogCase cases[] = {
        {"error_with_parameters",
         "ctx error",
         metaFailure,
         {},
         {QStringLiteral("[VestaBridge] ctx error code=288 type=0 localized=\"%1\" "
                         "default=\"%1\" params={")
              .arg(metaText),
          "path=/m.db", "vesta_code=shadowed"},
         "error",
         "ctx error: " + metaText,
         QJsonObject{{"path", "/m.db"}, {"vesta_code", 288}}},
        {"default_notice",
         "ctx info",
         Notification(),
         "[VestaBridge] ctx info code=0 type=2 localized=\"unknown message\" "
         "default=\"unknown message\" params={}",
         {},
         "info",
         "ctx info: unknown message",
         QJsonObject{{"vesta_code", 0}}},
        {"warning",
         "ctx warning",
         Notification(Notification::kSoketiInsecureConnection, Notification::kWarning),
         "[VestaBridge] ctx warning code=18 type=1 localized=\"Soketi warning: insecure "
         "WebSocket connection.\" default=\"Soketi warning: insecure WebSocket connection.\" "
         "params={}",
         {},
         "warning",
         "ctx warning: Soketi warning: insecure WebSocket connection.",
         QJsonObject{{"vesta_code", 18}}},
        {"translated",
         "ctx translated",
         Notification(Notification::kCryptoEncryptSourceFileNotFound, Notification::kError,
                      {{"path", "/s %1"}}),
         "[VestaBridge] ctx translated code=54 type=0 localized=\"加密失败：源文件不存在：/s "
         "%1。\" default=\"Crypto encrypt failed: source file does not exist: /s %1.\" "
         "params={path=/s %1}",
         {},
         "error",
         "ctx translated: 加密失败：源文件不存在：/s %1。",
         QJsonObject{{"path", "/s %1"}, {"vesta_code", 54}},
         true},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.translated) {
            installTestTranslator();
        } else {
            Notification::SetTranslator({});
        }
        // The old capture has to be gone before the new one is created. Assigning the result of
        // make_unique alone would construct the new one first, so two would exist for a moment.
        logs_.reset();  // one capture at a time
        logs_ = std::make_unique<coffrel::test::LogCapture>();
        logNotification(c.context, c.notification);
        const std::vector<coffrel::test::LogCapture::Line> lines = logs_->lines();
        std::vector<QString> own;
        for (const auto& line : lines) {
            // The capture may hold lines from elsewhere, so only those with the bridge's prefix
            // are counted. Each is a warning whatever the notice's type, the default notice
            // included.
            if (line.text.startsWith(QStringLiteral("[VestaBridge] "))) {
                EXPECT_EQ(line.type, QtWarningMsg);
                own.push_back(line.text);
            }
        }
        // Must stop the test on failure, because own[0] is read below.
        ASSERT_EQ(own.size(), 1u);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(own[0], c.line);
        }
        for (const QString& part : c.parts) {
            EXPECT_TRUE(own[0].contains(part)) << own[0].toStdString();
        }
    }

    // Warnings of "vesta" switched off: no line, the breadcrumb all the same.
    Notification::SetTranslator({});
    // The default notice has level "info" in its breadcrumb but is logged as a warning, so
    // switching off warnings is enough to silence its line.
    QLoggingCategory::setFilterRules(QStringLiteral("vesta.warning=false"));
    logs_.reset();
    logs_ = std::make_unique<coffrel::test::LogCapture>();
    logNotification(QStringLiteral("ctx muted"), Notification());
    EXPECT_EQ(logs_->count(QStringLiteral("ctx muted")), 0);
    QLoggingCategory::setFilterRules(QString());

    const QJsonArray crumbs = ofCategory(probeBreadcrumbs(QStringLiteral("texts")), "vesta");
    // Breadcrumbs pile up over the whole test and are read once: four rows plus the muted notice
    // make five. The exact count also guards the indexing below, where breadcrumb i belongs to row
    // i.
    ASSERT_EQ(crumbs.size(), static_cast<qsizetype>(std::size(cases)) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonValue crumb = crumbs[static_cast<qsizetype>(i)];
        EXPECT_EQ(crumb[QStringLiteral("level")].toString(), cases[i].level);
        EXPECT_EQ(crumb[QStringLiteral("message")].toString(), cases[i].message);
        // Compares the whole object, so an extra key fails, and so does a code stored as the
        // string "288" instead of the number.
        EXPECT_EQ(crumb[QStringLiteral("data")].toObject(), cases[i].data);
    }
    EXPECT_EQ(crumbs.last()[QStringLiteral("message")].toString(), "ctx muted: unknown message");
    EXPECT_EQ(crumbs.last()[QStringLiteral("level")].toString(), "info");
}

// The reason of the critical event: the enumerator's name from vesta_common's table, and
// "unknown_notification" for 0 and everything outside 1..333.
TEST_F(NotificationTextsTest, CodeNames) {
    // The rows include both edges of the valid range, 1 and 333, with their neighbours 0 and 334.
    // The last two values would turn negative in a signed 32-bit integer and slip past a check of
    // the upper bound alone.
    const struct {
        quint32 code;
        const char* name;
    } rows[] = {
        {0, "unknown_notification"},
        {1, "kHttpResponseError"},
        {71, "kDbNotInitialized"},
        {286, "kDomainDbKeyOpenBaoTimeout"},
        {289, "kDomainDbKeyMissingForEncryptedDb"},
        {326, "kDeleteInstanceQuarantineFailed"},
        {330, "kAuditInstanceRequestChangedSinceShown"},
        {331, "kAuditRequestShownFilesMissing"},
        {332, "kAuditRequestFileNotShown"},
        {333, "kAuditRequestFileRenamedSinceShown"},
        {334, "unknown_notification"},
        {0x80000000u, "unknown_notification"},
        {std::numeric_limits<quint32>::max(), "unknown_notification"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(notificationCodeName(row.code), QString::fromLatin1(row.name)) << row.code;
    }

    // Every code against the enumerators as the header declares them, read by a script.
    const QJsonObject declared =
        coffrel::test::runBridgeCheck(
            {QStringLiteral("codes"), QStringLiteral(COFFREL_NOTIFICATION_HEADER)})
            .toObject();
    // Codes 0 to 333 make 334 entries.
    ASSERT_EQ(declared.size(), 334);
    EXPECT_EQ(declared.value("0").toString(), "kEmptyNotification");
    // Starts at 1 because the two sides differ on 0: the header declares kEmptyNotification, while
    // the function answers "unknown_notification". A code the script did not find reads as an
    // empty string here.
    for (quint32 code = 1; code <= 333; ++code) {
        EXPECT_EQ(notificationCodeName(code), declared.value(QString::number(code)).toString())
            << code;
    }
}

// How user ids appear in logs: the same for an id with and without blanks around it, "<empty>"
// for blanks, and the first 12 digits of Python's SHA-256.
TEST_F(NotificationTextsTest, UserHash) {
    EXPECT_EQ(userHash(QStringLiteral("  x ")), userHash(QStringLiteral("x")));
    EXPECT_EQ(userHash(QStringLiteral(" \t\n ")), QStringLiteral("<empty>"));
    EXPECT_EQ(userHash(QString()), QStringLiteral("<empty>"));
    // None of these ids has blanks at its ends, as trimming would make the hash differ from that
    // of the raw id. The Chinese id matches only if both sides hash the same bytes, and the tab
    // inside the last one must survive.
    const QStringList ids{QStringLiteral("x"), QStringLiteral("u-1"), QStringLiteral("用户 7"),
                          QStringLiteral("a\tb")};
    const QJsonArray python =
        coffrel::test::runBridgeCheck(QStringList{QStringLiteral("sha256")} + ids).toArray();
    // The loop indexes both lists together, so a short answer from the script has to end the test
    // here.
    ASSERT_EQ(python.size(), ids.size());
    // Anchored at both ends: exactly twelve digits, and lower case only.
    const QRegularExpression twelveHex(QStringLiteral("^[0-9a-f]{12}$"));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString hash = userHash(ids[i]);
        EXPECT_TRUE(twelveHex.match(hash).hasMatch()) << hash.toStdString();
        EXPECT_EQ(hash, python[i].toString().left(12)) << ids[i].toStdString();
    }
}

}  // namespace
