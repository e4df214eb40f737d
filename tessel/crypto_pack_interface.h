#pragma once
// The nine public-key operations through which everything above the primitives works.
// Packs are owned through std::shared_ptr of their concrete class and never deleted through
// this interface (hence the protected, non-virtual destructor).
// Errors: operations returning buffers throw std::runtime_error (a text naming the operation)
// and never return a partial result; verify_message_signature answers false on every failure.
// Threading: implementations hold no state; concurrent calls are safe.

#include <cstdint>

#include "tessel/bytes.h"

namespace tessel {

class crypto_pack_interface {
public:
    using buffer = internal::bytes<unsigned char, 0>;

    // A new random secret key, 32 bytes.
    virtual buffer gen_ecc_private_key() const = 0;
    // The 64-byte public key (X then Y, big-endian) of a 32-byte secret key.
    virtual buffer gen_ecc_public_key_from_private_key(const buffer& private_key) const = 0;
    // Keccak-256, 32 bytes.
    virtual buffer hash_256(const buffer& data) const = 0;
    // 65-byte recoverable signature over the signed-message digest of message.
    virtual buffer sign_message(const buffer& message, const buffer& private_key) const = 0;
    virtual bool verify_message_signature(const buffer& signature, const buffer& message,
                                          const buffer& public_key) const = 0;
    // plaintext size + 92.
    virtual std::uint32_t get_encrypt_message_size(std::uint32_t plaintext_size) const = 0;
    // message size - 92; throws std::runtime_error "invalid cipher size" below 12.
    virtual std::uint32_t get_decrypt_message_size(std::uint32_t message_size) const = 0;
    // The ECC message of plaintext for public_key, plaintext size + 92 bytes.
    virtual buffer ecc_encrypt(const buffer& plaintext, const buffer& public_key,
                               std::uint32_t prefix) const = 0;
    // The plaintext, returned only when the tag verifies.
    virtual buffer ecc_decrypt(const buffer& message, const buffer& private_key,
                               std::uint32_t prefix) const = 0;

protected:
    crypto_pack_interface() = default;
    crypto_pack_interface(const crypto_pack_interface&) = default;
    crypto_pack_interface& operator=(const crypto_pack_interface&) = default;
    ~crypto_pack_interface() = default;
};

}  // namespace tessel
