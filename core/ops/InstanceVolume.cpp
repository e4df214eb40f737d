/*
 * Takes an instance's volume from its stored records to a mounted file system with a kernel
 * domain, and undoes that when a later step fails. Two records describe the volume, the instance
 * row and its volume binding, and a mount goes ahead only when they agree on the volume id or no
 * binding exists. The forwarded key is opened first, then the records are checked and, on a first
 * start, an id is reserved; the mount and the kernel domain follow. While mounting, the
 * provisioner reports stages through a callback that moves the binding's phase forward. Callers
 * then write the result into the row, or roll back in reverse order.
 */
#include "core/ops/InstanceVolume.h"

#include <QUuid>
#include <utility>

#include "common/Helpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/KeelsonClient.h"
#include "core/storage/StoredVolumePhase.h"

namespace vesta {

namespace {

// Bounds the search for a free id, so a source that keeps returning empty or taken ids ends in a
// failure instead of an endless loop.
constexpr int kVolumeIdTries = 8;
constexpr char kVolumnIdColumn[] = "volumn_id";

using storage::InstanceStoragePhase;

std::string NewVolumeId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Bindings hold their phase as text, so phases are converted here before being stored or compared
// with a stored value.
std::string Phase(db::InstanceVolumePhase phase) {
    return db::InstanceVolumePhaseToString(phase);
}

// The first-start reservation of `instance_code`'s volume id, in one transaction. On success the
// saved row and binding replace `row` and `binding`.
bool ReserveVolumeId(db::Database* database, const QString& instance_code,
                     const VolumeIdSource& next_volume_id, db::Instance* row,
                     db::InstanceVolumeBinding* binding, Notification* error) {
    const std::string code = Utf8(instance_code);
    // Results are collected in locals and handed to the caller only after the transaction has
    // succeeded; a failed reservation leaves the caller's row and binding as they were.
    Notification step_error;
    db::Instance saved_row;
    db::InstanceVolumeBinding saved_binding;
    const bool reserved = database->RunTransaction([&] {
        // Read again inside the transaction: another start may have reserved it meanwhile.
        auto current_row = ReadInstanceByCode(database, instance_code, &step_error);
        std::optional<db::InstanceVolumeBinding> current_binding;
        // Both records must still be untouched: a binding in the prebind phase and no volume id on
        // either side. An id already present in one of them ends the reservation, so it is not
        // overwritten.
        if (!current_row || !db::ReadInstanceVolumeBinding(database, code, &current_binding) ||
            !current_binding ||
            current_binding->phase != Phase(db::InstanceVolumePhase::kPrebindReady) ||
            !storage::Trim(current_binding->volume_id).empty() ||
            !storage::Trim(current_row->volumn_id).empty()) {
            return false;
        }
        std::string volume_id;
        // An empty candidate or one that is not free uses up a try. IsVolumeIdFree also answers
        // false when a read fails, so a database error ends here as eight rejected candidates and
        // no id.
        for (int i = 0; i < kVolumeIdTries && volume_id.empty(); ++i) {
            std::string candidate = next_volume_id ? next_volume_id() : NewVolumeId();
            if (!candidate.empty() && IsVolumeIdFree(database, code, candidate)) {
                volume_id = std::move(candidate);
            }
        }
        if (volume_id.empty()) {
            return false;
        }
        // The id goes into both records in the same transaction because
        // PrepareInstanceVolumeForMount later refuses a pair that differs. The phase moves on with
        // it, so a second attempt finds the id reserved and does not pick another.
        current_row->volumn_id = volume_id;
        current_binding->volume_id = volume_id;
        current_binding->phase = Phase(db::InstanceVolumePhase::kLuksFormatPending);
        if (!SaveInstance(database, *current_row, &step_error) ||
            !db::SaveInstanceVolumeBinding(database, *current_binding)) {
            return false;
        }
        saved_row = *current_row;
        saved_binding = *current_binding;
        return true;
    });
    // A specific error from reading or saving the row wins; the other causes, such as no free id
    // or a changed binding, leave step_error empty and get the general reservation notice.
    if (!reserved) {
        return Fail(error, step_error.Code() != Notification::kEmptyNotification
                               ? step_error
                               : ErrorNotice(Notification::kReserveInstanceVolumeUuidFailed));
    }
    *row = std::move(saved_row);
    *binding = std::move(saved_binding);
    return true;
}

}  // namespace

// An empty phase is shown as "(empty)" so that the notice does not end in a blank.
Notification InvalidVolumePhaseNotification(const std::string& phase) {
    return ErrorNotice(Notification::kInvalidInstanceVolumePhase,
                       {{QStringLiteral("phase"), phase.empty() ? QStringLiteral("(empty)")
                                                                : QString::fromStdString(phase)}});
}

// Looks for the id in the bindings and in the instance rows, since an instance may have a volume
// id in its row and no binding. Entries of `instance_code` itself do not count as a conflict. A
// failed read answers false, so an id that could not be checked is treated as taken.
bool IsVolumeIdFree(db::Database* database, const std::string& instance_code,
                    const std::string& volume_id) {
    std::vector<db::InstanceVolumeBinding> bindings;
    if (!db::ReadInstanceVolumeBindingsByVolumeId(database, volume_id, &bindings)) {
        return false;
    }
    for (const db::InstanceVolumeBinding& binding : bindings) {
        if (binding.instance_code != instance_code) {
            return false;
        }
    }
    const auto rows = database->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal(kVolumnIdColumn, volume_id));
    if (!rows) {
        return false;
    }
    for (const db::Instance& row : *rows) {
        if (row.instance_code != instance_code) {
            return false;
        }
    }
    return true;
}

// Decides whether the instance's volume may be mounted and in which phase. For example, a binding
// in kPrebindReady with prebind uuid "p1" and no volume ids is reserved when `allow_first_bind` is
// true, becomes kLuksFormatPending and passes the final check; with false it is refused and
// nothing is written. `out` is filled only on success.
bool PrepareInstanceVolumeForMount(db::Database* database, const QString& instance_code,
                                   bool allow_first_bind, PreparedInstanceVolume* out,
                                   Notification* error, const VolumeIdSource& next_volume_id) {
    if (database == nullptr || out == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    auto row = ReadInstanceByCode(database, instance_code, error);
    if (!row) {
        return false;
    }
    std::optional<db::InstanceVolumeBinding> binding;
    if (!db::ReadInstanceVolumeBinding(database, Utf8(instance_code), &binding)) {
        return Fail(error, Notification::kLoadInstanceVolumeBindingFailed);
    }
    // Without a binding the row's volume id is the only evidence of a volume, so it must not be
    // blank. This path does not depend on `allow_first_bind`.
    if (!binding) {
        if (storage::Trim(row->volumn_id).empty()) {
            return Fail(error, Notification::kStorageVolumeIdEmpty);
        }
        *out = PreparedInstanceVolume{std::move(*row), std::nullopt,
                                      InstanceStoragePhase::kRecordedVolumeOnly};
        return true;
    }
    const std::optional<db::InstanceVolumePhase> stored =
        db::ParseInstanceVolumePhase(binding->phase);
    if (!stored) {
        return Fail(error, InvalidVolumePhaseNotification(binding->phase));
    }
    if (*stored == db::InstanceVolumePhase::kPrebindReady) {
        // The prebind uuid is required up front because the mount request carries it to the
        // provisioner. A volume id on either side means the records no longer describe an unused
        // volume.
        const bool reservable = allow_first_bind && !storage::Trim(binding->prebind_uuid).empty() &&
                                storage::Trim(binding->volume_id).empty() &&
                                storage::Trim(row->volumn_id).empty();
        if (!reservable) {
            return Fail(error, InvalidVolumePhaseNotification(binding->phase));
        }
        if (!ReserveVolumeId(database, instance_code, next_volume_id, &*row, &*binding, error)) {
            return false;
        }
    }

    // Parsed from the binding again, because a reservation just above has replaced its phase and
    // volume id.
    const std::optional<InstanceStoragePhase> phase =
        storage::StoragePhaseFromStoredText(binding->phase);
    const std::string binding_volume = storage::Trim(binding->volume_id);
    // Unfinished phases are accepted only with `allow_first_bind`, which lets a start resume an
    // interrupted preparation; otherwise the phase must be kReady. The ids are compared after
    // trimming, and an empty one does not count as a match.
    const bool mountable = phase && *phase != InstanceStoragePhase::kPrebindReady &&
                           *phase != InstanceStoragePhase::kReclaimPending &&
                           !binding_volume.empty() &&
                           binding_volume == storage::Trim(row->volumn_id) &&
                           (allow_first_bind || *phase == InstanceStoragePhase::kReady);
    if (!mountable) {
        return Fail(error, InvalidVolumePhaseNotification(binding->phase));
    }
    *out = PreparedInstanceVolume{std::move(*row), std::move(binding), *phase};
    return true;
}

// Moves the binding to the stage just reached, re-reading both records in one transaction.
// `volume_id` must already be trimmed, as it is compared with trimmed stored values. Only
// kInnerFsPending and kReady can be stored this way.
bool PersistInstanceVolumePhase(db::Database* database, const QString& instance_code,
                                const std::string& volume_id, InstanceStoragePhase phase) {
    if (database == nullptr || volume_id.empty() ||
        (phase != InstanceStoragePhase::kInnerFsPending && phase != InstanceStoragePhase::kReady)) {
        return false;
    }
    const std::string code = Utf8(instance_code);
    return database->RunTransaction([&] {
        const auto row = ReadInstanceByCode(database, instance_code, nullptr);
        // The row must still name the volume that was mounted, or the phase would be recorded for
        // a different one.
        if (!row || storage::Trim(row->volumn_id) != volume_id) {
            return false;
        }
        std::optional<db::InstanceVolumeBinding> binding;
        if (!db::ReadInstanceVolumeBinding(database, code, &binding)) {
            return false;
        }
        const db::InstanceVolumePhase target = phase == InstanceStoragePhase::kReady
                                                   ? db::InstanceVolumePhase::kReady
                                                   : db::InstanceVolumePhase::kInnerFsPending;
        // An instance known from its row alone gets its binding once the volume is ready. An
        // earlier stage is refused, since without a binding there is no recorded preparation to
        // continue.
        if (!binding) {
            if (target != db::InstanceVolumePhase::kReady) {
                return false;
            }
            db::InstanceVolumeBinding created;
            created.instance_code = code;
            created.prebind_uuid.clear();
            created.volume_id = volume_id;
            created.phase = Phase(target);
            return db::SaveInstanceVolumeBinding(database, created);
        }
        const std::optional<db::InstanceVolumePhase> from =
            db::ParseInstanceVolumePhase(binding->phase);
        if (storage::Trim(binding->volume_id) != volume_id || !from) {
            return false;
        }
        // The provisioner may report a stage again (a start that resumes after a failure), so
        // each target is also accepted from itself.
        const bool allowed = target == db::InstanceVolumePhase::kInnerFsPending
                                 ? (*from == db::InstanceVolumePhase::kLuksFormatPending ||
                                    *from == db::InstanceVolumePhase::kInnerFsPending)
                                 : (*from == db::InstanceVolumePhase::kInnerFsPending ||
                                    *from == db::InstanceVolumePhase::kReady);
        // Stages cannot be skipped or reversed: kLuksFormatPending to kReady is refused, and so is
        // kReady back to kInnerFsPending.
        if (!allowed) {
            return false;
        }
        binding->phase = Phase(target);
        return db::SaveInstanceVolumeBinding(database, *binding);
    });
}

storage::MountInstanceRequest BuildInstanceMountRequest(
    const PreparedInstanceVolume& prepared, const QString& instance_code,
    const QString& domain_key_hex,
    std::function<bool(storage::InstanceStoragePhase)> persist_phase) {
    storage::MountInstanceRequest request;
    request.disk_path = storage::Trim(prepared.instance.disk_partition);
    // Empty for a volume known from the row alone, which has no binding to take it from.
    request.prebind_uuid = prepared.binding ? storage::Trim(prepared.binding->prebind_uuid) : "";
    request.volume_id = storage::Trim(prepared.instance.volumn_id);
    request.instance_code = Utf8(instance_code);
    // This is a second copy of the key text, so the caller has to overwrite it as well as its own.
    request.domain_private_key = domain_key_hex.toStdString();
    request.phase = prepared.phase;
    request.volume_size = static_cast<std::int64_t>(prepared.instance.volumn_size);
    request.persist_phase = std::move(persist_phase);
    return request;
}

// `database` is called anew at each use, so a callback running late gets the current pointer, or
// null once the owner is gone, which the functions called here turn into a failure. `state` and
// `domain_id` must not be null.
bool MountInstanceWithForwardedKey(const std::function<db::Database*()>& database,
                                   const QString& instance_code, const QString& seed,
                                   const QString& forwarded_key, bool first_start,
                                   storage::InstanceMountState* state, int* domain_id,
                                   Notification* error) {
    QString key_hex;
    QString reason;
    if (!OpenForwardedDomainKey(forwarded_key, seed, &key_hex, &reason)) {
        return Fail(error, Notification::kStartInstanceDecryptKeyFailed,
                    {{QStringLiteral("reason"), reason}});
    }
    PreparedInstanceVolume prepared;
    if (!PrepareInstanceVolumeForMount(database(), instance_code, first_start, &prepared, error)) {
        key_hex.fill(QLatin1Char('0'));
        return false;
    }
    const std::string volume_id = storage::Trim(prepared.instance.volumn_id);
    storage::MountInstanceRequest request = BuildInstanceMountRequest(
        prepared, instance_code, key_hex,
        [database, instance_code, volume_id](InstanceStoragePhase phase) {
            return PersistInstanceVolumePhase(database(), instance_code, volume_id, phase);
        });
    // The request now holds its own copy, so this one is overwritten before the mount begins.
    key_hex.fill(QLatin1Char('0'));
    const bool mounted = storage::GetDiskProvisioner().MountInstance(request, *state, error);
    // Done before the result is looked at, so that the key text is overwritten after a failed
    // mount too.
    request.domain_private_key.assign(request.domain_private_key.size(), '0');
    if (!mounted) {
        return false;
    }
    *domain_id = 0;
    // The domain is created on the mount point and so needs the mount first. If creation fails the
    // mount is undone here, and the caller has nothing to roll back.
    if (!kernel::GetKeelsonClient().CreateDomain(state->mount_point, *domain_id, error)) {
        RollBackInstanceMount(*state);
        return false;
    }
    return true;
}

// An empty result means failure, with the reason in `error`; callers test the string and nothing
// else.
QString ReadForwardedKeySeed(db::Database* database, const db::Instance& instance,
                             const QString& user_id, Notification* error) {
    const std::optional<db::Domain> domain = db::ReadDomainByCode(
        database, QString::fromStdString(instance.domain_code).trimmed(), error);
    if (!domain) {
        return QString();
    }
    const QString seed = DomainKeySeedAuthUserId(user_id, *domain);
    if (seed.isEmpty()) {
        Fail(error, Notification::kStartInstanceMissingDomain);
    }
    return seed;
}

// Changes `row` in memory only; the caller saves it. Missing values leave the stored ones alone: a
// `domain_id` of 0, a null `forwarded_key` or an empty path or id in `state` does not erase what
// an earlier start recorded.
void RecordMountInInstanceRow(db::Instance* row, int domain_id, const QString* forwarded_key,
                              const storage::InstanceMountState& state) {
    QString extra = QString::fromStdString(row->extra);
    if (domain_id > 0) {
        extra = instance_apply::WithKeelsonDomainId(extra, domain_id);
    }
    if (forwarded_key != nullptr) {
        extra = instance_apply::WithForwardedSkey(extra, *forwarded_key);
    }
    row->extra = Utf8(extra);
    if (!state.volume_id.empty()) {
        row->volumn_id = state.volume_id;
    }
    if (!state.device_path.empty()) {
        row->disk_partition = state.device_path;
    }
}

// Unmounts before closing the mapping, since a mapping cannot be closed while a file system on it
// is mounted. Errors are dropped so that the second step is tried even if the first fails and the
// caller can report the original failure.
void RollBackInstanceMount(const storage::InstanceMountState& state) {
    storage::DiskProvisioner& disk = storage::GetDiskProvisioner();
    Notification ignored;
    if (state.mounted && !state.mount_point.empty()) {
        (void)disk.Unmount(state.mount_point, &ignored);
    }
    if (state.mapper_opened && !state.mapper_name.empty()) {
        (void)disk.CloseMapper(state.mapper_name, &ignored);
    }
}

// Reverses the order of MountInstanceWithForwardedKey: the domain goes before the mount it was
// created on. With a `domain_id` of 0 only the mount is undone.
void RollBackKernelDomainAndMount(int domain_id, const storage::InstanceMountState& state) {
    if (domain_id > 0) {
        Notification ignored;
        (void)kernel::GetKeelsonClient().DestroyDomain(domain_id, &ignored);
    }
    RollBackInstanceMount(state);
}

}  // namespace vesta
