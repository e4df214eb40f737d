/*
 * Defines the message texts of two container exceptions and explicitly instantiates
 * blockfile_impl_r over std::fstream.
 */
#include "tessel/core/blockfile_impl.h"
#include "tessel/core/errors.h"

namespace tessel {

const char* invalid_blockfile::what() const noexcept {
    return "wrong magic number";
}

file_open_failure::file_open_failure(const std::string& path, const std::string& operation)
    : message_("Cannot open file " + path + ". (" + operation + ")") {}

// The pointer refers to the exception's own string and is valid only while that object lives.
const char* file_open_failure::what() const noexcept {
    return message_.c_str();
}

namespace internal {
template class blockfile_impl_r<blockfile_header_v2, std::fstream, 0x4788d13e7fefe21full, 2, 256>;
}  // namespace internal

}  // namespace tessel
