// The container against an independent writer and reader (blockfile_golden.py, written from
// the layout tables with Python's struct): we read its files item for item, write the same
// bytes for the same items, and it reads ours.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "BlockfileTestSupport.h"
#include "tests/tessel/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the script with args; its exit status.
int run_script(const std::vector<std::string>& args) {
    // The first element is the program to start. run_program does not search PATH, so the variable
    // must hold a path to the interpreter and not a bare command name.
    std::vector<std::string> argv = {
        tessel_test::env_or_empty("COFFREL_PYTHON"),
        tessel_test::env_or_empty("COFFREL_SOURCE_DIR") + "/tests/tessel/core/blockfile_golden.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tessel_test::run_program(argv);
}

// The script's item list: one lower-case hex line per item.
std::vector<std::string> read_item_list(const fs::path& path) {
    std::ifstream f(path);
    std::vector<std::string> items;
    // An empty line yields an empty item, so zero-length items survive the text form. The newline
    // after the last item adds none.
    for (std::string line; std::getline(f, line);) {
        const tessel_test::byte_vector bytes = tessel_test::from_hex(line);
        items.emplace_back(bytes.begin(), bytes.end());
    }
    return items;
}

struct golden_case {
    const char* name;
    std::size_t items;
    std::uint64_t size;  // 0: not fixed by the case
};
// GoogleTest finds this overload by its name and prints the case name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const golden_case& c, std::ostream* os) {
    *os << c.name;
}

class Golden : public tessel_test::TempDirTest,
               public ::testing::WithParamInterface<golden_case> {};

TEST_P(Golden, WeReadItsFileAndWriteTheSameBytes) {
    const golden_case& c = GetParam();
    // Fatal on failure, because everything below reads the two files the script writes here.
    ASSERT_EQ(run_script({"write", c.name, path("theirs").string(), path("items").string()}), 0);
    const std::vector<std::string> items = read_item_list(path("items"));
    ASSERT_EQ(items.size(), c.items);

    std::uint64_t count = 0;
    // Contents and count are checked separately, since the reader reports the count through its
    // own output argument.
    EXPECT_EQ(tessel_test::read_container(path("theirs"), &count), items);
    EXPECT_EQ(count, c.items);

    tessel_test::write_container(path("ours"), items);
    const std::string theirs = tessel_test::read_bytes(path("theirs"));
    EXPECT_EQ(tessel_test::read_bytes(path("ours")), theirs);
    // The fixed sizes pin the format itself: 64 bytes with no items, and 118 with three, so those
    // items take 54 bytes together.
    if (c.size != 0) {
        EXPECT_EQ(theirs.size(), c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden,
                         ::testing::Values(golden_case{"empty", 0, 64},
                                           golden_case{"three", 3, 118},
                                           golden_case{"many", 300, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

using GoldenReader = tessel_test::TempDirTest;

TEST_F(GoldenReader, ReadsOurThousandRandomItems) {
    // The fixed seed repeats the same sequence on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(40);
    std::uniform_int_distribution<int> length(0, 700);
    // Draws int and casts later, because the standard does not allow character types for this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::string> items;
    for (int i = 0; i < 1000; ++i) {
        // Every fiftieth item is forced to be empty, at i = 0, 50 and so on up to 950. That
        // guarantees 20 empty items, which random lengths from 0 to 700 would seldom give.
        std::string item(static_cast<std::size_t>(i % 50 == 0 ? 0 : length(rng)), '\0');
        for (char& ch : item) {
            ch = static_cast<char>(byte(rng));
        }
        items.push_back(std::move(item));
    }
    tessel_test::write_container(path("ours"), items);
    ASSERT_EQ(run_script({"read", path("ours").string(), path("items").string()}), 0);
    EXPECT_EQ(read_item_list(path("items")), items);
}

}  // namespace
