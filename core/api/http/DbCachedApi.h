#pragma once

#include <QJsonObject>
#include <QString>

#include "core/api/http/HttpApi.h"
#include "vesta_core_export.h"

class UserConfigInterface;

namespace vesta {
namespace db {
class Database;
}

// A server call that also knows the user's domain database: base of the cached reads, which
// answer from the local database and, on request, send the endpoint's request.
// Ownership: the database and the configuration are borrowed and must outlive the object.
// Threading: as HttpApi for remote requests; local reads run on the caller's thread.
class VESTA_CORE_EXPORT DbCachedApi : public HttpApi {
    Q_OBJECT
public:
    DbCachedApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                const QString& endpoint, QObject* parent = nullptr);
    ~DbCachedApi() override;

protected:
    // Sends payload through MakeApiCall; the reply comes only through HttpApi's signals.
    virtual void ReadFromRemote(const QJsonObject& payload);

    // The domain database; null when the caller has none open.
    db::Database* DomainDatabase() const { return database_; }

private:
    db::Database* database_ = nullptr;
};

}  // namespace vesta
