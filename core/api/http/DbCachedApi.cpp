/*
 * Pairs an HttpApi with a borrowed database pointer, so that subclasses can read locally and send
 * their endpoint's request through one object.
 */
#include "core/api/http/DbCachedApi.h"

namespace vesta {

DbCachedApi::DbCachedApi(db::Database* database, UserConfigInterface* config,
                         const QString& server_url, const QString& endpoint, QObject* parent)
    : HttpApi(server_url, endpoint, config, parent), database_(database) {}

DbCachedApi::~DbCachedApi() = default;

void DbCachedApi::ReadFromRemote(const QJsonObject& payload) {
    MakeApiCall(payload);
}

}  // namespace vesta
