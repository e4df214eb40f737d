// Whitelist removal of OpTask: one whitelisted program of a running instance leaves the kernel
// whitelist and is withdrawn at the service; the kernel entry is put back when the service
// refuses, so that kernel, service and local rows agree again.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Helpers.h"
#include "core/approval/AuditApprovalSubmitter.h"
#include "core/audit/AuditApprovalScope.h"
#include "core/audit/AuditFileList.h"
#include "core/ops/InstanceApplies_p.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/KeelsonClient.h"

namespace vesta {

namespace instance_applies {

// Searches in two steps, because the file code sits inside the JSON file list and not in a column:
// the query narrows the rows to the instance's whitelist applies, then each list is parsed and
// searched. The first row that holds the code wins.
std::optional<db::Audit> FindWhitelistAuditByFileCode(db::Database* database,
                                                      const QString& instance_code,
                                                      const QString& file_code,
                                                      Notification* error) {
    if (database == nullptr) {
        Fail(error, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    const auto rows = database->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal(db::column::kInstanceCode, Utf8(instance_code)) &&
                             db::Condition::Equal(db::column::kApplyType, kWhitelistApply));
    // A failed query is reported apart from a query without a match, which falls through the loop
    // to kAuditNotFound.
    if (!rows) {
        Fail(error, Notification::kLoadAuditsFailed);
        return std::nullopt;
    }
    for (const db::Audit& row : *rows) {
        bool is_array = false;
        const QJsonArray files = audit::ParseAuditFileList(row.file_paths, &is_array);
        // A row whose file list is not a JSON array is passed over, so one malformed row does not
        // end the search.
        if (is_array && audit::FindAuditFileObject(files, file_code)) {
            return row;
        }
    }
    Fail(error, Notification::kAuditNotFound);
    return std::nullopt;
}

bool DeleteAuditByApplyCode(db::Database* database, const QString& apply_code,
                            Notification* error) {
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    if (!database->DeleteObjects(db::kAuditTable,
                                 db::Condition::Equal(db::column::kApplyCode, Utf8(apply_code)))) {
        return Fail(error, Notification::kDeleteAuditFailed);
    }
    return true;
}

}  // namespace instance_applies

namespace {

constexpr char kRemoveWhitelist[] = "RemoveWhitelistFromInstance";

// The whitelisted program that one file code of an instance names: the instance's kernel domain,
// the stored apply, and the program as that apply's file entry describes it.
struct WhitelistEntry {
    // Must be positive; FindWhitelistEntry refuses zero and below, so the kernel calls get a
    // usable id.
    int keelson_domain_id = 0;
    // Kept whole, since its apply code goes into the service request and its codes also build the
    // replay scope.
    db::Audit apply;
    QString program_path;
    QString program_hash;
    // An empty argv means that the program is identified by its hash.
    ArgvWhitelistSpec argv_spec;
};

// The entry from the instance row and the stored apply.
std::optional<WhitelistEntry> FindWhitelistEntry(db::Database* database,
                                                 const QString& instance_code,
                                                 const QString& file_code, Notification* error) {
    const std::optional<db::Instance> instance = ReadInstanceByCode(database, instance_code, error);
    if (!instance) {
        return std::nullopt;
    }
    WhitelistEntry entry;
    entry.keelson_domain_id =
        instance_apply::ParseKeelsonDomainId(QString::fromStdString(instance->extra));
    // Checked before the apply is searched for, so an instance without a kernel domain gets this
    // notice even when the file code is unknown too.
    if (entry.keelson_domain_id <= 0) {
        Fail(error, Notification::kRemoveWhitelistMissingKeelsonDomain);
        return std::nullopt;
    }
    std::optional<db::Audit> apply =
        instance_applies::FindWhitelistAuditByFileCode(database, instance_code, file_code, error);
    if (!apply) {
        return std::nullopt;
    }
    entry.apply = std::move(*apply);
    // The search above returned the row and not the matching file object, so the list is parsed
    // again to get at the path, hash and argv.
    const std::optional<QJsonObject> file =
        audit::FindAuditFileObject(audit::ParseAuditFileList(entry.apply.file_paths), file_code);
    if (file) {
        entry.program_path =
            file->value(QString::fromLatin1(audit::kFilePathKey)).toString().trimmed();
        entry.program_hash =
            file->value(QString::fromLatin1(audit::kFileHashKey)).toString().trimmed();
    }
    // Covers two cases: a file object without a hash, and no file object at all, where the hash
    // was never filled. Past this check file is known to hold a value, which the dereference below
    // relies on.
    if (entry.program_hash.isEmpty()) {
        Fail(error, Notification::kRemoveWhitelistMissingFileHash);
        return std::nullopt;
    }
    // What this leaves in argv picks the kernel call later: RemoveFromKernel goes by the hash when
    // argv is empty and by the command line otherwise.
    instance_apply::ReadArgvSpecJson(*file, &entry.argv_spec, nullptr);
    return entry;
}

// The entry leaves the kernel whitelist of the instance's kernel domain: by its command line
// when it has one, by the program's hash otherwise. The call blocks this thread.
kernel::RemoveProcWhitelistResult RemoveFromKernel(const WhitelistEntry& entry) {
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    if (entry.argv_spec.argv.isEmpty()) {
        return client.RemoveProcWhitelist(entry.keelson_domain_id, Utf8(entry.program_path),
                                          Utf8(entry.program_hash));
    }
    // The arguments are handed over one by one in their stored order, not joined. An argv of "run"
    // and "a b" becomes a vector of two strings, so the space inside the second does not split it.
    // The hash plays no part in this call.
    std::vector<std::string> argv;
    argv.reserve(static_cast<std::size_t>(entry.argv_spec.argv.size()));
    for (const QString& argument : entry.argv_spec.argv) {
        argv.push_back(Utf8(argument));
    }
    return client.RemoveProcArgvWhitelist(entry.keelson_domain_id, Utf8(entry.program_path), argv,
                                          entry.argv_spec.match_mode);
}

// What the kernel entry is replayed from when the service refuses the removal.
AuditApprovalScope ReplayScope(const db::Audit& apply, const QString& instance_code) {
    AuditApprovalScope scope;
    scope.kind = 1;
    scope.apply_code = QString::fromStdString(apply.apply_code);
    // Only the domain code is trimmed here; the instance code was already trimmed by
    // RemoveWhitelistFromInstance.
    scope.domain_code = QString::fromStdString(apply.domain_code).trimmed();
    scope.instance_code = instance_code;
    return scope;
}

// After the service's confirmation: the apply's audit row goes, then every access-control entry
// of that file code.
bool ForgetWhitelistEntry(db::Database* database, const QString& apply_code,
                          const QString& instance_code, const QString& file_code,
                          Notification* error) {
    // The audit row goes first, and a failure stops here with the access-control list untouched.
    if (!instance_applies::DeleteAuditByApplyCode(database, apply_code, error)) {
        return false;
    }
    // The list as it is now, without the removed entry.
    instance_applies::UpdateInstanceAcl(
        database, instance_code, [&file_code](QList<InstanceApplyFileInfo>* list) {
            // The stored code is trimmed for the comparison because file_code arrives trimmed; a
            // stored " F1 " therefore matches "F1". All matching entries go, duplicates included.
            list->removeIf([&file_code](const InstanceApplyFileInfo& entry) {
                return entry.file_code.trimmed() == file_code;
            });
        });
    return true;
}

}  // namespace

// Works in three stages: look the entry up locally, remove it from the kernel, then ask the
// service. The local rows change only once the service has confirmed, and a refusal there puts the
// kernel entry back. Each path ends in the success signal or the failure signal, both carrying the
// operation id.
void OpTask::RemoveWhitelistFromInstance(const QString& instance_code_in,
                                         const QString& file_code_in, uint32_t operation_id) {
    // The trimmed codes are used from here on, in the signals too, so a listener that matches on
    // them sees the trimmed form and not what was passed in.
    const QString instance_code = instance_code_in.trimmed();
    const QString file_code = file_code_in.trimmed();
    LogOperationSubmitted(kRemoveWhitelist, operation_id,
                          {{QStringLiteral("instance_code"), instance_code},
                           {QStringLiteral("file_code"), file_code}});
    // Captures copies and not references, because the service callbacks below hold this lambda and
    // may run after the function has returned.
    const auto fail = [this, operation_id, instance_code, file_code](const Notification& notice) {
        emit RemoveWhitelistFromInstanceFailed(operation_id, instance_code, file_code, notice);
    };
    if (instance_code.isEmpty()) {
        fail(ErrorNotice(Notification::kRemoveWhitelistEmptyInstanceCode));
        return;
    }
    if (file_code.isEmpty()) {
        fail(ErrorNotice(Notification::kRemoveWhitelistEmptyFileCode));
        return;
    }
    Notification notice;
    const std::optional<WhitelistEntry> entry =
        FindWhitelistEntry(SessionDatabase(), instance_code, file_code, &notice);
    if (!entry) {
        fail(notice);
        return;
    }
    // The kernel first: a refusal leaves everything as it was.
    const kernel::RemoveProcWhitelistResult removed = RemoveFromKernel(*entry);
    if (!removed.ok) {
        fail(removed.notification);
        return;
    }

    // Copied out of entry for the callbacks, since entry is a local that ends with this function.
    const QString apply_code = QString::fromStdString(entry->apply.apply_code);
    const AuditApprovalScope scope = ReplayScope(entry->apply, instance_code);
    const int keelson_domain_id = entry->keelson_domain_id;
    // If the kernel had no such entry, there is nothing to put back: a replay after a refusal
    // would add an entry that was not there before. With was_absent true, restore is false and the
    // refusal is only reported.
    const bool restore = !removed.was_absent;
    PostOperation(
        {kRemoveWhitelist,
         operation_id,
         QStringLiteral("/api/instanceApply/removeWhitelist"),
         {{QStringLiteral("instance_code"), instance_code},
          {QStringLiteral("file_code"), file_code}}},
        QJsonObject{{QStringLiteral("applyCode"), apply_code},
                    {QStringLiteral("fileCode"), file_code}},
        [this, fail, operation_id, instance_code, file_code, apply_code](const QJsonObject&) {
            // The service has confirmed by now, so a local failure is reported without restoring
            // the kernel entry, which would contradict the service.
            Notification forgotten;
            // The session database is asked for again here and not captured, so the callback uses
            // the one that is current when the answer arrives.
            if (!ForgetWhitelistEntry(SessionDatabase(), apply_code, instance_code, file_code,
                                      &forgotten)) {
                fail(forgotten);
                return;
            }
            emit RemoveWhitelistFromInstanceSuccess(operation_id, instance_code, file_code);
        },
        [this, fail, scope, keelson_domain_id, restore](const Notification& failure) {
            // The replay is started before the failure is reported, and the notice stays the
            // service's own.
            if (restore) {
                ReapplyApplyWhitelistToKernel(SessionDatabase(), SessionConfig(), SessionContext(),
                                              scope, keelson_domain_id, this);
            }
            fail(failure);
        });
}

}  // namespace vesta
