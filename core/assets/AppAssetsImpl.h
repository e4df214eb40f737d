#pragma once
// Application-wide assets over the meta database: the trusted servers, the users known on this
// machine with their database file and stored ciphertext, a small key/value configuration, and
// the relocation of a user's database file (ChangeUserDBPath).
//
// Ownership: owns the meta database object, the database being filled by the running relocation
//   and the relocation's worker thread.
// Threading: every public member runs on the caller's thread and returns when its statement has
//   run. ChangeUserDBPath checks the request on the caller's thread and hands the rest to a worker
//   thread: the derivation of the key (a key derivation takes too long for the GUI thread), the
//   check of the old file with it, the file to fill and the copy; the relocation's refusals from
//   there, its progress, completion and late failure are emitted on that worker thread.
//   Destroying the object during a relocation stops it (between two steps or two tables), waits
//   for the worker, and emits nothing more; the old file stays as it was.
// Errors: the table operations report nothing (failed writes change nothing, failed reads return
//   an empty result). ChangeUserDBPath reports only by UserDBPathChangeFailed (275, 276, 277).
//   No log record carries a key; the key text and the key derived from it are wiped when the
//   relocation ends.
//
// A relocation and the user's session: the session may read and write the old file during the
// whole copy. The rows it changes meanwhile are recorded (core/db/DatabaseMove.h) and copied
// again at the end, while the session's database calls wait for that short moment; then the
// session's database works on the new file. A session that is not in this process is not seen.
//
// A relocation and a kill: the copy is filled under the new path followed by ".relocating" and
// takes the new path's name only when complete and checked, by a rename that replaces nothing;
// the meta database's row "domain_db_relocation:<server_url>:<user_id>" names the relocation
// from its first write to the removal of the old file. Constructing the assets finishes what a
// killed relocation left: with the user row still naming the old file, the new file (recognised
// by its device and inode) and the filling go; with the user row naming the new file, the old
// file goes. Either way the user row names the one complete file.

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/Notification.h"
#include "core/sdk/SdkRecords.h"
#include "vesta_core_export.h"

namespace vesta {

namespace db {
class Database;
}

class AppAssetsImpl : public QObject {
    Q_OBJECT
public:
    // Opens the meta database at `meta_db_path` without a key, registers the application's meta
    // types, creates or completes the tables "meta", "organization" and "user", and finishes
    // the relocations that a killed process left (see above).
    explicit AppAssetsImpl(const QString& meta_db_path, QObject* parent = nullptr);
    // Stops a running relocation (see above), then releases the relocation's database and the
    // meta database.
    ~AppAssetsImpl() override;
    AppAssetsImpl(const AppAssetsImpl&) = delete;
    AppAssetsImpl& operator=(const AppAssetsImpl&) = delete;

    void AddTrustedServer(const QString& server_url, const QString& info);
    QList<TrustedServerInfo> ListTrustedServers();
    void RemoveTrustedServer(const QString& server_url);

    // Keeps one row per (server_url, user_id): the old row is replaced in one transaction. A null
    // ciphertext keeps the old row's ciphertext; the access token is not stored.
    void AddUser(const QString& server_url, const QString& user_id, const QString& access_token,
                 const QString& local_db_file, const QString& ciphertext);
    QList<UserInfo> ListUsers(const QString& server_url);
    void RemoveUser(const QString& server_url, const QString& user_id);
    // Null when the user has no row.
    QString GetUserCiphertext(const QString& server_url, const QString& user_id);
    void UpdateUserCiphertext(const QString& server_url, const QString& user_id,
                              const QString& ciphertext);

    // Null when the key was never set.
    QString GetAppConfig(const QString& key);
    void SetAppConfig(const QString& key, const QString& value);

    // Moves the user's database to `new_db_path` (absolute), keyed with `cipher_key` (empty: both
    // files unencrypted): the new file is keyed with the old file's opening key, derived from
    // `cipher_key` (DomainDbOpeningKey), so that it keeps the old file's salt and a session that
    // opened the old file goes on with the new one. Refusals change nothing on disk or in the meta
    // database. Emitted before the call returns: 277, 275, and 276 when the new path is relative,
    // names the current file, or holds a file already ("new_db_path already exists"), when the
    // old file is missing ("old database not found") or empty ("old database not readable").
    // Emitted by the worker, before it writes anything: 276 when the old file does not open with
    // the key as a user database ("old database not readable"), when no opening key can be
    // derived ("opening key not derived"), when the folder cannot be made ("mkdir failed") or the
    // schema not written. A started relocation reports UserDBPathChangeProgress once per copied
    // table, then UserDBPathChanged, or UserDBPathChangeFailed (276, "migration failed: ...") with
    // the new file removed and the old one and the user row unchanged. At the end the user row
    // names the new file, which holds every row of the old one (row counts per table equal,
    // integrity check passed) and every row the session wrote meanwhile; the wrapped key row of the
    // meta database follows it, and the old file and its companions are gone.
    void ChangeUserDBPath(const QString& server_url, const QString& user_id,
                          const QString& new_db_path, const QString& cipher_key);

    // Called on the worker thread before each table is copied, with the table's name. For tests.
    void SetTableCopyHook(std::function<void(const QString& table)> hook);
    // Called on the worker thread after each step of a relocation, with the step's name
    // ("recorded", "watching", "attached", "copied", "checked", "held", "caught-up", "closed",
    // "renamed", "switched", "old-removed"). For tests.
    void SetRelocationStepHook(std::function<void(const char* step)> hook);
    // The connections the meta database keeps open now (one per thread that used it). For tests.
    std::size_t MetaDbConnectionsForTesting();

signals:
    void UserDBPathChanged(QString server_url, QString user_id, QString new_db_path);
    void UserDBPathChangeFailed(QString server_url, QString user_id, QString new_db_path,
                                vesta::Notification error);
    void UserDBPathChangeProgress(QString server_url, QString user_id, QString new_db_path,
                                  int progress, int total);

private:
    struct Relocation;
    // The steps of ChangeUserDBPath on the caller's thread; each false one has set `reason`.
    bool CheckNewPath(const Relocation& job, QString* reason) const;
    bool CheckOldFile(const Relocation& job, QString* reason) const;
    // The worker: the steps below in order, then the end. Each false step of the first three has
    // set job.refusal, each later one job.error.
    void RunRelocation(const std::shared_ptr<Relocation>& job);
    bool KeyTheCopy(Relocation& job);
    bool CheckOldDatabase(Relocation& job);
    bool CreateFillingDatabase(const std::shared_ptr<Relocation>& job);
    bool RecordPendingRelocation(Relocation& job);
    bool WatchOldDatabase(Relocation& job);
    bool AttachOldDatabase(Relocation& job);
    bool CopyTables(Relocation& job);
    bool CheckCopy(Relocation& job);
    bool SwitchToNewFile(Relocation& job);
    bool CatchUpChangedRows(Relocation& job);
    bool CompareRowCounts(Relocation& job);
    bool CloseFillingDatabase(Relocation& job);
    bool RenameIntoPlace(Relocation& job);
    bool RecordNewPath(Relocation& job);
    void RemoveOldDatabase(Relocation& job);
    void FinishRelocation(Relocation& job);
    void FailRelocation(Relocation& job);
    void EndUnmoved(Relocation& job, const QString& message, const QString& error,
                    const QString& reason);
    void EndRelocation(Relocation& job);
    // Whether the old file opens with job.key as a user database (logged when not).
    bool OldDatabaseReadable(const Relocation& job) const;
    void ReachedStep(const char* step);
    // Ends what killed relocations left (constructor).
    void FinishInterruptedRelocations();
    // Whether any user row names `path` (or the rows cannot be read). On the facade's thread only:
    // meta_db_ keeps a connection for each thread that uses it.
    bool IsUserDatabase(const QString& path);
    // Joins a finished relocation's worker thread.
    void JoinWorker();

    QString meta_db_path_;
    std::unique_ptr<db::Database> meta_db_;
    std::unique_ptr<db::Database> migration_db_;
    std::atomic<bool> migration_in_progress_{false};
    // Set by the destructor: the worker stops between tables and emits nothing more.
    std::atomic<bool> stop_requested_{false};
    std::thread worker_;
    std::mutex hook_mutex_;
    std::function<void(const QString&)> table_copy_hook_;
    std::function<void(const char*)> step_hook_;
};

// The core library's version text ("1.1.4").
VESTA_CORE_EXPORT QString GetCoreVersion();
// The core logger's log file path.
VESTA_CORE_EXPORT QString GetLogFilePath();
VESTA_CORE_EXPORT void SetLogFilePath(const QString& path);
// The core logger's minimum severity; any severity or level outside the four known ones reads
// and writes as Info.
VESTA_CORE_EXPORT LogLevel GetLogLevel();
VESTA_CORE_EXPORT void SetLogLevel(LogLevel level);

}  // namespace vesta
