/*
 * Reclaims the volumes that deleted instances left behind, and tries again while their bindings
 * stay pending. The pass takes its work from the pending bindings, skips those whose back-off
 * still runs, makes sure that no instance row exists, and then hands the code and volume id to the
 * reclaim function. That function goes through unmount, close and wipe, checks the storage anew
 * before each, and deletes the binding row as its last act. The row therefore carries the work
 * from one pass to the next, while the caller's map carries only the timing.
 */
#include "core/ops/VolumeReclaim.h"

#include <optional>
#include <set>
#include <vector>

#include "common/Helpers.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "core/runtime/Logger.h"
#include "core/storage/DiskProvisioner.h"
#include "core/storage/InstanceStorage.h"

namespace vesta {

namespace {

constexpr char kReclaimOperation[] = "ReclaimInstanceVolume";

// A verification of the instance's storage as it is now; false with the provisioner's notice.
bool Verify(storage::DiskProvisioner& disk, const std::string& code, const std::string& volume,
            storage::VerifiedInstanceStorage* verified, Notification* error) {
    return disk.VerifyInstanceStorage(code, volume, false, *verified, error);
}

}  // namespace

bool ReclaimInstanceVolume(db::Database* database, const QString& instance_code,
                           const QString& volume_id, Notification* error) {
    if (volume_id.isEmpty()) {
        return Fail(error,
                    Notification(Notification::kDeleteInstanceDiskUnbound, Notification::kWarning,
                                 {{QStringLiteral("instance"), instance_code}}));
    }
    const std::string code = Utf8(instance_code);
    const std::string volume = Utf8(volume_id);

    std::optional<db::InstanceVolumeBinding> binding;
    // A successful read may still leave binding empty; the reclaim then goes on with an empty
    // expected id.
    if (!db::ReadInstanceVolumeBinding(database, code, &binding)) {
        return Fail(error, Notification::kLoadInstanceVolumeBindingFailed);
    }
    const std::string expected = binding ? storage::Trim(binding->prebind_uuid) : std::string();

    storage::DiskProvisioner& disk = storage::GetDiskProvisioner();
    storage::VerifiedInstanceStorage first;
    // Held apart from error, since a missing volume can still end in success through the absence
    // check below.
    Notification first_error;
    if (!Verify(disk, code, volume, &first, &first_error)) {
        // Absence is confirmed only against a recorded prebind id. Without one, or when the
        // confirmation fails, the caller gets the notice of the first verification and
        // absent_error is dropped.
        if (first_error.Code() == Notification::kStorageInstanceVolumeMissing &&
            !expected.empty()) {
            std::string unused;
            Notification absent_error;
            if (disk.ConfirmVolumeAbsent(expected, unused, &absent_error)) {
                return db::DeleteInstanceVolumeBinding(database, code) ||
                       Fail(error, Notification::kDeleteInstanceVolumeBindingFailed);
            }
        }
        return Fail(error, first_error);
    }

    storage::DiskPartitionTarget target;
    if (!disk.ResolveDiskPartitionTarget(first.device_path, target, error)) {
        return false;
    }
    if (!target.mount_point.empty()) {
        if (target.mount_point != storage::MountPointForInstance(code)) {
            return Fail(error, Notification::kStorageMapperMountedElsewhere,
                        {{QStringLiteral("mapper"), FromUtf8(first.mapper)},
                         {QStringLiteral("mount_point"), FromUtf8(target.mount_point)}});
        }
        if (!disk.Unmount(target.mount_point, error)) {
            return false;
        }
    }

    // The unmount may have changed what the first check saw, so the mapping's state and name are
    // read again before the close. An inactive mapping is skipped, which lets a retry pass over a
    // close that an earlier attempt finished.
    storage::VerifiedInstanceStorage second;
    if (!Verify(disk, code, volume, &second, error)) {
        return false;
    }
    if (second.mapping_active && !disk.CloseMapper(second.mapper_name, error)) {
        return false;
    }

    // Shows whether the mapping is really gone, and yields the device path for the probe and the
    // wipe; the path in first dates from before the unmount and the close.
    storage::VerifiedInstanceStorage third;
    if (!Verify(disk, code, volume, &third, error)) {
        return false;
    }
    const QString device = FromUtf8(third.device_path);
    if (third.mapping_active) {
        return Fail(error, Notification::kStorageDeviceStillInUse,
                    {{QStringLiteral("device"), device}});
    }
    switch (disk.ProbeDeviceFormatSafety(third.device_path)) {
        case storage::DeviceFormatSafety::kSafe:
            break;
        case storage::DeviceFormatSafety::kInUse:
            return Fail(error, Notification::kStorageDeviceStillInUse,
                        {{QStringLiteral("device"), device}});
        // An answer other than safe or in use refuses the wipe, so a state added to the enum later
        // is refused too.
        default:
            return Fail(error, Notification::kStorageDeviceFormatStateUnknown,
                        {{QStringLiteral("device"), device}});
    }
    if (!disk.ReclaimVolume(third.device_path, expected, error)) {
        return false;
    }
    // The row goes last because the retry pass finds its work through pending rows: deleted before
    // the wipe, it would leave a failed wipe with nothing to bring it back.
    return db::DeleteInstanceVolumeBinding(database, code) ||
           Fail(error, Notification::kDeleteInstanceVolumeBindingFailed);
}

void RecordVolumeReclaimFailure(VolumeReclaimRetry& record, std::int64_t now_ms,
                                const QString& instance_code, const QString& volume_id,
                                const Notification& notice, const QString& reason) {
    // Raised before the back-off is looked up, so a first failure asks for the wait of attempt 1.
    // If that wait were 2000 ms and now_ms 5000, the next attempt would be due at 7000.
    record.attempt += 1;
    const std::int64_t wait_ms = NextVolumeReclaimBackoffMs(record.attempt);
    record.next_attempt_ms = now_ms + wait_ms;
    LogOperationFailure(kReclaimOperation, 0, notice,
                        {{QStringLiteral("instance_code"), instance_code},
                         {QStringLiteral("volume_id"), volume_id},
                         {QStringLiteral("attempt"), record.attempt},
                         {QStringLiteral("retry_in_ms"), static_cast<qint64>(wait_ms)},
                         {QStringLiteral("phase"), reason}});
}

void RunVolumeReclaimPass(db::Database* database, VolumeReclaimRetries& retries,
                          std::int64_t now_ms) {
    if (database == nullptr) {
        return;
    }
    std::vector<db::InstanceVolumeBinding> pending;
    if (!db::ListReclaimPendingInstanceVolumeBindings(database, &pending)) {
        LogOperationFailure(
            kReclaimOperation, 0,
            Notification(Notification::kLoadInstanceVolumeBindingFailed, Notification::kWarning),
            {{QStringLiteral("phase"), QStringLiteral("scan")}});
        // Leaves the map as it was: pruning it against a list that could not be read would throw
        // away the back-offs.
        return;
    }

    std::set<std::string> seen;
    for (const db::InstanceVolumeBinding& binding : pending) {
        // Marked before the due check, so a binding that is merely waiting keeps its record in the
        // pruning at the end.
        seen.insert(binding.instance_code);
        VolumeReclaimRetry& record = retries[binding.instance_code];
        if (now_ms < record.next_attempt_ms) {
            continue;
        }
        const QString code = FromUtf8(binding.instance_code);
        const QString volume = FromUtf8(storage::Trim(binding.volume_id));

        Notification read_error;
        // A successful read is the bad case here, since the wipe needs proof that the instance is
        // gone. Only the not-found code gives that proof; another read error counts as a failure
        // and leaves the disk alone.
        if (ReadInstanceByCode(database, code, &read_error)) {
            RecordVolumeReclaimFailure(
                record, now_ms, code, volume,
                Notification(Notification::kDeleteInstanceQuarantineFailed, Notification::kWarning,
                             {{QStringLiteral("volume_id"), volume}}),
                QStringLiteral("live-instance-present"));
        } else if (read_error.Code() == Notification::kInstanceNotFound) {
            Notification reclaim_error;
            if (ReclaimInstanceVolume(database, code, volume, &reclaim_error)) {
                // Destroys the element that record refers to, so record must not be used after
                // this line.
                retries.erase(binding.instance_code);
                seen.erase(binding.instance_code);
            } else {
                RecordVolumeReclaimFailure(record, now_ms, code, volume, reclaim_error,
                                           QStringLiteral("automatic-retry"));
            }
        } else {
            RecordVolumeReclaimFailure(record, now_ms, code, volume, read_error,
                                       QStringLiteral("verify-instance-absent"));
        }
    }
    std::erase_if(retries, [&seen](const auto& entry) { return !seen.contains(entry.first); });
}

}  // namespace vesta
