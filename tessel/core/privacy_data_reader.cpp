/*
 * Builds the texts of the component exceptions and runs an item-reader component through C
 * function pointers. The constructor makes the path absolute, loads the library, looks up its
 * functions and creates one handle, which the later calls pass back to the component. Failures
 * during that set-up unload the library and reach the caller as exceptions. Items are read through
 * a fixed-size buffer, while the sample and the format are fetched in two calls, one for the
 * length and one for the bytes.
 */
#include "tessel/core/privacy_data_reader.h"

#include <glog/logging.h>

#include <boost/format.hpp>
#include <stdexcept>
#include <vector>

#include "tessel/core/loader.h"
#include "tessel/core/utils.h"

namespace tessel {

// The text is built here, so what() only returns a pointer into message_, valid while the
// exception object lives.
component_sym_failure::component_sym_failure(const std::string& qualified_symbol,
                                             const std::string& error)
    : message_((boost::format("failed to load sym %1% component %2%") % qualified_symbol % error)
                   .str()) {}

const char* component_sym_failure::what() const noexcept {
    return message_.c_str();
}

data_sample_too_large::data_sample_too_large(const std::string& component, const std::string& param)
    : message_("Data sample too large: " + component + ", with " + param + ".") {}

const char* data_sample_too_large::what() const noexcept {
    return message_.c_str();
}

data_format_too_large::data_format_too_large(const std::string& component, const std::string& param)
    : message_("Data format too large: " + component + ", with " + param + ".") {}

const char* data_format_too_large::what() const noexcept {
    return message_.c_str();
}

component_load_failure::component_load_failure(const std::string& component)
    : message_((boost::format("failed to load component %1%") % component).str()) {}

const char* component_load_failure::what() const noexcept {
    return message_.c_str();
}

privacy_data_reader::privacy_data_reader(const std::string& component, const std::string& param)
    : component_(complete_path(component, current_directory())), param_(param) {
    // component_ is already absolute here, as open_library requires.
    library_ = load_library(component_);
    if (library_ == nullptr) {
        // Taking the loader's error clears it, so it is read once, before any other loader call.
        LOG(ERROR) << "failed to open " << component_ << " with error: " << get_loader_error();
        throw std::runtime_error("failed to load plugin");
    }
    // The destructor does not run when a constructor throws, so the library has to be released
    // here. No handle needs closing: creating it is the last step that can fail.
    try {
        create_item_reader_ = get_func_with_name<create_item_reader_fn>("create_item_reader");
        reset_for_read_ = get_func_with_name<reset_for_read_fn>("reset_for_read");
        read_item_data_ = get_func_with_name<read_item_data_fn>("read_item_data");
        close_item_reader_ = get_func_with_name<close_item_reader_fn>("close_item_reader");
        get_item_number_ = get_func_with_name<get_item_number_fn>("get_item_number");
        // Looked up without get_func_with_name, so a missing symbol leaves a null pointer instead
        // of throwing.
        get_sample_data_ =
            reinterpret_cast<get_sample_data_fn>(get_symbol_with_name("get_sample_data"));
        get_data_format_ =
            reinterpret_cast<get_data_format_fn>(get_symbol_with_name("get_data_format"));
        handle_ = create_item_reader_(param_.c_str(), static_cast<std::uint32_t>(param_.size()));
        if (handle_ == nullptr) {
            throw std::runtime_error("failed to create item reader");
        }
    } catch (...) {
        // A component_sym_failure already holds its own copy of the loader's text, so unloading
        // cannot change it.
        unload_library();
        throw;
    }
}

privacy_data_reader::~privacy_data_reader() {
    // The handle goes first: close_item_reader_ points into the library's code, which may be gone
    // after unloading.
    if (handle_ != nullptr) {
        close_item_reader_(handle_);
        handle_ = nullptr;
    }
    unload_library();
}

internal::bytes<unsigned char, 0> privacy_data_reader::read_item_data() {
    // On the heap, so that a component writing past the capacity it was given hits the
    // allocator's guard rather than this stack frame.
    std::vector<char> buffer(item_capacity);
    std::int32_t length = item_capacity;
    if (read_item_data_(handle_, buffer.data(), &length) != 0) {
        return {};
    }
    // A length outside the buffer would copy bytes the component never wrote (or wrap to a
    // huge count): such an item is no item.
    if (length < 0 || length > item_capacity) {
        return {};
    }
    return internal::bytes<unsigned char, 0>(reinterpret_cast<const unsigned char*>(buffer.data()),
                                             static_cast<std::uint64_t>(length));
}

void privacy_data_reader::reset_for_read() {
    reset_for_read_(handle_);
}

std::uint64_t privacy_data_reader::get_item_number() {
    return get_item_number_(handle_);
}

internal::bytes<unsigned char, 0> privacy_data_reader::get_sample_data() {
    if (get_sample_data_ == nullptr) {
        return {};
    }
    // Stays 0 if the component stores no length, which gives an empty sample.
    std::int32_t length = 0;
    get_sample_data_(handle_, nullptr, &length);
    // A negative length becomes a huge unsigned one and is refused with the oversized ones.
    const auto size = static_cast<std::uint32_t>(length);
    if (size > sample_limit) {
        throw data_sample_too_large(component_, param_);
    }
    internal::bytes<unsigned char, 0> sample(size);
    get_sample_data_(handle_, reinterpret_cast<char*>(sample.data()), &length);
    return sample;
}

std::string privacy_data_reader::get_data_format() {
    if (get_data_format_ == nullptr) {
        return {};
    }
    std::int32_t length = 0;
    get_data_format_(handle_, nullptr, &length);
    // The same conversion as for the sample: -1 becomes 4294967295, above format_limit, so it
    // throws before anything is allocated.
    const auto size = static_cast<std::uint32_t>(length);
    if (size > format_limit) {
        throw data_format_too_large(component_, param_);
    }
    std::string format(size, '\0');
    get_data_format_(handle_, format.data(), &length);
    return format;
}

void* privacy_data_reader::load_library(const std::string& path) {
    return internal::loader::open_library(path);
}

void privacy_data_reader::unload_library() {
    // Clearing library_ makes a repeated call do nothing, so the handle is not released twice.
    if (library_ != nullptr) {
        internal::loader::close_library(library_);
        library_ = nullptr;
    }
}

void* privacy_data_reader::get_symbol_with_name(const std::string& name) {
    return internal::loader::find_symbol(library_, name);
}

std::string privacy_data_reader::get_loader_error() {
    return internal::loader::last_error();
}

}  // namespace tessel
