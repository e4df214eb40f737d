#pragma once

// The life of an instance volume: choosing the device for a new instance, formatting and mounting
// it, verifying it, unmounting it and giving it back.
// The built-in provisioner of this build (DiskProvisioner_linux.cpp) has no disk tooling: every
// operation fails with code 225 kStoragePlatformUnsupported and the format-safety probe answers
// DeviceFormatSafety::kUnknown.
// Errors: operations never throw; they report false and a notification of type error. Outputs of
// a failed operation carry no meaning. Callers always pass a notification output; implementations
// tolerate null. Callers trim their texts (storage::Trim) before they go into a request.
// Threading: the accessor may be called from any thread; SetDiskProvisionerForTest is meant to
// run before other threads use it. Implementations are called on the engine thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "common/Notification.h"
#include "core/storage/InstanceStorage.h"
#include "core/storage/StoragePlatform.h"
#include "vesta_core_export.h"

namespace vesta::storage {

struct CreateDiskTarget {
    std::string device_path;  // the device that will hold the volume
    std::string text_b;
    std::int64_t size = 0;        // bytes
    std::string volume_identity;  // pre-bind UUID or volume id by which the volume is recognised
};

struct DiskPartitionTarget {
    std::string text_a;
    std::string mount_point;  // where the device is mounted now; empty when it is not
    std::string text_c;
    std::string text_d;
};

struct MountInstanceRequest {
    std::string disk_path;     // the instance's disk partition
    std::string prebind_uuid;  // of its binding row; empty without one
    std::string volume_id;     // of the instance record
    std::string instance_code;
    std::string domain_private_key;  // lowercase hex; never log it
    InstanceStoragePhase phase = InstanceStoragePhase::kPrebindReady;
    std::int64_t volume_size = 0;
    // Records a phase the provisioner has reached (kInnerFsPending, kReady); false stops the
    // attempt (kStoragePhasePersistenceFailed) after rolling back what it opened.
    std::function<bool(InstanceStoragePhase)> persist_phase;
};

struct InstanceMountState {
    std::string mount_point;
    std::string mapper_name;
    std::string device_path;  // the device the volume was opened from; empty when not known
    std::string volume_id;    // the volume's id as the provisioner found it; empty when not known
    bool mounted = false;     // this attempt mounted the volume
    bool mapper_opened = false;  // this attempt opened the mapping
};

struct VerifiedInstanceStorage {
    std::string text_a;
    std::string device_path;
    std::string mapper_name;      // as CloseMapper takes it
    std::string mapper;           // the mapping as named in messages
    bool mapping_active = false;  // the instance's mapping is open
};

class VESTA_CORE_EXPORT DiskProvisioner {
public:
    virtual ~DiskProvisioner() {}

    [[nodiscard]] virtual bool ResolveCreateDiskTarget(const std::string& disk_path,
                                                       CreateDiskTarget& target,
                                                       Notification* error) = 0;
    [[nodiscard]] virtual bool ResolveDiskPartitionTarget(const std::string& device_path,
                                                          DiskPartitionTarget& target,
                                                          Notification* error) = 0;
    // Calls request.persist_phase for kInnerFsPending and kReady as it reaches them; on failure
    // leaves nothing opened by this attempt.
    [[nodiscard]] virtual bool MountInstance(const MountInstanceRequest& request,
                                             InstanceMountState& state, Notification* error) = 0;
    [[nodiscard]] virtual bool ResolveText(const std::string& text, std::string& out,
                                           Notification* error) = 0;
    [[nodiscard]] virtual bool VerifyInstanceStorage(const std::string& instance_code,
                                                     const std::string& volume_id,
                                                     bool for_recovery,
                                                     VerifiedInstanceStorage& verified,
                                                     Notification* error) = 0;
    // True when the volume is known to be absent from this machine.
    [[nodiscard]] virtual bool ConfirmVolumeAbsent(const std::string& volume_id, std::string& out,
                                                   Notification* error) = 0;
    virtual DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path) = 0;
    [[nodiscard]] virtual bool Unmount(const std::string& mount_point, Notification* error) = 0;
    // Wipes the volume on `device_path`; `volume_id` may be empty.
    [[nodiscard]] virtual bool ReclaimVolume(const std::string& device_path,
                                             const std::string& volume_id, Notification* error) = 0;
    [[nodiscard]] virtual bool CloseMapper(const std::string& mapper_name, Notification* error) = 0;
};

// The provisioner set for tests when one is set, else the built-in one (created once, on first
// use, destroyed at process exit).
VESTA_CORE_EXPORT DiskProvisioner& GetDiskProvisioner();
// Replaces the process-wide provisioner (not owned); null restores the built-in one.
VESTA_CORE_EXPORT void SetDiskProvisionerForTest(DiskProvisioner* provisioner);

}  // namespace vesta::storage
