/*
 * Builds container bytes by hand and moves whole containers to and from disk for the tests.
 * le_bytes underlies the three layout helpers, whose results are joined in file order: stored
 * items, one table entry per block, then the trailer. Tests write such bytes raw to see what the
 * reader makes of them, or compare them with what the library wrote. write_container and
 * read_container go through the library instead, and TempDirTest gives each test the folder for
 * its files.
 */
#pragma once
// Shared pieces of the container tests: a temporary folder per test, whole-file reads and
// writes, the container's layout spelt out byte by byte (independently of the library's own
// encoder), and writing or reading a whole container through the library.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessel/core/blockfile_impl.h"
#include "tessel/core/sealed_file.h"

namespace tessel_test {

constexpr std::uint64_t blockfile_magic = 0x4788d13e7fefe21full;

// Lowest byte first: 258 with width 4 gives 02 01 00 00. The width may be at most 8, since a shift
// by 64 bits is undefined.
inline std::string le_bytes(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return out;
}

// One item as stored: its 8-byte length, then its bytes.
inline std::string stored_item(const std::string& item) {
    return le_bytes(item.size(), 8) + item;
}

// 24 bytes for one block, with both ends exclusive. Offsets are signed so that tests can store bad
// ones: -8 becomes f8 ff ff ff.
inline std::string table_entry(std::uint64_t first_item, std::uint64_t end_item,
                               std::int32_t first_offset, std::int32_t end_offset) {
    return le_bytes(first_item, 8) + le_bytes(end_item, 8) +
           le_bytes(static_cast<std::uint32_t>(first_offset), 4) +
           le_bytes(static_cast<std::uint32_t>(end_offset), 4);
}

// Four 8-byte numbers and 32 zero bytes, 64 in all. The counts are not checked against anything,
// so tests can make them lie.
inline std::string trailer(std::uint64_t blocks, std::uint64_t items,
                           std::uint64_t magic = blockfile_magic) {
    return le_bytes(magic, 8) + le_bytes(2, 8) + le_bytes(blocks, 8) + le_bytes(items, 8) +
           std::string(32, '\0');
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read would otherwise leave zero bytes at the end and look like a difference in the
    // file.
    EXPECT_EQ(f.gcount(), static_cast<std::streamsize>(bytes.size())) << path;
    return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline tessel::internal::bytes<unsigned char, 0> as_item(const std::string& s) {
    return tessel::internal::bytes<unsigned char, 0>(
        reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Writes items through simple_sealed_file.
inline void write_container(const std::filesystem::path& path,
                            const std::vector<std::string>& items) {
    // The destructor closes the container at the end of the function, so table and trailer are in
    // place when the caller goes on.
    tessel::simple_sealed_file file(path.string(), false);
    for (const std::string& item : items) {
        file.write_item(as_item(item));
    }
}

// Reads every item through the container; the item count of its trailer goes to *count.
inline std::vector<std::string> read_container(const std::filesystem::path& path,
                                               std::uint64_t* count = nullptr) {
    tessel::internal::blockfile_v2 file;
    file.open_for_read(path.string().c_str());
    std::vector<std::string> items;
    std::string buffer(64, '\0');
    for (;;) {
        std::uint64_t length = 0;
        const int r = file.next_item(buffer.data(), buffer.size(), length);
        // The item has not been consumed and length holds the size it needs. A 100-byte item fails
        // with the 64-byte buffer, which grows to 100, and the next round reads the same item.
        if (r == tessel::blockfile_interface::buffer_too_small) {
            buffer.resize(length);
            continue;
        }
        if (r != tessel::blockfile_interface::item_copied) {
            // Any other result fails the test, but the loop still ends.
            EXPECT_EQ(r, tessel::blockfile_interface::no_more_items);
            break;
        }
        items.emplace_back(buffer.data(), length);
    }
    if (count != nullptr) {
        *count = file.item_number();
    }
    file.close();
    return items;
}

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Names of parameterised tests contain slashes, as in "Rows/NextItem", which would
        // otherwise turn into nested folders.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("blockfile-test-" + std::to_string(::getpid()) + "-" + name);
        // Clears what an earlier, aborted run with the same process id may have left.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Only joins the names and creates nothing, so tests can also name files and folders that do
    // not exist.
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    std::filesystem::path dir_;
};

}  // namespace tessel_test
