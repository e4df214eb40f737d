#include "core/api/audit/AuditUpdaters.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/JsonFields.h"
#include "core/audit/AuditFileList.h"
#include "core/api/sync/InstanceUpdaters.h"
#include "core/api/sync/SyncMerge.h"
#include "core/db/DomainRecords.h"

namespace vesta {
namespace {

const QString kAuditChangesEndpoint = QStringLiteral("/api/instanceApply/syncChanges");
const QString kAuditListInstanceEndpoint = QStringLiteral("/api/instance/listAudit");
const QString kAuditListWhitelistEndpoint = QStringLiteral("/api/instanceApply/listAudit");
const QString kLastSyncSuffix = QStringLiteral("_last_sync_timestamp");

QLatin1StringView Key(const char* key) {
    return QLatin1StringView(key);
}

const db::Fields& AuditFieldsWithoutId() {
    static const db::Fields fields = db::FieldsWithout(db::Audit::getObjectRelationBinding(), "id");
    return fields;
}

// A text member that may also be null: the trimmed text, the stored value when absent.
// False (with the invalid-value notice) for another JSON type.
bool ReadOptionalTrimmed(const QJsonObject& object, const char* key, QString* value,
                         Notification* out) {
    std::optional<QString> text;
    if (!sync::ReadOptionalString(object, key, &text, out)) {
        return false;
    }
    if (text) {
        *value = text->trimmed();
    }
    return true;
}

// An optional number member read with `parse`: absent leaves *value untouched; a value `parse`
// rejects fails with the invalid-value notice naming `key`.
template <typename T>
bool ReadOptionalNumber(const QJsonObject& object, const char* key,
                        std::optional<T> (*parse)(const QJsonValue&), std::optional<T>* value,
                        Notification* out) {
    if (!object.contains(Key(key))) {
        return true;
    }
    *value = parse(object.value(Key(key)));
    return *value ? true : sync::Fail(out, InvalidFieldValueNotification(key));
}

}  // namespace

namespace audit {

bool MergeAuditObject(db::Database* db, const QJsonObject& object, const AuditMergeOptions& options,
                      Notification* out) {
    if (db == nullptr) {
        return sync::Fail(out, Notification::kDbNotInitialized);
    }
    QString apply_code;
    if (!GetRequiredString(object, "applyCode", &apply_code, nullptr)) {
        const QJsonValue value = object.value(Key("applyCode"));
        const bool wrong_type = !value.isUndefined() && !value.isString() && !value.isNull();
        return sync::Fail(out, wrong_type ? InvalidFieldValueNotification("applyCode")
                                          : MissingRequiredFieldNotification("applyCode"));
    }
    bool deleted = false;
    if (!ReadIsDeletedFlag(object, &deleted, out)) {
        return false;
    }
    if (deleted && !options.single_file) {
        return DeleteAuditByApplyCode(db, apply_code, out);
    }

    const std::optional<std::vector<db::Audit>> stored = db->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal("apply_code", apply_code.toStdString()));
    if (!stored) {
        return sync::Fail(out, Notification::kUpdaterLoadAuditFailed);
    }
    db::Audit record;
    if (!stored->empty()) {
        record = stored->front();
    } else {
        record.sync_status = 2;
    }

    // Apply type: the object's, else the options' fallback, else the stored one.
    int apply_type = static_cast<int>(record.apply_type);
    if (object.contains(Key("applyType"))) {
        const std::optional<int> read = ParseIntValue(object.value(Key("applyType")));
        if (!read) {
            return sync::Fail(out, Notification::kUpdaterInvalidApplyType);
        }
        apply_type = *read;
    } else if (options.fallback_apply_type > 0) {
        apply_type = options.fallback_apply_type;
    }
    if (apply_type <= 0) {
        return sync::Fail(out, Notification::kUpdaterMissingApplyType);
    }

    // A blank object value replaces the stored domain code; only then the fallback applies.
    QString domain_code = QString::fromStdString(record.domain_code).trimmed();
    if (!ReadOptionalTrimmed(object, "domainCode", &domain_code, out)) {
        return false;
    }
    if (domain_code.isEmpty()) {
        domain_code = options.fallback_domain_code.trimmed();
    }
    if (domain_code.isEmpty()) {
        return sync::Fail(out, Notification::kUpdaterMissingDomainCode);
    }

    QString instance_code = QString::fromStdString(record.instance_code).trimmed();
    if (!ReadOptionalTrimmed(object, "instanceCode", &instance_code, out)) {
        return false;
    }
    if (instance_code.isEmpty()) {
        return sync::Fail(out, Notification::kUpdaterMissingInstanceCode);
    }

    QString applicant = QString::fromStdString(record.applicant).trimmed();
    if (!ReadOptionalTrimmed(object, "authUserId", &applicant, out)) {
        return false;
    }
    if (applicant.isEmpty()) {
        return sync::Fail(out, Notification::kUpdaterMissingAuthUserId);
    }

    QJsonArray files = stored->empty() ? QJsonArray() : ParseAuditFileList(record.file_paths);
    if (!MergeAuditFileList(&files, object, options.single_file, out)) {
        return false;
    }
    if (files.isEmpty()) {
        return DeleteAuditByApplyCode(db, apply_code, out);  // an apply without files is not kept
    }

    // Apply-level keys, each only when present.
    std::optional<int> total_file_count;
    std::optional<std::uint64_t> total_size;
    std::optional<int> is_approved;
    if (!ReadOptionalNumber(object, "totalFileCount", ParseIntValue, &total_file_count, out) ||
        !ReadOptionalNumber(object, "totalSize", ParseUInt64Value, &total_size, out) ||
        !ReadOptionalNumber(object, "isApproved", ParseIntValue, &is_approved, out)) {
        return false;
    }
    std::optional<QString> apply_time;
    std::optional<QString> reason;
    if (!sync::ReadOptionalString(object, "applyTime", &apply_time, out) ||
        !sync::ReadOptionalString(object, "applyReason", &reason, out)) {
        return false;
    }
    // Text that is no date (and null) keeps the stored time.
    if (apply_time) {
        if (const std::optional<std::uint64_t> seconds = ParseDateTimeString(*apply_time)) {
            record.apply_time = *seconds;
        }
    }
    if (reason) {
        record.reason = reason->trimmed().toStdString();
    }

    record.apply_code = apply_code.toStdString();
    record.apply_type = static_cast<std::uint32_t>(apply_type);
    record.domain_code = domain_code.toStdString();
    record.instance_code = instance_code.toStdString();
    record.applicant = applicant.toStdString();
    if (total_file_count) {
        record.file_count =
            *total_file_count < 1 ? 0 : static_cast<std::uint64_t>(*total_file_count);
    } else {
        record.file_count = static_cast<std::uint64_t>(files.size());
    }
    if (total_size) {
        record.total_file_size = *total_size;
    } else {
        std::uint64_t sum = 0;
        for (const QJsonValue& file : files) {
            sum += ParseUInt64Value(file.toObject().value(Key(kFileSizeKey))).value_or(0);
        }
        record.total_file_size = sum;
    }
    // A negative decision (from the object or from a stored file) is stored as 0 (pending).
    const int status = is_approved
                           ? *is_approved
                           : MasterFileApprovalStatus(files, static_cast<int>(record.status));
    record.status = status < 0 ? 0 : static_cast<std::uint32_t>(status);
    record.sync_status = 2;
    record.file_paths = SerializeAuditFileList(files);

    if (!db->InsertOrReplaceObject(record, db::kAuditTable, AuditFieldsWithoutId())) {
        return sync::Fail(out, Notification::kUpdaterSaveAuditFailed);
    }
    return true;
}

}  // namespace audit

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
    if (apply_type_ > 0) {
        payload.insert(QStringLiteral("applyType"), apply_type_);
    }
    if (!instance_code_.isEmpty()) {
        payload.insert(QStringLiteral("instanceCode"), instance_code_);
    }
    return payload;
}

bool AuditChangesUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeAuditObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool AuditChangesUpdater::MergeAuditObject(const QJsonObject& object, Notification* out) {
    return audit::MergeAuditObject(db_, object, {QString(), apply_type_, false}, out);
}

// AuditListInstanceUpdater -----------------------------------------------------------------------

AuditListInstanceUpdater::AuditListInstanceUpdater(db::Database* db, UserConfigInterface* config,
                                                   const QString& server_url,
                                                   const QString& domain_code, QObject* parent)
    : ApiDataUpdater(config, server_url, kAuditListInstanceEndpoint, parent),
      db_(db),
      domain_code_(domain_code.trimmed()) {}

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

bool AuditListInstanceUpdater::MergeInstanceObject(const QJsonObject& object, Notification* out) {
    QString code;
    if (!GetRequiredString(object, "instanceCode", &code, out)) {
        return false;  // 252 / 253
    }
    const std::string instance_code = code.toStdString();
    if (ParseIntValue(object.value(Key("isDeleted"))).value_or(0) == 1) {
        return DeleteRemoteInstanceWithVolumeQuarantine(db_, instance_code, out);
    }
    bool ignore = false;
    if (!ShouldIgnoreRemoteInstanceUpsert(db_, instance_code, &ignore, out)) {
        return false;
    }
    if (ignore) {
        return true;  // the local volume is being reclaimed: the row stays as it is
    }

    QString domain_code = domain_code_;
    if (object.contains(Key("domainCode")) &&
        !GetRequiredString(object, "domainCode", &domain_code, out)) {
        return false;  // 250 / 251
    }
    domain_code = domain_code.trimmed();
    if (domain_code.isEmpty()) {
        return sync::Fail(out, Notification::kUpdaterMissingDomainCode);
    }

    const std::optional<std::vector<db::Instance>> stored = db_->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal("instance_code", instance_code));
    if (!stored) {
        return sync::Fail(out, Notification::kUpdaterLoadInstanceFailed);
    }
    db::Instance record = stored->empty() ? db::Instance() : stored->front();

    QString name;
    int status = 0;
    if (!GetRequiredString(object, "instanceName", &name, out) ||
        !GetRequiredInt(object, "instanceStatus", &status, out)) {
        return false;  // 273 / 274 {field}
    }
    record.instance_code = instance_code;
    record.domain_code = domain_code.toStdString();
    record.name = name.toStdString();
    record.status = static_cast<std::uint32_t>(status);

    std::optional<QString> creator;
    if (!sync::ReadOptionalString(object, "authUserId", &creator, out)) {
        return false;
    }
    if (creator && !creator->trimmed().isEmpty()) {
        record.creator = creator->trimmed().toStdString();
    }
    if (object.contains(Key("volumnSize"))) {
        const std::optional<std::uint64_t> size = ParseUInt64Value(object.value(Key("volumnSize")));
        if (!size) {
            return sync::Fail(out, Notification::kUpdaterInvalidVolumnSize);
        }
        record.volumn_size = *size;
    }
    // "expireTime" is not read here: expire_at keeps its stored value.
    std::optional<std::uint64_t> created;
    if (!sync::ReadOptionalTime(object, "createTime", &created, out)) {
        return false;
    }
    if (created) {
        record.created_at = *created;
    }
    const QJsonValue extra = object.value(Key("extra"));
    if (!extra.isUndefined() && !extra.isNull()) {
        if (!extra.isString()) {
            return sync::Fail(out, Notification::kUpdaterInvalidExtra);
        }
        record.extra = extra.toString().toStdString();
    }
    record.sync_status = 2;
    if (!db_->InsertOrReplaceObject(record, db::kInstanceTable, db::InstanceFieldsWithoutId())) {
        return sync::Fail(out, Notification::kUpdaterSaveInstanceFailed);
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

bool AuditListWhitelistUpdater::DoUpdate(const QJsonObject& root) {
    return sync::MergeReplyAndReport(
        db_, root,
        [this](const QJsonObject& object, Notification* out) {
            return MergeAuditObject(object, out);
        },
        [this](const Notification& failure) { Emit(failure); });
}

bool AuditListWhitelistUpdater::MergeAuditObject(const QJsonObject& object, Notification* out) {
    return audit::MergeAuditObject(db_, object, {domain_code_, apply_type_, true}, out);
}

}  // namespace vesta
