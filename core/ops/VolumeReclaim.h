#pragma once
// Giving a deleted instance's disk back: unmount, close the mapping and wipe its volume through
// the process-wide disk provisioner (storage::GetDiskProvisioner), refusing whenever it cannot
// prove that the disk is the instance's and idle; and the retry pass over the bindings left in
// "reclaim_pending", with a per-binding back-off (NextVolumeReclaimBackoffMs).
// Threading: the engine thread (every provisioner call runs there); no state of its own, the
//   retry map belongs to the caller (OpTask). Errors: results and notices; the retry pass reports
//   only through "operation failure" records under "ReclaimInstanceVolume" with operation id 0.

#include <QString>
#include <cstdint>
#include <map>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"

namespace vesta {

// Back-off state of one pending reclaim. A new record {0, 0} is due at once.
struct VolumeReclaimRetry {
    std::int32_t attempt = 0;          // failed attempts so far
    std::int64_t next_attempt_ms = 0;  // no attempt before this time (ms since the epoch)
};

// Retry state by the binding's instance code (UTF-8).
using VolumeReclaimRetries = std::map<std::string, VolumeReclaimRetry>;

// Reclaims the volume `volume_id` of the instance `instance_code`. True when the volume was wiped,
// or its absence confirmed by the provisioner, and the binding row deleted. Every destructive step
// (unmount, close, wipe) follows a fresh verification of the disk. Failures, in step order:
// kDeleteInstanceDiskUnbound (empty volume id; a warning; nothing touched),
// kLoadInstanceVolumeBindingFailed, the provisioner's notice (kStorageInstanceVolumeMissing when
// the volume is missing and its absence not confirmed), kStorageMapperMountedElsewhere (mounted
// other than at storage::MountPointForInstance; left mounted), kStorageDeviceStillInUse,
// kStorageDeviceFormatStateUnknown, kDeleteInstanceVolumeBindingFailed (the binding stays; a
// wiped volume is reclaimed again by a later pass).
[[nodiscard]] bool ReclaimInstanceVolume(db::Database* database, const QString& instance_code,
                                         const QString& volume_id, Notification* error);

// Counts one failed attempt of `record` at `now_ms`, sets its next attempt after the back-off and
// logs "operation failure" ("ReclaimInstanceVolume", 0) with instance_code, volume_id, attempt,
// retry_in_ms and phase = `reason`, then the notice's fields.
void RecordVolumeReclaimFailure(VolumeReclaimRetry& record, std::int64_t now_ms,
                                const QString& instance_code, const QString& volume_id,
                                const Notification& notice, const QString& reason);

// One retry pass at `now_ms` over the bindings in "reclaim_pending", in listing order. A binding
// that is not due costs one map lookup. A due one is reclaimed when no instance row of its code
// exists; a live row ("live-instance-present", kDeleteInstanceQuarantineFailed), a failed reclaim
// ("automatic-retry") or a failed read of the row ("verify-instance-absent") counts a failure.
// A failed listing logs phase "scan" (kLoadInstanceVolumeBindingFailed) and ends the pass.
// Entries of bindings no longer pending leave the map, so a binding that comes back is due at
// once. A null database does nothing.
void RunVolumeReclaimPass(db::Database* database, VolumeReclaimRetries& retries,
                          std::int64_t now_ms);

}  // namespace vesta
