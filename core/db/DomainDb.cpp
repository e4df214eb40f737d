/*
 * Opens a database on first demand and brings its schema and version row up to date before handing
 * it out. The first caller does the work under a mutex: key, error trace, schema, version check,
 * migration steps, then publication through two atomics that later callers read without the lock.
 * A failed attempt releases the database and keeps the key, so a later call can try again. The
 * migration builder filters, sorts and runs the steps, and also reads and writes the version row.
 */
#include "core/db/DomainDb.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <sstream>

#include "common/Helpers.h"
#include "core/crypto/Hash256.h"
#include "core/crypto/Wipe.h"
#include "core/db/DomainRecords.h"
#include "core/runtime/Logger.h"

namespace vesta::db {

// Raising this sends files that store a lower version through the migration branch of
// InitializeLocked.
Version CurrentDbVersion() {
    return Version(1, 1, 4);
}

// Hashed once, on first use. With a different text the row of an existing file would no longer be
// found, and the file would be treated as one without a version.
const std::string& LastAccessDbVersionKey() {
    static const std::string key = Hash256(std::string("last_access_db_version"));
    return key;
}

// ---------------------------------------------------------------------------------------------
// DomainDb

DomainDb::DomainDb(const QString& path, const QString& key, QObject* parent)
    : ActiveNotify(parent), path_(path), key_(key), keyed_(!key.isEmpty()) {}

// The wipe here covers a key that was never used or whose opening failed; a successful opening has
// wiped it already.
DomainDb::~DomainDb() {
    ReleaseDatabase();
    crypto::WipeText(key_);
}

bool DomainDb::Initialize() {
    Opening opening = Opening::kFailed;
    {
        std::lock_guard lock(mutex_);
        opening = InitializeLocked();
    }
    return Report(opening);
}

db::Database* DomainDb::Database() {
    // ready_ is set after published_, so a reader that sees true finds the pointer too. A release
    // between the two loads yields null.
    if (ready_.load(std::memory_order_acquire)) {
        return published_.load(std::memory_order_acquire);
    }
    Opening opening = Opening::kFailed;
    db::Database* database = nullptr;
    {
        std::lock_guard lock(mutex_);
        opening = InitializeLocked();
        // Read under the same lock as the opening, so the pointer belongs to that result.
        database = database_.get();
    }
    return Report(opening) ? database : nullptr;
}

bool DomainDb::Report(Opening opening) {
    // Outside the lock: a receiver may come back to this object.
    if (opening == Opening::kKeyGone) {
        EmitError(Notification::kDomainDbKeyMissingForEncryptedDb, {{"path", path_}});
    }
    return opening == Opening::kOpen;
}

bool DomainDb::IsReady() const {
    return ready_.load(std::memory_order_acquire);
}

Version DomainDb::GetLastAccessDbVersion() {
    db::Database* database = IsReady() ? published_.load(std::memory_order_acquire) : nullptr;
    if (database == nullptr) {
        return Version();
    }
    DBMigratorBuilder builder;
    return builder.GetLastAccessDbVersion(*database);
}

DomainDb::Opening DomainDb::InitializeLocked() {
    // Checked again under the lock: another thread may have finished the opening while this one
    // waited.
    if (ready_.load(std::memory_order_acquire)) {
        return Opening::kOpen;
    }
    if (keyed_ && key_.isEmpty()) {
        // Without its key the file would be opened, or a missing one created, unencrypted.
        LogError("DomainDb key already released, refusing to open without it", {{"path", path_}});
        return Opening::kKeyGone;
    }
    // A folder that cannot be made shows up as a failure to create the schema below.
    const QString folder = QFileInfo(path_).absolutePath();
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
    }

    // Takes down the published pointer before database_ is replaced, so the lock-free path cannot
    // hand out the old object.
    ReleaseDatabaseLocked();
    database_ = std::make_unique<db::Database>(path_.toUtf8().toStdString());
    if (!key_.isEmpty()) {
        // The credential text's UTF-8 bytes, as they are (the Base64 text is not decoded).
        QByteArray bytes = key_.toUtf8();
        database_->SetCipherKey(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 4096);
        crypto::WipeBytes(bytes);
    }
    // Set before the schema call so that its errors are logged too. The lambda captures nothing
    // and so does not depend on this object's lifetime.
    database_->SetErrorTrace([](const DatabaseError& e) {
        const Notification notice(Notification::kDomainDbError, Notification::kError,
                                  {{"code", QString::fromStdString(e.code_name)},
                                   {"msg", QString::fromStdString(e.message)},
                                   {"path", QString::fromStdString(e.path)},
                                   {"sql", QString::fromStdString(e.sql)}});
        LogNotification("DomainDb error.", notice);
    });

    if (!CreateDomainDbSchema(*database_)) {
        LogError("CreateDomainDbSchema failed", {{"path", path_}});
        ReleaseDatabaseLocked();
        return Opening::kFailed;
    }

    const Version current = CurrentDbVersion();
    DBMigratorBuilder builder;
    const Version stored = builder.GetLastAccessDbVersion(*database_);
    // Version() means no readable version row: the file is stamped as current and no step runs. A
    // stored version above the current one takes neither branch, so the file opens and its row
    // stays as it is.
    if (stored == Version()) {
        builder.SetLastAccessDbVersion(*database_, current);
    } else if (stored < current) {
        // This build has no schema steps; a later schema change adds its steps here.
        const std::vector<std::shared_ptr<DBMigrator>> steps;
        builder.BuildMigrators(steps, stored, current);
        // With no steps selected this succeeds at once, so a file at 1.1.3 just gets its row set
        // to 1.1.4.
        if (!builder.MigrateDomainDb(*database_)) {
            LogError("DomainDb migration failed", {{"path", path_}});
            ReleaseDatabaseLocked();
            return Opening::kFailed;
        }
        // Written only after every step has succeeded; after a failure the old version stays, and
        // the next attempt selects its steps from there.
        builder.SetLastAccessDbVersion(*database_, current);
    }

    // Open with its key checked: the database object keeps what its connections need, and this
    // copy of the key goes (only a failed start is retried; once released, it is not reopened).
    crypto::WipeText(key_);
    // The pointer goes out before the flag. In the other order a reader could see ready_ true and
    // still load null.
    published_.store(database_.get(), std::memory_order_release);
    ready_.store(true, std::memory_order_release);
    return Opening::kOpen;
}

void ReleaseDomainDbForTesting(DomainDb& domain_db) {
    domain_db.ReleaseDatabase();
}

void DomainDb::ReleaseDatabase() {
    std::lock_guard lock(mutex_);
    ReleaseDatabaseLocked();
}

// The caller holds mutex_. The flag falls first, which sends new callers to the lock, and the
// trace is detached before the closing. Pointers handed out earlier are invalid after the reset.
void DomainDb::ReleaseDatabaseLocked() {
    ready_.store(false, std::memory_order_release);
    published_.store(nullptr, std::memory_order_release);
    if (database_) {
        database_->SetErrorTrace({});
        database_->Close();
        database_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// DBMigrator

DBMigrator::DBMigrator(const Version& old_version, const Version& new_version, QObject* parent)
    : ActiveNotify(parent), old_version_(old_version), new_version_(new_version) {}

bool DBMigrator::MigrateMetaDb(db::Database& /*database*/) {
    emit MigrationStarted(old_version_, new_version_);
    emit MigrationFinished(old_version_, new_version_);
    return true;
}

bool DBMigrator::MigrateDomainDb(db::Database& /*database*/) {
    emit MigrationStarted(old_version_, new_version_);
    emit MigrationFinished(old_version_, new_version_);
    return true;
}

// ---------------------------------------------------------------------------------------------
// DBMigratorBuilder

DBMigratorBuilder::DBMigratorBuilder(QObject* parent) : ActiveNotify(parent) {}

void DBMigratorBuilder::BuildMigrators(const std::vector<std::shared_ptr<DBMigrator>>& candidates,
                                       const Version& stored, const Version& current) {
    migrators_.clear();
    for (const auto& step : candidates) {
        if (!step || step->OldVersion() < stored || step->NewVersion() > current) {
            continue;
        }
        migrators_.push_back(step);
        connect(step.get(), &DBMigrator::MigrationStarted, this,
                &DBMigratorBuilder::MigrationStarted);
        connect(step.get(), &DBMigrator::MigrationFinished, this,
                &DBMigratorBuilder::MigrationFinished);
        connect(step.get(), &DBMigrator::MigrationFailed, this,
                &DBMigratorBuilder::MigrationFailed);
    }
    // Each step builds on the one before it. The order of two steps with the same old version is
    // unspecified, since std::sort is not stable.
    std::sort(migrators_.begin(), migrators_.end(),
              [](const auto& a, const auto& b) { return a->OldVersion() < b->OldVersion(); });
}

// Steps that ran before a failing one are not undone here. AllMigrationFinished follows a failure
// as well, so only the return value tells the outcome.
bool DBMigratorBuilder::MigrateDomainDb(db::Database& database) {
    emit AllMigrationStarted();
    for (const auto& step : migrators_) {
        if (!step->MigrateDomainDb(database)) {
            emit AllMigrationFinished();
            return false;
        }
    }
    emit AllMigrationFinished();
    return true;
}

bool DBMigratorBuilder::MigrateMetaDb(db::Database& database) {
    emit AllMigrationStarted();
    for (const auto& step : migrators_) {
        if (!step->MigrateMetaDb(database)) {
            emit AllMigrationFinished();
            return false;
        }
    }
    emit AllMigrationFinished();
    return true;
}

Version DBMigratorBuilder::GetLastAccessDbVersion(db::Database& database) {
    auto rows = database.GetAllObjects<Meta>(
        kMetaTable, Condition::Equal(column::kVestaKey, LastAccessDbVersionKey()));
    // A failed query and a missing row give the same answer, so the caller cannot tell them apart.
    if (!rows || rows->empty()) {
        return Version();
    }
    Version version;
    try {
        std::istringstream in(ToString(rows->front().vesta_value));
        in >> version;
    } catch (const std::exception&) {
        return Version();
    }
    return version;
}

// Stores the version as text in a blob, the form GetLastAccessDbVersion parses back.
void DBMigratorBuilder::SetLastAccessDbVersion(db::Database& database, const Version& version) {
    Meta row;
    row.vesta_key = LastAccessDbVersionKey();
    row.vesta_value = ToBlob(ToString(version));
    (void)database.InsertOrReplaceObject(row, kMetaTable);
}

}  // namespace vesta::db
