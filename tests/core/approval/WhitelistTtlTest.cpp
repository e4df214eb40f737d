// Time limits of kernel whitelist entries from the refresh reply: the server time, the expiry per
// file code, and the remaining whole seconds; and the decision and master-file rules of a stored
// file list.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <optional>

#include "core/approval/AuditApprovalSubmitter.h"

namespace vesta {
namespace {

// Runs hand-written JSON through the approval parsers and checks the results against tables of
// expected values. Reply rows are first turned into a map from file code to expiry, and one file's
// code is then resolved against that map and the server time, so parsing and arithmetic are
// checked together. Further tests call the time calculation and the server time parser directly,
// and the last one covers rules that read only a stored file object or list. The tests share one
// fixed server time and no mutable state, so they can run in any order.
constexpr std::int64_t kServerMs = 1700000000000LL;

// Malformed text gives an empty array instead of an error, because Qt returns a null document for
// it. A typo in a test literal therefore shows up only as a wrong result.
QJsonArray Array(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).array();
}
QJsonObject Object(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One reply row per case, the file's expiry as the service may send it, then the limit.
TEST(WhitelistTtl, FromTheReplyRowsToTheKernelSeconds) {
    struct Case {
        const char* name;
        const char* row;  // one element of "data"
        // nullopt stands for a reply without a usable server time.
        std::optional<std::int64_t> server_ms;
        // Written as a plain number, so renumbering the status values breaks these rows even if
        // the names stay the same.
        std::int32_t status;
        std::uint32_t seconds;
    };
    // Remaining time is rounded up to whole seconds, but less than a full second counts as run
    // out: 999 ms gives status 2, 1000 ms gives 1 second and 1001 ms gives 2. The cap is the
    // largest uint32, 4294967295 seconds; one ms under it still rounds up to it, and larger values
    // stay there instead of wrapping. Rows with an unusable expiry are dropped, so the file ends
    // as status 4, not as one without a limit.
    const Case cases[] = {
        {"expiry 0", R"({"fileCode":"F","expireTime":0})", kServerMs, 0, 0},
        {"expiry null", R"({"fileCode":"F","expireTime":null})", kServerMs, 0, 0},
        {"expiry absent", R"({"fileCode":"F"})", kServerMs, 0, 0},
        {"no expiry needs no clock", R"({"fileCode":"F"})", std::nullopt, 0, 0},
        {"999 ms left", R"({"fileCode":"F","expireTime":1700000000999})", kServerMs, 2, 0},
        {"already past", R"({"fileCode":"F","expireTime":1600000000000})", kServerMs, 2, 0},
        {"1000 ms left", R"({"fileCode":"F","expireTime":1700000001000})", kServerMs, 1, 1},
        {"1001 ms left", R"({"fileCode":"F","expireTime":1700000001001})", kServerMs, 1, 2},
        {"1500 ms left, as text", R"({"fileCode":"F","expireTime":"1700000001500"})", kServerMs, 1,
         2},
        {"one ms under the cap", R"({"fileCode":"F","expireTime":5994967294999})", kServerMs, 1,
         4294967295U},
        {"exactly the cap", R"({"fileCode":"F","expireTime":5994967295000})", kServerMs, 1,
         4294967295U},
        {"beyond the cap saturates", R"({"fileCode":"F","expireTime":9000000000000000})", kServerMs,
         1, 4294967295U},
        {"no server time", R"({"fileCode":"F","expireTime":1700000060000})", std::nullopt, 3, 0},
        {"garbage expiry is not in refresh", R"({"fileCode":"F","expireTime":"soon"})", kServerMs,
         4, 0},
        {"negative expiry is not in refresh", R"({"fileCode":"F","expireTime":-5})", kServerMs, 4,
         0},
        {"object expiry is not in refresh", R"({"fileCode":"F","expireTime":{}})", kServerMs, 4, 0},
        {"blank code is skipped", R"({"fileCode":"  ","expireTime":0})", kServerMs, 4, 0},
        {"blanks around the reply's code", R"({"fileCode":" F ","expireTime":1700000002000})",
         kServerMs, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra string element checks that an entry which is not an object is passed over
        // without disturbing the real row.
        const WhitelistExpireTimes times =
            ParseExpireTimesByFileCode(QJsonArray{Object(c.row), QStringLiteral("not a row")});
        // The stored code may carry blanks of its own: both sides are trimmed.
        const WhitelistTtl ttl =
            ResolveWhitelistTtlForFile(QStringLiteral("\tF "), times, c.server_ms);
        EXPECT_EQ(ttl.status, c.status);
        EXPECT_EQ(ttl.seconds, c.seconds);
    }
}

// Called directly, a negative expiry means no limit, whereas the parser drops such a row before it
// gets this far.
TEST(WhitelistTtl, ResolveOnItsOwn) {
    EXPECT_EQ(ResolveWhitelistTtl(-1, kServerMs).status, WhitelistTtl::kNoExpiry);
    EXPECT_EQ(ResolveWhitelistTtl(kServerMs + 1000, std::nullopt).status,
              WhitelistTtl::kNoServerTime);
    const WhitelistTtl ttl = ResolveWhitelistTtl(kServerMs + 61000, kServerMs);
    EXPECT_EQ(ttl.status, WhitelistTtl::kActive);
    EXPECT_EQ(ttl.seconds, 61u);
    // A later row of the same code wins.
    const WhitelistExpireTimes times = ParseExpireTimesByFileCode(
        Array(R"([{"fileCode":"F","expireTime":5},{"fileCode":"F","expireTime":null}])"));
    // The default of -1 tells a missing code from a stored 0, which is what the null expiry in the
    // later row becomes.
    EXPECT_EQ(times.value(QStringLiteral("F"), -1), 0);
}

// "serverTime" of this reply is milliseconds; only a value above 0 counts.
TEST(WhitelistTtl, ServerTime) {
    struct Case {
        const char* root;
        std::optional<std::int64_t> expected;
    };
    // Numbers and numeric text are both accepted, with blanks around the text ignored. The last
    // row is 2^64 - 1, which reads as -1 in a signed 64-bit value and so fails the above-zero
    // rule.
    const Case cases[] = {
        {R"({"serverTime":1700000000000})", kServerMs},
        {R"({"serverTime":"1700000000000"})", kServerMs},
        {R"({"serverTime":" 1700000000000 "})", kServerMs},
        {R"({})", std::nullopt},
        {R"({"serverTime":0})", std::nullopt},
        {R"({"serverTime":-1700000000000})", std::nullopt},
        {R"({"serverTime":"-5"})", std::nullopt},
        {R"({"serverTime":"noon"})", std::nullopt},
        {R"({"serverTime":null})", std::nullopt},
        {R"({"serverTime":true})", std::nullopt},
        {R"({"serverTime":"18446744073709551615"})", std::nullopt},  // negative as signed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(ParseServerTimeMs(Object(c.root)), c.expected);
    }
}

TEST(StoredFileRules, DecisionNeedAndMaster) {
    struct Case {
        const char* file;
        int status;
        bool needs_submit;
    };
    // An unreadable status such as "x" falls back to is_approved, but a readable negative one does
    // not: -3 becomes 0 even with is_approved set. Status 0 or 1 needs a submit until
    // kernel_submitted equals 1, as number or text; a value of 2 does not count as submitted.
    // Status 2 needs none.
    const Case cases[] = {
        {R"({})", 0, true},
        {R"({"status":"1"})", 1, true},
        {R"({"status":"1","kernel_submitted":1})", 1, false},
        {R"({"is_approved":1,"kernel_submitted":"1"})", 1, false},
        {R"({"status":"x","is_approved":1})", 1, true},
        {R"({"status":-3,"is_approved":1})", 0, true},
        {R"({"status":2})", 2, false},
        {R"({"status":1,"kernel_submitted":2})", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FileApprovalStatus(Object(c.file)), c.status);
        EXPECT_EQ(FileNeedsKernelSubmit(Object(c.file)), c.needs_submit);
    }
    // An empty list gives -1, so callers must check before indexing. A list with no marked master
    // falls back to index 0, and with several marked the first wins, here the text "1" at index 1.
    EXPECT_EQ(FindMasterFileIndex(QJsonArray()), -1);
    EXPECT_EQ(FindMasterFileIndex(Array(R"([{"is_master":0},{}])")), 0);
    EXPECT_EQ(FindMasterFileIndex(Array(R"([{"is_master":0},{"is_master":"1"},{"is_master":1}])")),
              1);
}

}  // namespace
}  // namespace vesta
