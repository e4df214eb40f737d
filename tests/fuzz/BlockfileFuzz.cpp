// Opens any bytes as a container and reads every item, through every kind of next_item call.
// A damaged file may only end in invalid_blockfile or "damaged blockfile"; no result may hand
// out more bytes than the file holds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessel/core/blockfile_impl.h"
#include "tessel/core/errors.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "blockfile fuzz: %s\n", what);
    std::abort();
}

// The input as a file: an in-memory file of this process, named through /proc.
const std::string& input_file(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("blockfile-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        (size != 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        fail("cannot write the input file");
    }
    return path;
}

using tessel::blockfile_interface;

// Reads every item; the total of the bytes handed out.
std::uint64_t read_all(tessel::internal::blockfile_v2& file, std::uint64_t file_size) {
    std::vector<char> buffer(16);
    std::uint64_t total = 0;
    for (;;) {
        std::uint64_t length = 0xdeadbeef;
        int r = file.next_item(nullptr, 0, length);
        if (r == blockfile_interface::no_more_items) {
            return total;
        }
        if (r != blockfile_interface::item_follows || length != 0xdeadbeef) {
            fail("a null buffer gave an item or a length");
        }
        r = file.next_item(buffer.data(), buffer.size(), length);
        if (r == blockfile_interface::buffer_too_small) {
            if (length <= buffer.size() || length > file_size) {
                fail("buffer_too_small with a length that fits or passes the file");
            }
            buffer.resize(length);
            r = file.next_item(buffer.data(), buffer.size(), length);
        }
        if (r != blockfile_interface::item_copied || length > buffer.size()) {
            fail("an item that was there is gone");
        }
        total += 8 + length;
        if (total > file_size) {
            fail("more bytes handed out than the file holds");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = input_file(data, size);
    tessel::internal::blockfile_v2 file;
    try {
        file.open_for_read(path.c_str());
        const std::uint64_t first = read_all(file, size);
        file.reset_read_item();
        if (read_all(file, size) != first) {
            fail("a second pass read other items");
        }
    } catch (const tessel::invalid_blockfile&) {
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), "damaged blockfile") != 0) {
            fail(e.what());
        }
    }
    file.close();
    return 0;
}
