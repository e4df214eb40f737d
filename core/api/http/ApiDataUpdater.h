#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "core/api/http/HttpApi.h"
#include "vesta_core_export.h"

class UserConfigInterface;

namespace vesta {

// One incremental sync step against one endpoint: asks for the changes since the server time of
// its last successful merge (a setting of the user configuration), lets the concrete class merge
// the reply (DoUpdate), and moves the stored time forward only when the merge succeeded.
// Ownership: long-lived and reused for every pass; the configuration is borrowed and must outlive
// it. Threading: one thread (the engine thread), like HttpApi; the busy flag is a plain bool.
// Errors: call failures arrive as HttpApi's notices, a reply without a usable "serverTime" as
// kInvalidServerTime; a failed merge reports its own notice. None of them moves the time.
class VESTA_CORE_EXPORT ApiDataUpdater : public HttpApi {
    Q_OBJECT
public:
    ApiDataUpdater(UserConfigInterface* config, const QString& server_url, const QString& endpoint,
                   QObject* parent = nullptr);
    ~ApiDataUpdater() override;

    // Sends one sync request unless one is still in flight (then does nothing: the pending call
    // ends with its own Finished). Busy is cleared before any other Finished handler runs.
    virtual void RequestUpdate();

protected:
    // The setting holding the last-sync time: endpoint + "_last_sync_timestamp".
    virtual QString KeyLastSyncTime() const;
    // {"pageSize": -1} plus, when last_sync is valid, "lastSyncTime" as decimal seconds text.
    virtual QJsonObject BuildRequestPayload(const QDateTime& last_sync) const;
    // Runs inside the reply handling, before Finished: checks "serverTime", and when it is later
    // than the stored time and DoUpdate(root) succeeds, stores it.
    virtual void HandleValidRoot(const QJsonObject& root);
    // Merges the reply into the local database; true on success. On failure the implementation
    // emits its own notice.
    virtual bool DoUpdate(const QJsonObject& root) = 0;

    // The stored last-sync time; invalid when absent, empty or not a signed 64-bit number.
    QDateTime StoredLastSyncTime() const;

private:
    UserConfigInterface* config_ = nullptr;
    QString server_url_;
    QString endpoint_;
    bool busy_ = false;
};

}  // namespace vesta
