#pragma once

// Pure rules shared about instance volumes: the names and paths of an instance's mapping and
// mount point and their inverses, the reading of a path's mount information, the volume phases
// with their policies and recordable transitions, the classification of block-device signatures,
// and three text helpers.
// Texts are UTF-8 byte strings compared exactly (case-sensitive); codes are used unchanged.
// Threading and errors: stateless and side-effect free, except ResolveInstancePath, which asks
// the replaceable storage platform (StoragePlatform.h) for mount information. Nothing throws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vesta_core_export.h"

namespace vesta::storage {

// The phase in which the storage layer finds or leaves an instance volume. The values 0..3 match
// the stored binding phases; 5 is the stored "reclaim_pending" (4 there); 4 has no stored form.
enum class InstanceStoragePhase : int {
    kPrebindReady = 0,        // reserved by its pre-bind identity, not yet encrypted
    kLuksFormatPending = 1,   // the LUKS container is to be created
    kInnerFsPending = 2,      // the container exists; its file system is to be created
    kReady = 3,               // complete: can be opened and mounted
    kRecordedVolumeOnly = 4,  // the instance names a volume id but has no binding row
    kReclaimPending = 5,      // quarantined, waiting to be given back
};

// Correspondence with the stored binding phases, given by their values 0..4 ("prebind_ready",
// "luks_format_pending", "inner_fs_pending", "ready", "reclaim_pending"): 0..3 are the same
// values, the stored 4 is kReclaimPending. Empty for values outside either enumeration; the
// storage phase kRecordedVolumeOnly has no stored form.
std::optional<InstanceStoragePhase> StoragePhaseFromStoredPhase(int stored_phase);
std::optional<int> StoredPhaseFromStoragePhase(InstanceStoragePhase phase);

struct InstanceVolumePhasePolicy {
    bool mountable = false;
    bool luks_format_step = false;
    bool inner_fs_step = false;
    bool recorded_volume_step = false;
    bool advances_on_success = false;
};

// Outcome codes of a signature probe (`BlockSignatureProbe::status`).
inline constexpr int kProbeRead = 0;         // the texts describe what was found
inline constexpr int kProbeFailed = 1;       // the probe ran and failed
inline constexpr int kProbeAmbiguous = 2;    // the probe found conflicting signatures
inline constexpr int kProbeUnavailable = 3;  // no probe on this platform

struct BlockSignatureProbe {
    int status = kProbeUnavailable;
    std::string type;  // e.g. "ext4", "crypto_LUKS"; empty when none
    std::string uuid;
    std::string usage;   // e.g. "filesystem"
    std::string output;  // raw probe output, for messages
    int exit_code = -1;  // -1 when no probe ran
};

enum class FirstBindContent : int {
    kNothingRecognised = 0,
    kPrebindExt4 = 1,   // the expected pre-bind ext4 file system
    kExpectedLuks = 2,  // the expected LUKS volume
};

enum class CreateDiskSignatureAction : int {
    kUsePrebindExt4 = 0,          // an ext4 file system with a UUID: the pre-bind identity
    kReportProbeFailed = 1,       // probe status 1
    kReportUnsupported = 2,       // read, but no usable ext4 signature
    kReportAmbiguous = 3,         // probe status 2
    kReportProbeUnavailable = 4,  // probe status 3
};

struct InstancePathInfo {
    std::string path;  // the resolved path
    std::string instance_code;
    std::string mount_point;     // the mount point that belongs to `instance_code`
    bool mapper_backed = false;  // mounted at `mount_point` from the instance's mapping path
    bool at_mount_root = false;  // `path` is `mount_point` itself
};

// "qx-" + code, "/dev/mapper/qx-" + code, "/mnt/" + code.
VESTA_CORE_EXPORT std::string LuksMapperNameForInstance(const std::string& instance_code);
VESTA_CORE_EXPORT std::string LuksMapperPathForInstance(const std::string& instance_code);
VESTA_CORE_EXPORT std::string MountPointForInstance(const std::string& instance_code);
// The code after "/dev/mapper/qx-"; empty when absent, empty, or containing "/".
VESTA_CORE_EXPORT std::string InstanceCodeFromMapperPath(const std::string& path);
// The first component after "/mnt/" (so paths inside a mount point give its code too).
VESTA_CORE_EXPORT std::string InstanceCodeFromMountPath(const std::string& path);

// Empty path: the empty value; else the platform's mount information read as below.
VESTA_CORE_EXPORT InstancePathInfo ResolveInstancePath(const std::string& path);
VESTA_CORE_EXPORT InstancePathInfo
ResolveInstancePathFromMountInfo(bool resolved, const std::string& resolved_path,
                                 const std::string& mount_point, const std::string& mount_source);

VESTA_CORE_EXPORT InstanceVolumePhasePolicy
GetInstanceVolumePhasePolicy(InstanceStoragePhase phase);
// True only for a successful step 1->2, 2->3 or 4->3.
VESTA_CORE_EXPORT bool CanPersistInstanceStoragePhaseTransition(InstanceStoragePhase from,
                                                                InstanceStoragePhase to,
                                                                bool step_succeeded);
// True when the status is 22 and the policy allows the inner file-system step.
VESTA_CORE_EXPORT bool ShouldFormatInnerFilesystem(int status_code,
                                                   const InstanceVolumePhasePolicy& policy);

// status 0, type "ext4", usage "filesystem" and a non-empty UUID.
bool IsExt4Signature(const BlockSignatureProbe& probe);
// `read_luks_identity` is called at most once, and only for a "crypto_LUKS" probe with an
// expected identity; an empty function counts as no reader.
VESTA_CORE_EXPORT FirstBindContent ClassifyFirstBindSignature(
    const BlockSignatureProbe& probe, const std::string& expected_prebind_uuid,
    const std::string& expected_luks_identity,
    const std::function<std::string()>& read_luks_identity);
VESTA_CORE_EXPORT bool IsAcceptablePrebindExt4(const BlockSignatureProbe& probe,
                                               const std::string& expected_prebind_uuid);
VESTA_CORE_EXPORT CreateDiskSignatureAction
DecideCreateDiskSignatureAction(const BlockSignatureProbe& probe);
// A recorded size <= 0 means nothing was recorded.
VESTA_CORE_EXPORT bool IsRecordedSizeAcceptable(std::int64_t recorded_size,
                                                std::int64_t actual_size);
// Folds one candidate device into `merged`; false once two non-empty candidates differ.
VESTA_CORE_EXPORT bool MergeFirstBindCandidateDevice(const std::string& candidate,
                                                     std::string& merged);

// Strips exactly blank, tab, line feed and carriage return at both ends.
VESTA_CORE_EXPORT std::string Trim(const std::string& text);
// Every backslash becomes "/".
VESTA_CORE_EXPORT std::string NormalizePath(const std::string& path);
// The part after the last "/" or backslash; the whole text when there is none.
VESTA_CORE_EXPORT std::string GetFileName(const std::string& path);

}  // namespace vesta::storage
