/*
 * Checks AES-128 GCM, AES-CMAC and SHA-256 against vector files, Qt's hash and additional data
 * laid out by hand. The vector tests pick the groups whose sizes the functions support and count
 * the cases they ran. The prefix tests treat a sealed message as ciphertext followed by a 12-byte
 * nonce, with the tag kept in a separate buffer. Two result conventions meet here: the aes128
 * functions return an int, 0 for success and 1 for the failures tested, while the rijndael128GCM
 * calls return an unsigned status with codes of its own for wrong sizes.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tessel/aes128.h"
#include "tessel/fixed_labels.h"
#include "tessel/status.h"

namespace {

using tessel::rijndael128GCM;
using tessel::openssl::aes128;
using tessel_test::byte_vector;
using tessel_test::from_hex;

// An empty vector may give a null pointer here, which matters to functions that refuse null.
const std::uint8_t* ptr(const byte_vector& v) {
    return v.data();
}
std::uint32_t len(const byte_vector& v) {
    return static_cast<std::uint32_t>(v.size());
}

// Valid cases run in both directions. Invalid ones are only opened, since they have no correct
// sealed form to compare with.
TEST(AesGcmVectors, EveryAes128Nonce96Tag128Case) {
    int valid = 0;
    int invalid = 0;
    for (const auto& g : tessel_test::vector_groups("aes_gcm_test.json")) {
        const QJsonObject group = g.toObject();
        if (group.value("keySize").toInt() != 128 || group.value("ivSize").toInt() != 96 ||
            group.value("tagSize").toInt() != 128) {
            continue;
        }
        for (const auto& t : group.value("tests").toArray()) {
            const QJsonObject test = t.toObject();
            const int id = test.value("tcId").toInt();
            const byte_vector key = from_hex(tessel_test::text(test, "key"));
            const byte_vector iv = from_hex(tessel_test::text(test, "iv"));
            const byte_vector aad = from_hex(tessel_test::text(test, "aad"));
            const byte_vector msg = from_hex(tessel_test::text(test, "msg"));
            const byte_vector ct = from_hex(tessel_test::text(test, "ct"));
            const byte_vector tag = from_hex(tessel_test::text(test, "tag"));
            const bool is_valid = tessel_test::text(test, "result") == "valid";

            // GCM does not pad, so the plaintext has exactly the ciphertext's length.
            byte_vector plain(ct.size());
            const int rc =
                aes128::rijndael128GCM_decrypt(ptr(key), ptr(ct), len(ct), plain.data(), ptr(iv),
                                               len(iv), ptr(aad), len(aad), ptr(tag));
            if (is_valid) {
                EXPECT_EQ(rc, 0) << "tcId " << id;
                EXPECT_EQ(plain, msg) << "tcId " << id;

                byte_vector out(msg.size());
                byte_vector out_tag(16);
                // With key, nonce and additional data fixed, GCM is deterministic, so ciphertext
                // and tag must match the vector byte for byte.
                EXPECT_EQ(aes128::rijndael128GCM_encrypt(ptr(key), ptr(msg), len(msg), out.data(),
                                                         ptr(iv), len(iv), ptr(aad), len(aad),
                                                         out_tag.data()),
                          0);
                EXPECT_EQ(out, ct) << "tcId " << id;
                EXPECT_EQ(out_tag, tag) << "tcId " << id;
                ++valid;
            } else {
                EXPECT_EQ(rc, 1) << "tcId " << id;
                // The buffer started as zeros, so this holds both when a refused message is never
                // written out and when it is wiped afterwards.
                EXPECT_EQ(plain, byte_vector(ct.size(), 0))
                    << "tcId " << id << ": unauthenticated plaintext left in the output";
                ++invalid;
            }
        }
    }
    // Exact counts keep the loop from passing without doing anything, for instance when the filter
    // above no longer matches a group.
    EXPECT_EQ(valid, 40);
    EXPECT_EQ(invalid, 27);
}

TEST(AesCmacVectors, Every128BitKeyCase) {
    int checked = 0;
    for (const auto& g : tessel_test::vector_groups("aes_cmac_test.json")) {
        const QJsonObject group = g.toObject();
        if (group.value("keySize").toInt() != 128) {
            continue;
        }
        // Tag sizes are given in bits. The function always fills 16 bytes, and a shorter tag is
        // compared with the start of them: a tagSize of 64 compares the first 8.
        const auto tag_bytes = static_cast<std::size_t>(group.value("tagSize").toInt() / 8);
        for (const auto& t : group.value("tests").toArray()) {
            const QJsonObject test = t.toObject();
            const byte_vector key = from_hex(tessel_test::text(test, "key"));
            const byte_vector msg = from_hex(tessel_test::text(test, "msg"));
            const byte_vector tag = from_hex(tessel_test::text(test, "tag"));
            byte_vector mac(16);
            // A null message pointer is refused, so an empty message passes a valid address.
            const std::uint8_t empty = 0;
            ASSERT_EQ(aes128::rijndael128_cmac_msg(ptr(key), msg.empty() ? &empty : ptr(msg),
                                                   len(msg), mac.data()),
                      0);
            // The size is checked first, so memcmp never reads past the end of a vector's tag that
            // is shorter than its group declares.
            const bool same =
                tag.size() == tag_bytes && std::memcmp(mac.data(), tag.data(), tag_bytes) == 0;
            // Computing a MAC succeeds for invalid vectors too; what makes them invalid is that
            // their tag must differ from the computed one.
            EXPECT_EQ(same, tessel_test::text(test, "result") == "valid")
                << "tcId " << test.value("tcId").toInt();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 102);
}

// Each call passes null for one argument and keeps the others usable, so the result can only come
// from that argument.
TEST(AesCmac, NullArgumentsGiveOne) {
    const byte_vector key(16, 1), msg(3, 2);
    byte_vector out(16);
    EXPECT_EQ(aes128::rijndael128_cmac_msg(nullptr, ptr(msg), 3, out.data()), 1);
    EXPECT_EQ(aes128::rijndael128_cmac_msg(ptr(key), nullptr, 3, out.data()), 1);
    EXPECT_EQ(aes128::rijndael128_cmac_msg(ptr(key), ptr(msg), 3, nullptr), 1);
}

TEST(Sha256, MatchesQt) {
    // 64 bytes fill one SHA-256 block exactly, which pushes the padding into a second one; 100000
    // bytes run over many blocks.
    for (std::size_t size : {0u, 3u, 64u, 100000u}) {
        const byte_vector data = tessel_test::pattern(size, 5);
        byte_vector out(32);
        ASSERT_EQ(aes128::sha256_msg(data.data(), data.size(), out.data()), 0);
        const QByteArray want =
            QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<qsizetype>(size)),
                                     QCryptographicHash::Sha256);
        EXPECT_EQ(out, byte_vector(want.begin(), want.end())) << "size " << size;
    }
}

// The additional-data block built by hand: the label, zeros, the prefix at bytes 24 to 27.
byte_vector additional_data(std::uint32_t prefix) {
    // The prefix is stored lowest byte first: 0x01020304 puts 04 03 02 01 at bytes 24 to 27. It is
    // written after the label, so a label longer than 24 bytes would be partly overwritten.
    byte_vector block(64, 0);
    std::memcpy(block.data(), tessel::labels::message_label, tessel::labels::message_label_size);
    block[24] = static_cast<std::uint8_t>(prefix);
    block[25] = static_cast<std::uint8_t>(prefix >> 8);
    block[26] = static_cast<std::uint8_t>(prefix >> 16);
    block[27] = static_cast<std::uint8_t>(prefix >> 24);
    return block;
}

TEST(GcmWithPrefix, OutputIsCiphertextThenNonceWithThePrefixInTheAdditionalData) {
    const byte_vector key = tessel_test::pattern(16, 11);
    for (std::size_t n : {0u, 1u, 17u, 1000u}) {
        const byte_vector plain = tessel_test::pattern(n, 12);
        // The nonce needs 12 bytes after the ciphertext: for n = 17 the buffer has 29 bytes,
        // ciphertext in 0 to 16 and nonce in 17 to 28.
        byte_vector out(n + 12);
        byte_vector tag(16);
        // Four different bytes, so a prefix stored in the wrong byte order would not match the
        // hand-made block.
        const std::uint32_t prefix = 0x01020304;
        ASSERT_EQ(rijndael128GCM::encrypt_with_prefix(ptr(key), 16, ptr(plain), len(plain), prefix,
                                                      out.data(), len(out), tag.data()),
                  0u);
        // Independent opening with the plain GCM call and the hand-made block.
        const byte_vector aad = additional_data(prefix);
        byte_vector opened(n);
        EXPECT_EQ(aes128::rijndael128GCM_decrypt(ptr(key), ptr(out), len(plain), opened.data(),
                                                 out.data() + n, 12, ptr(aad), 64, ptr(tag)),
                  0);
        EXPECT_EQ(opened, plain);

        byte_vector back(n);
        // The library's own opening takes the whole buffer, nonce included, and finds the split
        // itself from the length.
        EXPECT_EQ(rijndael128GCM::decrypt_with_prefix(ptr(key), 16, ptr(out), len(out), prefix,
                                                      back.data(), len(back), ptr(tag)),
                  0u);
        EXPECT_EQ(back, plain);
        // Only the lowest prefix byte changes, 04 to 05, and with it byte 24 of the additional
        // data; that alone must make the tag check fail.
        EXPECT_EQ(rijndael128GCM::decrypt_with_prefix(ptr(key), 16, ptr(out), len(out), prefix + 1,
                                                      back.data(), len(back), ptr(tag)),
                  1u)
            << "another prefix must not open";
    }
}

// Key, plaintext and prefix are the same in both calls, so only the nonce can differ. GCM loses
// its protection when a nonce repeats under one key.
TEST(GcmWithPrefix, NoncesAreFresh) {
    const byte_vector key(16, 7), plain(5, 1);
    byte_vector a(17), b(17), tag(16);
    ASSERT_EQ(rijndael128GCM::encrypt_with_prefix(ptr(key), 16, ptr(plain), 5, 2, a.data(), 17,
                                                  tag.data()),
              0u);
    ASSERT_EQ(rijndael128GCM::encrypt_with_prefix(ptr(key), 16, ptr(plain), 5, 2, b.data(), 17,
                                                  tag.data()),
              0u);
    // Skips the 5 ciphertext bytes and compares the 12 nonce bytes after them.
    EXPECT_NE(byte_vector(a.begin() + 5, a.end()), byte_vector(b.begin() + 5, b.end()));
}

TEST(GcmWithPrefix, SizeErrors) {
    const byte_vector key(16, 7), plain(5, 1);
    byte_vector out(17), tag(16), back(5);
    struct Case {
        const char* name;
        std::uint32_t key_size, out_size;
        std::uint32_t want;
    };
    // The output size must be exactly plaintext plus 12. For 5 bytes that is 17, so both 16 and 18
    // are refused: a larger buffer is an error too.
    for (const Case& c : {Case{"key15", 15, 17, tessel::status::symmetric_key_size},
                          Case{"key17", 17, 17, tessel::status::symmetric_key_size},
                          Case{"out16", 16, 16, tessel::status::encrypt_size},
                          Case{"out18", 16, 18, tessel::status::encrypt_size}}) {
        EXPECT_EQ(rijndael128GCM::encrypt_with_prefix(ptr(key), c.key_size, ptr(plain), 5, 2,
                                                      out.data(), c.out_size, tag.data()),
                  c.want)
            << c.name;
    }
    // These buffers hold no sealed message, so the size statuses show that sizes are judged before
    // the tag.
    EXPECT_EQ(rijndael128GCM::decrypt_with_prefix(ptr(key), 15, out.data(), 17, 2, back.data(), 5,
                                                  ptr(tag)),
              tessel::status::symmetric_key_size);
    // 16 bytes of message leave 4 for the ciphertext, which does not fit the 5-byte output size.
    EXPECT_EQ(rijndael128GCM::decrypt_with_prefix(ptr(key), 16, out.data(), 16, 2, back.data(), 5,
                                                  ptr(tag)),
              tessel::status::decrypt_size);

    EXPECT_EQ(rijndael128GCM::get_cipher_size(0), 12u);
    EXPECT_EQ(rijndael128GCM::get_data_size(12), 0u);
    // 12 is the smallest message, a nonce with no data. One byte less has to throw, because 11 -
    // 12 in unsigned 32-bit arithmetic would wrap to 4294967295.
    try {
        (void)rijndael128GCM::get_data_size(11);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid cipher size");
    }
}

}  // namespace
