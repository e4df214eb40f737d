/*
 * Tests the small shared helpers: hashing, pay type mapping, byte and hex conversion, and the
 * clock. Each test stands alone. Hashes and hex text are compared with Qt's own results where a
 * fixed value would be hard to read, and the clock with the C library's.
 */
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n))
        .toHex()
        .toStdString();
}

// A null pointer is accepted with length 0. Keccak-256 takes in 136 bytes per block, so 135, 136
// and 137 lie around the block edge where padding changes, and 500 spans several blocks.
TEST(Hash256, IsKeccak256) {
    std::uint8_t out[32] = {};
    EXPECT_EQ(vesta::Hash256(nullptr, 0, out), 0u);
    EXPECT_EQ(Hex(out, 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    for (std::size_t length : {1u, 135u, 136u, 137u, 500u}) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        EXPECT_EQ(vesta::Hash256(data.data(), static_cast<std::uint32_t>(length), out), 0u);
        const QByteArray qt = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(length)),
            QCryptographicHash::Keccak_256);
        EXPECT_EQ(Hex(out, 32), qt.toHex().toStdString()) << length;
    }
}

TEST(PayType, MapsBetweenApiAndStoredNumbering) {
    struct Row {
        int pay_type;
        std::uint32_t payer;
    };
    // The two mappings undo each other for these three rows. Unknown input gives 0 in both
    // directions, which is also a real value: payer 0 belongs to pay type 1, and pay type 0 to
    // payer 2. Only IsSupportedPayType tells an unknown pay type apart.
    const Row table[] = {{0, 2}, {1, 0}, {2, 1}};
    for (const Row& r : table) {
        EXPECT_TRUE(vesta::IsSupportedPayType(r.pay_type));
        EXPECT_EQ(vesta::PayerFromPayType(r.pay_type), r.payer);
        EXPECT_EQ(vesta::PayTypeFromPayer(r.payer), r.pay_type);
        EXPECT_EQ(vesta::PayerFromPayType(vesta::PayTypeFromPayer(r.payer)), r.payer);
    }
    for (int outside : {-1, 3, 100, -2147483647 - 1}) {
        EXPECT_FALSE(vesta::IsSupportedPayType(outside)) << outside;
        EXPECT_EQ(vesta::PayerFromPayType(outside), 0u) << outside;
    }
    for (std::uint32_t outside : {3u, 4294967295u}) {
        EXPECT_EQ(vesta::PayTypeFromPayer(outside), 0) << outside;
    }
}

TEST(Bytes, ConvertBetweenStringsVectorsAndHex) {
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a".
    const std::string with_zero("a\0\xff", 3);
    const std::vector<std::uint8_t> blob = vesta::ToBlob(with_zero);
    EXPECT_EQ(blob, (std::vector<std::uint8_t>{'a', 0x00, 0xff}));
    EXPECT_EQ(vesta::ToString(blob), with_zero);
    EXPECT_TRUE(vesta::ToBlob("").empty());
    EXPECT_EQ(vesta::ToString(std::vector<std::uint8_t>{}), "");

    EXPECT_EQ(vesta::ToHex(std::string("\x00\xab", 2)), "00ab");
    EXPECT_EQ(vesta::ToHex(""), "");
    // Every byte value is covered, so a lost leading zero (0x0a as "a") or a sign-extended byte
    // from 0x80 up would show.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(vesta::ToHex(all),
              QByteArray(all.data(), static_cast<qsizetype>(all.size())).toHex().toStdString());
}

TEST(CurrentTimestamp, IsWholeSecondsOfTheSystemClock) {
    // Reading the clock on both sides allows for a second that ticks over during the test;
    // comparing with one reading for equality could fail.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t now = vesta::CurrentTimestamp();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
