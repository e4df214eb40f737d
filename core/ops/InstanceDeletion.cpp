// Instance deletion. An instance whose registration failed exists only here and is removed
// locally. Any other instance is deleted at the service first; then, in one transaction, its
// volume binding is quarantined ("reclaim_pending") and its row removed; then its kernel whitelist
// domain is destroyed and its volume reclaimed at once when possible. Failures after the service
// accepted are logged only: the binding stays quarantined and the reclaim retries of OpTask take
// it over, so the deletion itself still succeeds.

#include "core/ops/InstanceDeletion.h"

#include <optional>

#include "common/Helpers.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/InstanceVolume.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/ops/VolumeReclaim.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/InstanceStorage.h"
#include "core/storage/KeelsonClient.h"

namespace vesta {

namespace {

constexpr char kDeleteInstance[] = "DeleteInstance";
constexpr char kDeleteEndpoint[] = "/api/instance/delete";
// Matched case-sensitively and only together with kSyncFailed: a row "TMP_I7" whose sync failed is
// removed locally, while the same code in another sync state still goes through the service.
constexpr char kTemporaryInstancePrefix[] = "TMP_I";

// Opens no transaction of its own. Both callers run it inside RunTransaction, so that a failed row
// deletion also undoes the binding change made just before it.
bool DeleteInstanceRows(db::Database* database, const std::string& code) {
    return database->DeleteObjects(db::kInstanceTable,
                                   db::Condition::Equal(db::column::kInstanceCode, code));
}

}  // namespace

bool DeleteInstanceRecord(db::Database* database, const QString& instance_code,
                          Notification* error) {
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    const std::string code = Utf8(instance_code);
    // The binding goes first, and a false from it skips the row deletion. The lambda's result
    // decides the transaction, so row and binding cannot part ways.
    const bool deleted = database->RunTransaction([&] {
        return db::DeleteInstanceVolumeBindingUnlessReclaimPending(database, code) &&
               DeleteInstanceRows(database, code);
    });
    return deleted || Fail(error, Notification::kDeleteInstanceRecordFailed);
}

bool QuarantineAndDeleteInstanceRecord(db::Database* database, const db::Instance& row,
                                       std::string* volume_id, Notification* error) {
    // Cleared ahead of every check, so a caller that reuses its string cannot take an old volume
    // id for this instance's after a failure.
    if (volume_id != nullptr) {
        volume_id->clear();
    }
    if (database == nullptr || row.instance_code.empty()) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    const std::string& code = row.instance_code;
    // Lives outside the lambda because the transaction may fill it in from the binding, and both
    // the failure notice and the output read it afterwards.
    std::string volume = storage::Trim(row.volumn_id);
    const bool done = database->RunTransaction([&] {
        std::optional<db::InstanceVolumeBinding> binding;
        if (!db::ReadInstanceVolumeBinding(database, code, &binding)) {
            return false;
        }
        // Both ids are trimmed before they are compared. Row " v1 " with binding "v1" gives v1; an
        // empty row id with binding "v1" also gives v1; row "v1" with binding "v2" fails the
        // transaction; two empty ids leave nothing to reclaim.
        const std::string bound = binding ? storage::Trim(binding->volume_id) : std::string();
        if (volume.empty()) {
            volume = bound;
        } else if (!bound.empty() && bound != volume) {
            return false;  // which volume is the instance's cannot be told: keep both
        }
        // With a volume id the binding must outlive the instance row, since it is then the
        // remaining local record of the volume to reclaim. Without one it has no further use and
        // is deleted.
        const bool binding_done = volume.empty() ? db::DeleteInstanceVolumeBinding(database, code)
                                                 : db::QuarantineInstanceVolumeBindingInTransaction(
                                                       database, code, volume);
        return binding_done && DeleteInstanceRows(database, code);
    });
    if (!done) {
        return Fail(error, Notification::kDeleteInstanceQuarantineFailed,
                    {{QStringLiteral("volume_id"),
                      volume.empty() ? QStringLiteral("(none)") : FromUtf8(volume)}});
    }
    // Written only once the transaction has succeeded, so a non-empty id means that the quarantine
    // is stored.
    if (volume_id != nullptr) {
        *volume_id = volume;
    }
    return true;
}

void OpTask::DeleteInstance(const QString& instance_code_in, uint32_t operation_id) {
    const QString code = instance_code_in.trimmed();
    LogOperationSubmitted(kDeleteInstance, operation_id, {{QStringLiteral("instance_code"), code}});
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceDeleteFailed(operation_id, code, notice);
    };

    Notification notice;
    const auto row = ReadNamedInstance(SessionDatabase(), code,
                                       Notification::kDeleteInstanceEmptyInstanceCode, &notice);
    if (!row) {
        fail(notice);
        return;
    }

    // Both conditions are required: a failed sync alone does not prove that the service has no
    // such instance, so a row with any other code is still deleted there first.
    if (row->sync_status == db::kSyncFailed &&
        code.startsWith(QLatin1String(kTemporaryInstancePrefix), Qt::CaseSensitive)) {
        // Never registered: nothing at the service, and no volume on the disk.
        db::Database* database = SessionDatabase();
        if (database == nullptr) {
            fail(ErrorNotice(Notification::kDbNotInitialized));
            return;
        }
        // The row read here is discarded; the read serves as a check, and its notice is reported
        // instead of a deletion when it fails.
        if (!ReadInstanceByCode(database, code, &notice) ||
            !DeleteInstanceRecord(database, code, &notice)) {
            fail(notice);
            return;
        }
        emit InstanceDeleted(operation_id, code);
        return;
    }

    // No local row is touched before the service accepts, so a refused request leaves the instance
    // as it was. The callbacks hold the code by value, not the row, which may have changed by the
    // time the answer arrives.
    PostOperation(
        {kDeleteInstance,
         operation_id,
         QString::fromLatin1(kDeleteEndpoint),
         {{QStringLiteral("instance_code"), code}}},
        QJsonObject{{QStringLiteral("instanceCode"), code}},
        [this, operation_id, code](const QJsonObject&) {
            FinishInstanceDeletion(operation_id, code);
        },
        fail);
}

// Runs after the service has accepted the deletion. Each path ends in exactly one signal,
// InstanceDeleted or InstanceDeleteFailed.
void OpTask::FinishInstanceDeletion(uint32_t operation_id, const QString& code) {
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceDeleteFailed(operation_id, code, notice);
    };
    // For steps that follow the local transaction: it logs without emitting, so the operation can
    // still end in success.
    const auto log_failure = [operation_id, code](const Notification& notice, const char* phase) {
        LogOperationFailure(kDeleteInstance, operation_id, notice,
                            {{QStringLiteral("instance_code"), code},
                             {QStringLiteral("phase"), QString::fromLatin1(phase)}});
    };
    db::Database* database = SessionDatabase();
    const std::string code_bytes = Utf8(code);
    std::string volume;

    Notification notice;
    const auto row = ReadInstanceByCode(database, code, &notice);
    if (row) {
        const int domain_id = instance_apply::ParseKeelsonDomainId(FromUtf8(row->extra));
        // Must succeed before the domain and the volume are touched; otherwise a row still stored
        // would name resources already gone.
        if (!QuarantineAndDeleteInstanceRecord(database, *row, &volume, &notice)) {
            fail(notice);
            return;
        }
        volume = storage::Trim(volume);
        // An id of zero or less is taken as no domain to destroy.
        if (domain_id > 0) {
            Notification kernel_error;
            if (!kernel::GetKeelsonClient().DestroyDomain(domain_id, &kernel_error)) {
                log_failure(kernel_error, "remove-domain");
            }
        }
    } else if (notice.Code() == Notification::kInstanceNotFound) {
        // The row went while the service answered (a second deletion, a sync): a quarantined
        // binding is reclaimed again; any other binding belongs to a volume still in use.
        std::optional<db::InstanceVolumeBinding> binding;
        // A false return is a failed read, whereas true with an empty optional means that no
        // binding exists. In the latter case the volume stays empty and the deletion is reported
        // as done.
        if (!db::ReadInstanceVolumeBinding(database, code_bytes, &binding)) {
            fail(ErrorNotice(Notification::kLoadInstanceVolumeBindingFailed));
            return;
        }
        if (binding) {
            if (db::ParseInstanceVolumePhase(binding->phase) !=
                db::InstanceVolumePhase::kReclaimPending) {
                fail(InvalidVolumePhaseNotification(binding->phase));
                return;
            }
            volume = storage::Trim(binding->volume_id);
        }
    } else {
        // With any other read failure it is unknown whether the row still exists, so nothing local
        // is changed.
        fail(notice);
        return;
    }

    // Both branches meet here: the id comes from the quarantine just stored or from one found
    // earlier, so a failed reclaim still has its binding to retry from.
    if (!volume.empty()) {
        Notification reclaim_error;
        if (!ReclaimInstanceVolume(database, code, FromUtf8(volume), &reclaim_error)) {
            log_failure(reclaim_error, "local-reclaim-deferred");
        }
    }
    emit InstanceDeleted(operation_id, code);
}

}  // namespace vesta
