/*
 * Merges the server's instance objects into the local instance table, either from the changes feed
 * or from the list of one domain. Both updaters pass a reply to sync::MergeReplyAndReport with a
 * callback that ends in MergeInstance, and differ there only in where the domain code may come
 * from. A deletion first settles the instance's volume binding and then removes the row; an upsert
 * first asks the binding whether to skip the object, then lays the server's columns over the
 * stored row and writes it back. A step that fails fills the notification and returns false, which
 * ends the merge of that object.
 */
#include "core/api/sync/InstanceUpdaters.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cstdint>
#include <optional>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/api/sync/SyncMerge.h"
#include "core/audit/AuditFileList.h"
#include "core/db/DomainRecords.h"
#include "core/db/InstanceVolumeBindingFunctions.h"

namespace vesta {

namespace {

constexpr char kInstanceChangesEndpoint[] = "/api/instance/syncChanges";
constexpr char kInstanceListEndpoint[] = "/api/instance/list";

bool QuarantineFailed(Notification* out, const std::string& volume_id) {
    return Fail(out,
                Notification(Notification::kDeleteInstanceQuarantineFailed, Notification::kError,
                             {{QStringLiteral("volume_id"), QString::fromStdString(volume_id)}}));
}

std::string TrimmedUtf8(const std::string& text) {
    return Utf8(QString::fromStdString(text).trimmed());
}

// The service's "extra" text with the local members it does not know of put back: the kernel
// whitelist domain of the running instance and the forwarded domain key (start, recovery,
// whitelist removal and file import read them). Each is copied as stored, and only when the local
// text has it; with neither, the service's text is stored exactly as sent. A service text that is
// not a JSON object carries no members of its own then.
std::string MergeRemoteExtra(const std::string& local, const QString& remote) {
    // On a key both texts have, the local value wins, since these are inserted last. Local
    // {"forwarded_skey":"k","a":1} with remote {"b":2} gives {"b":2,"forwarded_skey":"k"}: "a" is
    // not listed here and is dropped. A local text that does not parse as an object yields no
    // members, so the remote text is then stored unchanged.
    static const char* const kLocalKeys[] = {"keelson_domain_id", "forwarded_skey"};
    const QJsonDocument local_doc = QJsonDocument::fromJson(QByteArray::fromStdString(local));
    const QJsonObject local_object = local_doc.object();
    QJsonObject kept;
    for (const char* key : kLocalKeys) {
        const auto it = local_object.constFind(QLatin1String(key));
        if (it != local_object.constEnd()) {
            kept.insert(it.key(), it.value());
        }
    }
    if (kept.isEmpty()) {
        return Utf8(remote);
    }
    QJsonObject merged = QJsonDocument::fromJson(remote.toUtf8()).object();
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        merged.insert(it.key(), it.value());
    }
    return QJsonDocument(merged).toJson(QJsonDocument::Compact).toStdString();
}

// The server-carried columns after "instanceCode" and the domain code, in checking order.
bool ApplyInstanceColumns(const QJsonObject& object, db::Instance* record, Notification* out) {
    QString name;
    int status = 0;
    if (!GetRequiredString(object, "instanceName", &name, out) ||
        !GetRequiredInt(object, "instanceStatus", &status, out)) {
        return false;
    }
    record->name = Utf8(name);
    record->status = static_cast<std::uint32_t>(status);

    // Presence is tested apart from the value, so that an absent key keeps the column while a key
    // that is there but unreadable fails the object.
    const auto has = [&object](const char* key) { return object.contains(QLatin1String(key)); };
    const auto value = [&object](const char* key) { return object.value(QLatin1String(key)); };

    std::optional<QString> creator;
    if (!ReadOptionalString(object, "authUserId", &creator, out)) {
        return false;
    }
    // The creator's id as the service has it but for ASCII padding: the key of an approval is
    // handed to exactly that id.
    if (creator && !creator->trimmed().isEmpty()) {
        record->creator = Utf8(audit::TrimmedAsciiBlanks(*creator));
    }
    if (has("volumnSize")) {
        const std::optional<std::uint64_t> size = ParseUInt64Value(value("volumnSize"));
        if (!size) {
            return Fail(out, InvalidFieldValueNotification("volumnSize"));
        }
        record->volumn_size = *size;
    }
    if (has("expireTime")) {
        std::uint64_t expire_ms = 0;
        if (!ParseOptionalExpireTimeMs(value("expireTime"), &expire_ms)) {
            return Fail(out, InvalidFieldValueNotification("expireTime"));
        }
        record->expire_at = expire_ms;
    }
    std::optional<std::uint64_t> created;
    if (!ReadOptionalTime(object, "createTime", &created, out)) {
        return false;
    }
    if (created) {
        record->created_at = *created;
    }
    const QJsonValue extra = value("extra");
    if (!extra.isUndefined() && !extra.isNull()) {
        if (!extra.isString()) {
            return Fail(out, InvalidFieldValueNotification("extra"));
        }
        // The record still holds the stored row's text here, which is what lets the local members
        // survive. For a new row it is empty and the service's text goes in as sent.
        record->extra = MergeRemoteExtra(record->extra, extra.toString());
    }
    record->sync_status = db::kSyncConfirmed;
    return true;
}

// The instance merge of both updaters. `list_domain` is the list updater's domain code (null for
// the changes updater, whose objects must name their domain).
bool MergeInstance(db::Database* db, const QJsonObject& object, const QString* list_domain,
                   Notification* out) {
    QString code;
    if (!GetRequiredString(object, "instanceCode", &code, out)) {
        return false;
    }
    const std::string code_utf8 = Utf8(code);
    // Only a value read as 1 deletes. A missing or unreadable "isDeleted" counts as 0 and the
    // object is treated as an upsert.
    const int deleted = ParseIntValue(object.value(QLatin1String("isDeleted"))).value_or(0);
    if (deleted == 1) {
        return DeleteRemoteInstanceWithVolumeQuarantine(db, code_utf8, out);
    }
    // Checked after the deletion branch, so a pending reclaim holds back upserts but does not stop
    // a deletion from being tried. A skipped object counts as merged, and its remaining fields are
    // not even validated.
    bool ignore = false;
    if (!ShouldIgnoreRemoteInstanceUpsert(db, code_utf8, &ignore, out)) {
        return false;
    }
    if (ignore) {
        return true;
    }

    QString domain_code;
    // A list object may leave its domain out and gets the requested one. If it does carry the key,
    // that value is used and must be readable; there is no falling back to the list's domain.
    if (list_domain == nullptr || object.contains(QLatin1String("domainCode"))) {
        if (!GetRequiredString(object, "domainCode", &domain_code, out)) {
            return false;
        }
    } else {
        domain_code = *list_domain;
    }
    domain_code = domain_code.trimmed();
    if (domain_code.isEmpty()) {
        return Fail(out, MissingRequiredFieldNotification("domainCode"));
    }

    const auto rows = db->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal(db::column::kInstanceCode, code_utf8));
    if (!rows) {
        return Fail(out, Notification::kUpdaterLoadInstanceFailed);
    }
    // Starting from the stored row matters because the write replaces the row: columns the server
    // does not send, such as volumn_id, would otherwise be reset.
    db::Instance record = rows->empty() ? db::Instance{} : rows->front();
    record.instance_code = code_utf8;
    record.domain_code = Utf8(domain_code);
    if (!ApplyInstanceColumns(object, &record, out)) {
        return false;
    }
    if (!db->InsertOrReplaceObject(record, db::kInstanceTable, db::InstanceFieldsWithoutId())) {
        return Fail(out, Notification::kUpdaterSaveInstanceFailed);
    }
    return true;
}

}  // namespace

// Sets *ignore to true only when the binding's phase is kReclaimPending. No binding means the
// upsert goes ahead; an unreadable binding or unknown phase is an error, not a guess, so the
// caller must check the return value before *ignore.
bool ShouldIgnoreRemoteInstanceUpsert(db::Database* db, const std::string& instance_code,
                                      bool* ignore, Notification* out) {
    if (ignore != nullptr) {
        *ignore = false;
    }
    if (db == nullptr || instance_code.empty() || ignore == nullptr) {
        return Fail(out, Notification::kUpdaterDeleteInstanceFailed);
    }
    std::optional<db::InstanceVolumeBinding> binding;
    if (!db::ReadInstanceVolumeBinding(db, instance_code, &binding)) {
        return Fail(out, Notification::kLoadInstanceVolumeBindingFailed);
    }
    if (!binding) {
        return true;
    }
    const auto phase = db::ParseInstanceVolumePhase(binding->phase);
    if (!phase) {
        const QString shown = binding->phase.empty() ? QStringLiteral("(empty)")
                                                     : QString::fromStdString(binding->phase);
        return Fail(out, Notification(Notification::kInvalidInstanceVolumePhase,
                                      Notification::kError, {{QStringLiteral("phase"), shown}}));
    }
    *ignore = *phase == db::InstanceVolumePhase::kReclaimPending;
    return true;
}

// Settles the binding before deleting the row, so a failure there returns with the row still in
// place. With no stored row the binding is left untouched and the delete simply matches nothing.
bool DeleteRemoteInstanceWithVolumeQuarantine(db::Database* db, const std::string& instance_code,
                                              Notification* out) {
    if (db == nullptr || instance_code.empty()) {
        return Fail(out, Notification::kUpdaterDeleteInstanceFailed);
    }
    const auto where = db::Condition::Equal(db::column::kInstanceCode, instance_code);
    const auto rows = db->GetAllObjects<db::Instance>(db::kInstanceTable, where);
    if (!rows) {
        return Fail(out, Notification::kUpdaterDeleteInstanceFailed);
    }
    if (!rows->empty()) {
        const std::string row_volume = TrimmedUtf8(rows->front().volumn_id);
        std::optional<db::InstanceVolumeBinding> binding;
        if (!db::ReadInstanceVolumeBinding(db, instance_code, &binding)) {
            return QuarantineFailed(out, row_volume);
        }
        const std::string bound_volume = binding ? TrimmedUtf8(binding->volume_id) : std::string();
        // Two different non-blank volume ids leave it unclear which volume to quarantine, so the
        // deletion fails. "v1 " in the row and "v1" in the binding are equal after trimming.
        if (!row_volume.empty() && !bound_volume.empty() && row_volume != bound_volume) {
            return QuarantineFailed(out, row_volume);
        }
        // Row "" with binding "v7" quarantines "v7". If both are blank there is no volume to
        // quarantine, and the binding is deleted instead, unless its reclaim is pending.
        const std::string chosen = !row_volume.empty() ? row_volume : bound_volume;
        const bool released =
            chosen.empty()
                ? db::DeleteInstanceVolumeBindingUnlessReclaimPending(db, instance_code)
                : db::QuarantineInstanceVolumeBindingInTransaction(db, instance_code, chosen);
        if (!released) {
            return QuarantineFailed(out, chosen);
        }
    }
    if (!db->DeleteObjects(db::kInstanceTable, where)) {
        return Fail(out, Notification::kUpdaterDeleteInstanceFailed);
    }
    return true;
}

InstanceChangesUpdater::InstanceChangesUpdater(db::Database* db, UserConfigInterface* config,
                                               const QString& server_url, QObject* parent)
    : ApiDataUpdater(config, server_url, QString::fromLatin1(kInstanceChangesEndpoint), parent),
      db_(db) {}

bool InstanceChangesUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeInstanceObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool InstanceChangesUpdater::MergeInstanceObject(const QJsonObject& object, Notification* out) {
    // The null list domain makes "domainCode" mandatory in each object.
    return MergeInstance(db_, object, nullptr, out);
}

InstanceListUpdater::InstanceListUpdater(db::Database* db, UserConfigInterface* config,
                                         const QString& server_url, const QString& domain_code,
                                         QObject* parent)
    : ApiDataUpdater(config, server_url, QString::fromLatin1(kInstanceListEndpoint), parent),
      db_(db),
      domain_code_(domain_code.trimmed()) {}

// Each domain keeps its own last sync time: for " D1 " the key is
// "/api/instance/list_D1_last_sync_timestamp". The path is spelled out here rather than taken from
// kInstanceListEndpoint, so changing that constant leaves the stored keys valid.
QString InstanceListUpdater::KeyLastSyncTime() const {
    return QStringLiteral("/api/instance/list_%1_last_sync_timestamp").arg(domain_code_);
}

QJsonObject InstanceListUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    // Extends the base payload, so whatever it derives from last_sync is still sent.
    QJsonObject payload = ApiDataUpdater::BuildRequestPayload(last_sync);
    payload.insert(QStringLiteral("domainCode"), domain_code_);
    return payload;
}

bool InstanceListUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeInstanceObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool InstanceListUpdater::MergeInstanceObject(const QJsonObject& object, Notification* out) {
    // The pointer is non-null even when the domain code is empty. An object without its own
    // "domainCode" then fails in MergeInstance as missing that field.
    return MergeInstance(db_, object, &domain_code_, out);
}

}  // namespace vesta
