// The created schema read back from SQLite's own catalogue, against the tables the stores use.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"

namespace vesta::db::testing {
namespace {

struct ExpectedIndex {
    std::string name;
    // Compared in index order, so {domain_code, apply_type} does not match an index on
    // (apply_type, domain_code).
    std::vector<std::pair<std::string, bool>> columns;  // name, descending
};

// Tables and columns are compared by position. Indexes are sorted by name before the comparison,
// so their order in `indexes` is free.
struct ExpectedTable {
    std::string name;
    // Column declarations as written in the CREATE TABLE text (identifier quotes removed).
    std::vector<std::string> columns;
    // Only indexes made by CREATE INDEX belong here; the automatic ones behind UNIQUE columns and
    // text primary keys are derived from `columns`.
    std::vector<ExpectedIndex> indexes;
};

// Declarations are compared as text, so spellings such as volumn_id have to stay exactly as the
// created SQL has them. A true flag marks a descending index column, here created_at of
// encrypt_record and started_at of transfer_record.
const std::vector<ExpectedTable>& DomainTables() {
    static const std::vector<ExpectedTable> tables = {
        {"meta", {"vesta_key TEXT PRIMARY KEY", "vesta_value BLOB"}, {}},
        {"domain",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "domain_code TEXT UNIQUE", "name TEXT",
          "creator TEXT", "status INTEGER", "sync_status INTEGER", "read_status INTEGER",
          "payer INTEGER", "is_archived INTEGER", "domain_type INTEGER", "description TEXT",
          "public_key TEXT UNIQUE", "private_key TEXT", "created_at INTEGER", "updated_at INTEGER"},
         {}},
        {"instance",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "instance_code TEXT UNIQUE",
          "domain_code TEXT", "status INTEGER", "sync_status INTEGER", "read_status INTEGER",
          "name TEXT", "creator TEXT", "disk_partition TEXT", "created_at INTEGER",
          "volumn_id TEXT", "volumn_size INTEGER", "auth_file TEXT", "acl TEXT", "extra TEXT",
          "expire_at INTEGER"},
         {{"instance_domain_code_index", {{"domain_code", false}}},
          {"instance_volumn_id_index", {{"volumn_id", false}}}}},
        {"visible_user",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "domain_code TEXT", "account TEXT",
          "auth_user_id TEXT", "auth_user_name TEXT"},
         {{"visible_user_domain_code_index", {{"domain_code", false}}},
          {"visible_user_auth_user_id_index", {{"auth_user_id", false}}}}},
        {"audit",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "apply_code TEXT UNIQUE",
          "apply_type INTEGER", "instance_code TEXT", "domain_code TEXT", "applicant TEXT",
          "file_count INTEGER", "total_file_size INTEGER", "status INTEGER", "sync_status INTEGER",
          "read_status INTEGER", "apply_time INTEGER", "reason TEXT", "file_paths TEXT"},
         {{"audit_domain_code_apply_type_index", {{"domain_code", false}, {"apply_type", false}}},
          {"audit_instance_code_apply_type_index",
           {{"instance_code", false}, {"apply_type", false}}}}},
        {"message",
         {"id INTEGER PRIMARY KEY", "recipient TEXT", "message_code TEXT", "content TEXT",
          "type INTEGER", "time INTEGER", "read_status INTEGER", "created_at INTEGER"},
         {{"message_message_code_index", {{"message_code", false}}}}},
        {"encrypt_record",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "domain_code TEXT", "src_path TEXT",
          "dst_path TEXT", "size INTEGER", "created_at INTEGER", "ok INTEGER", "error TEXT"},
         {{"encrypt_record_created_at_index", {{"created_at", true}}}}},
        {"transfer_record",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "transfer_id TEXT", "direction INTEGER",
          "file_path TEXT", "file_name TEXT", "size INTEGER", "bytes INTEGER", "room_code TEXT",
          "domain_code TEXT", "instance_code TEXT", "started_at INTEGER", "finished_at INTEGER",
          "status INTEGER", "error TEXT"},
         {{"transfer_record_transfer_id_index", {{"transfer_id", false}}},
          {"transfer_record_started_at_index", {{"started_at", true}}}}},
        {"instance_volume_binding",
         {"instance_code TEXT PRIMARY KEY", "prebind_uuid TEXT", "volume_id TEXT", "phase TEXT"},
         {{"instance_volume_binding_prebind_uuid_index", {{"prebind_uuid", false}}},
          {"instance_volume_binding_volume_id_index", {{"volume_id", false}}},
          {"instance_volume_binding_phase_index", {{"phase", false}}}}},
    };
    return tables;
}

// No table here has a named index, so the index comparison expects an empty list. `meta` and
// `organization` each have a text primary key and so one automatic index; the integer key of
// `user` is the rowid and has none.
const std::vector<ExpectedTable>& MetaTables() {
    static const std::vector<ExpectedTable> tables = {
        {"meta", {"vesta_key TEXT PRIMARY KEY", "vesta_value BLOB"}, {}},
        {"organization", {"server_url TEXT PRIMARY KEY", "info TEXT"}, {}},
        {"user",
         {"id INTEGER PRIMARY KEY ASC AUTOINCREMENT", "user_id TEXT", "server_url TEXT",
          "last_access_token TEXT", "last_access_time INTEGER", "local_db_file TEXT",
          "ciphertext TEXT"},
         {}},
    };
    return tables;
}

// Removes the double quotes wherever they stand, so that "id" INTEGER and id INTEGER compare alike
// and the schema SQL may quote its identifiers or not.
std::string Unquote(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

// Splits "CREATE TABLE x(a, b, c)" into its column declarations.
std::vector<std::string> ColumnDecls(const std::string& create_sql) {
    // The list runs from the first opening to the last closing parenthesis, so the text has to
    // contain both.
    const auto open = create_sql.find('(');
    const auto close = create_sql.rfind(')');
    std::vector<std::string> out;
    std::string cur;
    for (auto i = open + 1; i < close; ++i) {
        // Splits at each comma without regard to nesting. A declaration must therefore hold no
        // comma of its own, as DECIMAL(10,2) or a table-level UNIQUE(a, b) would.
        if (create_sql[i] == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (!(cur.empty() && create_sql[i] == ' ')) {
            // Only spaces before the first character of a declaration are dropped: "a INTEGER, b
            // TEXT" gives "a INTEGER" and "b TEXT". A line break or tab would stay in the text and
            // fail the comparison.
            cur.push_back(create_sql[i]);
        }
    }
    // The last declaration has no comma after it, so it is added here.
    out.push_back(cur);
    return out;
}

// Compares the table names as a whole first, then goes through the expected tables one by one:
// declarations, columns, indexes, index columns. A failed ASSERT returns from this function only;
// the calling test goes on but is marked as failed.
void ExpectSchema(Database& db, const std::vector<ExpectedTable>& tables) {
    // Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings with
    // it.
    auto names = db.Query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid");
    ASSERT_TRUE(names);
    std::vector<std::string> got_names;
    for (const auto& row : *names) {
        got_names.push_back(row[0].Text());
    }
    std::vector<std::string> want_names;
    for (const auto& t : tables) {
        want_names.push_back(t.name);
    }
    EXPECT_EQ(got_names, want_names);  // created in this order

    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        // The stored CREATE TABLE text shows what table_info does not report, such as
        // AUTOINCREMENT and UNIQUE.
        auto sql =
            db.Query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {t.name});
        ASSERT_TRUE(sql && sql->size() == 1);
        EXPECT_EQ(ColumnDecls(Unquote((*sql)[0][0].Text())), t.columns);

        // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk
        auto info = db.Query("PRAGMA table_info(\"" + t.name + "\")");
        ASSERT_TRUE(info);
        // Fatal, because the loop below uses the row number as an index into t.columns.
        ASSERT_EQ(info->size(), t.columns.size());
        for (std::size_t i = 0; i < info->size(); ++i) {
            const auto& row = (*info)[i];
            const std::string decl = t.columns[i];
            // The name is the declaration up to its first space: "id INTEGER PRIMARY KEY" gives
            // "id".
            EXPECT_EQ(row[1].Text(), decl.substr(0, decl.find(' ')));
            EXPECT_EQ(row[3].Integer(), 0) << "no NOT NULL";
            EXPECT_TRUE(row[4].IsNull()) << "no DEFAULT";
            // pk is the column's place in the primary key counted from 1, and 0 for a column
            // outside it, so any nonzero value has to go with the words PRIMARY KEY in the
            // declaration.
            EXPECT_EQ(row[5].Integer() != 0, decl.find("PRIMARY KEY") != std::string::npos);
        }

        // Named indexes (origin "c"); unique constraints give automatic ones (origin "u").
        auto list = db.Query("PRAGMA index_list(\"" + t.name + "\")");
        ASSERT_TRUE(list);
        std::vector<std::string> got_indexes;
        std::size_t unique_auto = 0;
        for (const auto& row : *list) {
            // A row of index_list is seq, name, unique, origin, partial, which makes column 3 the
            // origin, column 2 the unique flag and column 1 the name.
            if (row[3].Text() == "c") {
                EXPECT_EQ(row[2].Integer(), 0) << "no index is unique";
                got_indexes.push_back(row[1].Text());
            } else if (row[3].Text() == "u" || row[3].Text() == "pk") {
                // A text primary key has origin "pk" instead of "u", but its index is just as
                // automatic, so both are counted together.
                ++unique_auto;
            }
        }
        // index_list does not follow the order of the expected list, so both sides are sorted by
        // name.
        std::sort(got_indexes.begin(), got_indexes.end());
        std::vector<std::string> want_indexes;
        for (const auto& idx : t.indexes) {
            want_indexes.push_back(idx.name);
        }
        std::sort(want_indexes.begin(), want_indexes.end());
        EXPECT_EQ(got_indexes, want_indexes);
        // Derives the number of automatic indexes from the declarations: one for a UNIQUE column
        // and one for a primary key that is not INTEGER, since an INTEGER PRIMARY KEY is the rowid
        // itself. `domain` gives 2 (domain_code and public_key), `instance_volume_binding` gives
        // 1, `message` gives 0.
        const auto unique_cols = std::count_if(t.columns.begin(), t.columns.end(), [](auto& c) {
            return c.find("UNIQUE") != std::string::npos ||
                   (c.find("PRIMARY KEY") != std::string::npos &&
                    c.find("INTEGER") == std::string::npos);
        });
        EXPECT_EQ(unique_auto, static_cast<std::size_t>(unique_cols));

        for (const auto& idx : t.indexes) {
            // PRAGMA index_xinfo: seqno, cid, name, desc, coll, key
            auto cols = db.Query("PRAGMA index_xinfo(\"" + idx.name + "\")");
            ASSERT_TRUE(cols);
            std::vector<std::pair<std::string, bool>> got;
            for (const auto& row : *cols) {
                // index_xinfo also lists the rowid that ends each index entry, with key 0. Only
                // the declared columns, with key 1, are compared.
                if (row[5].Integer() == 1) {
                    got.emplace_back(row[2].Text(), row[3].Integer() != 0);
                }
            }
            EXPECT_EQ(got, idx.columns) << idx.name;
        }
    }
}

TEST_F(DbTest, DomainSchemaMatchesTheTables) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    ExpectSchema(*db, DomainTables());
    // Comes last, so that a log entry from the creation or from the queries of the comparison
    // would fail the test.
    EXPECT_TRUE(log_.Snapshot().empty());
}

// The lookups of the sync merges, the cached list reads and the check that a drawn volume id is
// free search an index (their cost must not grow with the table), and the list reads take their
// id order from it without a sort step.
TEST_F(DbTest, MergeAndListLookupsSearchAnIndex) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    struct Case {
        const char* sql;
        const char* index;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT * FROM \"message\" WHERE \"message_code\" = ?", "message_message_code_index"},
        {"DELETE FROM \"message\" WHERE \"message_code\" = ?", "message_message_code_index"},
        {"DELETE FROM \"visible_user\" WHERE \"domain_code\" = ?", "visible_user_domain_code_index"},
        {"SELECT * FROM \"visible_user\" WHERE \"domain_code\" = ? ORDER BY \"id\"", "visible_user_domain_code_index"},
        {"SELECT * FROM \"visible_user\" WHERE \"auth_user_id\" = ?", "visible_user_auth_user_id_index"},
        {"SELECT * FROM \"instance\" WHERE \"domain_code\" = ? ORDER BY \"id\"", "instance_domain_code_index"},
        {"SELECT * FROM \"instance\" WHERE \"volumn_id\" = ?", "instance_volumn_id_index"},
        {"SELECT * FROM \"audit\" WHERE \"domain_code\" = ? AND \"apply_type\" = ? ORDER BY \"id\"", "audit_domain_code_apply_type_index"},
        {"SELECT * FROM \"audit\" WHERE \"instance_code\" = ? AND \"apply_type\" = ?", "audit_instance_code_apply_type_index"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // EXPLAIN QUERY PLAN runs nothing, so the DELETE cases remove no row and the placeholders
        // can stay unbound.
        const auto plan = db->Query(std::string("EXPLAIN QUERY PLAN ") + c.sql);
        ASSERT_TRUE(plan);
        std::string steps;
        for (const auto& row : *plan) {
            // The last column of a plan row is its description. Joined, the steps read along the
            // lines of "SEARCH message USING INDEX message_message_code_index (message_code=?); ".
            steps += row.back().Text() + "; ";
        }
        // A query that reads only indexed columns is reported as USING COVERING INDEX and would
        // not match this text; the SELECT cases read whole rows.
        EXPECT_NE(steps.find(std::string("USING INDEX ") + c.index), std::string::npos) << steps;
        // SQLite reports a separate sort as USE TEMP B-TREE FOR ORDER BY. None is needed here:
        // entries with equal index columns are already in rowid order, and `id` is the rowid.
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    }
}

TEST_F(DbTest, MetaSchemaMatchesTheTables) {
    auto db = OpenDb("meta.db", "");
    ASSERT_TRUE(CreateMetaDbSchema(*db));
    // The second run has to succeed on the finished schema, and the comparison after it shows that
    // it added no table or index.
    ASSERT_TRUE(CreateMetaDbSchema(*db));
    ExpectSchema(*db, MetaTables());
}

TEST_F(DbTest, CreatingTwiceKeepsRows) {
    auto db = OpenDb("domain.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    Domain d;
    d.domain_code = "D1";
    d.public_key = "pk";
    ASSERT_TRUE(db->InsertObject(d, kDomainTable, DomainFieldsWithoutId()));
    // This run meets a table that holds a row. Dropping and recreating the table would lose the
    // row counted below.
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    ExpectSchema(*db, DomainTables());
    auto rows = db->GetAllObjects<Domain>(kDomainTable);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].domain_code, "D1");
}

TEST_F(DbTest, OlderFileGainsMissingColumnsTablesAndIndexes) {
    auto db = OpenDb("domain.db");
    // An older form: `domain` without its last two columns, `transfer_record` without its
    // indexes, and no `instance_volume_binding` at all.
    ASSERT_TRUE(db->Execute(
        "CREATE TABLE domain(id INTEGER PRIMARY KEY ASC AUTOINCREMENT, domain_code TEXT UNIQUE, "
        "name TEXT, creator TEXT, status INTEGER, sync_status INTEGER, read_status INTEGER, "
        "payer INTEGER, is_archived INTEGER, domain_type INTEGER, description TEXT, "
        "public_key TEXT UNIQUE, private_key TEXT)"));
    // Sets three columns only, so public_key stays NULL in this row, as the two columns added
    // later do.
    ASSERT_TRUE(db->Execute("INSERT INTO domain(domain_code, name, domain_type) VALUES(?, ?, ?)",
                            {"D1", "old", 1}));
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    auto info = db->Query("PRAGMA table_info(domain)");
    ASSERT_TRUE(info);
    // The older table has 13 columns; created_at and updated_at make 15.
    ASSERT_EQ(info->size(), 15u);
    // ALTER TABLE can add a column only at the end, so the new ones have positions 13 and 14, the
    // same as in a newly created table.
    EXPECT_EQ((*info)[13][1].Text(), "created_at");
    EXPECT_EQ((*info)[14][1].Text(), "updated_at");
    EXPECT_TRUE(db->TableExists(kInstanceVolumeBindingTable));

    auto rows = db->GetAllObjects<Domain>(kDomainTable);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ((*rows)[0].name, "old");
    EXPECT_EQ((*rows)[0].created_at, 0u);  // an integer NULL reads as 0
    EXPECT_EQ((*rows)[0].updated_at, 0u);
    EXPECT_EQ((*rows)[0].public_key, "");  // text NULL keeps the record's default
}

}  // namespace
}  // namespace vesta::db::testing
