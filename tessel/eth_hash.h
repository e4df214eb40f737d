#pragma once
// Keccak-256 (the Ethereum variant, Keccak padding) and the signed-message digest.
// Stateless; any thread. Outputs are 32 bytes that the caller provides.

#include <cstdint>

#include "tessel_vadeda_export.h"

namespace tessel {

struct TESSEL_VADEDA_EXPORT eth_hash {
    // Keccak-256 of len bytes into out (32 bytes). Returns 0.
    static std::uint32_t hash_256(const std::uint8_t* data, std::uint32_t len, std::uint8_t* out);
    // Keccak-256 of the 28-byte signed-message prefix for a 32-byte payload followed by
    // Keccak-256 of the message. out holds 32 bytes; out_size is not consulted. Returns 0.
    static std::uint32_t msg_hash(const std::uint8_t* msg, std::uint32_t size, std::uint8_t* out,
                                  std::uint32_t out_size);
};

}  // namespace tessel
