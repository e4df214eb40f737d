#pragma once
// Input rules shared by several operations of OpTask: the rule for a security domain's name, the
// upper limit on the length of free texts, the way lengths are counted, and whether a user is the
// manager named in a record.
// Lengths are Unicode code points (a surrogate pair counts once, a lone surrogate once), so a name
// of ideographs and a name of Latin letters of the same number of characters have one length.
// Conventions: no rule trims its input (the operations trim first). A broken rule returns false
//   and, when `error` is given, writes an error notice there; `error` is left alone otherwise.
// Threading: no state; any thread. Nothing here logs.

#include <QString>
#include <cstdint>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta::ops {

// Length bounds of a domain name, in code points.
inline constexpr std::uint64_t kDomainNameMinLength = 2;
inline constexpr std::uint64_t kDomainNameMaxLength = 32;

// The number of code points of `text` (its length in UCS-4).
VESTA_CORE_EXPORT std::uint64_t Utf8CodePointCount(const QString& text);

// 2 to 32 code points, each a letter a-z or A-Z, a digit 0-9, "_", "-" or an ideograph of
// U+4E00..U+9FFF. The length is tested first: kDomainNameLengthInvalid {min, max}, then the first
// code point outside the set: kDomainNameCharsInvalid.
VESTA_CORE_EXPORT bool ValidateDomainName(const QString& name, Notification* error);

// At most `max_length` code points; longer: kTextTooLong {field = `field_label`, max}.
VESTA_CORE_EXPORT bool ValidateMaxLength(const QString& text, std::uint64_t max_length,
                                         const QString& field_label, Notification* error);

// True when the trimmed `manager_id` is not empty and equals the trimmed `user_id` exactly
// (case-sensitive). The two names are one rule.
VESTA_CORE_EXPORT bool IsDomainManager(const QString& user_id, const QString& manager_id);
VESTA_CORE_EXPORT bool IsInstanceManager(const QString& user_id, const QString& manager_id);

}  // namespace vesta::ops
