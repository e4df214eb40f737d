// Encryption and transfer history against a real keyed database: row limits, ordering,
// upserts by id or transfer id, deletes, and the failure notices.

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "core/db/HistoryRecordFunctions.h"

namespace vesta::db::testing {
namespace {

// Checks how encryption and transfer history is saved, listed and deleted, on a fresh database
// that SetUp opens for each test. Rows are written through the functions under test and read back
// through the list functions, which return a plain vector; an empty one can mean failure, so the
// Notification is checked beside it. Failures are forced with Forbid, or by dropping a table once
// the test no longer needs it.
class HistoryTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db_ = OpenDb("user.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
    }

    // The trigger name holds only the statement kind, for example forbid_DELETE. One database can
    // therefore have one such trigger per kind, and a test can drop it by that name.
    void Forbid(const std::string& what, const std::string& table) {
        ASSERT_TRUE(db_->Execute("CREATE TRIGGER forbid_" + what + " BEFORE " + what + " ON " +
                                 table + " BEGIN SELECT RAISE(ABORT, 'forbidden by test'); END"));
    }

    std::unique_ptr<Database> db_;
};

TEST_F(HistoryTest, NullDatabase) {
    Notification n;
    EXPECT_FALSE(SaveEncryptRecord(nullptr, EncryptRecord(), &n));
    EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
    // Reset before each call, since the same code is expected every time and a leftover would hide
    // a missing report.
    n = Notification();
    EXPECT_TRUE(ReadEncryptRecords(nullptr, "", 10, &n).empty());
    EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
    n = Notification();
    EXPECT_FALSE(UpsertTransferRecord(nullptr, TransferRecord(), &n));
    EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
    n = Notification();
    EXPECT_TRUE(ReadTransferRecords(nullptr, 10, &n).empty());
    EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
    n = Notification();
    EXPECT_FALSE(DeleteTransferRecord(nullptr, 1, &n));
    EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
}

// One transaction spares a separate commit for each of the 2010 saves, and a failed save makes the
// callback return false, which fails the assertion.
TEST_F(HistoryTest, ListLimitsAndOrder) {
    // 1005 rows in each table, times 1..1005, inserted out of order.
    ASSERT_TRUE(db_->RunTransaction([&] {
        for (int i = 0; i < 1005; ++i) {
            // 7 and 1005 have no common factor, so i * 7 % 1005 takes each value from 0 to 1004
            // once. The times start 1, 8, 15 and wrap at i = 144, where 1008 % 1005 + 1 gives 4.
            // Insertion order thus differs from time order, and a list sorted by id would fail the
            // checks below.
            const std::uint64_t t = static_cast<std::uint64_t>((i * 7) % 1005 + 1);
            EncryptRecord e;
            e.domain_code = i % 2 == 0 ? "D-even" : "D-odd";
            e.created_at = t;
            // The transfer id stays empty, so each upsert adds a row instead of updating an
            // earlier one.
            TransferRecord r;
            r.started_at = t;
            if (!SaveEncryptRecord(db_.get(), e, nullptr) ||
                !UpsertTransferRecord(db_.get(), r, nullptr)) {
                return false;
            }
        }
        return true;
    }));
    // Zero and negative counts fall back to 100 rows, and counts above 1000 are cut to 1000. The
    // 1005 stored rows are just enough to make that upper limit visible.
    struct Case {
        int count;
        std::size_t rows;
    } cases[] = {{0, 100}, {-5, 100}, {1, 1}, {250, 250}, {1000, 1000}, {5000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto e = ReadEncryptRecords(db_.get(), "  ", c.count, nullptr);  // blank: every domain
        auto t = ReadTransferRecords(db_.get(), c.count, nullptr);
        ASSERT_EQ(e.size(), c.rows);
        ASSERT_EQ(t.size(), c.rows);
        EXPECT_EQ(e.front().created_at, 1005u);  // newest first
        EXPECT_EQ(t.front().started_at, 1005u);
        // The oldest row returned shows that the limit keeps the newest ones: with 250 rows the
        // times run from 1005 down to 1005 - 250 + 1 = 756.
        EXPECT_EQ(e.back().created_at, 1005u - c.rows + 1);
        EXPECT_EQ(t.back().started_at, 1005u - c.rows + 1);
    }
    auto odd = ReadEncryptRecords(db_.get(), " D-odd\n", 1000, nullptr);  // trimmed
    // i runs from 0 to 1004, which holds 503 even and 502 odd numbers.
    EXPECT_EQ(odd.size(), 502u);
    for (const auto& e : odd) {
        EXPECT_EQ(e.domain_code, "D-odd");
    }
}

TEST_F(HistoryTest, SaveEncryptRecordNewOrReplace) {
    EncryptRecord e;
    e.domain_code = "D1";
    e.src_path = "/a";
    ASSERT_TRUE(SaveEncryptRecord(db_.get(), e, nullptr));
    auto rows = ReadEncryptRecords(db_.get(), "D1", 10, nullptr);
    ASSERT_EQ(rows.size(), 1u);
    // This record came from the database and carries its id, so saving it replaces the stored row.
    // The record e saved above had id 0 and became a new row.
    rows[0].src_path = "/b";
    rows[0].ok = 1;
    ASSERT_TRUE(SaveEncryptRecord(db_.get(), rows[0], nullptr));
    auto again = ReadEncryptRecords(db_.get(), "D1", 10, nullptr);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, rows[0].id);
    EXPECT_EQ(again[0].src_path, "/b");

    Forbid("INSERT", "encrypt_record");
    Notification n;
    EXPECT_FALSE(SaveEncryptRecord(db_.get(), e, &n));
    EXPECT_EQ(n.Code(), Notification::kSaveEncryptRecordFailed);
    // Without the table the list is empty, just as for a history with no entries; only the notice
    // tells the two apart.
    ASSERT_TRUE(db_->Execute("DROP TABLE encrypt_record"));
    n = Notification();
    EXPECT_TRUE(ReadEncryptRecords(db_.get(), "", 10, &n).empty());
    EXPECT_EQ(n.Code(), Notification::kLoadEncryptRecordFailed);
}

TEST_F(HistoryTest, UpsertTransferRecord) {
    TransferRecord first;
    first.transfer_id = "T1";
    first.bytes = 10;
    first.status = 1;
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), first, nullptr));
    TransferRecord second;  // id 0, same transfer id: the stored row is updated in place
    second.transfer_id = "T1";
    second.bytes = 99;
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), second, nullptr));
    auto rows = ReadTransferRecords(db_.get(), 10, nullptr);
    ASSERT_EQ(rows.size(), 1u);
    // The upsert leaves the new row's id in lastInsertedRowID of the object passed in. Finding the
    // same id after the second upsert shows that the row was updated and not replaced.
    EXPECT_EQ(rows[0].id, static_cast<std::uint64_t>(*first.lastInsertedRowID));
    EXPECT_EQ(rows[0].bytes, 99u);
    EXPECT_EQ(rows[0].status, 0u);  // the caller's defaults overwrite stored values

    TransferRecord anonymous;  // empty transfer id: always a new row
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), anonymous, nullptr));
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), anonymous, nullptr));
    // "T1" is already stored under another id, but a nonzero id takes precedence over the transfer
    // id, so two rows now share "T1".
    TransferRecord with_id;  // an id that is not stored: inserted under that id
    with_id.id = 4242;
    with_id.transfer_id = "T1";
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), with_id, nullptr));
    rows = ReadTransferRecords(db_.get(), 10, nullptr);
    // One row for the first "T1", two without a transfer id and one with id 4242.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.id == 4242; }), 1);

    Forbid("INSERT", "transfer_record");
    Notification n;
    EXPECT_FALSE(UpsertTransferRecord(db_.get(), anonymous, &n));
    EXPECT_EQ(n.Code(), Notification::kSaveTransferRecordFailed);
}

TEST_F(HistoryTest, DeleteTransferRecord) {
    TransferRecord r;
    r.transfer_id = "T1";
    ASSERT_TRUE(UpsertTransferRecord(db_.get(), r, nullptr));
    // Taken from the object just saved; adding 100 then gives an id that can't exist, as the table
    // holds this one row.
    const long long id = *r.lastInsertedRowID;

    Notification n;
    EXPECT_FALSE(DeleteTransferRecord(db_.get(), id + 100, &n));
    EXPECT_EQ(n.Code(), Notification::kTransferRecordNotFound);
    EXPECT_EQ(n.Params().value("id").toLongLong(), id + 100);
    EXPECT_EQ(n.DefaultText(), QString("Transfer record %1 not found.").arg(id + 100));

    // The row must still be there for the trigger to fire, which also shows that the failed delete
    // above removed nothing.
    Forbid("DELETE", "transfer_record");
    n = Notification();
    EXPECT_FALSE(DeleteTransferRecord(db_.get(), id, &n));
    EXPECT_EQ(n.Code(), Notification::kDeleteTransferRecordFailed);
    // The trigger would block the real delete that follows.
    ASSERT_TRUE(db_->Execute("DROP TRIGGER forbid_DELETE"));

    EXPECT_TRUE(DeleteTransferRecord(db_.get(), id, nullptr));
    EXPECT_TRUE(ReadTransferRecords(db_.get(), 10, nullptr).empty());

    ASSERT_TRUE(db_->Execute("DROP TABLE transfer_record"));
    n = Notification();
    // A delete on a missing table reports a load failure and not a delete failure, so the row is
    // looked up before it is deleted. That lookup is also what separates an unknown id from a
    // delete that failed.
    EXPECT_FALSE(DeleteTransferRecord(db_.get(), id, &n));
    EXPECT_EQ(n.Code(), Notification::kLoadTransferRecordFailed);
    n = Notification();
    EXPECT_TRUE(ReadTransferRecords(db_.get(), 10, &n).empty());
    EXPECT_EQ(n.Code(), Notification::kLoadTransferRecordFailed);
}

}  // namespace
}  // namespace vesta::db::testing
