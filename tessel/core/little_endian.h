#pragma once
// Little-endian fields of the container's layout, whatever the host's byte order: every field
// is written and read byte by byte, never by copying a struct.

#include <cstdint>

namespace tessel::internal {

inline void store_u64le(char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
    }
}

inline std::uint64_t load_u64le(const char* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return value;
}

inline void store_i32le(char* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(bits >> (8 * i)));
    }
}

inline std::int32_t load_i32le(const char* in) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

}  // namespace tessel::internal
