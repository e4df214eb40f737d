#include "core/assets/AppAssetsImpl.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/Version.h"
#include "core/assets/DomainDbKeyRow.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"
#include "core/runtime/Logger.h"

namespace vesta {

namespace {

constexpr char kUserIdColumn[] = "user_id";
constexpr char kServerUrlColumn[] = "server_url";
constexpr char kLocalDbFileColumn[] = "local_db_file";
constexpr char kCiphertextColumn[] = "ciphertext";
// The alias of the old file on the copying connection.
constexpr char kOldSchema[] = "old";

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A found value is never null, even when empty: null means "no such row".
QString NonNull(QString text) {
    return text.isNull() ? QStringLiteral("") : text;
}

db::Condition UserCondition(const QString& server_url, const QString& user_id) {
    return db::Condition::Equal(kServerUrlColumn, ToUtf8(server_url)) &&
           db::Condition::Equal(kUserIdColumn, ToUtf8(user_id));
}

void TraceToLog(db::Database& database, const QString& what) {
    database.SetErrorTrace([what](const db::DatabaseError& e) {
        LogError(what, {{QStringLiteral("code"), QString::fromStdString(e.code_name)},
                        {QStringLiteral("msg"), QString::fromStdString(e.message)},
                        {QStringLiteral("path"), QString::fromStdString(e.path)}});
    });
}

// The database's files: the file itself and the companions SQLite keeps beside it.
QStringList DatabaseFiles(const QString& path) {
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
            path + QStringLiteral("-journal")};
}

bool RemoveDatabaseFiles(const QString& path) {
    bool ok = true;
    for (const QString& file : DatabaseFiles(path)) {
        if (QFileInfo::exists(file) && !QFile::remove(file)) {
            ok = false;
        }
    }
    return ok;
}

// Whether `candidate` names the same file as `current`: the same canonical path (the file need
// not exist yet), or, when both exist, the same device and inode (hard links, bind mounts).
bool IsSameFile(const QString& current, const QString& candidate) {
    namespace fs = std::filesystem;
    std::error_code ec_current;
    std::error_code ec_candidate;
    const fs::path a = fs::weakly_canonical(fs::path(ToUtf8(current)), ec_current);
    const fs::path b = fs::weakly_canonical(fs::path(ToUtf8(candidate)), ec_candidate);
    if (!ec_current && !ec_candidate && a == b) {
        return true;
    }
    struct stat sa {};
    struct stat sb {};
    return ::stat(ToUtf8(current).c_str(), &sa) == 0 &&
           ::stat(ToUtf8(candidate).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// One relocation as the worker sees it. The texts are the caller's, unchanged.
struct AppAssetsImpl::Relocation {
    QString server_url;
    QString user_id;
    QString new_db_path;
    QString old_db_path;
    std::vector<std::uint8_t> key;
    // Whether this relocation created the new file: only then does a failure remove it (a file
    // that was there before is never deleted).
    bool created_new_file = false;
    // The last error met on the new database, set by its error trace on the worker thread.
    std::mutex error_mutex;
    std::string last_error;
};

AppAssetsImpl::AppAssetsImpl(const QString& meta_db_path, QObject* parent)
    : QObject(parent),
      meta_db_path_(meta_db_path),
      meta_db_(std::make_unique<db::Database>(ToUtf8(meta_db_path))) {
    RegisterAppAssetsMetaTypes();
    TraceToLog(*meta_db_, QStringLiteral("meta db error"));
    if (!db::CreateMetaDbSchema(*meta_db_)) {
        LogError(QStringLiteral("CreateMetaDbSchema failed"),
                 {{QStringLiteral("path"), meta_db_path_}});
    }
}

AppAssetsImpl::~AppAssetsImpl() {
    stop_requested_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    migration_db_.reset();
    meta_db_.reset();
}

void AppAssetsImpl::AddTrustedServer(const QString& server_url, const QString& info) {
    db::Organization row;
    row.server_url = ToUtf8(server_url);
    row.info = ToUtf8(info);
    (void)meta_db_->InsertOrReplaceObject(row, db::kOrganizationTable);
}

QList<TrustedServerInfo> AppAssetsImpl::ListTrustedServers() {
    QList<TrustedServerInfo> out;
    const auto rows = meta_db_->GetAllObjects<db::Organization>(db::kOrganizationTable);
    if (rows) {
        for (const auto& row : *rows) {
            out.append(TrustedServerInfo{FromUtf8(row.server_url), FromUtf8(row.info)});
        }
    }
    return out;
}

void AppAssetsImpl::RemoveTrustedServer(const QString& server_url) {
    (void)meta_db_->DeleteObjects(db::kOrganizationTable,
                                  db::Condition::Equal(kServerUrlColumn, ToUtf8(server_url)));
}

void AppAssetsImpl::AddUser(const QString& server_url, const QString& user_id,
                            const QString& /*access_token: not stored*/,
                            const QString& local_db_file, const QString& ciphertext) {
    static const db::Fields kFieldsWithoutId =
        db::FieldsWithout(db::User::getObjectRelationBinding(), "id");
    const QString kept = ciphertext.isNull() ? GetUserCiphertext(server_url, user_id) : ciphertext;
    db::User row;
    row.user_id = ToUtf8(user_id);
    row.server_url = ToUtf8(server_url);
    row.last_access_time = CurrentTimestamp();
    row.local_db_file = ToUtf8(local_db_file);
    row.ciphertext = ToUtf8(kept);
    // One transaction: a failed insert must not lose the old row and its ciphertext.
    (void)meta_db_->RunTransaction([&] {
        return meta_db_->DeleteObjects(db::kUserTable, UserCondition(server_url, user_id)) &&
               meta_db_->InsertObject(row, db::kUserTable, kFieldsWithoutId);
    });
}

QList<UserInfo> AppAssetsImpl::ListUsers(const QString& server_url) {
    QList<UserInfo> out;
    const auto rows = meta_db_->GetAllObjects<db::User>(
        db::kUserTable, db::Condition::Equal(kServerUrlColumn, ToUtf8(server_url)));
    if (rows) {
        for (const auto& row : *rows) {
            UserInfo info;
            info.user_id = FromUtf8(row.user_id);
            info.access_token = FromUtf8(row.last_access_token);
            out.append(info);
        }
    }
    return out;
}

void AppAssetsImpl::RemoveUser(const QString& server_url, const QString& user_id) {
    (void)meta_db_->DeleteObjects(db::kUserTable, UserCondition(server_url, user_id));
}

QString AppAssetsImpl::GetUserCiphertext(const QString& server_url, const QString& user_id) {
    const auto rows = meta_db_->GetAllObjects<db::User>(db::kUserTable,
                                                        UserCondition(server_url, user_id), {}, 1);
    if (!rows || rows->empty()) {
        return {};
    }
    // A stored empty text is an empty, non-null result.
    return NonNull(FromUtf8(rows->front().ciphertext));
}

void AppAssetsImpl::UpdateUserCiphertext(const QString& server_url, const QString& user_id,
                                         const QString& ciphertext) {
    (void)meta_db_->UpdateRows(db::kUserTable, {{kCiphertextColumn, ToUtf8(ciphertext)}},
                               UserCondition(server_url, user_id));
}

QString AppAssetsImpl::GetAppConfig(const QString& key) {
    const auto rows = meta_db_->GetAllObjects<db::Meta>(
        db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, ToUtf8(key)), {}, 1);
    if (!rows || rows->empty()) {
        return {};
    }
    return NonNull(FromUtf8(ToString(rows->front().vesta_value)));
}

void AppAssetsImpl::SetAppConfig(const QString& key, const QString& value) {
    db::Meta row;
    row.vesta_key = ToUtf8(key);
    row.vesta_value = ToBlob(ToUtf8(value));
    (void)meta_db_->InsertOrReplaceObject(row, db::kMetaTable);
}

void AppAssetsImpl::SetTableCopyHook(std::function<void(const QString& table)> hook) {
    const std::lock_guard<std::mutex> lock(hook_mutex_);
    table_copy_hook_ = std::move(hook);
}

void AppAssetsImpl::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void AppAssetsImpl::ChangeUserDBPath(const QString& server_url, const QString& user_id,
                                     const QString& new_db_path, const QString& cipher_key) {
    if (migration_in_progress_) {
        emit UserDBPathChangeFailed(
            server_url, user_id, new_db_path,
            Notification(Notification::kChangeUserDbPathMigrationInProgress, Notification::kError,
                         {{QStringLiteral("user_id"), user_id}}));
        return;
    }
    // The previous relocation's worker has cleared the flag and is at most returning: wait for
    // it, so that nothing uses the database released next.
    JoinWorker();
    migration_db_.reset();

    const auto moved = [&](const QString& reason) {
        emit UserDBPathChangeFailed(
            server_url, user_id, new_db_path,
            Notification(
                Notification::kChangeUserDbPathMoveFilesFailed, Notification::kError,
                {{QStringLiteral("path"), new_db_path}, {QStringLiteral("reason"), reason}}));
    };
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
    const QString old_db_path = FromUtf8(rows->front().local_db_file);
    if (!QDir::isAbsolutePath(new_db_path)) {
        moved(QStringLiteral("new_db_path not absolute"));
        return;
    }
    // The copy ends by deleting the old file: a new path naming it would delete the database
    // just filled.
    if (IsSameFile(old_db_path, new_db_path)) {
        moved(QStringLiteral("new_db_path is the current database"));
        return;
    }
    if (!QDir().mkpath(QFileInfo(new_db_path).absolutePath())) {
        moved(QStringLiteral("mkdir failed"));
        return;
    }

    auto job = std::make_shared<Relocation>();
    job->server_url = server_url;
    job->user_id = user_id;
    job->new_db_path = new_db_path;
    job->old_db_path = old_db_path;
    job->created_new_file = !QFileInfo::exists(new_db_path);
    const QByteArray key_bytes = cipher_key.toUtf8();
    job->key.assign(key_bytes.begin(), key_bytes.end());

    migration_db_ = std::make_unique<db::Database>(ToUtf8(new_db_path));
    if (!job->key.empty()) {
        migration_db_->SetCipherKey(job->key, 4096);
    }
    // Owned by the job, not by this object: the trace may still run on the worker thread.
    std::weak_ptr<Relocation> weak_job = job;
    migration_db_->SetErrorTrace([weak_job](const db::DatabaseError& e) {
        LogError(QStringLiteral("user db relocation error"),
                 {{QStringLiteral("code"), QString::fromStdString(e.code_name)},
                  {QStringLiteral("msg"), QString::fromStdString(e.message)},
                  {QStringLiteral("path"), QString::fromStdString(e.path)}});
        if (const auto locked = weak_job.lock()) {
            const std::lock_guard<std::mutex> lock(locked->error_mutex);
            locked->last_error = e.message;
        }
    });
    if (!db::CreateDomainDbSchema(*migration_db_)) {
        migration_db_.reset();
        if (job->created_new_file) {
            RemoveDatabaseFiles(new_db_path);
        }
        moved(QStringLiteral("CreateDomainDbSchema failed"));
        return;
    }

    LogInfo(QStringLiteral("user db relocation started"),
            {{QStringLiteral("server_url"), server_url},
             {QStringLiteral("user_id"), user_id},
             {QStringLiteral("old_db_path"), old_db_path},
             {QStringLiteral("new_db_path"), new_db_path}});
    migration_in_progress_ = true;
    worker_ = std::thread([this, job] { RunRelocation(job); });
}

void AppAssetsImpl::RunRelocation(const std::shared_ptr<Relocation>& job) {
    db::Database& target = *migration_db_;
    const auto last_error = [&job] {
        const std::lock_guard<std::mutex> lock(job->error_mutex);
        return QString::fromStdString(job->last_error);
    };
    bool attached = false;
    // Ends the relocation without moving anything: the new file goes, the old file and the user
    // row stay as they were. Silent when the object is being destroyed.
    const auto fail = [&](const QString& error) {
        if (attached) {
            (void)target.Execute(std::string("DETACH DATABASE ") + kOldSchema);
        }
        target.Close();
        if (job->created_new_file) {
            RemoveDatabaseFiles(job->new_db_path);
        }
        LogError(QStringLiteral("user db relocation failed"),
                 {{QStringLiteral("user_id"), job->user_id},
                  {QStringLiteral("new_db_path"), job->new_db_path},
                  {QStringLiteral("error"), error}});
        migration_in_progress_ = false;
        if (!stop_requested_) {
            emit UserDBPathChangeFailed(
                job->server_url, job->user_id, job->new_db_path,
                Notification(
                    Notification::kChangeUserDbPathMoveFilesFailed, Notification::kError,
                    {{QStringLiteral("path"), job->new_db_path},
                     {QStringLiteral("reason"), QStringLiteral("migration failed: ") + error}}));
        }
    };

    // Every keyed file of this system uses 4096-byte pages; the attached file takes its page size
    // from this default (SQLCipher 3 reads no page size from the file), and the key travels only
    // as a bound value.
    if (!target.Execute("PRAGMA cipher_default_page_size = 4096") ||
        !target.Execute(std::string("ATTACH DATABASE ?1 AS ") + kOldSchema + " KEY ?2",
                        {db::Value(ToUtf8(job->old_db_path)),
                         db::Value(std::string(job->key.begin(), job->key.end()))})) {
        fail(last_error());
        return;
    }
    attached = true;

    const auto tables = target.Query(
        "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid");
    if (!tables) {
        fail(last_error());
        return;
    }
    const auto quoted = [](const QString& name) {
        return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    };
    // Table names come from the new file's own schema; pragmas take no bound names.
    const auto column_names = [&target, &quoted](
                                  const std::string& schema,
                                  const std::string& table) -> std::optional<QStringList> {
        const auto rows = target.Query("PRAGMA " + schema + ".table_info(" +
                                       ToUtf8(quoted(QString::fromStdString(table))) + ")");
        if (!rows) {
            return std::nullopt;
        }
        QStringList names;
        for (const auto& row : *rows) {
            names.append(QString::fromStdString(row.at(1).Text()));
        }
        return names;
    };

    const int total = static_cast<int>(tables->size());
    int copied = 0;
    for (const auto& row : *tables) {
        if (stop_requested_) {
            fail(QStringLiteral("stopped"));
            return;
        }
        const std::string table = row.at(0).Text();
        std::function<void(const QString&)> hook;
        {
            const std::lock_guard<std::mutex> lock(hook_mutex_);
            hook = table_copy_hook_;
        }
        if (hook) {
            hook(QString::fromStdString(table));
        }
        if (stop_requested_) {
            fail(QStringLiteral("stopped"));
            return;
        }
        const auto target_columns = column_names("main", table);
        const auto source_columns = column_names(kOldSchema, table);
        if (!target_columns || !source_columns) {
            fail(last_error());
            return;
        }
        // Columns both files know; a table or column the old file lacks keeps its defaults.
        QStringList shared;
        for (const QString& column : *target_columns) {
            if (source_columns->contains(column)) {
                shared.append(quoted(column));
            }
        }
        if (!shared.isEmpty()) {
            const QString list = shared.join(QStringLiteral(", "));
            const QString name = quoted(QString::fromStdString(table));
            const QString sql = QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM %3.%1")
                                    .arg(name, list, QString::fromLatin1(kOldSchema));
            if (!target.RunTransaction([&] { return target.Execute(ToUtf8(sql)); })) {
                fail(last_error());
                return;
            }
        }
        ++copied;
        if (!stop_requested_) {
            emit UserDBPathChangeProgress(job->server_url, job->user_id, job->new_db_path, copied,
                                          total);
        }
    }
    if (stop_requested_) {
        fail(QStringLiteral("stopped"));
        return;
    }
    if (!target.Execute(std::string("DETACH DATABASE ") + kOldSchema)) {
        fail(last_error());
        return;
    }
    attached = false;

    // The meta database on a connection of this thread's own, closed when the worker ends.
    db::Database meta(ToUtf8(meta_db_path_));
    std::string meta_error;
    meta.SetErrorTrace([&meta_error](const db::DatabaseError& e) {
        LogError(QStringLiteral("meta db error"),
                 {{QStringLiteral("code"), QString::fromStdString(e.code_name)},
                  {QStringLiteral("msg"), QString::fromStdString(e.message)},
                  {QStringLiteral("path"), QString::fromStdString(e.path)}});
        meta_error = e.message;
    });
    const std::string old_row_key =
        ToUtf8(DomainDbKeyRowKey(job->server_url, job->user_id, job->old_db_path));
    const std::string new_row_key =
        ToUtf8(DomainDbKeyRowKey(job->server_url, job->user_id, job->new_db_path));
    // The wrapped key follows the file before the old one goes, and the user row names the new
    // file before the old one is deleted: a failure up to here leaves the old file in use.
    const bool recorded = meta.RunTransaction([&] {
        const auto wrapped = meta.GetAllObjects<db::Meta>(
            db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, old_row_key), {}, 1);
        if (!wrapped) {
            return false;
        }
        if (!wrapped->empty()) {
            db::Meta moved_row = wrapped->front();
            moved_row.vesta_key = new_row_key;
            if (!meta.InsertOrReplaceObject(moved_row, db::kMetaTable)) {
                return false;
            }
        }
        return meta.UpdateRows(db::kUserTable, {{kLocalDbFileColumn, ToUtf8(job->new_db_path)}},
                               UserCondition(job->server_url, job->user_id));
    });
    if (!recorded) {
        fail(QString::fromStdString(meta_error));
        return;
    }
    if (!RemoveDatabaseFiles(job->old_db_path)) {
        // The data lives on in the new file, which the user row names now.
        LogWarning(QStringLiteral("old user db files not all removed"),
                   {{QStringLiteral("path"), job->old_db_path}});
    }
    if (!meta.DeleteObjects(db::kMetaTable,
                            db::Condition::Equal(db::column::kVestaKey, old_row_key))) {
        LogWarning(QStringLiteral("old wrapped key row not removed"));
    }
    meta.Close();
    LogInfo(QStringLiteral("user db relocation finished"),
            {{QStringLiteral("user_id"), job->user_id},
             {QStringLiteral("new_db_path"), job->new_db_path}});
    migration_in_progress_ = false;
    if (!stop_requested_) {
        emit UserDBPathChanged(job->server_url, job->user_id, job->new_db_path);
    }
}

QString GetCoreVersion() {
    return QString::fromStdString(GetVestaVersion());
}

QString GetLogFilePath() {
    return detail::GetLoggerFilePath();
}

void SetLogFilePath(const QString& path) {
    detail::SetLoggerFilePath(path);
}

LogLevel GetLogLevel() {
    switch (detail::GetLoggerMinSeverity()) {
        case detail::LogSeverity::kDebug:
            return LogLevel::Debug;
        case detail::LogSeverity::kWarning:
            return LogLevel::Warning;
        case detail::LogSeverity::kError:
            return LogLevel::Error;
        default:
            return LogLevel::Info;
    }
}

void SetLogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kDebug);
            return;
        case LogLevel::Warning:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kWarning);
            return;
        case LogLevel::Error:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kError);
            return;
        default:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
            return;
    }
}

}  // namespace vesta
