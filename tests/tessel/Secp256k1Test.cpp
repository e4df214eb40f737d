/*
 * Exercises secp256k1 key derivation, signing and verification through caller-sized buffers and
 * numeric statuses, where 0 means success. Small helpers create a key pair, sign a SHA-256 digest
 * and verify it, passing the real vector sizes on so that wrongly sized input reaches the library
 * unchanged. The fixed tests compare exact statuses for good, altered and malformed input. The
 * vector tests bring each published signature to 32-byte r and 32-byte s, append a recovery byte
 * and compare acceptance with the result the file records.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "tessel/secp256k1.h"
#include "tessel/status.h"

namespace {

using tessel::secp256k1;
using tessel_test::byte_vector;
using tessel_test::from_hex;

// Half the group order: s above it is the upper half that verification refuses.
const byte_vector kHalfOrder =
    from_hex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");

byte_vector sha256(const byte_vector& v) {
    const QByteArray d = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size())),
        QCryptographicHash::Sha256);
    return byte_vector(d.begin(), d.end());
}

// The buffer sizes match the lengths passed to the library: a 32-byte scalar and a 64-byte X || Y
// point without a prefix byte.
struct KeyPair {
    byte_vector secret = byte_vector(32);
    byte_vector pub = byte_vector(64);
};

KeyPair new_key_pair() {
    KeyPair kp;
    // EXPECT is used because ASSERT returns without a value and so cannot compile in a function
    // that returns one. After a failure the caller goes on with the zero-filled buffers.
    EXPECT_EQ(secp256k1::gen_private_key(32, kp.secret.data()), 0u);
    EXPECT_EQ(secp256k1::generate_pkey_from_skey(kp.secret.data(), 32, kp.pub.data(), 64), 0u);
    return kp;
}

byte_vector sign(const KeyPair& kp, const byte_vector& digest) {
    // Layout of the 65 bytes: r in 0 to 31, s in 32 to 63, v in 64.
    byte_vector sig(65);
    EXPECT_EQ(secp256k1::sign_message(kp.secret.data(), 32, digest.data(),
                                      static_cast<std::uint32_t>(digest.size()), sig.data(), 65),
              0u);
    return sig;
}

std::uint32_t verify(const byte_vector& digest, const byte_vector& sig, const byte_vector& pub) {
    return secp256k1::verify_signature(digest.data(), static_cast<std::uint32_t>(digest.size()),
                                       sig.data(), static_cast<std::uint32_t>(sig.size()),
                                       pub.data(), static_cast<std::uint32_t>(pub.size()));
}

TEST(Secp256k1, SecretKeyOneGivesTheGeneratorBigEndian) {
    byte_vector one(32, 0);
    // Scalars are big-endian, so the value 1 sits in the last byte. One times the generator is the
    // generator itself, which gives a fixed expected key.
    one[31] = 1;
    byte_vector pub(64);
    ASSERT_EQ(secp256k1::generate_pkey_from_skey(one.data(), 32, pub.data(), 64), 0u);
    EXPECT_EQ(tessel_test::to_hex(pub),
              "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
              "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");

    // change_pubkey_endian reverses each coordinate, and is its own inverse.
    byte_vector swapped = pub;
    tessel::change_pubkey_endian(swapped.data(), swapped.size());
    // Walking backwards from rbegin() + 32 starts at byte 31, so pub[0] is compared with
    // swapped[31]. The next check starts at byte 63 and pairs pub[32] with it. X and Y therefore
    // keep their places while their bytes turn round.
    EXPECT_TRUE(std::equal(pub.begin(), pub.begin() + 32, swapped.rbegin() + 32));
    EXPECT_TRUE(std::equal(pub.begin() + 32, pub.end(), swapped.rbegin()));
    tessel::change_pubkey_endian(swapped.data(), swapped.size());
    EXPECT_EQ(swapped, pub);
}

TEST(Secp256k1, PublicKeyDerivationRefusesInvalidSecretKeys) {
    // Valid scalars run from 1 to the order minus 1, so zero and the order are the nearest refused
    // values at each end.
    const byte_vector zero(32, 0);
    const byte_vector order =
        from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    byte_vector pub(64, 0xEE);
    EXPECT_EQ(secp256k1::generate_pkey_from_skey(zero.data(), 32, pub.data(), 64),
              tessel::status::public_key_derivation);
    EXPECT_EQ(secp256k1::generate_pkey_from_skey(order.data(), 32, pub.data(), 64),
              tessel::status::public_key_derivation);
    // A wrong length shares the status of an out-of-range scalar, while a null key pointer has a
    // status of its own.
    EXPECT_EQ(secp256k1::generate_pkey_from_skey(order.data(), 31, pub.data(), 64),
              tessel::status::public_key_derivation);
    EXPECT_EQ(secp256k1::generate_pkey_from_skey(nullptr, 32, pub.data(), 64),
              tessel::status::no_context_or_key);
}

TEST(Secp256k1, GeneratedKeysDifferAndSignaturesRoundTrip) {
    const KeyPair a = new_key_pair();
    const KeyPair b = new_key_pair();
    EXPECT_NE(a.secret, b.secret);
    EXPECT_EQ(secp256k1::get_signature_size(), 65u);

    const byte_vector digest = sha256(tessel_test::pattern(50));
    const byte_vector sig = sign(a, digest);
    // v is 27 plus a recovery id from 0 to 3, hence the range 27 to 30.
    EXPECT_GE(sig[64], 27);
    EXPECT_LE(sig[64], 30);
    EXPECT_EQ(verify(digest, sig, a.pub), 0u);
    // The other key is well formed, so parsing succeeds and the failure must come from the
    // signature check, not as sign_or_parse.
    EXPECT_EQ(verify(digest, sig, b.pub), tessel::status::bad_signature);
    EXPECT_EQ(sign(a, digest), sig) << "the nonce is deterministic";
}

TEST(Secp256k1, ChangedSignatureOrDigestDoesNotVerify) {
    const KeyPair kp = new_key_pair();
    const byte_vector digest = sha256(tessel_test::pattern(10, 9));
    const byte_vector sig = sign(kp, digest);
    // The loop covers r and s but leaves out v at index 64, since any v from 27 to 30 checks
    // alike. Flipping its low bit would turn 28 into 29 and still verify, while 27 would become 26
    // and be refused.
    for (std::size_t i = 0; i < 64; ++i) {
        byte_vector bad = sig;
        bad[i] ^= 0x01;
        const std::uint32_t rc = verify(digest, bad, kp.pub);
        // A flipped bit normally leaves a number in range that fails the check, but it can also
        // push r or s up to the group order, which is refused while parsing. The key is random, so
        // both statuses have to be accepted.
        EXPECT_TRUE(rc == tessel::status::bad_signature || rc == tessel::status::sign_or_parse)
            << "byte " << i << " rc " << rc;
    }
    for (std::size_t i = 0; i < 32; ++i) {
        byte_vector bad = digest;
        bad[i] ^= 0x80;
        // Any 32-byte value is an acceptable digest, so here there is just one possible status.
        EXPECT_EQ(verify(bad, sig, kp.pub), tessel::status::bad_signature) << "byte " << i;
    }
}

TEST(Secp256k1, MalformedInputsGiveStatusesNeverAnAbort) {
    const KeyPair kp = new_key_pair();
    const byte_vector digest = sha256({});
    const byte_vector sig = sign(kp, digest);

    // The members stand in the order of verify's parameters, and the initialisers below rely on
    // that order.
    struct Case {
        const char* name;
        byte_vector digest, sig, pub;
        std::uint32_t want;
    };
    // Works on a copy, so the genuine signature stays intact for the other cases.
    auto with_v = [&](std::uint8_t v) {
        byte_vector s = sig;
        s[64] = v;
        return s;
    };
    byte_vector pub65 = kp.pub;
    pub65.push_back(0);
    // Each row spoils one of the three inputs and keeps the other two genuine, so the status can
    // be traced to that input. 26 and 31 lie just outside the accepted 27 to 30, and 0 shows that
    // a bare recovery id is refused. The all-zero key has the right length but is no curve point:
    // y² = x³ + 7 does not hold at x = 0, y = 0.
    const std::vector<Case> cases = {
        {"v26", digest, with_v(26), kp.pub, tessel::status::sign_or_parse},
        {"v31", digest, with_v(31), kp.pub, tessel::status::sign_or_parse},
        {"v0", digest, with_v(0), kp.pub, tessel::status::sign_or_parse},
        {"v255", digest, with_v(255), kp.pub, tessel::status::sign_or_parse},
        {"sig64", digest, byte_vector(sig.begin(), sig.end() - 1), kp.pub,
         tessel::status::sign_or_parse},
        {"pub63", digest, sig, byte_vector(kp.pub.begin(), kp.pub.end() - 1),
         tessel::status::sign_or_parse},
        {"pub65", digest, sig, pub65, tessel::status::sign_or_parse},
        {"pub_zero", digest, sig, byte_vector(64, 0), tessel::status::sign_or_parse},
        {"digest31", byte_vector(31, 1), sig, kp.pub, tessel::status::verify_digest_size},
        {"r_overflow", digest,
         [&] {
             byte_vector s = sig;
             // 32 bytes of 0xFF exceed the group order, so r is out of range while s stays
             // genuine.
             std::fill(s.begin(), s.begin() + 32, 0xFF);
             return s;
         }(),
         kp.pub, tessel::status::sign_or_parse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify(c.digest, c.sig, c.pub), c.want) << c.name;
    }

    byte_vector out(65);
    // Signing reports a wrong digest length with a different status from verification, whereas a
    // short or zero secret key falls under sign_or_parse.
    EXPECT_EQ(secp256k1::sign_message(kp.secret.data(), 32, digest.data(), 31, out.data(), 65),
              tessel::status::sign_digest_size);
    EXPECT_EQ(secp256k1::sign_message(kp.secret.data(), 31, digest.data(), 32, out.data(), 65),
              tessel::status::sign_or_parse);
    const byte_vector zero(32, 0);
    EXPECT_EQ(secp256k1::sign_message(zero.data(), 32, digest.data(), 32, out.data(), 65),
              tessel::status::sign_or_parse);
    EXPECT_EQ(secp256k1::sign_message(nullptr, 32, digest.data(), 32, out.data(), 65),
              tessel::status::no_context_or_key);
}

TEST(Secp256k1, ContextIsCreatedOnceAcrossThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so no reallocation can move the slots while they are
    // written. Each thread writes its own element and needs no lock.
    std::vector<const void*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop changes it while threads run; a reference could
        // make a thread write another's slot.
        threads.emplace_back([&, i] { seen[i] = tessel::init_secp256k1_context().get(); });
    }
    // The joins must come before the reads below, as they make the threads' writes visible here.
    for (auto& t : threads) {
        t.join();
    }
    // Needed beside the set check, because eight null pointers would also collapse to a set of
    // size 1.
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(tessel::context.get(), seen[0]);
}

// Public key of a vector group as the 64-byte X || Y form.
byte_vector group_public_key(const QJsonObject& group) {
    const byte_vector encoded =
        from_hex(tessel_test::text(group.value("publicKey").toObject(), "uncompressed"));
    EXPECT_EQ(encoded.size(), 65u);
    // 0x04 marks an uncompressed point. The library's 64-byte form has no such byte, so it is
    // dropped below.
    EXPECT_EQ(encoded[0], 0x04);
    return byte_vector(encoded.begin() + 1, encoded.end());
}

bool upper_half(const byte_vector& s) {
    // For big-endian numbers of equal length, byte order is numeric order. The comparison is
    // strict: s equal to half the order, ending in 20a0, counts as lower, and one ending in 20a1
    // as upper.
    return std::lexicographical_compare(kHalfOrder.begin(), kHalfOrder.end(), s.begin(), s.end());
}

// r || s with v = 27 through verify_signature: the library never sees other encodings.
std::uint32_t verify_rs(const byte_vector& digest, const byte_vector& rs, const byte_vector& pub) {
    byte_vector sig = rs;
    // 27 is simply a value inside the accepted range. An rs that is not 64 bytes long is passed on
    // as it is, and the resulting size makes the library refuse it.
    sig.push_back(27);
    return verify(digest, sig, pub);
}

TEST(Secp256k1Vectors, P1363SignaturesVerifyExceptUpperHalfS) {
    int checked = 0;
    for (const auto& g : tessel_test::vector_groups("ecdsa_secp256k1_sha256_p1363_test.json")) {
        const QJsonObject group = g.toObject();
        const byte_vector pub = group_public_key(group);
        for (const auto& t : group.value("tests").toArray()) {
            const QJsonObject test = t.toObject();
            const byte_vector digest = sha256(from_hex(tessel_test::text(test, "msg")));
            const byte_vector rs = from_hex(tessel_test::text(test, "sig"));
            // A recoverable signature checks with any of the recovery ids 0 to 3 the same way.
            const bool valid = tessel_test::text(test, "result") == "valid";
            // These vectors count an upper-half s as valid, but the library refuses it, so the
            // expected result has to be narrowed here.
            const bool expect_ok =
                valid && rs.size() == 64 && !upper_half(byte_vector(rs.begin() + 32, rs.end()));
            const std::uint32_t rc = verify_rs(digest, rs, pub);
            EXPECT_EQ(rc == 0, expect_ok) << "tcId " << test.value("tcId").toInt() << " rc " << rc;
            // What remains here is a well-formed signature with upper-half s. It must fail in
            // verification, not in parsing.
            if (valid && !expect_ok && rs.size() == 64) {
                EXPECT_EQ(rc, tessel::status::bad_signature)
                    << "tcId " << test.value("tcId").toInt();
            }
            ++checked;
        }
    }
    // Guards against a file that loads but holds few tests, which would otherwise pass almost
    // unchecked.
    EXPECT_GT(checked, 200);
}

// Strict DER: SEQUENCE { INTEGER r, INTEGER s }, minimal lengths and integers, nothing after.
std::optional<byte_vector> strict_der_to_rs(const byte_vector& der) {
    std::size_t pos = 0;
    // Reads one length at pos and moves past it. 0x45 gives 69, and 0x81 0x90 gives 144, but 0x81
    // 0x45 is refused because 69 fits the one-byte form.
    auto read_len = [&](std::size_t& len) {
        if (pos >= der.size()) {
            return false;
        }
        const std::uint8_t b = der[pos++];
        if (b < 0x80) {
            len = b;
            return true;
        }
        if (b != 0x81 || pos >= der.size() || der[pos] < 0x80) {
            return false;  // longer forms are never minimal for these sizes
        }
        len = der[pos++];
        return true;
    };
    auto read_int = [&](byte_vector& out) {
        std::size_t len = 0;
        // The order of the conditions matters: each bounds check precedes its read, the tag is
        // consumed before the length, and len is used once read_len has set it.
        if (pos >= der.size() || der[pos++] != 0x02 || !read_len(len) || len == 0 ||
            pos + len > der.size()) {
            return false;
        }
        const std::uint8_t* p = der.data() + pos;
        // A set top bit means a negative number, so a positive one gets a leading zero just in
        // that case. 00 80 passes and 00 7f is refused, while a single 00 passes as the number
        // zero.
        if ((p[0] & 0x80) != 0 || (len > 1 && p[0] == 0 && (p[1] & 0x80) == 0)) {
            return false;  // negative or not minimal
        }
        byte_vector v(p, p + len);
        pos += len;
        // Drops the sign byte, so a 33-byte integer whose top bit needed one becomes 32 bytes.
        // Zero becomes empty and is padded back to 32 zero bytes below.
        while (!v.empty() && v.front() == 0) {
            v.erase(v.begin());
        }
        if (v.size() > 32) {
            return false;
        }
        // Pads on the left to keep the big-endian value: 01 becomes 31 zero bytes and then 01.
        out.assign(32 - v.size(), 0);
        out.insert(out.end(), v.begin(), v.end());
        return true;
    };
    std::size_t seq_len = 0;
    // The sequence length must reach exactly to the end of the input, which refuses both truncated
    // data and trailing bytes.
    if (der.empty() || der[pos++] != 0x30 || !read_len(seq_len) || pos + seq_len != der.size()) {
        return std::nullopt;
    }
    byte_vector r, s;
    // The last condition catches extra bytes inside the sequence after s, which the check of the
    // outer length lets through.
    if (!read_int(r) || !read_int(s) || pos != der.size()) {
        return std::nullopt;
    }
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

TEST(Secp256k1Vectors, BitcoinRulesIncludingLowerS) {
    int verified = 0;
    for (const auto& g : tessel_test::vector_groups("ecdsa_secp256k1_sha256_bitcoin_test.json")) {
        const QJsonObject group = g.toObject();
        const byte_vector pub = group_public_key(group);
        for (const auto& t : group.value("tests").toArray()) {
            const QJsonObject test = t.toObject();
            const bool valid = tessel_test::text(test, "result") == "valid";
            const auto rs = strict_der_to_rs(from_hex(tessel_test::text(test, "sig")));
            // A signature without a strict encoding cannot be turned into r || s, so it must be
            // one the file does not call valid. It does not count towards verified.
            if (!rs) {
                EXPECT_FALSE(valid) << "tcId " << test.value("tcId").toInt()
                                    << ": a valid signature failed the test's DER reader";
                continue;
            }
            const byte_vector digest = sha256(from_hex(tessel_test::text(test, "msg")));
            const std::uint32_t rc = verify_rs(digest, *rs, pub);
            // These vectors already treat an upper-half s as invalid, so the recorded result is
            // compared directly, without upper_half.
            EXPECT_EQ(rc == 0, valid) << "tcId " << test.value("tcId").toInt() << " rc " << rc;
            ++verified;
        }
    }
    EXPECT_GT(verified, 150);
}

}  // namespace
