#pragma once
// The volume of an instance as the start and recovery operations see it: the preparation that
// checks (and on a first start reserves) the volume id and phase before the disk provisioner is
// called, the phase callback through which the provisioner records the stages it completes, the
// mount request built from a prepared volume, and the roll-backs of what a failed start or
// recovery had mounted or created; also the identity the forwarded domain key is opened with.
//
// Phases: a binding row stores "prebind_ready", "luks_format_pending", "inner_fs_pending",
//   "ready" or "reclaim_pending"; the provisioner works with storage::InstanceStoragePhase, whose
//   kRecordedVolumeOnly (4) stands for an instance that names a volume id but has no binding row.
// Conventions: the session database (null: not open); texts are compared after trimming, byte
//   for byte. Notices are written only on failure, into an output the caller gives. Nothing here
//   logs: the volume id is no secret, but the domain key in a mount request is, and it is never
//   written anywhere but into the request.
// Threading: no state; the engine thread (the provisioner and the kernel client are called from
//   it and the callback writes through that thread's database connection).

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/storage/DiskProvisioner.h"
#include "core/storage/InstanceStorage.h"

namespace vesta {

// What PrepareInstanceVolumeForMount found: the instance row, its binding (none: the volume is
// known from the row alone) and the phase to hand to the provisioner.
struct PreparedInstanceVolume {
    db::Instance instance;
    std::optional<db::InstanceVolumeBinding> binding;
    storage::InstanceStoragePhase phase = storage::InstanceStoragePhase::kRecordedVolumeOnly;
};

// The lowercase UUID text (36 characters, no braces) a first start tries as the volume id.
using VolumeIdSource = std::function<std::string()>;

// Checks that the instance's volume can be mounted now and fills `out`.
// - No binding: accepted (phase kRecordedVolumeOnly) when the row's volumn_id is not blank, else
//   kStorageVolumeIdEmpty.
// - "prebind_ready" with `allow_first_bind`, a pre-bind identity and no volume id yet on either
//   side: the volume id is reserved in one transaction (a fresh id from `next_volume_id`, default
//   random UUIDs, that IsVolumeIdFree accepts, at most 8 tries) and written into the row and the
//   binding, which moves to "luks_format_pending"; a failed reservation writes nothing
//   (kReserveInstanceVolumeUuidFailed, or the failing read's or write's notice).
// - Then: "luks_format_pending", "inner_fs_pending" and "ready" (only "ready" without
//   `allow_first_bind`) whose binding volume_id is not blank and equals the row's volumn_id.
// Every other binding: kInvalidInstanceVolumePhase of its phase text. Other failures:
// kDbNotInitialized (no database or no `out`), those of ReadInstanceByCode,
// kLoadInstanceVolumeBindingFailed. A reservation once written stays when a later step fails.
[[nodiscard]] bool PrepareInstanceVolumeForMount(db::Database* database,
                                                 const QString& instance_code,
                                                 bool allow_first_bind, PreparedInstanceVolume* out,
                                                 Notification* error,
                                                 const VolumeIdSource& next_volume_id = {});

// Records a phase the provisioner has reached, in one transaction: kInnerFsPending from
// "luks_format_pending" or "inner_fs_pending", kReady from "inner_fs_pending" or "ready"; kReady
// for an instance without a binding creates one ("ready", no pre-bind identity). The row's
// volumn_id and the binding's volume_id (both trimmed) must equal `volume_id`. Any other phase,
// an empty volume id or no database: false at once, nothing read. Every failure writes nothing.
[[nodiscard]] bool PersistInstanceVolumePhase(db::Database* database, const QString& instance_code,
                                              const std::string& volume_id,
                                              storage::InstanceStoragePhase phase);

// True when neither a binding nor an instance row of another instance code holds `volume_id`
// (exactly); false also when either read fails.
[[nodiscard]] bool IsVolumeIdFree(db::Database* database, const std::string& instance_code,
                                  const std::string& volume_id);

// kInvalidInstanceVolumePhase {phase: the text, or "(empty)" for an empty one}.
Notification InvalidVolumePhaseNotification(const std::string& phase);

// The request handed to the provisioner: the row's disk_partition, the binding's pre-bind
// identity (empty without a binding) and the row's volumn_id, each trimmed; the instance code;
// the domain key as lowercase hex; the prepared phase; the row's volumn_size; `persist_phase`.
storage::MountInstanceRequest BuildInstanceMountRequest(
    const PreparedInstanceVolume& prepared, const QString& instance_code,
    const QString& domain_key_hex,
    std::function<bool(storage::InstanceStoragePhase)> persist_phase);

// The sequence instance start and recovery share, on the database `database` gives at each
// moment (null: the session is gone). The domain private key forwarded to this user
// (`forwarded_key`, encrypted for the user id `seed`) is opened, else
// kStartInstanceDecryptKeyFailed {reason: the decryption's own text}; the volume is prepared
// (PrepareInstanceVolumeForMount, `first_start` as its first-bind switch); the provisioner
// mounts it, recording each phase it reaches with PersistInstanceVolumePhase while it mounts;
// then the kernel domain is created over the mount point, and a refused kernel domain rolls the
// mount back. The key's plain bytes and its hexadecimal text are overwritten with zeros once
// used. On success `state` and `domain_id` hold what was mounted and created; on failure
// `error` holds the first notice.
[[nodiscard]] bool MountInstanceWithForwardedKey(const std::function<db::Database*()>& database,
                                                 const QString& instance_code, const QString& seed,
                                                 const QString& forwarded_key, bool first_start,
                                                 storage::InstanceMountState* state, int* domain_id,
                                                 Notification* error);

// The user id the domain key forwarded to `user_id` for the instance's domain is encrypted for
// (DomainKeySeedAuthUserId of the domain the row's trimmed domain_code names); empty on failure.
// Failures: those of db::ReadDomainByCode, kStartInstanceMissingDomain (an empty seed).
QString ReadForwardedKeySeed(db::Database* database, const db::Instance& instance,
                             const QString& user_id, Notification* error);

// The instance row as the mount left it: the kernel domain id (above 0 only) and, when given,
// the forwarded key in its extra text; the mount state's volume id and device path, each when
// not empty.
void RecordMountInInstanceRow(db::Instance* row, int domain_id, const QString* forwarded_key,
                              const storage::InstanceMountState& state);

// Undoes what the provisioner reported for this attempt: unmounts the mount point when it
// mounted it, then closes the mapping when it opened it. Outcomes are ignored: this runs only on
// a path that already fails with a notice of its own.
void RollBackInstanceMount(const storage::InstanceMountState& state);
// Destroys the kernel domain when `domain_id` is above 0 (outcome ignored), then
// RollBackInstanceMount.
void RollBackKernelDomainAndMount(int domain_id, const storage::InstanceMountState& state);

}  // namespace vesta
