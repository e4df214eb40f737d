#pragma once
// secp256k1 keys and recoverable signatures.
// Secret keys are 32 bytes, public keys 64 bytes (X then Y, big-endian), digests 32 bytes,
// signatures 65 bytes r || s || v with v = 27 + recovery id and s in lower-S form.
// Every function reports a status of tessel/status.h (0 = success); gen_private_key throws
// std::runtime_error when randomness fails. Threading: any thread; the shared curve context is
// created once and only read afterwards.

#include <cstdint>
#include <memory>

#include "tessel_vadeda_export.h"

struct secp256k1_context_struct;

namespace tessel {

// Owns one curve-library context created for signing and verification.
class TESSEL_VADEDA_EXPORT secp256k1_context_i {
public:
    explicit secp256k1_context_i(secp256k1_context_struct* ctx) : ctx_(ctx) {}
    secp256k1_context_i(const secp256k1_context_i&) = delete;
    secp256k1_context_i& operator=(const secp256k1_context_i&) = delete;
    virtual ~secp256k1_context_i();
    const secp256k1_context_struct* get() const { return ctx_; }

private:
    secp256k1_context_struct* ctx_;
};

// The process-wide curve context, set by init_secp256k1_context and released at unload.
TESSEL_VADEDA_EXPORT extern std::shared_ptr<secp256k1_context_i> context;

// Returns the shared context, creating it on the first call (once, even across threads);
// null when it could not be created.
TESSEL_VADEDA_EXPORT std::shared_ptr<secp256k1_context_i> init_secp256k1_context();

// Reverses each half of buf in place (on a 64-byte public key: swaps each coordinate between
// big-endian and little-endian order).
TESSEL_VADEDA_EXPORT void change_pubkey_endian(std::uint8_t* buf, std::uint64_t len);

struct TESSEL_VADEDA_EXPORT secp256k1 {
    // Draws a valid secret key of size (32) bytes into out. Throws std::runtime_error
    // "RAND_bytes key failed" or, after 65535 refused draws,
    // "secp256k1::gen_private_key too many times, you may retry".
    [[nodiscard]] static std::uint32_t gen_private_key(std::uint32_t size, std::uint8_t* out);
    // Derives the 64-byte public key of a 32-byte secret key.
    [[nodiscard]] static std::uint32_t generate_pkey_from_skey(const std::uint8_t* skey,
                                                               std::uint32_t skey_size,
                                                               std::uint8_t* out,
                                                               std::uint32_t out_size);
    static std::uint32_t get_signature_size();  // 65
    // Signs a 32-byte digest with a deterministic (RFC 6979) recoverable signature.
    [[nodiscard]] static std::uint32_t sign_message(const std::uint8_t* skey,
                                                    std::uint32_t skey_size,
                                                    const std::uint8_t* digest,
                                                    std::uint32_t digest_size, std::uint8_t* out,
                                                    std::uint32_t out_size);
    // 0 when the signature is valid for the digest under the public key (no key recovery).
    [[nodiscard]] static std::uint32_t verify_signature(
        const std::uint8_t* digest, std::uint32_t digest_size, const std::uint8_t* signature,
        std::uint32_t signature_size, const std::uint8_t* pubkey, std::uint32_t pubkey_size);
};

}  // namespace tessel
