/*
 * Wraps OpenSSL's EVP interface for AES-128-GCM, AES-128-CMAC and SHA-256, and builds on the GCM
 * pair a format that binds a 32-bit prefix and carries its own nonce. The prefix functions check
 * sizes first and answer with a status, then call the GCM wrappers, which throw when OpenSSL
 * fails. Calls share nothing but the algorithm objects fetched on first use; contexts are created
 * per call and freed on each exit path, exceptions included. Sender and receiver must use the same
 * key and prefix, since both rebuild the additional data instead of transmitting it.
 */
#include "tessel/aes128.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "tessel/fixed_labels.h"
#include "tessel/status.h"

namespace tessel {

namespace {
// An int because the EVP control call takes its length as int; it also sizes the CMAC result.
constexpr int kTagSize = 16;
constexpr std::uint32_t kKeySize = 16;
constexpr std::uint32_t kNonceSize = 12;

// Stateless deleters let unique_ptr release OpenSSL objects when a check below throws; freeing a
// cipher context also clears the key schedule in it.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Explicit fetches, made once: OpenSSL 3 otherwise looks the algorithm up on every init.
// They stay until the process ends.
const EVP_CIPHER* aes128_gcm() {
    // Initialisation of a local static is thread-safe, so concurrent first calls fetch once. A
    // null from a failed fetch is kept too, and shows up as a failed initialisation in the
    // callers.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}
const EVP_MD* sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}
EVP_MAC* cmac() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    return mac;
}

// A copy of the additional-data block with the prefix in bytes 24 to 27, little-endian.
void make_additional_data(std::uint32_t prefix, std::uint8_t (&block)[labels::block_size]) {
    // Bytes that neither the label nor the prefix covers must be zero on both sides, because the
    // tag depends on the whole block.
    std::memset(block, 0, sizeof(block));
    std::memcpy(block, labels::message_label, labels::message_label_size);
    for (int i = 0; i < 4; ++i) {
        // For prefix 0x01020304 the four bytes become 04 03 02 01, whatever the byte order of the
        // machine.
        block[labels::prefix_offset + i] = static_cast<std::uint8_t>(prefix >> (8 * i));
    }
}
}  // namespace

namespace openssl {

int aes128::rijndael128GCM_encrypt(const std::uint8_t* key, const std::uint8_t* plaintext,
                                   std::uint32_t len, std::uint8_t* ciphertext,
                                   const std::uint8_t* nonce, std::uint32_t nonce_len,
                                   const std::uint8_t* aad, std::uint32_t aad_len,
                                   std::uint8_t* tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // This first call only selects the cipher: key and nonce stay null because the nonce length
    // has to be set before a nonce is loaded.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes128_gcm(), nullptr, nullptr, nullptr) != 1) {
        throw std::runtime_error("EVP_EncryptInit_ex failed");
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_len),
                            nullptr) != 1) {
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl failed");
    }
    // A null cipher keeps the one already selected, and this call supplies only key and nonce.
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1) {
        throw std::runtime_error("EVP_EncryptInit_ex failed");
    }
    int out_len = 0;
    // A null output pointer tells OpenSSL that the input is additional data, which must go in
    // before the message bytes. With aad_len 0 the step is skipped, so aad may then be null.
    if (aad_len > 0 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &out_len, aad, static_cast<int>(aad_len)) != 1) {
        throw std::runtime_error("EVP_EncryptUpdate for add failed");
    }
    if (len > 0 &&
        EVP_EncryptUpdate(ctx.get(), ciphertext, &out_len, plaintext, static_cast<int>(len)) != 1) {
        throw std::runtime_error("EVP_EncryptUpdate failed");
    }
    // GCM writes nothing at finalisation; the scratch block keeps a null output legal.
    std::uint8_t final_block[16];
    if (EVP_EncryptFinal_ex(ctx.get(), final_block, &out_len) != 1) {
        throw std::runtime_error("EVP_EncryptFinal_ex failed");
    }
    // The tag exists only after finalisation, so this request cannot move up.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl failed");
    }
    return 0;
}

// Follows the same order of calls as encryption, except that the expected tag is handed in before
// finalisation, which does the comparison. Setup and update failures throw; a failed finalisation
// is the return value 1.
int aes128::rijndael128GCM_decrypt(const std::uint8_t* key, const std::uint8_t* ciphertext,
                                   std::uint32_t len, std::uint8_t* plaintext,
                                   const std::uint8_t* nonce, std::uint32_t nonce_len,
                                   const std::uint8_t* aad, std::uint32_t aad_len,
                                   const std::uint8_t* tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes128_gcm(), nullptr, nullptr, nullptr) != 1) {
        throw std::runtime_error("EVP_EncryptInit_ex failed");
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_len),
                            nullptr) != 1) {
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl failed");
    }
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1) {
        throw std::runtime_error("EVP_DecryptInit_ex failed");
    }
    int out_len = 0;
    if (aad_len > 0 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &out_len, aad, static_cast<int>(aad_len)) != 1) {
        throw std::runtime_error("EVP_DecryptUpdate failed");
    }
    if (len > 0 &&
        EVP_DecryptUpdate(ctx.get(), plaintext, &out_len, ciphertext, static_cast<int>(len)) != 1) {
        throw std::runtime_error("EVP_DecryptUpdate failed");
    }
    // OpenSSL takes a non-const pointer here but only reads the tag.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<std::uint8_t*>(tag)) != 1) {
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl failed");
    }
    std::uint8_t final_block[16];
    if (EVP_DecryptFinal_ex(ctx.get(), final_block, &out_len) != 1) {
        // The plaintext was written before the tag could be checked; never leave it behind.
        if (len > 0) {
            // OPENSSL_cleanse is used since a compiler may drop a plain memset of memory it
            // considers dead.
            OPENSSL_cleanse(plaintext, len);
        }
        return 1;
    }
    return 0;
}

// Unlike its neighbours this one reports OpenSSL failures through its return value and does not
// throw. A null msg is refused even when len is 0.
int aes128::rijndael128_cmac_msg(const std::uint8_t* key, const std::uint8_t* msg,
                                 std::uint32_t len, std::uint8_t* out) {
    if (key == nullptr || msg == nullptr || out == nullptr) {
        return 1;
    }
    // A failed fetch leaves ctx null as well, so it is reported as 3 along with a failed
    // allocation.
    EVP_MAC* mac = cmac();
    MacCtx ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
    if (!ctx) {
        return 3;
    }
    // CMAC takes its block cipher by the name of the CBC mode. The array is writable because the
    // parameter constructor takes a non-const char pointer, and the length 0 given there makes
    // OpenSSL measure the string.
    char cipher_name[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher_name, 0),
        OSSL_PARAM_construct_end()};
    // The result is collected here first, so out stays untouched unless every step succeeds and
    // yields exactly 16 bytes.
    std::uint8_t mac_out[kTagSize];
    size_t mac_len = 0;
    if (EVP_MAC_init(ctx.get(), key, kKeySize, params) != 1 ||
        EVP_MAC_update(ctx.get(), msg, len) != 1 ||
        EVP_MAC_final(ctx.get(), mac_out, &mac_len, sizeof(mac_out)) != 1 ||
        mac_len != sizeof(mac_out)) {
        return 2;
    }
    std::memcpy(out, mac_out, sizeof(mac_out));
    OPENSSL_cleanse(mac_out, sizeof(mac_out));
    return 0;
}

int aes128::sha256_msg(const std::uint8_t* data, std::uint64_t len, std::uint8_t* out) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256(), nullptr) != 1) {
        throw std::runtime_error("EVP_DigestInit_ex failed");
    }
    // Empty input skips the update, so data may be null and the result is the digest of the empty
    // message.
    if (len > 0 && EVP_DigestUpdate(ctx.get(), data, len) != 1) {
        throw std::runtime_error("EVP_DigestUpdate failed");
    }
    unsigned int out_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &out_len) != 1) {
        throw std::runtime_error("EVP_DigestFinal_ex failed");
    }
    if (out_len != 32) {
        throw std::runtime_error("sha256_msg unexpected length");
    }
    return 0;
}

}  // namespace openssl

std::uint32_t rijndael128GCM::encrypt_with_prefix(const std::uint8_t* key, std::uint32_t key_size,
                                                  const std::uint8_t* plaintext,
                                                  std::uint32_t plaintext_size,
                                                  std::uint32_t prefix, std::uint8_t* output,
                                                  std::uint32_t output_size, std::uint8_t* tag) {
    if (key == nullptr || key_size != kKeySize) {
        return status::symmetric_key_size;
    }
    // The limit on plaintext_size keeps the sum from wrapping: 4294967290 + 12 would become 6 and
    // match an output_size of 6.
    if (output == nullptr || tag == nullptr || plaintext_size > UINT32_MAX - kNonceSize ||
        output_size != plaintext_size + kNonceSize ||
        (plaintext_size > 0 && plaintext == nullptr)) {
        return status::encrypt_size;
    }
    // The nonce sits right behind the ciphertext: 5 plaintext bytes give an output of 17, with
    // ciphertext in bytes 0 to 4 and the nonce in 5 to 16. It must be fresh for each message, as
    // GCM loses its protection when a nonce repeats under one key.
    std::uint8_t* nonce = output + plaintext_size;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        return status::nonce_random;
    }
    std::uint8_t aad[labels::block_size];
    make_additional_data(prefix, aad);
    // The result can be ignored because the wrapper either returns 0 or throws, so an OpenSSL
    // failure leaves here as an exception and not as a status.
    openssl::aes128::rijndael128GCM_encrypt(key, plaintext, plaintext_size, output, nonce,
                                            kNonceSize, aad, sizeof(aad), tag);
    return status::ok;
}

std::uint32_t rijndael128GCM::decrypt_with_prefix(const std::uint8_t* key, std::uint32_t key_size,
                                                  const std::uint8_t* input,
                                                  std::uint32_t input_size, std::uint32_t prefix,
                                                  std::uint8_t* plaintext,
                                                  std::uint32_t plaintext_size,
                                                  const std::uint8_t* tag) {
    if (key == nullptr || key_size != kKeySize) {
        return status::symmetric_key_size;
    }
    // Checked before any pointer arithmetic, so that input + plaintext_size below points at
    // exactly 12 nonce bytes.
    if (input == nullptr || tag == nullptr || plaintext_size > UINT32_MAX - kNonceSize ||
        input_size != plaintext_size + kNonceSize || (plaintext_size > 0 && plaintext == nullptr)) {
        return status::decrypt_size;
    }
    std::uint8_t aad[labels::block_size];
    make_additional_data(prefix, aad);
    // The wrapper's 0 or 1 is passed on as the status. A wrong prefix changes the additional data
    // and therefore ends as a tag mismatch, just like a wrong key.
    return static_cast<std::uint32_t>(openssl::aes128::rijndael128GCM_decrypt(
        key, input, plaintext_size, plaintext, input + plaintext_size, kNonceSize, aad, sizeof(aad),
        tag));
}

std::uint32_t rijndael128GCM::get_cipher_size(std::uint32_t n) {
    return n + kNonceSize;
}

std::uint32_t rijndael128GCM::get_data_size(std::uint32_t n) {
    // Without this check the unsigned subtraction would wrap: 11 would give 4294967295, while 12
    // correctly gives 0.
    if (n < kNonceSize) {
        throw std::runtime_error("invalid cipher size");
    }
    return n - kNonceSize;
}

}  // namespace tessel
