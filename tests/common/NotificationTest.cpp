/*
 * Checks how a notification turns its code and named values into text. Construction checks that
 * the template's placeholders were given and throws if one is missing; DefaultText then gives the
 * English text, while Localized hands the translator a form with numbered markers and fills the
 * reply. The translator is shared by the whole process, so the fixture clears it around each test,
 * and loops that also need the untranslated text clear it between cases. Expected texts are
 * written out for chosen codes and derived from kNotificationTable for the sweep over all of them.
 */
#include "common/Notification.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QRegularExpression>
#include <QVariant>
#include <stdexcept>
#include <string>

#include "QtPrint.h"
#include "common/NotificationTable_p.h"

namespace {

using vesta::Notification;
using vesta::detail::kNotificationCount;
using vesta::detail::kNotificationTable;

// Gives the names without braces, in order of occurrence and with repeats kept: the volume
// mismatch template gives path, expected, actual, expected. The construction error lists missing
// names in the same way, so the two can be compared directly.
QStringList PlaceholdersOf(const QString& text) {
    QStringList names;
    static const QRegularExpression kPlaceholder(QStringLiteral("\\{(\\w+)\\}"));
    for (const auto& match : kPlaceholder.globalMatch(text))
        names.append(match.captured(1));
    return names;
}

// Builds a notification only to see whether its constructor throws. Another kind of exception is
// not caught here and fails the calling test, and "<no throw>" stands for success so that both
// outcomes compare as strings.
std::string ThrowMessage(Notification::NotificationCode code,
                         std::initializer_list<std::pair<QString, QVariant>> params) {
    try {
        Notification n(code, Notification::kError, params);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no throw>";
}

// Every test starts and ends without a translator (it is process-wide state).
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { Notification::SetTranslator({}); }
    // The translator set by CaptureWith holds a pointer to this fixture, so it must be gone before
    // the fixture is destroyed. TearDown also runs after a fatal assertion, which a reset at the
    // end of a test body would not.
    void TearDown() override { Notification::SetTranslator({}); }

    // Installs a translator that records the percent form it was given and returns `reply`
    // (or the percent form itself when reply is null).
    void CaptureWith(const char* reply) {
        // Only the pointer is captured, not the characters, so reply must outlive the translator;
        // the tests pass string literals or null.
        Notification::SetTranslator([this, reply](const QString& percent) {
            seen_ = percent;
            return reply ? QString::fromUtf8(reply) : percent;
        });
    }
    // The percent form of the latest translator call. CaptureWith does not clear it, so it is
    // meaningful only after a Localized call that follows.
    QString seen_;
};

TEST_F(NotificationTest, DefaultValueIsEmptyInfoAndRendersUnknownMessage) {
    const Notification n;
    EXPECT_EQ(n.Code(), Notification::kEmptyNotification);
    EXPECT_EQ(n.Type(), Notification::kInfo);
    EXPECT_TRUE(n.Params().isEmpty());
    EXPECT_EQ(n.DefaultText(), "unknown message");
    EXPECT_EQ(n.Localized(), "unknown message");
    // Even the fallback text of an empty notification goes through the translator, so it can be
    // translated like the others.
    CaptureWith("translated");
    EXPECT_EQ(n.Localized(), "translated");
    EXPECT_EQ(seen_, "unknown message");
}

TEST_F(NotificationTest, RendersCodesWithNoneOneAndSeveralParameters) {
    struct Case {
        const char* name;
        Notification::NotificationCode code;
        // The arrays behind these lists live as long as the cases themselves, because each case is
        // initialized directly with braces.
        std::initializer_list<std::pair<QString, QVariant>> params;
        const char* text;
    };
    // The cases also fix how values become text: 1.5 and true appear as written, and an invalid
    // QVariant leaves nothing, just as an empty string does. In repeated_name a single "expected"
    // pair fills both of its places, so A appears twice.
    const Case cases[] = {
        {"none", Notification::kDbNotInitialized, {}, "Database not initialized."},
        {"int",
         Notification::kHttpResponseError,
         {{"status_code", 500}},
         "HTTP repsonse get error code 500"},
        {"three",
         Notification::kFailedResultCode,
         {{"api", "/api/x"}, {"result_code", 7}, {"reason", "busy"}},
         "API /api/x resultCode is 7, due to busy."},
        {"repeated_name",
         Notification::kStorageInstanceVolumeMismatch,
         {{"path", "/p"}, {"expected", "A"}, {"actual", "B"}},
         "Storage error: the recorded path /p now carries a different volume: expected A, found B. "
         "Refusing to touch it; the instance stays bound to A."},
        {"empty_value",
         Notification::kFailedResultCode,
         {{"api", "a"}, {"result_code", 1}, {"reason", ""}},
         "API a resultCode is 1, due to ."},
        {"double_and_bool",
         Notification::kFailedResultCode,
         {{"api", 1.5}, {"result_code", true}, {"reason", QVariant()}},
         "API 1.5 resultCode is true, due to ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Notification n(c.code, Notification::kError, c.params);
        EXPECT_EQ(n.Code(), c.code);
        EXPECT_EQ(n.Type(), Notification::kError);
        EXPECT_EQ(n.DefaultText(), QString::fromUtf8(c.text));
        EXPECT_EQ(n.Localized(), QString::fromUtf8(c.text));  // no translator
        CaptureWith(nullptr);                                 // identity translator
        EXPECT_EQ(n.Localized(), QString::fromUtf8(c.text));
        // The next case first checks Localized without a translator, so the one set here must not
        // carry over.
        Notification::SetTranslator({});
    }
}

TEST_F(NotificationTest, MissingPlaceholderThrowsNamingCodeAndParameters) {
    // The message is the code's name, " missed: " and the missing names, separated by spaces.
    EXPECT_EQ(ThrowMessage(Notification::kHttpResponseError, {}),
              "kHttpResponseError missed: status_code");
    // A name is listed once for each place it would have filled, hence "expected" twice for the
    // one pair left out.
    EXPECT_EQ(ThrowMessage(Notification::kStorageInstanceVolumeMismatch,
                           {{"path", "/p"}, {"actual", "B"}}),
              "kStorageInstanceVolumeMismatch missed: expected expected");
    EXPECT_EQ(ThrowMessage(Notification::kFailedResultCode, {{"api", "a"}, {"result_code", 1}}),
              "kFailedResultCode missed: reason");
    // The missing names follow the template's order, with the name that was given left out from
    // between them.
    EXPECT_EQ(ThrowMessage(Notification::kFailedResultCode, {{"result_code", 1}}),
              "kFailedResultCode missed: api reason");
    // A pair given with an empty value counts as given.
    EXPECT_EQ(ThrowMessage(Notification::kHttpResponseError, {{"status_code", QVariant()}}),
              "<no throw>");
}

// Over the whole table: without values each code with placeholders throws naming itself and its
// placeholders in order; with values, both texts equal the template with each {name} replaced.
TEST_F(NotificationTest, EveryCodeThrowsWhenEmptyAndRendersWhenFilled) {
    for (int i = 0; i < kNotificationCount; ++i) {
        const auto code = static_cast<Notification::NotificationCode>(i);
        const QString text = QString::fromLatin1(kNotificationTable[i].text);
        const QStringList names = PlaceholdersOf(text);
        SCOPED_TRACE(kNotificationTable[i].name);
        if (names.isEmpty()) {
            // Without placeholders there is nothing to miss, so an empty list is accepted and the
            // text is the template unchanged.
            EXPECT_EQ(ThrowMessage(code, {}), "<no throw>");
            EXPECT_EQ(Notification(code, Notification::kError, {}).DefaultText(), text);
            continue;
        }
        EXPECT_EQ(ThrowMessage(code, {}), std::string(kNotificationTable[i].name) +
                                              " missed: " + names.join(u' ').toStdString());

        Notification n;
        // Four is the largest number of placeholders that the table test allows. Where a name
        // repeats, two of the pairs are equal, which is harmless because they carry the same
        // value.
        std::pair<QString, QVariant> p[4];
        for (int k = 0; k < names.size(); ++k)
            p[k] = {names[k], "<" + names[k] + ">"};
        // The length of a braced list is fixed when the code is compiled, so each count needs its
        // own call. The default branch is the one for four.
        switch (names.size()) {
            case 1:
                n = Notification(code, Notification::kError, {p[0]});
                break;
            case 2:
                n = Notification(code, Notification::kError, {p[0], p[1]});
                break;
            case 3:
                n = Notification(code, Notification::kError, {p[0], p[1], p[2]});
                break;
            default:
                n = Notification(code, Notification::kError, {p[0], p[1], p[2], p[3]});
                break;
        }
        // The inserted values contain no braces, so a later replacement cannot touch them. Each
        // replace changes all occurrences of its name, and a repeated name finds nothing left the
        // second time.
        QString expected = text;
        for (const QString& name : names)
            expected.replace("{" + name + "}", "<" + name + ">");
        EXPECT_EQ(n.DefaultText(), expected);
        // A translator that returns its input must lead to the same text as DefaultText, which
        // shows that numbering the markers and filling them again loses nothing.
        CaptureWith(nullptr);
        EXPECT_EQ(n.Localized(), expected);
        Notification::SetTranslator({});
    }
}

TEST_F(NotificationTest, LaterDuplicateWinsAndUnusedNamesStayOutOfTheText) {
    // The two status_code pairs stand on either side of another name, so the later one must win by
    // its place in the list. "extra" has no placeholder: it is kept in the parameters but does not
    // cause a throw.
    const Notification n(Notification::kHttpResponseError, Notification::kWarning,
                         {{"status_code", 404}, {"extra", "x"}, {"status_code", 503}});
    EXPECT_EQ(n.DefaultText(), "HTTP repsonse get error code 503");
    EXPECT_EQ(n.Params().value("status_code").toInt(), 503);
    EXPECT_EQ(n.Params().value("extra").toString(), "x");
    // Three pairs were given, but the repeated name takes one entry.
    EXPECT_EQ(n.Params().size(), 2);
    EXPECT_EQ(n.Type(), Notification::kWarning);
}

TEST_F(NotificationTest, TranslatorReceivesPercentFormNumberedByOccurrence) {
    struct Case {
        Notification::NotificationCode code;
        std::initializer_list<std::pair<QString, QVariant>> params;
        const char* percent;
    };
    // Markers are numbered by place, not by name: "expected" becomes %2 at its first place and %4
    // at its second, so a translation can move each one independently.
    const Case cases[] = {
        {Notification::kNetworkServerUrlEmpty, {}, "Network error: server URL is empty."},
        {Notification::kHttpResponseError, {{"status_code", 1}}, "HTTP repsonse get error code %1"},
        {Notification::kFailedResultCode,
         {{"api", "a"}, {"result_code", 1}, {"reason", "r"}},
         "API %1 resultCode is %2, due to %3."},
        {Notification::kStorageInstanceVolumeMismatch,
         {{"path", "/p"}, {"expected", "A"}, {"actual", "B"}},
         "Storage error: the recorded path %1 now carries a different volume: expected %2, found "
         "%3. Refusing to touch it; the instance stays bound to %4."},
    };
    for (const Case& c : cases) {
        CaptureWith(nullptr);
        (void)Notification(c.code, Notification::kError, c.params).Localized();
        // seen_ was set by the Localized call just above; constructing the notification is not
        // what calls the translator.
        EXPECT_EQ(seen_, QString::fromUtf8(c.percent));
    }
}

TEST_F(NotificationTest, LocalizedFillsTranslatedMarkersByNumber) {
    const Notification n(Notification::kFailedResultCode, Notification::kError,
                         {{"api", "/api/x"}, {"result_code", 7}, {"reason", "busy"}});
    struct Case {
        const char* translation;
        const char* text;
    };
    // Values go in order to the distinct markers, lowest number first. In "%1 %1 %L3" these are 1
    // and 3, so "/api/x" fills both %1 and the second value, 7, fills %L3; "busy" has no marker
    // left and is dropped.
    const Case cases[] = {
        {"%3 | %1 | %2", "busy | /api/x | 7"},  // reordered
        {"%2 only", "/api/x only"},             // missing markers: values go to the lowest left
        {"%1 %1 %L3", "/api/x /api/x 7"},       // repeated and locale-marked markers
        {"no markers", "no markers"},
    };
    for (const Case& c : cases) {
        CaptureWith(c.translation);
        EXPECT_EQ(n.Localized(), QString::fromUtf8(c.text)) << c.translation;
    }
    // The last translator is still set here, so this also shows that DefaultText does not use it.
    EXPECT_EQ(n.DefaultText(), "API /api/x resultCode is 7, due to busy.");
}

// Values are inserted in one pass: a value that looks like a marker is copied verbatim.
TEST_F(NotificationTest, ValuesContainingMarkersAreNotRewritten) {
    struct Case {
        const char* name;
        QVariant api, result_code, reason;
        const char* translation;  // null: English
        const char* text;
    };
    // Filling one value after another would go wrong here. With "%2" as the first value, the text
    // would hold two %2 markers and the 7 would replace both. In "%%1 %2 %3" the value "0" after
    // the stray percent sign forms "%0", which a second pass would take for the lowest marker.
    const Case cases[] = {
        {"first_is_%2", "%2", 7, "r", nullptr, "API %2 resultCode is 7, due to r."},
        {"first_is_%3", "%3%1", 7, "r", nullptr, "API %3%1 resultCode is 7, due to r."},
        {"middle_is_%1", "a", "%1", "r", nullptr, "API a resultCode is %1, due to r."},
        {"last_is_%1", "a", 7, "50%1 %L2", nullptr, "API a resultCode is 7, due to 50%1 %L2."},
        {"digit_after_stray_%", "0", 7, "r", "%%1 %2 %3", "%0 7 r"},
        {"reordered", "%3", "%2", "%1", "%3|%2|%1", "%1|%2|%3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Notification n(
            Notification::kFailedResultCode, Notification::kError,
            {{"api", c.api}, {"result_code", c.result_code}, {"reason", c.reason}});
        if (c.translation) {
            CaptureWith(c.translation);
            EXPECT_EQ(n.Localized(), QString::fromUtf8(c.text));
            // Cases without a translation expect the English text from Localized, so no translator
            // may be left for them.
            Notification::SetTranslator({});
        } else {
            EXPECT_EQ(n.DefaultText(), QString::fromUtf8(c.text));
            EXPECT_EQ(n.Localized(), QString::fromUtf8(c.text));
        }
    }
}

// For values without "%", the one-pass fill gives what successive QString::arg calls give, for any
// arrangement of markers a translation may use.
TEST_F(NotificationTest, OnePassFillMatchesSuccessiveArgForOrdinaryValues) {
    const Notification n(Notification::kStorageInstanceVolumeMismatch, Notification::kError,
                         {{"path", "/p 1"}, {"expected", "A"}, {"actual", "9"}});
    // One value for each place in the template, not for each pair given: "A" is listed twice
    // because "expected" occurs twice.
    const QStringList values = {"/p 1", "A", "9", "A"};  // in placeholder order
    const char* translations[] = {
        "%1 %2 %3 %4", "%4 %3 %2 %1", "%2%1",  "%3 %3 %L1 %9", "%0 %1",       "%01 %10 %1",
        "%%1 %2",      "100% %1",     "%L %1", "%1%",          "%99 %1 %100", "a%1b%2c%3d%4e",
    };
    for (const char* t : translations) {
        // The expected text is built with QString::arg itself, which replaces the lowest-numbered
        // marker wherever it occurs. "%3 %3 %L1 %9" becomes "A A /p 1 9": "/p 1" goes to 1, "A" to
        // 3 and "9" to 9, and the fourth value is unused.
        QString expected = QString::fromUtf8(t);
        // Stop once no marker is left (QString::arg would warn and change nothing).
        for (const QString& v : values) {
            // The pattern takes a percent sign, an optional L and a digit as a marker, so the "%L
            // " in "%L %1" and a lone "%" do not keep the loop going.
            if (!expected.contains(QRegularExpression("%L?\\d")))
                break;
            expected = expected.arg(v);
        }
        CaptureWith(t);
        EXPECT_EQ(n.Localized(), expected) << t;
    }
}

TEST_F(NotificationTest, CodesOutsideTheTableRenderUnknownMessage) {
    // 334 is the first code past the table and -1 the one just before it; 1 << 30 lies far
    // outside.
    for (int value : {334, -1, 1 << 30}) {
        const auto code = static_cast<Notification::NotificationCode>(value);
        // The pair shows that parameters given with an unknown code neither throw nor show up in
        // the text.
        const Notification n(code, Notification::kError, {{"x", 1}});
        // The code is kept as given rather than replaced by kEmptyNotification, so a caller can
        // still see which number arrived.
        EXPECT_EQ(n.Code(), code);
        EXPECT_EQ(n.DefaultText(), "unknown message");
        CaptureWith(nullptr);
        EXPECT_EQ(n.Localized(), "unknown message");
        EXPECT_EQ(seen_, "unknown message");
        Notification::SetTranslator({});
    }
}

TEST_F(NotificationTest, CopySharesAndMoveEmptiesTheSource) {
    const Notification original(Notification::kHttpResponseError, Notification::kWarning,
                                {{"status_code", 500}});
    Notification copy(original);
    EXPECT_EQ(copy.Params(), original.Params());
    EXPECT_EQ(copy.DefaultText(), original.DefaultText());

    // The target starts with another code, type and parameter, so the assignment must replace all
    // three for the checks below to pass.
    Notification target(Notification::kNetworkError, Notification::kError, {{"error_string", "e"}});
    target = std::move(copy);
    EXPECT_EQ(target.Code(), Notification::kHttpResponseError);
    EXPECT_EQ(target.Type(), Notification::kWarning);
    EXPECT_EQ(target.DefaultText(), "HTTP repsonse get error code 500");
    EXPECT_TRUE(copy.Params().isEmpty());  // NOLINT(bugprone-use-after-move): the contract
    // The copy and the original have the same parameters, so emptying the copy by the move must
    // leave the original's in place.
    EXPECT_EQ(original.Params().value("status_code").toInt(), 500);
}

TEST_F(NotificationTest, TravelsThroughQtMetaTypes) {
    const QMetaType type = QMetaType::fromType<Notification>();
    // The name includes the namespace; code that looks the type up by name has to use this exact
    // spelling.
    EXPECT_STREQ(type.name(), "vesta::Notification");
    const Notification n(Notification::kHttpResponseError, Notification::kError,
                         {{"status_code", 502}});
    const QVariant v = QVariant::fromValue(n);
    EXPECT_EQ(v.value<Notification>().DefaultText(), "HTTP repsonse get error code 502");

    // Qt makes the object from the type's description alone, which needs a default constructor;
    // the result must equal a default notification. The caller owns it and gives it back through
    // the same type's destroy.
    void* made = type.create();
    const auto* fresh = static_cast<const Notification*>(made);
    EXPECT_EQ(fresh->Code(), Notification::kEmptyNotification);
    EXPECT_EQ(fresh->Type(), Notification::kInfo);
    type.destroy(made);
}

}  // namespace
