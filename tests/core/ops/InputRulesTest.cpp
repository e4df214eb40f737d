// The shared input rules: the domain name rule, the length limit, code point counting and the
// manager test, as tables over the boundary cases.

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <optional>

#include "core/ops/InputRules.h"
#include "tests/common/QtPrint.h"

namespace vesta::test {
namespace {

// Joins `times` copies of `text` end to end; the tables use it to land exactly on a limit, such as
// 32 and 33 letters for a maximum of 32.
QString Repeat(const QString& text, int times) {
    return text.repeated(times);
}

// The length of 1 is passed because `c` is a single value with no terminator after it. A code
// point above U+FFFF becomes a surrogate pair, so U+1F600 gives a string of two UTF-16 units that
// still counts as one code point.
QString FromCodePoint(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

// One name and the notice code it must be refused with. The label is printed through SCOPED_TRACE
// when a check in that row fails.
struct NameCase {
    const char* label;
    QString name;
    // Empty: valid.
    std::optional<Notification::NotificationCode> code;
};

// The length is judged before the characters, so a name that breaks both rules gets the length
// notice: one letter and forty blanks are 41 code points, and the blanks are never reported. The
// length is counted in code points, which is why 31 letters and an emoji (32) pass it and fail on
// the characters instead.
TEST(InputRules, DomainNameLengthFirstThenCharacters) {
    const QString emoji = FromCodePoint(0x1F600);
    const NameCase cases[] = {
        {"1 letter", QStringLiteral("a"), Notification::kDomainNameLengthInvalid},
        {"2 letters", QStringLiteral("ab"), std::nullopt},
        {"32 letters", Repeat(QStringLiteral("x"), 32), std::nullopt},
        {"33 letters", Repeat(QStringLiteral("x"), 33), Notification::kDomainNameLengthInvalid},
        {"all allowed kinds", QStringLiteral("aZ09_-") + FromCodePoint(0x4E00), std::nullopt},
        {"two ideographs", FromCodePoint(0x4E2D) + FromCodePoint(0x6587), std::nullopt},
        {"U+9FFF", QStringLiteral("a") + FromCodePoint(0x9FFF), std::nullopt},
        {"U+A000", QStringLiteral("a") + FromCodePoint(0xA000),
         Notification::kDomainNameCharsInvalid},
        {"U+3400 (extension A)", QStringLiteral("a") + FromCodePoint(0x3400),
         Notification::kDomainNameCharsInvalid},
        {"U+4DFF", QStringLiteral("a") + FromCodePoint(0x4DFF),
         Notification::kDomainNameCharsInvalid},
        {"a blank", QStringLiteral("ab cd"), Notification::kDomainNameCharsInvalid},
        {"a dot", QStringLiteral("ab.cd"), Notification::kDomainNameCharsInvalid},
        {"a full-width digit", QStringLiteral("ab") + FromCodePoint(0xFF11),
         Notification::kDomainNameCharsInvalid},
        {"an emoji", QStringLiteral("ab") + emoji, Notification::kDomainNameCharsInvalid},
        // An emoji is one code point: a letter and an emoji are two, so the characters decide.
        {"a letter and an emoji", QStringLiteral("a") + emoji,
         Notification::kDomainNameCharsInvalid},
        {"31 letters and an emoji (32 code points, 33 UTF-16 units)",
         Repeat(QStringLiteral("x"), 31) + emoji, Notification::kDomainNameCharsInvalid},
        {"one letter and forty blanks", QStringLiteral("a") + Repeat(QStringLiteral(" "), 40),
         Notification::kDomainNameLengthInvalid},
        {"33 wrong characters", Repeat(QStringLiteral("."), 33),
         Notification::kDomainNameLengthInvalid},
        {"empty", QString(), Notification::kDomainNameLengthInvalid},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh notice for each row, so that an accepted name can be shown to leave it
        // untouched.
        Notification notice;
        EXPECT_EQ(ops::ValidateDomainName(c.name, &notice), !c.code.has_value());
        // The notice is optional: a null pointer must give the same verdict and must not be
        // written through.
        EXPECT_EQ(ops::ValidateDomainName(c.name, nullptr), !c.code.has_value());
        if (!c.code) {
            EXPECT_EQ(notice.Code(), Notification::kEmptyNotification);
            continue;
        }
        EXPECT_EQ(notice.Code(), *c.code);
        EXPECT_EQ(notice.Type(), Notification::kError);
        // Only the length notice carries parameters, the two inclusive bounds; the characters
        // notice must have none.
        if (*c.code == Notification::kDomainNameLengthInvalid) {
            EXPECT_EQ(notice.Params().value(QStringLiteral("min")).toULongLong(), 2u);
            EXPECT_EQ(notice.Params().value(QStringLiteral("max")).toULongLong(), 32u);
            EXPECT_EQ(notice.DefaultText(),
                      QStringLiteral("Domain name must be between 2 and 32 characters."));
        } else {
            EXPECT_TRUE(notice.Params().isEmpty());
        }
    }
}

// One text, its expected code point count, and whether it fits a limit of 500, which is inclusive:
// 500 passes and 501 fails.
struct LengthCase {
    const char* label;
    QString text;
    std::uint64_t code_points;
    bool valid_at_500;
};

TEST(InputRules, MaxLengthCountsCodePoints) {
    // One code point in two UTF-16 units. Repeated 400 times it has 800 units, which a limit
    // counted in units would refuse at 500.
    const QString astral = FromCodePoint(0x20000);  // outside the Basic Multilingual Plane
    // Half of a surrogate pair, which is not valid UTF-16 by itself; it must count as one and
    // neither vanish nor be refused.
    const QChar lone_high(static_cast<char16_t>(0xD800));
    const LengthCase cases[] = {
        {"empty", QString(), 0, true},
        {"one surrogate pair", astral, 1, true},
        {"a lone surrogate", QString(lone_high), 1, true},
        {"500 code points", Repeat(QStringLiteral("y"), 500), 500, true},
        {"501 code points", Repeat(QStringLiteral("y"), 501), 501, false},
        {"500 ideographs", Repeat(FromCodePoint(0x4E2D), 500), 500, true},
        {"400 astral characters (800 UTF-16 units)", Repeat(astral, 400), 400, true},
        {"400 astral and 100 letters", Repeat(astral, 400) + Repeat(QStringLiteral("z"), 100), 500,
         true},
        {"400 astral and 101 letters", Repeat(astral, 400) + Repeat(QStringLiteral("z"), 101), 501,
         false},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ops::Utf8CodePointCount(c.text), c.code_points);
        Notification notice;
        // The label is put into the notice as a parameter and also into its text, so the caller's
        // wording reaches the user unchanged.
        const QString label = QStringLiteral("domain description");
        EXPECT_EQ(ops::ValidateMaxLength(c.text, 500, label, &notice), c.valid_at_500);
        EXPECT_EQ(ops::ValidateMaxLength(c.text, 500, label, nullptr), c.valid_at_500);
        if (c.valid_at_500) {
            EXPECT_EQ(notice.Code(), Notification::kEmptyNotification);
        } else {
            EXPECT_EQ(notice.Code(), Notification::kTextTooLong);
            EXPECT_EQ(notice.Params().value(QStringLiteral("field")).toString(), label);
            EXPECT_EQ(notice.Params().value(QStringLiteral("max")).toULongLong(), 500u);
            EXPECT_EQ(notice.DefaultText(),
                      QStringLiteral("The domain description must not exceed 500 characters."));
        }
    }
}

// Two ids and whether the first names the manager. Blank ids never match, not even each other, so
// a domain or instance without a manager is managed by nobody.
struct ManagerCase {
    const char* label;
    QString user_id;
    QString manager_id;
    bool manager;
};

// Both sides are trimmed, tabs included, before an exact comparison that respects case: "  u1\t"
// matches "u1", but "User1" does not match "user1".
TEST(InputRules, ManagerTestTrimsAndComparesExactly) {
    const ManagerCase cases[] = {
        {"both empty", QString(), QString(), false},
        {"both blank", QStringLiteral("  "), QStringLiteral(" "), false},
        {"empty manager", QStringLiteral("u1"), QString(), false},
        {"empty user", QString(), QStringLiteral("u1"), false},
        {"same id", QStringLiteral("u1"), QStringLiteral("u1"), true},
        {"padded id", QStringLiteral("u1"), QStringLiteral("  u1\t"), true},
        {"padded user", QStringLiteral(" u1 "), QStringLiteral("u1"), true},
        {"differently cased", QStringLiteral("User1"), QStringLiteral("user1"), false},
        {"different ids", QStringLiteral("u1"), QStringLiteral("u2"), false},
    };
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The domain test and the instance test share one table; a change to one rule alone breaks
        // the rows here.
        EXPECT_EQ(ops::IsDomainManager(c.user_id, c.manager_id), c.manager);
        EXPECT_EQ(ops::IsInstanceManager(c.user_id, c.manager_id), c.manager);
    }
}

}  // namespace
}  // namespace vesta::test
