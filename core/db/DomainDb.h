#pragma once
// The per-user domain database: opens the file with its cipher key, records every database
// error in the core log, creates or completes the tables, and keeps the stored schema version
// current through migration steps (DBMigrator, selected and run by DBMigratorBuilder).
// Ownership: DomainDb owns its Database object; Database() hands out a non-owning pointer that
//   stays valid until ReleaseDatabase (destructor or a failed Initialize).
// Threading: Database() may be called from the GUI and engine threads at once; initialisation
//   and release are serialised by a lock, the ready path takes none. The destructor must not run
//   while another thread uses the database. Migrators emit on the thread running the migration.
// Errors: Initialize returns false (logged: "CreateDomainDbSchema failed" / "DomainDb migration
//   failed"); callers turn it into kDbNotInitialized. Every database error is logged as
//   kDomainDbError. A keyed database whose key has gone (it is let go once the database is open)
//   is never opened again: the open is refused with kDomainDbKeyMissingForEncryptedDb {path},
//   emitted after the lock is released, and nothing is written.

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Notification.h"
#include "common/Version.h"
#include "core/db/Database.h"
#include "core/runtime/ActiveNotify.h"
#include "vesta_core_export.h"

namespace vesta::db {

// The schema version this build writes.
Version CurrentDbVersion();
// The `meta` key of the stored version: the 32 raw bytes of Hash256("last_access_db_version").
const std::string& LastAccessDbVersionKey();

class VESTA_CORE_EXPORT DomainDb : public ActiveNotify {
    Q_OBJECT
public:
    // Stores path and key (empty key: no encryption); touches no file. The stored key is wiped
    // once the database is open (the Database object keeps what it needs) or by the destructor.
    DomainDb(const QString& path, const QString& key, QObject* parent = nullptr);
    ~DomainDb() override;

    // True when the database is open and its schema and version row are current.
    [[nodiscard]] bool Initialize();
    // Initialises first when not ready; the open database, or null when not ready.
    db::Database* Database();
    bool IsReady() const;
    // The stored schema version when ready, else 0.0.0 (nothing is opened).
    Version GetLastAccessDbVersion();

private:
    friend void ReleaseDomainDbForTesting(DomainDb& domain_db);

    enum class Opening { kOpen, kFailed, kKeyGone };
    // Emits the refusal of a key that has gone; true when open.
    bool Report(Opening opening);
    Opening InitializeLocked();
    void ReleaseDatabase();
    void ReleaseDatabaseLocked();

    QString path_;
    QString key_;
    bool keyed_ = false;  // opened with a key: without it, it is not opened again
    std::unique_ptr<db::Database> database_;
    std::atomic<bool> ready_{false};
    std::atomic<db::Database*> published_{
        nullptr};       // database_ while ready, for the lock-free path
    std::mutex mutex_;  // serialises Initialize and ReleaseDatabase
};

// One schema step from an old to a new version. The base steps change nothing and report
// MigrationStarted then MigrationFinished; a real step overrides them and, when it fails,
// emits MigrationFailed with a notice and returns false.
class VESTA_CORE_EXPORT DBMigrator : public ActiveNotify {
    Q_OBJECT
public:
    DBMigrator(const Version& old_version, const Version& new_version, QObject* parent = nullptr);
    const Version& OldVersion() const { return old_version_; }
    const Version& NewVersion() const { return new_version_; }

public slots:
    virtual bool MigrateMetaDb(vesta::db::Database& database);
    virtual bool MigrateDomainDb(vesta::db::Database& database);

signals:
    void MigrationStarted(vesta::Version old_version, vesta::Version new_version);
    void MigrationFinished(vesta::Version old_version, vesta::Version new_version);
    void MigrationFailed(vesta::Version old_version, vesta::Version new_version,
                         vesta::Notification reason);

private:
    Version old_version_;
    Version new_version_;
};

// Selects the steps between a stored and a current version, runs them in order, and reads and
// writes the stored version row. Relays the selected steps' signals as its own.
class VESTA_CORE_EXPORT DBMigratorBuilder : public ActiveNotify {
    Q_OBJECT
public:
    DBMigratorBuilder() : DBMigratorBuilder(nullptr) {}
    explicit DBMigratorBuilder(QObject* parent);

    // Keeps candidates with old >= stored and new <= current, sorted by old version.
    void BuildMigrators(const std::vector<std::shared_ptr<DBMigrator>>& candidates,
                        const Version& stored, const Version& current);
    bool HasMigrators() const { return !migrators_.empty(); }
    // Runs each selected step; stops at the first false. Always emits AllMigrationStarted
    // and AllMigrationFinished once.
    bool MigrateDomainDb(db::Database& database);
    bool MigrateMetaDb(db::Database& database);
    // 0.0.0 when the row is missing, unreadable or not a version.
    Version GetLastAccessDbVersion(db::Database& database);
    // Insert-or-replace of the version row; the outcome is not reported.
    void SetLastAccessDbVersion(db::Database& database, const Version& version);

signals:
    void AllMigrationStarted();
    void AllMigrationFinished();
    void MigrationStarted(vesta::Version old_version, vesta::Version new_version);
    void MigrationFinished(vesta::Version old_version, vesta::Version new_version);
    void MigrationFailed(vesta::Version old_version, vesta::Version new_version,
                         vesta::Notification reason);

private:
    std::vector<std::shared_ptr<DBMigrator>> migrators_;
};

}  // namespace vesta::db
