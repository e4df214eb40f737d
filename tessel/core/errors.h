#pragma once
// Exceptions of the data-file library, each with a fixed English text. Other failures are
// reported as std::runtime_error.

#include <exception>
#include <string>

#include "tessel_core_export.h"

namespace tessel {

// A file that is no container: its last 64 bytes do not begin with the magic number, or it has
// 1 to 63 bytes. what(): "wrong magic number".
class TESSEL_CORE_EXPORT invalid_blockfile : public std::exception {
public:
    const char* what() const noexcept override;
};

// A file that could not be opened. what(): "Cannot open file <path>. (<operation>)".
class TESSEL_CORE_EXPORT file_open_failure : public std::exception {
public:
    file_open_failure(const std::string& path, const std::string& operation);
    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace tessel
