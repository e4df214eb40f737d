/*
 * Turns the replies of three audit endpoints into rows of the domain database. For each updater
 * the base class builds the request from the stored sync time and calls DoUpdate only when the
 * reply's server time is later; DoUpdate then runs the updater's merge method over the reply and
 * emits a failure. Two updaters pass their objects on to the shared audit merge, while the
 * instance updater maps the fields itself. The filters kept by a constructor shape both the
 * payload and the sync key, so these two must change together.
 */
#include "core/api/audit/AuditUpdaters.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/JsonFields.h"
#include "core/api/sync/InstanceUpdaters.h"
#include "core/api/sync/SyncMerge.h"
#include "core/audit/AuditFileList.h"
#include "core/audit/AuditMerge.h"
#include "core/db/DomainRecords.h"

namespace vesta {
namespace {

// Each path also begins the configuration key of its last sync time. Changing one means no stored
// time is found, and the next request goes out without "lastSyncTime".
const QString kAuditChangesEndpoint = QStringLiteral("/api/instanceApply/syncChanges");
const QString kAuditListInstanceEndpoint = QStringLiteral("/api/instance/listAudit");
const QString kAuditListWhitelistEndpoint = QStringLiteral("/api/instanceApply/listAudit");
const QString kLastSyncSuffix = QStringLiteral("_last_sync_timestamp");

QLatin1StringView Key(const char* key) {
    return QLatin1StringView(key);
}

}  // namespace

// AuditChangesUpdater ----------------------------------------------------------------------------

AuditChangesUpdater::AuditChangesUpdater(db::Database* db, UserConfigInterface* config,
                                         const QString& server_url, QObject* parent)
    : AuditChangesUpdater(db, config, server_url, 0, QString(), parent) {}

AuditChangesUpdater::AuditChangesUpdater(db::Database* db, UserConfigInterface* config,
                                         const QString& server_url, int apply_type,
                                         const QString& instance_code, QObject* parent)
    : ApiDataUpdater(config, server_url, kAuditChangesEndpoint, parent),
      db_(db),
      apply_type_(apply_type),
      instance_code_(instance_code.trimmed()) {}

// Each filter combination keeps its own sync time. With a shared key, a narrow pass would move the
// time forward for a wider one, which would then skip changes it never merged. Type 2 with
// instance "A1" gives
// "/api/instanceApply/syncChanges_applyType_2_instance_A1_last_sync_timestamp".
QString AuditChangesUpdater::KeyLastSyncTime() const {
    QString key = Endpoint();
    if (apply_type_ > 0) {
        key += QStringLiteral("_applyType_%1").arg(apply_type_);
    }
    if (!instance_code_.isEmpty()) {
        key += QStringLiteral("_instance_%1").arg(instance_code_);
    }
    return key + kLastSyncSuffix;
}

QJsonObject AuditChangesUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    QJsonObject payload = ApiDataUpdater::BuildRequestPayload(last_sync);
    // The same two conditions as in KeyLastSyncTime, so a filter that is sent is also part of the
    // key.
    if (apply_type_ > 0) {
        payload.insert(QStringLiteral("applyType"), apply_type_);
    }
    if (!instance_code_.isEmpty()) {
        payload.insert(QStringLiteral("instanceCode"), instance_code_);
    }
    return payload;
}

// The result decides whether the base class saves the new server time: after false the old time
// stays, and the next request asks for the same changes again.
bool AuditChangesUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeAuditObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool AuditChangesUpdater::MergeAuditObject(const QJsonObject& object, Notification* out) {
    // No domain is passed along and single-file mode is off, unlike in AuditListWhitelistUpdater.
    return audit::MergeAuditObject(db_, object, {QString(), apply_type_, false}, out);
}

// AuditListInstanceUpdater -----------------------------------------------------------------------

AuditListInstanceUpdater::AuditListInstanceUpdater(db::Database* db, UserConfigInterface* config,
                                                   const QString& server_url,
                                                   const QString& domain_code, QObject* parent)
    : ApiDataUpdater(config, server_url, kAuditListInstanceEndpoint, parent),
      db_(db),
      domain_code_(domain_code.trimmed()) {}

// The domain is part of the key so that syncing one domain does not advance the time of another:
// "D1" gives "/api/instance/listAudit_D1_last_sync_timestamp".
QString AuditListInstanceUpdater::KeyLastSyncTime() const {
    if (domain_code_.isEmpty()) {
        return Endpoint() + kLastSyncSuffix;
    }
    return Endpoint() + QStringLiteral("_%1").arg(domain_code_) + kLastSyncSuffix;
}

QJsonObject AuditListInstanceUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    QJsonObject payload = ApiDataUpdater::BuildRequestPayload(last_sync);
    if (!domain_code_.isEmpty()) {
        payload.insert(QStringLiteral("domainCode"), domain_code_);
    }
    return payload;
}

bool AuditListInstanceUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeInstanceObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

// Takes the object through deletion, the reclaim check, the domain choice and the load of the
// stored row, then lays the received fields over that row and saves it. Returning false fails the
// whole batch, so an object that is merely to be skipped must return true.
bool AuditListInstanceUpdater::MergeInstanceObject(const QJsonObject& object, Notification* out) {
    QString code;
    if (!GetRequiredString(object, "instanceCode", &code, out)) {
        return false;  // kUpdaterMissingInstanceCode / kUpdaterInvalidInstanceCode
    }
    const std::string instance_code = code.toStdString();
    // Decided before the other fields are read, so a deletion needs no more than its instance
    // code. A flag that does not parse counts as 0, not deleted.
    if (ParseIntValue(object.value(Key("isDeleted"))).value_or(0) == 1) {
        return DeleteRemoteInstanceWithVolumeQuarantine(db_, instance_code, out);
    }
    // Asked before the remaining fields are checked, so a bad name or status in an ignored object
    // cannot fail the batch.
    bool ignore = false;
    if (!ShouldIgnoreRemoteInstanceUpsert(db_, instance_code, &ignore, out)) {
        return false;
    }
    if (ignore) {
        return true;  // the local volume is being reclaimed: the row stays as it is
    }

    // The updater's own domain is only the default: with "D1" here, an object without the key goes
    // to "D1" and one carrying "D2" goes to "D2". A blank value in the object is an error and does
    // not fall back to "D1".
    QString domain_code = domain_code_;
    if (object.contains(Key("domainCode")) &&
        !GetRequiredString(object, "domainCode", &domain_code, out)) {
        return false;  // kUpdaterMissingDomainCode / kUpdaterInvalidDomainCode
    }
    domain_code = domain_code.trimmed();
    if (domain_code.isEmpty()) {
        return Fail(out, Notification::kUpdaterMissingDomainCode);
    }

    // The stored row is the base of the update, so fields the reply leaves out keep their values
    // when the row is written back. A failed query gives no vector and is an error; an empty
    // vector means a new instance.
    const std::optional<std::vector<db::Instance>> stored = db_->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal(db::column::kInstanceCode, instance_code));
    if (!stored) {
        return Fail(out, Notification::kUpdaterLoadInstanceFailed);
    }
    db::Instance record = stored->empty() ? db::Instance() : stored->front();

    QString name;
    int status = 0;
    if (!GetRequiredString(object, "instanceName", &name, out) ||
        !GetRequiredInt(object, "instanceStatus", &status, out)) {
        return false;  // kUpdaterMissingRequiredField / kUpdaterInvalidFieldValue {field}
    }
    record.instance_code = instance_code;
    record.domain_code = domain_code.toStdString();
    record.name = name.toStdString();
    record.status = static_cast<std::uint32_t>(status);

    // A missing or blank id keeps the stored creator. The blank test uses trimmed(), which also
    // drops Unicode whitespace, while the stored id loses ASCII blanks only.
    std::optional<QString> creator;
    if (!ReadOptionalString(object, "authUserId", &creator, out)) {
        return false;
    }
    // The creator's id as the service has it but for ASCII padding: the key of an approval is
    // handed to exactly that id.
    if (creator && !creator->trimmed().isEmpty()) {
        record.creator = audit::TrimmedAsciiBlanks(*creator).toStdString();
    }
    // A missing size keeps the stored one, but a size that is present and does not parse fails the
    // object instead of being passed over.
    if (object.contains(Key("volumnSize"))) {
        const std::optional<std::uint64_t> size = ParseUInt64Value(object.value(Key("volumnSize")));
        if (!size) {
            return Fail(out, Notification::kUpdaterInvalidVolumnSize);
        }
        record.volumn_size = *size;
    }
    // "expireTime" is not read here: expire_at keeps its stored value.
    std::optional<std::uint64_t> created;
    if (!ReadOptionalTime(object, "createTime", &created, out)) {
        return false;
    }
    if (created) {
        record.created_at = *created;
    }
    // A missing key reads as undefined and is treated like null: the stored text stays. An empty
    // string is a real value and clears it.
    const QJsonValue extra = object.value(Key("extra"));
    if (!extra.isUndefined() && !extra.isNull()) {
        if (!extra.isString()) {
            return Fail(out, Notification::kUpdaterInvalidExtra);
        }
        record.extra = extra.toString().toStdString();
    }
    // Set whatever the loaded row held, so a row in another sync state becomes confirmed once the
    // server has reported it.
    record.sync_status = db::kSyncConfirmed;
    if (!db_->InsertOrReplaceObject(record, db::kInstanceTable, db::InstanceFieldsWithoutId())) {
        return Fail(out, Notification::kUpdaterSaveInstanceFailed);
    }
    return true;
}

// AuditListWhitelistUpdater ----------------------------------------------------------------------

AuditListWhitelistUpdater::AuditListWhitelistUpdater(db::Database* db, UserConfigInterface* config,
                                                     const QString& server_url, int apply_type,
                                                     const QString& domain_code, QObject* parent)
    : ApiDataUpdater(config, server_url, kAuditListWhitelistEndpoint, parent),
      db_(db),
      apply_type_(apply_type),
      domain_code_(domain_code.trimmed()) {}

// The apply type is in the key even when it is 0, matching the payload, which always sends it.
// Type 0 without a domain gives "/api/instanceApply/listAudit_applyType_0_last_sync_timestamp".
QString AuditListWhitelistUpdater::KeyLastSyncTime() const {
    QString key = Endpoint() + QStringLiteral("_applyType_%1").arg(apply_type_);
    if (!domain_code_.isEmpty()) {
        key += QStringLiteral("_domain_%1").arg(domain_code_);
    }
    return key + kLastSyncSuffix;
}

QJsonObject AuditListWhitelistUpdater::BuildRequestPayload(const QDateTime& last_sync) const {
    QJsonObject payload = ApiDataUpdater::BuildRequestPayload(last_sync);
    payload.insert(QStringLiteral("applyType"), apply_type_);
    if (!domain_code_.isEmpty()) {
        payload.insert(QStringLiteral("domainCode"), domain_code_);
    }
    return payload;
}

// As in the other updaters, false leaves the stored sync time alone, so the same rows are
// requested again on the next pass.
bool AuditListWhitelistUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeAuditObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool AuditListWhitelistUpdater::MergeAuditObject(const QJsonObject& object, Notification* out) {
    // The updater's domain goes along with each row, and the last value turns single-file mode on.
    return audit::MergeAuditObject(db_, object, {domain_code_, apply_type_, true}, out);
}

}  // namespace vesta
