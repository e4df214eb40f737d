#pragma once
// Sync updaters of the applies ("audits"), which merge each server apply with
// audit::MergeAuditObject: AuditChangesUpdater ("/api/instanceApply/syncChanges") merges the
// applies changed since the last sync, AuditListWhitelistUpdater ("/api/instanceApply/listAudit")
// the per-file rows of one apply type (and domain), AuditListInstanceUpdater
// ("/api/instance/listAudit") the instances of a domain awaiting approval into table "instance".
// Ownership: the domain database is borrowed (open; outlives the updater); the configuration as
//   in ApiDataUpdater. Threading: the thread that owns the updater (engine).
// Errors: a reply is applied all or nothing in one transaction; a failing object rolls it back
//   and its notice (kDbNotInitialized, the merges' kUpdater... notices, or those of the volume
//   binding checks: kLoadInstanceVolumeBindingFailed, kInvalidInstanceVolumePhase,
//   kDeleteInstanceQuarantineFailed) is emitted as an error; the last-sync time then stays where
//   it was.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "common/Notification.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT AuditChangesUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    // No filter: apply type 0, no instance code.
    AuditChangesUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                        QObject* parent = nullptr);
    // The instance code is kept trimmed; a filter is sent (and keyed) only when set.
    AuditChangesUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                        int apply_type, const QString& instance_code, QObject* parent = nullptr);

protected:
    // "/api/instanceApply/syncChanges" [+ "_applyType_<n>"] [+ "_instance_<code>"] +
    // "_last_sync_timestamp".
    QString KeyLastSyncTime() const override;
    // The base payload plus "applyType" (above 0) and "instanceCode" (not empty).
    QJsonObject BuildRequestPayload(const QDateTime& last_sync) const override;
    bool DoUpdate(const QJsonObject& root) override;
    bool MergeAuditObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    int apply_type_;
    QString instance_code_;
};

class VESTA_CORE_EXPORT AuditListInstanceUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    // The domain code is kept trimmed; objects without "domainCode" are stored under it.
    AuditListInstanceUpdater(db::Database* db, UserConfigInterface* config,
                             const QString& server_url, const QString& domain_code,
                             QObject* parent = nullptr);

protected:
    // "/api/instance/listAudit_last_sync_timestamp", or with "_<domain code>" before the suffix.
    QString KeyLastSyncTime() const override;
    // The base payload plus "domainCode" when not empty.
    QJsonObject BuildRequestPayload(const QDateTime& last_sync) const override;
    bool DoUpdate(const QJsonObject& root) override;
    // One server instance (upsert, deletion or skip by the volume-reclaim rule). "expireTime" is
    // not read: expire_at keeps its stored value.
    bool MergeInstanceObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    QString domain_code_;
};

class VESTA_CORE_EXPORT AuditListWhitelistUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    // The domain code is kept trimmed.
    AuditListWhitelistUpdater(db::Database* db, UserConfigInterface* config,
                              const QString& server_url, int apply_type, const QString& domain_code,
                              QObject* parent = nullptr);

protected:
    // "/api/instanceApply/listAudit_applyType_<n>" [+ "_domain_<code>"] + "_last_sync_timestamp".
    QString KeyLastSyncTime() const override;
    // The base payload plus "applyType" (always) and "domainCode" (not empty).
    QJsonObject BuildRequestPayload(const QDateTime& last_sync) const override;
    bool DoUpdate(const QJsonObject& root) override;
    // One per-file row, merged in single-file mode.
    bool MergeAuditObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    int apply_type_;
    QString domain_code_;
};

}  // namespace vesta
