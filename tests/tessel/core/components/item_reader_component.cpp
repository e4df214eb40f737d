// An item-reader component for the reader's tests, built in several variants (see
// CMakeLists.txt). Its items come from the parameter text: items separated by ",", where an
// item "*<n>" stands for n bytes 'a', 'b', ... 'z', 'a', ...; "" is one empty item.
// The sample is "sample of <param>", the format "format of <param>", unless a variant fixes
// their lengths. Every call that matters is recorded in the probe library.
//
// Variants: COMPONENT_NAME (its name in the probe's events), NO_ITEM_NUMBER, NO_OPTIONAL,
// NULL_READER, BAD_LENGTHS (the first read reports 65537 bytes, the second -1, both after
// filling exactly the 65536-byte buffer), SAMPLE_LENGTH and FORMAT_LENGTH (reported lengths).

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "probe.h"
#include "tessel/core/privacy_data_reader.h"

#define COMPONENT_API extern "C" __attribute__((visibility("default")))

namespace {

struct reader_state {
    std::string param;
    std::vector<std::string> items;
    std::size_t next = 0;
    int reads = 0;
};

std::string expand(const std::string& item) {
    if (item.size() < 2 || item[0] != '*') {
        return item;
    }
    const std::size_t n = std::stoul(item.substr(1));
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

[[maybe_unused]] std::vector<std::string> split_items(const std::string& param) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = param.find(',', start);
        items.push_back(expand(param.substr(start, comma - start)));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// Two-call protocol of the optional functions: a null buffer asks for the length; a buffer of
// that length is filled. A reported length that is negative or fixed by the variant is what
// the reader must not trust for more than the limit check.
[[maybe_unused]] void length_then_fill(const char* what, const std::string& text,
                                       std::int64_t fixed_length, char* buffer,
                                       std::int32_t* length) {
    const std::int64_t size =
        fixed_length >= -1 ? fixed_length : static_cast<std::int64_t>(text.size());
    if (buffer == nullptr) {
        component_probe::record(std::string(what) + "_entry:" + std::to_string(*length));
        *length = static_cast<std::int32_t>(size);
        return;
    }
    component_probe::record(std::string(what) + "_fill");
    for (std::int64_t i = 0; i < size; ++i) {
        buffer[i] = fixed_length >= -1 ? static_cast<char>('a' + i % 26)
                                       : text[static_cast<std::size_t>(i)];
    }
}

#ifndef SAMPLE_LENGTH
#define SAMPLE_LENGTH -2
#endif
#ifndef FORMAT_LENGTH
#define FORMAT_LENGTH -2
#endif

struct on_unload {
    ~on_unload() { component_probe::record("unload:" COMPONENT_NAME); }
} unload_marker;

}  // namespace

COMPONENT_API void* create_item_reader(const char* param, std::uint32_t length) {
    component_probe::record("create:" COMPONENT_NAME);
#ifdef NULL_READER
    (void)param;
    (void)length;
    return nullptr;
#else
    auto* state = new reader_state;
    state->param.assign(param, length);
    state->items = split_items(state->param);
    return state;
#endif
}

COMPONENT_API int reset_for_read(void* handle) {
    static_cast<reader_state*>(handle)->next = 0;
    return 0;
}

COMPONENT_API int read_item_data(void* handle, char* buffer, std::int32_t* length) {
    auto* state = static_cast<reader_state*>(handle);
    const std::int32_t capacity = *length;
    if (capacity != 65536) {
        return 2;  // not the capacity the contract promises
    }
#ifdef BAD_LENGTHS
    const int call = state->reads++;
    if (call < 2) {
        std::memset(buffer, 'x', static_cast<std::size_t>(capacity));
        *length = call == 0 ? capacity + 1 : -1;
        return 0;
    }
#endif
    if (state->next >= state->items.size()) {
        return 1;
    }
    const std::string& item = state->items[state->next];
    if (item.size() > static_cast<std::size_t>(capacity)) {
        return 3;
    }
    ++state->next;
    std::memcpy(buffer, item.data(), item.size());
    *length = static_cast<std::int32_t>(item.size());
    return 0;
}

COMPONENT_API int close_item_reader(void* handle) {
    component_probe::record("close:" COMPONENT_NAME);
    delete static_cast<reader_state*>(handle);
    return 0;
}

#ifndef NO_ITEM_NUMBER
COMPONENT_API std::uint64_t get_item_number(void* handle) {
    return static_cast<reader_state*>(handle)->items.size();
}
static_assert(
    std::is_same_v<decltype(&get_item_number), tessel::privacy_data_reader::get_item_number_fn>);
#endif

#ifndef NO_OPTIONAL
COMPONENT_API void get_sample_data(void* handle, char* buffer, std::int32_t* length) {
    const auto* state = static_cast<reader_state*>(handle);
    length_then_fill("sample", "sample of " + state->param, SAMPLE_LENGTH, buffer, length);
}

COMPONENT_API void get_data_format(void* handle, char* buffer, std::int32_t* length) {
    const auto* state = static_cast<reader_state*>(handle);
    length_then_fill("format", "format of " + state->param, FORMAT_LENGTH, buffer, length);
}
static_assert(
    std::is_same_v<decltype(&get_sample_data), tessel::privacy_data_reader::get_sample_data_fn>);
static_assert(
    std::is_same_v<decltype(&get_data_format), tessel::privacy_data_reader::get_data_format_fn>);
#endif

// The functions are the reader's contract, typed as the reader calls them.
static_assert(std::is_same_v<decltype(&create_item_reader),
                             tessel::privacy_data_reader::create_item_reader_fn>);
static_assert(
    std::is_same_v<decltype(&reset_for_read), tessel::privacy_data_reader::reset_for_read_fn>);
static_assert(
    std::is_same_v<decltype(&read_item_data), tessel::privacy_data_reader::read_item_data_fn>);
static_assert(std::is_same_v<decltype(&close_item_reader),
                             tessel::privacy_data_reader::close_item_reader_fn>);
