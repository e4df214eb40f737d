#include "core/assets/AppAssetsImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/AppAssetsRows_p.h"
#include "core/assets/DomainDbCredential.h"
#include "core/assets/DomainDbKeyRow.h"
#include "core/crypto/Wipe.h"
#include "core/db/Database.h"
#include "core/db/DatabaseMove.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"
#include "core/runtime/Logger.h"

namespace vesta {

using app_assets::kLocalDbFileColumn;
using app_assets::LogDatabaseError;
using app_assets::UserCondition;

namespace {

// The alias of the old file on the copying connection.
constexpr char kOldSchema[] = "old";
// The copy is filled under the new path followed by this, and renamed when complete.
constexpr char kFillingSuffix[] = ".relocating";
// The meta row of a relocation under way: this prefix, the server URL, ':', the user id.
constexpr char kPendingRowPrefix[] = "domain_db_relocation:";

db::Condition MetaKeyCondition(const QString& key) {
    return db::Condition::Equal(db::column::kVestaKey, Utf8(key));
}

QString PendingRowKey(const QString& server_url, const QString& user_id) {
    return QLatin1String(kPendingRowPrefix) + server_url + QLatin1Char(':') + user_id;
}

QString FillingPath(const QString& new_db_path) {
    return new_db_path + QLatin1String(kFillingSuffix);
}

// The database's files: the file itself and the companions SQLite keeps beside it.
QStringList DatabaseFiles(const QString& path) {
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
            path + QStringLiteral("-journal")};
}

// Whether a directory entry of that name exists (a dangling link counts).
bool EntryExists(const QString& path) {
    struct stat st {};
    return ::lstat(Utf8(path).c_str(), &st) == 0;
}

bool AnyDatabaseFile(const QString& path) {
    for (const QString& file : DatabaseFiles(path)) {
        if (EntryExists(file)) {
            return true;
        }
    }
    return false;
}

bool RemoveDatabaseFiles(const QString& path) {
    bool ok = true;
    for (const QString& file : DatabaseFiles(path)) {
        if (EntryExists(file) && !QFile::remove(file)) {
            ok = false;
        }
    }
    return ok;
}

// "device:inode" of the file, empty when it cannot be read: how a relocation knows the file it
// renamed into place.
QString FileId(const QString& path) {
    struct stat st {};
    if (::stat(Utf8(path).c_str(), &st) != 0) {
        return {};
    }
    return QStringLiteral("%1:%2").arg(static_cast<qulonglong>(st.st_dev)).arg(st.st_ino);
}

// Writes what the system holds of the file (or folder) to the disk.
bool SyncToDisk(const QString& path, bool folder) {
    const int fd = ::open(Utf8(path).c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Renames `from` to `to` unless an entry named `to` exists, atomically where the file system
// allows it (RENAME_NOREPLACE, else a hard link); false with the reason otherwise.
bool RenameWithoutReplacing(const QString& from, const QString& to, QString* reason) {
    const std::string source = Utf8(from);
    const std::string target = Utf8(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        if (::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            return true;
        }
        error = errno;
        // File systems without hard links: the check and the rename are two steps there.
        if ((error == EPERM || error == EOPNOTSUPP) && !EntryExists(to) &&
            ::rename(source.c_str(), target.c_str()) == 0) {
            return true;
        }
        error = errno;
    }
    *reason = error == EEXIST ? QStringLiteral("new_db_path already exists")
                              : QStringLiteral("rename failed: ") +
                                    QString::fromLocal8Bit(std::strerror(error));
    return false;
}

// Whether `candidate` names the same file as `current`: the same canonical path (the file need
// not exist yet), or, when both exist, the same device and inode (hard links, bind mounts).
bool IsSameFile(const QString& current, const QString& candidate) {
    namespace fs = std::filesystem;
    std::error_code ec_current;
    std::error_code ec_candidate;
    const fs::path a = fs::weakly_canonical(fs::path(Utf8(current)), ec_current);
    const fs::path b = fs::weakly_canonical(fs::path(Utf8(candidate)), ec_candidate);
    if (!ec_current && !ec_candidate && a == b) {
        return true;
    }
    const QString id = FileId(current);
    return !id.isEmpty() && id == FileId(candidate);
}

// The filling is thrown away if anything goes wrong, and written to the disk before it takes its
// name: its connections need no journal and no flush of their own.
bool WithoutJournal(db::Database& filling) {
    return filling.Execute("PRAGMA journal_mode = OFF") &&
           filling.Execute("PRAGMA synchronous = OFF");
}

// 276 with its reason.
Notification MoveFilesFailed(const QString& new_db_path, const QString& reason) {
    return Notification(
        Notification::kChangeUserDbPathMoveFilesFailed, Notification::kError,
        {{QStringLiteral("path"), new_db_path}, {QStringLiteral("reason"), reason}});
}

std::vector<std::uint8_t> KeyBytes(const QString& key) {
    QByteArray bytes = key.toUtf8();
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    crypto::WipeBytes(bytes);
    return out;
}

QString Quoted(const std::string& name) {
    return QLatin1Char('"') +
           QString::fromStdString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The new paths of the relocations running in this process: another AppAssetsImpl over the same
// meta database must not take their rows and files for a killed run's leftovers.
class RunningRelocations {
public:
    // False when a relocation of this process fills the path already.
    static bool Add(const QString& new_db_path) {
        const std::lock_guard lock(Mutex());
        if (Paths().contains(new_db_path)) {
            return false;
        }
        Paths().insert(new_db_path);
        return true;
    }
    static void Remove(const QString& new_db_path) {
        const std::lock_guard lock(Mutex());
        Paths().remove(new_db_path);
    }
    static bool Contains(const QString& new_db_path) {
        const std::lock_guard lock(Mutex());
        return Paths().contains(new_db_path);
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static QSet<QString>& Paths() {
        static QSet<QString> paths;
        return paths;
    }
};

// What the meta row of a relocation under way holds.
struct PendingRelocation {
    QString server_url;
    QString user_id;
    QString old_db_path;
    QString new_db_path;
    QString file_id;  // of the filled file, which keeps it across the rename

    std::vector<std::uint8_t> ToValue() const {
        const QJsonObject object{{QStringLiteral("server_url"), server_url},
                                 {QStringLiteral("user_id"), user_id},
                                 {QStringLiteral("old_db_path"), old_db_path},
                                 {QStringLiteral("new_db_path"), new_db_path},
                                 {QStringLiteral("file_id"), file_id}};
        return ToBlob(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    }
    static std::optional<PendingRelocation> FromValue(const std::vector<std::uint8_t>& value) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(ToString(value))).object();
        PendingRelocation out{object.value(QStringLiteral("server_url")).toString(),
                              object.value(QStringLiteral("user_id")).toString(),
                              object.value(QStringLiteral("old_db_path")).toString(),
                              object.value(QStringLiteral("new_db_path")).toString(),
                              object.value(QStringLiteral("file_id")).toString()};
        if (out.old_db_path.isEmpty() || out.new_db_path.isEmpty()) {
            return std::nullopt;
        }
        return out;
    }
};

}  // namespace

// One relocation as its steps see it. The texts are the caller's, unchanged.
struct AppAssetsImpl::Relocation {
    ~Relocation() { crypto::WipeBytes(key); }

    QString server_url;
    QString user_id;
    QString new_db_path;
    QString old_db_path;
    QString filling_path;
    // The caller's key text, until the key of both files is derived from it.
    crypto::SecretText key_text;
    // The bytes both files are opened with (empty: plain files).
    std::vector<std::uint8_t> key;
    QString file_id;
    // Whether a user row names the filling path (or the rows could not be read), read on the
    // facade's thread: meta_db_ keeps a connection for every thread that uses it, so the worker
    // never does.
    bool filling_named_by_user = true;
    // Why a relocation refused before anything was written.
    QString refusal;

    // The worker's connection to the meta database, and the last error met there.
    std::unique_ptr<db::Database> meta;
    std::string meta_error;
    // The move of the old file under the session's database, while it is watched.
    std::unique_ptr<db::DatabaseMove> move;

    // The tables of the new schema in creation order, each with the column list both files know
    // (empty: the old file lacks the table, which keeps no rows).
    std::vector<std::pair<std::string, QString>> tables;
    bool attached = false;
    bool renamed = false;

    // Why the relocation failed; the database's own message where it came from there.
    QString error;
    // The last error met on the filled database, set by its error trace on the worker thread.
    std::mutex error_mutex;
    std::string last_error;

    QString LastDatabaseError() {
        const std::lock_guard<std::mutex> lock(error_mutex);
        return QString::fromStdString(last_error);
    }
    PendingRelocation Pending() const {
        return {server_url, user_id, old_db_path, new_db_path, file_id};
    }
};

void AppAssetsImpl::SetTableCopyHook(std::function<void(const QString& table)> hook) {
    const std::lock_guard<std::mutex> lock(hook_mutex_);
    table_copy_hook_ = std::move(hook);
}

void AppAssetsImpl::SetRelocationStepHook(std::function<void(const char* step)> hook) {
    const std::lock_guard<std::mutex> lock(hook_mutex_);
    step_hook_ = std::move(hook);
}

void AppAssetsImpl::ReachedStep(const char* step) {
    std::function<void(const char*)> hook;
    {
        const std::lock_guard<std::mutex> lock(hook_mutex_);
        hook = step_hook_;
    }
    if (hook) {
        hook(step);
    }
}

std::size_t AppAssetsImpl::MetaDbConnectionsForTesting() {
    return meta_db_->OpenConnections();
}

void AppAssetsImpl::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool AppAssetsImpl::IsUserDatabase(const QString& path) {
    const auto rows = meta_db_->GetAllObjects<db::User>(
        db::kUserTable, db::Condition::Equal(kLocalDbFileColumn, Utf8(path)), {}, 1);
    return !rows || !rows->empty();  // unknown counts as named: nothing is removed then
}

// ---------------------------------------------------------------------------------------------
// ChangeUserDBPath, on the caller's thread: the checks that need no key, then the worker.

void AppAssetsImpl::ChangeUserDBPath(const QString& server_url, const QString& user_id,
                                     const QString& new_db_path, const QString& cipher_key) {
    if (migration_in_progress_) {
        emit UserDBPathChangeFailed(
            server_url, user_id, new_db_path,
            Notification(Notification::kChangeUserDbPathMigrationInProgress, Notification::kError,
                         {{QStringLiteral("user_id"), user_id}}));
        return;
    }
    // The previous relocation's worker has released its database and cleared the flag, and is at
    // most returning: wait for it.
    JoinWorker();

    const auto rows = meta_db_->GetAllObjects<db::User>(db::kUserTable,
                                                        UserCondition(server_url, user_id), {}, 1);
    if (!rows || rows->empty() || rows->front().local_db_file.empty()) {
        emit UserDBPathChangeFailed(
            server_url, user_id, new_db_path,
            Notification(Notification::kChangeUserDbPathUserNotFound, Notification::kError,
                         {{QStringLiteral("server_url"), server_url},
                          {QStringLiteral("user_id"), user_id}}));
        return;
    }
    auto job = std::make_shared<Relocation>();
    job->server_url = server_url;
    job->user_id = user_id;
    job->new_db_path = new_db_path;
    job->old_db_path = FromUtf8(rows->front().local_db_file);
    job->filling_path = FillingPath(new_db_path);
    // A buffer of the job's own, wiped when the job lets it go.
    job->key_text.text = QString(cipher_key.constData(), cipher_key.size());

    QString reason;
    if (!CheckNewPath(*job, &reason) || !CheckOldFile(*job, &reason)) {
        emit UserDBPathChangeFailed(server_url, user_id, new_db_path,
                                    MoveFilesFailed(new_db_path, reason));
        return;
    }

    // From here the path is this job's among the running ones, until EndRelocation: the worker
    // takes a filling it finds there for a killed run's leftover.
    if (!RunningRelocations::Add(new_db_path)) {
        emit UserDBPathChangeFailed(
            server_url, user_id, new_db_path,
            MoveFilesFailed(new_db_path, QStringLiteral("new_db_path is being filled already")));
        return;
    }
    job->filling_named_by_user = IsUserDatabase(job->filling_path);
    LogInfo(QStringLiteral("user db relocation started"),
            {{QStringLiteral("server_url"), server_url},
             {QStringLiteral("user_id"), user_id},
             {QStringLiteral("old_db_path"), job->old_db_path},
             {QStringLiteral("new_db_path"), new_db_path}});
    migration_in_progress_ = true;
    worker_ = std::thread([this, job] { RunRelocation(job); });
}

bool AppAssetsImpl::CheckNewPath(const Relocation& job, QString* reason) const {
    if (!QDir::isAbsolutePath(job.new_db_path)) {
        *reason = QStringLiteral("new_db_path not absolute");
        return false;
    }
    // The relocation ends by deleting the old file: a new path naming it would delete the
    // database just filled.
    if (IsSameFile(job.old_db_path, job.new_db_path)) {
        *reason = QStringLiteral("new_db_path is the current database");
        return false;
    }
    // Never copied into, never replaced: a file there may be another database, and stale
    // companions would be read as part of the new one.
    if (AnyDatabaseFile(job.new_db_path)) {
        *reason = QStringLiteral("new_db_path already exists");
        return false;
    }
    return true;
}

// The old file must hold the user's data before anything is created: SQLite would take a missing
// or empty file for an empty database, and the relocation would move nothing. Whether it opens
// with the key is known only once the key is derived (OldDatabaseReadable).
bool AppAssetsImpl::CheckOldFile(const Relocation& job, QString* reason) const {
    const QFileInfo old_file(job.old_db_path);
    if (!old_file.isFile()) {
        *reason = QStringLiteral("old database not found");
        return false;
    }
    if (old_file.size() == 0) {
        LogError(QStringLiteral("user db relocation refused: old database not readable"),
                 {{QStringLiteral("old_db_path"), job.old_db_path},
                  {QStringLiteral("error"), QStringLiteral("empty file")}});
        *reason = QStringLiteral("old database not readable");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The worker's first steps, before anything is written: a refusal here leaves the disk and the
// meta database as they were.

// The copy is keyed with the old file's opening key (DomainDbOpeningKey): its page key with the
// old file's salt, derived here from the key text, off the caller's thread. A session of this
// process opened the old file with that opening key, or with the key text where none could be
// derived, and goes on with the copy after the switch: both open a file that keeps the old
// salt. A copy keyed with the key text would get a salt of its own, and a session on the opening
// key could write to it no more; so without an opening key the relocation is refused.
bool AppAssetsImpl::KeyTheCopy(Relocation& job) {
    if (job.key_text.text.isEmpty()) {
        return true;  // plain files
    }
    const crypto::SecretText opening(DomainDbOpeningKey(job.old_db_path, job.key_text.text));
    if (opening.text.isEmpty()) {
        // A key text that does not open the file, or a derivation that is not known.
        job.key = KeyBytes(job.key_text.text);
        job.refusal = OldDatabaseReadable(job) ? QStringLiteral("opening key not derived")
                                               : QStringLiteral("old database not readable");
        return false;
    }
    job.key = KeyBytes(opening.text);
    crypto::WipeText(job.key_text.text);
    return true;
}

bool AppAssetsImpl::OldDatabaseReadable(const Relocation& job) const {
    std::string error;
    db::Database old_db(Utf8(job.old_db_path));
    if (!job.key.empty()) {
        old_db.SetCipherKey(job.key, 4096);
    }
    old_db.SetErrorTrace([&error](const db::DatabaseError& e) { error = e.message; });
    if (!old_db.TableExists(db::kDomainTable)) {
        LogError(QStringLiteral("user db relocation refused: old database not readable"),
                 {{QStringLiteral("old_db_path"), job.old_db_path},
                  {QStringLiteral("error"), QString::fromStdString(error)}});
        return false;
    }
    return true;
}

bool AppAssetsImpl::CheckOldDatabase(Relocation& job) {
    if (!OldDatabaseReadable(job)) {
        job.refusal = QStringLiteral("old database not readable");
        return false;
    }
    return true;
}

bool AppAssetsImpl::CreateFillingDatabase(const std::shared_ptr<Relocation>& job_ptr) {
    Relocation& job = *job_ptr;
    QString& reason = job.refusal;
    if (stop_requested_) {
        reason = QStringLiteral("stopped");  // the first write: none once the object goes
        return false;
    }
    if (!QDir().mkpath(QFileInfo(job.new_db_path).absolutePath())) {
        reason = QStringLiteral("mkdir failed");
        return false;
    }
    // A filling at this path is a killed relocation's leftover (the suffix says so, and no other
    // relocation of this process holds the path: ChangeUserDBPath registered it for this job)
    // unless a user row names it.
    if (AnyDatabaseFile(job.filling_path) && !job.filling_named_by_user) {
        LogInfo(QStringLiteral("removing a killed relocation's leftover"),
                {{QStringLiteral("path"), job.filling_path}});
        RemoveDatabaseFiles(job.filling_path);
    }
    if (AnyDatabaseFile(job.filling_path)) {
        reason = QStringLiteral("new_db_path is being filled already");
        return false;
    }
    migration_db_ = std::make_unique<db::Database>(Utf8(job.filling_path));
    if (!job.key.empty()) {
        migration_db_->SetCipherKey(job.key, 4096);
    }
    // The database outlives the job (until the next relocation): its trace reaches the job only
    // while the job lives.
    std::weak_ptr<Relocation> weak_job = job_ptr;
    migration_db_->SetErrorTrace([weak_job](const db::DatabaseError& e) {
        LogDatabaseError(QStringLiteral("user db relocation error"), e);
        if (const auto locked = weak_job.lock()) {
            const std::lock_guard<std::mutex> lock(locked->error_mutex);
            locked->last_error = e.message;
        }
    });
    if (!WithoutJournal(*migration_db_) || !db::CreateDomainDbSchema(*migration_db_)) {
        migration_db_.reset();
        RemoveDatabaseFiles(job.filling_path);
        reason = QStringLiteral("CreateDomainDbSchema failed");
        return false;
    }
    // The worker opens its own connection.
    migration_db_->Close();
    job.file_id = FileId(job.filling_path);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The worker: fill and check the copy while the session goes on, then switch over in one short
// held moment, then remove the old file.

void AppAssetsImpl::RunRelocation(const std::shared_ptr<Relocation>& job) {
    Relocation& r = *job;
    if (!KeyTheCopy(r) || !CheckOldDatabase(r) || !CreateFillingDatabase(job)) {
        // Nothing written has to be undone: a filling that could not be given its schema is gone.
        EndUnmoved(r, QStringLiteral("user db relocation refused"), r.refusal, r.refusal);
        return;
    }
    const bool switched = RecordPendingRelocation(r) && WatchOldDatabase(r) &&
                          AttachOldDatabase(r) && CopyTables(r) && CheckCopy(r) &&
                          SwitchToNewFile(r);
    if (!switched) {
        FailRelocation(r);
        return;
    }
    RemoveOldDatabase(r);
    FinishRelocation(r);
}

// The meta row that lets the next start end this relocation if the process is killed.
bool AppAssetsImpl::RecordPendingRelocation(Relocation& job) {
    // On a connection of the worker's own, closed when the job ends.
    job.meta = std::make_unique<db::Database>(Utf8(meta_db_path_));
    job.meta->SetErrorTrace([&job](const db::DatabaseError& e) {
        LogDatabaseError(QStringLiteral("meta db error"), e);
        job.meta_error = e.message;
    });
    db::Meta row;
    row.vesta_key = Utf8(PendingRowKey(job.server_url, job.user_id));
    row.vesta_value = job.Pending().ToValue();
    if (!job.meta->InsertOrReplaceObject(row, db::kMetaTable)) {
        job.error = QString::fromStdString(job.meta_error);
        return false;
    }
    ReachedStep("recorded");
    return true;
}

// From here every row that the session's database changes in the old file is recorded.
bool AppAssetsImpl::WatchOldDatabase(Relocation& job) {
    job.move = std::make_unique<db::DatabaseMove>(Utf8(job.old_db_path));
    if (!job.move->Watch([this] { return stop_requested_.load(); })) {
        job.error = stop_requested_ ? QStringLiteral("stopped")
                                    : QStringLiteral("the old database is being moved already");
        return false;
    }
    ReachedStep("watching");
    return true;
}

bool AppAssetsImpl::AttachOldDatabase(Relocation& job) {
    db::Database& target = *migration_db_;
    // Every keyed file of this system uses 4096-byte pages; the attached file takes its page size
    // from this default (SQLCipher 3 reads no page size from the file), and the key travels only
    // as a bound value.
    if (!WithoutJournal(target) || !target.Execute("PRAGMA cipher_default_page_size = 4096") ||
        !target.Execute(std::string("ATTACH DATABASE ?1 AS ") + kOldSchema + " KEY ?2",
                        {db::Value(Utf8(job.old_db_path)),
                         db::Value(std::string(job.key.begin(), job.key.end()))})) {
        job.error = job.LastDatabaseError();
        return false;
    }
    job.attached = true;

    // Table names come from the new file's own schema; pragmas take no bound names.
    const auto column_names = [&target](const std::string& schema,
                                        const std::string& table) -> std::optional<QStringList> {
        const auto rows =
            target.Query("PRAGMA " + schema + ".table_info(" + Utf8(Quoted(table)) + ")");
        if (!rows) {
            return std::nullopt;
        }
        QStringList names;
        for (const auto& row : *rows) {
            names.append(QString::fromStdString(row.at(1).Text()));
        }
        return names;
    };
    const auto tables = target.Query(
        "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid");
    if (!tables) {
        job.error = job.LastDatabaseError();
        return false;
    }
    for (const auto& row : *tables) {
        const std::string table = row.at(0).Text();
        const auto target_columns = column_names("main", table);
        const auto source_columns = column_names(kOldSchema, table);
        if (!target_columns || !source_columns) {
            job.error = job.LastDatabaseError();
            return false;
        }
        // Columns both files know, after the row id, which the copy keeps so that rows changed
        // later are found by it; a table or column the old file lacks keeps its defaults.
        QStringList shared;
        for (const QString& column : *target_columns) {
            if (source_columns->contains(column)) {
                shared.append(Quoted(Utf8(column)));
            }
        }
        job.tables.emplace_back(table, shared.isEmpty() ? QString()
                                                        : QStringLiteral("rowid, ") +
                                                              shared.join(QStringLiteral(", ")));
    }
    ReachedStep("attached");
    return true;
}

namespace {

// INSERT ... SELECT of the table's rows from the old file (those with the given row id only, when
// `one_row`), replacing a row of the same row id or unique key.
std::string CopyStatement(const std::string& table, const QString& columns, bool one_row) {
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO main.%1 (%2) SELECT %2 FROM %3.%1%4")
                            .arg(Quoted(table), columns, QString::fromLatin1(kOldSchema),
                                 one_row ? QStringLiteral(" WHERE rowid = ?1") : QString());
    return Utf8(sql);
}

}  // namespace

bool AppAssetsImpl::CopyTables(Relocation& job) {
    db::Database& target = *migration_db_;
    const int total = static_cast<int>(job.tables.size());
    int copied = 0;
    for (const auto& entry : job.tables) {
        const std::string& table = entry.first;
        const QString& columns = entry.second;
        if (stop_requested_) {
            job.error = QStringLiteral("stopped");
            return false;
        }
        std::function<void(const QString&)> hook;
        {
            const std::lock_guard<std::mutex> lock(hook_mutex_);
            hook = table_copy_hook_;
        }
        if (hook) {
            hook(QString::fromStdString(table));
        }
        if (stop_requested_) {
            job.error = QStringLiteral("stopped");
            return false;
        }
        // One statement, its own transaction: a transaction begun here would take the old file's
        // write lock too and keep the session's writes waiting for the whole table.
        if (!columns.isEmpty() && !target.Execute(CopyStatement(table, columns, false))) {
            job.error = job.LastDatabaseError();
            return false;
        }
        ++copied;
        if (!stop_requested_) {
            emit UserDBPathChangeProgress(job.server_url, job.user_id, job.new_db_path, copied,
                                          total);
        }
    }
    ReachedStep("copied");
    return true;
}

// The copy as SQLite sees it; written to the disk here, so that the held moment flushes only what
// it adds.
bool AppAssetsImpl::CheckCopy(Relocation& job) {
    const auto result = migration_db_->Query("PRAGMA main.integrity_check");
    if (!result) {
        job.error = job.LastDatabaseError();
        return false;
    }
    if (result->size() != 1 || result->front().at(0).Text() != "ok") {
        job.error =
            QStringLiteral("integrity check failed: ") +
            QString::fromStdString(result->empty() ? std::string() : result->front().at(0).Text());
        return false;
    }
    if (!SyncToDisk(job.filling_path, false)) {
        job.error = QStringLiteral("new database not written to disk");
        return false;
    }
    ReachedStep("checked");
    return true;
}

// The held moment: the session's database calls wait from its start until the user row names the
// new file and the session's database has been sent there.
bool AppAssetsImpl::SwitchToNewFile(Relocation& job) {
    if (stop_requested_ || !job.move->Hold([this] { return stop_requested_.load(); })) {
        job.error = QStringLiteral("stopped");
        return false;
    }
    ReachedStep("held");
    if (!CatchUpChangedRows(job) || !CompareRowCounts(job) || !CloseFillingDatabase(job) ||
        !RenameIntoPlace(job) || !RecordNewPath(job)) {
        return false;
    }
    job.move->MoveTo(Utf8(job.new_db_path));
    ReachedStep("switched");
    return true;
}

// Each row changed since the watch began is copied again as the old file has it now (or removed,
// when the old file has it no more). Held: the transaction's lock on the old file keeps no one
// waiting.
bool AppAssetsImpl::CatchUpChangedRows(Relocation& job) {
    db::Database& target = *migration_db_;
    const db::ChangedRows changed = job.move->TakeChangedRows();
    const bool ok = target.RunTransaction([&] {
        for (const auto& [table, columns] : job.tables) {
            const auto rows = changed.find(table);
            if (rows == changed.end() || columns.isEmpty()) {
                continue;
            }
            const std::string remove =
                "DELETE FROM main." + Utf8(Quoted(table)) + " WHERE rowid = ?1";
            const std::string copy = CopyStatement(table, columns, true);
            for (const std::int64_t rowid : rows->second) {
                if (!target.Execute(remove, {db::Value(rowid)}) ||
                    !target.Execute(copy, {db::Value(rowid)})) {
                    return false;
                }
            }
        }
        return true;
    });
    if (!ok) {
        job.error = job.LastDatabaseError();
        return false;
    }
    ReachedStep("caught-up");
    return true;
}

// Row counts per table equal, or the table is copied again whole: a change the watch did not see
// (a write of another process; the record layer's own connections report every row they delete,
// a "DELETE" without a condition included) still ends in the same rows.
bool AppAssetsImpl::CompareRowCounts(Relocation& job) {
    db::Database& target = *migration_db_;
    const auto count = [&target](const std::string& schema,
                                 const std::string& table) -> std::optional<std::int64_t> {
        const auto rows =
            target.Query("SELECT count(*) FROM " + schema + "." + Utf8(Quoted(table)));
        if (!rows || rows->empty()) {
            return std::nullopt;
        }
        return rows->front().at(0).Integer();
    };
    for (const auto& entry : job.tables) {
        const std::string& table = entry.first;
        const QString& columns = entry.second;
        if (columns.isEmpty()) {
            continue;
        }
        const auto old_count = count(kOldSchema, table);
        auto new_count = count("main", table);
        if (old_count && new_count && *old_count != *new_count) {
            const bool copied_again = target.RunTransaction([&] {
                return target.Execute("DELETE FROM main." + Utf8(Quoted(table))) &&
                       target.Execute(CopyStatement(table, columns, false));
            });
            new_count = copied_again ? count("main", table) : std::nullopt;
        }
        if (!old_count || !new_count) {
            job.error = job.LastDatabaseError();
            return false;
        }
        if (*old_count != *new_count) {
            job.error =
                QStringLiteral("row counts differ in table ") + QString::fromStdString(table);
            return false;
        }
    }
    return true;
}

bool AppAssetsImpl::CloseFillingDatabase(Relocation& job) {
    if (!migration_db_->Execute(std::string("DETACH DATABASE ") + kOldSchema)) {
        job.error = job.LastDatabaseError();
        return false;
    }
    job.attached = false;
    migration_db_->Close();
    if (!SyncToDisk(job.filling_path, false)) {
        job.error = QStringLiteral("new database not written to disk");
        return false;
    }
    ReachedStep("closed");
    return true;
}

bool AppAssetsImpl::RenameIntoPlace(Relocation& job) {
    if (!RenameWithoutReplacing(job.filling_path, job.new_db_path, &job.error)) {
        return false;
    }
    job.renamed = true;
    (void)SyncToDisk(QFileInfo(job.new_db_path).absolutePath(), true);
    ReachedStep("renamed");
    return true;
}

// The commit: in one transaction the user row names the new file and the wrapped key row follows
// it. The pending row stays until the old file is gone.
bool AppAssetsImpl::RecordNewPath(Relocation& job) {
    db::Database& meta = *job.meta;
    const std::string old_row_key =
        Utf8(DomainDbKeyRowKey(job.server_url, job.user_id, job.old_db_path));
    const std::string new_row_key =
        Utf8(DomainDbKeyRowKey(job.server_url, job.user_id, job.new_db_path));
    const bool recorded = meta.RunTransaction([&] {
        const auto wrapped = meta.GetAllObjects<db::Meta>(
            db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, old_row_key), {}, 1);
        if (!wrapped) {
            return false;
        }
        if (!wrapped->empty()) {
            db::Meta moved_row = wrapped->front();
            moved_row.vesta_key = new_row_key;
            if (!meta.InsertOrReplaceObject(moved_row, db::kMetaTable) ||
                !meta.DeleteObjects(db::kMetaTable,
                                    db::Condition::Equal(db::column::kVestaKey, old_row_key))) {
                return false;
            }
        }
        return meta.UpdateRows(db::kUserTable, {{kLocalDbFileColumn, Utf8(job.new_db_path)}},
                               UserCondition(job.server_url, job.user_id));
    });
    if (!recorded) {
        job.error = QString::fromStdString(job.meta_error);
        return false;
    }
    return true;
}

void AppAssetsImpl::RemoveOldDatabase(Relocation& job) {
    job.move.reset();
    if (!RemoveDatabaseFiles(job.old_db_path)) {
        // The data lives on in the new file, which the user row names now.
        LogWarning(QStringLiteral("old user db files not all removed"),
                   {{QStringLiteral("path"), job.old_db_path}});
    }
    ReachedStep("old-removed");
    if (!job.meta->DeleteObjects(db::kMetaTable,
                                 MetaKeyCondition(PendingRowKey(job.server_url, job.user_id)))) {
        LogWarning(QStringLiteral("pending relocation row not removed"));
    }
}

void AppAssetsImpl::FinishRelocation(Relocation& job) {
    job.meta.reset();
    LogInfo(QStringLiteral("user db relocation finished"),
            {{QStringLiteral("user_id"), job.user_id},
             {QStringLiteral("new_db_path"), job.new_db_path}});
    EndRelocation(job);
    if (!stop_requested_) {
        emit UserDBPathChanged(job.server_url, job.user_id, job.new_db_path);
    }
}

// Ends the relocation without moving anything: the session's calls go on (on the old file), the
// filling or the renamed copy goes, the pending row goes; the old file and the user row stay as
// they were. Silent when the object is being destroyed.
void AppAssetsImpl::FailRelocation(Relocation& job) {
    job.move.reset();
    if (job.attached) {
        (void)migration_db_->Execute(std::string("DETACH DATABASE ") + kOldSchema);
    }
    migration_db_->Close();
    RemoveDatabaseFiles(job.filling_path);
    if (job.renamed && FileId(job.new_db_path) == job.file_id) {
        RemoveDatabaseFiles(job.new_db_path);
    }
    if (job.meta) {
        (void)job.meta->DeleteObjects(db::kMetaTable,
                                      MetaKeyCondition(PendingRowKey(job.server_url, job.user_id)));
        job.meta.reset();
    }
    EndUnmoved(job, QStringLiteral("user db relocation failed"), job.error,
               QStringLiteral("migration failed: ") + job.error);
}

// The end of a relocation that moved nothing: logged with `error`, reported with `reason` unless
// the object is being destroyed.
void AppAssetsImpl::EndUnmoved(Relocation& job, const QString& message, const QString& error,
                               const QString& reason) {
    LogError(message, {{QStringLiteral("user_id"), job.user_id},
                       {QStringLiteral("new_db_path"), job.new_db_path},
                       {QStringLiteral("error"), error}});
    EndRelocation(job);
    if (!stop_requested_) {
        emit UserDBPathChangeFailed(job.server_url, job.user_id, job.new_db_path,
                                    MoveFilesFailed(job.new_db_path, reason));
    }
}

// The relocation's database goes (with the key it holds), and the next request may come.
void AppAssetsImpl::EndRelocation(Relocation& job) {
    migration_db_.reset();
    RunningRelocations::Remove(job.new_db_path);
    migration_in_progress_ = false;
}

// ---------------------------------------------------------------------------------------------
// What a killed relocation left, ended at the next start.

void AppAssetsImpl::FinishInterruptedRelocations() {
    const auto rows = meta_db_->GetAllObjects<db::Meta>(db::kMetaTable);
    if (!rows) {
        return;
    }
    for (const db::Meta& row : *rows) {
        if (row.vesta_key.rfind(kPendingRowPrefix, 0) != 0) {
            continue;
        }
        const std::optional<PendingRelocation> pending =
            PendingRelocation::FromValue(row.vesta_value);
        if (pending && RunningRelocations::Contains(pending->new_db_path)) {
            continue;
        }
        if (pending) {
            const auto users = meta_db_->GetAllObjects<db::User>(
                db::kUserTable, UserCondition(pending->server_url, pending->user_id), {}, 1);
            const bool switched = users && !users->empty() &&
                                  FromUtf8(users->front().local_db_file) == pending->new_db_path;
            if (switched) {
                // The copy is in use; the old file is the leftover.
                if (!IsSameFile(pending->old_db_path, pending->new_db_path) &&
                    !IsUserDatabase(pending->old_db_path)) {
                    RemoveDatabaseFiles(pending->old_db_path);
                }
            } else if (users) {
                // The old file is in use; the copy, when it is the one renamed into place, goes.
                if (!pending->file_id.isEmpty() &&
                    FileId(pending->new_db_path) == pending->file_id) {
                    RemoveDatabaseFiles(pending->new_db_path);
                }
                if (!IsUserDatabase(FillingPath(pending->new_db_path))) {
                    RemoveDatabaseFiles(FillingPath(pending->new_db_path));
                }
            } else {
                continue;  // the user rows cannot be read: try again at the next start
            }
            LogInfo(QStringLiteral("interrupted user db relocation ended"),
                    {{QStringLiteral("user_id"), pending->user_id},
                     {QStringLiteral("new_db_path"), pending->new_db_path},
                     {QStringLiteral("moved"), switched}});
        }
        (void)meta_db_->DeleteObjects(db::kMetaTable,
                                      db::Condition::Equal(db::column::kVestaKey, row.vesta_key));
    }
}

}  // namespace vesta
