#pragma once
// The ECC message: an ephemeral key pair per message, ECDH with the recipient's public key, and
// AES-128-GCM of the plaintext with a 32-bit prefix in the additional data. For n plaintext
// bytes the message is n + 92 bytes: ciphertext (n) || nonce (12) || ephemeral public key (64)
// || tag (16). Header code over the primitives Curve, Cipher and Kex (tessel_vadeda).
// Statuses of tessel/status.h; decryption of a message under 12 bytes throws std::runtime_error
// "invalid cipher size". Stateless; any thread. The ephemeral secret key is wiped on return, and
// a failed decryption leaves an empty output.

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tessel/bytes.h"
#include "tessel/status.h"

namespace tessel::internal {

template <typename Curve, typename Cipher, typename Kex>
class aes_gcm_impl {
public:
    using buffer = bytes<unsigned char, 0>;

    static constexpr std::uint32_t nonce_size = 12;
    static constexpr std::uint32_t public_key_size = 64;
    static constexpr std::uint32_t tag_size = 16;
    static constexpr std::uint32_t secret_key_size = 32;
    static constexpr std::uint32_t key_size = 16;
    static constexpr std::uint32_t overhead = nonce_size + public_key_size + tag_size;  // 92

    [[nodiscard]] static std::uint32_t encrypt_message_with_prefix(const buffer& public_key,
                                                                   const buffer& plaintext,
                                                                   std::uint32_t prefix,
                                                                   buffer& out) {
        // Sizes travel as 32-bit values below; a longer plaintext cannot be framed.
        if (plaintext.size() > std::numeric_limits<std::uint32_t>::max() - overhead) {
            return status::encrypt_size;
        }
        const auto n = static_cast<std::uint32_t>(plaintext.size());
        out = buffer(static_cast<std::uint64_t>(n) + overhead);
        std::uint8_t* const message = out.data();

        secret ephemeral;
        std::uint32_t rc = Curve::gen_private_key(secret_key_size, ephemeral.bytes);
        if (rc != status::ok) {
            return rc;
        }
        rc = Curve::generate_pkey_from_skey(ephemeral.bytes, secret_key_size,
                                            message + n + nonce_size, public_key_size);
        if (rc != status::ok) {
            return rc;
        }
        secret key;
        rc = Kex::ecdh_shared_key(ephemeral.bytes, secret_key_size, public_key.data(),
                                  checked_size(public_key), key.bytes, key_size);
        if (rc != status::ok) {
            return rc;
        }
        return Cipher::encrypt_with_prefix(key.bytes, key_size, plaintext.data(), n, prefix,
                                           message, n + nonce_size,
                                           message + n + nonce_size + public_key_size);
    }

    [[nodiscard]] static std::uint32_t decrypt_message_with_prefix(const buffer& secret_key,
                                                                   const buffer& message,
                                                                   buffer& out,
                                                                   std::uint32_t prefix) {
        const std::uint64_t m = message.size();
        if (m < nonce_size) {
            throw std::runtime_error("invalid cipher size");
        }
        if (m < overhead || m > std::numeric_limits<std::uint32_t>::max()) {
            return status::decrypt_size;
        }
        const auto n = static_cast<std::uint32_t>(m - overhead);
        out = buffer(n);
        const std::uint8_t* const in = message.data();

        secret key;
        std::uint32_t rc =
            Kex::ecdh_shared_key(secret_key.data(), checked_size(secret_key), in + n + nonce_size,
                                 public_key_size, key.bytes, key_size);
        if (rc == status::ok) {
            rc = Cipher::decrypt_with_prefix(key.bytes, key_size, in, n + nonce_size, prefix,
                                             out.data(), n, in + n + nonce_size + public_key_size);
        }
        if (rc != status::ok) {
            out = buffer();
        }
        return rc;
    }

private:
    // 32 bytes of key material that are wiped when the scope ends.
    struct secret {
        std::uint8_t bytes[secret_key_size] = {};
        ~secret() {
            volatile std::uint8_t* p = bytes;
            for (std::uint32_t i = 0; i < secret_key_size; ++i) {
                p[i] = 0;
            }
        }
    };

    // A buffer longer than 32-bit sizes can say is passed as an impossible size, so that the
    // primitive refuses it instead of reading a truncated length.
    static std::uint32_t checked_size(const buffer& b) {
        return b.size() > std::numeric_limits<std::uint32_t>::max()
                   ? std::numeric_limits<std::uint32_t>::max()
                   : static_cast<std::uint32_t>(b.size());
    }
};

}  // namespace tessel::internal
