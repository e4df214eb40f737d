// The session's operations as it submits them, by subject: the sync, the domains and their
// visible users, the decisions, the messages, the instances, and the files of an instance. Each
// prepares its arguments on the session thread (texts trimmed; a new domain or instance
// normalised, given a temporary code and sync_status "saved locally") and hands one engine task
// that calls the OpTask method of the same name to SubmitOperation.

#include <QDateTime>
#include <QUuid>
#include <atomic>
#include <utility>

#include "core/assets/UserAssetsImpl.h"
#include "core/db/DomainRecords.h"
#include "core/ops/DomainOps.h"
#include "core/ops/InstanceCreation.h"
#include "core/ops/OpTask.h"

namespace vesta {

// Both overloads take their trimmed copies in the capture list, so that work is done on the
// calling thread before the task is queued, and the closure owns its text. The caller's reference
// need not outlive the call. Blank text is not refused here: "  " reaches the OpTask method as an
// empty string.
Handle UserAssetsImpl::SubmitTrimmed(const char* operation, OneText run, const QString& text) {
    return SubmitOperation(operation, [run, code = text.trimmed()](OpTask& op_task, uint32_t id) {
        (op_task.*run)(code, id);
    });
}

// The texts reach `run` in the order given here. Both are QString, so swapped arguments would
// still compile and would put one code in the place of the other.
Handle UserAssetsImpl::SubmitTrimmed(const char* operation, TwoTexts run, const QString& first,
                                     const QString& second) {
    return SubmitOperation(operation,
                           [run, one = first.trimmed(), two = second.trimmed()](
                               OpTask& op_task, uint32_t id) { (op_task.*run)(one, two, id); });
}

Handle UserAssetsImpl::SyncData() {
    return SubmitOperation(
        "SyncData", [](OpTask& op_task, uint32_t operation_id) { op_task.SyncData(operation_id); });
}

// Domains and their visible users.

QString UserAssetsImpl::NextTemporaryDomainCode() {
    // The last number handed out by any session of the process.
    static std::atomic<qint64> last{0};
    // Read once, before the loop: a retry compares the same time with a newer `previous`.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    qint64 next = 0;
    // A failed exchange, caused by another session or spuriously, reloads `previous` with the
    // current value, so `next` has to be worked out again inside the loop. Only the thread whose
    // exchange succeeds keeps its number.
    do {
        // Strictly above the last number even when the clock stands still or steps back: with last
        // 1000, a clock at 1000 or at 990 gives 1001, and a clock at 1005 gives 1005.
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return QStringLiteral("TMP_D") + QString::number(next);
}

// Works on a normalised copy, so the caller's record keeps its own code and status.
DomainInfo UserAssetsImpl::PrepareDomainCreation(const DomainInfo& info) const {
    DomainInfo prepared = NormalizeDomainInfo(info);
    // A creator that survives normalising is kept; the signed-in user only fills the gap.
    if (prepared.creator.isEmpty()) {
        prepared.creator = context_.user_id.trimmed();
    }
    // Replaces whatever code the caller supplied, and each call draws a new one, so preparing the
    // same record twice gives two different domains.
    prepared.domain_code = NextTemporaryDomainCode();
    prepared.sync_status = db::kSyncSavedLocally;
    return prepared;
}

Handle UserAssetsImpl::CreateDomain(const DomainInfo& info) {
    // The preparation runs in the capture initialiser, on the calling thread, so the temporary
    // code is fixed before the engine thread sees the task.
    return SubmitOperation("CreateDomain",
                           [prepared = PrepareDomainCreation(info)](OpTask& op_task, uint32_t id) {
                               op_task.CreateDomain(prepared, id);
                           });
}

// The description is trimmed like the code, so a blank one is passed on as an empty text.
Handle UserAssetsImpl::UpdateDomainDesc(const QString& domain_code, const QString& description) {
    return SubmitTrimmed("UpdateDomainDesc", &OpTask::UpdateDomainDesc, domain_code, description);
}

Handle UserAssetsImpl::CloseDomain(const QString& domain_code) {
    return SubmitTrimmed("CloseDomain", &OpTask::CloseDomain, domain_code);
}

Handle UserAssetsImpl::ArchiveDomain(const QString& domain_code) {
    return SubmitTrimmed("ArchiveDomain", &OpTask::ArchiveDomain, domain_code);
}

Handle UserAssetsImpl::UnarchiveDomain(const QString& domain_code) {
    return SubmitTrimmed("UnarchiveDomain", &OpTask::UnarchiveDomain, domain_code);
}

Handle UserAssetsImpl::DeleteDomain(const QString& domain_code) {
    return SubmitTrimmed("DeleteDomain", &OpTask::DeleteDomain, domain_code);
}

Handle UserAssetsImpl::AddUserToDomain(const QString& domain_code, const QString& user_id) {
    return SubmitTrimmed("AddUserToDomain", &OpTask::AddUserToDomain, domain_code, user_id);
}

Handle UserAssetsImpl::RemoveUserFromDomain(const QString& domain_code, const QString& user_id) {
    return SubmitTrimmed("RemoveUserFromDomain", &OpTask::RemoveUserFromDomain, domain_code,
                         user_id);
}

// Decisions on requests.

Handle UserAssetsImpl::AuditInstanceRequest(const QString& instance_code, bool approved,
                                            const ShownInstance& shown) {
    // Submitted directly because SubmitTrimmed carries texts alone. `shown` is captured by value:
    // the decision travels with the record as it was at the call, whatever the caller changes
    // afterwards.
    return SubmitOperation("AuditInstanceRequest", [code = instance_code.trimmed(), approved,
                                                    shown](OpTask& op_task, uint32_t id) {
        op_task.AuditInstanceRequest(code, approved, shown, id);
    });
}

Handle UserAssetsImpl::AuditRequest(const QString& audit_code, const QString& file_code,
                                    bool approved, const QString& reason,
                                    const QList<ShownAuditFile>& shown) {
    // The two codes and the reason are trimmed, while the list of shown files is copied as it is.
    // A blank reason arrives empty and is not refused here.
    return SubmitOperation("AuditRequest",
                           [audit = audit_code.trimmed(), file = file_code.trimmed(), approved,
                            text = reason.trimmed(), shown](OpTask& op_task, uint32_t id) {
                               op_task.AuditRequest(audit, file, approved, text, shown, id);
                           });
}

// Messages.

Handle UserAssetsImpl::ReadMessage(const QString& message_code) {
    return SubmitTrimmed("ReadMessage", &OpTask::ReadMessage, message_code);
}

Handle UserAssetsImpl::ReadAllMessages() {
    return SubmitOperation("ReadAllMessages",
                           [](OpTask& op_task, uint32_t id) { op_task.ReadAllMessages(id); });
}

Handle UserAssetsImpl::DeleteMessage(const QString& message_code) {
    return SubmitTrimmed("DeleteMessage", &OpTask::DeleteMessage, message_code);
}

// Instances.

QString UserAssetsImpl::NextTemporaryInstanceCode() {
    // A random UUID needs no counter shared between sessions, unlike the domain codes. The result
    // is "TMP_I" followed by 36 characters, hyphens included.
    return QStringLiteral("TMP_I") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

Handle UserAssetsImpl::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                      std::int64_t expire_date_ms,
                                      const ArgvWhitelistSpec& argv_spec) {
    InstanceInfo prepared = NormalizeInstanceInfo(info);
    // Set after normalising, so these two values replace anything the caller put in the record.
    prepared.instance_code = NextTemporaryInstanceCode();
    prepared.sync_status = db::kSyncSavedLocally;
    // The capture moves the local record into the closure under the same name, so the local
    // `prepared` must not be used after this call. The expiry and the argument specification pass
    // through unchanged.
    return SubmitOperation(
        "CreateInstance", [prepared = std::move(prepared), path = program_path.trimmed(),
                           expire_date_ms, argv_spec](OpTask& op_task, uint32_t id) {
            op_task.CreateInstance(prepared, path, expire_date_ms, argv_spec, id);
        });
}

Handle UserAssetsImpl::StartInstance(const QString& instance_code) {
    return SubmitTrimmed("StartInstance", &OpTask::StartInstance, instance_code);
}

Handle UserAssetsImpl::RecoverInstance(const QString& instance_code) {
    return SubmitTrimmed("RecoverInstance", &OpTask::RecoverInstance, instance_code);
}

Handle UserAssetsImpl::DeleteInstance(const QString& instance_code) {
    return SubmitTrimmed("DeleteInstance", &OpTask::DeleteInstance, instance_code);
}

// The files of an instance: applies, whitelist removal, import.

Handle UserAssetsImpl::AddWhitelistToInstance(const QString& instance_code,
                                              const QString& file_path, qint64 expire_date_ms,
                                              const ArgvWhitelistSpec& argv_spec,
                                              const QString& apply_reason) {
    // The expiry and the argument specification stand between the path and the reason, so neither
    // SubmitTrimmed form fits. Only the three texts are trimmed; the expiry is not checked here.
    return SubmitOperation(
        "AddWhitelistToInstance",
        [code = instance_code.trimmed(), path = file_path.trimmed(), expire_date_ms, argv_spec,
         reason = apply_reason.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.AddWhitelistToInstance(code, path, expire_date_ms, argv_spec, reason, id);
        });
}

// The second text is a file code here, while the export and import below pass a file path.
Handle UserAssetsImpl::RemoveWhitelistFromInstance(const QString& instance_code,
                                                   const QString& file_code) {
    return SubmitTrimmed("RemoveWhitelistFromInstance", &OpTask::RemoveWhitelistFromInstance,
                         instance_code, file_code);
}

Handle UserAssetsImpl::ExportFileFromInstance(const QString& instance_code,
                                              const QString& file_path) {
    return SubmitTrimmed("ExportFileFromInstance", &OpTask::ExportFileFromInstance, instance_code,
                         file_path);
}

Handle UserAssetsImpl::ImportFileToInstance(const QString& instance_code,
                                            const QString& file_path) {
    return SubmitTrimmed("ImportFileToInstance", &OpTask::ImportFileToInstance, instance_code,
                         file_path);
}

}  // namespace vesta
