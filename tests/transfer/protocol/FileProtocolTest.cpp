/*
 * Checks the parts of the protocol that both ends share: the chunk checksum, the split of a file
 * into chunks, and the building and reading of JSON messages. Checksums are compared with known
 * values and with zlib as an independent reference. Built messages are compared with their exact
 * text, so key order and number format count, while the reading cases feed in partly wrong input
 * and expect defaults. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transfer/protocol/FileProtocol.h"

namespace vt = vesta::transfer;

namespace {

// The reference value. For an empty vector data() may be null; zlib then returns its start value
// 0, which is also the checksum of no bytes.
uint32_t ZlibCrc(const std::vector<unsigned char>& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, KnownValues) {
    struct Case {
        const char* text;
        uint32_t crc;
        const char* hex;
    };
    // clang-format off
    const Case cases[] = {
        {"",                                            0x00000000U, "00000000"},
        {"a",                                           0xe8b7be43U, "e8b7be43"},
        {"123456789",                                   0xcbf43926U, "cbf43926"},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339U, "414fa339"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vt::Crc32(c.text, std::strlen(c.text)), c.crc);
        EXPECT_EQ(vt::Crc32Hex(c.text, std::strlen(c.text)), c.hex);
    }
}

TEST(Crc32, HexIsZeroPaddedLowercase) {
    // Search a short input whose CRC has a leading zero nibble and one with letters.
    bool sawLeadingZero = false;
    // Hashes the four bytes of i and stops at the first checksum below 0x10000000, the kind that
    // loses a digit without padding. About one in 16 is, so 4096 tries are ample.
    for (uint32_t i = 0; i < 4096 && !sawLeadingZero; ++i) {
        const std::string hex = vt::Crc32Hex(&i, sizeof i);
        ASSERT_EQ(hex.size(), 8U);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        char expected[9];
        std::snprintf(expected, sizeof expected, "%08x", vt::Crc32(&i, sizeof i));
        EXPECT_EQ(hex, expected);
        sawLeadingZero = hex[0] == '0';
    }
    // Without this the loop could end with the padding untested.
    EXPECT_TRUE(sawLeadingZero);
}

TEST(Crc32, MatchesZlibForEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<unsigned char> buffer(1100);
    for (auto& b : buffer) {
        b = static_cast<unsigned char>(rng());
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        // Lengths 0 to 8 are each tried, then the step grows with the length: 8, 10, 12, 14, 16,
        // 19. The 16 offsets vary the alignment of the first byte.
        for (size_t length = 0; length + offset <= buffer.size(); length += 1 + length / 8) {
            std::vector<unsigned char> slice(buffer.begin() + static_cast<long>(offset),
                                             buffer.begin() + static_cast<long>(offset + length));
            ASSERT_EQ(vt::Crc32(buffer.data() + offset, length), ZlibCrc(slice))
                << "offset " << offset << " length " << length;
            ASSERT_EQ(vt::detail::Crc32Portable(buffer.data() + offset, length), ZlibCrc(slice))
                << "offset " << offset << " length " << length;
        }
    }
    // A full chunk and 3 bytes, so a tail is left over when the data is taken in words of 4, 8 or
    // 16 bytes.
    std::vector<unsigned char> chunk(vt::kChunkSize + 3);
    for (auto& b : chunk) {
        b = static_cast<unsigned char>(rng());
    }
    EXPECT_EQ(vt::Crc32(chunk.data(), chunk.size()), ZlibCrc(chunk));
    EXPECT_EQ(vt::detail::Crc32Portable(chunk.data(), chunk.size()), ZlibCrc(chunk));
}

// The largest size, 2^40, is 4194304 chunks of 262144 bytes. It divides evenly, so its last chunk
// is a full one.
TEST(ChunkArithmetic, CountsAndLengths) {
    struct Case {
        uint64_t size, count, lastLength;
    };
    constexpr uint64_t kChunk = vt::kChunkSize;
    // clang-format off
    const Case cases[] = {
        {0,                     0,       0},
        {1,                     1,       1},
        {kChunk - 1,            1,       kChunk - 1},
        {kChunk,                1,       kChunk},
        {kChunk + 1,            2,       1},
        {vt::kMaxDeclaredSize,  4194304, kChunk},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(vt::ChunkCount(c.size), c.count);
        // Size 0 has no last chunk, and count - 1 would wrap to the largest uint64_t.
        if (c.count > 0) {
            EXPECT_EQ(vt::ChunkLength(c.size, c.count - 1), c.lastLength);
            EXPECT_EQ(vt::ChunkLength(c.size, 0), std::min<uint64_t>(c.size, vt::kChunkSize));
        }
    }
}

// The payload keys go in unsorted and must come out sorted, checksum before chunkIndex. A double
// without a fraction must print as 2, not 2.0.
TEST(WireMessage, EnvelopeAndPayloadKeysAscending) {
    QJsonObject payload;
    payload.insert("totalChunks", 3.0);
    payload.insert("fileId", "file_1_abc");
    payload.insert("checksum", "0011aabb");
    payload.insert("chunkIndex", 2.0);
    EXPECT_EQ(vt::MakeWireMessage("file-chunk-info", payload),
              R"({"channel":"file-transfer","payload":{"checksum":"0011aabb","chunkIndex":2,)"
              R"("fileId":"file_1_abc","totalChunks":3},"type":"file-chunk-info"})");

    QJsonObject request;
    request.insert("fileName", "a b.txt");
    request.insert("fileId", "id");
    EXPECT_EQ(vt::MakeWireMessage("file-request", request),
              R"({"channel":"file-transfer","payload":{"fileId":"id","fileName":"a b.txt"},)"
              R"("type":"file-request"})");
}

TEST(WireMessage, ListPayloadIsArrayAndLargeNumbersArePlain) {
    // The size is 2^40, long enough for a number printer to turn to exponent form. The name must
    // stay raw UTF-8 and not become escapes.
    QJsonObject file{{"type", "text/plain"},
                     {"status", "ready"},
                     {"size", 1099511627776.0},
                     {"progress", 0},
                     {"name", QString::fromUtf8("报告.txt")},
                     {"id", "x"}};
    const std::string text = vt::MakeWireMessage("file-list", QJsonArray{file});
    EXPECT_EQ(text,
              "{\"channel\":\"file-transfer\",\"payload\":[{\"id\":\"x\",\"name\":\""
              "\xe6\x8a\xa5\xe5\x91\x8a.txt\",\"progress\":0,\"size\":1099511627776,"
              "\"status\":\"ready\",\"type\":\"text/plain\"}],\"type\":\"file-list\"}");
}

// A value of the wrong kind reads as if it were absent: a chunkIndex in quotes gives the default
// -1, a numeric type or checksum an empty string. Fractions are cut towards zero, so 2.9 reads as
// 2 and -0.5 as 0. A message with a missing payload, or one that is an array, is still accepted,
// as is an unknown channel; text that is no JSON object is not.
TEST(WireMessage, ReadingRules) {
    struct Case {
        const char* text;
        bool object;
        const char* type;
        double index;  // "chunkIndex" with default -1
        const char* checksum;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"type":"file-chunk-info","payload":{"chunkIndex":4,"checksum":"ab"}})",         true,  "file-chunk-info", 4,  "ab"},
        {R"({"payload":{"checksum":7,"chunkIndex":"4"},"type":"x","channel":"other"})",      true,  "x",               -1, ""},
        {R"({"type":5,"payload":{"chunkIndex":2.9}})",                                       true,  "",                2,  ""},
        {R"({"type":"t","payload":{"chunkIndex":-0.5}})",                                    true,  "t",               0,  ""},
        {R"({"type":"t","payload":[1]})",                                                    true,  "t",               -1, ""},
        {R"({"type":"t"})",                                                                  true,  "t",               -1, ""},
        {R"(["not","object"])",                                                              false, "",                0,  ""},
        {"not json",                                                                         false, "",                0,  ""},
        {"",                                                                                 false, "",                0,  ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString type;
        QJsonValue payload;
        ASSERT_EQ(vt::ParseWireMessage(c.text, &type, &payload), c.object);
        if (!c.object) {
            continue;
        }
        EXPECT_EQ(type, QString::fromUtf8(c.type));
        EXPECT_EQ(vt::ReadWireNumber(payload, "chunkIndex", -1), c.index);
        EXPECT_EQ(vt::ReadWireString(payload, "checksum"), QString::fromUtf8(c.checksum));
    }
}

}  // namespace
