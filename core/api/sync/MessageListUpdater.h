#pragma once
// Sync updater of the signed-in user's messages ("/api/message/list") into table "message", and
// the source of the approval results the service announces in them: after a reply has been
// committed, AuditResultsReceived carries one scope per kind and apply code found in its objects.
// Ownership: the domain database is borrowed (outlives the updater); the configuration as in
//   ApiDataUpdater. Threading: the thread that owns the updater (engine); the signal is emitted
//   synchronously on it, before the base stores the new last-sync time.
// Errors: a reply is applied all or nothing; a failing object rolls it back, its notice (a
//   kUpdater... notice) is emitted as an error and no scope is emitted.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "common/Notification.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/audit/AuditApprovalScope.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT MessageListUpdater : public ApiDataUpdater {
    Q_OBJECT
public:
    // recipient: the user whose messages these are (kept trimmed). message_type: sent and stored
    // as the type when above 0, else 0 (not sent). read_filter: 0 or 1 is sent as "isRead",
    // anything else is -1 (not sent).
    MessageListUpdater(db::Database* db, UserConfigInterface* config, const QString& server_url,
                       const QString& recipient, int message_type, int read_filter,
                       QObject* parent = nullptr);

signals:
    void AuditResultsReceived(const QList<vesta::AuditApprovalScope>& scopes);

protected:
    // "/api/message/list" [+ "_messageType_<type>"] [+ "_isRead_<filter>"] +
    // "_last_sync_timestamp".
    QString KeyLastSyncTime() const override;
    // The base payload plus "messageType" and "isRead" when their filters are set.
    QJsonObject BuildRequestPayload(const QDateTime& last_sync) const override;
    bool DoUpdate(const QJsonObject& root) override;
    // One server message (upsert or deletion); *out says why on false.
    bool MergeMessageObject(const QJsonObject& object, Notification* out);

private:
    // The approval scopes announced by the objects of one reply, in order, one per kind and
    // apply code.
    QList<AuditApprovalScope> CollectAuditResultScopes(const QJsonArray& data) const;
    // The id for a new message: NextMessageId's rule. Inside DoUpdate's transaction the largest
    // id is looked up once (again after a deletion) and then kept as rows are written.
    std::uint64_t NewMessageId(Notification* out);

    db::Database* db_;
    QString recipient_;
    int message_type_;
    int read_filter_;
    bool counting_ids_ = false;                // true while DoUpdate merges a reply
    std::optional<std::uint64_t> largest_id_;  // largest stored id, when known in that reply
};

// The id for a new message row: the largest stored id plus 1 (unsigned), at least 1. Counts rows
// written earlier in the caller's transaction. 0 with kUpdaterLoadMessageFailed in *out when the
// table cannot be read.
VESTA_CORE_EXPORT std::uint64_t NextMessageId(db::Database* db, Notification* out);

}  // namespace vesta
