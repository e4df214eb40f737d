/*
 * Pins down the byte buffer template: conversion between raw bytes and hex text, copying and
 * moving, and construction by size. The two aliases differ only in the second template argument,
 * which makes them separate types and lets as<> tell the direction of a conversion. The ownership
 * tests compare data() pointers as well as contents, since only the address tells storage handed
 * over from storage copied.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "TestSupport.h"
#include "tessel/bytes.h"

namespace {

using tessel::internal::bytes;
using raw = bytes<unsigned char, 0>;
using hex = bytes<unsigned char, 1>;

hex hex_of(const std::string& s) {
    return hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
std::string str(const hex& h) {
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// 0xAB is 10 * 16 + 11 and gives "ab"; 0x09 keeps its leading zero, so each byte becomes two
// characters.
TEST(Bytes, RawToHexIsLowercaseHighNibbleFirst) {
    const unsigned char in[] = {0x00, 0xAB, 0xFF, 0x10, 0x09};
    EXPECT_EQ(str(raw(in, sizeof(in)).as<hex>()), "00abff1009");
    EXPECT_EQ(raw().as<hex>().size(), 0u);
}

struct HexCase {
    const char* name;
    const char* text;
    bool ok;
    // Not looked at when ok is false.
    const char* raw_hex;  // expected bytes, as lowercase hex
};

class HexToRaw : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToRaw, ConvertsOrThrows) {
    const HexCase& c = GetParam();
    if (c.ok) {
        const raw r = hex_of(c.text).as<raw>();
        EXPECT_EQ(tessel_test::to_hex(r), c.raw_hex);
    } else {
        try {
            (void)hex_of(c.text).as<raw>();
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid hex string");
        }
    }
}

// Text is read in pairs and a lone last character is dropped without being checked: "abc" gives
// the byte ab, and "a" gives none. One bad character anywhere in a pair fails the whole
// conversion, even after good pairs. The names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HexToRaw,
                         ::testing::Values(HexCase{"mixed_case", "00ABff", true, "00abff"},
                                           HexCase{"odd_trailing_ignored", "abc", true, "ab"},
                                           HexCase{"empty", "", true, ""},
                                           HexCase{"single_char", "a", true, ""},
                                           HexCase{"all_digits", "0123456789abcdefABCDEF", true,
                                                   "0123456789abcdefabcdef"},
                                           HexCase{"not_hex", "zz", false, ""},
                                           HexCase{"prefix_not_recognised", "0x12", false, ""},
                                           HexCase{"space", "1 23", false, ""},
                                           HexCase{"bad_second_of_pair", "1g", false, ""},
                                           HexCase{"bad_after_good_pairs", "0011g2", false, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// Hex needs two characters for each byte, so 2 bytes need 4. The other way, 5 characters hold 2
// whole pairs and need 2 bytes.
TEST(Bytes, ConversionFunctionsRefuseShortDestinations) {
    const unsigned char src[] = {0x12, 0x34};
    unsigned char dst[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(tessel::internal::convert_bytes_to_hex(src, 2, dst, 3));
    EXPECT_EQ(std::memcmp(dst, "xxxx", 4), 0) << "nothing written on failure";
    EXPECT_TRUE(tessel::internal::convert_bytes_to_hex(src, 2, dst, 4));
    EXPECT_EQ(std::memcmp(dst, "1234", 4), 0);

    const unsigned char text[] = {'1', '2', '3', '4', '5'};
    unsigned char out[2] = {};
    EXPECT_FALSE(tessel::internal::convert_hex_to_bytes(text, 5, out, 1));
    EXPECT_TRUE(tessel::internal::convert_hex_to_bytes(text, 5, out, 2));
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
}

TEST(Bytes, CopiesAreDeepAndMovesEmptyTheSource) {
    const unsigned char in[] = {1, 2, 3};
    raw a(in, 3);
    raw b(a);
    b.data()[0] = 9;
    EXPECT_EQ(a.data()[0], 1) << "copy shares storage";

    raw c;
    c = a;
    EXPECT_EQ(c, a);
    EXPECT_NE(c.data(), a.data());
    c = c;  // self-assignment keeps the contents
    EXPECT_EQ(c, a);

    const unsigned char* storage = a.data();
    raw d(std::move(a));
    EXPECT_EQ(d.data(), storage);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_EQ(a.data(), nullptr);

    // The target already owns five elements, so the assignment must replace existing storage and
    // bring the size down from 5 to 3.
    raw e(5);
    e = std::move(d);
    EXPECT_EQ(e.data(), storage);
    EXPECT_EQ(e.size(), 3u);
    EXPECT_EQ(d.size(), 0u);  // NOLINT(bugprone-use-after-move)

    // The alias refers to e itself; an assignment that released its storage before taking the
    // source's would lose the contents here.
    raw& same = e;
    e = std::move(same);  // moving onto itself changes nothing
    EXPECT_EQ(e.data(), storage);
    EXPECT_EQ(e.size(), 3u);
}

TEST(Bytes, SizedBufferOwnsThatManyElements) {
    raw r(40);
    EXPECT_EQ(r.size(), 40u);
    ASSERT_NE(r.data(), nullptr);
    std::memset(r.data(), 0x5A, 40);  // writable over its whole size (ASan checks the bound)
    // Size zero allocates nothing and leaves the same null pointer as a moved-from buffer.
    EXPECT_EQ(raw(0).data(), nullptr);
}

}  // namespace
