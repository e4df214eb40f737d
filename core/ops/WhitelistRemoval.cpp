// Whitelist removal of OpTask: one whitelisted program of a running instance leaves the kernel
// whitelist and is withdrawn at the service; the kernel entry is put back when the service
// refuses, so that kernel, service and local rows agree again.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <string>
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
    if (!rows) {
        Fail(error, Notification::kLoadAuditsFailed);
        return std::nullopt;
    }
    for (const db::Audit& row : *rows) {
        bool is_array = false;
        const QJsonArray files = audit::ParseAuditFileList(row.file_paths, &is_array);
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

void OpTask::RemoveWhitelistFromInstance(const QString& instance_code_in,
                                         const QString& file_code_in, uint32_t operation_id) {
    const QString instance_code = instance_code_in.trimmed();
    const QString file_code = file_code_in.trimmed();
    LogOperationSubmitted("RemoveWhitelistFromInstance", operation_id,
                          {{QStringLiteral("instance_code"), instance_code},
                           {QStringLiteral("file_code"), file_code}});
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
    const std::optional<db::Instance> instance =
        ReadInstanceByCode(SessionDatabase(), instance_code, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    const int keelson_domain_id =
        instance_apply::ParseKeelsonDomainId(QString::fromStdString(instance->extra));
    if (keelson_domain_id <= 0) {
        fail(ErrorNotice(Notification::kRemoveWhitelistMissingKeelsonDomain));
        return;
    }
    const std::optional<db::Audit> row = instance_applies::FindWhitelistAuditByFileCode(
        SessionDatabase(), instance_code, file_code, &notice);
    if (!row) {
        fail(notice);
        return;
    }
    const std::optional<QJsonObject> file =
        audit::FindAuditFileObject(audit::ParseAuditFileList(row->file_paths), file_code);
    const QString program_path =
        file ? file->value(QString::fromLatin1(audit::kFilePathKey)).toString().trimmed()
             : QString();
    const QString program_hash =
        file ? file->value(QString::fromLatin1(audit::kFileHashKey)).toString().trimmed()
             : QString();
    if (program_hash.isEmpty()) {
        fail(ErrorNotice(Notification::kRemoveWhitelistMissingFileHash));
        return;
    }
    ArgvWhitelistSpec argv_spec;
    instance_apply::ReadArgvSpecJson(*file, &argv_spec, nullptr);

    // The kernel first: a refusal leaves everything as it was. The call blocks this thread.
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    kernel::RemoveProcWhitelistResult removed;
    if (!argv_spec.argv.isEmpty()) {
        std::vector<std::string> argv;
        argv.reserve(static_cast<std::size_t>(argv_spec.argv.size()));
        for (const QString& argument : argv_spec.argv) {
            argv.push_back(Utf8(argument));
        }
        removed = client.RemoveProcArgvWhitelist(keelson_domain_id, Utf8(program_path), argv,
                                                 argv_spec.match_mode);
    } else {
        removed =
            client.RemoveProcWhitelist(keelson_domain_id, Utf8(program_path), Utf8(program_hash));
    }
    if (!removed.ok) {
        fail(removed.notification);
        return;
    }

    const QString apply_code = QString::fromStdString(row->apply_code);
    AuditApprovalScope scope;
    scope.kind = 1;
    scope.apply_code = apply_code;
    scope.domain_code = QString::fromStdString(row->domain_code).trimmed();
    scope.instance_code = instance_code;
    const bool restore = !removed.was_absent;
    PostOperation(
        {"RemoveWhitelistFromInstance",
         operation_id,
         QStringLiteral("/api/instanceApply/removeWhitelist"),
         {{QStringLiteral("instance_code"), instance_code},
          {QStringLiteral("file_code"), file_code}}},
        QJsonObject{{QStringLiteral("applyCode"), apply_code},
                    {QStringLiteral("fileCode"), file_code}},
        [this, fail, operation_id, instance_code, file_code, apply_code](const QJsonObject&) {
            Notification deleted;
            if (!instance_applies::DeleteAuditByApplyCode(SessionDatabase(), apply_code,
                                                          &deleted)) {
                fail(deleted);
                return;
            }
            // The list as it is now, without the removed entry.
            instance_applies::UpdateInstanceAcl(
                SessionDatabase(), instance_code, [&file_code](QList<InstanceApplyFileInfo>* list) {
                    list->removeIf([&file_code](const InstanceApplyFileInfo& entry) {
                        return entry.file_code.trimmed() == file_code;
                    });
                });
            emit RemoveWhitelistFromInstanceSuccess(operation_id, instance_code, file_code);
        },
        [this, fail, scope, keelson_domain_id, restore](const Notification& failure) {
            if (restore) {
                ReapplyApplyWhitelistToKernel(SessionDatabase(), SessionConfig(), SessionContext(),
                                              scope, keelson_domain_id, this);
            }
            fail(failure);
        });
}

}  // namespace vesta
