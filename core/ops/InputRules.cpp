/*
 * Checks names, free texts and manager ids for the operations. Lengths are taken from a UCS-4
 * copy, because QString::size() would count a surrogate pair as two. Each check stops at its first
 * breach, and the length notices carry the limits that were broken.
 */
#include "core/ops/InputRules.h"

#include <QList>

namespace vesta::ops {

namespace {

// Only ASCII letters and digits pass, so "é", a full-width digit or a space is refused.
bool IsDomainNameCodePoint(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           c == U'_' || c == U'-' || (c >= 0x4E00 && c <= 0x9FFF);
}

}  // namespace

std::uint64_t Utf8CodePointCount(const QString& text) {
    // toUcs4 turns a lone surrogate into U+FFFD, so it counts once like any other code point.
    return static_cast<std::uint64_t>(text.toUcs4().size());
}

bool ValidateDomainName(const QString& name, Notification* error) {
    // Length and characters are judged on the same decoded list: "a" plus one emoji is three
    // QChars but two code points, so it passes the length test and fails the character test.
    const QList<uint> code_points = name.toUcs4();
    const auto length = static_cast<std::uint64_t>(code_points.size());
    if (length < kDomainNameMinLength || length > kDomainNameMaxLength) {
        return Fail(error, Notification::kDomainNameLengthInvalid,
                    {{QStringLiteral("min"), QVariant::fromValue<quint64>(kDomainNameMinLength)},
                     {QStringLiteral("max"), QVariant::fromValue<quint64>(kDomainNameMaxLength)}});
    }
    for (const uint c : code_points) {
        if (!IsDomainNameCodePoint(static_cast<char32_t>(c))) {
            return Fail(error, Notification::kDomainNameCharsInvalid);
        }
    }
    return true;
}

bool ValidateMaxLength(const QString& text, std::uint64_t max_length, const QString& field_label,
                       Notification* error) {
    if (Utf8CodePointCount(text) <= max_length) {
        return true;
    }
    return Fail(error, Notification::kTextTooLong,
                {{QStringLiteral("field"), field_label},
                 {QStringLiteral("max"), QVariant::fromValue<quint64>(max_length)}});
}

bool IsDomainManager(const QString& user_id, const QString& manager_id) {
    // The empty test keeps a record without a manager from matching a blank user id.
    const QString manager = manager_id.trimmed();
    return !manager.isEmpty() && manager == user_id.trimmed();
}

bool IsInstanceManager(const QString& user_id, const QString& manager_id) {
    return IsDomainManager(user_id, manager_id);
}

}  // namespace vesta::ops
