// The record layer over SQLCipher: keys and file format, transactions across threads and
// nesting, the error trace, and the value mapping of records.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "DbTestSupport.h"
#include "core/db/DomainRecords.h"

namespace vesta::db::testing {
namespace {

// Runs the sqlcipher command-line tool on `path` with `script` on stdin.
struct CliResult {
    int exit_code = -1;
    QString out;
    QString err;
};
CliResult RunCli(const std::string& path, const QString& script) {
    QProcess p;
    p.start("sqlcipher", {QString::fromStdString(path)});
    if (!p.waitForStarted(10000)) {
        return {};
    }
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST_F(DbTest, KeyedFileIsEncryptedAndOpensOnlyWithItsKeyAndPageSize) {
    const std::string path = PathOf("domain.db");
    {
        auto db = OpenDb("domain.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db));
        Domain d;
        d.domain_code = "D1";
        ASSERT_TRUE(db->InsertObject(d, kDomainTable, DomainFieldsWithoutId()));
    }  // closing the last connection checkpoints the WAL into the file

    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.read(16).startsWith("SQLite format 3"));
    f.close();

    const QString key = QString::fromStdString(kTestKey);
    struct Case {
        const char* name;
        QString preamble;
        bool opens;
    } cases[] = {
        {"same key and page size", "PRAGMA key = '" + key + "';\nPRAGMA cipher_page_size = 4096;\n",
         true},
        {"same key, default page size", "PRAGMA key = '" + key + "';\n", false},
        {"wrong key", "PRAGMA key = 'wrong';\nPRAGMA cipher_page_size = 4096;\n", false},
        {"no key", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunCli(path, c.preamble + "SELECT domain_code FROM domain;\n");
        if (c.opens) {
            EXPECT_EQ(r.out.trimmed(), "D1") << r.err.toStdString();
        } else {
            EXPECT_FALSE(r.out.contains("D1"));
            EXPECT_TRUE(r.err.contains("not a database")) << r.err.toStdString();
        }
    }

    // Through the layer: a wrong key and no key are refused before any table is touched.
    for (const std::string& key_text : {std::string("wrong"), std::string()}) {
        auto db = OpenDb("domain.db", key_text);
        EXPECT_FALSE(db->CanOpen());
        EXPECT_FALSE(CreateDomainDbSchema(*db));
    }
}

TEST_F(DbTest, ErrorTraceGetsNotADatabaseWithItsSql) {
    {
        auto db = OpenDb("domain.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db));
    }
    auto db = OpenDb("domain.db", "not the key");
    EXPECT_FALSE(db->CanOpen());
    const auto errors = log_.Snapshot();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].code, 26);
    EXPECT_EQ(errors[0].code_name, "NotADatabase");
    EXPECT_EQ(errors[0].path, PathOf("domain.db"));
    EXPECT_EQ(errors[0].sql, "PRAGMA journal_mode = WAL");
    EXPECT_FALSE(errors[0].message.empty());
}

TEST_F(DbTest, ErrorTraceShowsStatementWithoutBoundValues) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    Domain a;
    a.domain_code = "secret-code-1";
    a.public_key = "same";
    Domain b = a;
    b.domain_code = "secret-code-2";
    ASSERT_TRUE(db->InsertObject(a, kDomainTable, DomainFieldsWithoutId()));
    EXPECT_FALSE(db->InsertObject(b, kDomainTable, DomainFieldsWithoutId()));
    const auto errors = log_.Snapshot();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code_name, "Constraint");
    EXPECT_NE(errors[0].sql.find("INSERT INTO \"domain\""), std::string::npos);
    EXPECT_EQ(errors[0].sql.find("secret-code"), std::string::npos);
}

TEST_F(DbTest, WriteOnOneThreadSurvivesRollbackOnAnother) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));

    std::promise<void> began;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    std::thread other([&] {
        const bool committed = db->RunTransaction([&] {
            VisibleUser u;
            u.domain_code = "rolled-back";
            u.isAutoIncrement = true;
            EXPECT_TRUE(db->InsertObject(u, kVisibleUserTable));
            began.set_value();
            release_future.wait();
            return false;
        });
        EXPECT_FALSE(committed);
    });
    began.get_future().wait();
    // This thread's write waits (busy timeout) for the other thread's write lock.
    auto writer = std::async(std::launch::async, [&] {
        VisibleUser u;
        u.domain_code = "kept";
        u.isAutoIncrement = true;
        return db->InsertObject(u, kVisibleUserTable);
    });
    release.set_value();
    other.join();
    EXPECT_TRUE(writer.get());

    auto rows = db->GetAllObjects<VisibleUser>(kVisibleUserTable);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].domain_code, "kept");
}

std::vector<std::string> Codes(Database& db) {
    std::vector<std::string> out;
    auto rows = db.GetAllObjects<VisibleUser>(kVisibleUserTable, {}, {{"id", false}});
    for (const auto& r : rows.value_or(std::vector<VisibleUser>{})) {
        out.push_back(r.domain_code);
    }
    return out;
}

bool Add(Database& db, const char* code) {
    VisibleUser u;
    u.domain_code = code;
    u.isAutoIncrement = true;
    return db.InsertObject(u, kVisibleUserTable);
}

TEST_F(DbTest, NestedTransactions) {
    struct Case {
        const char* name;
        bool inner_result;
        bool outer_result;
        std::vector<std::string> kept;
    } cases[] = {
        {"both commit", true, true, {"outer-1", "inner", "outer-2"}},
        {"inner fails, outer commits", false, true, {"outer-1", "outer-2"}},
        {"inner commits, outer rolls back", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = OpenDb(std::string(c.name) + ".db");
        ASSERT_TRUE(CreateDomainDbSchema(*db));
        bool inner_committed = !c.inner_result;
        const bool outer = db->RunTransaction([&] {
            EXPECT_TRUE(Add(*db, "outer-1"));
            inner_committed = db->RunTransaction([&] {
                EXPECT_TRUE(db->IsInTransaction());
                EXPECT_TRUE(Add(*db, "inner"));
                return c.inner_result;
            });
            EXPECT_TRUE(Add(*db, "outer-2"));
            return c.outer_result;
        });
        EXPECT_EQ(inner_committed, c.inner_result);
        EXPECT_EQ(outer, c.outer_result);
        EXPECT_FALSE(db->IsInTransaction());
        EXPECT_EQ(Codes(*db), c.kept);
    }
}

// A table's change stamp moves when a write that changed its rows commits, on any connection of
// the process to the file, and only then: not for reads, a write that changed no row, a write
// still inside its transaction or one rolled back.
TEST_F(DbTest, TableChangeStampMovesWithEachCommittedChange) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    auto other = OpenDb("domain.db");  // another object on the same file
    const auto users = [&] { return other->TableChangeStamp(kVisibleUserTable); };
    const auto messages = [&] { return db->TableChangeStamp(kMessageTable); };
    const std::uint64_t messages_before = messages();

    std::uint64_t seen = users();
    const auto moved = [&] {
        const std::uint64_t now = users();
        const bool changed = now != seen;
        seen = now;
        return changed;
    };

    ASSERT_TRUE(Add(*db, "a"));
    EXPECT_TRUE(moved()) << "a single insert";
    EXPECT_TRUE(db->GetAllObjects<VisibleUser>(kVisibleUserTable).has_value());
    EXPECT_FALSE(moved()) << "a read";
    EXPECT_TRUE(db->UpdateRows(kVisibleUserTable, {{"account", "x"}},
                               Condition::Equal("domain_code", "none")));
    EXPECT_FALSE(moved()) << "an update of no row";

    EXPECT_FALSE(db->RunTransaction([&] {
        EXPECT_TRUE(Add(*db, "b"));
        return false;
    }));
    EXPECT_FALSE(moved()) << "a rolled back transaction";

    bool inside_moved = true;
    EXPECT_TRUE(db->RunTransaction([&] {
        EXPECT_TRUE(Add(*db, "c"));
        EXPECT_TRUE(db->RunTransaction([&] { return Add(*db, "d"); }));
        inside_moved = moved();
        return true;
    }));
    EXPECT_FALSE(inside_moved) << "a transaction not yet committed";
    EXPECT_TRUE(moved()) << "its commit";

    std::thread writer(
        [&] { EXPECT_TRUE(other->Execute("UPDATE \"visible_user\" SET \"account\" = 'y'")); });
    writer.join();
    EXPECT_TRUE(moved()) << "a raw statement on another thread";
    EXPECT_TRUE(db->DeleteObjects(kVisibleUserTable));
    EXPECT_TRUE(moved()) << "the table emptied";
    EXPECT_EQ(Codes(*db), std::vector<std::string>{});
    EXPECT_EQ(messages(), messages_before) << "another table";
}

// Each kind of write the record layer and the synchronisation use, on a table of two rows ("a",
// "b") beside a table it does not touch: whether the table's stamp moved (and the other's not),
// and what the table holds afterwards, so that a row's write is seen to have done what it says.
struct StampWrite {
    const char* name;
    std::function<bool(Database&)> write;  // true when the write did what the row expects
    bool users_moved;
    bool messages_moved;
    std::vector<std::string> users_after;
};

void PrintTo(const StampWrite& row, std::ostream* out) {
    *out << row.name;
}

class TableChangeStampWrites : public DbTest, public ::testing::WithParamInterface<StampWrite> {};

bool AddMessage(Database& db, const char* code) {
    Message m;
    m.message_code = code;
    m.isAutoIncrement = true;
    return db.InsertObject(m, kMessageTable);
}

TEST_P(TableChangeStampWrites, MoveOnlyWithACommittedChangeOfTheTable) {
    const StampWrite& row = GetParam();
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    ASSERT_TRUE(Add(*db, "a"));
    ASSERT_TRUE(Add(*db, "b"));
    const std::uint64_t users = db->TableChangeStamp(kVisibleUserTable);
    const std::uint64_t messages = db->TableChangeStamp(kMessageTable);

    ASSERT_TRUE(row.write(*db));
    EXPECT_FALSE(db->IsInTransaction());
    EXPECT_EQ(db->TableChangeStamp(kVisibleUserTable) != users, row.users_moved);
    EXPECT_EQ(db->TableChangeStamp(kMessageTable) != messages, row.messages_moved);
    EXPECT_EQ(Codes(*db), row.users_after);
    if (row.users_moved) {
        EXPECT_GT(db->TableChangeStamp(kVisibleUserTable), std::max(users, messages))
            << "a new stamp is greater than every one before it";
    }
}

const Condition kRowA = Condition::Equal("domain_code", "a");
const Condition kNoRow = Condition::Equal("domain_code", "none");

INSTANTIATE_TEST_SUITE_P(
    Rows, TableChangeStampWrites,
    ::testing::Values(
        StampWrite{
            "insert", [](Database& db) { return Add(db, "c"); }, true, false, {"a", "b", "c"}},
        StampWrite{"insert_or_replace",
                   [](Database& db) {
                       auto rows = db.GetAllObjects<VisibleUser>(kVisibleUserTable, kRowA);
                       if (!rows || rows->size() != 1) {
                           return false;
                       }
                       VisibleUser replaced = rows->front();
                       replaced.domain_code = "a2";
                       return db.InsertOrReplaceObject(replaced, kVisibleUserTable);
                   },
                   true,
                   false,
                   {"a2", "b"}},
        StampWrite{"update",
                   [](Database& db) {
                       return db.UpdateRows(kVisibleUserTable, {{"domain_code", "a3"}}, kRowA);
                   },
                   true,
                   false,
                   {"a3", "b"}},
        StampWrite{"update_of_no_row",
                   [](Database& db) {
                       return db.UpdateRows(kVisibleUserTable, {{"account", "x"}}, kNoRow);
                   },
                   false,
                   false,
                   {"a", "b"}},
        StampWrite{"delete_with_a_condition",
                   [](Database& db) { return db.DeleteObjects(kVisibleUserTable, kRowA); },
                   true,
                   false,
                   {"b"}},
        StampWrite{"delete_of_no_row",
                   [](Database& db) { return db.DeleteObjects(kVisibleUserTable, kNoRow); },
                   false,
                   false,
                   {"a", "b"}},
        StampWrite{"delete_without_a_condition",
                   [](Database& db) { return db.DeleteObjects(kVisibleUserTable); },
                   true,
                   false,
                   {}},
        // SQLite's truncate path: the whole table at once, no row reported on its own.
        StampWrite{"raw_delete_without_a_condition",
                   [](Database& db) { return db.Execute("DELETE FROM \"visible_user\""); },
                   true,
                   false,
                   {}},
        StampWrite{"raw_delete_without_a_condition_in_a_transaction",
                   [](Database& db) {
                       return db.RunTransaction(
                           [&] { return db.Execute("DELETE FROM visible_user"); });
                   },
                   true,
                   false,
                   {}},
        StampWrite{"raw_update",
                   [](Database& db) {
                       return db.Execute(
                           "UPDATE visible_user SET domain_code = 'z' WHERE "
                           "domain_code = 'b'");
                   },
                   true,
                   false,
                   {"a", "z"}},
        StampWrite{"released_savepoint",
                   [](Database& db) {
                       return db.RunTransaction(
                           [&] { return db.RunTransaction([&] { return Add(db, "c"); }); });
                   },
                   true,
                   false,
                   {"a", "b", "c"}},
        StampWrite{"rolled_back_savepoint",
                   [](Database& db) {
                       return db.RunTransaction([&] {
                           const bool inner = db.RunTransaction([&] {
                               EXPECT_TRUE(Add(db, "c"));
                               return false;
                           });
                           return !inner;
                       });
                   },
                   false,
                   false,
                   {"a", "b"}},
        StampWrite{"rolled_back_savepoint_beside_a_committed_write",
                   [](Database& db) {
                       return db.RunTransaction([&] {
                           const bool inner = db.RunTransaction([&] {
                               return db.RunTransaction([&] { return Add(db, "c"); }) && false;
                           });
                           return !inner && AddMessage(db, "M1");
                       });
                   },
                   false,
                   true,
                   {"a", "b"}},
        StampWrite{"released_savepoint_of_a_rolled_back_transaction",
                   [](Database& db) {
                       return !db.RunTransaction([&] {
                           static_cast<void>(db.RunTransaction([&] { return Add(db, "c"); }));
                           return false;
                       });
                   },
                   false,
                   false,
                   {"a", "b"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Turning SQLite's truncate path off leaves the schema's own statements as they were: a table
// and an index are still dropped.
TEST_F(DbTest, SchemaStatementsStillRun) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    ASSERT_TRUE(db->Execute("CREATE INDEX extra_index ON visible_user(account)"));
    ASSERT_TRUE(db->Execute("DROP INDEX extra_index"));
    EXPECT_EQ(db->Query("SELECT name FROM sqlite_master WHERE name = 'extra_index'")->size(), 0u);
    ASSERT_TRUE(db->Execute("DROP TABLE visible_user"));
    EXPECT_FALSE(db->TableExists(kVisibleUserTable));
}

TEST_F(DbTest, ExceptionInTransactionRollsBackAndPropagates) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    EXPECT_THROW((void)db->RunTransaction([&]() -> bool {
        Add(*db, "x");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_FALSE(db->IsInTransaction());
    EXPECT_TRUE(Codes(*db).empty());
    EXPECT_TRUE(Add(*db, "after"));  // the connection is usable again
}

// A read snapshot sees the rows as they were when it first read, although another thread
// commits meanwhile (and is not held up by it); afterwards the new row shows. Inside a write
// transaction it joins that transaction; an exception ends it and propagates.
TEST_F(DbTest, ReadSnapshotSeesOneMomentAndHoldsNoWriterUp) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    ASSERT_TRUE(Add(*db, "first"));
    std::vector<std::string> before;
    std::vector<std::string> after_write;
    bool written = false;
    db->RunReadSnapshot([&] {
        EXPECT_TRUE(db->IsInTransaction());
        before = Codes(*db);
        written = std::async(std::launch::async, [&] { return Add(*db, "second"); }).get();
        after_write = Codes(*db);
    });
    EXPECT_TRUE(written);
    EXPECT_EQ(before, std::vector<std::string>{"first"});
    EXPECT_EQ(after_write, before);
    EXPECT_FALSE(db->IsInTransaction());
    EXPECT_EQ(Codes(*db), (std::vector<std::string>{"first", "second"}));

    // Within a write transaction: the reads see its own rows, and the transaction goes on.
    const bool committed = db->RunTransaction([&] {
        EXPECT_TRUE(Add(*db, "third"));
        db->RunReadSnapshot([&] { EXPECT_EQ(Codes(*db).size(), 3u); });
        return db->IsInTransaction() && Add(*db, "fourth");
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(Codes(*db).size(), 4u);

    EXPECT_THROW(db->RunReadSnapshot([&] { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(db->IsInTransaction());
    EXPECT_TRUE(Add(*db, "after"));
    EXPECT_TRUE(log_.Snapshot().empty());
}

TEST_F(DbTest, SeveralRowsInsertAllOrNothing) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    std::vector<Domain> rows(3);
    rows[0].domain_code = "A";
    rows[1].domain_code = "B";
    rows[2].domain_code = "A";  // violates UNIQUE on the third row
    EXPECT_FALSE(db->InsertObjects(rows, kDomainTable, DomainFieldsWithoutId()));
    auto stored = db->GetAllObjects<Domain>(kDomainTable);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST_F(DbTest, ValuesKeepTheirBits) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));

    Domain d;
    d.domain_code = std::string("caf\xC3\xA9\0x", 7);  // UTF-8 and an embedded zero byte
    d.created_at = std::numeric_limits<std::uint64_t>::max();
    d.updated_at = 0x8000000000000001ULL;
    d.status = std::numeric_limits<std::uint32_t>::max();
    ASSERT_TRUE(db->InsertObject(d, kDomainTable, DomainFieldsWithoutId()));
    auto raw = db->Query("SELECT created_at, updated_at FROM domain");
    ASSERT_TRUE(raw && raw->size() == 1);
    EXPECT_EQ((*raw)[0][0].Integer(), -1);  // same bits in the signed column
    auto rows =
        db->GetAllObjects<Domain>(kDomainTable, Condition::Equal("domain_code", d.domain_code));
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ((*rows)[0].domain_code, d.domain_code);
    EXPECT_EQ((*rows)[0].created_at, d.created_at);
    EXPECT_EQ((*rows)[0].updated_at, d.updated_at);
    EXPECT_EQ((*rows)[0].status, d.status);

    // A 32-bit member reads back the low 32 bits of what is stored.
    ASSERT_TRUE(db->Execute("UPDATE domain SET status = ?", {(std::int64_t{1} << 32) + 5}));
    rows = db->GetAllObjects<Domain>(kDomainTable);
    EXPECT_EQ((*rows)[0].status, 5u);

    // A binary meta key (bytes outside UTF-8) is found again byte for byte.
    Meta m;
    for (int i = 0; i < 32; ++i) {
        m.vesta_key.push_back(static_cast<char>(0xF0 + (i % 16) - (i % 3) * 0x70));
    }
    m.vesta_value = {0x00, 0xFF, 0x10};
    ASSERT_TRUE(db->InsertOrReplaceObject(m, kMetaTable));
    auto metas = db->GetAllObjects<Meta>(kMetaTable, Condition::Equal("vesta_key", m.vesta_key));
    ASSERT_TRUE(metas && metas->size() == 1);
    EXPECT_EQ((*metas)[0].vesta_key, m.vesta_key);
    EXPECT_EQ((*metas)[0].vesta_value, m.vesta_value);
}

TEST_F(DbTest, RowIdCellAndAutoIncrementFlag) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    Domain a;
    a.domain_code = "A";
    Domain copy = a;  // shares the row-id cell
    ASSERT_TRUE(db->InsertObject(a, kDomainTable, DomainFieldsWithoutId()));
    EXPECT_EQ(*copy.lastInsertedRowID, 1);

    Domain b;
    b.id = 99;
    b.domain_code = "B";
    b.public_key = "pk-b";     // public_key is UNIQUE too
    b.isAutoIncrement = true;  // the database assigns the key despite id 99
    ASSERT_TRUE(db->InsertObject(b, kDomainTable));
    EXPECT_EQ(*b.lastInsertedRowID, 2);

    // AUTOINCREMENT never reuses an id, even after the newest row is deleted.
    ASSERT_TRUE(db->DeleteObjects(kDomainTable, Condition::Equal("id", 2)));
    Domain c;
    c.domain_code = "C";
    c.public_key = "pk-c";
    ASSERT_TRUE(db->InsertObject(c, kDomainTable, DomainFieldsWithoutId()));
    EXPECT_EQ(*c.lastInsertedRowID, 3);
}

// A read leaves its pages in the connection's cache; releasing gives that memory back, and the
// rows read the same afterwards, from the file. A release on another thread leaves this thread's
// pages alone and opens no connection there.
TEST_F(DbTest, ReleaseMemoryGivesBackTheCallingThreadsReadPages) {
    auto db = OpenDb("cache.db");
    ASSERT_TRUE(db->Execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)"));
    ASSERT_TRUE(db->Execute(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
        "INSERT INTO t(body) SELECT randomblob(1024) FROM n"));
    db->Close();  // the next read starts from an empty cache
    const std::string read = "SELECT sum(length(body)), count(*) FROM t WHERE body IS NOT NULL";

    const auto rows_before = db->Query(read);
    ASSERT_TRUE(rows_before.has_value());
    const sqlite3_int64 cached = sqlite3_memory_used();
    db->ReleaseMemory();
    const sqlite3_int64 released = sqlite3_memory_used();
    // 1 000 rows of 1 KiB fill over 250 pages of 4 KiB.
    EXPECT_GE(cached - released, 1000 * 1024) << cached << " then " << released;
    EXPECT_EQ(db->Query(read), rows_before);
    EXPECT_TRUE(log_.Snapshot().empty());

    // A release on a thread without a connection changes nothing: this thread's pages stay,
    // and no connection is opened there.
    const sqlite3_int64 reread = sqlite3_memory_used();
    std::thread([&] { db->ReleaseMemory(); }).join();
    EXPECT_EQ(sqlite3_memory_used(), reread);
}

// One connection per thread that used the object, kept after the thread has ended, until
// Close; a call that opens nothing (ReleaseMemory) adds none.
TEST_F(DbTest, OpenConnectionsCountsEachUsingThreadUntilClose) {
    auto db = OpenDb("connections.db");
    EXPECT_EQ(db->OpenConnections(), 0U);
    ASSERT_TRUE(db->Execute("CREATE TABLE t(x)"));
    EXPECT_EQ(db->OpenConnections(), 1U);
    ASSERT_TRUE(db->Execute("INSERT INTO t VALUES(1)"));  // the same thread's again
    EXPECT_EQ(db->OpenConnections(), 1U);
    std::thread([&] { EXPECT_TRUE(db->Query("SELECT x FROM t").has_value()); }).join();
    EXPECT_EQ(db->OpenConnections(), 2U);
    std::thread([&] { db->ReleaseMemory(); }).join();
    EXPECT_EQ(db->OpenConnections(), 2U);
    db->Close();
    EXPECT_EQ(db->OpenConnections(), 0U);
    EXPECT_TRUE(log_.Snapshot().empty());
}

TEST_F(DbTest, UnencryptedWhenNoKey) {
    const std::string path = PathOf("plain.db");
    {
        auto db = OpenDb("plain.db", "");
        ASSERT_TRUE(CreateDomainDbSchema(*db));
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(16).startsWith("SQLite format 3"));
}

}  // namespace
}  // namespace vesta::db::testing

namespace vesta::db::testing {
namespace {

// With plain SQLite loaded first in the process (LD_PRELOAD), its sqlite3_* symbols win and
// keys would be ignored: the layer must refuse the keyed open rather than write in the clear.
// The parent runs this program again as a child with the preload and checks its verdict.
TEST_F(DbTest, KeyedOpenRefusedUnderPlainSqlite) {
    const QByteArray child_path = qgetenv("COFFREL_DB_PLAIN_SQLITE_CHILD");
    if (!child_path.isEmpty()) {
        Database db(child_path.toStdString());
        db.SetCipherKey(Bytes(kTestKey));
        std::vector<DatabaseError> errors;
        db.SetErrorTrace([&](const DatabaseError& e) { errors.push_back(e); });
        EXPECT_FALSE(db.CanOpen());
        EXPECT_FALSE(CreateDomainDbSchema(db));
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].sql, "PRAGMA cipher_version");
        return;
    }
    const char* plain = "/lib/x86_64-linux-gnu/libsqlite3.so.0";
    if (!QFile::exists(plain)) {
        GTEST_SKIP() << "plain SQLite library not installed";
    }
    const QString path = QString::fromStdString(PathOf("refused.db"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("COFFREL_DB_PLAIN_SQLITE_CHILD", path);
    env.insert("LD_PRELOAD", plain);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    child.setProcessEnvironment(env);
    child.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                {"--gtest_filter=DbTest.KeyedOpenRefusedUnderPlainSqlite"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out =
        QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(f.read(16).startsWith("SQLite format 3"));
    }
}

}  // namespace
}  // namespace vesta::db::testing
