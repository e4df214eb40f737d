// The merge loop on its own: which notice a failed reply reports, and that nothing of it stays.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/api/sync/SyncMerge.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecords.h"

namespace vesta::test {
namespace {

class SyncMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<db::DomainDb>(dir_.filePath("domain.db"), "merge-test-key");
        ASSERT_TRUE(db_->Initialize());
    }
    // Writes one message row per object, named by "code"; fails on "fail" with its value as the
    // code (0: no notice at all).
    bool Merge(const QJsonObject& object, Notification* out) {
        if (object.contains("fail")) {
            const int code = object.value("fail").toInt();
            if (code != 0) {
                *out = Notification(static_cast<Notification::NotificationCode>(code),
                                    Notification::kError);
            }
            return false;
        }
        db::Message row;
        // The counter is not reset between cases or after a rollback, so an id is not used twice
        // within a test.
        row.id = static_cast<std::uint64_t>(++written_);
        row.message_code = object.value("code").toString().toStdString();
        return db_->Database()->InsertObject(row, db::kMessageTable);
    }
    std::size_t Rows() {
        return db_->Database()->GetAllObjects<db::Message>(db::kMessageTable)->size();
    }

    // Declared before the database, so it is destroyed after it: the file is closed before its
    // folder is removed.
    QTemporaryDir dir_;
    std::unique_ptr<db::DomainDb> db_;
    int written_ = 0;
};

TEST_F(SyncMergeTest, FailuresReportTheirNoticeAndLeaveNothing) {
    struct Case {
        const char* name;
        QJsonValue data;
        Notification::NotificationCode code;
        std::size_t rows;
    };
    const QJsonObject ok{{"code", "a"}};
    // clang-format off
    const std::vector<Case> cases = {
        {"empty array", QJsonArray{}, Notification::kEmptyNotification, 0},
        {"all merged", QJsonArray{ok, QJsonObject{{"code", "b"}}}, Notification::kEmptyNotification, 2},
        {"data missing", QJsonValue::Undefined, Notification::kUpdaterInvalidDataArray, 0},
        {"data text", QStringLiteral("[]"), Notification::kUpdaterInvalidDataArray, 0},
        {"non-object element", QJsonArray{ok, QJsonArray{}}, Notification::kUpdaterMergeFailed, 0},
        {"element's own notice", QJsonArray{ok, QJsonObject{{"fail", Notification::kUpdaterLoadDomainFailed}}, ok}, Notification::kUpdaterLoadDomainFailed, 0},
        {"failure without notice", QJsonArray{ok, QJsonObject{{"fail", 0}}}, Notification::kUpdaterMergeFailed, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject root{{"serverTime", 1}};
        // The undefined value stands for a reply without "data", so the member is left out
        // entirely.
        if (!c.data.isUndefined()) {
            root.insert("data", c.data);
        }
        Notification failure;
        const bool merged = sync::MergeReplyData(
            db_->Database(), root,
            [this](const QJsonObject& o, Notification* out) { return Merge(o, out); }, &failure);
        EXPECT_EQ(merged, c.code == Notification::kEmptyNotification);
        // A step that fails without a notice still gets one from the loop, the general merge
        // failure; a notice set by the step is passed on unchanged.
        EXPECT_EQ(failure.Code(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(failure.Type(), Notification::kError);
        }
        // Failing cases start with a good element, so 0 rows shows that its insert was undone.
        EXPECT_EQ(Rows(), c.rows);
        ASSERT_TRUE(db_->Database()->DeleteObjects(db::kMessageTable));
    }
    Notification failure;
    // A missing database is a failure even when there is nothing to merge.
    EXPECT_FALSE(sync::MergeDataArray(nullptr, QJsonArray{}, {}, &failure));
    EXPECT_EQ(failure.Code(), Notification::kUpdaterMergeFailed);
}

TEST(TemporaryCodeTest, PrefixFollowedByMoreText) {
    EXPECT_TRUE(sync::IsTemporaryCode("TMP_D1", "TMP_D"));
    // The prefix alone does not count; at least one more character must follow, and case matters.
    EXPECT_FALSE(sync::IsTemporaryCode("TMP_D", "TMP_D"));
    EXPECT_FALSE(sync::IsTemporaryCode("tmp_D1", "TMP_D"));
    EXPECT_FALSE(sync::IsTemporaryCode("TMP_I1", "TMP_D"));
}

}  // namespace
}  // namespace vesta::test
