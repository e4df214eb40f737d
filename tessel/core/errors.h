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

// A required function missing from an item-reader component. what(): "failed to load sym
// <qualified symbol> component <loader error text>", the qualified symbol being the component's
// path, "::" and the function's name.
class TESSEL_CORE_EXPORT component_sym_failure : public std::exception {
public:
    component_sym_failure(const std::string& qualified_symbol, const std::string& error);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// A data sample above the reader's limit. what(): "Data sample too large: <component path>,
// with <parameter text>."
class TESSEL_CORE_EXPORT data_sample_too_large : public std::exception {
public:
    data_sample_too_large(const std::string& component, const std::string& param);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// A data format description above the reader's limit. what(): "Data format too large:
// <component path>, with <parameter text>."
class TESSEL_CORE_EXPORT data_format_too_large : public std::exception {
public:
    data_format_too_large(const std::string& component, const std::string& param);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// A component that could not be loaded. what(): "failed to load component <path>". The privacy
// data reader itself reports that case as std::runtime_error "failed to load plugin".
class TESSEL_CORE_EXPORT component_load_failure : public std::exception {
public:
    explicit component_load_failure(const std::string& component);
    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace tessel
