/*
 * Computes Keccak-256 and, by hashing twice, the digest for signed messages: msg_hash reduces the
 * message to 32 bytes, then hashes the fixed prefix followed by those bytes.
 */
#include "tessel/eth_hash.h"

#include <cstring>

#include "keccak/sha3.h"

namespace tessel {

namespace {
constexpr unsigned kKeccakFlag = SHA3_FLAGS_KECCAK;
// EIP-191 signed-message prefix for a 32-byte payload.
constexpr char kSignedMessagePrefix[] =
    "\x19"
    "Ethereum Signed Message:\n32";
// sizeof counts the closing NUL, which must not be hashed: 29 - 1 = 28.
constexpr std::size_t kSignedMessagePrefixSize = sizeof(kSignedMessagePrefix) - 1;
static_assert(kSignedMessagePrefixSize == 28);
}  // namespace

std::uint32_t eth_hash::hash_256(const std::uint8_t* data, std::uint32_t len, std::uint8_t* out) {
    sha3_HashBuffer(256, kKeccakFlag, data, len, out, 32);
    return 0;
}

std::uint32_t eth_hash::msg_hash(const std::uint8_t* msg, std::uint32_t size, std::uint8_t* out,
                                 std::uint32_t /*out_size*/) {
    std::uint8_t buffer[kSignedMessagePrefixSize + 32];
    std::memcpy(buffer, kSignedMessagePrefix, kSignedMessagePrefixSize);
    // The inner hash fills bytes 28 to 59, completing the 60-byte outer input.
    hash_256(msg, size, buffer + kSignedMessagePrefixSize);
    return hash_256(buffer, sizeof(buffer), out);
}

}  // namespace tessel
