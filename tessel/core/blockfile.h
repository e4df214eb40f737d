#pragma once
// The block-file container: one file holds a sequence of items (byte strings of any length,
// stored exactly as given: nothing is encrypted, compressed or checked), appended in order while
// the file is written and returned in the same order when it is read. Behind the items the file
// carries a table of item blocks and a 64-byte trailer that identifies the format.
// Ownership: implementations are owned through their concrete type and never deleted through
// this interface (hence the protected, non-virtual destructor).
// Threading: an object serves one thread at a time; two objects on one path are not coordinated.
// Errors: the opening calls throw (file_open_failure, invalid_blockfile, std::runtime_error
// "already open" or "damaged blockfile"); append_item and next_item answer with the codes below.

#include <cstdint>

#include "tessel_core_export.h"

namespace tessel {

class TESSEL_CORE_EXPORT blockfile_interface {
public:
    // One entry of the block table: a run of 1 to 256 consecutive items. Stored as 24 bytes,
    // little-endian, in this order.
    struct block_info {
        std::uint64_t first_item;   // index of the block's first item
        std::uint64_t end_item;     // index one past the block's last item
        std::int32_t first_offset;  // byte offset of the first item's length field
        std::int32_t end_offset;    // byte offset one past the block's last item
    };

    // Results of next_item.
    static constexpr int item_copied = 0;       // copied into the buffer; length stored
    static constexpr int no_more_items = 1;     // the end of the items (or not open for reading)
    static constexpr int item_follows = 2;      // the buffer was null; nothing stored or consumed
    static constexpr int buffer_too_small = 3;  // length stored; nothing consumed

    // Results of append_item. On every refusal the item is not part of the container.
    static constexpr int append_done = 0;  // the item has been handed to the operating system
    // The stream failed (a full disk, an I/O error). The container stays failed: later appends
    // give the same, and close writes no table or trailer, so the file never opens as complete.
    static constexpr int append_write_failed = 1;
    // The object is not open for writing; nothing reaches any file.
    static constexpr int append_not_writing = 2;
    // The item would take the item region to 2^31 bytes or more (its offsets are signed 32-bit);
    // nothing is written and the container stays usable for smaller items.
    static constexpr int append_region_full = 3;

    // Back to the first item. Only while open for reading; otherwise nothing happens.
    // Throws invalid_blockfile or std::runtime_error "damaged blockfile" for a damaged file.
    virtual void reset_read_item() = 0;
    // The next item into buffer (capacity bytes). See the results above. Throws
    // std::runtime_error "damaged blockfile" for an item that runs past the item region, and
    // never hands out part of one.
    virtual int next_item(char* buffer, std::uint64_t capacity, std::uint64_t& length) = 0;
    // The trailer's item count: of the file being read, or the items appended so far. Throws
    // as reset_read_item for a file whose trailer did not load.
    virtual std::uint64_t item_number() = 0;
    // Writes the block table and the trailer (when writing) and releases the file. Cannot
    // report: a container whose table or trailer could not be written fails to open later.
    virtual void close() = 0;
    // Appends one item of length bytes; see the results above. data may be null for length 0.
    virtual int append_item(const char* data, std::uint64_t length) = 0;
    // Opens an existing container and positions at its first item. A file of zero bytes is an
    // empty container. Throws file_open_failure, invalid_blockfile, std::runtime_error "already
    // open" (the open file is kept) or "damaged blockfile". After a failed check the object
    // keeps the file until close.
    virtual void open_for_read(const char* path) = 0;
    // Creates the file or truncates an existing one. Nothing is written before the first
    // append_item or close. Throws file_open_failure or std::runtime_error "already open".
    virtual void open_for_write(const char* path) = 0;

protected:
    blockfile_interface() = default;
    blockfile_interface(const blockfile_interface&) = default;
    blockfile_interface& operator=(const blockfile_interface&) = default;
    ~blockfile_interface() = default;
};

}  // namespace tessel
