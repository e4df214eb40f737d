#pragma once
// The fixed labels of the ECC message and of its key derivation. Every component and every
// installation must use exactly these bytes: a message made with other labels does not open.
// Each label is padded with zero bytes to a 64-byte block where it is used.

#include <cstddef>

namespace tessel::labels {

// Opens the 64-byte GCM additional-data block and is the label of the second derivation step.
inline constexpr char message_label[] = "coffrel ecc message 1";
inline constexpr std::size_t message_label_size = sizeof(message_label) - 1;
static_assert(message_label_size == 21);

// Opens the 64-byte derivation key block; its first 16 bytes key the first CMAC step.
inline constexpr char derivation_key_label[] = "coffrel kdf key";
inline constexpr std::size_t derivation_key_label_size = sizeof(derivation_key_label) - 1;
static_assert(derivation_key_label_size == 15);

inline constexpr std::size_t block_size = 64;
// Where the 32-bit prefix goes (little-endian) inside a copy of the additional-data block.
inline constexpr std::size_t prefix_offset = 24;

}  // namespace tessel::labels

namespace tessel::labels {

// Seed word of a sealed file's integrity chain: H0 = Keccak-256 of these 8 letters.
inline constexpr char integrity_seed[] = "CoffSeal";
inline constexpr std::size_t integrity_seed_size = sizeof(integrity_seed) - 1;
static_assert(integrity_seed_size == 8);

}  // namespace tessel::labels
