/*
 * Checks the hex, signing, user-bound encryption and target path helpers of vesta::crypto through
 * their return values, output arguments and error texts. Keys from GenerateKeyPair feed the sign
 * and verify tests, and texts from EncryptBytesForAuthUserId feed the decrypt tests. Outputs often
 * start as "stale", so that a helper which leaves one unwritten is caught. Error texts are
 * compared exactly, so rewording one in the helpers means changing the tables here.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "core/crypto/CryptoPack.h"
#include "tessel/toolkit.h"

namespace {

namespace crypto = vesta::crypto;
using raw = tessel::internal::bytes<unsigned char, 0>;

// An empty text gives true, so callers check the size separately.
bool is_lower_hex(const QString& s) {
    for (const QChar c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

TEST(CryptoHelpers, StripHexPrefix) {
    // Blanks go from both ends and the prefix may be in either case, but the digits keep theirs.
    EXPECT_EQ(crypto::StripHexPrefix("  0XAbC \t"), "AbC");
    // Just one prefix is taken off; a second one stays and would fail as a hex digit later.
    EXPECT_EQ(crypto::StripHexPrefix("0x0xab"), "0xab");
    EXPECT_EQ(crypto::StripHexPrefix("x0ab"), "x0ab");
    EXPECT_EQ(crypto::StripHexPrefix(" 0x "), "");
}

// For a failing case, bytes is empty: the helper must clear the output, not leave the old
// contents.
struct DecodeCase {
    const char* name;
    const char* text;
    bool ok;
    QByteArray bytes;
    const char* error;
};

TEST(CryptoHelpers, DecodeHexBytes) {
    // "zz" has an even length, so it passes the length check and reaches the digit check. The
    // expected bytes are given with an explicit size because "\xff\x00" holds a zero byte, at
    // which a C string would end.
    const std::vector<DecodeCase> cases = {
        {"bare_prefix", "0x", false, {}, "hex text empty"},
        {"blank", "   ", false, {}, "hex text empty"},
        {"odd", "abc", false, {}, "hex text length must be even"},
        {"not_hex", "zz", false, {}, "invalid hex string"},
        {"mixed_case", "0A0b", true, QByteArray("\x0a\x0b", 2), ""},
        {"prefix_and_blanks", " 0xFF00 ", true, QByteArray("\xff\x00", 2), ""},
    };
    for (const DecodeCase& c : cases) {
        QByteArray out("stale");
        QString error("stale");
        EXPECT_EQ(crypto::DecodeHexBytes(c.text, &out, &error), c.ok) << c.name;
        EXPECT_EQ(out, c.bytes) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Both output pointers may be null when the caller wants the verdict alone.
    EXPECT_TRUE(crypto::DecodeHexBytes("00", nullptr, nullptr));
}

TEST(CryptoHelpers, EncodeHexBytes) {
    QString out("stale"), error("stale");
    // Encoding nothing is a failure, not an empty success, and it still clears the old output.
    EXPECT_FALSE(crypto::EncodeHexBytes({}, &out, &error));
    EXPECT_EQ(out, "");
    EXPECT_EQ(error, "bytes empty");
    EXPECT_TRUE(crypto::EncodeHexBytes(QByteArray("\xab\x01", 2), &out, &error));
    EXPECT_EQ(out, "ab01");
    EXPECT_EQ(error, "");
}

TEST(CryptoHelpers, GenerateKeyPairGivesFreshLowercaseHexPairs) {
    const crypto::KeyPair a = crypto::GenerateKeyPair();
    const crypto::KeyPair b = crypto::GenerateKeyPair();
    // Two digits per byte: 64 digits are a 32-byte private key, 128 a 64-byte public key.
    EXPECT_EQ(a.private_key.size(), 64);
    EXPECT_EQ(a.public_key.size(), 128);
    EXPECT_TRUE(is_lower_hex(a.private_key) && is_lower_hex(a.public_key));
    EXPECT_NE(a.private_key, b.private_key);
    EXPECT_NE(a.public_key, b.public_key);
}

class ApproveSign : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test signs with a new pair
    // while the hash stays fixed.
    crypto::KeyPair pair_ = crypto::GenerateKeyPair();
    const QString hash_ = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
};

TEST_F(ApproveSign, SignatureVerifiesWithPrefixesAndBlanks) {
    QString sig("stale"), error("stale");
    ASSERT_TRUE(crypto::BuildApproveSign(pair_.private_key, hash_, &sig, &error))
        << error.toStdString();
    // 130 digits are the 65 bytes of a signature.
    EXPECT_EQ(sig.size(), 130);
    EXPECT_TRUE(is_lower_hex(sig));
    EXPECT_EQ(error, "");

    EXPECT_TRUE(crypto::VerifyApproveSign(pair_.public_key, hash_, sig, &error));
    // The three inputs are normalised alike: blanks, either prefix case and upper-case digits must
    // not change the bytes that are verified.
    EXPECT_TRUE(crypto::VerifyApproveSign(" 0x" + pair_.public_key + " ", "0X" + hash_.toUpper(),
                                          "\t0x" + sig, &error));
    EXPECT_EQ(error, "");

    // Same key, same hash: the same signature.
    QString again;
    ASSERT_TRUE(crypto::BuildApproveSign("0x" + pair_.private_key, hash_, &again, nullptr));
    EXPECT_EQ(again, sig);
}

TEST_F(ApproveSign, FailuresCarryTheirTexts) {
    QString sig;
    ASSERT_TRUE(crypto::BuildApproveSign(pair_.private_key, hash_, &sig, nullptr));
    // The hash starts with 9, so putting 0 there gives a different hash that is still valid hex of
    // the same length.
    const QString other_hash = QString(hash_).replace(0, 1, "0");
    const crypto::KeyPair other = crypto::GenerateKeyPair();

    struct Case {
        const char* name;
        QString pub, hash, sign;
        const char* error;
    };
    // The rows also fix the order of the checks. "zz" + sig is two digits too long, yet the bad
    // digit is reported, not the length. A lone "a" decodes to nothing here, whereas signing
    // reports an odd length. sig.left(128) is 64 bytes instead of 65 and has a text of its own; a
    // 63-byte public key has none and counts as a failed verification.
    const std::vector<Case> cases = {
        {"no_public_key", " ", hash_, sig, "publicKey empty"},
        {"no_hash", pair_.public_key, "0x", sig, "fileHash empty"},
        {"no_signature", pair_.public_key, hash_, "", "approveSign empty"},
        {"bad_digit", pair_.public_key, hash_, "zz" + sig, "invalid hex string"},
        {"decodes_to_nothing", "a", hash_, sig, "hex decode produced empty bytes"},
        {"signature_one_byte_short", pair_.public_key, hash_, sig.left(128),
         "unexpected signature length"},
        {"other_hash", pair_.public_key, other_hash, sig, "signature verification failed"},
        {"other_key", other.public_key, hash_, sig, "signature verification failed"},
        {"public_key_63_bytes", pair_.public_key.left(126), hash_, sig,
         "signature verification failed"},
    };
    for (const Case& c : cases) {
        QString error("stale");
        EXPECT_FALSE(crypto::VerifyApproveSign(c.pub, c.hash, c.sign, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }

    struct SignCase {
        const char* name;
        QString key, hash;
        const char* error;
    };
    // 63 digits fail in the hex decoding. 62 digits decode cleanly to 31 bytes, so that key gets
    // as far as the pack, whose exception text comes back as the error.
    const std::vector<SignCase> sign_cases = {
        {"no_key", "", hash_, "privateKey empty"},
        {"no_hash", pair_.private_key, " ", "fileHash empty"},
        {"odd_key", pair_.private_key.left(63), hash_, "hex text length must be even"},
        {"bad_hash", pair_.private_key, "zz", "invalid hex string"},
        {"short_key", pair_.private_key.left(62), hash_, "lantern lib sig_message fail"},
    };
    for (const SignCase& c : sign_cases) {
        QString out("stale"), error;
        EXPECT_FALSE(crypto::BuildApproveSign(c.key, c.hash, &out, &error)) << c.name;
        EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(AuthUserIdEncryption, RoundTripAndLayout) {
    const QByteArray secret =
        QByteArray::fromHex("1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988");
    QString text("stale"), error("stale");
    ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(secret, "user-1DOMAIN", &text, &error));
    EXPECT_EQ(error, "");
    // Encryption adds 92 bytes to the plaintext: 32 bytes of secret become 124 before base64.
    EXPECT_EQ(QByteArray::fromBase64(text.toLatin1()).size(), secret.size() + 92);

    // The id is trimmed before the key is derived from it, so both spellings open the same text.
    for (const QString& id : {QString("user-1DOMAIN"), QString("  user-1DOMAIN\n")}) {
        QByteArray back("stale");
        EXPECT_TRUE(crypto::DecryptBytesForAuthUserId(text, id, &back, &error));
        EXPECT_EQ(back, secret);
    }
    // Characters outside the base64 alphabet are skipped.
    QByteArray back;
    EXPECT_TRUE(crypto::DecryptBytesForAuthUserId(text + "\n", "user-1DOMAIN", &back, nullptr));
    EXPECT_EQ(back, secret);
}

TEST(AuthUserIdEncryption, FailuresCarryTheirTexts) {
    QString text;
    ASSERT_TRUE(crypto::EncryptBytesForAuthUserId("k", "u1", &text, nullptr));
    // Both are valid base64, so they pass the decoding and fail on their size. Each is under the
    // 92 bytes of an empty message, but 8 is also too short for the size calculation and gets the
    // other text.
    const QString fifty = QString::fromLatin1(QByteArray(50, '\x01').toBase64());
    const QString eight = QString::fromLatin1(QByteArray(8, '\x01').toBase64());
    // An ECC message of an empty plaintext for the key of "u1", made through the pack directly.
    const QString exactly_92 = [] {
        auto pack = std::make_shared<tessel::default_crypto_pack>();
        const QByteArray id = QByteArray("u1");
        // The private key of a user is the hash of the id's bytes. This must match the derivation
        // in the helpers, or the "empty_plaintext" row would fail as a wrong key instead. The 2 is
        // the length of "u1" and has to follow any change of the id.
        const raw secret = tessel::hash_256(
            pack.get(), raw(reinterpret_cast<const unsigned char*>(id.constData()), 2));
        // EncryptBytesForAuthUserId refuses an empty plaintext, so such a message can't be made
        // through it.
        const raw message = tessel::ecc_encrypt(pack.get(), raw(),
                                                pack->gen_ecc_public_key_from_private_key(secret));
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(message.data()),
                                              static_cast<qsizetype>(message.size()))
                                       .toBase64());
    }();

    struct Case {
        const char* name;
        QString text, id;
        const char* error;
    };
    // "***" holds no base64 character at all, so it decodes to nothing. For "u2" the derived key
    // differs and the pack's decryption fails.
    const std::vector<Case> cases = {
        {"no_ciphertext", "", "u1", "ciphertext empty"},
        {"no_user", text, "  ", "authUserId empty"},
        {"not_base64", "***", "u1", "base64 decode failed"},
        {"other_user", text, "u2", "lantern lib ecc_decrypt fail"},
        {"fifty_bytes", fifty, "u1", "lantern lib ecc_decrypt fail"},
        {"eight_bytes", eight, "u1", "invalid cipher size"},
        {"empty_plaintext", exactly_92, "u1", "ecc_decrypt returned empty result"},
    };
    for (const Case& c : cases) {
        QByteArray out("stale");
        QString error;
        EXPECT_FALSE(crypto::DecryptBytesForAuthUserId(c.text, c.id, &out, &error)) << c.name;
        EXPECT_TRUE(out.isEmpty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }

    QString out("stale"), error;
    EXPECT_FALSE(crypto::EncryptBytesForAuthUserId({}, "u1", &out, &error));
    EXPECT_EQ(error, "plaintext empty");
    EXPECT_EQ(out, "");
    // An id of blanks alone is empty once trimmed.
    EXPECT_FALSE(crypto::EncryptBytesForAuthUserId("x", " \t", &out, &error));
    EXPECT_EQ(error, "authUserId empty");
}

TEST(SealedTargetPath, FreeNamesBesideTheSourceOrInATargetFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString d = tmp.path() + "/d";
    const QString out = tmp.path() + "/out";
    // The out folder has to exist: an existing directory is taken as the place for the file, while
    // a path such as out/x.bin, which does not exist, is taken as the file itself.
    ASSERT_TRUE(QDir().mkpath(d) && QDir().mkpath(out));
    const QString source = d + "/a.pdf";

    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, ""), d + "/a.pdf.sealed");
    EXPECT_EQ(crypto::ResolveSealedTargetPath(" " + source + " ", " "), d + "/a.pdf.sealed");
    // The temporary QFile creates an empty file and closes it at the end of the statement; its
    // presence is enough to take the name.
    QFile(d + "/a.pdf.sealed").open(QIODevice::WriteOnly);
    // The number goes before the .sealed ending and starts at 1.
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, ""), d + "/a.pdf (1).sealed");
    QDir().mkpath(d + "/a.pdf (1).sealed");  // a directory takes the name too
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, ""), d + "/a.pdf (2).sealed");

    // Names are checked in the folder the result goes to, so the ones taken beside the source add
    // no number here.
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, out), out + "/a.pdf.sealed");
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, out + "//"), out + "/a.pdf.sealed");
    // A full target path is kept as given, without the .sealed ending.
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, out + "/x.bin"), out + "/x.bin");
    // The "sub" folder does not exist; the path is tidied as text.
    EXPECT_EQ(crypto::ResolveSealedTargetPath(source, out + "/sub/../x.bin"), out + "/x.bin");
    // With no file name in the source there is nothing to name the target after, and the empty
    // result is the failure signal.
    EXPECT_EQ(crypto::ResolveSealedTargetPath(d + "/", ""), "");
    EXPECT_EQ(crypto::ResolveSealedTargetPath("  ", out), "");
}

}  // namespace
