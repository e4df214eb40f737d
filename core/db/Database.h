#pragma once
// Encrypted SQLite database (SQLCipher) with a small record layer: create tables from a
// record's binding, select / insert / insert-or-replace / update / delete, and transactions.
// Ownership: owns one connection per calling thread, opened on the thread's first call and kept
//   until Close() (or the destructor) closes them all; meant for a few long-lived threads.
// Threading: any thread may call any member at once, each on its own connection, except
//   SetCipherKey/SetBusyTimeout (before first use) and Close/destructor (no other thread may be
//   using the object then). A transaction belongs to the thread that runs it. A move of the file
//   (DatabaseMove.h) may hold every call for a moment and send the object to the file's new path.
// Errors: false / nullopt; every SQLite error also reaches the error trace (code name, message,
//   path, SQL text with parameters unfilled). Nothing throws except the caller's own callable.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/RecordBinding.h"
#include "vesta_core_export.h"

namespace vesta::db {

// A WHERE expression over named columns; every value is a bound parameter.
class VESTA_CORE_EXPORT Condition {
public:
    Condition() = default;  // no condition: every row
    static Condition Equal(std::string_view column, Value value);
    Condition operator&&(const Condition& other) const;

    bool IsEmpty() const { return sql_.empty(); }
    const std::string& Sql() const { return sql_; }
    const std::vector<Value>& Arguments() const { return args_; }

private:
    std::string sql_;
    std::vector<Value> args_;
};

struct OrderTerm {
    std::string column;
    bool descending = false;
};
using OrderBy = std::vector<OrderTerm>;

struct Assignment {
    std::string column;
    Value value;
};

// One error met on a database, as handed to the error trace.
struct DatabaseError {
    int code = 0;           // SQLite result code (primary code for the name)
    std::string code_name;  // "NotADatabase", "Constraint", ... ; "Unknown" outside the table
    std::string message;    // SQLite's description
    std::string path;       // the database file
    std::string sql;        // statement text, parameters unfilled; empty when none ran
};
using ErrorTrace = std::function<void(const DatabaseError&)>;

// The name the error trace gives to a SQLite result code.
std::string ErrorCodeName(int code);

// Rows of a raw query, each a list of values in the selected column order.
using ValueRows = std::vector<std::vector<Value>>;

class VESTA_CORE_EXPORT Database {
public:
    explicit Database(std::string path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The file's path; after a move of the file (DatabaseMove.h), its new path.
    std::string Path() const;

    // Key bytes for sqlite3_key (never sent as SQL text); empty means no encryption.
    // The page size is applied on every open of a keyed file. Call before first use.
    void SetCipherKey(std::vector<std::uint8_t> key, int page_size = 4096);
    void SetBusyTimeout(int milliseconds);
    // Replaces the error trace; an empty function removes it. The trace runs on the thread
    // whose statement failed, without any lock of this object held.
    void SetErrorTrace(ErrorTrace trace);

    // Opens the calling thread's connection if needed (key, page size, WAL, busy timeout).
    [[nodiscard]] bool CanOpen();
    // Closes every connection. No other thread may be using the object.
    void Close();
    // The connections open now: one for each thread that has used the object since it was made
    // or last closed. Any thread.
    [[nodiscard]] std::size_t OpenConnections();
    // Gives back what the calling thread's connection holds and no statement uses: its cache of
    // pages, read from the file again when next needed. Opens nothing.
    void ReleaseMemory();

    // Runs `body` in a transaction on the calling thread's connection: BEGIN IMMEDIATE when none
    // is open, else a savepoint. Commits when body returns true; rolls back when it returns
    // false or throws (the exception is rethrown). Returns true only when committed.
    [[nodiscard]] bool RunTransaction(const std::function<bool()>& body);
    [[nodiscard]] bool IsInTransaction();

    // Raw statements for schema steps and tools; values always go as parameters.
    [[nodiscard]] bool Execute(const std::string& sql, const std::vector<Value>& args = {});
    std::optional<ValueRows> Query(const std::string& sql, const std::vector<Value>& args = {});
    // Row id of the calling thread's last insert; changes of its last statement.
    std::int64_t LastInsertRowId();
    std::int64_t Changes();

    [[nodiscard]] bool TableExists(const std::string& table);
    // Creates the table with its columns, constraints and indexes, or adds the columns and
    // indexes an existing table lacks. Nothing is dropped or renamed.
    template <class T>
    [[nodiscard]] bool CreateTable(const std::string& table) {
        return CreateTableImpl(T::getObjectRelationBinding(), table);
    }

    // SELECT with every column of T named; nullopt when the statement fails.
    template <class T>
    std::optional<std::vector<T>> GetAllObjects(const std::string& table,
                                                const Condition& where = {},
                                                const OrderBy& order = {},
                                                std::int64_t limit = -1) {
        std::vector<T> out;
        const auto& binding = T::getObjectRelationBinding();
        const bool ok = SelectImpl(binding, table, where, order, limit, &out,
                                   [](void* ctx, const Statement& row, const TableBinding& b) {
                                       auto& list = *static_cast<std::vector<T>*>(ctx);
                                       list.emplace_back();
                                       ReadRow(&list.back(), row, b);
                                   });
        if (!ok) {
            return std::nullopt;
        }
        return out;
    }

    // The same SELECT, each row read into one record and handed to `visit` (a callable taking
    // `const T&`) before the next is read into it: the record's text members keep their buffers,
    // so that a long list read row by row allocates little. A column that is NULL reads as the
    // member's default. False when the statement fails (rows visited before stay visited).
    template <class T, class Visit>
    bool ForEachObject(const std::string& table, const Condition& where, const OrderBy& order,
                       Visit&& visit) {
        struct Context {
            const T blank;
            T record;
            Visit& visit;
        };
        Context context{T(), T(), visit};
        return SelectImpl(T::getObjectRelationBinding(), table, where, order, -1, &context,
                          [](void* ctx, const Statement& row, const TableBinding& b) {
                              auto& c = *static_cast<Context*>(ctx);
                              c.record = c.blank;  // the defaults, buffers kept
                              ReadRow(&c.record, row, b);
                              c.visit(std::as_const(c.record));
                          });
    }

    // INSERT (or INSERT OR REPLACE) naming `fields`; several rows run in one transaction.
    // Each record's last-row-id cell receives its row id.
    template <class T>
    [[nodiscard]] bool InsertObjects(const std::vector<T>& rows, const std::string& table,
                                     const Fields& fields = T::allFields()) {
        return InsertImpl(T::getObjectRelationBinding(), table, fields, false, rows.data(),
                          sizeof(T), rows.size());
    }
    template <class T>
    [[nodiscard]] bool InsertOrReplaceObjects(const std::vector<T>& rows, const std::string& table,
                                              const Fields& fields = T::allFields()) {
        return InsertImpl(T::getObjectRelationBinding(), table, fields, true, rows.data(),
                          sizeof(T), rows.size());
    }
    template <class T>
    [[nodiscard]] bool InsertObject(const T& row, const std::string& table,
                                    const Fields& fields = T::allFields()) {
        return InsertImpl(T::getObjectRelationBinding(), table, fields, false, &row, sizeof(T), 1);
    }
    template <class T>
    [[nodiscard]] bool InsertOrReplaceObject(const T& row, const std::string& table,
                                             const Fields& fields = T::allFields()) {
        return InsertImpl(T::getObjectRelationBinding(), table, fields, true, &row, sizeof(T), 1);
    }

    [[nodiscard]] bool UpdateRows(const std::string& table, const std::vector<Assignment>& set,
                                  const Condition& where);
    [[nodiscard]] bool DeleteObjects(const std::string& table, const Condition& where = {});

    // A number that changes each time a write that changed rows of `table` commits on a
    // connection of this process to this file: rows inserted, replaced, updated or deleted,
    // through the record layer or a raw statement, a DELETE without a condition included (each
    // connection turns SQLite's truncate optimisation off, so that the rows it deletes are seen);
    // the changes of a savepoint RunTransaction rolled back are not counted. 0 while none has.
    // Changes that SQLite's update hook never reports are not seen either: tables WITHOUT ROWID
    // (the schema has none), schema statements (CREATE, ALTER, DROP), and writes of other
    // processes. The numbers come from one increasing sequence for the whole process, so a number
    // never comes back, on this file or another, and a table's new number is greater than every
    // number given before it. A reader that takes the number before it reads the table knows,
    // while the number stays the same, that the table still holds what it read. Any thread;
    // opens nothing.
    std::uint64_t TableChangeStamp(const std::string& table);

    // Runs `body`, which only reads, in one deferred (read) transaction on the calling thread's
    // connection: its reads see one snapshot of the database, and a read of many statements pays
    // the start of a transaction once instead of once per statement. Writers on other connections
    // are not held up (WAL). Inside an open transaction, or when BEGIN fails, `body` simply runs;
    // an exception from `body` ends the transaction and is rethrown.
    void RunReadSnapshot(const std::function<void()>& body);

private:
    using RowSink = void (*)(void* ctx, const Statement& row, const TableBinding& binding);
    static void ReadRow(void* record, const Statement& row, const TableBinding& binding);
    bool CreateTableImpl(const TableBinding& binding, const std::string& table);
    bool SelectImpl(const TableBinding& binding, const std::string& table, const Condition& where,
                    const OrderBy& order, std::int64_t limit, void* ctx, RowSink sink);
    bool InsertImpl(const TableBinding& binding, const std::string& table, const Fields& fields,
                    bool replace, const void* rows, std::size_t stride, std::size_t count);

    struct Impl;
    class CallScope;
    std::unique_ptr<Impl> d_;
};

}  // namespace vesta::db
