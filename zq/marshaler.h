#pragma once
// A cursor over a caller's byte buffer that serialises values into it, deserialises them from
// it, or only measures how many bytes serialising would take. One marshaler keeps one mode for
// its whole life, and the same archive call serves all three, so a record's field list is
// written once for writing, reading and sizing.
// Encoding of a string: its length n as 8 bytes, little-endian, then its n bytes.
// Ownership: owns nothing; the buffer belongs to the caller and must outlive the marshaler.
// Threading: one thread at a time; no lock.
// Errors: a step that would pass the end of the buffer, or a serialising step without an
// output buffer (or a deserialising one without an input buffer), throws std::out_of_range and
// leaves the position, the string and all memory outside the buffer untouched. Measuring has
// no limit.

#include <cstdint>
#include <string>

#include "zq_net_export.h"

namespace zq::net {

class marshaler {
public:
    enum marshaler_type : std::int32_t {
        serializing = 0,    // archive writes at the position
        deserializing = 1,  // archive reads from the position
        measuring = 2,      // archive only advances the position
    };

    // For serializing or deserializing: reads from and writes to buffer (size bytes).
    ZQ_NET_EXPORT marshaler(char* buffer, std::uint64_t size, marshaler_type mode);
    // For deserializing: reads from buffer (size bytes); never writes.
    ZQ_NET_EXPORT marshaler(const char* buffer, std::uint64_t size, marshaler_type mode);
    // For measuring: no buffer.
    ZQ_NET_EXPORT explicit marshaler(marshaler_type mode);

    // One string in the marshaler's mode; any other mode value does nothing.
    ZQ_NET_EXPORT void archive(std::string& text);

    marshaler_type mode() const { return mode_; }
    // Bytes written, read or measured so far.
    std::uint64_t position() const { return position_; }
    char* output_buffer() const { return output_; }
    const char* input_buffer() const { return input_; }
    std::uint64_t size() const { return size_; }

private:
    marshaler_type mode_;
    std::uint64_t position_ = 0;
    char* output_ = nullptr;
    const char* input_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace zq::net
