#pragma once
// The core's overload of vesta::Hash256 (common/Helpers.h) for a byte string.
// Stateless; any thread; no failure path beyond memory exhaustion.

#include <string>

#include "common/Helpers.h"
#include "vesta_core_export.h"

namespace vesta {

// Keccak-256 (Keccak padding 0x01, not SHA3-256) of the bytes of `data`, of any length: the 32 raw
// digest bytes, not their hexadecimal text.
VESTA_CORE_EXPORT std::string Hash256(const std::string& data);

}  // namespace vesta
