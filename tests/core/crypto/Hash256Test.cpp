// The byte-string Keccak-256 of the core against the common library's pointer form and Qt's
// independent implementation.
#include "core/crypto/Hash256.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdint>
#include <string>

namespace {

TEST(Hash256String, EmptyInputGivesTheKeccakDigestOfTheEmptyMessage) {
    const std::string digest = vesta::Hash256(std::string());
    // The digest is 32 raw bytes, not hex, so it may contain zero bytes.
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(QByteArray::fromStdString(digest).toHex().toStdString(),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(Hash256String, MatchesThePointerFormAndQtAcrossTheRateBoundary) {
    // Keccak-256 takes in 136 bytes per block. 135 leaves one byte for the padding, 136 fills the
    // block and pushes the padding into a second one, and 137 spills data into it.
    for (std::size_t length : {1u, 22u, 135u, 136u, 137u, 1000u}) {
        std::string data(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            // Index 73 gives 512, which is stored as 0, so the lengths from 135 up would be cut
            // short by code that stops at a zero byte.
            data[i] = static_cast<char>(i * 7 + 1);  // embedded zero bytes included
        }
        std::uint8_t pointer_form[32] = {};
        vesta::Hash256(reinterpret_cast<const std::uint8_t*>(data.data()),
                       static_cast<std::uint32_t>(length), pointer_form);
        const std::string digest = vesta::Hash256(data);
        // The explicit 32 keeps zero bytes of the digest.
        EXPECT_EQ(digest, std::string(reinterpret_cast<const char*>(pointer_form), 32)) << length;
        EXPECT_EQ(QByteArray::fromStdString(digest),
                  QCryptographicHash::hash(QByteArray::fromStdString(data),
                                           QCryptographicHash::Keccak_256))
            << length;
    }
}

}  // namespace
