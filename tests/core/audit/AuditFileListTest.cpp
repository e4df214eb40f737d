// The stored audit file list: reading the column text, finding, replacing and removing files by
// their trimmed code, and the apply's decision taken from its files.

#include <QJsonArray>
#include <QJsonDocument>

#include "AuditTestSupport.h"
#include "core/audit/AuditFileList.h"

namespace vesta::test {
namespace {

// Small JSON literals drive the audit list functions, and the tests compare what comes back.
// Replacing and removing edit the caller's array through a pointer, so those tests look at the
// same list again after the call. Both the stored code and the code asked for are trimmed before
// they are compared, which is why many literals carry stray blanks. Only the last test opens a
// database.
QJsonArray Array(const char* text) {
    // Text that does not parse gives an empty array here, so a typo in a literal shows up as a
    // missing element and not as a parse error.
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Valid JSON of another kind, such as the object or 42, counts as unreadable just like broken
// text. The optional flag is what tells such text apart from a genuine empty array.
TEST(AuditFileListTest, UnreadableTextIsAnEmptyListAndWritingIsCompact) {
    for (const char* text : {"", "not json", "{\"file_code\":\"F1\"}", "[", "42"}) {
        EXPECT_TRUE(audit::ParseAuditFileList(text).isEmpty()) << text;
        // Starts at the opposite of the expected value, so a call that leaves the flag alone fails
        // the check.
        bool is_array = true;
        EXPECT_TRUE(audit::ParseAuditFileList(text, &is_array).isEmpty()) << text;
        EXPECT_FALSE(is_array) << text;
    }
    bool is_array = false;
    EXPECT_TRUE(audit::ParseAuditFileList(" [ ] ", &is_array).isEmpty());
    EXPECT_TRUE(is_array);
    const QJsonArray list =
        audit::ParseAuditFileList(R"([ {"file_code" : "F1", "file_size": 3} ])");
    ASSERT_EQ(list.size(), 1);
    // Qt writes object keys in sorted order; file_code sorts before file_size, so the expected
    // text keeps the order of the input.
    EXPECT_EQ(audit::SerializeAuditFileList(list), R"([{"file_code":"F1","file_size":3}])");
}

TEST(AuditFileListTest, FilesAreFoundByTrimmedCodeAndNonObjectsNeverMatch) {
    const QJsonArray list = Array(R"([7, {"file_code": " F1 ", "n": 1}, {"file_code": 5},
                                      {"file_code": "F1", "n": 2}])");
    // Index 1 holds " F1 " and index 3 the exact "F1": the earlier one wins because stored codes
    // are trimmed too. The number at index 0 still counts as a position.
    EXPECT_EQ(audit::FindAuditFileIndex(list, QStringLiteral("F1")), 1);
    EXPECT_EQ(audit::FindAuditFileIndex(list, QStringLiteral("  F1")), 1);
    // Trimming is the only leniency; letter case must match.
    EXPECT_EQ(audit::FindAuditFileIndex(list, QStringLiteral("f1")), -1);
    ASSERT_TRUE(audit::FindAuditFileObject(list, QStringLiteral("F1")));
    EXPECT_EQ(audit::FindAuditFileObject(list, QStringLiteral("F1"))->value("n").toInt(), 1);
    EXPECT_FALSE(audit::FindAuditFileObject(list, QStringLiteral("F9")));
}

TEST(AuditFileListTest, UpsertReplacesTheFirstMatchInPlaceOrAppends) {
    QJsonArray list =
        Array(R"([{"file_code":"F1","n":1},{"file_code":"F2"},{"file_code":"F1","n":3}])");
    // " F1 " matches index 0, whose object is replaced. The later duplicate at index 2 keeps n =
    // 3, so an upsert does not clean up duplicates.
    ASSERT_TRUE(audit::UpsertAuditFileObject(&list, Json(R"({"file_code":" F1 ","n":9})")));
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toObject().value("n").toInt(), 9);
    EXPECT_EQ(list.at(2).toObject().value("n").toInt(), 3);

    ASSERT_TRUE(audit::UpsertAuditFileObject(&list, Json(R"({"file_code":"F3"})")));
    EXPECT_EQ(audit::AuditFileCode(list.last()), QStringLiteral("F3"));

    // Qt containers share data until one is written to, so this copy keeps the old content even if
    // the list is changed later.
    const QJsonArray before = list;
    // A blank or absent code would make a file that no look-up could name, so both are refused and
    // the list stays as it was.
    EXPECT_FALSE(audit::UpsertAuditFileObject(&list, Json(R"({"file_code":"  "})")));
    EXPECT_FALSE(audit::UpsertAuditFileObject(&list, Json(R"({"name":"x"})")));
    EXPECT_EQ(list, before);
}

TEST(AuditFileListTest, RemoveDropsEveryElementWithTheCode) {
    QJsonArray list = Array(
        R"([{"file_code":"F1"},{"file_code":"F2"},{"file_code":" F1"},"x",{"file_code":"F3"}])");
    // Unlike the upsert, this takes out indexes 0 and 2 alike, and leaves the text "x", which has
    // no code to match.
    audit::RemoveAuditFileObjects(&list, QStringLiteral("F1 "));
    EXPECT_EQ(list, Array(R"([{"file_code":"F2"},"x",{"file_code":"F3"}])"));
}

TEST(AuditFileListTest, ApplyDecisionComesFromTheMasterFileElseTheFirst) {
    struct Case {
        const char* files;
        // Returned when the deciding file has no readable decision. It is 7 throughout and no file
        // carries a 7, so a result of 7 can only come from here.
        int fallback;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"[]", 7, 7},
        {R"([{"status":2},{"is_master":1,"status":1}])", 7, 1},           // master decides
        {R"([{"status":2},{"is_master":"1","is_approved":0}])", 7, 0},    // master as text, is_approved
        {R"([{"status":2},{"is_master":0,"status":1}])", 7, 2},           // no master: first element
        {R"([{"is_approved":1,"status":"x"}])", 7, 1},                    // unreadable status
        {R"([{"name":"a"}])", 7, 7},                                      // nothing readable
        {R"(["x",{"status":1}])", 7, 7},                                  // first is a non-object
        {R"([{"is_master":1},{"is_master":1,"status":1}])", 7, 7},        // first master decides
        {R"([{"is_master":true,"status":1},{"status":2}])", 7, 1},        // true is no master: first
    };
    // clang-format on
    for (const Case& c : cases) {
        // The file is chosen first and its decision read afterwards: with two masters, the first
        // has no decision, so the result is 7 and not the second master's 1. Within the chosen
        // file a readable status is used, else is_approved, where 0 is a decision and not a gap.
        EXPECT_EQ(MasterFileApprovalStatus(Array(c.files), c.fallback), c.expected) << c.files;
    }
}

TEST(AuditFileListTest, KernelSubmissionCountsOnlyTheValueOne) {
    EXPECT_TRUE(audit::IsKernelSubmitted(Json(R"({"kernel_submitted":1})")));
    EXPECT_TRUE(audit::IsKernelSubmitted(Json(R"({"kernel_submitted":"1"})")));
    EXPECT_FALSE(audit::IsKernelSubmitted(Json(R"({"kernel_submitted":2})")));
    // A JSON true is not converted to the number 1, so it does not count as submitted.
    EXPECT_FALSE(audit::IsKernelSubmitted(Json(R"({"kernel_submitted":true})")));
    EXPECT_FALSE(audit::IsKernelSubmitted(Json(R"({})")));
}

TEST(AuditFileListTest, DeleteByApplyCodeNeedsADatabaseAndSucceedsWhenNothingIsStored) {
    Notification out;
    // Without a database the call fails before any work and names the reason in the notification.
    EXPECT_FALSE(audit::DeleteAuditByApplyCode(nullptr, QStringLiteral("A1"), &out));
    EXPECT_EQ(out.Code(), Notification::kDbNotInitialized);

    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    // The fresh database holds no A1, yet the delete succeeds, so a caller may repeat it. The
    // notification pointer may be null.
    EXPECT_TRUE(audit::DeleteAuditByApplyCode(db.get(), QStringLiteral("A1"), nullptr));
}

}  // namespace
}  // namespace vesta::test
