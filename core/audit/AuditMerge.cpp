#include "core/audit/AuditMerge.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/JsonFields.h"
#include "core/audit/AuditFileList.h"
#include "core/db/DomainRecords.h"

namespace vesta::audit {
namespace {

QLatin1StringView Key(const char* key) {
    return QLatin1StringView(key);
}

const db::Fields& AuditFieldsWithoutId() {
    static const db::Fields fields =
        db::FieldsWithout(db::Audit::getObjectRelationBinding(), db::column::kId);
    return fields;
}

// Who and what an apply is about, each from the object, else the stored row, else the options.
struct ApplyIdentity {
    int apply_type = 0;
    QString domain_code;
    QString instance_code;
    QString applicant;
};

// The apply-level members an object may carry, each only when present.
struct ApplyFields {
    std::optional<int> total_file_count;
    std::optional<std::uint64_t> total_size;
    std::optional<int> is_approved;
    std::optional<QString> apply_time;
    std::optional<QString> reason;
};

// A text member that may also be null: the trimmed text, the stored value when absent.
// False (with the invalid-value notice) for another JSON type.
bool ReadOptionalTrimmed(const QJsonObject& object, const char* key, QString* value,
                         Notification* out) {
    std::optional<QString> text;
    if (!ReadOptionalString(object, key, &text, out)) {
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
    return *value ? true : Fail(out, InvalidFieldValueNotification(key));
}

// "applyCode", required and trimmed: another JSON type is the invalid-value notice, absence or
// blank text the missing-field notice.
bool ReadApplyCode(const QJsonObject& object, QString* code, Notification* out) {
    if (GetRequiredString(object, "applyCode", code, nullptr)) {
        return true;
    }
    const QJsonValue value = object.value(Key("applyCode"));
    const bool wrong_type = !value.isUndefined() && !value.isString() && !value.isNull();
    return Fail(out, wrong_type ? InvalidFieldValueNotification("applyCode")
                                : MissingRequiredFieldNotification("applyCode"));
}

// The stored row of the apply into *record (*stored true), or a new row confirmed by the service.
bool LoadAuditRow(db::Database* db, const QString& apply_code, db::Audit* record, bool* stored,
                  Notification* out) {
    const std::optional<std::vector<db::Audit>> rows = db->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal(db::column::kApplyCode, apply_code.toStdString()));
    if (!rows) {
        return Fail(out, Notification::kUpdaterLoadAuditFailed);
    }
    *stored = !rows->empty();
    if (*stored) {
        *record = rows->front();
    } else {
        record->sync_status = db::kSyncConfirmed;
    }
    return true;
}

// Apply type, domain, instance and applicant, checked in that order; each must end up set.
bool ResolveIdentity(const QJsonObject& object, const AuditMergeOptions& options,
                     const db::Audit& record, ApplyIdentity* identity, Notification* out) {
    // Apply type: the object's, else the options' fallback, else the stored one.
    identity->apply_type = static_cast<int>(record.apply_type);
    if (object.contains(Key("applyType"))) {
        const std::optional<int> read = ParseIntValue(object.value(Key("applyType")));
        if (!read) {
            return Fail(out, Notification::kUpdaterInvalidApplyType);
        }
        identity->apply_type = *read;
    } else if (options.fallback_apply_type > 0) {
        identity->apply_type = options.fallback_apply_type;
    }
    if (identity->apply_type <= 0) {
        return Fail(out, Notification::kUpdaterMissingApplyType);
    }

    // A blank object value replaces the stored domain code; only then the fallback applies.
    identity->domain_code = QString::fromStdString(record.domain_code).trimmed();
    if (!ReadOptionalTrimmed(object, "domainCode", &identity->domain_code, out)) {
        return false;
    }
    if (identity->domain_code.isEmpty()) {
        identity->domain_code = options.fallback_domain_code.trimmed();
    }
    if (identity->domain_code.isEmpty()) {
        return Fail(out, Notification::kUpdaterMissingDomainCode);
    }

    identity->instance_code = QString::fromStdString(record.instance_code).trimmed();
    if (!ReadOptionalTrimmed(object, "instanceCode", &identity->instance_code, out)) {
        return false;
    }
    if (identity->instance_code.isEmpty()) {
        return Fail(out, Notification::kUpdaterMissingInstanceCode);
    }

    identity->applicant = QString::fromStdString(record.applicant).trimmed();
    if (!ReadOptionalTrimmed(object, "authUserId", &identity->applicant, out)) {
        return false;
    }
    if (identity->applicant.isEmpty()) {
        return Fail(out, Notification::kUpdaterMissingAuthUserId);
    }
    return true;
}

bool ReadApplyFields(const QJsonObject& object, ApplyFields* fields, Notification* out) {
    return ReadOptionalNumber(object, "totalFileCount", ParseIntValue, &fields->total_file_count,
                              out) &&
           ReadOptionalNumber(object, "totalSize", ParseUInt64Value, &fields->total_size, out) &&
           ReadOptionalNumber(object, "isApproved", ParseIntValue, &fields->is_approved, out) &&
           ReadOptionalString(object, "applyTime", &fields->apply_time, out) &&
           ReadOptionalString(object, "applyReason", &fields->reason, out);
}

// Every column the merge determines; read_status and the id stay as they are.
void FillRecord(const QString& apply_code, const ApplyIdentity& identity, const ApplyFields& fields,
                const QJsonArray& files, db::Audit* record) {
    // Text that is no date (and null) keeps the stored time.
    if (fields.apply_time) {
        if (const std::optional<std::uint64_t> seconds = ParseDateTimeString(*fields.apply_time)) {
            record->apply_time = *seconds;
        }
    }
    if (fields.reason) {
        record->reason = fields.reason->trimmed().toStdString();
    }
    record->apply_code = apply_code.toStdString();
    record->apply_type = static_cast<std::uint32_t>(identity.apply_type);
    record->domain_code = identity.domain_code.toStdString();
    record->instance_code = identity.instance_code.toStdString();
    record->applicant = identity.applicant.toStdString();
    if (fields.total_file_count) {
        record->file_count =
            *fields.total_file_count < 1 ? 0 : static_cast<std::uint64_t>(*fields.total_file_count);
    } else {
        record->file_count = static_cast<std::uint64_t>(files.size());
    }
    if (fields.total_size) {
        record->total_file_size = *fields.total_size;
    } else {
        std::uint64_t sum = 0;
        for (const QJsonValue& file : files) {
            sum += ParseUInt64Value(file.toObject().value(Key(kFileSizeKey))).value_or(0);
        }
        record->total_file_size = sum;
    }
    // A negative decision (from the object or from a stored file) is stored as 0 (pending).
    const int status = fields.is_approved
                           ? *fields.is_approved
                           : MasterFileApprovalStatus(files, static_cast<int>(record->status));
    record->status = status < 0 ? 0 : static_cast<std::uint32_t>(status);
    record->sync_status = db::kSyncConfirmed;
    record->file_paths = SerializeAuditFileList(files);
}

}  // namespace

bool MergeAuditObject(db::Database* db, const QJsonObject& object, const AuditMergeOptions& options,
                      Notification* out) {
    if (db == nullptr) {
        return Fail(out, Notification::kDbNotInitialized);
    }
    QString apply_code;
    bool deleted = false;
    if (!ReadApplyCode(object, &apply_code, out) || !ReadIsDeletedFlag(object, &deleted, out)) {
        return false;
    }
    if (deleted && !options.single_file) {
        return DeleteAuditByApplyCode(db, apply_code, out);
    }

    db::Audit record;
    bool stored = false;
    ApplyIdentity identity;
    if (!LoadAuditRow(db, apply_code, &record, &stored, out) ||
        !ResolveIdentity(object, options, record, &identity, out)) {
        return false;
    }
    QJsonArray files = stored ? ParseAuditFileList(record.file_paths) : QJsonArray();
    if (!MergeAuditFileList(&files, object, options.single_file, out)) {
        return false;
    }
    if (files.isEmpty()) {
        return DeleteAuditByApplyCode(db, apply_code, out);  // an apply without files is not kept
    }
    ApplyFields fields;
    if (!ReadApplyFields(object, &fields, out)) {
        return false;
    }
    FillRecord(apply_code, identity, fields, files, &record);
    if (!db->InsertOrReplaceObject(record, db::kAuditTable, AuditFieldsWithoutId())) {
        return Fail(out, Notification::kUpdaterSaveAuditFailed);
    }
    return true;
}

}  // namespace vesta::audit
