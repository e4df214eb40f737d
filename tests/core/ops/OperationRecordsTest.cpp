// The record functions and rules the operations share, over an encrypted temporary database.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "core/db/DomainDb.h"
#include "core/ops/OperationRecords.h"

namespace vesta::test {
namespace {

// Tests the shared read and save functions for instance and audit rows, along with three pure
// functions that need no database. The pure functions run through tables of inputs and expected
// results. The row tests use the fixture, which gives every test a new database file, so rows and
// dropped tables never reach another test. Refused calls explain themselves through a Notification
// out parameter, and the tests check its code as well as the empty result. Where one Notification
// serves several calls it is reset in between, so an earlier code cannot satisfy a later check.
class OperationRecords : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use db_
    // without checking it. Initialize has to succeed before the database pointer is fetched.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        domain_db_ = std::make_unique<db::DomainDb>(dir_.filePath(QStringLiteral("domain.db")),
                                                    QStringLiteral("records-key"));
        ASSERT_TRUE(domain_db_->Initialize());
        db_ = domain_db_->Database();
    }

    // Declared first so that it is destroyed last: the database object goes before the directory
    // that holds its file.
    QTemporaryDir dir_;
    std::unique_ptr<db::DomainDb> domain_db_;
    // Borrowed from domain_db_, which has to outlive every use of it.
    db::Database* db_ = nullptr;
};

TEST(VolumeReclaimBackoff, DoublesFromThirtySecondsUpToHalfAnHour) {
    // The wait is 30000 ms doubled once per attempt after the first, so attempt 4 gives 30000 * 8
    // = 240000. Attempt 7 would give 30000 * 64 = 1920000 and is cut to 1800000. Zero and negative
    // attempts count as the first, and the two integer limits show that neither end of the range
    // upsets the doubling.
    const std::vector<std::pair<int, std::int64_t>> cases = {
        {-5, 30000},  {0, 30000},     {1, 30000},         {2, 60000},
        {3, 120000},  {4, 240000},    {5, 480000},        {6, 960000},
        {7, 1800000}, {100, 1800000}, {INT32_MIN, 30000}, {INT32_MAX, 1800000},
    };
    for (const auto& [attempt, wait] : cases) {
        EXPECT_EQ(NextVolumeReclaimBackoffMs(attempt), wait) << "attempt " << attempt;
    }
}

TEST(DomainKeySeed, UserIdThenDomainCodeBothTrimmed) {
    struct Case {
        QString user_id;
        std::string domain_code;
        QString seed;
    };
    // Each part is trimmed before joining, and a part that is blank after trimming empties the
    // whole seed, so half a seed is never returned. QString compares null and empty as equal, so
    // the expected QString() accepts either.
    const std::vector<Case> cases = {
        {QStringLiteral(" u1 "), "D9", QStringLiteral("u1D9")},
        {QStringLiteral("u1"), " D9\t", QStringLiteral("u1D9")},
        {QString(), "D9", QString()},
        {QStringLiteral("  "), "D9", QString()},
        {QStringLiteral("u1"), "  ", QString()},
    };
    for (const Case& c : cases) {
        db::Domain domain;
        domain.domain_code = c.domain_code;
        EXPECT_EQ(DomainKeySeedAuthUserId(c.user_id, domain), c.seed)
            << c.user_id.toStdString() << "|" << c.domain_code;
    }
}

TEST(OpenBaoCiphertext, TrimmedCaseSensitiveVaultPrefix) {
    // The colon belongs to the prefix: "vault:" passes with nothing behind it, while "vault" does
    // not. Spaces in front are ignored, but upper case is not accepted.
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("  vault:v1:abc"), true},  {QStringLiteral("vault:"), true},
        {QStringLiteral("  VAULT:V1:ABC"), false}, {QStringLiteral("vault"), false},
        {QStringLiteral("0xabcdef"), false},       {QString(), false},
    };
    for (const auto& [text, looks] : cases) {
        EXPECT_EQ(LooksLikeOpenBaoCiphertext(text), looks) << text.toStdString();
    }
}

TEST_F(OperationRecords, ReadInstanceByCodeMatchesExactly) {
    db::Instance instance;
    instance.instance_code = "I1";
    instance.domain_code = "D1";
    ASSERT_TRUE(SaveInstance(db_, instance, nullptr));

    struct Case {
        QString code;
        bool found;
        Notification::NotificationCode error;
    };
    // Codes are compared as given, with no trimming or case folding, so a caller holding user
    // input has to trim it first.
    const std::vector<Case> cases = {
        {QStringLiteral("I1"), true, Notification::kEmptyNotification},
        {QStringLiteral(" I1"), false, Notification::kInstanceNotFound},
        {QStringLiteral("I1 "), false, Notification::kInstanceNotFound},
        {QStringLiteral("i1"), false, Notification::kInstanceNotFound},
    };
    for (const Case& c : cases) {
        // New for each case, so an empty code after a hit shows that a successful read reports
        // nothing.
        Notification error;
        const auto row = ReadInstanceByCode(db_, c.code, &error);
        EXPECT_EQ(row.has_value(), c.found) << c.code.toStdString();
        EXPECT_EQ(error.Code(), c.error) << c.code.toStdString();
        if (row) {
            EXPECT_EQ(row->domain_code, "D1");
        }
    }
    // The error pointer is optional, also when the row is not found.
    EXPECT_FALSE(ReadInstanceByCode(db_, QStringLiteral("I2"), nullptr));
}

TEST_F(OperationRecords, ReadNamedInstanceRefusesAnEmptyCodeBeforeTheDatabase) {
    db::Instance instance;
    instance.instance_code = "I1";
    instance.domain_code = "D1";
    ASSERT_TRUE(SaveInstance(db_, instance, nullptr));

    Notification error;
    // The null database shows the order of the checks: the empty code is reported before the
    // database is looked at. The notice is the one the caller passes in, so each operation can
    // name its own empty-code error.
    EXPECT_FALSE(ReadNamedInstance(nullptr, QString(),
                                   Notification::kStartInstanceEmptyInstanceCode, &error));
    EXPECT_EQ(error.Code(), Notification::kStartInstanceEmptyInstanceCode);
    EXPECT_EQ(error.Type(), Notification::kError);
    error = {};
    EXPECT_FALSE(
        ReadNamedInstance(db_, QString(), Notification::kDeleteInstanceEmptyInstanceCode, &error));
    EXPECT_EQ(error.Code(), Notification::kDeleteInstanceEmptyInstanceCode);
    error = {};
    EXPECT_FALSE(ReadNamedInstance(db_, QStringLiteral("I2"),
                                   Notification::kDeleteInstanceEmptyInstanceCode, &error));
    EXPECT_EQ(error.Code(), Notification::kInstanceNotFound);
    error = {};
    // The same null database with a usable code gets past the first check and is reported as the
    // database error instead.
    EXPECT_FALSE(ReadNamedInstance(nullptr, QStringLiteral("I1"),
                                   Notification::kDeleteInstanceEmptyInstanceCode, &error));
    EXPECT_EQ(error.Code(), Notification::kDbNotInitialized);
    error = {};
    const auto row = ReadNamedInstance(db_, QStringLiteral("I1"),
                                       Notification::kDeleteInstanceEmptyInstanceCode, &error);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->domain_code, "D1");
    EXPECT_EQ(error.Code(), Notification::kEmptyNotification);
    // Leaving out the error pointer has to work on the early refusal too.
    EXPECT_FALSE(
        ReadNamedInstance(db_, QString(), Notification::kStartInstanceEmptyInstanceCode, nullptr));
}

TEST_F(OperationRecords, FailuresWithoutDatabaseOrTable) {
    Notification error;
    EXPECT_FALSE(ReadInstanceByCode(nullptr, QStringLiteral("I1"), &error));
    EXPECT_EQ(error.Code(), Notification::kDbNotInitialized);
    error = {};
    EXPECT_FALSE(SaveInstance(nullptr, db::Instance{}, &error));
    EXPECT_EQ(error.Code(), Notification::kDbNotInitialized);
    error = {};
    EXPECT_FALSE(SaveAudit(nullptr, db::Audit{}, &error));
    EXPECT_EQ(error.Code(), Notification::kDbNotInitialized);

    // From here on the database is open but the statements fail for lack of a table. A failed
    // query must be told apart from a missing row, hence kLoadInstanceFailed and not
    // kInstanceNotFound.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance"));
    ASSERT_TRUE(db_->Execute("DROP TABLE audit"));
    error = {};
    EXPECT_FALSE(ReadInstanceByCode(db_, QStringLiteral("I1"), &error));
    EXPECT_EQ(error.Code(), Notification::kLoadInstanceFailed);
    db::Instance instance;
    instance.instance_code = "I1";
    error = {};
    EXPECT_FALSE(SaveInstance(db_, instance, &error));
    EXPECT_EQ(error.Code(), Notification::kSaveInstanceFailed);
    db::Audit audit;
    audit.apply_code = "A1";
    error = {};
    EXPECT_FALSE(SaveAudit(db_, audit, &error));
    EXPECT_EQ(error.Code(), Notification::kSaveAuditFailed);
}

TEST_F(OperationRecords, SaveInstanceWithoutIdReplacesTheRowOfItsCode) {
    db::Instance first;
    first.instance_code = "I1";
    first.name = "first";
    ASSERT_TRUE(SaveInstance(db_, first, nullptr));
    // A second code shows that the save replaces only the row with its own code. It also keeps a
    // later id in use, which matters if new ids are counted up from the highest one present.
    db::Instance other;
    other.instance_code = "I2";
    ASSERT_TRUE(SaveInstance(db_, other, nullptr));
    const std::uint64_t old_id = ReadInstanceByCode(db_, QStringLiteral("I1"), nullptr)->id;

    db::Instance again;
    again.instance_code = "I1";
    again.name = "again";
    ASSERT_TRUE(SaveInstance(db_, again, nullptr));
    auto rows = db_->GetAllObjects<db::Instance>(db::kInstanceTable).value();
    ASSERT_EQ(rows.size(), 2u);
    const auto row = ReadInstanceByCode(db_, QStringLiteral("I1"), nullptr);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "again");
    // A save without an id does not update in place: the old row is gone and the new one has
    // another id, so an id kept from before the save no longer leads to the instance.
    EXPECT_NE(row->id, old_id);

    // With an id: that row is written, id included.
    db::Instance by_id = *row;
    by_id.name = "by id";
    ASSERT_TRUE(SaveInstance(db_, by_id, nullptr));
    const auto kept = ReadInstanceByCode(db_, QStringLiteral("I1"), nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, row->id);
    EXPECT_EQ(kept->name, "by id");
    EXPECT_EQ(db_->GetAllObjects<db::Instance>(db::kInstanceTable).value().size(), 2u);
}

TEST_F(OperationRecords, SaveAuditLeavesOneRowPerApplyCodeWithANewId) {
    db::Audit audit;
    audit.apply_code = "A1";
    audit.apply_type = 1;
    audit.reason = "first";
    ASSERT_TRUE(SaveAudit(db_, audit, nullptr));
    db::Audit other;
    other.apply_code = "A2";
    ASSERT_TRUE(SaveAudit(db_, other, nullptr));
    // Returns a copy, or a blank Audit when no row has the code. The check on old_id below catches
    // such a miss.
    auto find = [this](const char* code) {
        const std::vector<db::Audit> rows = db_->GetAllObjects<db::Audit>(db::kAuditTable).value();
        for (const db::Audit& row : rows) {
            if (row.apply_code == code) {
                return row;
            }
        }
        return db::Audit{};
    };
    const std::uint64_t old_id = find("A1").id;
    ASSERT_NE(old_id, 0u);

    audit.id = old_id;  // the id is never written: the row gets a new one
    audit.reason = "second";
    audit.file_paths = R"([{"file_code":"F1"}])";
    ASSERT_TRUE(SaveAudit(db_, audit, nullptr));
    EXPECT_EQ(db_->GetAllObjects<db::Audit>(db::kAuditTable).value().size(), 2u);
    const db::Audit row = find("A1");
    EXPECT_EQ(row.reason, "second");
    EXPECT_EQ(row.file_paths, audit.file_paths);
    // Still 1 because the same struct is saved again with its other fields unchanged.
    EXPECT_EQ(row.apply_type, 1u);
    EXPECT_NE(row.id, old_id);
}

}  // namespace
}  // namespace vesta::test
