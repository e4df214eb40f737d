#include "core/api/http/ApiDataUpdater.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTimeZone>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/JsonFields.h"
#include "core/runtime/Logger.h"
#include "core/runtime/UserConfigInterface.h"

namespace vesta {
namespace {

QDateTime FromSeconds(qint64 seconds) {
    // Out of QDateTime's range gives an invalid time, which sorts before every valid one.
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

}  // namespace

ApiDataUpdater::ApiDataUpdater(UserConfigInterface* config, const QString& server_url,
                               const QString& endpoint, QObject* parent)
    : HttpApi(server_url, endpoint, config, parent),
      config_(config),
      server_url_(server_url),
      endpoint_(endpoint) {
    SetRoutineCalls(true);
    // Made here, before any owner connects: owners' Finished handlers already see busy cleared.
    connect(
        this, &HttpApi::ReceiveValidData, this,
        [this](const QJsonObject& root) { HandleValidRoot(root); }, Qt::DirectConnection);
    connect(
        this, &HttpApi::Finished, this, [this] { busy_ = false; }, Qt::DirectConnection);
}

ApiDataUpdater::~ApiDataUpdater() = default;

void ApiDataUpdater::RequestUpdate() {
    if (busy_) {
        return;
    }
    busy_ = true;
    MakeApiCall(BuildRequestPayload(StoredLastSyncTime()));
}

QString ApiDataUpdater::KeyLastSyncTime() const {
    return endpoint_ + QStringLiteral("_last_sync_timestamp");
}

QJsonObject ApiDataUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    QJsonObject payload{{QStringLiteral("pageSize"), -1}};
    if (last_sync.isValid()) {
        payload.insert(QStringLiteral("lastSyncTime"),
                       QString::number(last_sync.toMSecsSinceEpoch() / 1000));
    }
    return payload;
}

QDateTime ApiDataUpdater::StoredLastSyncTime() const {
    if (config_ == nullptr) {
        return {};
    }
    bool ok = false;
    const qint64 seconds = config_->GetUserConfig(KeyLastSyncTime()).toLongLong(&ok, 10);
    return ok ? FromSeconds(seconds) : QDateTime();
}

void ApiDataUpdater::HandleValidRoot(const QJsonObject& root) {
    const std::optional<std::uint64_t> server_seconds =
        ParseUInt64Value(root.value(QLatin1String("serverTime")));
    if (!server_seconds) {
        EmitError(Notification::kInvalidServerTime, {{QStringLiteral("api"), endpoint_}});
        return;
    }
    const QDateTime server_time =
        *server_seconds > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
            ? QDateTime()
            : FromSeconds(static_cast<qint64>(*server_seconds));
    const QDateTime stored = StoredLastSyncTime();
    const bool later = server_time.isValid() && (!stored.isValid() || server_time > stored);
    if (!later) {
        return;  // nothing new since the last merge: the reply's data are not looked at
    }
    if (!DoUpdate(root)) {
        return;
    }
    if (config_ != nullptr) {
        config_->SetUserConfig(KeyLastSyncTime(), QString::number(server_time.toSecsSinceEpoch()));
    }
    // The one line of a pass, and only of a pass that brought something: a pass that brings
    // nothing writes nothing at INFO.
    const qint64 records = root.value(QLatin1String("data")).toArray().size();
    if (records > 0) {
        LogInfo(QStringLiteral("sync merged"),
                {{QStringLiteral("endpoint"), endpoint_}, {QStringLiteral("records"), records}});
    }
}

}  // namespace vesta
