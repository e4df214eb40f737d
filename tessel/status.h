#pragma once
// Status codes of the crypto primitives (unsigned 32-bit, 0 = success). The AES-CMAC function
// and the key derivations also pass on the CMAC results 1 (null argument), 2 (CMAC failure)
// and 3 (no CMAC context); GCM decryption returns 1 for a tag that does not match.

#include <cstdint>

namespace tessel::status {

inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t ecdh_secret_key_size = 0x100A0;
inline constexpr std::uint32_t ecdh_failed = 0x100A1;
inline constexpr std::uint32_t no_context_or_key = 0x100A2;
inline constexpr std::uint32_t public_key_derivation = 0x100A3;
inline constexpr std::uint32_t sign_or_parse = 0x100A4;
inline constexpr std::uint32_t signature_serialise = 0x100A5;
inline constexpr std::uint32_t bad_signature = 0x100A8;
inline constexpr std::uint32_t symmetric_key_size = 0x100AA;
inline constexpr std::uint32_t sign_digest_size = 0x100AB;
inline constexpr std::uint32_t verify_digest_size = 0x100AC;
inline constexpr std::uint32_t ecdh_public_key_size = 0x100AD;
inline constexpr std::uint32_t decrypt_size = 0x100C2;
inline constexpr std::uint32_t encrypt_size = 0x100C3;
inline constexpr std::uint32_t nonce_random = 0x100C6;
inline constexpr std::uint32_t tag_mismatch = 1;

}  // namespace tessel::status
