// The block-file container: reading item by item, opening, damaged files and write failures.
// Byte layouts here are built by the test's own encoder (BlockfileTestSupport.h); the
// independent Python writer and reader are in BlockfileGoldenTest.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlockfileTestSupport.h"
#include "FakeFileStream.h"
#include "tessel/core/blockfile_impl.h"
#include "tessel/core/errors.h"
#include "tessel/core/sealed_file.h"

namespace {

namespace fs = std::filesystem;
using tessel::blockfile_interface;
using tessel::internal::blockfile_v2;
using tessel_test::le_bytes;
using tessel_test::read_bytes;
using tessel_test::stored_item;
using tessel_test::table_entry;
using tessel_test::trailer;
using tessel_test::write_bytes;

using fake_blockfile = tessel::internal::blockfile_impl_r<tessel::internal::blockfile_header_v2,
                                                          tessel_test::fake_file_stream,
                                                          tessel_test::blockfile_magic, 2, 256>;

// The text of the std::runtime_error that fn throws, or a marker when it throws nothing or
// something else.
std::string runtime_error_text(const std::function<void()>& fn) {
    // The order of the handlers matters: std::runtime_error is itself a std::exception, so the
    // broader handler has to come second or it would take every text and add its prefix. The
    // prefix and the marker below cannot equal an expected message, so a wrong exception type
    // fails the comparison with a readable text.
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// ---------------------------------------------------------------------------------------------
// next_item, step by step.

enum class op { next, next_null, reset };
// One call on the reader and what it must give. The helpers below fill the fields by position, so
// a change of their order has to be made there too.
struct read_step {
    op kind;
    std::uint64_t capacity;
    int want;
    std::uint64_t want_length;  // checked for results 0 and 3
    int item;                   // index of the item expected in the buffer for result 0
};
// A step expecting item_copied must pass an item index, because the default of -1 makes the lookup
// in the test throw. For the end of the items both defaults can stay.
read_step next(std::uint64_t capacity, int want, std::uint64_t length = 0, int item = -1) {
    return {op::next, capacity, want, length, item};
}
// The capacity is 0, but the test still allocates its guard byte and checks it after the call.
read_step next_null(int want) {
    return {op::next_null, 0, want, 0, -1};
}
// Only the kind is used here; the test moves to the next step before it looks at the other fields.
read_step reset() {
    return {op::reset, 0, 0, 0, -1};
}

// One container and the calls made on it. When zero_byte_file is set the items must be empty,
// since the test compares the reader's item count with their number.
struct read_case {
    const char* name;
    std::vector<std::string> items;
    bool zero_byte_file;
    std::vector<read_step> steps;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// read_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const read_case& c, std::ostream* os) {
    *os << c.name;
}

// The texts differ in length as well as in content: "item 7" has 6 bytes, "item 42" has 7 and
// "item 257" has 8. An item read from the wrong offset therefore shows up.
std::vector<std::string> numbered_items(int count) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        items.push_back("item " + std::to_string(i));
    }
    return items;
}

// Items 0 to 257 read in order: 255 ends block 0's second-last place, 256 begins block 1.
std::vector<read_step> read_all_steps(const std::vector<std::string>& items) {
    std::vector<read_step> steps;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A capacity of 16 exceeds the longest text used here, the 8 bytes of "item 257", so each
        // read succeeds at the first try.
        steps.push_back(next(16, 0, items[i].size(), static_cast<int>(i)));
    }
    // One call more than there are items, to see that reading stops after the last one.
    steps.push_back(next(16, 1));
    return steps;
}

// The rows for NextItem. Steps of a row share one reader, so each result depends on the position
// left by the steps before it.
std::vector<read_case> read_cases() {
    const int copied = blockfile_interface::item_copied;
    const int end = blockfile_interface::no_more_items;
    const int follows = blockfile_interface::item_follows;
    const int small = blockfile_interface::buffer_too_small;
    // With at most 256 items to a block, 258 items make two blocks: items 0 to 255 in the first,
    // 256 and 257 in the second. Reading has to cross from one to the other.
    const std::vector<std::string> boundary = numbered_items(258);
    // Only a successful copy moves the reader on. In small_buffer_then_large_enough, capacities 0
    // and 4 both report the length 5 and leave "hello" in place, so capacity 5 then gets it whole.
    // A null buffer asks whether an item follows without taking it. An item of length zero is
    // still an item: capacity 0 is enough to copy it, while the end gives a different result.
    return {
        {"null_buffer_consumes_nothing",
         {"abc", "de"},
         false,
         {next_null(follows), next_null(follows), next(3, copied, 3, 0), next_null(follows),
          next(2, copied, 2, 1), next_null(end)}},
        {"small_buffer_then_large_enough",
         {"hello", "x"},
         false,
         {next(0, small, 5), next(4, small, 5), next(5, copied, 5, 0), next(0, small, 1),
          next(1, copied, 1, 1), next(5, end)}},
        {"end_then_reset_starts_again",
         {"a", "bc"},
         false,
         {next(8, copied, 1, 0), next(8, copied, 2, 1), next(8, end), next(8, end), next_null(end),
          reset(), next(8, copied, 1, 0), reset(), next_null(follows), next(8, copied, 1, 0)}},
        {"items_of_length_zero",
         {"", "x", ""},
         false,
         {next(0, copied, 0, 0), next_null(follows), next(1, copied, 1, 1), next(0, copied, 0, 2),
          next(0, end)}},
        {"items_around_the_block_boundary", boundary, false, read_all_steps(boundary)},
        {"no_items", {}, false, {next(8, end), next_null(end), reset(), next(8, end)}},
        {"zero_byte_file", {}, true, {next(8, end), next_null(end), reset(), next(8, end)}},
    };
}

// TempDirTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class NextItem : public tessel_test::TempDirTest,
                 public ::testing::WithParamInterface<read_case> {};

// Replays a row's steps on one reader and checks after each call the result, the length, the
// copied bytes and every buffer byte that should have stayed as it was.
TEST_P(NextItem, FollowsTheSteps) {
    const read_case& c = GetParam();
    const fs::path file = path("container");
    if (c.zero_byte_file) {
        // This needs its own branch because a container without items is not an empty file: it
        // still holds the 64-byte trailer.
        write_bytes(file, "");
    } else {
        tessel_test::write_container(file, c.items);
    }
    blockfile_v2 reader;
    reader.open_for_read(file.string().c_str());
    // The count is known right after opening, before any item is read.
    EXPECT_EQ(reader.item_number(), c.items.size());

    // A length no row expects, set before each call, so that a call which should leave the length
    // alone is caught if it writes to it.
    constexpr std::uint64_t untouched = 0xfeedface;
    constexpr char guard = '\x5a';
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const read_step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.kind == op::reset) {
            reader.reset_read_item();
            continue;
        }
        // An exactly sized heap buffer plus one guard byte: a write past capacity shows.
        std::unique_ptr<char[]> buffer(new char[s.capacity + 1]);
        std::memset(buffer.get(), guard, s.capacity + 1);
        std::uint64_t length = untouched;
        const int r =
            reader.next_item(s.kind == op::next_null ? nullptr : buffer.get(), s.capacity, length);
        // This stops the test at the first wrong result, since the position of the reader is
        // unknown from there on and later steps would only add noise.
        ASSERT_EQ(r, s.want);
        // These two results report a length: the bytes copied, or the capacity needed. For the
        // others the length must still hold the value set before the call.
        if (r == blockfile_interface::item_copied || r == blockfile_interface::buffer_too_small) {
            EXPECT_EQ(length, s.want_length);
        } else {
            EXPECT_EQ(length, untouched);
        }
        // The number of bytes the call was allowed to write. It is 0 for every result but a copy,
        // so a buffer that was too small must not receive part of the item.
        const std::uint64_t filled = r == blockfile_interface::item_copied ? length : 0;
        if (r == blockfile_interface::item_copied) {
            // at() rather than [] so that a row which forgot its item index throws instead of
            // reading outside the vector.
            EXPECT_EQ(std::string(buffer.get(), length), c.items.at(s.item));
        }
        // Everything behind the copied bytes must still be the guard value. With capacity 16 and
        // the 6 bytes of "item 0" that is 17 - 6 = 11 bytes; with an exact fit it is the single
        // guard byte.
        EXPECT_EQ(std::string(buffer.get() + filled, s.capacity + 1 - filled),
                  std::string(s.capacity + 1 - filled, guard));
    }
}

// The row names become parts of test names, so they must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, NextItem, ::testing::ValuesIn(read_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Opening and closing.

using Blockfile = tessel_test::TempDirTest;

// The inner scope ends the writer's life, and its destructor finishes the file. No table entry may
// appear for a block that never got an item.
TEST_F(Blockfile, WriterClosedWithoutItemsLeavesTheTrailerAlone) {
    { tessel::simple_sealed_file writer(path("empty").string(), false); }
    EXPECT_EQ(read_bytes(path("empty")), trailer(0, 0));
    // Starts at a value other than the expected one, so that a count which was never stored fails
    // the check below.
    std::uint64_t count = 99;
    EXPECT_TRUE(tessel_test::read_container(path("empty"), &count).empty());
    EXPECT_EQ(count, 0u);
}

// The count includes items of length zero and is kept up to date before the container is closed.
TEST_F(Blockfile, ItemNumberCountsAppendsWhileWriting) {
    blockfile_v2 writer;
    writer.open_for_write(path("c").string().c_str());
    EXPECT_EQ(writer.item_number(), 0u);
    ASSERT_EQ(writer.append_item("ab", 2), blockfile_interface::append_done);
    // A null pointer is accepted together with length 0, and the result is a stored item, not a
    // skipped call.
    ASSERT_EQ(writer.append_item(nullptr, 0), blockfile_interface::append_done);
    EXPECT_EQ(writer.item_number(), 2u);
    // Reading calls on a writer neither read nor move the end of the item region.
    std::uint64_t length = 0;
    char buffer[8];
    writer.reset_read_item();
    EXPECT_EQ(writer.next_item(buffer, sizeof buffer, length), blockfile_interface::no_more_items);
    // This append must land directly behind the two earlier items; had the calls above moved the
    // write position, the final read would differ.
    ASSERT_EQ(writer.append_item("c", 1), blockfile_interface::append_done);
    writer.close();
    EXPECT_EQ(tessel_test::read_container(path("c")), (std::vector<std::string>{"ab", "", "c"}));
}

// The second container is shorter than the first, so leftover bytes would show. The expected file
// has 11 bytes of item (8 for the length, 3 for "new"), 24 of table and 64 of trailer, 99 in all.
TEST_F(Blockfile, OpeningForWritingTruncatesAnExistingContainer) {
    tessel_test::write_container(path("c"), {"old one", "old two", "old three"});
    tessel_test::write_container(path("c"), {"new"});
    EXPECT_EQ(read_bytes(path("c")), stored_item("new") + table_entry(0, 1, 0, 11) + trailer(1, 1));
}

// A second open on an open object must fail before it touches the other path, and must leave the
// first file usable. All four pairings of reading and writing are tried.
TEST_F(Blockfile, AlreadyOpenKeepsTheOpenFile) {
    tessel_test::write_container(path("c"), {"one", "two"});
    struct row {
        bool reading;
        bool second_for_read;
    };
    for (const row r : {row{true, true}, row{true, false}, row{false, true}, row{false, false}}) {
        SCOPED_TRACE(std::string(r.reading ? "reading" : "writing") + ", then open for " +
                     (r.second_for_read ? "reading" : "writing"));
        // Writing rows use a path of their own, because opening "c" for writing would truncate the
        // container that the reading rows need.
        const fs::path own = path(r.reading ? "c" : "w");
        const fs::path other = path("other");
        // Written anew for each row, so a row that damages it cannot affect the next one.
        tessel_test::write_container(other, {"other"});
        blockfile_v2 file;
        if (r.reading) {
            file.open_for_read(own.string().c_str());
        } else {
            file.open_for_write(own.string().c_str());
        }
        EXPECT_EQ(runtime_error_text([&] {
                      if (r.second_for_read) {
                          file.open_for_read(other.string().c_str());
                      } else {
                          file.open_for_write(other.string().c_str());
                      }
                  }),
                  "already open");
        // Shows that the first file is still the open one: a reader still starts at "one", and a
        // writer still takes an item.
        if (r.reading) {
            char buffer[8];
            std::uint64_t length = 0;
            ASSERT_EQ(file.next_item(buffer, sizeof buffer, length),
                      blockfile_interface::item_copied);
            EXPECT_EQ(std::string(buffer, length), "one");
        } else {
            EXPECT_EQ(file.append_item("w", 1), blockfile_interface::append_done);
        }
        // Closing has to come before the checks, since a writer's table and trailer are only
        // written then.
        file.close();
        // Opening for writing truncates, so an intact "other" shows that the refused call never
        // got as far as opening it.
        EXPECT_EQ(tessel_test::read_container(other), (std::vector<std::string>{"other"}));
        if (!r.reading) {
            EXPECT_EQ(tessel_test::read_container(own), (std::vector<std::string>{"w"}));
        }
    }
}

TEST_F(Blockfile, FilesThatCannotBeOpenedNameThePathAndTheOperation) {
    const std::string missing = path("missing").string();
    const std::string no_folder = path("no/such/folder").string();
    // Only file_open_failure is caught here. Any other exception leaves the lambda and fails the
    // test.
    const auto what = [](const std::function<void()>& fn) -> std::string {
        try {
            fn();
        } catch (const tessel::file_open_failure& e) {
            return e.what();
        }
        return "no file_open_failure";
    };
    EXPECT_EQ(what([&] { tessel::simple_sealed_file f(missing, true); }),
              "Cannot open file " + missing + ". (blockfile::open_for_read)");
    // The parent folder does not exist, so even an open that may create the file has to fail.
    EXPECT_EQ(what([&] { tessel::simple_sealed_file f(no_folder, false); }),
              "Cannot open file " + no_folder + ". (blockfile::open_for_write)");
    // The failed open for reading must not have created the file as a side effect.
    EXPECT_FALSE(fs::exists(missing));

    // A failed open leaves the object closed, free for another path.
    blockfile_v2 file;
    EXPECT_THROW(file.open_for_read(missing.c_str()), tessel::file_open_failure);
    tessel_test::write_container(path("c"), {"x"});
    EXPECT_NO_THROW(file.open_for_read(path("c").string().c_str()));
    EXPECT_EQ(file.item_number(), 1u);
}

// A wrong magic number differs from a failed open: the object stays open on the rejected file
// until close is called, and refuses to read from it meanwhile.
TEST_F(Blockfile, AFileThatIsNoContainerIsKeptUntilClosedAndNeverWritten) {
    // 100 bytes are more than the 64 of a trailer, so there is a full trailer's worth of data to
    // check and the file is not rejected for its size alone.
    const std::string junk(100, 'j');
    write_bytes(path("junk"), junk);
    blockfile_v2 file;
    EXPECT_THROW(file.open_for_read(path("junk").string().c_str()), tessel::invalid_blockfile);
    EXPECT_EQ(runtime_error_text([&] { file.open_for_read(path("junk").string().c_str()); }),
              "already open");
    // Resetting must not make the rejected file readable; it reports the same exception as the
    // open did.
    EXPECT_THROW(file.reset_read_item(), tessel::invalid_blockfile);
    file.close();
    EXPECT_THROW(tessel::simple_sealed_file(path("junk").string(), true),
                 tessel::invalid_blockfile);
    EXPECT_EQ(read_bytes(path("junk")), junk);
    EXPECT_STREQ(tessel::invalid_blockfile().what(), "wrong magic number");
}

// ---------------------------------------------------------------------------------------------
// Damaged files: each gives its exception, at opening or at the damaged item, and nothing
// worse (the test programs run under AddressSanitizer and UBSan).

enum class outcome { opens, wrong_magic, damaged_at_open, damaged_at_item };
// The bytes are the whole file. For a file that opens, good_items is the number of all its items,
// since the test expects the end right after them.
struct damaged_case {
    const char* name;
    std::string bytes;
    outcome want;
    std::size_t good_items;  // items read before the damaged one
};
void PrintTo(const damaged_case& c, std::ostream* os) {
    *os << c.name;
}

// The items take 8 + 1, 8 + 2 and 8 + 3 bytes, so they end at offsets 9, 19 and 30. The table
// entries in the rows below are built from these numbers.
std::string three_items() {
    return stored_item("a") + stored_item("bc") + stored_item("def");  // 30 bytes
}
// Each of these takes 8 bytes, its length field alone, so a block of 257 items ends at offset
// 2056.
std::string empty_items(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += stored_item("");
    }
    return out;
}

// Most rows spoil one value of an otherwise sound file, so that one check has to catch it. The
// sound row and the block of exactly 256 items show that the checks do not refuse too much.
std::vector<damaged_case> damaged_cases() {
    const std::string items = three_items();
    // The ends are exclusive: items 0 up to but not including 3, bytes 0 up to but not including
    // 30.
    const std::string one_block = table_entry(0, 3, 0, 30);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Some rows aim at arithmetic that wraps. max / 24 + 1 blocks need 2^64 + 8 bytes of table,
    // which wraps to 8 and would seem to fit. Three blocks need 72 bytes where only 54 precede the
    // trailer. An item length of 2^64 - 1 added to offset 8 wraps to 7, which lies inside the
    // region, so the length has to be compared with the bytes left and not with a sum.
    return {
        {"sound_three_items", items + one_block + trailer(1, 3), outcome::opens, 3},
        {"wrong_magic", items + one_block + trailer(1, 3, tessel_test::blockfile_magic ^ 1),
         outcome::wrong_magic, 0},
        {"trailer_alone_with_wrong_magic", trailer(0, 0, 0), outcome::wrong_magic, 0},
        {"huge_block_count", items + one_block + trailer(max, 3), outcome::damaged_at_open, 0},
        {"block_count_whose_table_size_wraps", items + one_block + trailer(max / 24 + 1, 3),
         outcome::damaged_at_open, 0},
        {"table_one_entry_longer_than_the_file", items + one_block + trailer(3, 3),
         outcome::damaged_at_open, 0},
        {"first_block_not_at_item_0", items + table_entry(1, 4, 0, 30) + trailer(1, 4),
         outcome::damaged_at_open, 0},
        {"first_block_not_at_offset_0", items + table_entry(0, 3, 9, 30) + trailer(1, 3),
         outcome::damaged_at_open, 0},
        {"gap_between_blocks",
         items + table_entry(0, 1, 0, 9) + table_entry(2, 3, 19, 30) + trailer(2, 2),
         outcome::damaged_at_open, 0},
        {"blocks_overlap",
         items + table_entry(0, 1, 0, 9) + table_entry(1, 3, 8, 30) + trailer(2, 3),
         outcome::damaged_at_open, 0},
        {"block_without_items",
         items + table_entry(0, 0, 0, 0) + table_entry(0, 3, 0, 30) + trailer(2, 3),
         outcome::damaged_at_open, 0},
        {"block_of_257_items", empty_items(257) + table_entry(0, 257, 0, 257 * 8) + trailer(1, 257),
         outcome::damaged_at_open, 0},
        {"block_of_256_items", empty_items(256) + table_entry(0, 256, 0, 256 * 8) + trailer(1, 256),
         outcome::opens, 256},
        {"end_offset_before_start", items + table_entry(0, 3, 0, -8) + trailer(1, 3),
         outcome::damaged_at_open, 0},
        {"end_offset_past_the_region", items + table_entry(0, 3, 0, 31) + trailer(1, 3),
         outcome::damaged_at_open, 0},
        {"item_count_not_the_blocks_sum", items + one_block + trailer(1, 4),
         outcome::damaged_at_open, 0},
        {"item_count_without_blocks", trailer(0, 1), outcome::damaged_at_open, 0},
        {"item_length_past_the_region",
         stored_item("a") + le_bytes(100, 8) + "xyz" + table_entry(0, 2, 0, 20) + trailer(1, 2),
         outcome::damaged_at_item, 1},
        {"item_length_of_2_64_minus_1",
         le_bytes(max, 8) + "xyz" + table_entry(0, 1, 0, 11) + trailer(1, 1),
         outcome::damaged_at_item, 0},
        {"length_field_past_the_region",
         stored_item("a") + "\x01\x02\x03" + table_entry(0, 2, 0, 12) + trailer(1, 2),
         outcome::damaged_at_item, 1},
    };
}

class Damaged : public tessel_test::TempDirTest,
                public ::testing::WithParamInterface<damaged_case> {};

// Files refused at opening finish inside the switch; the others go on to be read item by item up
// to the end or the damaged item.
TEST_P(Damaged, GivesItsExceptionAndNothingWorse) {
    const damaged_case& c = GetParam();
    // The bytes go to disk directly, because the library's writer would not produce such files.
    write_bytes(path("c"), c.bytes);
    blockfile_v2 file;
    const std::string file_path = path("c").string();
    switch (c.want) {
        case outcome::wrong_magic:
            EXPECT_THROW(file.open_for_read(file_path.c_str()), tessel::invalid_blockfile);
            return;
        case outcome::damaged_at_open: {
            EXPECT_EQ(runtime_error_text([&] { file.open_for_read(file_path.c_str()); }),
                      "damaged blockfile");
            // The reading calls keep refusing the file rather than reading from it.
            std::uint64_t length = 0;
            char buffer[8];
            // The failed open leaves the object refusing to read, so a caller who ignores the
            // exception still gets no data.
            EXPECT_EQ(runtime_error_text([&] { file.next_item(buffer, sizeof buffer, length); }),
                      "damaged blockfile");
            return;
        }
        case outcome::opens:
        case outcome::damaged_at_item:
            break;
    }
    // Opening must succeed even for a damaged item, since item lengths are only checked when the
    // item is reached.
    file.open_for_read(file_path.c_str());
    std::vector<char> buffer(512, '\x5a');
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < c.good_items; ++i) {
        // The sound items in front of the damage must still be readable.
        ASSERT_EQ(file.next_item(buffer.data(), buffer.size(), length),
                  blockfile_interface::item_copied);
    }
    if (c.want == outcome::opens) {
        // The end must come exactly after good_items; one more or one fewer would mean the table
        // was misread.
        EXPECT_EQ(file.next_item(buffer.data(), buffer.size(), length),
                  blockfile_interface::no_more_items);
        return;
    }
    // No part of the damaged item is handed out, and asking again gives the same answer.
    std::fill(buffer.begin(), buffer.end(), '\x5a');
    // Both ways of asking are tried twice. A null buffer must not answer that an item follows when
    // that item cannot be read, and a refusal must not move the reader past the damage.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(runtime_error_text([&] { file.next_item(buffer.data(), buffer.size(), length); }),
                  "damaged blockfile");
        EXPECT_EQ(runtime_error_text([&] { file.next_item(nullptr, 0, length); }),
                  "damaged blockfile");
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '\x5a'));
}

INSTANTIATE_TEST_SUITE_P(Rows, Damaged, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Blockfile, FilesOfOneTo63BytesHaveTheWrongMagicNumber) {
    // Prefixes of a sound trailer, magic number included.
    const std::string sound = trailer(0, 0);
    // Size 0 is left out because a zero-byte file opens as a container without items. From size 8
    // on the prefix holds the whole magic number, yet it must still be refused as too short for a
    // trailer.
    for (std::size_t size = 1; size < 64; ++size) {
        SCOPED_TRACE(size);
        write_bytes(path("c"), sound.substr(0, size));
        EXPECT_THROW(tessel::simple_sealed_file(path("c").string(), true),
                     tessel::invalid_blockfile);
    }
}

TEST_F(Blockfile, FilesCutShortDoNotOpen) {
    // 300 items fill one block and part of a second, so the table has two entries of 24 bytes.
    std::vector<std::string> items = numbered_items(300);
    tessel_test::write_container(path("sound"), items);
    const std::string sound = read_bytes(path("sound"));
    // What remains without the trailer and the table is the item region: here 4690 of 4802 bytes.
    const std::size_t region = sound.size() - 64 - 2 * 24;
    // Cut at the end: the trailer is gone. Every size across the table and the trailer, every
    // seventh inside the items.
    for (std::size_t size = 1; size < sound.size(); size += size < region ? 7 : 1) {
        write_bytes(path("c"), sound.substr(0, size));
        blockfile_v2 file;
        EXPECT_THROW(file.open_for_read(path("c").string().c_str()), tessel::invalid_blockfile)
            << "cut to " << size;
    }
    // Cut inside the item region, table and trailer kept: the table no longer fits the items.
    for (std::size_t cut = 1; cut <= 40; ++cut) {
        // The trailer is intact, so the magic number passes and the table has to give the damage
        // away: its last end offset is still 4690 while the region now has only 4690 - cut bytes.
        // 40 bytes reach into the third item from the end, as the last ones take 16 bytes each.
        write_bytes(path("c"), sound.substr(0, region - cut) + sound.substr(region));
        blockfile_v2 file;
        EXPECT_EQ(runtime_error_text([&] { file.open_for_read(path("c").string().c_str()); }),
                  "damaged blockfile")
            << "cut " << cut;
    }
}

TEST_F(Blockfile, ItemRegionMustStayBelow2GiB) {
    // Sparse files: the hole costs no disk space.
    struct row {
        std::uint64_t region;
        bool opens;
    };
    // Table offsets are signed 32-bit numbers, whose largest value is 2^31 - 1. A region of that
    // size opens, and one byte more is refused.
    for (const row r : {row{(1ull << 31) - 1, true}, row{1ull << 31, false}}) {
        SCOPED_TRACE(r.region);
        {
            std::ofstream f(path("sparse"), std::ios::binary | std::ios::trunc);
            // Seeking past the end and then writing leaves a hole in front of the trailer, which
            // reads as zeros.
            f.seekp(static_cast<std::streamoff>(r.region));
            const std::string t = trailer(0, 0);
            f.write(t.data(), static_cast<std::streamsize>(t.size()));
            // The stream is closed at the end of this scope, so the trailer is in the file before
            // the container opens it.
            ASSERT_TRUE(f.good());
        }
        blockfile_v2 file;
        if (r.opens) {
            file.open_for_read(path("sparse").string().c_str());
            std::uint64_t length = 0;
            // The trailer counts no items, so the region's bytes must not be taken for items,
            // however many there are.
            EXPECT_EQ(file.next_item(nullptr, 0, length), blockfile_interface::no_more_items);
        } else {
            EXPECT_EQ(
                runtime_error_text([&] { file.open_for_read(path("sparse").string().c_str()); }),
                "damaged blockfile");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Write failures.

TEST_F(Blockfile, AFullDiskFailsTheAppendAndTheWriteItem) {
    // On Linux this device accepts being opened, but each write to it fails as if the disk had no
    // space left.
    ASSERT_TRUE(fs::exists("/dev/full"));
    blockfile_v2 file;
    file.open_for_write("/dev/full");
    // The failure has to come from the append itself, not later from close, so that the caller
    // knows which item was lost.
    EXPECT_EQ(file.append_item("abc", 3), blockfile_interface::append_write_failed);
    // The container stays failed, even for an item that would fit anywhere.
    EXPECT_EQ(file.append_item(nullptr, 0), blockfile_interface::append_write_failed);
    // Failed appends must not be counted.
    EXPECT_EQ(file.item_number(), 0u);
    file.close();

    // The same failure through simple_sealed_file, which turns the result code into an exception.
    tessel::simple_sealed_file sealed("/dev/full", false);
    EXPECT_EQ(runtime_error_text([&] { sealed.write_item(tessel_test::as_item("abc")); }),
              "cannot write item: write failed");
}

TEST_F(Blockfile, AppendingToAReaderNeverReachesTheFile) {
    tessel_test::write_container(path("c"), {"one", "two"});
    // The whole file is kept for comparison, so a changed byte anywhere, table and trailer
    // included, is found at the end.
    const std::string before = read_bytes(path("c"));
    {
        blockfile_v2 file;
        EXPECT_EQ(file.append_item("x", 1), blockfile_interface::append_not_writing);  // closed
        file.open_for_read(path("c").string().c_str());
        EXPECT_EQ(file.append_item("three", 5), blockfile_interface::append_not_writing);
        // A refused append must not change the count of the open reader either.
        EXPECT_EQ(file.item_number(), 2u);
        file.close();
    }
    {
        tessel::simple_sealed_file sealed(path("c").string(), true);
        EXPECT_EQ(runtime_error_text([&] { sealed.write_item(tessel_test::as_item("three")); }),
                  "cannot write item: not open for writing");
    }
    EXPECT_EQ(read_bytes(path("c")), before);
}

TEST(BlockfileLimits, TheItemRegionStopsBelow2GiBWithoutWritingOrWrapping) {
    // Through the container over a stream that only counts bytes, so that 2 GiB costs nothing.
    // The fake never reads the data of a counted write, so one small buffer serves every length.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t top = (1ull << 31) - 1;  // the largest end of the item region
    const int done = blockfile_interface::append_done;
    const int full = blockfile_interface::append_region_full;
    struct row {
        const char* name;
        std::vector<std::uint64_t> lengths;
        std::vector<int> want;
    };
    // Each item costs 8 bytes more than its length. A length of top - 8 ends exactly at top, and
    // then not even an empty item fits. top - 7 would end one byte too far, but its refusal leaves
    // room for top - 8. The two items end at 2^30 + 8 and then at top. The lengths max, max - 7
    // and max - 6 wrap to 7, 0 and 1 once 8 is added, and would pass a check made on the sum.
    const std::vector<row> rows = {
        {"fills_to_the_last_byte", {top - 8, 0}, {done, full}},
        {"one_byte_too_many", {top - 7, top - 8}, {full, done}},
        {"two_items_to_the_last_byte",
         {1ull << 30, top - (1ull << 30) - 16, 0},
         {done, done, full}},
        {"length_2_64_minus_1", {max, 5}, {full, done}},
        {"length_that_wraps_with_its_field", {max - 7, max - 6}, {full, full}},
    };
    static const char data[8] = {};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row's name is also the path opened below, which is how the container and the test
        // come to look at the same fake file.
        tessel_test::fake_file& disk = tessel_test::fake_disk()[r.name];
        disk.keep = false;
        fake_blockfile file;
        file.open_for_write(r.name);
        std::uint64_t accepted = 0;
        for (std::size_t i = 0; i < r.lengths.size(); ++i) {
            const std::uint64_t before = disk.written;
            EXPECT_EQ(file.append_item(data, r.lengths[i]), r.want[i]) << "item " << i;
            if (r.want[i] == done) {
                // The length field and the data must both have reached the stream when the append
                // returns.
                EXPECT_EQ(disk.written, before + 8 + r.lengths[i]);
                ++accepted;
            } else {
                // The room has to be checked before the length field is written, or a refused item
                // would leave 8 stray bytes in the region.
                EXPECT_EQ(disk.written, before) << "a refused item wrote bytes";
            }
        }
        EXPECT_EQ(file.item_number(), accepted);
        const std::uint64_t region = disk.written;
        EXPECT_LE(region, top);
        file.close();
        // Unlike a failed write, a refusal for lack of room leaves the container sound: close adds
        // one 24-byte table entry if there was an item, and then the 64-byte trailer.
        EXPECT_EQ(disk.written, region + (accepted > 0 ? 24 : 0) + 64);
    }
}

TEST(BlockfileLimits, AContainerCutByAFullDiskAnywhereNeverOpensAsComplete) {
    // Sizes at which the disk may fill (every one for three items; for 258 items every one
    // around the block boundary and behind the items, every seventh elsewhere): appends succeed
    // exactly while their item fits and fail from then on, even when space comes back, and the
    // file left behind either fails to open or, when no append succeeded, is empty.
    const std::vector<std::vector<std::string>> containers = {
        {"a", "bc", "def"},
        numbered_items(258),
    };
    // The fake's bytes are copied to this real file so that the ordinary reader can judge them.
    // The process id keeps test programs running at the same time apart.
    const fs::path real =
        fs::temp_directory_path() / ("blockfile-cut-" + std::to_string(::getpid()));
    for (const auto& items : containers) {
        std::vector<std::uint64_t> ends;
        std::uint64_t region = 0;
        for (const std::string& item : items) {
            region += 8 + item.size();
            // ends[i] is the offset just behind item i, and so the smallest disk on which that
            // item fits. For the three short items these are 9, 19 and 30.
            ends.push_back(region);
        }
        // Rounds up to whole blocks: 3 items give 1, and 258 give 513 / 256 = 2.
        const std::uint64_t blocks = (items.size() + 255) / 256;
        // For the three short items this is 30 + 24 + 64 = 118 bytes.
        const std::uint64_t full_size = region + 24 * blocks + 64;
        // The end of the first block's last item, or of the last item when there are fewer than
        // 256.
        const std::uint64_t boundary = ends[std::min<std::size_t>(255, ends.size() - 1)];
        for (std::uint64_t limit = 0; limit <= full_size;
             limit += items.size() < 10 || limit + 20 >= region ||
                              (limit + 20 >= boundary && limit <= boundary + 20)
                          ? 1
                          : 7) {
            SCOPED_TRACE(std::to_string(items.size()) + " items, disk full at " +
                         std::to_string(limit));
            const std::string name = "cut-" + std::to_string(items.size());
            tessel_test::fake_file& disk = tessel_test::fake_disk()[name];
            // Replaces what the previous size left behind, its raised limit included, so that each
            // size starts from an empty disk.
            disk = tessel_test::fake_file{};
            disk.limit = limit;
            fake_blockfile writer;
            writer.open_for_write(name.c_str());
            std::size_t succeeded = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const int r = writer.append_item(items[i].data(), items[i].size());
                // Uses the loop's own limit and not disk.limit, which is raised after the first
                // failure. As the ends only grow, every item after the first failure is expected
                // to fail as well, even a shorter one.
                const bool fits = ends[i] <= limit;
                ASSERT_EQ(r, fits ? blockfile_interface::append_done
                                  : blockfile_interface::append_write_failed)
                    << "item " << i;
                succeeded += fits ? 1 : 0;
                // Space comes back after the failure: the container stays failed all the same.
                if (!fits) {
                    disk.limit = std::numeric_limits<std::uint64_t>::max();
                }
            }
            // After a failed append the space is back by now, so close could write a valid ending.
            // It must not, or the shortened container would pass for a complete one.
            writer.close();
            write_bytes(real, disk.bytes);
            // The loop goes in steps of 1 from 20 bytes before the end of the items, so it is
            // certain to reach this size. It is the one size at which everything fits.
            if (limit == full_size) {
                EXPECT_EQ(tessel_test::read_container(real), items);
            } else if (disk.bytes.empty()) {
                // A zero-byte file opens as a container without items, which is only right if no
                // append was ever reported as done.
                EXPECT_EQ(succeeded, 0u);
                EXPECT_TRUE(tessel_test::read_container(real).empty());
            } else {
                blockfile_v2 reader;
                // Holds a text that the check below does not accept, so a cut file that opens
                // without an exception fails the test.
                std::string error = "opens";
                try {
                    reader.open_for_read(real.string().c_str());
                } catch (const std::exception& e) {
                    error = e.what();
                }
                // Either message will do, because it depends on the place of the cut whether the
                // magic number or a later check catches it.
                EXPECT_TRUE(error == "wrong magic number" || error == "damaged blockfile") << error;
            }
        }
    }
    fs::remove(real);
}

}  // namespace
