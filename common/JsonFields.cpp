/*
 * Reads typed values out of JSON objects and turns a missing or malformed field into a
 * notification. The Parse functions convert a single value and report failure by an empty result
 * or false; the GetRequired and ReadOptional functions look a key up, convert its value and choose
 * the notification. Numbers are accepted as JSON numbers or as decimal text. The notification
 * comes from a table of known fields, with a general code that names the field as the fallback.
 */
#include "common/JsonFields.h"

#include <QDate>
#include <QDateTime>
#include <QLatin1StringView>
#include <QTime>
#include <cmath>
#include <cstring>

namespace vesta {

namespace {

// Exactly 2^64, used as an exclusive bound: the largest 64-bit value has no exact double and would
// round up to this one.
constexpr double kTwoTo64 = 18446744073709551616.0;

QLatin1StringView KeyView(const char* key) {
    return QLatin1StringView(key ? key : "");
}

std::optional<std::uint64_t> UInt64FromDouble(double x) {
    // NaN fails both comparisons.
    if (!(x >= 0.0 && x < kTwoTo64))
        return std::nullopt;
    return static_cast<std::uint64_t>(x);
}

std::optional<std::uint64_t> UInt64FromText(const QString& text) {
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// Names are matched exactly, including case. A field may have its own code for one kind of error
// and the general code for the other.
struct KnownField {
    const char* name;
    Notification::NotificationCode missing;  // kEmptyNotification: use the general code
    Notification::NotificationCode invalid;
};

constexpr Notification::NotificationCode kGeneral = Notification::kEmptyNotification;

constexpr KnownField kKnownFields[] = {
    {"applyCode", Notification::kUpdaterMissingApplyCode, kGeneral},
    {"isDeleted", kGeneral, Notification::kUpdaterInvalidIsDeleted},
    {"applyType", Notification::kUpdaterMissingApplyType, Notification::kUpdaterInvalidApplyType},
    {"domainCode", Notification::kUpdaterMissingDomainCode,
     Notification::kUpdaterInvalidDomainCode},
    {"instanceCode", Notification::kUpdaterMissingInstanceCode,
     Notification::kUpdaterInvalidInstanceCode},
    {"authUserId", Notification::kUpdaterMissingAuthUserId,
     Notification::kUpdaterInvalidAuthUserId},
    {"fileList", kGeneral, Notification::kUpdaterInvalidFileList},
    {"fileCode", Notification::kUpdaterMissingFileCode, kGeneral},
    {"domainPriKey", kGeneral, Notification::kUpdaterInvalidDomainPriKey},
    {"remarks", kGeneral, Notification::kUpdaterInvalidRemarks},
    {"createTime", kGeneral, Notification::kUpdaterInvalidCreateTime},
    {"updateTime", kGeneral, Notification::kUpdaterInvalidUpdateTime},
    {"volumnSize", kGeneral, Notification::kUpdaterInvalidVolumnSize},
    {"extra", kGeneral, Notification::kUpdaterInvalidExtra},
};

Notification FieldNotification(const char* field, bool missing) {
    const char* name = field ? field : "";
    for (const KnownField& known : kKnownFields) {
        if (std::strcmp(known.name, name) != 0)
            continue;
        const auto code = missing ? known.missing : known.invalid;
        if (code != kGeneral)
            return Notification(code, Notification::kError, {});
        // A known field without its own code for this case leaves the loop for the general one: a
        // missing "fileList" gives kUpdaterMissingRequiredField with "fileList" as the field
        // parameter.
        break;
    }
    return Notification(missing ? Notification::kUpdaterMissingRequiredField
                                : Notification::kUpdaterInvalidFieldValue,
                        Notification::kError,
                        {{QStringLiteral("field"), QString::fromLatin1(name)}});
}

// "yyyy-MM-dd HH:mm:ss[.zzz]" read as UTC wall-clock fields. The date and the time are read apart
// and joined in UTC: reading the whole text as a local date-time first would reject (or move) the
// wall-clock times that the machine's zone skips at a daylight-saving change.
QDateTime FixedFormatUtc(const QString& text, const QString& timeFormat) {
    const qsizetype space = text.indexOf(u' ');
    // ISO text with a "T" has no space, so it ends here and is left to the ISO reading in
    // ParseDateTimeString.
    if (space < 0)
        return {};
    const QDate date = QDate::fromString(text.left(space), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(space + 1), timeFormat);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

// Writes out only on success. A key that is present but null counts as invalid here, whereas
// GetRequiredString treats null as missing.
bool GetRequiredInt(const QJsonObject& object, const char* key, int* out, Notification* error) {
    const QLatin1StringView name = KeyView(key);
    const bool present = object.contains(name);
    const QJsonValue value = object.value(name);
    std::optional<int> read;
    if (value.isDouble() || value.isString())
        read = ParseIntValue(value);
    if (read) {
        if (out)
            *out = *read;
        return true;
    }
    if (error) {
        *error =
            present ? InvalidFieldValueNotification(key) : MissingRequiredFieldNotification(key);
    }
    return false;
}

bool GetRequiredString(const QJsonObject& object, const char* key, QString* out,
                       Notification* error) {
    const QLatin1StringView name = KeyView(key);
    const bool present = object.contains(name);
    const QJsonValue value = object.value(name);
    // An absent key reads as undefined, which is neither a string nor null, so it enters this
    // branch and is told apart by present.
    if (!value.isString() && !value.isNull()) {
        if (error) {
            *error = present ? InvalidFieldValueNotification(key)
                             : MissingRequiredFieldNotification(key);
        }
        return false;
    }
    const QString text = value.toString().trimmed();
    // Null, an empty string and one of only spaces all end up here and are reported as missing,
    // not as invalid.
    if (text.isEmpty()) {
        if (error)
            *error = MissingRequiredFieldNotification(key);
        return false;
    }
    if (out)
        *out = text;
    return true;
}

Notification InvalidFieldValueNotification(const char* field) {
    return FieldNotification(field, false);
}

Notification MissingRequiredFieldNotification(const char* field) {
    return FieldNotification(field, true);
}

std::optional<int> ParseIntValue(const QJsonValue& value) {
    // A number that is not a whole int gives 0 instead of failing: 2.5 reads as 0, while the text
    // "2.5" has no value.
    if (value.isDouble())
        return value.toInt(0);
    if (value.isString()) {
        bool ok = false;
        const int v = value.toString().trimmed().toInt(&ok, 10);
        if (ok)
            return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ParseUInt64Value(const QJsonValue& value) {
    if (value.isDouble())
        return UInt64FromDouble(value.toDouble());
    if (value.isString())
        return UInt64FromText(value.toString());
    return std::nullopt;
}

std::optional<QString> ParseStringValue(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    // Null becomes an empty text, which differs from the empty optional returned for numbers,
    // objects and other types.
    if (value.isNull())
        return QString();
    return std::nullopt;
}

// An absent or null value succeeds with 0. The output is cleared first, so it is also 0 on failure
// and only the return value tells the two apart.
bool ParseOptionalExpireTimeMs(const QJsonValue& value, std::uint64_t* out) {
    if (out)
        *out = 0;
    if (value.isUndefined() || value.isNull())
        return true;
    std::optional<std::uint64_t> read;
    if (value.isDouble())
        read = UInt64FromDouble(value.toDouble());
    if (value.isString())
        read = UInt64FromText(value.toString());
    if (!read)
        return false;
    if (out)
        *out = *read;
    return true;
}

std::optional<std::uint64_t> ParseDateTimeString(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The formats are tried from the strictest on: "2024-01-01 00:00:01" fails here for want of
    // milliseconds and is read by the next attempt. ISO text comes last and, unlike the first two,
    // is taken as local time if it names no offset.
    QDateTime moment = FixedFormatUtc(trimmed, QStringLiteral("HH:mm:ss.zzz"));
    if (!moment.isValid())
        moment = FixedFormatUtc(trimmed, QStringLiteral("HH:mm:ss"));
    if (!moment.isValid())
        moment = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!moment.isValid())
        return std::nullopt;
    const qint64 msecs = moment.toMSecsSinceEpoch();
    // The result is unsigned: a moment before 1970 has no value rather than a wrapped one.
    if (msecs < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(msecs / 1000);
}

// An absent key leaves value untouched and succeeds, so the caller can tell a field that was not
// sent from one sent as null, which yields an empty text.
bool ReadOptionalString(const QJsonObject& object, const char* key, std::optional<QString>* value,
                        Notification* error) {
    const QLatin1String name(key);
    if (!object.contains(name)) {
        return true;
    }
    const std::optional<QString> text = ParseStringValue(object.value(name));
    if (!text) {
        return Fail(error, InvalidFieldValueNotification(key));
    }
    *value = *text;
    return true;
}

bool ReadOptionalTime(const QJsonObject& object, const char* key,
                      std::optional<std::uint64_t>* value, Notification* error) {
    const QLatin1String name(key);
    if (!object.contains(name)) {
        return true;
    }
    const QJsonValue text = object.value(name);
    // Only text is accepted: null or a number is invalid here, although ReadOptionalString lets
    // null through.
    const std::optional<std::uint64_t> seconds =
        text.isString() ? ParseDateTimeString(text.toString()) : std::nullopt;
    if (!seconds) {
        return Fail(error, InvalidFieldValueNotification(key));
    }
    *value = *seconds;
    return true;
}

}  // namespace vesta
