/*
 * Compares the project's Keccak-256 code with Qt's implementation, which serves as the independent
 * reference. One test fixes the digest of the empty message, and the others cover lengths around
 * the block size, a long message fed in uneven pieces, and the prefixed message digest. Inputs
 * come from a seeded pattern, so a failing size can be run again with the same bytes.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "keccak/sha3.h"
#include "tessel/eth_hash.h"

namespace {

using tessel_test::byte_vector;

// Keccak_256 is chosen over Qt's SHA-3 variant because the two pad the message differently and so
// give different digests for the same input.
byte_vector qt_keccak(const std::uint8_t* data, std::size_t size) {
    const QByteArray d = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        QCryptographicHash::Keccak_256);
    return byte_vector(d.begin(), d.end());
}
byte_vector qt_keccak(const byte_vector& v) {
    return qt_keccak(v.data(), v.size());
}

byte_vector ours(const byte_vector& v) {
    byte_vector out(32);
    EXPECT_EQ(
        tessel::eth_hash::hash_256(v.data(), static_cast<std::uint32_t>(v.size()), out.data()), 0u);
    return out;
}

TEST(EthHash, EmptyMessageIsTheKnownDigest) {
    EXPECT_EQ(tessel_test::to_hex(ours({})),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(EthHash, MatchesQtKeccakAroundTheRateBoundary) {
    // The rate is 136 bytes: one short of it, exactly it (padding spills into a second block),
    // one over, and several multiples with their neighbours.
    for (std::size_t size :
         {1u, 7u, 8u, 9u, 135u, 136u, 137u, 271u, 272u, 273u, 1360u, 1361u, 4095u, 65536u}) {
        const byte_vector data = tessel_test::pattern(size, static_cast<std::uint32_t>(size));
        EXPECT_EQ(ours(data), qt_keccak(data)) << "size " << size;
    }
}

TEST(EthHash, LongMessageInOddPiecesEqualsOneCall) {
    const byte_vector data = tessel_test::pattern(300007, 7);
    const byte_vector expected = qt_keccak(data);
    EXPECT_EQ(ours(data), expected);

    // Pieces of 1, 7, 200 and a few odd lengths, starting at unaligned offsets.
    const std::size_t pieces[] = {1, 7, 200, 3, 136, 13, 4097, 65};
    sha3_context ctx;
    sha3_Init256(&ctx);
    // Without this flag the context would finish with SHA-3 padding and the digest would not
    // match. It is set after the init call and before any data goes in.
    sha3_SetFlags(&ctx, SHA3_FLAGS_KECCAK);
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < data.size(); ++i) {
        // The eight sizes add up to 4522, so 66 rounds cover 298452 bytes. The next six pieces
        // take 360 more, and the 4097 piece is then cut to the 1195 bytes that remain.
        const std::size_t n = std::min(pieces[i % std::size(pieces)], data.size() - offset);
        sha3_Update(&ctx, data.data() + offset, n);
        offset += n;
    }
    const auto* digest = static_cast<const std::uint8_t*>(sha3_Finalize(&ctx));
    EXPECT_EQ(byte_vector(digest, digest + 32), expected);
}

TEST(EthHash, MessageDigestHashesTheSignedMessagePrefixAndTheMessageHash) {
    for (std::size_t size : {0u, 32u, 100u}) {
        const byte_vector msg = tessel_test::pattern(size, 3);
        // The literal is split after \x19 because the E that follows is a hex digit and would be
        // read as part of the escape. The 32 in the text is the length of the inner hash, so the
        // prefix stays the same for all three message sizes.
        const std::string prefix = std::string("\x19") + "Ethereum Signed Message:\n32";
        ASSERT_EQ(prefix.size(), 28u);
        byte_vector inner(prefix.begin(), prefix.end());
        const byte_vector h1 = qt_keccak(msg);
        inner.insert(inner.end(), h1.begin(), h1.end());

        byte_vector out(32);
        EXPECT_EQ(tessel::eth_hash::msg_hash(msg.data(), static_cast<std::uint32_t>(msg.size()),
                                             out.data(), 0),
                  0u);
        EXPECT_EQ(out, qt_keccak(inner)) << "size " << size;
    }
}

}  // namespace
