/*
 * Wraps the secp256k1 curve library for making keys, signing digests and checking signatures. The
 * operations that touch the curve first call init_secp256k1_context and hold the returned
 * shared_ptr in a local until they return, so the one process-wide context outlives their work.
 * They then check their arguments in a fixed order, which decides the status reported when several
 * are wrong. Public keys leave and enter without the leading 0x04 of the uncompressed encoding,
 * and signatures carry the recovery id as a 65th byte.
 */
#include "tessel/secp256k1.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tessel/status.h"

namespace tessel {

namespace {
constexpr std::uint32_t kSecretKeySize = 32;
constexpr std::uint32_t kPublicKeySize = 64;
constexpr std::uint32_t kDigestSize = 32;
constexpr std::uint32_t kSignatureSize = 65;
constexpr std::uint32_t kMaxKeyDraws = 65535;

std::once_flag context_once;

// The result is borrowed from holder, so the caller must keep holder alive while using it. A null
// holder gives null, which callers answer with no_context_or_key.
const secp256k1_context* raw_context(const std::shared_ptr<secp256k1_context_i>& holder) {
    return holder ? holder->get() : nullptr;
}

// Parses X || Y as the uncompressed encoding 0x04 || X || Y.
bool parse_public_key(const secp256k1_context* ctx, const std::uint8_t* xy, secp256k1_pubkey* out) {
    // 1 tag byte + 64 key bytes = 65, the length the library expects behind a 0x04 tag. Its parser
    // also refuses coordinates that are not a point on the curve.
    unsigned char encoded[kPublicKeySize + 1];
    encoded[0] = 0x04;
    std::memcpy(encoded + 1, xy, kPublicKeySize);
    return secp256k1_ec_pubkey_parse(ctx, out, encoded, sizeof(encoded)) == 1;
}
}  // namespace

std::shared_ptr<secp256k1_context_i> context;

secp256k1_context_i::~secp256k1_context_i() {
    secp256k1_context_destroy(ctx_);
}

std::shared_ptr<secp256k1_context_i> init_secp256k1_context() {
    // The lambda returns normally even when creation fails, so the flag counts as done: a context
    // that ended up null stays null and later calls do not try again.
    std::call_once(context_once, [] {
        secp256k1_context* ctx =
            secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        if (ctx == nullptr) {
            return;
        }
        // Blinding against side channels in signing and key derivation; a failed draw only
        // leaves the context unblinded.
        unsigned char seed[32];
        if (RAND_bytes(seed, sizeof(seed)) == 1) {
            const int randomized = secp256k1_context_randomize(ctx, seed);
            (void)randomized;
        }
        // A plain memset on a buffer that is not read again could be optimised away;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(seed, sizeof(seed));
        // Until make_shared succeeds nothing owns ctx, so it is destroyed by hand here. An
        // exception leaving the lambda would also leave the flag unset and reach the callers, who
        // expect null instead.
        try {
            context = std::make_shared<secp256k1_context_i>(ctx);
        } catch (...) {
            secp256k1_context_destroy(ctx);
        }
    });
    return context;
}

void change_pubkey_endian(std::uint8_t* buf, std::uint64_t len) {
    // Rounds down, so with an odd len the last byte stays where it is. For len 64 each half is 32
    // bytes and takes 16 swaps, from bytes 0 and 31 inwards to 15 and 16.
    const std::uint64_t half = len / 2;
    for (std::uint64_t part = 0; part < 2; ++part) {
        std::uint8_t* p = buf + part * half;
        for (std::uint64_t i = 0, j = half; i + 1 < j; ++i, --j) {
            std::swap(p[i], p[j - 1]);
        }
    }
}

std::uint32_t secp256k1::gen_private_key(std::uint32_t size, std::uint8_t* out) {
    const auto holder = init_secp256k1_context();
    const secp256k1_context* ctx = raw_context(holder);
    if (ctx == nullptr || out == nullptr || size != kSecretKeySize) {
        return status::no_context_or_key;
    }
    for (std::uint32_t draws = 1;; ++draws) {
        // Draws 1 to 65535 are tried and the next pass throws. A draw is refused only when it is
        // zero or not below the group order, which is vanishingly rare for 32 random bytes.
        if (draws > kMaxKeyDraws) {
            throw std::runtime_error("secp256k1::gen_private_key too many times, you may retry");
        }
        if (RAND_bytes(out, static_cast<int>(kSecretKeySize)) != 1) {
            throw std::runtime_error("RAND_bytes key failed");
        }
        if (secp256k1_ec_seckey_verify(ctx, out) == 1) {
            return status::ok;
        }
    }
}

std::uint32_t secp256k1::generate_pkey_from_skey(const std::uint8_t* skey, std::uint32_t skey_size,
                                                 std::uint8_t* out, std::uint32_t out_size) {
    const auto holder = init_secp256k1_context();
    const secp256k1_context* ctx = raw_context(holder);
    if (ctx == nullptr || skey == nullptr || out == nullptr || out_size < kPublicKeySize) {
        return status::no_context_or_key;
    }
    if (skey_size != kSecretKeySize) {
        return status::public_key_derivation;
    }
    secp256k1_pubkey pubkey;
    // Fails for a secret key that is zero or not below the group order, the same rule
    // gen_private_key applies to its draws.
    if (secp256k1_ec_pubkey_create(ctx, &pubkey, skey) != 1) {
        return status::public_key_derivation;
    }
    unsigned char encoded[kPublicKeySize + 1];
    size_t encoded_len = sizeof(encoded);
    if (secp256k1_ec_pubkey_serialize(ctx, encoded, &encoded_len, &pubkey,
                                      SECP256K1_EC_UNCOMPRESSED) != 1 ||
        encoded_len != sizeof(encoded)) {
        return status::public_key_derivation;
    }
    // Skips the 0x04 tag, leaving X || Y. A larger out is accepted, but only its first 64 bytes
    // are written.
    std::memcpy(out, encoded + 1, kPublicKeySize);
    return status::ok;
}

std::uint32_t secp256k1::get_signature_size() {
    return kSignatureSize;
}

std::uint32_t secp256k1::sign_message(const std::uint8_t* skey, std::uint32_t skey_size,
                                      const std::uint8_t* digest, std::uint32_t digest_size,
                                      std::uint8_t* out, std::uint32_t out_size) {
    const auto holder = init_secp256k1_context();
    const secp256k1_context* ctx = raw_context(holder);
    if (ctx == nullptr || skey == nullptr) {
        return status::no_context_or_key;
    }
    if (digest == nullptr || digest_size != kDigestSize) {
        return status::sign_digest_size;
    }
    if (skey_size != kSecretKeySize) {
        return status::sign_or_parse;
    }
    if (out == nullptr || out_size < kSignatureSize) {
        return status::signature_serialise;
    }
    secp256k1_ecdsa_recoverable_signature sig;
    // The null nonce function selects the library's default deterministic one, so the same key and
    // digest give the same signature.
    if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest, skey, nullptr, nullptr) != 1) {
        return status::sign_or_parse;
    }
    int recid = 0;
    if (secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out, &recid, &sig) != 1) {
        return status::signature_serialise;
    }
    // The compact form filled bytes 0 to 63 with r || s. The recovery id is 0 to 3, so v is 27 to
    // 30, the range verify_signature accepts; an id of 1 is stored as 28.
    out[64] = static_cast<std::uint8_t>(27 + recid);
    return status::ok;
}

std::uint32_t secp256k1::verify_signature(const std::uint8_t* digest, std::uint32_t digest_size,
                                          const std::uint8_t* signature,
                                          std::uint32_t signature_size, const std::uint8_t* pubkey,
                                          std::uint32_t pubkey_size) {
    const auto holder = init_secp256k1_context();
    const secp256k1_context* ctx = raw_context(holder);
    if (ctx == nullptr) {
        return status::no_context_or_key;
    }
    if (digest == nullptr || digest_size != kDigestSize) {
        return status::verify_digest_size;
    }
    // Malformed input of this kind is answered with sign_or_parse; bad_signature is kept for a
    // well-formed signature that does not match.
    if (pubkey == nullptr || pubkey_size != kPublicKeySize || signature == nullptr ||
        signature_size != kSignatureSize) {
        return status::sign_or_parse;
    }
    // The curve library aborts on a recovery id outside 0..3, so v is checked first.
    const std::uint8_t v = signature[64];
    if (v < 27 || v > 30) {
        return status::sign_or_parse;
    }
    secp256k1_pubkey key;
    if (!parse_public_key(ctx, pubkey, &key)) {
        return status::sign_or_parse;
    }
    secp256k1_ecdsa_recoverable_signature recoverable;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, signature, v - 27) !=
        1) {
        return status::sign_or_parse;
    }
    // Plain verification takes no recovery id, so the conversion drops it and the check rests on
    // r, s and the given key. The library accepts only lower-S signatures, so a high s ends as
    // bad_signature below.
    secp256k1_ecdsa_signature plain;
    if (secp256k1_ecdsa_recoverable_signature_convert(ctx, &plain, &recoverable) != 1) {
        return status::sign_or_parse;
    }
    if (secp256k1_ecdsa_verify(ctx, &plain, digest, &key) != 1) {
        return status::bad_signature;
    }
    return status::ok;
}

}  // namespace tessel
