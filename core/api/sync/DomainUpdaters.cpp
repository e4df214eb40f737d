#include "core/api/sync/DomainUpdaters.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/api/sync/SyncMerge.h"
#include "core/audit/AuditFileList.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "core/runtime/Logger.h"

namespace vesta {

namespace {

constexpr char kDomainChangesEndpoint[] = "/api/domain/syncChanges";
constexpr char kDomainListEndpoint[] = "/api/domain/list";
// Code of a domain row whose creation has not been answered by the server yet.
constexpr char kTemporaryDomainPrefix[] = "TMP_D";

// The columns a server domain object carries, read in the order the keys are checked; an
// empty optional keeps the stored column.
struct DomainObject {
    QString name;
    QString public_key;
    std::optional<QString> private_key;
    int status = 0;
    std::optional<std::uint32_t> is_archived;
    std::optional<QString> description;
    std::optional<QString> creator;  // trimmed, never empty
    std::optional<std::uint32_t> payer;
    std::optional<std::uint32_t> domain_type;
    std::optional<std::uint64_t> created_at;
    std::optional<std::uint64_t> updated_at;
};

// An optional integer key: absent keeps the column; a value the integer reader refuses is
// unusable.
bool ReadOptionalInt(const QJsonObject& object, const char* key, std::optional<int>* out,
                     Notification* error) {
    const QLatin1String name(key);
    if (!object.contains(name)) {
        return true;
    }
    const std::optional<int> value = ParseIntValue(object.value(name));
    if (!value) {
        return Fail(error, InvalidFieldValueNotification(key));
    }
    *out = *value;
    return true;
}

bool ReadDomainObject(const QJsonObject& object, DomainObject* d, Notification* out) {
    if (!GetRequiredString(object, "domainName", &d->name, out) ||
        !GetRequiredString(object, "domainPubKey", &d->public_key, out) ||
        !ReadOptionalString(object, "domainPriKey", &d->private_key, out) ||
        !GetRequiredInt(object, "domainStatus", &d->status, out)) {
        return false;
    }
    std::optional<int> archived;
    if (!ReadOptionalInt(object, "isArchived", &archived, out) ||
        !ReadOptionalString(object, "remarks", &d->description, out)) {
        return false;
    }
    if (archived) {
        d->is_archived = *archived != 0 ? 1U : 0U;
    }
    std::optional<QString> creator;
    if (!ReadOptionalString(object, "authUserId", &creator, out)) {
        return false;
    }
    if (creator && !creator->trimmed().isEmpty()) {
        d->creator = creator->trimmed();
    }
    std::optional<int> pay_type;
    if (!ReadOptionalInt(object, "payType", &pay_type, out)) {
        return false;
    }
    if (pay_type) {
        if (!IsSupportedPayType(*pay_type)) {
            return Fail(out, InvalidFieldValueNotification("payType"));
        }
        d->payer = PayerFromPayType(*pay_type);
    }
    // An unusable "domainType" keeps the column without an error, like a value below 1.
    const std::optional<int> domain_type = ParseIntValue(object.value(QLatin1String("domainType")));
    if (domain_type && *domain_type >= 1) {
        d->domain_type = static_cast<std::uint32_t>(*domain_type);
    }
    return ReadOptionalTime(object, "createTime", &d->created_at, out) &&
           ReadOptionalTime(object, "updateTime", &d->updated_at, out);
}

void ApplyDomainObject(const QString& code, const DomainObject& d, db::Domain* record) {
    record->domain_code = Utf8(code);
    record->name = Utf8(d.name);
    record->public_key = Utf8(d.public_key);
    if (d.private_key) {
        record->private_key = Utf8(*d.private_key);
    }
    record->status = static_cast<std::uint32_t>(d.status);
    if (d.is_archived) {
        record->is_archived = *d.is_archived;
    }
    if (d.description) {
        record->description = Utf8(*d.description);
    }
    if (d.creator) {
        record->creator = Utf8(*d.creator);
    }
    if (d.payer) {
        record->payer = *d.payer;
    }
    if (d.domain_type) {
        record->domain_type = *d.domain_type;
    }
    if (d.created_at) {
        record->created_at = *d.created_at;
    }
    if (d.updated_at) {
        record->updated_at = *d.updated_at;
    }
    record->sync_status = db::kSyncConfirmed;
}

// Replaces the domain's visible users by the object's "visibleUsers" (absent or null: kept).
bool ReplaceVisibleUsers(db::Database* db, const QString& code, const QJsonObject& object,
                         Notification* out) {
    const QJsonValue users = object.value(QLatin1String("visibleUsers"));
    if (users.isUndefined() || users.isNull()) {
        return true;
    }
    const Notification invalid = InvalidFieldValueNotification("visibleUsers");
    if (!users.isArray()) {
        return Fail(out, invalid);
    }
    const auto trimmed_text = [](const QJsonValue& value) {
        return value.isString() ? value.toString().trimmed() : QString();
    };
    std::vector<db::VisibleUser> list;
    for (const QJsonValue& element : users.toArray()) {
        const QJsonObject user = element.toObject();
        const QJsonValue id = user.value(QLatin1String("authUserId"));
        if (!element.isObject() || !id.isString() || id.toString().trimmed().isEmpty()) {
            return Fail(out, invalid);
        }
        db::VisibleUser row;
        row.domain_code = Utf8(code);
        // As the service has it but for ASCII padding, like an instance's creator: the id an
        // approval hands a key to is matched with the visible users exactly.
        row.auth_user_id = Utf8(audit::TrimmedAsciiBlanks(id.toString()));
        row.account = Utf8(trimmed_text(user.value(QLatin1String("userDisplayName"))));
        row.auth_user_name = Utf8(trimmed_text(user.value(QLatin1String("authUserName"))));
        list.push_back(std::move(row));
    }
    if (!db->DeleteObjects(db::kVisibleUserTable,
                           db::Condition::Equal(db::column::kDomainCode, Utf8(code)))) {
        return Fail(out, Notification::kDeleteVisibleUserFailed);
    }
    return db::SaveVisibleUsers(db, list, out);
}

// Whether a domain of `creator` was created by the signed-in user (`user_id`, trimmed; empty when
// no user is known, and then no domain is).
bool CreatedBy(const std::string& creator, const QString& user_id) {
    return !user_id.isEmpty() && QString::fromStdString(creator) == user_id;
}

// The domain merge of both updaters; the visible users only when asked. `user_id` is the
// signed-in user's, trimmed (may be empty).
//
// The public key is unique in the domain table, so a server domain whose key a stored domain of
// another code holds cannot be written beside it. Which of the two is kept must not depend on the
// order of the server's records: a domain the user created wins over a domain of another creator
// (the key of the user's own domain sent again inside another user's domain, say); between any
// other two the stored one stays. A domain whose creation is still waiting for the server's
// answer holds the key under a temporary code and is the user's own: its server record takes
// that row over, another creator's record is left out.
bool MergeDomain(db::Database* db, const QJsonObject& object, bool with_visible_users,
                 const QString& user_id, Notification* out) {
    QString code;
    if (!GetRequiredString(object, "domainCode", &code, out)) {
        return false;
    }
    const int deleted = ParseIntValue(object.value(QLatin1String("isDeleted"))).value_or(0);
    const auto rows = db->GetAllObjects<db::Domain>(
        db::kDomainTable, db::Condition::Equal(db::column::kDomainCode, Utf8(code)));
    if (!rows) {
        return Fail(out, Notification::kUpdaterLoadDomainFailed);
    }
    if (deleted == 1) {
        return rows->empty() || db::DeleteDomainRecords(db, code, out);
    }

    DomainObject fields;
    if (!ReadDomainObject(object, &fields, out)) {
        return false;
    }

    // public_key is unique, so one indexed lookup finds the row, if any, that holds the key.
    const auto holders = db->GetAllObjects<db::Domain>(
        db::kDomainTable, db::Condition::Equal(db::column::kPublicKey, Utf8(fields.public_key)), {},
        1);
    if (!holders) {
        return Fail(out, Notification::kUpdaterLoadDomainFailed);
    }
    db::Domain record;
    QString adopted_code;   // a pending creation's temporary row taken over
    QString replaced_code;  // another creator's domain that gives the key up
    if (!rows->empty()) {
        record = rows->front();
    }
    const QString holder =
        holders->empty() ? QString() : QString::fromStdString(holders->front().domain_code);
    if (!holder.isEmpty() && holder != code) {
        const bool pending = sync::IsTemporaryCode(holder, QLatin1String(kTemporaryDomainPrefix));
        // The creator the written row would have: the object's, else the stored row's (or, for
        // a row taken over, the pending row's).
        const std::string creator =
            fields.creator ? Utf8(*fields.creator)
                           : (rows->empty() && pending ? holders->front().creator : record.creator);
        const bool own = CreatedBy(creator, user_id);
        if (pending && (own || user_id.isEmpty())) {
            if (rows->empty()) {
                // Writing the server's row would silently replace the pending row and orphan its
                // visible users, so the row is taken over under the server's code.
                record = holders->front();
                adopted_code = holder;
            }
        } else if (!pending && own && !CreatedBy(holders->front().creator, user_id)) {
            // The user's own domain takes its key back; the other domain goes with its visible
            // users, as a deletion on the server would take it.
            LogWarning(QStringLiteral("domain sync: stored domain removed, its public key belongs "
                                      "to a domain of the signed-in user"),
                       {{QStringLiteral("domain_code"), code},
                        {QStringLiteral("stored_domain_code"), holder}});
            replaced_code = holder;
        } else {
            // Writing the row would delete the stored domain that holds the key. That domain
            // stays; this object is left out.
            LogWarning(QStringLiteral("domain sync: domain not stored, its public key is held "
                                      "by another stored domain"),
                       {{QStringLiteral("domain_code"), code},
                        {QStringLiteral("stored_domain_code"), holder}});
            return true;
        }
    }
    ApplyDomainObject(code, fields, &record);
    if (!replaced_code.isEmpty() && !db::DeleteDomainRecords(db, replaced_code, out)) {
        return false;
    }
    if (!adopted_code.isEmpty() &&
        !db->DeleteObjects(db::kDomainTable,
                           db::Condition::Equal(db::column::kDomainCode, Utf8(adopted_code)))) {
        return Fail(out, Notification::kUpdaterSaveDomainFailed);
    }
    if (!db->InsertOrReplaceObject(record, db::kDomainTable, db::DomainFieldsWithoutId())) {
        return Fail(out, Notification::kUpdaterSaveDomainFailed);
    }
    if (!adopted_code.isEmpty() && !db::UpdateVisibleUsersDomainCode(db, adopted_code, code, out)) {
        return false;
    }
    return !with_visible_users || ReplaceVisibleUsers(db, code, object, out);
}

}  // namespace

DomainChangesUpdater::DomainChangesUpdater(db::Database* db, UserConfigInterface* config,
                                           const QString& server_url, QObject* parent)
    : DomainChangesUpdater(db, config, server_url, QString(), parent) {}

DomainChangesUpdater::DomainChangesUpdater(db::Database* db, UserConfigInterface* config,
                                           const QString& server_url, const QString& user_id,
                                           QObject* parent)
    : ApiDataUpdater(config, server_url, QString::fromLatin1(kDomainChangesEndpoint), parent),
      db_(db),
      user_id_(user_id.trimmed()) {}

bool DomainChangesUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeDomainObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool DomainChangesUpdater::MergeDomainObject(const QJsonObject& object, Notification* out) {
    return MergeDomain(db_, object, true, user_id_, out);
}

DomainListUpdater::DomainListUpdater(db::Database* db, UserConfigInterface* config,
                                     const QString& server_url, QObject* parent)
    : DomainListUpdater(db, config, server_url, QString(), parent) {}

DomainListUpdater::DomainListUpdater(db::Database* db, UserConfigInterface* config,
                                     const QString& server_url, const QString& user_id,
                                     QObject* parent)
    : ApiDataUpdater(config, server_url, QString::fromLatin1(kDomainListEndpoint), parent),
      db_(db),
      user_id_(user_id.trimmed()) {}

bool DomainListUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeDomainObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool DomainListUpdater::MergeDomainObject(const QJsonObject& object, Notification* out) {
    return MergeDomain(db_, object, false, user_id_, out);
}

}  // namespace vesta
