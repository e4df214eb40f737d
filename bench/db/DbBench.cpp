// The record layer against raw prepared sqlite3_* statements on the same kind of keyed file:
// 10000 domain records inserted in one transaction, then all of them read back.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RawSqlCipher.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"

namespace {

using vesta::db::Database;
using vesta::db::Domain;

constexpr int kRows = 10000;
// Both sides use this key: the raw benchmarks open files that OpenLayer has created, so the two
// must agree.
const std::string kKey = "YmVuY2gta2V5LWZvci10aGUtbG9jYWwtc3RvcmU=";

std::vector<Domain> MakeRecords() {
    std::vector<Domain> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        Domain& d = rows[static_cast<std::size_t>(i)];
        // Starting at 1000000 gives each code seven digits, up to 1009999, so all rows have the
        // same text lengths and none costs more than another.
        d.domain_code = std::to_string(1000000 + i);
        d.name = std::string(20, 'n') + d.domain_code;
        d.creator = "creator-user-id-0123456789";
        d.status = 1;
        d.sync_status = vesta::db::kSyncConfirmed;
        d.payer = 1;
        d.description = "a description of moderate length for the benchmark row";
        d.public_key = std::string(128, 'a') + d.domain_code;
        d.private_key = std::string(160, 'b');
        d.created_at = 1700000000u + static_cast<unsigned>(i);
        d.updated_at = d.created_at;
    }
    return rows;
}

// Built once and shared. The benchmarks call it before their timed loops, so making the records is
// not measured.
const std::vector<Domain>& Records() {
    static const std::vector<Domain> rows = MakeRecords();
    return rows;
}

// One directory for the whole run: a benchmark function that is called again finds its earlier
// file, rows included, under the same name.
QTemporaryDir& Dir() {
    static QTemporaryDir dir;
    return dir;
}

std::string PathOf(const char* name) {
    return Dir().filePath(name).toStdString();
}

// ---- raw sqlite3 ---------------------------------------------------------------------------

using vesta::bench::Check;
using vesta::bench::Exec;

// The caller owns the connection and closes it with sqlite3_close_v2.
sqlite3* OpenRaw(const std::string& path) {
    return vesta::bench::OpenKeyedRaw(path, kKey, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// The id is left out, as DomainFieldsWithoutId does on the layer's side. RawInsertAll binds by
// position, so a change in the column order here must be made there too.
const char kInsertSql[] =
    "INSERT INTO domain(domain_code, name, creator, status, sync_status, read_status, payer, "
    "is_archived, domain_type, description, public_key, private_key, created_at, updated_at) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// With id at column 0, each other field has the same number here as its parameter in the insert:
// domain_code is 1 in both, updated_at 14. RawReadAll depends on this order.
const char kSelectSql[] =
    "SELECT id, domain_code, name, creator, status, sync_status, read_status, payer, "
    "is_archived, domain_type, description, public_key, private_key, created_at, updated_at "
    "FROM domain";

// One transaction and one prepared statement serve all rows, so the baseline pays for a single
// commit and a single compilation of the SQL.
void RawInsertAll(sqlite3* db, const std::vector<Domain>& rows) {
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, kInsertSql, -1, &s, nullptr), db, "prepare");
    for (const Domain& d : rows) {
        auto text = [&](int i, const std::string& v) {
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the bind; the
            // explicit length means no terminator is searched for.
            sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        };
        text(1, d.domain_code);
        text(2, d.name);
        text(3, d.creator);
        sqlite3_bind_int64(s, 4, d.status);
        sqlite3_bind_int64(s, 5, d.sync_status);
        sqlite3_bind_int64(s, 6, d.read_status);
        sqlite3_bind_int64(s, 7, d.payer);
        sqlite3_bind_int64(s, 8, d.is_archived);
        sqlite3_bind_int64(s, 9, d.domain_type);
        text(10, d.description);
        text(11, d.public_key);
        text(12, d.private_key);
        sqlite3_bind_int64(s, 13, static_cast<sqlite3_int64>(d.created_at));
        sqlite3_bind_int64(s, 14, static_cast<sqlite3_int64>(d.updated_at));
        Check(sqlite3_step(s), db, "step");
        // A statement that has been stepped must be reset before new values can be bound. The old
        // bindings survive the reset, but all 14 are overwritten for the next row.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec(db, "COMMIT");
}

// A NULL column becomes an empty string. The text is fetched before its byte count, because
// fetching may convert the value and change its length.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// The loop ends on any result but SQLITE_ROW, an error included, so callers compare the number of
// rows with kRows.
std::vector<Domain> RawReadAll(sqlite3* db) {
    std::vector<Domain> out;
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, kSelectSql, -1, &s, nullptr), db, "prepare");
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The reference is valid only until the next emplace_back, which may move the vector's
        // storage.
        Domain& d = out.emplace_back();
        d.id = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
        d.domain_code = ColumnText(s, 1);
        d.name = ColumnText(s, 2);
        d.creator = ColumnText(s, 3);
        d.status = static_cast<std::uint32_t>(sqlite3_column_int64(s, 4));
        d.sync_status = static_cast<std::uint32_t>(sqlite3_column_int64(s, 5));
        d.read_status = static_cast<std::uint32_t>(sqlite3_column_int64(s, 6));
        d.payer = static_cast<std::uint32_t>(sqlite3_column_int64(s, 7));
        d.is_archived = static_cast<std::uint32_t>(sqlite3_column_int64(s, 8));
        d.domain_type = static_cast<std::uint32_t>(sqlite3_column_int64(s, 9));
        d.description = ColumnText(s, 10);
        d.public_key = ColumnText(s, 11);
        d.private_key = ColumnText(s, 12);
        d.created_at = static_cast<std::uint64_t>(sqlite3_column_int64(s, 13));
        d.updated_at = static_cast<std::uint64_t>(sqlite3_column_int64(s, 14));
    }
    sqlite3_finalize(s);
    return out;
}

// ---- fixtures ------------------------------------------------------------------------------

std::unique_ptr<Database> OpenLayer(const char* name) {
    auto db = std::make_unique<Database>(PathOf(name));
    // The key is set before the schema call, the first to use the file's contents.
    db->SetCipherKey(std::vector<std::uint8_t>(kKey.begin(), kKey.end()));
    if (!vesta::db::CreateDomainDbSchema(*db)) {
        std::abort();
    }
    return db;
}

void BM_Insert10000_Layer_PerRecord(benchmark::State& state) {
    auto db = OpenLayer("layer-insert.db");
    const auto& rows = Records();
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing is not timed. Its result is kept and checked only after the timer is running
        // again, so the loop is not left with timing paused.
        const bool cleared = db->DeleteObjects(vesta::db::kDomainTable);
        state.ResumeTiming();
        if (!cleared) {
            state.SkipWithError("clearing the table failed");
            break;
        }
        // One transaction around all the single inserts, as in RawInsertAll, so the comparison
        // shows the cost per record and not that of extra commits.
        const bool ok = db->RunTransaction([&] {
            for (const Domain& d : rows) {
                if (!db->InsertObject(d, vesta::db::kDomainTable,
                                      vesta::db::DomainFieldsWithoutId())) {
                    return false;
                }
            }
            return true;
        });
        if (!ok) {
            state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert10000_Layer_Batch(benchmark::State& state) {
    auto db = OpenLayer("layer-batch.db");
    const auto& rows = Records();
    for (auto _ : state) {
        state.PauseTiming();
        const bool cleared = db->DeleteObjects(vesta::db::kDomainTable);
        state.ResumeTiming();
        if (!cleared) {
            state.SkipWithError("clearing the table failed");
            break;
        }
        // Hands all records over in one call, where the per-record variant makes 10000
        // InsertObject calls.
        if (!db->InsertObjects(rows, vesta::db::kDomainTable, vesta::db::DomainFieldsWithoutId())) {
            state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert10000_Raw(benchmark::State& state) {
    // The returned pointer is not kept, so the layer's Database is destroyed at the end of this
    // statement, before the raw connection opens the file.
    OpenLayer("raw-insert.db");  // the same schema, created once
    sqlite3* db = OpenRaw(PathOf("raw-insert.db"));
    const auto& rows = Records();
    for (auto _ : state) {
        state.PauseTiming();
        Exec(db, "DELETE FROM domain");
        state.ResumeTiming();
        RawInsertAll(db, rows);
    }
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReadAll10000_Layer(benchmark::State& state) {
    auto db = OpenLayer("layer-read.db");
    // The function runs more than once.
    if (!db->DeleteObjects(vesta::db::kDomainTable) ||
        !db->InsertObjects(Records(), vesta::db::kDomainTable,
                           vesta::db::DomainFieldsWithoutId())) {
        state.SkipWithError("filling the table failed");
        return;
    }
    for (auto _ : state) {
        auto rows = db->GetAllObjects<Domain>(vesta::db::kDomainTable);
        // The null check comes first because a failed read has no size to ask for.
        if (!rows || rows->size() != kRows) {
            state.SkipWithError("read failed");
        }
        // Keeps the compiler from dropping the read as unused. The rows are also freed inside the
        // loop, so both read benchmarks include that cost.
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReadAll10000_Raw(benchmark::State& state) {
    OpenLayer("raw-read.db");
    sqlite3* db = OpenRaw(PathOf("raw-read.db"));
    Exec(db, "DELETE FROM domain");  // the function runs more than once
    // Filling happens before the loop, so only the reads are timed.
    RawInsertAll(db, Records());
    for (auto _ : state) {
        auto rows = RawReadAll(db);
        if (rows.size() != kRows) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// No iteration count is fixed, so the library may call each function several times while it looks
// for a suitable one. This is why each of them empties its table before filling it.
BENCHMARK(BM_Insert10000_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert10000_Layer_PerRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert10000_Layer_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll10000_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll10000_Layer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
