#pragma once
// The container's implementation over a binary file stream, and the version-2 trailer.
//
// Layout (all integers little-endian, no padding):
//   offset 0            item region: per item a uint64 length n, then the n bytes
//   offset E            block table: one 24-byte block_info per block, in block order
//   E + 24 * blocks     the 64-byte trailer
// The block table and the trailer live in memory while a file is written and reach it at close.
// Items are streamed: only the table (24 bytes per 256 items) and the trailer are held.
//
// Stream: a type used like std::fstream (open(const char*, std::ios::openmode), is_open,
// close, and the std::iostream operations); std::fstream in the library, fakes in the tests.
// Threading and errors: as blockfile_interface.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessel/core/blockfile.h"
#include "tessel/core/errors.h"
#include "tessel/core/little_endian.h"
#include "tessel_core_export.h"

namespace tessel::internal {

// The last 64 bytes of a container.
struct blockfile_header_v2 {
    static constexpr std::size_t size = 64;

    std::uint64_t magic = 0;
    std::uint64_t version = 0;
    std::uint64_t block_count = 0;
    std::uint64_t item_count = 0;
    unsigned char reserved[32] = {};  // written as zero

    void encode(char* out) const {
        store_u64le(out, magic);
        store_u64le(out + 8, version);
        store_u64le(out + 16, block_count);
        store_u64le(out + 24, item_count);
        for (std::size_t i = 0; i < sizeof reserved; ++i) {
            out[32 + i] = static_cast<char>(reserved[i]);
        }
    }
    void decode(const char* in) {
        magic = load_u64le(in);
        version = load_u64le(in + 8);
        block_count = load_u64le(in + 16);
        item_count = load_u64le(in + 24);
        for (std::size_t i = 0; i < sizeof reserved; ++i) {
            reserved[i] = static_cast<unsigned char>(in[32 + i]);
        }
    }
};

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
class blockfile_impl_r : public blockfile_interface {
public:
    // Size of one stored block_info.
    static constexpr std::uint64_t entry_size = 24;
    // The largest end offset of the item region: table offsets are signed 32-bit, so the
    // region, length fields included, stays below 2^31 bytes.
    static constexpr std::uint64_t max_region = 0x7fffffffu;

    blockfile_impl_r() = default;
    blockfile_impl_r(const blockfile_impl_r&) = delete;
    blockfile_impl_r& operator=(const blockfile_impl_r&) = delete;

    void reset_read_item() override;
    int next_item(char* buffer, std::uint64_t capacity, std::uint64_t& length) override;
    std::uint64_t item_number() override;
    void close() override;
    int append_item(const char* data, std::uint64_t length) override;
    void open_for_read(const char* path) override;
    void open_for_write(const char* path) override;
    // Releases the file without finishing it: a container being written needs close first.
    virtual ~blockfile_impl_r() = default;

protected:
    // Loads the trailer once per opening; throws invalid_blockfile.
    void read_header();
    // Loads and checks the block table once per opening; throws std::runtime_error "damaged
    // blockfile".
    void read_all_block_info();

private:
    enum class open_state { closed, reading, writing };

    [[noreturn]] static void throw_damaged() { throw std::runtime_error("damaged blockfile"); }
    std::uint64_t region_end() const {
        return blocks_.empty() ? 0 : static_cast<std::uint64_t>(blocks_.back().end_offset);
    }

    Stream stream_;
    std::string path_;  // of the last open, for messages
    Trailer trailer_{};
    bool header_loaded_ = false;
    bool blocks_loaded_ = false;
    std::vector<block_info> blocks_;
    open_state state_ = open_state::closed;
    std::uint64_t file_size_ = 0;  // of the file being read, found by read_header
    std::uint64_t read_pos_ = 0;   // offset of the next item's length field while reading
};

// The one container format of the library.
using blockfile_v2 =
    blockfile_impl_r<blockfile_header_v2, std::fstream, 0x4788d13e7fefe21full, 2, 256>;
extern template class TESSEL_CORE_EXPORT
    blockfile_impl_r<blockfile_header_v2, std::fstream, 0x4788d13e7fefe21full, 2, 256>;

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::open_for_read(
    const char* path) {
    if (state_ != open_state::closed) {
        throw std::runtime_error("already open");
    }
    path_ = path;
    stream_.open(path, std::ios::in | std::ios::binary);
    if (!stream_.is_open()) {
        throw file_open_failure(path_, "blockfile::open_for_read");
    }
    state_ = open_state::reading;
    trailer_ = Trailer{};
    header_loaded_ = false;
    blocks_loaded_ = false;
    blocks_.clear();
    reset_read_item();
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::open_for_write(
    const char* path) {
    if (state_ != open_state::closed) {
        throw std::runtime_error("already open");
    }
    path_ = path;
    stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream_.is_open()) {
        throw file_open_failure(path_, "blockfile::open_for_write");
    }
    state_ = open_state::writing;
    // The file is empty now, so the empty trailer and table are what is loaded; a container
    // closed without items is the trailer alone, with the magic number and the version.
    trailer_ = Trailer{};
    trailer_.magic = Magic;
    trailer_.version = Version;
    header_loaded_ = true;
    blocks_loaded_ = true;
    blocks_.clear();
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::read_header() {
    if (header_loaded_) {
        return;
    }
    if (state_ != open_state::reading) {
        return;
    }
    const auto here = stream_.tellg();
    stream_.seekg(0, std::ios::end);
    const auto end = stream_.tellg();
    if (end < 0) {
        throw_damaged();
    }
    file_size_ = static_cast<std::uint64_t>(end);
    if (file_size_ != 0) {
        if (file_size_ < Trailer::size) {
            throw invalid_blockfile();
        }
        char raw[Trailer::size];
        stream_.seekg(static_cast<std::streamoff>(file_size_ - Trailer::size));
        stream_.read(raw, static_cast<std::streamsize>(Trailer::size));
        if (stream_.gcount() != static_cast<std::streamsize>(Trailer::size)) {
            throw_damaged();
        }
        Trailer read;
        read.decode(raw);
        if (read.magic != Magic) {
            throw invalid_blockfile();
        }
        trailer_ = read;
    }
    header_loaded_ = true;
    stream_.clear();
    stream_.seekg(here);
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::read_all_block_info() {
    read_header();
    if (blocks_loaded_ || state_ != open_state::reading) {
        return;
    }
    const std::uint64_t count = trailer_.block_count;
    std::uint64_t region = 0;
    std::vector<block_info> blocks;
    if (file_size_ != 0) {
        // The trailer's block count drives a seek and an allocation: it must fit the file.
        const std::uint64_t before_trailer = file_size_ - Trailer::size;
        if (count > before_trailer / entry_size) {
            throw_damaged();
        }
        region = before_trailer - count * entry_size;
        if (region > max_region) {
            throw_damaged();
        }
        std::vector<char> table(static_cast<std::size_t>(count * entry_size));
        const auto here = stream_.tellg();
        stream_.seekg(static_cast<std::streamoff>(region));
        stream_.read(table.data(), static_cast<std::streamsize>(table.size()));
        if (stream_.gcount() != static_cast<std::streamsize>(table.size())) {
            throw_damaged();
        }
        stream_.clear();
        stream_.seekg(here);
        blocks.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            const char* e = table.data() + i * entry_size;
            blocks.push_back(block_info{load_u64le(e), load_u64le(e + 8), load_i32le(e + 16),
                                        load_i32le(e + 20)});
        }
    }
    // Blocks follow each other from item 0 and offset 0, hold 1 to ItemsPerBlock items and stay
    // inside the item region; together they hold the trailer's item count.
    std::uint64_t next_item_index = 0;
    std::int32_t next_offset = 0;
    for (const block_info& b : blocks) {
        if (b.first_item != next_item_index || b.first_offset != next_offset ||
            b.end_item <= b.first_item || b.end_item - b.first_item > ItemsPerBlock ||
            b.end_offset < b.first_offset || static_cast<std::uint64_t>(b.end_offset) > region) {
            throw_damaged();
        }
        next_item_index = b.end_item;
        next_offset = b.end_offset;
    }
    if (next_item_index != trailer_.item_count) {
        throw_damaged();
    }
    blocks_ = std::move(blocks);
    blocks_loaded_ = true;
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::reset_read_item() {
    // While writing, the stream's position is the end of the item region and its error state
    // records a failed write: neither may change.
    if (state_ != open_state::reading) {
        return;
    }
    stream_.clear();
    read_header();
    read_all_block_info();
    stream_.seekg(0);
    read_pos_ = 0;
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
int blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::next_item(
    char* buffer, std::uint64_t capacity, std::uint64_t& length) {
    if (state_ != open_state::reading) {
        return no_more_items;
    }
    read_all_block_info();  // throws again for a file whose opening failed its checks
    const std::uint64_t end = region_end();
    if (stream_.eof() || read_pos_ >= end) {
        return no_more_items;
    }
    if (end - read_pos_ < 8) {
        throw_damaged();
    }
    char field[8];
    stream_.read(field, 8);
    if (stream_.gcount() != 8) {
        return no_more_items;
    }
    const std::uint64_t n = load_u64le(field);
    // The position tracks the stream; stepping back is a seek to it.
    const auto step_back = [this] { stream_.seekg(static_cast<std::streamoff>(read_pos_)); };
    if (n > end - read_pos_ - 8) {
        step_back();
        throw_damaged();
    }
    if (buffer == nullptr) {
        step_back();
        return item_follows;
    }
    length = n;
    if (capacity < n) {
        step_back();
        return buffer_too_small;
    }
    stream_.read(buffer, static_cast<std::streamsize>(n));
    if (stream_.gcount() != static_cast<std::streamsize>(n)) {
        // The file shrank since it was opened.
        stream_.clear();
        step_back();
        throw_damaged();
    }
    read_pos_ += 8 + n;
    return item_copied;
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
std::uint64_t blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::item_number() {
    if (!header_loaded_) {
        read_header();
    }
    return trailer_.item_count;
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
int blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::append_item(
    const char* data, std::uint64_t length) {
    if (state_ != open_state::writing) {
        return append_not_writing;
    }
    // A failed stream stays failed: bytes after a lost write would sit at the wrong offsets.
    if (!stream_) {
        return append_write_failed;
    }
    const std::uint64_t start = region_end();
    const std::uint64_t room = max_region - start;
    if (room < 8 || length > room - 8) {
        return append_region_full;
    }
    // Room for a new table entry before the item is written: once it is in the file, the
    // table must take it, or the next item would land behind bytes the table does not know.
    if (blocks_.size() == blocks_.capacity()) {
        blocks_.reserve(blocks_.empty() ? 16 : 2 * blocks_.size());
    }
    char field[8];
    store_u64le(field, length);
    stream_.write(field, 8);
    if (length != 0) {
        stream_.write(data, static_cast<std::streamsize>(length));
    }
    // Hand the item to the system now, so that a full disk is reported by the append that
    // meets it rather than by a later one, or not at all.
    stream_.flush();
    if (!stream_) {
        return append_write_failed;
    }
    const auto end = static_cast<std::int32_t>(start + 8 + length);
    if (blocks_.empty() || blocks_.back().end_item - blocks_.back().first_item >= ItemsPerBlock) {
        const std::uint64_t first = blocks_.empty() ? 0 : blocks_.back().end_item;
        blocks_.push_back(block_info{first, first + 1, static_cast<std::int32_t>(start), end});
        ++trailer_.block_count;
    } else {
        ++blocks_.back().end_item;
        blocks_.back().end_offset = end;
    }
    ++trailer_.item_count;
    trailer_.magic = Magic;
    trailer_.version = Version;
    return append_done;
}

template <typename Trailer, typename Stream, std::uint64_t Magic, std::uint64_t Version,
          std::uint64_t ItemsPerBlock>
void blockfile_impl_r<Trailer, Stream, Magic, Version, ItemsPerBlock>::close() {
    if (state_ == open_state::closed) {
        return;
    }
    // After a failed write the table would describe bytes that are not there: write none, so
    // that the file does not open as a complete container.
    if (state_ == open_state::writing && stream_) {
        char entry[entry_size];
        for (const block_info& b : blocks_) {
            store_u64le(entry, b.first_item);
            store_u64le(entry + 8, b.end_item);
            store_i32le(entry + 16, b.first_offset);
            store_i32le(entry + 20, b.end_offset);
            stream_.write(entry, static_cast<std::streamsize>(entry_size));
        }
        char raw[Trailer::size];
        trailer_.encode(raw);
        stream_.write(raw, static_cast<std::streamsize>(Trailer::size));
    }
    header_loaded_ = false;
    blocks_loaded_ = false;
    blocks_.clear();
    stream_.close();  // a failure sets the stream's failure state
    state_ = open_state::closed;
}

}  // namespace tessel::internal
