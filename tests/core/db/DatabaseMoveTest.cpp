// The move of a database file under Database objects that use it: the rows they change while it
// is watched (whatever the object, the thread or the spelling of the path), the hold that waits
// for a call under way and keeps the next one waiting, and the switch to the new path.

#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <future>
#include <thread>

#include "DbTestSupport.h"
#include "core/db/DatabaseMove.h"
#include "core/db/DomainRecords.h"

namespace vesta::db::testing {
namespace {

using namespace std::chrono_literals;

class DatabaseMoveTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db_ = OpenDb("user.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
        for (const char* code : {"D-1", "D-2", "D-3"}) {
            ASSERT_TRUE(InsertDomain(*db_, code));
        }
    }
    static bool InsertDomain(Database& db, const std::string& code) {
        Domain d;
        d.domain_code = code;
        d.name = "name of " + code;
        d.public_key = "pk-" + code;
        return db.InsertObject(d, kDomainTable, DomainFieldsWithoutId());
    }
    static std::int64_t Count(Database& db, const std::string& code) {
        const auto rows =
            db.Query("SELECT count(*) FROM domain WHERE domain_code = ?", {Value(code)});
        return rows ? rows->front().at(0).Integer() : -1;
    }
    std::unique_ptr<Database> db_;
};

// Rows changed before the watch are not recorded; after it, every insert, update, delete and
// replaced row of every object on the file (another object, another thread, another spelling of
// the path), by table and row id. A second move cannot watch the same file.
TEST_F(DatabaseMoveTest, RecordsTheRowsChangedThroughEveryObjectOnTheFile) {
    auto second = OpenDb("./user.db");
    ASSERT_TRUE(db_->UpdateRows(kDomainTable, {{"name", Value("before")}},
                                Condition::Equal("id", std::int64_t{1})));

    DatabaseMove move(PathOf("user.db"));
    ASSERT_TRUE(move.Watch({}));
    DatabaseMove other(PathOf("user.db"));
    EXPECT_FALSE(other.Watch({}));

    ASSERT_TRUE(db_->UpdateRows(kDomainTable, {{"name", Value("after")}},
                                Condition::Equal("id", std::int64_t{2})));
    std::thread([&] {
        EXPECT_TRUE(second->DeleteObjects(kDomainTable, Condition::Equal("id", std::int64_t{3})));
        EXPECT_TRUE(InsertDomain(*second, "D-4"));
    }).join();
    Meta row;
    row.vesta_key = "k";
    row.vesta_value = Bytes("v1");
    ASSERT_TRUE(db_->InsertOrReplaceObject(row, kMetaTable));
    row.vesta_value = Bytes("v2");
    ASSERT_TRUE(db_->InsertOrReplaceObject(row, kMetaTable));  // the first row is replaced

    ASSERT_TRUE(move.Hold({}));
    const ChangedRows changed = move.TakeChangedRows();
    ASSERT_EQ(changed.size(), 2U);
    EXPECT_EQ(changed.at(kDomainTable), (std::set<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(changed.at(kMetaTable), (std::set<std::int64_t>{1, 2}));
    EXPECT_TRUE(move.TakeChangedRows().empty());
}

// Hold waits until a transaction under way has ended; a call made while held waits and, after
// MoveTo, runs on the new file, as every later call of every object on the old file does; the
// connections on the old file are closed. An object opened on the old path after the move is an
// object of its own.
TEST_F(DatabaseMoveTest, HoldWaitsForTheCallUnderWayAndMoveToSendsTheNextCallsToTheNewFile) {
    ASSERT_TRUE(db_->Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(PathOf("user.db")),
                            QString::fromStdString(PathOf("moved.db"))));

    DatabaseMove move(PathOf("user.db"));
    ASSERT_TRUE(move.Watch({}));
    std::promise<void> inside;
    std::promise<void> finish;
    auto transaction = std::async(std::launch::async, [&] {
        return db_->RunTransaction([&] {
            inside.set_value();
            finish.get_future().wait();
            return InsertDomain(*db_, "D-in-transaction");
        });
    });
    inside.get_future().wait();
    // The mover's thread holds, then moves when told to.
    std::promise<void> move_now;
    auto mover = std::async(std::launch::async, [&] {
        if (!move.Hold({})) {
            return false;
        }
        move_now.get_future().wait();
        move.MoveTo(PathOf("moved.db"));
        return true;
    });
    EXPECT_EQ(mover.wait_for(200ms), std::future_status::timeout);
    finish.set_value();
    EXPECT_TRUE(transaction.get());

    auto held_write = std::async(std::launch::async, [&] { return InsertDomain(*db_, "D-held"); });
    EXPECT_EQ(held_write.wait_for(200ms), std::future_status::timeout);
    move_now.set_value();
    ASSERT_TRUE(mover.get());
    EXPECT_TRUE(held_write.get());
    // The connections on the old file were closed, and SQLite took its companions with them.
    for (const char* companion : {"user.db-wal", "user.db-shm"}) {
        EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf(companion)))) << companion;
    }
    EXPECT_TRUE(InsertDomain(*db_, "D-after"));
    EXPECT_EQ(db_->Path(), PathOf("moved.db"));

    auto old_file = OpenDb("user.db");
    auto new_file = OpenDb("moved.db");
    EXPECT_EQ(Count(*old_file, "D-in-transaction"), 1);  // committed before the hold
    EXPECT_EQ(Count(*new_file, "D-in-transaction"), 0);  // the mover's copy was older
    for (const char* code : {"D-held", "D-after"}) {
        EXPECT_EQ(Count(*old_file, code), 0) << code;
        EXPECT_EQ(Count(*new_file, code), 1) << code;
    }
    ASSERT_TRUE(InsertDomain(*old_file, "D-old-object"));
    EXPECT_EQ(Count(*new_file, "D-old-object"), 0);
    EXPECT_TRUE(log_.Snapshot().empty());
}

}  // namespace
}  // namespace vesta::db::testing
