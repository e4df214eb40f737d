#pragma once
// Sync updaters of the security domains: DomainChangesUpdater ("/api/domain/syncChanges") merges
// the domains changed since the last sync and replaces each one's visible users;
// DomainListUpdater ("/api/domain/list") merges the same objects without visible users.
// Ownership: the domain database is borrowed (open, never null, outlives the updater); the
//   configuration as in ApiDataUpdater. Threading: the thread that owns the updater (engine).
// A domain still being created locally (a row under a temporary "TMP_D..." code holding the same
//   public key) is taken over under the server's code, keeping its local columns and visible users.
// A server domain whose public key a stored domain of another server code holds is left out (the
//   unique key would delete that domain), with one warning in the core log naming both codes; the
//   rest of the reply is merged as usual.
// Errors: a reply is applied all or nothing; a failing object rolls it back and its notice
//   (a kUpdater... notice, or the record functions' own) is emitted as an error.

#include <QJsonObject>
#include <QString>

#include "common/Notification.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT DomainChangesUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    DomainChangesUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                         QObject* parent = nullptr);

protected:
    bool DoUpdate(const QJsonObject& root) override;
    // One server domain (upsert or deletion) plus its "visibleUsers"; *out says why on false.
    bool MergeDomainObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
};

class VESTA_CORE_EXPORT DomainListUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    DomainListUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                      QObject* parent = nullptr);

protected:
    bool DoUpdate(const QJsonObject& root) override;
    // One server domain (upsert or deletion); "visibleUsers" is not read.
    bool MergeDomainObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
};

}  // namespace vesta
