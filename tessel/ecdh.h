#pragma once
// ECDH on secp256k1 reduced to a 16-byte AES key by a two-step AES-CMAC derivation.
// Stateless; any thread. Statuses of tessel/status.h; CMAC results 1, 2, 3 are passed on.
// Derived keys and intermediate secrets are wiped before return.

#include <cstdint>

#include "tessel_vadeda_export.h"

namespace tessel {

// Hash callback of the curve library: SHA-256 of the compressed shared point
// (0x02 | parity of y, then x). Writes 32 bytes to output; data is not consulted. Returns 1.
TESSEL_VADEDA_EXPORT int ecdh_hash_function_sha256(unsigned char* output, const unsigned char* x,
                                                   const unsigned char* y, void* data);

// K1 = CMAC(first 16 bytes of the derivation key block, data); out = CMAC(K1, 0x01 || label ||
// 0x00 || 0x80 0x00). out holds 16 bytes. Returns the CMAC status. data_len is used as 32-bit.
[[nodiscard]] TESSEL_VADEDA_EXPORT int derive_key(const std::uint8_t* data, std::uint64_t data_len,
                                                  const std::uint8_t* label,
                                                  std::uint32_t label_len, std::uint8_t* out);

struct TESSEL_VADEDA_EXPORT secp256k1_ecdh_key {
    // 16-byte AES key agreed between a 32-byte secret key and a 64-byte peer public key.
    [[nodiscard]] static std::uint32_t ecdh_shared_key(const std::uint8_t* skey,
                                                       std::uint32_t skey_size,
                                                       const std::uint8_t* peer_pubkey,
                                                       std::uint32_t pubkey_size, std::uint8_t* key,
                                                       std::uint32_t key_size);
};

}  // namespace tessel
