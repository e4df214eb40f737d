#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

#include "common/Notification.h"
#include "vesta_common_export.h"

namespace vesta {

// Lenient readers of single JSON values from the service's replies: numbers may arrive as JSON
// numbers or as decimal text. Stateless; any thread. Nothing throws or logs: failures are an empty
// optional, false, or a kError Notification written through `error`.
// Field names are NUL-terminated Latin-1 text (null = empty name). A null `out` asks for the check
// only, a null `error` for no notification; `out` is untouched when the read fails.

[[nodiscard]] VESTA_COMMON_EXPORT bool GetRequiredInt(const QJsonObject& object, const char* key,
                                                      int* out, Notification* error);
// A blank or null value counts as missing; the text stored is trimmed.
[[nodiscard]] VESTA_COMMON_EXPORT bool GetRequiredString(const QJsonObject& object, const char* key,
                                                         QString* out, Notification* error);

// The field's own code for the service's known keys, else kUpdaterInvalidFieldValue /
// kUpdaterMissingRequiredField with the parameter "field".
VESTA_COMMON_EXPORT Notification InvalidFieldValueNotification(const char* field);
VESTA_COMMON_EXPORT Notification MissingRequiredFieldNotification(const char* field);

// A number by Qt's int rule (a fraction or out-of-range number reads as 0), or trimmed base-10
// text.
VESTA_COMMON_EXPORT std::optional<int> ParseIntValue(const QJsonValue& value);
// A number in [0, 2^64) truncated (through its double value), or trimmed unsigned base-10 text.
VESTA_COMMON_EXPORT std::optional<std::uint64_t> ParseUInt64Value(const QJsonValue& value);
// A string as sent (untrimmed); null reads as the empty text.
VESTA_COMMON_EXPORT std::optional<QString> ParseStringValue(const QJsonValue& value);
// Sets *out to 0 first. Absent or null: true with 0. Otherwise as ParseUInt64Value; false when that
// fails.
[[nodiscard]] VESTA_COMMON_EXPORT bool ParseOptionalExpireTimeMs(const QJsonValue& value,
                                                                 std::uint64_t* out);
// Readers of an optional member for the sync merges.
// A string: absent leaves *value untouched and succeeds; null gives the empty text; another JSON
// type fails with the invalid-value notice naming `key`.
[[nodiscard]] VESTA_COMMON_EXPORT bool ReadOptionalString(const QJsonObject& object,
                                                          const char* key,
                                                          std::optional<QString>* value,
                                                          Notification* error);
// A date-time text, in seconds (ParseDateTimeString): absent succeeds untouched; null, another
// type or unreadable text fails with the invalid-value notice naming `key`.
[[nodiscard]] VESTA_COMMON_EXPORT bool ReadOptionalTime(const QJsonObject& object, const char* key,
                                                        std::optional<std::uint64_t>* value,
                                                        Notification* error);

// Seconds since 1970-01-01T00:00:00Z of "yyyy-MM-dd HH:mm:ss[.zzz]" (taken as UTC) or of an ISO
// 8601 text (with its offset, else in the machine's local zone). Empty for blank, unreadable or
// pre-1970 texts.
VESTA_COMMON_EXPORT std::optional<std::uint64_t> ParseDateTimeString(const QString& text);

}  // namespace vesta
