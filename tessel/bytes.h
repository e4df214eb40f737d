#pragma once
// Owned byte buffers of the crypto interfaces.
// bytes<T, 0> holds raw bytes, bytes<T, 1> lowercase hexadecimal text (one ASCII character per
// element). A buffer owns its array: copies are deep, moves hand the array over and leave the
// source empty. Header code: every library that speaks the crypto interface compiles it.
// Threading: a buffer belongs to one thread at a time. Errors: as<> from hex to raw throws
// std::invalid_argument "invalid hex string"; the two conversion functions return false.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tessel::internal {

// Writes two lowercase digits per byte, high nibble first. False, writing nothing, when the
// destination is shorter than twice the source.
inline bool convert_bytes_to_hex(const unsigned char* src, std::uint64_t src_len,
                                 unsigned char* dst, std::uint64_t dst_len) {
    static constexpr char digits[] = "0123456789abcdef";
    if (src_len > dst_len / 2) {
        return false;
    }
    for (std::uint64_t i = 0; i < src_len; ++i) {
        dst[2 * i] = static_cast<unsigned char>(digits[src[i] >> 4]);
        dst[2 * i + 1] = static_cast<unsigned char>(digits[src[i] & 0x0F]);
    }
    return true;
}

namespace detail {
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
}  // namespace detail

// Parses pairs of hex digits (either case) into floor(src_len / 2) bytes; a trailing odd
// character is ignored. False when the destination is shorter than that or a character of a
// pair is no hex digit.
inline bool convert_hex_to_bytes(const unsigned char* src, std::uint64_t src_len,
                                 unsigned char* dst, std::uint64_t dst_len) {
    const std::uint64_t n = src_len / 2;
    if (dst_len < n) {
        return false;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const int hi = detail::hex_value(src[2 * i]);
        const int lo = detail::hex_value(src[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        dst[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return true;
}

template <typename T>
class bytes_base {
public:
    bytes_base() = default;
    explicit bytes_base(std::uint64_t count)
        : data_(count ? new T[count]() : nullptr), size_(count) {}
    bytes_base(const bytes_base& other) : bytes_base(other.size_) {
        if (size_) {
            std::memcpy(data_, other.data_, size_ * sizeof(T));
        }
    }
    bytes_base(bytes_base&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    bytes_base& operator=(const bytes_base& other) {
        if (this != &other) {
            bytes_base copy(other);
            swap(copy);
        }
        return *this;
    }
    bytes_base& operator=(bytes_base&& other) noexcept {
        if (this != &other) {
            delete[] data_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    virtual ~bytes_base() { delete[] data_; }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

protected:
    void swap(bytes_base& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

private:
    T* data_ = nullptr;  // owned array, null when empty
    std::uint64_t size_ = 0;
};

// F = 0: raw bytes; F = 1: lowercase hexadecimal text.
template <typename T, int F>
class bytes : public bytes_base<T> {
    static_assert(F == 0 || F == 1, "format tag is 0 (raw) or 1 (hex)");

public:
    bytes() = default;
    // Allocates count zeroed elements for the caller to fill.
    explicit bytes(std::uint64_t count) : bytes_base<T>(count) {}
    // Copies count elements from src.
    bytes(const T* src, std::uint64_t count) : bytes_base<T>(count) {
        if (count) {
            std::memcpy(this->data(), src, count * sizeof(T));
        }
    }
    bytes(const bytes&) = default;
    bytes(bytes&&) noexcept = default;
    bytes& operator=(const bytes&) = default;
    bytes& operator=(bytes&&) noexcept = default;
    ~bytes() override = default;

    bool operator==(const bytes& other) const {
        return this->size() == other.size() &&
               (this->size() == 0 ||
                std::memcmp(this->data(), other.data(), this->size() * sizeof(T)) == 0);
    }

    // Raw -> hex text, or hex text -> raw bytes (throws std::invalid_argument "invalid hex
    // string" for a non-hex character).
    template <typename To>
    To as() const;
};

template <typename T, int F>
template <typename To>
To bytes<T, F>::as() const {
    static_assert(sizeof(T) == 1, "hex conversion works on byte elements");
    if constexpr (F == 0) {
        static_assert(std::is_same_v<To, bytes<T, 1>>, "raw bytes convert to hex text");
        To out(this->size() * 2);
        convert_bytes_to_hex(reinterpret_cast<const unsigned char*>(this->data()), this->size(),
                             reinterpret_cast<unsigned char*>(out.data()), out.size());
        return out;
    } else {
        static_assert(std::is_same_v<To, bytes<T, 0>>, "hex text converts to raw bytes");
        To out(this->size() / 2);
        if (!convert_hex_to_bytes(reinterpret_cast<const unsigned char*>(this->data()),
                                  this->size(), reinterpret_cast<unsigned char*>(out.data()),
                                  out.size())) {
            throw std::invalid_argument("invalid hex string");
        }
        return out;
    }
}

}  // namespace tessel::internal
