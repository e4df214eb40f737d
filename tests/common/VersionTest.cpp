// <sys/sysmacros.h> first: its major()/minor() macros must not break the header.
#include <sys/sysmacros.h>

#include "common/Version.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using vesta::Version;

// One table drives the stream reader through three outcomes: a full read, a failed stream and a
// thrown separator error. Starting from 9.9.9 shows what was stored: "2.0-1" has a readable major
// and minor, yet the version must stay 9.9.9, so nothing may be assigned before both separators
// have been accepted.
TEST(Version, ReadsTextAndReportsBadSeparators) {
    struct Case {
        const char* text;
        bool throws;
        bool stream_ok;  // when it does not throw
        Version want;    // what the version holds afterwards (starts as 9.9.9)
    };
    const Version start(9, 9, 9);
    // Blanks before numbers and separators are skipped, and the third row holds the largest value
    // each field can take: 32 bits for major, 16 bits for minor and patch.
    const Case cases[] = {
        {"1.1.4", false, true, Version(1, 1, 4)},
        {" 10 . 0 . 7", false, true, Version(10, 0, 7)},
        {"4294967295.65535.65535", false, true, Version(4294967295u, 65535, 65535)},
        {"1.2.x", false, false, Version(1, 2, 0)},          // failed patch extraction stores 0
        {"1.2.65536", false, false, Version(1, 2, 65535)},  // does not fit: failed stream
        {"2-0-1", true, false, start},
        {"2.0-1", true, false, start},
        {"", true, false, start},
        {"1", true, false, start},
        {"1.", true, false, start},
        {"x.1.1", true, false, start},
        {"1.70000.1", true, false, start},  // failed minor: the next separator is missing
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        Version v = start;
        if (c.throws) {
            try {
                in >> v;
                // ADD_FAILURE records the problem without leaving the test, so the remaining rows
                // still run.
                ADD_FAILURE() << c.text << " did not throw";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "invalid sep in version, expect '.'") << c.text;
            }
        } else {
            in >> v;
            EXPECT_EQ(!in.fail(), c.stream_ok) << c.text;
        }
        // Checked after all three outcomes, because a failed patch still stores major and minor.
        // The sysmacros names are function-like macros, which expand only before an opening
        // parenthesis, so plain field access is unaffected.
        EXPECT_EQ(v.major, c.want.major) << c.text;
        EXPECT_EQ(v.minor, c.want.minor) << c.text;
        EXPECT_EQ(v.patch, c.want.patch) << c.text;
    }
}

TEST(Version, WritesAndConvertsToText) {
    std::ostringstream out;
    out << Version(10, 0, 7);
    EXPECT_EQ(out.str(), "10.0.7");
    std::ostringstream hex;
    // 255 prints as ff and 16 as 10 because std::hex stays set on the stream for all three
    // numbers.
    hex << std::hex << Version(255, 16, 1);
    EXPECT_EQ(hex.str(), "ff.10.1");  // the stream's own formatting applies
    EXPECT_EQ(ToString(Version(4294967295u, 65535, 0)), "4294967295.65535.0");
    EXPECT_EQ(ToString(Version()), "0.0.0");
    EXPECT_EQ(vesta::GetVestaVersion(), "1.1.4");

    // Written text must read back to an equal version.
    std::istringstream in(ToString(Version(3, 20, 100)));
    Version back;
    in >> back;
    EXPECT_EQ(back, Version(3, 20, 100));
}

TEST(Version, ComparesByMajorThenMinorThenPatch) {
    // Strictly ascending and free of duplicates, so comparing two indexes predicts the result of
    // comparing the two versions. Keep that order when adding one.
    const Version ordered[] = {
        Version(0, 0, 0), Version(0, 0, 1), Version(0, 1, 0), Version(0, 65535, 65535),
        Version(1, 0, 0), Version(1, 1, 4), Version(2, 0, 0), Version(4294967295u, 0, 0)};
    const int n = static_cast<int>(std::size(ordered));
    for (int i = 0; i < n; ++i) {
        // Visiting each pair in both directions, and each version with itself, also catches a
        // less-than that holds both ways or for equal values.
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
            EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
        }
    }
}

}  // namespace
