#pragma once
// Sync updaters of the security instances: InstanceChangesUpdater ("/api/instance/syncChanges")
// merges the instances changed since the last sync; InstanceListUpdater ("/api/instance/list")
// those of one domain, with a last-sync time per domain. Both tie the server's view to the local
// volume binding: a server deletion quarantines the instance's volume before the row goes, and
// a server update is skipped while the binding is in "reclaim_pending". A server "extra" text
// replaces the local one with the two members only this client writes ("keelson_domain_id",
// "forwarded_skey") carried over from the local text.
// Ownership: the domain database is borrowed (open, never null, outlives the updater).
// Threading: the thread that owns the updater (engine). Errors: a reply is applied all or
//   nothing; a failing object rolls it back and its notice is emitted as an error.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <string>

#include "common/Notification.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT InstanceChangesUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    InstanceChangesUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                           QObject* parent = nullptr);

protected:
    bool DoUpdate(const QJsonObject& root) override;
    // One server instance; true when applied or skipped by the ignore rule.
    bool MergeInstanceObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
};

class VESTA_CORE_EXPORT InstanceListUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    // The domain code is kept trimmed; objects without "domainCode" are stored under it.
    InstanceListUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                        const QString& domain_code, QObject* parent = nullptr);

protected:
    // "/api/instance/list_<domain code>_last_sync_timestamp".
    QString KeyLastSyncTime() const override;
    // The base payload plus "domainCode" (also when empty).
    QJsonObject BuildRequestPayload(const QDateTime& last_sync) const override;
    bool DoUpdate(const QJsonObject& root) override;
    bool MergeInstanceObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    QString domain_code_;
};

// Removes the instance row of a server-side deletion, first handing its volume to the reclaim
// pass (binding set to "reclaim_pending") or dropping a binding that names no volume. Runs inside
// the caller's transaction. False with kUpdaterDeleteInstanceFailed (null database, empty code,
// row read or delete) or kDeleteInstanceQuarantineFailed {volume_id} (binding read, row and
// binding naming different volumes, binding change).
VESTA_CORE_EXPORT bool DeleteRemoteInstanceWithVolumeQuarantine(db::Database* db,
                                                                const std::string& instance_code,
                                                                Notification* out);

// Whether a server upsert of the instance must be skipped: exactly when its volume binding is in
// "reclaim_pending". True when decided (*ignore then holds the answer); false with
// kUpdaterDeleteInstanceFailed (null database or ignore pointer, empty code),
// kLoadInstanceVolumeBindingFailed (binding read) or kInvalidInstanceVolumePhase {phase} (unknown
// phase text).
VESTA_CORE_EXPORT bool ShouldIgnoreRemoteInstanceUpsert(db::Database* db,
                                                        const std::string& instance_code,
                                                        bool* ignore, Notification* out);

}  // namespace vesta
