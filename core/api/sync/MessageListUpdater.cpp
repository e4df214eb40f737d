/*
 * Merges the message objects of one reply into table "message" and then announces the approval
 * results they carry. DoUpdate checks the reply, has sync::MergeDataArray run MergeMessageObject
 * on each object in one transaction, and scans the same objects for scopes once that has
 * committed. counting_ids_ and largest_id_ link DoUpdate, MergeMessageObject and NewMessageId and
 * hold a meaning only during that transaction. The filters kept by the constructor shape both the
 * request and the key of the last-sync time.
 */
#include "core/api/sync/MessageListUpdater.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <algorithm>
#include <optional>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/api/sync/SyncMerge.h"
#include "core/db/DomainRecords.h"

namespace vesta {

namespace {

constexpr char kMessageListEndpoint[] = "/api/message/list";
constexpr char kWhitelistEventPrefix[] = "MSG_ADD_PROCESS_WHITELIST";
constexpr char kExportEventPrefix[] = "MSG_EXPORT_FILE";

// "extInfo" as an object: an object as is, a string holding the JSON text of an object, else
// empty.
QJsonObject ExtInfoOf(const QJsonObject& object) {
    const QJsonValue ext = object.value(QLatin1String("extInfo"));
    if (ext.isObject()) {
        return ext.toObject();
    }
    if (ext.isString()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(ext.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            return doc.object();
        }
    }
    // Text that does not parse, or parses to an array, ends here too. The empty object has no
    // event, so CollectAuditResultScopes passes the message over.
    return {};
}

// A member that is missing or not a string gives an empty text; a number is not converted.
QString TrimmedText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString().trimmed() : QString();
}

// Ids are unsigned but stored with their bits in SQLite's signed integer, so those from 2^63 up
// read as negative: the unsigned largest is the largest negative one when there is any, else the
// largest of all. Both are looked up on the primary key. 0 for an empty table.
std::optional<std::uint64_t> LargestMessageId(db::Database* db) {
    // With ids 5 and 2^63 + 2 stored, the second reads back as a negative number. The first query
    // finds it and the cast restores 2^63 + 2; the plain MAX alone would answer 5.
    for (const char* sql : {"SELECT MAX(\"id\") FROM \"message\" WHERE \"id\" < 0",
                            "SELECT MAX(\"id\") FROM \"message\""}) {
        const std::optional<db::ValueRows> rows = db->Query(sql);
        if (!rows || rows->size() != 1 || rows->front().size() != 1) {
            return std::nullopt;
        }
        const db::Value& largest = rows->front().front();
        // MAX over no rows is NULL, not an integer: the loop then moves on to the second query,
        // and after that to the 0 below.
        if (largest.IsInteger()) {
            return static_cast<std::uint64_t>(largest.Integer());
        }
    }
    return 0;
}

// The id after `largest`: plus 1, wrapping like the unsigned sum, and at least 1.
std::uint64_t FollowingMessageId(std::uint64_t largest) {
    // 0 gives 1 and 41 gives 42. The largest 64-bit value wraps to 0 and is raised to 1, because
    // callers take 0 for a failure.
    return std::max<std::uint64_t>(largest + 1, 1);
}

}  // namespace

std::uint64_t NextMessageId(db::Database* db, Notification* out) {
    if (db == nullptr) {
        Fail(out, Notification::kUpdaterLoadMessageFailed);
        return 0;
    }
    const std::optional<std::uint64_t> largest = LargestMessageId(db);
    if (!largest) {
        Fail(out, Notification::kUpdaterLoadMessageFailed);
        return 0;
    }
    return FollowingMessageId(*largest);
}

// The filters are brought into range once, here: message_type_ is 0 or above and read_filter_ is
// -1, 0 or 1. A type of -3 becomes 0 and a filter of 2 becomes -1.
MessageListUpdater::MessageListUpdater(db::Database* db, UserConfigInterface* config,
                                       const QString& server_url, const QString& recipient,
                                       int message_type, int read_filter, QObject* parent)
    : ApiDataUpdater(config, server_url, QString::fromLatin1(kMessageListEndpoint), parent),
      db_(db),
      recipient_(recipient.trimmed()),
      message_type_(message_type < 1 ? 0 : message_type),
      read_filter_(read_filter == 0 || read_filter == 1 ? read_filter : -1) {}

// Type 2 with filter 0 gives "/api/message/list_messageType_2_isRead_0_last_sync_timestamp". The
// conditions must match those of BuildRequestPayload, or the sync time of one filtered list would
// be applied to another.
QString MessageListUpdater::KeyLastSyncTime() const {
    QString key = QString::fromLatin1(kMessageListEndpoint);
    if (message_type_ > 0) {
        key += QStringLiteral("_messageType_%1").arg(message_type_);
    }
    if (read_filter_ == 0 || read_filter_ == 1) {
        key += QStringLiteral("_isRead_%1").arg(read_filter_);
    }
    return key + QStringLiteral("_last_sync_timestamp");
}

QJsonObject MessageListUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    QJsonObject payload = ApiDataUpdater::BuildRequestPayload(last_sync);
    if (message_type_ > 0) {
        payload.insert(QStringLiteral("messageType"), message_type_);
    }
    if (read_filter_ == 0 || read_filter_ == 1) {
        payload.insert(QStringLiteral("isRead"), read_filter_);
    }
    return payload;
}

bool MessageListUpdater::DoUpdate(const QJsonObject& root) {
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isArray()) {
        EmitError(Notification::kUpdaterInvalidDataArray);
        return false;
    }
    if (db_ == nullptr) {
        EmitError(Notification::kUpdaterLoadMessageFailed);
        return false;
    }
    const QJsonArray objects = data.toArray();
    Notification failure;
    // New ids of this reply are counted on from one look-up of the largest stored id.
    counting_ids_ = true;
    // Left empty on purpose: the look-up waits for the first new message, so a reply that only
    // updates stored rows does without it.
    largest_id_.reset();
    const bool merged = sync::MergeDataArray(
        db_, objects,
        [this](const QJsonObject& object, Notification* out) {
            return MergeMessageObject(object, out);
        },
        &failure);
    // Cleared on success and failure alike. After a rollback the kept id would count rows that are
    // no longer there.
    counting_ids_ = false;
    largest_id_.reset();
    if (!merged) {
        Emit(failure);
        return false;
    }
    // Reached only after the commit, so a receiver that reads the database finds the merged rows.
    // Objects flagged as deleted are scanned as well.
    const QList<AuditApprovalScope> scopes = CollectAuditResultScopes(objects);
    if (!scopes.isEmpty()) {
        emit AuditResultsReceived(scopes);
    }
    return true;
}

// The code and the deletion flag are read first, because a deletion needs no other field; the
// content, read state and creation time are required for an upsert only. A false return makes
// MergeDataArray roll back the whole reply.
bool MessageListUpdater::MergeMessageObject(const QJsonObject& object, Notification* out) {
    if (db_ == nullptr) {
        return Fail(out, Notification::kUpdaterLoadMessageFailed);
    }
    QString code;
    if (!GetRequiredString(object, "messageCode", &code, out)) {
        return false;
    }
    bool deleted = false;
    if (object.contains(QLatin1String("isDeleted"))) {
        const std::optional<int> flag = ParseIntValue(object.value(QLatin1String("isDeleted")));
        if (!flag) {
            return Fail(out, InvalidFieldValueNotification("isDeleted"));
        }
        // Only 1 deletes; 0, 2 or another integer goes on as an upsert.
        deleted = *flag == 1;
    }
    const auto where = db::Condition::Equal(db::column::kMessageCode, Utf8(code));
    const auto rows = db_->GetAllObjects<db::Message>(db::kMessageTable, where);
    if (!rows) {
        return Fail(out, Notification::kUpdaterLoadMessageFailed);
    }
    if (deleted) {
        if (!db_->DeleteObjects(db::kMessageTable, where)) {
            return Fail(out, Notification::kUpdaterDeleteMessageFailed);
        }
        if (!rows->empty()) {
            // The largest id may have gone; the next new message looks it up again.
            largest_id_.reset();
        }
        return true;
    }

    QString content;
    int is_read = 0;
    QString create_text;
    if (!GetRequiredString(object, "message", &content, out) ||
        !GetRequiredInt(object, "isRead", &is_read, out) ||
        !GetRequiredString(object, "createTime", &create_text, out)) {
        return false;
    }
    const std::optional<std::uint64_t> created = ParseDateTimeString(create_text);
    if (!created) {
        return Fail(out, InvalidFieldValueNotification("createTime"));
    }

    // A stored row is the starting point, so it keeps its id and the write below replaces it
    // instead of adding a second row.
    db::Message record;
    if (!rows->empty()) {
        record = rows->front();
    } else {
        record.id = NewMessageId(out);
        if (record.id == 0) {
            return false;
        }
    }
    record.recipient = Utf8(recipient_);
    record.message_code = Utf8(code);
    record.content = Utf8(content);
    // The type comes from the filter of this updater, not from the object, and is 0 when no type
    // was asked for.
    record.type = static_cast<std::uint32_t>(message_type_);
    record.time = *created;
    record.created_at = *created;
    // A negative read state is stored as 0; -1 gives 0 and 2 stays 2.
    record.read_status = is_read > 0 ? static_cast<std::uint32_t>(is_read) : 0U;
    if (!db_->InsertOrReplaceObject(record, db::kMessageTable)) {
        return Fail(out, Notification::kUpdaterSaveMessageFailed);
    }
    // Keeps the count going without another query: after 41 the new row is written as 42 and the
    // next one gets 43. The maximum leaves the value alone when an older row was updated.
    if (largest_id_) {
        *largest_id_ = std::max(*largest_id_, record.id);
    }
    return true;
}

std::uint64_t MessageListUpdater::NewMessageId(Notification* out) {
    if (!counting_ids_) {
        return NextMessageId(db_, out);
    }
    if (!largest_id_) {
        largest_id_ = LargestMessageId(db_);
        if (!largest_id_) {
            Fail(out, Notification::kUpdaterLoadMessageFailed);
            return 0;
        }
    }
    // largest_id_ is not raised here; MergeMessageObject does that once the row is written.
    return FollowingMessageId(*largest_id_);
}

QList<AuditApprovalScope> MessageListUpdater::CollectAuditResultScopes(
    const QJsonArray& data) const {
    QList<AuditApprovalScope> scopes;
    QSet<QString> seen;
    for (const QJsonValue& element : data) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject ext = ExtInfoOf(element.toObject());
        const QString event = TrimmedText(ext, "event");
        if (event.isEmpty()) {
            continue;
        }
        int kind = 0;
        // Only the start of the event text is compared, so any ending after the prefix gives the
        // same kind.
        if (event.startsWith(QLatin1String(kWhitelistEventPrefix))) {
            kind = 1;
        } else if (event.startsWith(QLatin1String(kExportEventPrefix))) {
            kind = 2;
        } else {
            continue;
        }
        const QString apply_code = TrimmedText(ext, "applyCode");
        const QString domain_code = TrimmedText(ext, "domainCode");
        if (apply_code.isEmpty() || domain_code.isEmpty()) {
            continue;
        }
        // The kind is part of the key, so one apply code may yield a scope of each kind. Among
        // repeats the first object wins, with its domain and instance codes.
        const QString key = QString::number(kind) + QLatin1Char('|') + apply_code;
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        scopes.append(
            AuditApprovalScope{kind, apply_code, domain_code, TrimmedText(ext, "instanceCode")});
    }
    return scopes;
}

}  // namespace vesta
