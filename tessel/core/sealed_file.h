#pragma once
// A container file opened for the whole of an object's life, either for writing or for reading.
// Ownership: owns its container and the open file; not copyable. The destructor closes the
// container (writing its block table and trailer when writing).
// Threading: one thread at a time.
// Errors: the constructor throws what opening throws (file_open_failure, invalid_blockfile,
// std::runtime_error "damaged blockfile"); write_item throws std::runtime_error when the item
// is refused; next_item throws std::runtime_error "damaged blockfile" for a damaged item.

#include <cstdint>
#include <string>

#include "tessel/bytes.h"
#include "tessel/core/blockfile_impl.h"
#include "tessel_core_export.h"

namespace tessel {

namespace internal {

class TESSEL_CORE_EXPORT sealed_file_base {
public:
    sealed_file_base(const sealed_file_base&) = delete;
    sealed_file_base& operator=(const sealed_file_base&) = delete;
    virtual ~sealed_file_base();

    // Appends the item. Throws std::runtime_error when the container refuses it: a failed
    // write, an object not open for writing, or an item region that would reach 2^31 bytes.
    virtual void write_item(const bytes<unsigned char, 0>& item);
    virtual void reset_read() = 0;
    // As blockfile_interface::next_item.
    virtual int next_item(char* buffer, std::uint64_t capacity, std::uint64_t& length) = 0;

protected:
    sealed_file_base() = default;

    blockfile_v2 file_;
};

}  // namespace internal

class TESSEL_CORE_EXPORT simple_sealed_file : public internal::sealed_file_base {
public:
    // read = true opens path for reading, positioned at its first item; read = false creates or
    // truncates it for writing.
    simple_sealed_file(const std::string& path, bool read);

    void reset_read() override;
    int next_item(char* buffer, std::uint64_t capacity, std::uint64_t& length) override;
};

}  // namespace tessel
