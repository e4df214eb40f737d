#pragma once
// The concrete crypto pack: crypto_pack_interface over the tessel_vadeda primitives.
// Header code compiled by the core library; create it with std::make_shared and hand its
// address to the toolkit. It holds no data: any thread, concurrently.
// Errors: a non-zero primitive status becomes std::runtime_error "lantern lib <operation> fail";
// verify_message_signature answers false instead. No partial result is ever returned.

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "tessel/aes128.h"
#include "tessel/aes_gcm_impl.h"
#include "tessel/bytes.h"
#include "tessel/crypto_pack_interface.h"
#include "tessel/ecdh.h"
#include "tessel/eth_hash.h"
#include "tessel/secp256k1.h"

namespace tessel {

// The primitives a pack is built from.
template <typename Curve, typename Hash, typename Cipher, typename Kex, int Version>
struct crypto_pack {
    using curve_type = Curve;
    using hash_type = Hash;
    using cipher_type = Cipher;
    using key_agreement_type = Kex;
    static constexpr int version = Version;
};

template <typename Pack>
class crypto_pack_t final : public crypto_pack_interface {
    using Curve = typename Pack::curve_type;
    using Hash = typename Pack::hash_type;
    using Cipher = typename Pack::cipher_type;
    using Kex = typename Pack::key_agreement_type;
    using message_code = internal::aes_gcm_impl<Curve, Cipher, Kex>;

    static constexpr std::uint32_t secret_key_size = 32;
    static constexpr std::uint32_t public_key_size = 64;
    static constexpr std::uint32_t digest_size = 32;
    // Ephemeral public key and tag of the ECC message, beyond the cipher's own nonce.
    static constexpr std::uint32_t message_extra = 80;

public:
    crypto_pack_t() = default;
    ~crypto_pack_t() = default;

    buffer gen_ecc_private_key() const override {
        buffer out(secret_key_size);
        if (Curve::gen_private_key(secret_key_size, out.data()) != 0) {
            throw std::runtime_error("lantern lib gen_ecc_private_key fail");
        }
        return out;
    }

    buffer gen_ecc_public_key_from_private_key(const buffer& private_key) const override {
        buffer out(public_key_size);
        if (Curve::generate_pkey_from_skey(private_key.data(), size32(private_key), out.data(),
                                           public_key_size) != 0) {
            throw std::runtime_error("lantern lib gen_ecc_public_key_from_private_key fail");
        }
        return out;
    }

    buffer hash_256(const buffer& data) const override {
        buffer out(digest_size);
        if (!fits32(data) || Hash::hash_256(data.data(), size32(data), out.data()) != 0) {
            throw std::runtime_error("lantern lib hash_256 fail");
        }
        return out;
    }

    buffer sign_message(const buffer& message, const buffer& private_key) const override {
        buffer out(Curve::get_signature_size());
        std::uint8_t digest[digest_size];
        if (!fits32(message) ||
            Hash::msg_hash(message.data(), size32(message), digest, digest_size) != 0 ||
            Curve::sign_message(private_key.data(), size32(private_key), digest, digest_size,
                                out.data(), size32(out)) != 0) {
            throw std::runtime_error("lantern lib sig_message fail");
        }
        return out;
    }

    bool verify_message_signature(const buffer& signature, const buffer& message,
                                  const buffer& public_key) const override {
        std::uint8_t digest[digest_size];
        return fits32(message) &&
               Hash::msg_hash(message.data(), size32(message), digest, digest_size) == 0 &&
               Curve::verify_signature(digest, digest_size, signature.data(), size32(signature),
                                       public_key.data(), size32(public_key)) == 0;
    }

    std::uint32_t get_encrypt_message_size(std::uint32_t plaintext_size) const override {
        return Cipher::get_cipher_size(plaintext_size) + message_extra;
    }

    std::uint32_t get_decrypt_message_size(std::uint32_t message_size) const override {
        return Cipher::get_data_size(message_size) - message_extra;
    }

    buffer ecc_encrypt(const buffer& plaintext, const buffer& public_key,
                       std::uint32_t prefix) const override {
        buffer out;
        if (message_code::encrypt_message_with_prefix(public_key, plaintext, prefix, out) != 0) {
            throw std::runtime_error("lantern lib ecc_encrypt fail");
        }
        return out;
    }

    buffer ecc_decrypt(const buffer& message, const buffer& private_key,
                       std::uint32_t prefix) const override {
        buffer out;
        if (message_code::decrypt_message_with_prefix(private_key, message, out, prefix) != 0) {
            throw std::runtime_error("lantern lib ecc_decrypt fail");
        }
        return out;
    }

private:
    static bool fits32(const buffer& b) {
        return b.size() <= std::numeric_limits<std::uint32_t>::max();
    }
    // An over-long buffer is passed with an impossible size so that the primitive refuses it.
    static std::uint32_t size32(const buffer& b) {
        return fits32(b) ? static_cast<std::uint32_t>(b.size())
                         : std::numeric_limits<std::uint32_t>::max();
    }
};

// The one pack of the system.
using default_crypto_pack =
    crypto_pack_t<crypto_pack<secp256k1, eth_hash, rijndael128GCM, secp256k1_ecdh_key, 1>>;

}  // namespace tessel
