#pragma once
// Raw sqlite3_* access to a keyed SQLCipher file, the baseline the storage benchmarks measure our
// record layer against. Any failure prints the statement (or the step) with SQLite's message and
// aborts the benchmark: a baseline that did not run has no time to compare.
// Threading: none of its own; one connection is used by one thread at a time.

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesta::bench {

// Aborts unless `rc` is SQLITE_OK, SQLITE_DONE or SQLITE_ROW, printing `what` and the error.
inline void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

// Runs `sql` (no result rows wanted), aborting on failure.
inline void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Opens `path` with `open_flags` (SQLITE_OPEN_*), keys it with `key`, sets the 4096-byte cipher
// page, a 10 s busy timeout and WAL, as our own connections do. The caller closes it.
inline sqlite3* OpenKeyedRaw(const std::string& path, const std::string& key, int open_flags) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, open_flags, nullptr), db, "open");
    Check(sqlite3_key(db, key.data(), static_cast<int>(key.size())), db, "key");
    Exec(db, "PRAGMA cipher_page_size = 4096");
    sqlite3_busy_timeout(db, 10000);
    Exec(db, "PRAGMA journal_mode = WAL");
    return db;
}

}  // namespace vesta::bench
