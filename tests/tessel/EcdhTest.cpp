/*
 * Checks the secp256k1 key agreement against published test vectors, against itself and against a
 * separate hash of the shared point. The vector test cuts a bare X || Y key out of each encoded
 * public key, runs the agreement through shared_key, and rebuilds the expected 16-byte key with
 * sha256 and derive. The other tests use new key pairs, wrong sizes and invalid values, and call
 * the hash callback directly. The helpers hold no state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tessel/ecdh.h"
#include "tessel/fixed_labels.h"
#include "tessel/secp256k1.h"
#include "tessel/status.h"

namespace {

using tessel::secp256k1_ecdh_key;
using tessel_test::byte_vector;
using tessel_test::from_hex;

// SubjectPublicKeyInfo of a secp256k1 key (named curve) up to the uncompressed point's 0x04.
const std::string kNamedCurveSpki = "3056301006072a8648ce3d020106052b8104000a03420004";

byte_vector sha256(const byte_vector& v) {
    const QByteArray d = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size())),
        QCryptographicHash::Sha256);
    return byte_vector(d.begin(), d.end());
}

// Repeats the last step of the agreement with the fixed message label, so an expected key can be
// built from a known 32-byte secret. A nonzero return from derive_key fails the running test, but
// the buffer is still returned.
byte_vector derive(const byte_vector& secret) {
    byte_vector out(16);
    EXPECT_EQ(
        tessel::derive_key(secret.data(), secret.size(),
                           reinterpret_cast<const std::uint8_t*>(tessel::labels::message_label),
                           tessel::labels::message_label_size, out.data()),
        0);
    return out;
}

// Clears the key to 16 zero bytes before the call, so a key from an earlier call cannot pass for a
// new result. The status is returned unchecked because several callers expect a failure.
std::uint32_t shared_key(const byte_vector& skey, const byte_vector& pub, byte_vector& key) {
    key.assign(16, 0);
    return secp256k1_ecdh_key::ecdh_shared_key(skey.data(), static_cast<std::uint32_t>(skey.size()),
                                               pub.data(), static_cast<std::uint32_t>(pub.size()),
                                               key.data(), 16);
}

// Brings a big-endian scalar to exactly 32 bytes. A 33-byte value with a leading zero loses that
// zero, and a 31-byte value gains one in front. The value itself must fit in 32 bytes, since the
// padding count 32 - v.size() is unsigned.
byte_vector scalar32(const std::string& hex) {
    byte_vector v = from_hex(hex);
    while (v.size() > 32 && v.front() == 0) {
        v.erase(v.begin());
    }
    v.insert(v.begin(), 32 - v.size(), 0);
    return v;
}

TEST(EcdhVectors, SharedXDrivesTheKeyAndInvalidPointsAreRefused) {
    int valid = 0;
    int refused = 0;
    for (const auto& g : tessel_test::vector_groups("ecdh_secp256k1_test.json")) {
        for (const auto& t : g.toObject().value("tests").toArray()) {
            const QJsonObject test = t.toObject();
            const std::string spki = tessel_test::text(test, "public");
            // The prefix is 48 hex digits and X || Y is another 128, so only strings of 176 digits
            // with this exact prefix go on.
            if (spki.size() != kNamedCurveSpki.size() + 128 ||
                spki.compare(0, kNamedCurveSpki.size(), kNamedCurveSpki) != 0) {
                continue;  // other encodings: our keys are always a bare X || Y
            }
            const int id = test.value("tcId").toInt();
            const byte_vector pub = from_hex(spki.substr(kNamedCurveSpki.size()));
            const byte_vector skey = scalar32(tessel_test::text(test, "private"));
            const std::string result = tessel_test::text(test, "result");
            byte_vector key;
            const std::uint32_t rc = shared_key(skey, pub, key);
            if (result == "acceptable") {
                continue;  // damaged encodings of the key, outside our bare X || Y form
            }
            if (result == "invalid") {
                EXPECT_EQ(rc, tessel::status::ecdh_failed) << "tcId " << id;
                ++refused;
                continue;
            }
            ASSERT_EQ(rc, 0u) << "tcId " << id;
            // The secret is SHA-256 of the compressed shared point; the vector gives its x.
            const byte_vector x = from_hex(tessel_test::text(test, "shared"));
            // The vector gives x but not the parity of y, which picks the 0x02 or 0x03 prefix. A
            // match with either candidate is therefore accepted.
            byte_vector even{0x02}, odd{0x03};
            even.insert(even.end(), x.begin(), x.end());
            odd.insert(odd.end(), x.begin(), x.end());
            EXPECT_TRUE(key == derive(sha256(even)) || key == derive(sha256(odd))) << "tcId " << id;
            ++valid;
        }
    }
    // The counts keep the loop honest: if the filter above skipped too much, the checks inside it
    // would pass without testing anything.
    EXPECT_GT(valid, 400);
    EXPECT_EQ(refused, 18);
}

TEST(Ecdh, BothSidesAgreeAndSizesAreChecked) {
    byte_vector a(32), b(32), pa(64), pb(64);
    ASSERT_EQ(tessel::secp256k1::gen_private_key(32, a.data()), 0u);
    ASSERT_EQ(tessel::secp256k1::gen_private_key(32, b.data()), 0u);
    ASSERT_EQ(tessel::secp256k1::generate_pkey_from_skey(a.data(), 32, pa.data(), 64), 0u);
    ASSERT_EQ(tessel::secp256k1::generate_pkey_from_skey(b.data(), 32, pb.data(), 64), 0u);
    byte_vector kab, kba;
    ASSERT_EQ(shared_key(a, pb, kab), 0u);
    ASSERT_EQ(shared_key(b, pa, kba), 0u);
    EXPECT_EQ(kab, kba);

    byte_vector key;
    EXPECT_EQ(shared_key(byte_vector(a.begin(), a.end() - 1), pb, key),
              tessel::status::ecdh_secret_key_size);
    EXPECT_EQ(shared_key(a, byte_vector(pb.begin(), pb.end() - 1), key),
              tessel::status::ecdh_public_key_size);
    // The point (0, 0) has the right size but does not satisfy y² = x³ + 7, so it gets past the
    // size check and fails in the agreement.
    EXPECT_EQ(shared_key(a, byte_vector(64, 0), key), tessel::status::ecdh_failed);
    EXPECT_EQ(shared_key(byte_vector(32, 0), pb, key), tessel::status::ecdh_failed)
        << "a zero secret key is no scalar";
    byte_vector out15(15);
    EXPECT_EQ(secp256k1_ecdh_key::ecdh_shared_key(a.data(), 32, pb.data(), 64, out15.data(), 15),
              tessel::status::symmetric_key_size);
}

TEST(Ecdh, HashCallbackUsesTheCompressedPoint) {
    const byte_vector x = tessel_test::pattern(32, 1);
    byte_vector y = tessel_test::pattern(32, 2);
    for (std::uint8_t parity : {0, 1}) {
        // Only the lowest bit of the last byte of y changes between rounds. In big-endian order
        // that bit is the parity, so round 0 expects prefix 0x02 and round 1 expects 0x03.
        y[31] = static_cast<std::uint8_t>((y[31] & 0xFE) | parity);
        byte_vector out(32);
        EXPECT_EQ(tessel::ecdh_hash_function_sha256(out.data(), x.data(), y.data(), nullptr), 1);
        byte_vector compressed{static_cast<std::uint8_t>(0x02 + parity)};
        compressed.insert(compressed.end(), x.begin(), x.end());
        EXPECT_EQ(out, sha256(compressed));
    }
}

}  // namespace
