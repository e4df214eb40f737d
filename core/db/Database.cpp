#include "core/db/Database.h"

// sqlite3_key is declared only for codec builds; the library we link (SQLCipher) is one.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/crypto/Wipe.h"
#include "core/db/DatabaseFile.h"

namespace vesta::db {

namespace {

sqlite3_stmt* Stmt(void* handle) {
    return static_cast<sqlite3_stmt*>(handle);
}

void AppendQuoted(std::string& out, std::string_view identifier) {
    out.push_back('"');
    for (char c : identifier) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

std::string Quote(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    AppendQuoted(out, identifier);
    return out;
}

const char* SqlType(ColumnType type) {
    switch (type) {
        case ColumnType::kInteger:
            return "INTEGER";
        case ColumnType::kText:
            return "TEXT";
        case ColumnType::kBlob:
            return "BLOB";
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value, bindings, Statement

const std::string& Value::Text() const {
    static const std::string empty;
    return IsText() ? std::get<std::string>(v_) : empty;
}

const Value::Blob& Value::Bytes() const {
    static const Blob empty;
    return IsBlob() ? std::get<Blob>(v_) : empty;
}

const ColumnDef* TableBinding::Find(std::string_view column) const {
    for (const auto& c : columns) {
        if (c.name == column) {
            return &c;
        }
    }
    return nullptr;
}

Fields AllFieldsOf(const TableBinding& binding) {
    Fields out;
    out.reserve(binding.columns.size());
    for (const auto& c : binding.columns) {
        out.emplace_back(&c);
    }
    return out;
}

Fields FieldsWithout(const TableBinding& binding, std::string_view column) {
    Fields out;
    for (const auto& c : binding.columns) {
        if (c.name != column) {
            out.emplace_back(&c);
        }
    }
    return out;
}

void Statement::BindNull(int parameter) {
    sqlite3_bind_null(Stmt(handle_), parameter);
}

void Statement::BindInteger(int parameter, std::int64_t value) {
    sqlite3_bind_int64(Stmt(handle_), parameter, value);
}

void Statement::BindText(int parameter, std::string_view text) {
    // Any bytes are stored unchanged; SQLITE_TRANSIENT copies them before returning.
    sqlite3_bind_text64(Stmt(handle_), parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void Statement::BindBlob(int parameter, const std::vector<std::uint8_t>& bytes) {
    // A zero-length blob must still be a blob, not NULL: pass a non-null pointer.
    static const std::uint8_t kNone = 0;
    sqlite3_bind_blob64(Stmt(handle_), parameter, bytes.empty() ? &kNone : bytes.data(),
                        bytes.size(), SQLITE_TRANSIENT);
}

void Statement::Bind(int parameter, const Value& value) {
    if (value.IsInteger()) {
        BindInteger(parameter, value.Integer());
    } else if (value.IsText()) {
        BindText(parameter, value.Text());
    } else if (value.IsBlob()) {
        BindBlob(parameter, value.Bytes());
    } else {
        BindNull(parameter);
    }
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(Stmt(handle_), column) == SQLITE_NULL;
}

std::int64_t Statement::Integer(int column) const {
    return sqlite3_column_int64(Stmt(handle_), column);
}

std::string Statement::Text(int column) const {
    const auto* p = sqlite3_column_text(Stmt(handle_), column);
    const int n = sqlite3_column_bytes(Stmt(handle_), column);
    if (p == nullptr || n <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string_view> Statement::TextView(int column) const {
    // A NULL pointer is NULL (or a zero-length blob, or no memory): as NULL, the member keeps
    // its value. An empty text has a pointer.
    const auto* p = sqlite3_column_text(Stmt(handle_), column);
    if (p == nullptr) {
        return std::nullopt;
    }
    const int n = sqlite3_column_bytes(Stmt(handle_), column);
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<std::size_t>(n > 0 ? n : 0));
}

std::vector<std::uint8_t> Statement::Blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(Stmt(handle_), column));
    const int n = sqlite3_column_bytes(Stmt(handle_), column);
    if (p == nullptr || n <= 0) {
        return {};
    }
    return std::vector<std::uint8_t>(p, p + n);
}

Value Statement::ValueAt(int column) const {
    switch (sqlite3_column_type(Stmt(handle_), column)) {
        case SQLITE_INTEGER:
            return Value(Integer(column));
        case SQLITE_FLOAT:
            return Value(static_cast<std::int64_t>(sqlite3_column_double(Stmt(handle_), column)));
        case SQLITE_TEXT:
            return Value(Text(column));
        case SQLITE_BLOB:
            return Value(Blob(column));
        default:
            return Value();
    }
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(Stmt(handle_));
}

// ---------------------------------------------------------------------------------------------
// Condition

Condition Condition::Equal(std::string_view column, Value value) {
    Condition c;
    c.sql_ = Quote(column) + " = ?";
    c.args_.push_back(std::move(value));
    return c;
}

Condition Condition::operator&&(const Condition& other) const {
    if (IsEmpty()) {
        return other;
    }
    if (other.IsEmpty()) {
        return *this;
    }
    Condition c;
    c.sql_ = "(" + sql_ + ") AND (" + other.sql_ + ")";
    c.args_ = args_;
    c.args_.insert(c.args_.end(), other.args_.begin(), other.args_.end());
    return c;
}

std::string ErrorCodeName(int code) {
    // Extended result codes carry the primary code in their low byte.
    switch (code == 1000 ? code : (code & 0xff)) {
        case 0:
            return "OK";
        case 1:
            return "Error";
        case 2:
            return "Internal";
        case 3:
            return "Permission";
        case 4:
            return "Abort";
        case 5:
            return "Busy";
        case 6:
            return "Locked";
        case 7:
            return "NoMemory";
        case 8:
            return "Readonly";
        case 9:
            return "Interrupt";
        case 10:
            return "IOError";
        case 11:
            return "Corrupt";
        case 12:
            return "NotFound";
        case 13:
            return "Full";
        case 14:
            return "CantOpen";
        case 15:
            return "Protocol";
        case 16:
            return "Empty";
        case 17:
            return "Schema";
        case 18:
            return "Exceed";
        case 19:
            return "Constraint";
        case 20:
            return "Mismatch";
        case 21:
            return "Misuse";
        case 22:
            return "NoLargeFileSupport";
        case 23:
            return "Authorization";
        case 24:
            return "Format";
        case 25:
            return "Range";
        case 26:
            return "NotADatabase";
        case 27:
            return "Notice";
        case 28:
            return "Warning";
        case 100:
            return "Row";
        case 101:
            return "Done";
        case 1000:
            return "ZstdError";
        default:
            return "Unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// Database

namespace {

using TableSet = std::set<std::string, std::less<>>;

struct Connection {
    sqlite3* db = nullptr;
    int depth = 0;  // open transaction levels on this connection
    // The file this connection was opened on; a move sends the object to another one.
    std::shared_ptr<detail::DatabaseFile> file;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };
    std::unordered_map<std::string, Cached> cache;
    // The tables this connection changed since its last commit, stamped when that commit is
    // through: one set for the transaction and one above it for each savepoint RunTransaction
    // holds open. A savepoint released hands its set down, one rolled back drops it, and a
    // rollback of the whole transaction empties them all.
    std::vector<TableSet> changed_tables{1};
    // The object a DROP statement being prepared drops (AuthorizeStatement).
    std::string dropping;

    ~Connection() {
        if (file) {
            file->RemoveConnection(this);
        }
        Close();
    }
    // Also called by a move of the file, while no call uses the connection.
    void Close() {
        for (auto& [sql, c] : cache) {
            sqlite3_finalize(c.stmt);
        }
        cache.clear();
        if (db != nullptr) {
            sqlite3_close_v2(db);
            db = nullptr;
        }
    }
};

constexpr std::size_t kMaxCachedStatements = 64;

// Every row a connection changes in its main database: its table waits for the commit's stamp,
// and a move that watches the file records the row.
void OnRowChanged(void* connection, int /*operation*/, const char* database, const char* table,
                  sqlite3_int64 rowid) {
    auto* c = static_cast<Connection*>(connection);
    if (std::strcmp(database, "main") != 0) {
        return;
    }
    TableSet& changed = c->changed_tables.back();
    if (changed.find(std::string_view(table)) == changed.end()) {
        changed.emplace(table);
    }
    if (c->file && c->file->watched.load(std::memory_order_acquire)) {
        c->file->RecordChange(table, rowid);
    }
}

// The whole transaction rolled back (also one SQLite ends by itself after an error): nothing it
// changed is left. The savepoints' sets stay, empty, for the frames that hold them.
void OnRollback(void* connection) {
    for (TableSet& changed : static_cast<Connection*>(connection)->changed_tables) {
        changed.clear();
    }
}

// SQLite empties a table at once for a DELETE without a WHERE clause (its truncate optimisation),
// and the update hook then sees none of the rows. An authorizer that answers SQLITE_IGNORE for the
// deletion from a table turns that optimisation off, as SQLite documents, and the statement
// deletes row by row, each row reported. A DROP statement asks for the same deletion, from the
// schema table and, right after the drop itself, from the object dropped; IGNORE there would
// skip the whole statement, so those two are allowed as asked.
int AuthorizeStatement(void* connection, int action, const char* name, const char* /*arg2*/,
                       const char* /*database*/, const char* /*trigger_or_view*/) {
    std::string& dropping = static_cast<Connection*>(connection)->dropping;
    switch (action) {
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_VTABLE:
            dropping = name != nullptr ? name : "";
            return SQLITE_OK;
        case SQLITE_DELETE: {
            const bool dropped = name != nullptr && !dropping.empty() && dropping == name;
            dropping.clear();
            if (name == nullptr || dropped || std::strncmp(name, "sqlite_", 7) == 0) {
                return SQLITE_OK;
            }
            return SQLITE_IGNORE;
        }
        default:
            dropping.clear();
            return SQLITE_OK;
    }
}

// After a statement: once no transaction is open any more, what it (or the transaction it ended)
// changed is committed, and its tables take their stamps.
void StampCommitted(Connection& c) {
    if (c.db == nullptr || sqlite3_get_autocommit(c.db) == 0) {
        return;
    }
    TableSet committed;
    for (TableSet& changed : c.changed_tables) {
        committed.merge(changed);
        changed.clear();
    }
    if (!committed.empty() && c.file) {
        c.file->StampTables(committed);
    }
}

}  // namespace

struct Database::Impl {
    std::vector<std::uint8_t> key;
    int page_size = 4096;
    int busy_ms = 10000;

    std::mutex mutex;  // guards `path`, `file`, `connections` and `trace`
    std::string path;
    std::shared_ptr<detail::DatabaseFile> file;
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> connections;
    ErrorTrace trace;

    ~Impl() { crypto::WipeBytes(key); }

    void Report(int code, const char* message, std::string sql) {
        ErrorTrace copy;
        DatabaseError e;
        {
            std::lock_guard lock(mutex);
            copy = trace;
            e.path = path;
        }
        if (!copy) {
            return;
        }
        e.code = code;
        e.code_name = ErrorCodeName(code);
        e.message = message != nullptr ? message : "";
        e.sql = std::move(sql);
        copy(e);
    }

    void ReportFrom(sqlite3* db, int code, std::string sql) {
        Report(code, sqlite3_errmsg(db), std::move(sql));
    }

    // A prepared statement, from the connection's cache when it is free; reset on release.
    class Prepared {
    public:
        Prepared(Impl& impl, Connection& c, const std::string& sql) {
            auto it = c.cache.find(sql);
            if (it != c.cache.end() && !it->second.in_use) {
                cached_ = &it->second;
                cached_->in_use = true;
                stmt_ = cached_->stmt;
                return;
            }
            const int rc = sqlite3_prepare_v2(c.db, sql.c_str(), static_cast<int>(sql.size()),
                                              &stmt_, nullptr);
            if (rc != SQLITE_OK) {
                impl.ReportFrom(c.db, rc, sql);
                sqlite3_finalize(stmt_);
                stmt_ = nullptr;
                return;
            }
            if (it == c.cache.end() && c.cache.size() < kMaxCachedStatements) {
                cached_ = &c.cache.emplace(sql, Connection::Cached{stmt_, true}).first->second;
            }
        }
        ~Prepared() {
            if (stmt_ == nullptr) {
                return;
            }
            if (cached_ != nullptr) {
                sqlite3_reset(stmt_);
                sqlite3_clear_bindings(stmt_);
                cached_->in_use = false;
            } else {
                sqlite3_finalize(stmt_);
            }
        }
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;

        sqlite3_stmt* get() const { return stmt_; }
        explicit operator bool() const { return stmt_ != nullptr; }

    private:
        sqlite3_stmt* stmt_ = nullptr;
        Connection::Cached* cached_ = nullptr;
    };

    // Steps to the end; each row goes to `on_row`. Reports and returns false on error.
    template <class OnRow>
    bool Run(Connection& c, const std::string& sql, const std::vector<Value>& args,
             OnRow&& on_row) {
        Prepared p(*this, c, sql);
        if (!p) {
            return false;
        }
        Statement s(p.get());
        for (std::size_t i = 0; i < args.size(); ++i) {
            s.Bind(static_cast<int>(i + 1), args[i]);
        }
        for (;;) {
            const int rc = sqlite3_step(p.get());
            if (rc == SQLITE_ROW) {
                on_row(s);
                continue;
            }
            StampCommitted(c);
            if (rc == SQLITE_DONE) {
                return true;
            }
            ReportFrom(c.db, rc, sql);
            return false;
        }
    }

    bool Exec(Connection& c, const std::string& sql, const std::vector<Value>& args = {}) {
        return Run(c, sql, args, [](const Statement&) {});
    }

    std::unique_ptr<Connection> Open(const std::string& file_path,
                                     std::shared_ptr<detail::DatabaseFile> on_file) {
        auto c = std::make_unique<Connection>();
        c->file = std::move(on_file);
        int rc = sqlite3_open_v2(file_path.c_str(), &c->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            Report(rc, c->db != nullptr ? sqlite3_errmsg(c->db) : "cannot open", {});
            return nullptr;
        }
        sqlite3_extended_result_codes(c->db, 0);
        sqlite3_set_authorizer(c->db, &AuthorizeStatement, c.get());
        if (!key.empty()) {
            // Plain SQLite (loaded first in the process) ignores keys and writes in the clear;
            // only SQLCipher answers this pragma. Asked before sqlite3_key, which must not be
            // handed a connection of another library.
            bool cipher = false;
            rc = sqlite3_exec(
                c->db, "PRAGMA cipher_version",
                [](void* flag, int, char**, char**) {
                    *static_cast<bool*>(flag) = true;
                    return 0;
                },
                &cipher, nullptr);  // not cached: no statement may outlive the keying
            if (rc != SQLITE_OK) {
                ReportFrom(c->db, rc, "PRAGMA cipher_version");
                return nullptr;
            }
            if (!cipher) {
                Report(SQLITE_ERROR, "encryption is not available in the loaded SQLite library",
                       "PRAGMA cipher_version");
                return nullptr;
            }
            rc = sqlite3_key(c->db, key.data(), static_cast<int>(key.size()));
            if (rc != SQLITE_OK) {
                ReportFrom(c->db, rc, {});
                return nullptr;
            }
            // Not stored in the file: applied on every open.
            if (!Exec(*c, "PRAGMA cipher_page_size = " + std::to_string(page_size))) {
                return nullptr;
            }
        }
        sqlite3_busy_timeout(c->db, busy_ms);
        // The first statement that reads the file: a wrong key fails here ("NotADatabase").
        if (!Exec(*c, "PRAGMA journal_mode = WAL")) {
            return nullptr;
        }
        sqlite3_update_hook(c->db, &OnRowChanged, c.get());
        sqlite3_rollback_hook(c->db, &OnRollback, c.get());
        c->file->AddConnection(
            c.get(), [](void* connection) { static_cast<Connection*>(connection)->Close(); });
        return c;
    }

    // The calling thread's connection, opened if needed. One opened on a file the object has
    // moved away from is replaced, unless a transaction or read snapshot of it is still open.
    Connection* Get() {
        const auto id = std::this_thread::get_id();
        std::string open_path;
        std::shared_ptr<detail::DatabaseFile> open_file;
        std::unique_ptr<Connection> stale;
        {
            std::lock_guard lock(mutex);
            auto it = connections.find(id);
            if (it != connections.end()) {
                if (it->second->file == file || it->second->depth > 0) {
                    return it->second.get();
                }
                stale = std::move(it->second);
                connections.erase(it);
            }
            open_path = path;
            open_file = file;
        }
        stale.reset();
        auto c = Open(open_path, std::move(open_file));  // outside the lock: opening may wait
        if (!c) {
            return nullptr;
        }
        std::lock_guard lock(mutex);
        auto& slot = connections[id];
        slot = std::move(c);
        return slot.get();
    }

    // The calling thread's connection as it is (none: null); never opens or replaces one.
    Connection* Existing() {
        std::lock_guard lock(mutex);
        auto it = connections.find(std::this_thread::get_id());
        return it != connections.end() ? it->second.get() : nullptr;
    }

    // After a move of the file: this object works on the file's new path from now on.
    void FollowMove(const std::shared_ptr<detail::DatabaseFile>& moved) {
        std::lock_guard lock(mutex);
        if (file == moved) {
            path = moved->moved_to;
            file = detail::AcquireDatabaseFile(path);
        }
    }

    std::shared_ptr<detail::DatabaseFile> CurrentFile() {
        std::lock_guard lock(mutex);
        return file;
    }

    void Rollback(Connection& c, int level) {
        if (level == 0) {
            Exec(c, "ROLLBACK");
        } else {
            const std::string sp = "vesta_sp" + std::to_string(level);
            Exec(c, "ROLLBACK TO " + sp);
            Exec(c, "RELEASE " + sp);
        }
    }
};

namespace {

// The objects whose calls the current thread is inside, so that a call made from a transaction's
// body does not take the gate a second time.
thread_local std::vector<const void*> t_inside_calls;

}  // namespace

// One public call: holds the file's gate shared from before the connection is chosen until the
// call returns, so that a move of the file never falls between the two and a held move waits for
// the call. A nested call of the same object runs inside its caller's hold.
class Database::CallScope {
public:
    explicit CallScope(Impl& impl) : impl_(impl) {
        if (std::find(t_inside_calls.begin(), t_inside_calls.end(), &impl_) !=
            t_inside_calls.end()) {
            return;
        }
        for (;;) {
            std::shared_ptr<detail::DatabaseFile> file = impl_.CurrentFile();
            file->gate.lock_shared();
            if (!file->moved) {
                held_ = std::move(file);
                break;
            }
            file->gate.unlock_shared();
            impl_.FollowMove(file);
        }
        t_inside_calls.push_back(&impl_);
    }
    ~CallScope() {
        if (!held_) {
            return;
        }
        t_inside_calls.erase(std::find(t_inside_calls.begin(), t_inside_calls.end(), &impl_));
        held_->gate.unlock_shared();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Impl& impl_;
    std::shared_ptr<detail::DatabaseFile> held_;
};

Database::Database(std::string path) : d_(std::make_unique<Impl>()) {
    d_->file = detail::AcquireDatabaseFile(path);
    d_->path = std::move(path);
}

Database::~Database() {
    Close();
}

std::string Database::Path() const {
    std::lock_guard lock(d_->mutex);
    return d_->path;
}

void Database::SetCipherKey(std::vector<std::uint8_t> key, int page_size) {
    crypto::WipeBytes(d_->key);
    d_->key = std::move(key);
    d_->page_size = page_size;
}

void Database::SetBusyTimeout(int milliseconds) {
    d_->busy_ms = milliseconds;
}

void Database::SetErrorTrace(ErrorTrace trace) {
    ErrorTrace old;
    {
        std::lock_guard lock(d_->mutex);
        old = std::exchange(d_->trace, std::move(trace));
    }
}

bool Database::CanOpen() {
    const CallScope scope(*d_);
    return d_->Get() != nullptr;
}

void Database::Close() {
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(d_->mutex);
        closing.swap(d_->connections);
    }
}

std::size_t Database::OpenConnections() {
    std::lock_guard lock(d_->mutex);
    return d_->connections.size();
}

void Database::ReleaseMemory() {
    const CallScope scope(*d_);
    if (Connection* c = d_->Existing(); c != nullptr && c->db != nullptr) {
        sqlite3_db_release_memory(c->db);
    }
}

bool Database::RunTransaction(const std::function<bool()>& body) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return false;
    }
    const int level = c->depth;
    const std::string sp = "vesta_sp" + std::to_string(level);
    // BEGIN IMMEDIATE: take the write lock now, so two writers can't deadlock on upgrade.
    if (!d_->Exec(*c, level == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + sp)) {
        return false;
    }
    ++c->depth;
    // A savepoint's changes are kept apart until it is released or rolled back.
    const std::size_t tables_mark = c->changed_tables.size();
    if (level > 0) {
        c->changed_tables.emplace_back();
    }
    const auto end_savepoint = [c, level, tables_mark](bool released) {
        auto& sets = c->changed_tables;
        if (level == 0 || sets.size() <= tables_mark) {
            return;
        }
        if (released) {
            for (std::size_t i = tables_mark; i < sets.size(); ++i) {
                sets[tables_mark - 1].merge(sets[i]);
            }
        }
        sets.resize(tables_mark);
    };
    bool ok = false;
    try {
        ok = body();
    } catch (...) {
        --c->depth;
        d_->Rollback(*c, level);
        end_savepoint(false);
        throw;
    }
    --c->depth;
    if (ok && d_->Exec(*c, level == 0 ? std::string("COMMIT") : "RELEASE " + sp)) {
        end_savepoint(true);
        return true;
    }
    d_->Rollback(*c, level);
    end_savepoint(false);
    return false;
}

void Database::RunReadSnapshot(const std::function<void()>& body) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr || c->depth > 0 || sqlite3_get_autocommit(c->db) == 0 ||
        !d_->Exec(*c, "BEGIN")) {
        body();
        return;
    }
    // Counted as a transaction level, so that a nested RunTransaction makes a savepoint.
    ++c->depth;
    try {
        body();
    } catch (...) {
        --c->depth;
        d_->Exec(*c, "ROLLBACK");
        throw;
    }
    --c->depth;
    if (!d_->Exec(*c, "COMMIT")) {
        d_->Exec(*c, "ROLLBACK");
    }
}

std::uint64_t Database::TableChangeStamp(const std::string& table) {
    return d_->CurrentFile()->TableStamp(table);
}

bool Database::IsInTransaction() {
    const CallScope scope(*d_);
    Connection* c = d_->Existing();
    return c != nullptr && c->db != nullptr && sqlite3_get_autocommit(c->db) == 0;
}

bool Database::Execute(const std::string& sql, const std::vector<Value>& args) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    return c != nullptr && d_->Exec(*c, sql, args);
}

std::optional<ValueRows> Database::Query(const std::string& sql, const std::vector<Value>& args) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return std::nullopt;
    }
    ValueRows rows;
    const bool ok = d_->Run(*c, sql, args, [&](const Statement& s) {
        std::vector<Value> row;
        const int n = s.ColumnCount();
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            row.push_back(s.ValueAt(i));
        }
        rows.push_back(std::move(row));
    });
    if (!ok) {
        return std::nullopt;
    }
    return rows;
}

std::int64_t Database::LastInsertRowId() {
    const CallScope scope(*d_);
    Connection* c = d_->Existing();
    return c != nullptr && c->db != nullptr ? sqlite3_last_insert_rowid(c->db) : 0;
}

std::int64_t Database::Changes() {
    const CallScope scope(*d_);
    Connection* c = d_->Existing();
    return c != nullptr && c->db != nullptr ? sqlite3_changes(c->db) : 0;
}

bool Database::TableExists(const std::string& table) {
    auto rows = Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    return rows && !rows->empty();
}

void Database::ReadRow(void* record, const Statement& row, const TableBinding& binding) {
    for (std::size_t i = 0; i < binding.columns.size(); ++i) {
        binding.columns[i].read(record, row, static_cast<int>(i));
    }
}

bool Database::CreateTableImpl(const TableBinding& binding, const std::string& table) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return false;
    }
    return RunTransaction([&] {
        auto existing = Query("PRAGMA table_info(" + Quote(table) + ")");
        if (!existing) {
            return false;
        }
        if (existing->empty()) {
            std::string sql = "CREATE TABLE IF NOT EXISTS " + Quote(table) + "(";
            for (std::size_t i = 0; i < binding.columns.size(); ++i) {
                const auto& col = binding.columns[i];
                if (i > 0) {
                    sql += ", ";
                }
                sql += Quote(col.name) + " " + SqlType(col.type);
                if (col.primary_key) {
                    sql += col.primary_key_ascending ? " PRIMARY KEY ASC" : " PRIMARY KEY";
                    if (col.auto_increment) {
                        sql += " AUTOINCREMENT";
                    }
                }
                if (col.unique) {
                    sql += " UNIQUE";
                }
            }
            sql += ")";
            if (!d_->Exec(*c, sql)) {
                return false;
            }
        } else {
            for (const auto& col : binding.columns) {
                bool present = false;
                for (const auto& row : *existing) {
                    if (row.size() > 1 && row[1].Text() == col.name) {
                        present = true;
                        break;
                    }
                }
                // SQLite cannot add a PRIMARY KEY or UNIQUE column to an existing table; the
                // column is added with its type so that the table still gains it.
                if (!present && !d_->Exec(*c, "ALTER TABLE " + Quote(table) + " ADD COLUMN " +
                                                  Quote(col.name) + " " + SqlType(col.type))) {
                    return false;
                }
            }
        }
        for (const auto& index : binding.indexes) {
            std::string sql = "CREATE INDEX IF NOT EXISTS " + Quote(table + index.suffix) + " ON " +
                              Quote(table) + "(";
            for (std::size_t i = 0; i < index.columns.size(); ++i) {
                if (i > 0) {
                    sql += ", ";
                }
                sql += Quote(index.columns[i].name);
                if (index.columns[i].descending) {
                    sql += " DESC";
                }
            }
            sql += ")";
            if (!d_->Exec(*c, sql)) {
                return false;
            }
        }
        return true;
    });
}

bool Database::SelectImpl(const TableBinding& binding, const std::string& table,
                          const Condition& where, const OrderBy& order, std::int64_t limit,
                          void* ctx, RowSink sink) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return false;
    }
    std::string sql;
    sql.reserve(64 + binding.columns.size() * 24);
    sql += "SELECT ";
    for (std::size_t i = 0; i < binding.columns.size(); ++i) {
        if (i > 0) {
            sql += ", ";
        }
        AppendQuoted(sql, binding.columns[i].name);
    }
    sql += " FROM ";
    AppendQuoted(sql, table);
    if (!where.IsEmpty()) {
        sql += " WHERE " + where.Sql();
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        sql += i == 0 ? " ORDER BY " : ", ";
        sql += Quote(order[i].column) + (order[i].descending ? " DESC" : " ASC");
    }
    std::vector<Value> args = where.Arguments();
    if (limit >= 0) {
        sql += " LIMIT ?";
        args.emplace_back(limit);
    }
    return d_->Run(*c, sql, args, [&](const Statement& s) { sink(ctx, s, binding); });
}

bool Database::InsertImpl(const TableBinding& binding, const std::string& table,
                          const Fields& fields, bool replace, const void* rows, std::size_t stride,
                          std::size_t count) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::string sql;
    sql.reserve(64 + fields.size() * 24);
    sql += replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
    AppendQuoted(sql, table);
    sql += "(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            sql += ", ";
        }
        AppendQuoted(sql, fields[i].Name());
    }
    sql += ") VALUES(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        sql += i > 0 ? ", ?" : "?";
    }
    sql += ")";

    auto write_all = [&]() -> bool {
        Impl::Prepared p(*d_, *c, sql);
        if (!p) {
            return false;
        }
        Statement s(p.get());
        const auto* base = static_cast<const unsigned char*>(rows);
        for (std::size_t r = 0; r < count; ++r) {
            const void* row = base + r * stride;
            const bool assign_id =
                binding.is_auto_increment != nullptr && binding.is_auto_increment(row);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const ColumnDef& col = fields[i].Column();
                if (assign_id && col.auto_increment) {
                    s.BindNull(static_cast<int>(i + 1));
                } else {
                    col.write(row, s, static_cast<int>(i + 1));
                }
            }
            const int rc = sqlite3_step(p.get());
            if (rc != SQLITE_DONE) {
                d_->ReportFrom(c->db, rc, sql);
                return false;
            }
            if (binding.set_last_row_id != nullptr) {
                binding.set_last_row_id(row, sqlite3_last_insert_rowid(c->db));
            }
            sqlite3_reset(p.get());
        }
        return true;
    };
    if (count == 1) {
        const bool written = write_all();
        StampCommitted(*c);
        return written;
    }
    return RunTransaction(write_all);
}

bool Database::UpdateRows(const std::string& table, const std::vector<Assignment>& set,
                          const Condition& where) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr || set.empty()) {
        return false;
    }
    std::string sql = "UPDATE " + Quote(table) + " SET ";
    std::vector<Value> args;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i > 0) {
            sql += ", ";
        }
        sql += Quote(set[i].column) + " = ?";
        args.push_back(set[i].value);
    }
    if (!where.IsEmpty()) {
        sql += " WHERE " + where.Sql();
        args.insert(args.end(), where.Arguments().begin(), where.Arguments().end());
    }
    return d_->Exec(*c, sql, args);
}

bool Database::DeleteObjects(const std::string& table, const Condition& where) {
    const CallScope scope(*d_);
    Connection* c = d_->Get();
    if (c == nullptr) {
        return false;
    }
    std::string sql = "DELETE FROM " + Quote(table);
    if (!where.IsEmpty()) {
        sql += " WHERE " + where.Sql();
    }
    return d_->Exec(*c, sql, where.Arguments());
}

}  // namespace vesta::db
