#pragma once
// AES-128-GCM, AES-128-CMAC and SHA-256 over OpenSSL, and AES-128-GCM with a 32-bit prefix
// bound into the additional data (ciphertext || 12-byte nonce, tag apart).
// Stateless; any thread. Errors: the openssl::aes128 wrappers throw std::runtime_error with a
// fixed text when the library fails; rijndael128GCM reports statuses of tessel/status.h.

#include <cstdint>

#include "tessel_vadeda_export.h"

namespace tessel {
namespace openssl {

struct TESSEL_VADEDA_EXPORT aes128 {
    // AES-128-GCM of len bytes; writes len ciphertext bytes and a 16-byte tag. Returns 0.
    static int rijndael128GCM_encrypt(const std::uint8_t* key, const std::uint8_t* plaintext,
                                      std::uint32_t len, std::uint8_t* ciphertext,
                                      const std::uint8_t* nonce, std::uint32_t nonce_len,
                                      const std::uint8_t* aad, std::uint32_t aad_len,
                                      std::uint8_t* tag);
    // Returns 0, or 1 when the 16-byte tag does not match (the plaintext output is then wiped).
    [[nodiscard]] static int rijndael128GCM_decrypt(
        const std::uint8_t* key, const std::uint8_t* ciphertext, std::uint32_t len,
        std::uint8_t* plaintext, const std::uint8_t* nonce, std::uint32_t nonce_len,
        const std::uint8_t* aad, std::uint32_t aad_len, const std::uint8_t* tag);
    // AES-128-CMAC into out (16 bytes): 0 done, 1 a null argument, 2 CMAC failure, 3 no context.
    [[nodiscard]] static int rijndael128_cmac_msg(const std::uint8_t* key, const std::uint8_t* msg,
                                                  std::uint32_t len, std::uint8_t* out);
    // SHA-256 into out (32 bytes). Returns 0.
    static int sha256_msg(const std::uint8_t* data, std::uint64_t len, std::uint8_t* out);
};

}  // namespace openssl

struct TESSEL_VADEDA_EXPORT rijndael128GCM {
    // output (plaintext_size + 12 bytes) = ciphertext || fresh random nonce; tag (16 bytes) apart.
    [[nodiscard]] static std::uint32_t encrypt_with_prefix(
        const std::uint8_t* key, std::uint32_t key_size, const std::uint8_t* plaintext,
        std::uint32_t plaintext_size, std::uint32_t prefix, std::uint8_t* output,
        std::uint32_t output_size, std::uint8_t* tag);
    // input = ciphertext || nonce (plaintext_size + 12 bytes). 1 when the tag does not match.
    [[nodiscard]] static std::uint32_t decrypt_with_prefix(
        const std::uint8_t* key, std::uint32_t key_size, const std::uint8_t* input,
        std::uint32_t input_size, std::uint32_t prefix, std::uint8_t* plaintext,
        std::uint32_t plaintext_size, const std::uint8_t* tag);
    static std::uint32_t get_cipher_size(std::uint32_t n);  // n + 12
    // n - 12; throws std::runtime_error "invalid cipher size" below 12.
    static std::uint32_t get_data_size(std::uint32_t n);
};

}  // namespace tessel
