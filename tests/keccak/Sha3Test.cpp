// The Keccak/SHA-3 functions (built into vesta_common and tessel_vadeda alike), checked against
// Qt's independent implementation.
#include "keccak/sha3.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cstring>
#include <vector>

namespace {

// Byte i is (i * 131 + 7) mod 256, so the data starts 7, 138, 13. As 131 is odd, all 256 values
// occur before the pattern repeats, and neighbouring hash blocks differ, so a swapped or skipped
// block changes the digest.
QByteArray Input(std::size_t length) {
    QByteArray data(static_cast<qsizetype>(length), '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

// One-shot hash into a buffer of exactly bits / 8 bytes, 32 for 256 bits. A non-zero return is
// recorded as a test failure but does not stop the caller, which then compares whatever the buffer
// holds.
QByteArray Digest(unsigned bits, unsigned flags, const QByteArray& data) {
    QByteArray out(static_cast<qsizetype>(bits / 8), '\0');
    EXPECT_EQ(sha3_HashBuffer(bits, flags, data.constData(), static_cast<uint32_t>(data.size()),
                              out.data(), static_cast<uint32_t>(out.size())),
              0);
    return out;
}

TEST(Sha3, MatchesQtAcrossRateBoundaries) {
    struct Variant {
        unsigned bits;
        unsigned flags;
        QCryptographicHash::Algorithm qt;
        std::size_t rate;
    };
    // The rate is the 200-byte Keccak state less twice the digest size: 200 - 2 * 32 = 136, 200 -
    // 2 * 48 = 104, 200 - 2 * 64 = 72.
    const Variant variants[] = {
        {256, SHA3_FLAGS_KECCAK, QCryptographicHash::Keccak_256, 136},
        {384, SHA3_FLAGS_KECCAK, QCryptographicHash::Keccak_384, 104},
        {512, SHA3_FLAGS_KECCAK, QCryptographicHash::Keccak_512, 72},
        {256, SHA3_FLAGS_NONE, QCryptographicHash::Sha3_256, 136},
        {384, SHA3_FLAGS_NONE, QCryptographicHash::Sha3_384, 104},
        {512, SHA3_FLAGS_NONE, QCryptographicHash::Sha3_512, 72},
    };
    for (const Variant& v : variants) {
        // Lengths 7 and 8 lie on either side of a full 64-bit word. At rate - 1 a single byte is
        // left for all the padding; at rate and 2 * rate the data fills its blocks, so the padding
        // needs a block of its own.
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                   v.rate - 1, v.rate, v.rate + 1, 2 * v.rate, std::size_t{1000}}) {
            const QByteArray data = Input(length);
            EXPECT_EQ(Digest(v.bits, v.flags, data).toHex(),
                      QCryptographicHash::hash(data, v.qt).toHex())
                << v.bits << " flags " << v.flags << " length " << length;
        }
    }
}

TEST(Sha3, KeccakOfEmptyInputIsNotSha3) {
    // Both variants share the permutation and differ in the padding bits, so even empty input must
    // give different digests. The literals pin them without relying on Qt.
    EXPECT_EQ(Digest(256, SHA3_FLAGS_KECCAK, {}).toHex(),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(Digest(256, SHA3_FLAGS_NONE, {}).toHex(),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(Sha3, PiecewiseAndUnalignedUpdatesEqualOneUpdate) {
    const QByteArray data = Input(1031);
    const QByteArray whole = Digest(256, SHA3_FLAGS_KECCAK, data);
    for (std::size_t offset : {0, 1, 3}) {
        // Copy to an odd address so that word reads are unaligned.
        std::vector<unsigned char> buffer(data.size() + offset);
        std::memcpy(buffer.data() + offset, data.constData(), data.size());
        const unsigned char* p = buffer.data() + offset;

        sha3_context ctx;
        sha3_Init256(&ctx);
        EXPECT_EQ(sha3_SetFlags(&ctx, SHA3_FLAGS_KECCAK), 1u);
        const std::size_t pieces[] = {1, 7, 200};
        std::size_t done = 0;
        // The pieces cycle through 1, 7 and 200 bytes: the first two end on an 8-byte word, and
        // the third spans more than one 136-byte block. Four cycles take 832 bytes, then 1 and 7
        // make 840, so std::min cuts the last piece to 191.
        for (int i = 0; done < static_cast<std::size_t>(data.size()); ++i) {
            const std::size_t n =
                std::min(pieces[i % 3], static_cast<std::size_t>(data.size()) - done);
            sha3_Update(&ctx, p + done, n);
            // An empty update between pieces must leave the state as it was.
            sha3_Update(&ctx, p + done, 0);
            done += n;
        }
        const QByteArray digest(static_cast<const char*>(sha3_Finalize(&ctx)), 32);
        EXPECT_EQ(digest.toHex(), whole.toHex()) << "offset " << offset;
    }
}

TEST(Sha3, RejectsUnsupportedSizesAndFlags) {
    sha3_context ctx;
    // A recognisable fill shows whether the refused sha3_Init wrote to the context.
    std::memset(&ctx, 0xAB, sizeof ctx);
    EXPECT_EQ(sha3_Init(&ctx, 224), 1);
    EXPECT_EQ(ctx.capacity_words, 0xABABABABu);  // untouched
    for (unsigned bits : {256u, 384u, 512u}) {
        EXPECT_EQ(sha3_Init(&ctx, bits), 0);
        // The capacity is twice the digest, counted in 64-bit words: 8, 12 and 16 for the three
        // sizes.
        EXPECT_EQ(ctx.capacity_words, 2 * bits / 64);
    }
    // 6 is binary 110, with bit 0 clear, so no flag is accepted; 3 is binary 11 and yields 1. The
    // accepted flag is kept inside capacity_words, hence the masks.
    EXPECT_EQ(sha3_SetFlags(&ctx, 6u), 0u);  // only bit 0 counts
    EXPECT_EQ(ctx.capacity_words & SHA3_KECCAK_FLAG, 0u);
    EXPECT_EQ(sha3_SetFlags(&ctx, 3u), 1u);
    EXPECT_EQ(ctx.capacity_words & SHA3_KECCAK_FLAG, SHA3_KECCAK_FLAG);

    unsigned char out[32];
    std::memset(out, 0x5A, sizeof out);
    // Unlike sha3_SetFlags, which ignores the extra bits, the one-shot call refuses them, and a
    // refusal must leave the output alone.
    EXPECT_EQ(sha3_HashBuffer(256, 2, "abc", 3, out, 32), 1);
    EXPECT_EQ(sha3_HashBuffer(224, 0, "abc", 3, out, 32), 1);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0x5A);
}

TEST(Sha3, ShortOutputGetsTheDigestPrefix) {
    const QByteArray data = Input(50);
    const QByteArray full = Digest(256, SHA3_FLAGS_KECCAK, data);
    unsigned char out[32];
    std::memset(out, 0x5A, sizeof out);
    // The output size caps the copy: 16 of the 32 digest bytes arrive and the fill beyond them
    // survives.
    ASSERT_EQ(sha3_HashBuffer(256, 1, data.constData(), 50, out, 16), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 16), full.left(16));
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(out[i], 0x5A);
    // A longer output buffer receives only the digest.
    unsigned char wide[80];
    std::memset(wide, 0x5A, sizeof wide);
    ASSERT_EQ(sha3_HashBuffer(512, 0, data.constData(), 50, wide, sizeof wide), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(wide), 64),
              QCryptographicHash::hash(data, QCryptographicHash::Sha3_512));
    for (int i = 64; i < 80; ++i)
        EXPECT_EQ(wide[i], 0x5A);
}

}  // namespace
