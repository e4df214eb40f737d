/*
 * Turns a secret key and a peer's public key into a 16-byte AES key. ecdh_shared_key checks its
 * arguments, has the curve library compute the shared point and hash it through
 * ecdh_hash_function_sha256, then passes the 32-byte digest and the message label to derive.
 * derive_key offers the same two CMAC steps for data and a label chosen by the caller.
 */
#include "tessel/ecdh.h"

#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <openssl/crypto.h>

#include <cstring>
#include <exception>
#include <vector>

#include "tessel/aes128.h"
#include "tessel/fixed_labels.h"
#include "tessel/secp256k1.h"
#include "tessel/status.h"

namespace tessel {

namespace {
constexpr std::uint32_t kSecretKeySize = 32;
constexpr std::uint32_t kPublicKeySize = 64;
constexpr std::uint32_t kKeySize = 16;

// Wipes a stack secret when the scope ends, on every path.
template <std::size_t N>
struct Wiped {
    std::uint8_t bytes[N] = {};
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to go out of scope.
    ~Wiped() { OPENSSL_cleanse(bytes, N); }
};

// Both CMAC steps. The second message is a one-byte counter 1, the label, a zero separator
// and the output length in bits (128) as a 16-bit little-endian number.
int derive(const std::uint8_t* data, std::uint32_t data_len, const std::uint8_t* label,
           std::uint32_t label_len, std::uint8_t* out) {
    // The 15 label bytes and one zero make up the 16 bytes that key the first CMAC.
    std::uint8_t key_block[labels::block_size] = {};
    std::memcpy(key_block, labels::derivation_key_label, labels::derivation_key_label_size);
    Wiped<kKeySize> k1;
    int rc = openssl::aes128::rijndael128_cmac_msg(key_block, data, data_len, k1.bytes);
    if (rc != 0) {
        return rc;
    }
    std::vector<std::uint8_t> message;
    // The 4 extra bytes are the counter, the separator and the two length bytes: a 21-byte label
    // gives a 25-byte message.
    message.reserve(static_cast<std::size_t>(label_len) + 4);
    message.push_back(0x01);
    if (label_len > 0) {
        message.insert(message.end(), label, label + label_len);
    }
    message.push_back(0x00);
    message.push_back(0x80);
    message.push_back(0x00);
    return openssl::aes128::rijndael128_cmac_msg(k1.bytes, message.data(),
                                                 static_cast<std::uint32_t>(message.size()), out);
}
}  // namespace

int ecdh_hash_function_sha256(unsigned char* output, const unsigned char* x, const unsigned char* y,
                              void* /*data*/) {
    Wiped<33> compressed;
    // Coordinates are big-endian, so y[31] holds the parity bit: a last byte of 0x07 gives 0x03,
    // and 0x08 gives 0x02.
    compressed.bytes[0] = static_cast<std::uint8_t>(0x02 | (y[31] & 0x01));
    std::memcpy(compressed.bytes + 1, x, 32);
    // Called from inside the curve library: no exception may cross it. A failure makes the
    // ECDH computation fail instead.
    try {
        openssl::aes128::sha256_msg(compressed.bytes, sizeof(compressed.bytes), output);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

int derive_key(const std::uint8_t* data, std::uint64_t data_len, const std::uint8_t* label,
               std::uint32_t label_len, std::uint8_t* out) {
    // A null label is accepted with length 0; derive then skips the insert and its second message
    // is 4 bytes.
    if (label == nullptr && label_len > 0) {
        return 1;
    }
    return derive(data, static_cast<std::uint32_t>(data_len), label, label_len, out);
}

std::uint32_t secp256k1_ecdh_key::ecdh_shared_key(const std::uint8_t* skey, std::uint32_t skey_size,
                                                  const std::uint8_t* peer_pubkey,
                                                  std::uint32_t pubkey_size, std::uint8_t* key,
                                                  std::uint32_t key_size) {
    // The first failing check decides the status, and key is not written before all three pass.
    if (key == nullptr || key_size != kKeySize) {
        return status::symmetric_key_size;
    }
    if (skey == nullptr || skey_size != kSecretKeySize) {
        return status::ecdh_secret_key_size;
    }
    if (peer_pubkey == nullptr || pubkey_size != kPublicKeySize) {
        return status::ecdh_public_key_size;
    }
    const auto holder = init_secp256k1_context();
    if (!holder) {
        return status::ecdh_failed;
    }
    const secp256k1_context* ctx = holder->get();
    unsigned char encoded[kPublicKeySize + 1];
    // The curve library expects a format byte before X and Y; 0x04 marks an uncompressed point, 65
    // bytes in all. Parsing fails for a point that is not on the curve.
    encoded[0] = 0x04;
    std::memcpy(encoded + 1, peer_pubkey, kPublicKeySize);
    secp256k1_pubkey point;
    if (secp256k1_ec_pubkey_parse(ctx, &point, encoded, sizeof(encoded)) != 1) {
        return status::ecdh_failed;
    }
    Wiped<32> secret;
    // This also fails when skey is zero or not below the curve order.
    if (secp256k1_ecdh(ctx, secret.bytes, &point, skey, ecdh_hash_function_sha256, nullptr) != 1) {
        return status::ecdh_failed;
    }
    const int rc = derive(secret.bytes, sizeof(secret.bytes),
                          reinterpret_cast<const std::uint8_t*>(labels::message_label),
                          labels::message_label_size, key);
    return static_cast<std::uint32_t>(rc);
}

}  // namespace tessel
