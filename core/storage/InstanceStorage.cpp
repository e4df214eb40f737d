/*
 * Derives an instance's device-mapper and mount paths from its code, recovers the code from such
 * paths, and decides from phases and probe results what may happen to its volume. Path resolution
 * asks the platform for mount data, then hands it to a function that works on its arguments alone.
 * The phase functions chain: a stored number becomes a phase, the phase selects a policy, and a
 * transition check says whether the outcome may be recorded. The signature functions share one
 * ext4 test but differ in how they treat a missing expected UUID.
 */
#include "core/storage/InstanceStorage.h"

#include <string_view>

#include "core/storage/StoragePlatform.h"

namespace vesta::storage {

namespace {

// Used by both the builders and their inverses, so a change here alters which existing mappings
// and mount points are still recognised.
constexpr std::string_view kMapperPrefix = "qx-";
constexpr std::string_view kMapperDir = "/dev/mapper/";
constexpr std::string_view kMountDir = "/mnt/";

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string LuksMapperNameForInstance(const std::string& instance_code) {
    return std::string(kMapperPrefix) + instance_code;
}

std::string LuksMapperPathForInstance(const std::string& instance_code) {
    return std::string(kMapperDir) + LuksMapperNameForInstance(instance_code);
}

std::string MountPointForInstance(const std::string& instance_code) {
    return std::string(kMountDir) + instance_code;
}

std::string InstanceCodeFromMapperPath(const std::string& path) {
    // An empty code yields the bare prefix "/dev/mapper/qx-", which keeps this inverse in step
    // with the builder.
    const std::string prefix = LuksMapperPathForInstance(std::string());
    if (!StartsWith(path, prefix)) {
        return std::string();
    }
    std::string code = path.substr(prefix.size());
    if (code.find('/') != std::string::npos) {
        return std::string();
    }
    return code;
}

std::string InstanceCodeFromMountPath(const std::string& path) {
    if (!StartsWith(path, kMountDir)) {
        return std::string();
    }
    const std::string rest = path.substr(kMountDir.size());
    // Without a further slash, find gives npos and the whole rest is taken. "/mnt/a1/docs" and
    // "/mnt/a1" both give "a1", while "/mnt/" and "/mnt//x" give an empty code.
    return rest.substr(0, rest.find('/'));
}

InstancePathInfo ResolveInstancePath(const std::string& path) {
    if (path.empty()) {
        return InstancePathInfo();
    }
    std::string resolved_path;
    std::string mount_point;
    std::string mount_source;
    // A failed lookup is passed on rather than returned here, because the next function can still
    // read a code from the path text.
    const bool resolved = ResolveMountInfoForPath(path, resolved_path, mount_point, mount_source);
    return ResolveInstancePathFromMountInfo(resolved, resolved_path, mount_point, mount_source);
}

InstancePathInfo ResolveInstancePathFromMountInfo(bool resolved, const std::string& resolved_path,
                                                  const std::string& mount_point,
                                                  const std::string& mount_source) {
    InstancePathInfo info;
    info.path = resolved_path;
    std::string code;
    if (resolved) {
        // The mount source outranks the mount point. With "/dev/mapper/qx-a1" mounted at
        // "/media/x", the code is "a1" and info.mount_point is "/mnt/a1", but mapper_backed is
        // false because the actual mount point differs.
        code = InstanceCodeFromMapperPath(mount_source);
        if (code.empty()) {
            code = InstanceCodeFromMountPath(mount_point);
        }
    }
    if (!code.empty()) {
        info.instance_code = code;
        info.mount_point = MountPointForInstance(code);
        info.mapper_backed =
            mount_point == info.mount_point && mount_source == LuksMapperPathForInstance(code);
    } else {
        // Reached when the lookup failed or the mount names no instance, for example a plain
        // directory "/mnt/a1" on the root file system. The code then rests on the path text alone,
        // so mapper_backed must stay false.
        code = InstanceCodeFromMountPath(resolved_path);
        if (code.empty()) {
            return info;
        }
        info.instance_code = code;
        info.mount_point = MountPointForInstance(code);
        info.mapper_backed = false;
    }
    // An exact text comparison: "/mnt/a1/" with a trailing slash does not count as the root.
    info.at_mount_root = info.mount_point == resolved_path;
    return info;
}

std::optional<InstanceStoragePhase> StoragePhaseFromStoredPhase(int stored_phase) {
    switch (stored_phase) {
        case 0:
        case 1:
        case 2:
        case 3:
            return static_cast<InstanceStoragePhase>(stored_phase);
        // A plain cast of 4 would give kRecordedVolumeOnly, since the two numberings part after 3.
        case 4:
            return InstanceStoragePhase::kReclaimPending;
        default:
            return std::nullopt;
    }
}

std::optional<int> StoredPhaseFromStoragePhase(InstanceStoragePhase phase) {
    switch (phase) {
        case InstanceStoragePhase::kPrebindReady:
        case InstanceStoragePhase::kLuksFormatPending:
        case InstanceStoragePhase::kInnerFsPending:
        case InstanceStoragePhase::kReady:
            return static_cast<int>(phase);
        case InstanceStoragePhase::kReclaimPending:
            return 4;
        // kRecordedVolumeOnly must end here: written as its own value 4, it would be read back as
        // kReclaimPending.
        default:
            return std::nullopt;
    }
}

InstanceVolumePhasePolicy GetInstanceVolumePhasePolicy(InstanceStoragePhase phase) {
    // Starts with every permission false, so a phase without its own case allows nothing.
    InstanceVolumePhasePolicy policy;
    switch (phase) {
        case InstanceStoragePhase::kLuksFormatPending:
            policy.mountable = true;
            policy.luks_format_step = true;
            policy.advances_on_success = true;
            break;
        case InstanceStoragePhase::kInnerFsPending:
            policy.mountable = true;
            policy.inner_fs_step = true;
            policy.advances_on_success = true;
            break;
        case InstanceStoragePhase::kReady:
            policy.mountable = true;
            break;
        case InstanceStoragePhase::kRecordedVolumeOnly:
            policy.mountable = true;
            policy.recorded_volume_step = true;
            policy.advances_on_success = true;
            break;
        default:
            // kPrebindReady, kReclaimPending and values outside the enumeration.
            break;
    }
    return policy;
}

bool CanPersistInstanceStoragePhaseTransition(InstanceStoragePhase from, InstanceStoragePhase to,
                                              bool step_succeeded) {
    if (!step_succeeded) {
        return false;
    }
    using P = InstanceStoragePhase;
    return (from == P::kLuksFormatPending && to == P::kInnerFsPending) ||
           (from == P::kInnerFsPending && to == P::kReady) ||
           (from == P::kRecordedVolumeOnly && to == P::kReady);
}

bool ShouldFormatInnerFilesystem(int status_code, const InstanceVolumePhasePolicy& policy) {
    return status_code == 22 && policy.inner_fs_step;
}

bool IsExt4Signature(const BlockSignatureProbe& probe) {
    return probe.status == kProbeRead && probe.type == "ext4" && probe.usage == "filesystem" &&
           !probe.uuid.empty();
}

FirstBindContent ClassifyFirstBindSignature(
    const BlockSignatureProbe& probe, const std::string& expected_prebind_uuid,
    const std::string& expected_luks_identity,
    const std::function<std::string()>& read_luks_identity) {
    // The probe's texts are consulted only after a successful read.
    if (probe.status != kProbeRead) {
        return FirstBindContent::kNothingRecognised;
    }
    if (!expected_prebind_uuid.empty() && IsExt4Signature(probe) &&
        probe.uuid == expected_prebind_uuid) {
        return FirstBindContent::kPrebindExt4;
    }
    if (probe.type == "crypto_LUKS" && !expected_luks_identity.empty() && read_luks_identity) {
        // The expected identity is non-empty here, so a reader that returns empty text cannot
        // match.
        return read_luks_identity() == expected_luks_identity
                   ? FirstBindContent::kExpectedLuks
                   : FirstBindContent::kNothingRecognised;
    }
    return FirstBindContent::kNothingRecognised;
}

bool IsAcceptablePrebindExt4(const BlockSignatureProbe& probe,
                             const std::string& expected_prebind_uuid) {
    // An empty expected UUID accepts any ext4 signature here, whereas ClassifyFirstBindSignature
    // then never reports kPrebindExt4.
    return IsExt4Signature(probe) &&
           (expected_prebind_uuid.empty() || expected_prebind_uuid == probe.uuid);
}

CreateDiskSignatureAction DecideCreateDiskSignatureAction(const BlockSignatureProbe& probe) {
    switch (probe.status) {
        case kProbeFailed:
            return CreateDiskSignatureAction::kReportProbeFailed;
        case kProbeAmbiguous:
            return CreateDiskSignatureAction::kReportAmbiguous;
        case kProbeUnavailable:
            return CreateDiskSignatureAction::kReportProbeUnavailable;
        default:
            // Status values outside the four known ones also arrive here; IsExt4Signature requires
            // kProbeRead, so they end as kReportUnsupported.
            return IsExt4Signature(probe) ? CreateDiskSignatureAction::kUsePrebindExt4
                                          : CreateDiskSignatureAction::kReportUnsupported;
    }
}

bool IsRecordedSizeAcceptable(std::int64_t recorded_size, std::int64_t actual_size) {
    return recorded_size <= 0 || recorded_size == actual_size;
}

bool MergeFirstBindCandidateDevice(const std::string& candidate, std::string& merged) {
    if (candidate.empty()) {
        return true;
    }
    if (merged.empty()) {
        merged = candidate;
        return true;
    }
    // A conflict leaves the first device in place. After "/dev/sdb", "/dev/sdc" gives false, yet a
    // later "/dev/sdb" gives true again, so the caller must remember an earlier false.
    return merged == candidate;
}

std::string Trim(const std::string& text) {
    constexpr std::string_view kSpace = " \t\n\r";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(kSpace);
    // Some non-blank character exists by now, so last is valid. For "  a b \n", first is 2 and
    // last is 4, giving the three characters "a b".
    return text.substr(first, last - first + 1);
}

std::string NormalizePath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::string GetFileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    // A path that ends in a separator gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vesta::storage
