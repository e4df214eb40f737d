#pragma once
// Reads the items of a privacy data set through an item-reader component: a dynamic library,
// named by its path, that exports the C functions below. The reader loads the component,
// asks it for one reader handle configured by a parameter text, and then reads items one by
// one, rewinds, counts them, and fetches the optional data sample and format description.
// Ownership: owns the loaded library and the reader handle; neither is shared, so the reader
// is neither copied nor moved. A reader exists only fully built.
// Threading: calls the component on the caller's thread; one reader serves one thread at a
// time.
// Errors: the constructor throws std::runtime_error "failed to load plugin" (after one glog
// ERROR record), component_sym_failure or std::runtime_error "failed to create item reader",
// and unloads what it loaded first. get_sample_data and get_data_format throw
// data_sample_too_large and data_format_too_large.

#include <cstdint>
#include <string>

#include "tessel/bytes.h"
#include "tessel/core/errors.h"
#include "tessel_core_export.h"

namespace tessel {

class TESSEL_CORE_EXPORT privacy_data_reader {
public:
    // The component's calling contract. The handle is what create_item_reader returned.
    // Required:
    //   create_item_reader(param, param length in bytes): a handle, null on failure;
    //   reset_for_read(handle): the next read starts at the first item;
    //   read_item_data(handle, buffer, &length): on entry length is the buffer's capacity;
    //       result 0 means one item was copied and its length stored, anything else no item;
    //   close_item_reader(handle): releases the handle;
    //   get_item_number(handle): the number of items.
    // Optional (the result is not used):
    //   get_sample_data(handle, buffer, &length) and get_data_format(handle, buffer, &length):
    //       with a null buffer the length is stored; with a buffer of that length it is filled.
    using create_item_reader_fn = void* (*)(const char*, std::uint32_t);
    using reset_for_read_fn = int (*)(void*);
    using read_item_data_fn = int (*)(void*, char*, std::int32_t*);
    using close_item_reader_fn = int (*)(void*);
    using get_item_number_fn = std::uint64_t (*)(void*);
    using get_sample_data_fn = void (*)(void*, char*, std::int32_t*);
    using get_data_format_fn = void (*)(void*, char*, std::int32_t*);

    // The capacity offered for one item, and the largest sample and format accepted.
    static constexpr std::int32_t item_capacity = 65536;
    static constexpr std::uint32_t sample_limit = 4194304;
    static constexpr std::uint32_t format_limit = 1048576;

    // Loads component (a relative path is taken from the current directory; the system's
    // library search path is never used) and creates its reader handle with param.
    privacy_data_reader(const std::string& component, const std::string& param);
    privacy_data_reader(const privacy_data_reader&) = delete;
    privacy_data_reader& operator=(const privacy_data_reader&) = delete;
    // close_item_reader on the handle, then the library is unloaded.
    virtual ~privacy_data_reader();

    // The next item; empty at the end of the data, when the component fails to read, and for
    // a reported length outside 0..65536.
    internal::bytes<unsigned char, 0> read_item_data();
    void reset_for_read();
    std::uint64_t get_item_number();
    // Empty when the component has no get_sample_data. Throws data_sample_too_large for a
    // length above 4 MiB (a negative one included).
    internal::bytes<unsigned char, 0> get_sample_data();
    // Empty when the component has no get_data_format. Throws data_format_too_large for a
    // length above 1 MiB (a negative one included).
    std::string get_data_format();

protected:
    // The library's handle, or null (the loader's error is then pending).
    void* load_library(const std::string& path);
    // Unloads a loaded library and forgets it.
    void unload_library();
    // The symbol's address, or null.
    void* get_symbol_with_name(const std::string& name);
    // The symbol as a function pointer; throws component_sym_failure when it is missing.
    template <typename F>
    F get_func_with_name(const std::string& name);
    // The text of the loader's last error; empty when there is none.
    std::string get_loader_error();

private:
    std::string component_;  // absolute, generic form
    std::string param_;
    void* handle_ = nullptr;
    void* library_ = nullptr;
    create_item_reader_fn create_item_reader_ = nullptr;
    reset_for_read_fn reset_for_read_ = nullptr;
    read_item_data_fn read_item_data_ = nullptr;
    close_item_reader_fn close_item_reader_ = nullptr;
    get_item_number_fn get_item_number_ = nullptr;
    get_sample_data_fn get_sample_data_ = nullptr;  // optional
    get_data_format_fn get_data_format_ = nullptr;  // optional
};

template <typename F>
F privacy_data_reader::get_func_with_name(const std::string& name) {
    void* symbol = get_symbol_with_name(name);
    if (symbol == nullptr) {
        throw component_sym_failure(component_ + "::" + name, get_loader_error());
    }
    return reinterpret_cast<F>(symbol);
}

}  // namespace tessel
