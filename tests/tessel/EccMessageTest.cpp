/*
 * Tests messages sealed to a secp256k1 public key, first within the library and then against a
 * separate Python program. A message is the ciphertext, a 12-byte nonce, a 64-byte ephemeral
 * public key and a 16-byte tag, so it is 92 bytes longer than its plaintext; the offsets in the
 * tests follow from that. The encrypt and decrypt helpers share a default prefix of 2, which both
 * sides must agree on. The Python tests pass data through files in a directory made for each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tessel/aes128.h"
#include "tessel/aes_gcm_impl.h"
#include "tessel/ecdh.h"
#include "tessel/fixed_labels.h"
#include "tessel/secp256k1.h"
#include "tessel/status.h"
#include "tests/support/TestFiles.h"

namespace {

using message_code = tessel::internal::aes_gcm_impl<tessel::secp256k1, tessel::rijndael128GCM,
                                                    tessel::secp256k1_ecdh_key>;
using tessel_test::byte_vector;
using tessel_test::raw;

// The public key is derived from the secret, so the secret has to be generated first. EXPECT is
// used because the ASSERT macros return from the function and cannot be used in a constructor.
struct Keys {
    raw secret = raw(32);
    raw pub = raw(64);
    Keys() {
        EXPECT_EQ(tessel::secp256k1::gen_private_key(32, secret.data()), 0u);
        EXPECT_EQ(tessel::secp256k1::generate_pkey_from_skey(secret.data(), 32, pub.data(), 64),
                  0u);
    }
};

raw encrypt(const Keys& k, const raw& plain, std::uint32_t prefix = 2) {
    raw msg;
    EXPECT_EQ(message_code::encrypt_message_with_prefix(k.pub, plain, prefix, msg), 0u);
    return msg;
}

// Hands the status back unchecked, since many tests expect a failure.
std::uint32_t decrypt(const raw& secret, const raw& msg, raw& out, std::uint32_t prefix = 2) {
    return message_code::decrypt_message_with_prefix(secret, msg, out, prefix);
}

TEST(EccMessage, RoundTripsAndHasTheDocumentedLength) {
    const Keys k;
    for (std::size_t n : {0u, 1u, 92u, 65536u, 100000u}) {
        const raw plain = tessel_test::to_raw(tessel_test::pattern(n, 4));
        const raw msg = encrypt(k, plain);
        ASSERT_EQ(msg.size(), n + 92);
        // Starts with 3 bytes in it, so the call must also replace the size of an output that was
        // not empty.
        raw out(3);
        ASSERT_EQ(decrypt(k.secret, msg, out), 0u) << "n " << n;
        EXPECT_EQ(out, plain) << "n " << n;
    }
}

// With 10 bytes of plaintext the nonce lies at 10 to 21 and the ephemeral key at 22 to 85.
TEST(EccMessage, FreshEphemeralKeyAndNonceEachTime) {
    const Keys k;
    const raw plain = tessel_test::to_raw(tessel_test::pattern(10));
    const raw a = encrypt(k, plain);
    const raw b = encrypt(k, plain);
    EXPECT_NE(tessel_test::to_hex(a), tessel_test::to_hex(b));
    // nonce and ephemeral public key both differ
    EXPECT_NE(byte_vector(a.data() + 10, a.data() + 22), byte_vector(b.data() + 10, b.data() + 22));
    EXPECT_NE(byte_vector(a.data() + 22, a.data() + 86), byte_vector(b.data() + 22, b.data() + 86));
}

TEST(EccMessage, EveryChangedFieldFails) {
    const Keys k;
    const std::size_t n = 33;
    const raw msg = encrypt(k, tessel_test::to_raw(tessel_test::pattern(n, 8)));
    struct Field {
        const char* name;
        std::size_t offset, length;
    };
    // For n = 33 the ciphertext is at 0 to 32, the nonce at 33 to 44, the key at 45 to 108 and the
    // tag at 109 to 124, so the four rows cover all 125 bytes.
    for (const Field& f : {Field{"ciphertext", 0, n}, Field{"nonce", n, 12},
                           Field{"ephemeral_key", n + 12, 64}, Field{"tag", n + 76, 16}}) {
        for (std::size_t i = f.offset; i < f.offset + f.length; ++i) {
            // A new copy each time, so exactly one bit differs from the good message.
            raw bad = msg;
            bad.data()[i] ^= 0x01;
            raw out;
            const std::uint32_t rc = decrypt(k.secret, bad, out);
            // A changed ephemeral key may leave the curve (ECDH fails) or stay on it (tag fails).
            const bool ok = rc == tessel::status::tag_mismatch ||
                            (f.offset == n + 12 && rc == tessel::status::ecdh_failed);
            EXPECT_TRUE(ok) << f.name << " byte " << i << " rc " << rc;
            EXPECT_EQ(out.size(), 0u) << "no plaintext after a failure";
        }
    }
}

TEST(EccMessage, WrongKeyOrPrefixDoesNotOpen) {
    const Keys k, other;
    const raw msg = encrypt(k, tessel_test::to_raw(tessel_test::pattern(5)), 2);
    raw out;
    // The other secret is a proper key and ECDH succeeds with it, but it yields a different shared
    // secret, so the failure shows up at the tag.
    EXPECT_EQ(decrypt(other.secret, msg, out), tessel::status::tag_mismatch);
    EXPECT_EQ(decrypt(k.secret, msg, out, 5), tessel::status::tag_mismatch);
    // The same message opens with the right key and prefix, which shows the two failures above
    // came from those alone.
    EXPECT_EQ(decrypt(k.secret, msg, out, 2), 0u);
}

TEST(EccMessage, SizeBoundariesAndBadKeys) {
    const Keys k;
    raw out;
    // 91 is one byte short of an empty message. 12 bytes are enough for a nonce but not for key
    // and tag; below 12 the size calculation throws instead of returning a status.
    EXPECT_EQ(decrypt(k.secret, raw(91), out), tessel::status::decrypt_size);
    EXPECT_EQ(decrypt(k.secret, raw(12), out), tessel::status::decrypt_size);
    // 92 zero bytes: an empty plaintext whose ephemeral key (0, 0) is no curve point.
    EXPECT_EQ(decrypt(k.secret, raw(92), out), tessel::status::ecdh_failed);
    try {
        (void)decrypt(k.secret, raw(11), out);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid cipher size");
    }

    raw msg;
    // 63 bytes fail on length alone. 64 bytes have the right length but are no curve point, so
    // they get as far as ECDH.
    EXPECT_EQ(message_code::encrypt_message_with_prefix(raw(63), raw(4), 2, msg),
              tessel::status::ecdh_public_key_size);
    EXPECT_EQ(message_code::encrypt_message_with_prefix(raw(64), raw(4), 2, msg),
              tessel::status::ecdh_failed);
    // A message that would open, so the 31-byte secret is the only thing wrong.
    const raw good = encrypt(k, raw(4));
    EXPECT_EQ(decrypt(raw(31), good, out), tessel::status::ecdh_secret_key_size);
}

// Interop with the independent Python implementation in ecc_message_peer.py.
class EccMessagePython : public ::testing::Test {
protected:
    // Skipping returns before dir_ is set. TearDown still runs after a skip, and the empty path
    // tells it there is nothing to remove.
    void SetUp() override {
        python_ = tessel_test::env_or_empty("COFFREL_PYTHON");
        const std::string src = tessel_test::env_or_empty("COFFREL_SOURCE_DIR");
        if (python_.empty() || src.empty()) {
            GTEST_SKIP() << "COFFREL_PYTHON / COFFREL_SOURCE_DIR not set (run through CTest)";
        }
        script_ = src + "/tests/tessel/ecc_message_peer.py";
        // Process id and test name keep tests that run at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("ecc-peer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }

    // File names are relative to dir_. The labels are passed on the command line, so both
    // implementations work from the same constants. The tests expect 0 for success and 2 for a
    // message that does not open.
    int peer(const std::string& mode, const std::string& key_hex, std::uint32_t prefix,
             const std::string& in, const std::string& out) {
        return tessel_test::run_program({python_, script_, mode, key_hex, std::to_string(prefix),
                                         (dir_ / in).string(), (dir_ / out).string(),
                                         tessel::labels::message_label,
                                         tessel::labels::derivation_key_label});
    }
    void write(const std::string& name, const raw& data) {
        // A failed ASSERT in a helper ends only the helper; the test is marked as failed but
        // carries on after the call.
        ASSERT_TRUE(coffrel::test::WriteFile(
            QString::fromStdString((dir_ / name).string()),
            QByteArrayView(data.data(), static_cast<qsizetype>(data.size()))))
            << name;
    }
    raw read(const std::string& name) {
        std::ifstream f(dir_ / name, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened reads as empty.
        const byte_vector v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return tessel_test::to_raw(v);
    }

    std::string python_, script_;
    std::filesystem::path dir_;
};

TEST_F(EccMessagePython, BothDirectionsForEmptyOneAndLargePlaintexts) {
    const Keys k;
    for (std::size_t n : {0u, 1u, 100000u}) {
        const raw plain = tessel_test::to_raw(tessel_test::pattern(n, 21));
        write("plain", plain);

        // Python encrypts, we decrypt.
        ASSERT_EQ(peer("encrypt", tessel_test::to_hex(k.pub), 2, "plain", "py.msg"), 0);
        const raw from_python = read("py.msg");
        // Checks the length before opening, so a missing or cut-off file shows up here and not as
        // a decryption error.
        ASSERT_EQ(from_python.size(), n + 92);
        raw out;
        ASSERT_EQ(decrypt(k.secret, from_python, out), 0u) << "n " << n;
        EXPECT_EQ(out, plain);

        // We encrypt, Python decrypts.
        write("cpp.msg", encrypt(k, plain));
        ASSERT_EQ(peer("decrypt", tessel_test::to_hex(k.secret), 2, "cpp.msg", "py.plain"), 0)
            << "n " << n;
        EXPECT_EQ(read("py.plain"), plain);
    }
}

// The prefix is not part of the message, so a reader has to know it. Each side opens with 2 what
// the other sealed with another value, 7 from Python and 3 from here, and must refuse.
TEST_F(EccMessagePython, PrefixIsBoundOnBothSides) {
    const Keys k;
    write("plain", tessel_test::to_raw(tessel_test::pattern(7)));
    ASSERT_EQ(peer("encrypt", tessel_test::to_hex(k.pub), 7, "plain", "py.msg"), 0);
    raw out;
    EXPECT_EQ(decrypt(k.secret, read("py.msg"), out, 2), tessel::status::tag_mismatch);
    EXPECT_EQ(decrypt(k.secret, read("py.msg"), out, 7), 0u);

    write("cpp.msg", encrypt(k, read("plain"), 3));
    EXPECT_EQ(peer("decrypt", tessel_test::to_hex(k.secret), 2, "cpp.msg", "py.plain"), 2);
}

}  // namespace
