/*
 * Turns strings into length-prefixed bytes and back through a single archive call. The
 * constructors fix the mode and the buffer; each successful archive then moves position_ past the
 * prefix and the text, so strings must be read in the order they were written. A measuring pass
 * over the same strings gives the buffer size that writing them needs.
 */
#include "zq/marshaler.h"

#include <cstring>
#include <stdexcept>

namespace zq::net {

namespace {

constexpr std::uint64_t length_size = 8;

void store_u64le(char* out, std::uint64_t value) {
    unsigned char raw[length_size];
    for (std::uint64_t i = 0; i < length_size; ++i) {
        // Shifting fixes the byte order whatever the host's: 0x0102 is stored as 02 01 and six
        // zeros.
        raw[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    std::memcpy(out, raw, length_size);
}

std::uint64_t load_u64le(const char* in) {
    unsigned char raw[length_size];
    std::memcpy(raw, in, length_size);
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < length_size; ++i) {
        // Without the cast the byte would be promoted to int, too narrow for shifts up to 56.
        value |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
    }
    return value;
}

}  // namespace

marshaler::marshaler(char* buffer, std::uint64_t size, marshaler_type mode)
    : mode_(mode), output_(buffer), input_(mode == deserializing ? buffer : nullptr), size_(size) {}

// output_ stays null here, so archive throws if the mode is serializing.
marshaler::marshaler(const char* buffer, std::uint64_t size, marshaler_type mode)
    : mode_(mode), input_(mode == deserializing ? buffer : nullptr), size_(size) {}

marshaler::marshaler(marshaler_type mode) : mode_(mode) {}

void marshaler::archive(std::string& text) {
    // The position never passes size, so the room left is a subtraction that cannot wrap, and
    // every bound below is checked against it rather than by adding to the position.
    switch (mode_) {
        case serializing: {
            if (output_ == nullptr) {
                throw std::out_of_range("marshaler: no output buffer");
            }
            const std::uint64_t room = size_ - position_;
            const std::uint64_t n = text.size();
            // The first test keeps room - length_size from wrapping. With size 20 and position 8,
            // room is 12, so up to 4 bytes of text fit.
            if (room < length_size || n > room - length_size) {
                throw std::out_of_range("marshaler: string does not fit the buffer");
            }
            store_u64le(output_ + position_, n);
            if (n != 0) {
                std::memcpy(output_ + position_ + length_size, text.data(), n);
            }
            position_ += length_size + n;
            return;
        }
        case deserializing: {
            if (input_ == nullptr) {
                throw std::out_of_range("marshaler: no input buffer");
            }
            const std::uint64_t room = size_ - position_;
            if (room < length_size) {
                throw std::out_of_range("marshaler: length runs past the buffer");
            }
            const std::uint64_t n = load_u64le(input_ + position_);
            // n comes from the buffer, so it is checked before assign reads that many bytes.
            if (n > room - length_size) {
                throw std::out_of_range("marshaler: string runs past the buffer");
            }
            text.assign(input_ + position_ + length_size, n);
            position_ += length_size + n;
            return;
        }
        case measuring:
            // A 5-byte string adds 13.
            position_ += text.size() + length_size;
            return;
    }
}

}  // namespace zq::net
