/*
 * Exercises tessel::default_crypto_pack, both directly and through the toolkit's free functions:
 * key generation, encryption, signatures, hashing and failure texts. The fixture makes a new key
 * pair before each test, and the tests work on it with further keys where a mismatch is wanted.
 * Malformed input to verification gives false, while the other failures covered here throw
 * std::runtime_error with a fixed text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoPack.h"
#include "tessel/toolkit.h"

namespace {

using raw = tessel::internal::bytes<unsigned char, 0>;

// The length comes from the string's size, so zero bytes inside it are kept.
raw bytes_of(const std::string& s) {
    return raw(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
// The conversion yields two characters per byte, hence the doubled length; it is passed
// explicitly, so no terminator is needed.
std::string hex(const raw& b) {
    return std::string(
        reinterpret_cast<const char*>(b.as<tessel::internal::bytes<unsigned char, 1>>().data()),
        b.size() * 2);
}

class CryptoPack : public ::testing::Test {
protected:
    void SetUp() override {
        // A return of 0 is success. A failed ASSERT in SetUp keeps the test body from running with
        // empty keys.
        ASSERT_EQ(tessel::generate_ecc_private_key_and_public_key(pack_.get(), secret_, public_),
                  0u);
    }
    std::shared_ptr<tessel::default_crypto_pack> pack_ =
        std::make_shared<tessel::default_crypto_pack>();
    raw secret_, public_;
};

// The text of the std::runtime_error that f throws, or "" when it throws none.
std::string error_of(const std::function<void()>& f) {
    // Other exception types pass through and fail the test. A call that throws nothing gives "",
    // which matches no text in the table.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(CryptoPack, KeyPairSizesAndToolkitRoundTrip) {
    EXPECT_EQ(secret_.size(), 32u);
    EXPECT_EQ(public_.size(), 64u);
    EXPECT_EQ(pack_->gen_ecc_public_key_from_private_key(secret_), public_);

    for (std::size_t n : {0u, 1u, 1000u}) {
        raw plain(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The pattern wraps at 256: index 37 gives 259, stored as 3.
            plain.data()[i] = static_cast<unsigned char>(i * 7);
        }
        const raw msg = tessel::ecc_encrypt(pack_.get(), plain, public_);
        // The overhead is fixed: 0, 1 and 1000 bytes become 92, 93 and 1092.
        EXPECT_EQ(msg.size(), n + 92);
        EXPECT_EQ(tessel::ecc_decrypt(pack_.get(), msg, secret_), plain);
    }
    EXPECT_EQ(pack_->get_encrypt_message_size(0), 92u);
    // The two size functions are inverses, so 92 is the smallest message that ecc_encrypt yields.
    EXPECT_EQ(pack_->get_decrypt_message_size(92), 0u);
    EXPECT_EQ(pack_->get_decrypt_message_size(1092), 1000u);
}

TEST_F(CryptoPack, SignaturesVerifyOnlyForTheirMessageAndKey) {
    const raw message = bytes_of("file hash bytes");
    const raw sig = tessel::sign_message(pack_.get(), message, secret_);
    ASSERT_EQ(sig.size(), 65u);
    EXPECT_TRUE(tessel::verify_message_signature(pack_.get(), sig, message, public_));
    EXPECT_FALSE(tessel::verify_message_signature(pack_.get(), sig, bytes_of("other"), public_));
    // Signing is repeatable: no randomness shows in the result.
    EXPECT_EQ(tessel::sign_message(pack_.get(), message, secret_), sig);

    raw other_secret, other_public;
    // A well-formed key of the right size, so the refusal below comes from the mismatch and not
    // from the format.
    tessel::generate_ecc_private_key_and_public_key(pack_.get(), other_secret, other_public);
    EXPECT_FALSE(tessel::verify_message_signature(pack_.get(), sig, message, other_public));
    // Malformed inputs are a plain false.
    EXPECT_FALSE(tessel::verify_message_signature(pack_.get(), raw(64), message, public_));
    EXPECT_FALSE(tessel::verify_message_signature(pack_.get(), sig, message, raw(63)));
    EXPECT_FALSE(tessel::verify_message_signature(pack_.get(), raw(), raw(), raw()));
}

TEST_F(CryptoPack, HashOfEmptyDataIsKeccakOfTheEmptyMessage) {
    EXPECT_EQ(hex(tessel::hash_256(pack_.get(), raw())),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST_F(CryptoPack, FailuresThrowTheirFixedTexts) {
    // The last argument is a prefix that decryption must be given again. The toolkit's ecc_decrypt
    // takes no such argument, so it fails on this message with the right key.
    const raw msg = pack_->ecc_encrypt(bytes_of("x"), public_, 5);
    raw other_secret, other_public;
    tessel::generate_ecc_private_key_and_public_key(pack_.get(), other_secret, other_public);
    const raw good = tessel::ecc_encrypt(pack_.get(), bytes_of("secret"), public_);

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // The calls capture by reference and run in the loop below, while the messages and keys are
    // still in scope. Messages of 50 and 8 bytes fail with different texts: sizes under 12 are
    // refused by the size calculation already.
    const std::vector<Case> cases = {
        {"prefix_5_through_toolkit", [&] { tessel::ecc_decrypt(pack_.get(), msg, secret_); },
         "lantern lib ecc_decrypt fail"},
        {"wrong_key", [&] { tessel::ecc_decrypt(pack_.get(), good, other_secret); },
         "lantern lib ecc_decrypt fail"},
        {"message_50_bytes", [&] { tessel::ecc_decrypt(pack_.get(), raw(50), secret_); },
         "lantern lib ecc_decrypt fail"},
        {"message_8_bytes", [&] { tessel::ecc_decrypt(pack_.get(), raw(8), secret_); },
         "invalid cipher size"},
        {"public_key_63", [&] { tessel::ecc_encrypt(pack_.get(), bytes_of("x"), raw(63)); },
         "lantern lib ecc_encrypt fail"},
        {"zero_secret_key", [&] { pack_->gen_ecc_public_key_from_private_key(raw(32)); },
         "lantern lib gen_ecc_public_key_from_private_key fail"},
        {"secret_key_31", [&] { tessel::sign_message(pack_.get(), bytes_of("m"), raw(31)); },
         "lantern lib sig_message fail"},
        {"decrypt_size_below_12", [&] { pack_->get_decrypt_message_size(11); },
         "invalid cipher size"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.call), c.text) << c.name;
    }
    // With the matching prefix the same message opens, so the first row failed because of the
    // prefix alone.
    EXPECT_EQ(pack_->ecc_decrypt(msg, secret_, 5), bytes_of("x"));
}

TEST_F(CryptoPack, ConcurrentCallsShareNothing) {
    std::vector<std::thread> threads;
    // One int per thread: distinct elements may be written at the same time without a lock, which
    // would not hold for std::vector<bool>.
    std::vector<int> ok(6, 0);
    for (std::size_t t = 0; t < ok.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run. The fixture's
        // keys are shared, but only read.
        threads.emplace_back([&, t] {
            auto pack = std::make_shared<tessel::default_crypto_pack>();
            for (int i = 0; i < 20; ++i) {
                const raw plain = bytes_of("thread " + std::to_string(t) + " " + std::to_string(i));
                const raw back = tessel::ecc_decrypt(
                    pack.get(), tessel::ecc_encrypt(pack.get(), plain, public_), secret_);
                ok[t] += back == plain ? 1 : 0;
            }
        });
    }
    // The counts may be read only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(ok, std::vector<int>(ok.size(), 20));
}

}  // namespace
