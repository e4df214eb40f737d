/*
 * Ties one container file to an object's lifetime: the constructor opens it in one direction,
 * items pass straight through in call order, and the destructor closes it. Append results arrive
 * as codes and leave as exceptions.
 */
#include "tessel/core/sealed_file.h"

#include <stdexcept>

namespace tessel {

namespace internal {

sealed_file_base::~sealed_file_base() {
    file_.close();
}

void sealed_file_base::write_item(const bytes<unsigned char, 0>& item) {
    switch (file_.append_item(reinterpret_cast<const char*>(item.data()), item.size())) {
        case blockfile_interface::append_done:
            return;
        case blockfile_interface::append_write_failed:
            throw std::runtime_error("cannot write item: write failed");
        case blockfile_interface::append_not_writing:
            throw std::runtime_error("cannot write item: not open for writing");
        case blockfile_interface::append_region_full:
            throw std::runtime_error("cannot write item: item region full");
        // Any other result also throws, so the caller can take a normal return as an appended
        // item.
        default:
            throw std::runtime_error("cannot write item");
    }
}

}  // namespace internal

// If opening throws, the base part is already built, so its destructor still calls close() on
// file_.
simple_sealed_file::simple_sealed_file(const std::string& path, bool read) {
    if (read) {
        file_.open_for_read(path.c_str());
    } else {
        file_.open_for_write(path.c_str());
    }
}

void simple_sealed_file::reset_read() {
    file_.reset_read_item();
}

int simple_sealed_file::next_item(char* buffer, std::uint64_t capacity, std::uint64_t& length) {
    return file_.next_item(buffer, capacity, length);
}

}  // namespace tessel
