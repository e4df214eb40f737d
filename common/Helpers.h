#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "vesta_common_export.h"

namespace vesta {

// Small shared helpers: Keccak-256, the clock, the pay-type/payer mapping and byte conversions.
// Stateless; any thread; no failure path beyond memory exhaustion.

// Keccak-256 (Keccak padding 0x01, not SHA3-256) of `length` bytes at `data` into 32 bytes at
// `out`. Always returns 0.
VESTA_COMMON_EXPORT std::uint32_t Hash256(const std::uint8_t* data, std::uint32_t length,
                                          std::uint8_t* out);
// Whole seconds since 1970-01-01T00:00:00Z by the system clock.
VESTA_COMMON_EXPORT std::uint64_t CurrentTimestamp();

// The API's "payType" 0, 1, 2 is stored as the payer 2, 0, 1; values outside map to 0.
VESTA_COMMON_EXPORT bool IsSupportedPayType(int pay_type);
VESTA_COMMON_EXPORT int PayTypeFromPayer(std::uint32_t payer);
VESTA_COMMON_EXPORT std::uint32_t PayerFromPayType(int pay_type);

VESTA_COMMON_EXPORT std::vector<std::uint8_t> ToBlob(const std::string& text);
VESTA_COMMON_EXPORT std::string ToString(const std::vector<std::uint8_t>& blob);
// Two lowercase hexadecimal digits per byte, no separators.
VESTA_COMMON_EXPORT std::string ToHex(const std::string& bytes);

// The UTF-8 bytes of `text`, as the record columns hold them.
inline std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The text of UTF-8 bytes as the record columns hold them, untrimmed: the inverse of Utf8.
// Callers trim where a value is compared or sent trimmed.
inline QString FromUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace vesta
