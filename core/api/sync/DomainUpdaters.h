#pragma once
// Sync updaters of the security domains: DomainChangesUpdater ("/api/domain/syncChanges") merges
// the domains changed since the last sync and replaces each one's visible users;
// DomainListUpdater ("/api/domain/list") merges the same objects without visible users.
// Ownership: the domain database is borrowed (open, never null, outlives the updater); the
//   configuration as in ApiDataUpdater. Threading: the thread that owns the updater (engine).
// A domain still being created locally (a row under a temporary "TMP_D..." code holding the same
//   public key) is taken over under the server's code, keeping its local columns and visible users;
//   a server domain of another creator with that key is left out.
// Two server domains of different codes with one public key cannot both be stored (the key is
//   unique). Whatever the order they arrive in, a domain the signed-in user created is the one
//   stored: a stored domain of another creator holding its key is removed with its visible users.
//   Between any other two the stored one stays and the arriving one is left out. Either way one
//   warning in the core log names both codes; the rest of the reply is merged as usual.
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
    // `user_id` is the signed-in user's: a domain that user created keeps its public key against
    // a stored domain of another creator (without it, no domain counts as the user's).
    DomainChangesUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                         const QString& user_id, QObject* parent = nullptr);

protected:
    bool DoUpdate(const QJsonObject& root) override;
    // One server domain (upsert or deletion) plus its "visibleUsers"; *out says why on false.
    bool MergeDomainObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    QString user_id_;  // trimmed; empty: no domain counts as the user's
};

class VESTA_CORE_EXPORT DomainListUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    DomainListUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                      QObject* parent = nullptr);
    // `user_id` is the signed-in user's: a domain that user created keeps its public key against
    // a stored domain of another creator (without it, no domain counts as the user's).
    DomainListUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                      const QString& user_id, QObject* parent = nullptr);

protected:
    bool DoUpdate(const QJsonObject& root) override;
    // One server domain (upsert or deletion); "visibleUsers" is not read.
    bool MergeDomainObject(const QJsonObject& object, Notification* out);

private:
    db::Database* db_;
    QString user_id_;  // trimmed; empty: no domain counts as the user's
};

}  // namespace vesta
