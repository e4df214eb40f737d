/*
 * Checks that the toolkit's free functions hand their arguments to the crypto pack they are given
 * and return its answers. FakePack stands in for real cryptography: it logs calls as text and
 * returns short fixed markers, so the tests can compare both the log and the results. A switch
 * makes its public key step throw, which shows what happens to the caller's buffers when key
 * generation stops halfway.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessel/crypto_pack_interface.h"
#include "tessel/toolkit.h"

namespace {

using raw = tessel::internal::bytes<unsigned char, 0>;

raw bytes_of(const std::string& s) {
    return raw(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
std::string str(const raw& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Records each call as text and answers with recognisable buffers; can be told to throw.
class FakePack final : public tessel::crypto_pack_interface {
public:
    // Mutable because the interface's methods are const and still have to append to the log.
    mutable std::vector<std::string> calls;
    bool fail_public_key = false;

    buffer gen_ecc_private_key() const override {
        calls.push_back("gen_private");
        return bytes_of("SK");
    }
    buffer gen_ecc_public_key_from_private_key(const buffer& sk) const override {
        // Logged before the possible throw, so a failed attempt also appears in calls.
        calls.push_back("gen_public(" + str(sk) + ")");
        if (fail_public_key) {
            throw std::runtime_error("fake public key failure");
        }
        // The result contains the secret key it was given, so a test can tell which key the public
        // key came from.
        return bytes_of("PK-of-" + str(sk));
    }
    buffer hash_256(const buffer& data) const override {
        calls.push_back("hash(" + str(data) + ")");
        return bytes_of("H");
    }
    buffer sign_message(const buffer& msg, const buffer& sk) const override {
        calls.push_back("sign(" + str(msg) + "," + str(sk) + ")");
        return bytes_of("SIG");
    }
    bool verify_message_signature(const buffer& sig, const buffer& msg,
                                  const buffer& pk) const override {
        calls.push_back("verify(" + str(sig) + "," + str(msg) + "," + str(pk) + ")");
        // The verdict depends on the signature marker alone, which lets a test obtain both true
        // and false.
        return str(sig) == "SIG";
    }
    // The two size methods undo each other, 8 to 100 and back to 8, and leave no entry in calls.
    std::uint32_t get_encrypt_message_size(std::uint32_t n) const override { return n + 92; }
    std::uint32_t get_decrypt_message_size(std::uint32_t n) const override { return n - 92; }
    buffer ecc_encrypt(const buffer& plain, const buffer& pk, std::uint32_t prefix) const override {
        calls.push_back("encrypt(" + str(plain) + "," + str(pk) + "," + std::to_string(prefix) +
                        ")");
        return bytes_of("MSG");
    }
    buffer ecc_decrypt(const buffer& msg, const buffer& sk, std::uint32_t prefix) const override {
        calls.push_back("decrypt(" + str(msg) + "," + str(sk) + "," + std::to_string(prefix) + ")");
        // Accepts prefix 2 alone, so a toolkit call with another value would fail by exception as
        // well as in the log.
        if (prefix != 2) {
            throw std::runtime_error("fake decrypt failure");
        }
        return bytes_of("PLAIN");
    }
};

TEST(Toolkit, ForwardsArgumentsInOrderWithPrefixTwo) {
    FakePack pack;
    EXPECT_EQ(str(tessel::ecc_encrypt(&pack, bytes_of("p"), bytes_of("k"))), "MSG");
    EXPECT_EQ(str(tessel::ecc_decrypt(&pack, bytes_of("m"), bytes_of("s"))), "PLAIN");
    EXPECT_EQ(str(tessel::hash_256(&pack, bytes_of("d"))), "H");
    EXPECT_EQ(str(tessel::sign_message(&pack, bytes_of("m"), bytes_of("s"))), "SIG");
    EXPECT_TRUE(
        tessel::verify_message_signature(&pack, bytes_of("SIG"), bytes_of("m"), bytes_of("k")));
    EXPECT_FALSE(
        tessel::verify_message_signature(&pack, bytes_of("BAD"), bytes_of("m"), bytes_of("k")));
    // Comparing the whole log proves the argument order, the prefix the toolkit adds by itself,
    // and that each call reached the pack exactly once.
    EXPECT_EQ(pack.calls,
              (std::vector<std::string>{"encrypt(p,k,2)", "decrypt(m,s,2)", "hash(d)", "sign(m,s)",
                                        "verify(SIG,m,k)", "verify(BAD,m,k)"}));
}

TEST(Toolkit, KeyPairTakesTheNewSecretKeyAndItsPublicKey) {
    FakePack pack;
    // Both buffers start with other content, so the checks show that it is replaced and not
    // appended to.
    raw sk = bytes_of("old-sk");
    raw pk = bytes_of("old-pk");
    EXPECT_EQ(tessel::generate_ecc_private_key_and_public_key(&pack, sk, pk), 0u);
    EXPECT_EQ(str(sk), "SK");
    EXPECT_EQ(str(pk), "PK-of-SK");
    // The private key must come first, since the public key is derived from the new SK and not
    // from old-sk.
    EXPECT_EQ(pack.calls, (std::vector<std::string>{"gen_private", "gen_public(SK)"}));
}

TEST(Toolkit, PackExceptionsPropagateAndLeaveOutputsUntouched) {
    FakePack pack;
    // The private key step still succeeds, so the throw comes when a new secret key already
    // exists.
    pack.fail_public_key = true;
    raw sk = bytes_of("old-sk");
    raw pk = bytes_of("old-pk");
    EXPECT_THROW(tessel::generate_ecc_private_key_and_public_key(&pack, sk, pk),
                 std::runtime_error);
    EXPECT_EQ(str(pk), "old-pk");
    // Holds only if the new secret key is kept aside until the public key is ready. Storing it
    // earlier would leave the caller with a new secret key beside an old public key.
    EXPECT_EQ(str(sk), "old-sk");
}

}  // namespace
