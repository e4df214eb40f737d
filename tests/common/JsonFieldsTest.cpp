/*
 * Pins down how JSON members are read leniently and how failures are reported. The value parsers
 * return an optional, or a flag for the expiry time, while the required-field getters also turn a
 * failure into a Notification whose code depends on the key. Most tests walk a table of JSON text
 * and expected result, with Json and Object turning the text into Qt values. The date test also
 * runs under pinned time zones, because one of the accepted forms depends on the local zone.
 */
#include "common/JsonFields.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "QtPrint.h"

namespace {

using vesta::Notification;

// A value as the service's parser delivers it (integers and doubles stored the way Qt reads them).
// The text "undefined" gives the value of an absent member.
QJsonValue Json(const char* text) {
    if (std::string(text) == "undefined")
        return QJsonValue(QJsonValue::Undefined);
    // A bare number or string is wrapped in an array to give the document a container at its top
    // level, and is then taken out again as element 0.
    const QByteArray doc = QByteArray("[") + text + "]";
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(doc, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return parsed.array().at(0);
}

// Parse errors are not reported here: malformed text gives an empty object, and a test would then
// see a missing field.
QJsonObject Object(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Numbers and text fail differently. The number 2147483648 does not fit an int and gives an
// engaged 0, while the same digits as text give no value. A caller therefore cannot tell a real 0
// from a number that was a fraction or out of range.
TEST(ParseIntValue, ReadsNumbersAndDecimalText) {
    struct Case {
        const char* json;
        std::optional<int> want;
    };
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"3.5", 0},  // a fraction reads as 0, still engaged
        {"2147483647", 2147483647},
        {"2147483648", 0},  // out of range reads as 0
        {"-2147483649", 0},
        {"1e300", 0},
        {"\" 42 \"", 42},
        {"\"-3\"", -3},
        {"\"4x\"", std::nullopt},
        {"\"3.5\"", std::nullopt},
        {"\"2147483648\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
        {"undefined", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vesta::ParseIntValue(Json(c.json)), c.want) << c.json;
}

// A number has the precision of a double, so 2^53 + 1 arrives as 2^53, while text keeps every
// digit up to 2^64 - 1. Fractions are cut off, yet -0.5 is refused although cutting it would give
// 0, so the sign has to be looked at before the cut.
TEST(ParseUInt64Value, ReadsNumbersThroughDoubleAndTextExactly) {
    struct Case {
        const char* json;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"0", 0u},
        {"1500.9", 1500u},
        {"-1", std::nullopt},
        {"-0.5", std::nullopt},
        {"9223372036854775808", 9223372036854775808ull},        // 2^63 as a number
        {"18446744073709551616", std::nullopt},                 // 2^64
        {"9007199254740993", 9007199254740992ull},              // 2^53 + 1 through its double
        {"\"9007199254740993\"", 9007199254740993ull},          // the same digits as text
        {"\"18446744073709551615\"", 18446744073709551615ull},  // 2^64 - 1
        {"\"18446744073709551616\"", std::nullopt},
        {"\" 12 \"", 12u},
        {"\"-1\"", std::nullopt},
        {"\"1.0\"", std::nullopt},
        {"\"abc\"", std::nullopt},
        {"false", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"undefined", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vesta::ParseUInt64Value(Json(c.json)), c.want) << c.json;
    // JSON has no way to write NaN, so the value is built directly. NaN compares false with every
    // bound, so a range test that only looks for values too small or too large would let it
    // through.
    EXPECT_EQ(vesta::ParseUInt64Value(QJsonValue(std::nan(""))), std::nullopt);
}

// Null counts as empty text, but an absent member gives no value. A null QString equals an empty
// one, so these rows do not tell the two apart.
TEST(ParseStringValue, KeepsTextAsSentAndReadsNullAsEmpty) {
    struct Case {
        const char* json;
        std::optional<QString> want;
    };
    const Case cases[] = {
        {"\" a \"", QString(" a ")}, {"\"\"", QString()},         {"null", QString()},
        {"5", std::nullopt},         {"true", std::nullopt},      {"[]", std::nullopt},
        {"{}", std::nullopt},        {"undefined", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vesta::ParseStringValue(Json(c.json)), c.want) << c.json;
}

// Absent and null both mean no expiry and succeed with 0, whereas empty text is a failure. The
// output is 0 in both cases, so only the return value tells them apart.
TEST(ParseOptionalExpireTimeMs, AcceptsAbsentNumbersAndTextAndZeroesOnFailure) {
    struct Case {
        const char* json;
        bool ok;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"undefined", true, 0},
        {"null", true, 0},
        {"1500.9", true, 1500},
        {"1700000000000", true, 1700000000000ull},
        {"\" 1700000000123 \"", true, 1700000000123ull},
        {"\"abc\"", false, 0},
        {"\"\"", false, 0},
        {"-1", false, 0},
        {"18446744073709551616", false, 0},
        {"true", false, 0},
        {"[5]", false, 0},
        {"{}", false, 0},
    };
    for (const Case& c : cases) {
        // Starting at 99 proves that the 0 expected after a failure was written by the call and
        // not left over.
        std::uint64_t out = 99;
        EXPECT_EQ(vesta::ParseOptionalExpireTimeMs(Json(c.json), &out), c.ok) << c.json;
        EXPECT_EQ(out, c.want) << c.json;
        EXPECT_EQ(vesta::ParseOptionalExpireTimeMs(Json(c.json), nullptr), c.ok) << c.json;
    }
}

// For rows with `ok` set, the code and the field are placeholders that the tests do not look at.
struct FieldCase {
    const char* object;
    const char* key;
    bool ok;
    Notification::NotificationCode code;  // when !ok
    const char* field;                    // the "field" parameter, or null when the code has none
};

// A code made for one key carries no parameters, as the code itself names the field; a general
// code must carry the key in "field".
void ExpectFieldFailure(const FieldCase& c, const Notification& error) {
    EXPECT_EQ(error.Code(), c.code) << c.object << " " << c.key;
    EXPECT_EQ(error.Type(), Notification::kError);
    if (c.field) {
        EXPECT_EQ(error.Params().value("field").toString(), QString::fromLatin1(c.field));
    } else {
        EXPECT_TRUE(error.Params().isEmpty());
    }
}

// An absent key is reported as missing, but a key that is present with null is invalid, unlike in
// GetRequiredString. Keys without a code of their own fall back to the general one, and this is
// decided separately for each kind of failure: isDeleted has its own code for invalid but not for
// missing.
TEST(GetRequiredInt, ReadsLenientlyAndMapsFailuresToFieldCodes) {
    const FieldCase cases[] = {
        {R"({"applyType": "7"})", "applyType", true, {}, nullptr},
        {R"({"applyType": 7.9})", "applyType", true, {}, nullptr},  // reads 0, accepted
        {R"({"applyType": null})", "applyType", false, Notification::kUpdaterInvalidApplyType,
         nullptr},
        {R"({})", "applyType", false, Notification::kUpdaterMissingApplyType, nullptr},
        {R"({"count": [1]})", "count", false, Notification::kUpdaterInvalidFieldValue, "count"},
        {R"({"count": "x1"})", "count", false, Notification::kUpdaterInvalidFieldValue, "count"},
        {R"({"count": true})", "count", false, Notification::kUpdaterInvalidFieldValue, "count"},
        {R"({})", "count", false, Notification::kUpdaterMissingRequiredField, "count"},
        {R"({"isDeleted": {}})", "isDeleted", false, Notification::kUpdaterInvalidIsDeleted,
         nullptr},
        {R"({})", "isDeleted", false, Notification::kUpdaterMissingRequiredField, "isDeleted"},
    };
    for (const FieldCase& c : cases) {
        // The -5 is a marker no row would produce, so it shows whether a failed call wrote to
        // `out`. The notification is new for each row, so an empty code after success means that
        // the call left it alone.
        int out = -5;
        Notification error;
        const bool ok = vesta::GetRequiredInt(Object(c.object), c.key, &out, &error);
        // ASSERT stops the test here because the branch below relies on the result being the
        // expected one.
        ASSERT_EQ(ok, c.ok) << c.object;
        if (ok) {
            EXPECT_EQ(error.Code(), Notification::kEmptyNotification);
            continue;
        }
        EXPECT_EQ(out, -5) << "out must stay untouched";
        ExpectFieldFailure(c, error);
    }
    // The table checks only that its two accepted rows succeed; the values they give are checked
    // here. `out` holds 7 before the 7.9 call, so the 0 afterwards was really written.
    int out = 0;
    ASSERT_TRUE(
        vesta::GetRequiredInt(Object(R"({"applyType": " 7 "})"), "applyType", &out, nullptr));
    EXPECT_EQ(out, 7);
    ASSERT_TRUE(vesta::GetRequiredInt(Object(R"({"applyType": 7.9})"), "applyType", &out, nullptr));
    EXPECT_EQ(out, 0);
    // Null out and error pointers: the check alone.
    EXPECT_TRUE(vesta::GetRequiredInt(Object(R"({"a": 1})"), "a", nullptr, nullptr));
    EXPECT_FALSE(vesta::GetRequiredInt(Object(R"({"a": 1})"), "b", nullptr, nullptr));
    // A null name is the empty name.
    EXPECT_TRUE(vesta::GetRequiredInt(Object(R"({"": 3})"), nullptr, &out, nullptr));
    EXPECT_EQ(out, 3);
}

// Blank text is empty once trimmed and so counts as missing, as does null, in line with
// ParseStringValue reading null as empty text. Only a value of another type, such as 12 or false,
// is invalid.
TEST(GetRequiredString, TrimsAndCountsBlankAsMissing) {
    const FieldCase cases[] = {
        {R"({"domainCode": " D1 "})", "domainCode", true, {}, nullptr},
        {R"({"domainCode": "  "})", "domainCode", false, Notification::kUpdaterMissingDomainCode,
         nullptr},
        {R"({"domainCode": null})", "domainCode", false, Notification::kUpdaterMissingDomainCode,
         nullptr},
        {R"({"domainCode": 12})", "domainCode", false, Notification::kUpdaterInvalidDomainCode,
         nullptr},
        {R"({})", "domainCode", false, Notification::kUpdaterMissingDomainCode, nullptr},
        {R"({"applyCode": false})", "applyCode", false, Notification::kUpdaterInvalidFieldValue,
         "applyCode"},
        {R"({"remarks": ""})", "remarks", false, Notification::kUpdaterMissingRequiredField,
         "remarks"},
        {R"({"name": {}})", "name", false, Notification::kUpdaterInvalidFieldValue, "name"},
    };
    for (const FieldCase& c : cases) {
        QString out = "untouched";
        Notification error;
        const bool ok = vesta::GetRequiredString(Object(c.object), c.key, &out, &error);
        ASSERT_EQ(ok, c.ok) << c.object;
        if (ok) {
            // The table has a single accepted row, which is why the expected text can be fixed
            // here; another accepted row would have to give "D1" too.
            EXPECT_EQ(out, "D1");
            continue;
        }
        EXPECT_EQ(out, "untouched");
        ExpectFieldFailure(c, error);
    }
}

// Each row gives the code for a missing and for an invalid value of one key. A key may have its
// own code for both, for one of them or for neither, so a new special code must be entered in the
// right column.
TEST(FieldNotifications, KnownKeysHaveTheirOwnCodesOthersNameTheField) {
    struct Case {
        const char* field;
        Notification::NotificationCode missing;
        Notification::NotificationCode invalid;
    };
    constexpr auto kMissing = Notification::kUpdaterMissingRequiredField;
    constexpr auto kInvalid = Notification::kUpdaterInvalidFieldValue;
    const Case cases[] = {
        {"applyCode", Notification::kUpdaterMissingApplyCode, kInvalid},
        {"isDeleted", kMissing, Notification::kUpdaterInvalidIsDeleted},
        {"applyType", Notification::kUpdaterMissingApplyType,
         Notification::kUpdaterInvalidApplyType},
        {"domainCode", Notification::kUpdaterMissingDomainCode,
         Notification::kUpdaterInvalidDomainCode},
        {"instanceCode", Notification::kUpdaterMissingInstanceCode,
         Notification::kUpdaterInvalidInstanceCode},
        {"authUserId", Notification::kUpdaterMissingAuthUserId,
         Notification::kUpdaterInvalidAuthUserId},
        {"fileList", kMissing, Notification::kUpdaterInvalidFileList},
        {"fileCode", Notification::kUpdaterMissingFileCode, kInvalid},
        {"domainPriKey", kMissing, Notification::kUpdaterInvalidDomainPriKey},
        {"remarks", kMissing, Notification::kUpdaterInvalidRemarks},
        {"createTime", kMissing, Notification::kUpdaterInvalidCreateTime},
        {"updateTime", kMissing, Notification::kUpdaterInvalidUpdateTime},
        {"volumnSize", kMissing, Notification::kUpdaterInvalidVolumnSize},
        {"extra", kMissing, Notification::kUpdaterInvalidExtra},
        {"DomainCode", kMissing, kInvalid},  // exact, case-sensitive match only
        {"serverTime", kMissing, kInvalid},
        {"", kMissing, kInvalid},
    };
    for (const Case& c : cases) {
        for (const bool missing : {true, false}) {
            const Notification n = missing ? vesta::MissingRequiredFieldNotification(c.field)
                                           : vesta::InvalidFieldValueNotification(c.field);
            const auto want = missing ? c.missing : c.invalid;
            EXPECT_EQ(n.Code(), want) << c.field << (missing ? " missing" : " invalid");
            EXPECT_EQ(n.Type(), Notification::kError);
            // Whether the key must be in the parameters follows from the expected code. For
            // "applyCode", the missing code is its own and carries no field, while the invalid
            // code is the general one and must name it.
            const bool general = want == kMissing || want == kInvalid;
            EXPECT_EQ(n.Params().contains("field"), general) << c.field;
            if (general) {
                EXPECT_EQ(n.Params().value("field").toString(), c.field);
            }
        }
    }
    const Notification server_time = vesta::MissingRequiredFieldNotification("serverTime");
    // The key in the text and the absence of a brace together show that the placeholder was filled
    // in.
    EXPECT_TRUE(server_time.DefaultText().contains("serverTime"));
    EXPECT_FALSE(server_time.DefaultText().contains('{'));
    EXPECT_EQ(vesta::MissingRequiredFieldNotification(nullptr).Params().value("field"), QString());
}

// Runs the body under a pinned local time zone (POSIX TZ strings: no zone database needed).
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, so the change is seen by all code that runs until the
    // destructor. tzset makes the C library take up the new value.
    explicit ScopedTimeZone(const char* tz) {
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        // An empty optional means TZ was not set at all, which differs from being set to empty
        // text, so it is removed again and not set to "".
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(ParseDateTimeString, FixedFormatsAreUtcAndIsoHonoursZones) {
    constexpr std::uint64_t k20240506T070809Z = 1714979289;
    struct Zone {
        const char* tz;
        std::uint64_t local_wall_clock;  // 2024-05-06T07:08:09 in that zone
    };
    // In POSIX zone strings the number is what is added to local time to reach UTC, so "CST-8" is
    // ahead of UTC. Its local 07:08:09 is 28800 seconds before the UTC one, 1714979289 - 28800 =
    // 1714950489; the second zone in May adds 14400 and gives 1714993689.
    const Zone zones[] = {
        {"CST-8", 1714950489},                   // UTC+8, no daylight saving
        {"EST5EDT,M3.2.0,M11.1.0", 1714993689},  // UTC-4 in May
    };
    for (const Zone& zone : zones) {
        // Lives for one pass of the loop, so the former zone is back before the next one is
        // pinned.
        const ScopedTimeZone pinned(zone.tz);
        SCOPED_TRACE(zone.tz);
        struct Case {
            const char* text;
            std::optional<std::uint64_t> want;
        };
        // The table is built inside the loop because one row takes its expected value from the
        // current zone. The other rows must give the same result in both zones, which exposes a
        // parser that reads them as local time. The epoch itself is an engaged 0, distinct from
        // the empty result for text that cannot be read.
        const Case cases[] = {
            {"2024-05-06 07:08:09", k20240506T070809Z},
            {"2024-05-06 07:08:09.123", k20240506T070809Z},
            {"  2024-05-06 07:08:09  ", k20240506T070809Z},
            {"2024-05-06T07:08:09Z", k20240506T070809Z},
            {"2024-05-06T07:08:09.999Z", k20240506T070809Z},
            {"2024-05-06T07:08:09+08:00", 1714950489},
            {"2024-05-06T07:08:09", zone.local_wall_clock},
            // Skipped by the second zone's spring-forward: still a valid UTC time.
            {"2024-03-10 02:30:00", 1710037800},
            {"1970-01-01 00:00:00", 0},
            {"1969-12-31 23:59:59", std::nullopt},  // before the epoch: no unsigned value
            {"   ", std::nullopt},
            {"", std::nullopt},
            {"2024-13-01 00:00:00", std::nullopt},
            {"2024-05-06 25:00:00", std::nullopt},
            {"yesterday", std::nullopt},
        };
        for (const Case& c : cases)
            EXPECT_EQ(vesta::ParseDateTimeString(c.text), c.want) << c.text;
    }
}

}  // namespace
