#pragma once

// Platform look-ups of the storage layer: file existence and size (answered directly), and the
// disk, mount and block-device look-ups, which go to a replaceable process-wide StoragePlatform.
// The built-in platform of this build (StoragePlatform_linux.cpp) has no instance disks: every
// look-up clears its outputs and reports that nothing could be resolved; ResolveDiskRootDir fails
// with code 225 kStoragePlatformUnsupported; probes answer "unavailable" / "state unknown".
// Threading: the accessor may be called from any thread; SetStoragePlatformForTest is meant to
// run before other threads use it. Look-ups run on the engine thread. Nothing throws.

#include <cstdint>
#include <string>

#include "common/Notification.h"
#include "core/storage/InstanceStorage.h"
#include "vesta_core_export.h"

namespace vesta::storage {

// Whether a device may be formatted.
enum class DeviceFormatSafety : int {
    kSafe = 0,     // the device may be formatted
    kInUse = 1,    // still mounted or held by another mapping
    kUnknown = 2,  // its state could not be verified
};

class StoragePlatform {
public:
    virtual ~StoragePlatform() = default;
    // Canonical absolute form of `path`.
    [[nodiscard]] virtual bool ResolveRealPath(const std::string& path, std::string& resolved) = 0;
    [[nodiscard]] virtual bool BuildDevicePathFromMountSource(const std::string& mount_source,
                                                              std::string& device_path) = 0;
    [[nodiscard]] virtual bool GetBlockDeviceSize(const std::string& device_path,
                                                  std::int64_t& size) = 0;
    [[nodiscard]] virtual bool GetBlockDeviceVolumeInfo(const std::string& device_path,
                                                        std::string& volume,
                                                        std::int64_t& size) = 0;
    virtual BlockSignatureProbe ProbeBlockSignatureCacheless(const std::string& device_path) = 0;
    virtual DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path) = 0;
    // The folder under which the files of the instance on `disk_path` lie.
    [[nodiscard]] virtual bool ResolveDiskRootDir(const std::string& disk_path,
                                                  std::string& root_dir, Notification* error) = 0;
    // The resolved path, the mount point that contains it and that mount's source.
    [[nodiscard]] virtual bool ResolveMountInfoForPath(const std::string& path,
                                                       std::string& resolved_path,
                                                       std::string& mount_point,
                                                       std::string& mount_source) = 0;
};

// The platform set for tests when one is set, else the built-in one (created once, on first use).
StoragePlatform& GetStoragePlatform();
// Replaces the process-wide platform (not owned); null restores the built-in one.
void SetStoragePlatformForTest(StoragePlatform* platform);

// True when `path` names an existing file system entry (file or directory).
VESTA_CORE_EXPORT bool FileExists(const std::string& path);
// The entry's size in bytes; -1 when it cannot be read.
VESTA_CORE_EXPORT std::int64_t GetFileSize(const std::string& path);

// Forwarders to GetStoragePlatform().
[[nodiscard]] VESTA_CORE_EXPORT bool ResolveRealPath(const std::string& path,
                                                     std::string& resolved);
[[nodiscard]] VESTA_CORE_EXPORT bool BuildDevicePathFromMountSource(const std::string& mount_source,
                                                                    std::string& device_path);
[[nodiscard]] VESTA_CORE_EXPORT bool GetBlockDeviceSize(const std::string& device_path,
                                                        std::int64_t& size);
[[nodiscard]] VESTA_CORE_EXPORT bool GetBlockDeviceVolumeInfo(const std::string& device_path,
                                                              std::string& volume,
                                                              std::int64_t& size);
VESTA_CORE_EXPORT BlockSignatureProbe ProbeBlockSignatureCacheless(const std::string& device_path);
VESTA_CORE_EXPORT DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path);
[[nodiscard]] VESTA_CORE_EXPORT bool ResolveDiskRootDir(const std::string& disk_path,
                                                        std::string& root_dir, Notification* error);
[[nodiscard]] VESTA_CORE_EXPORT bool ResolveMountInfoForPath(const std::string& path,
                                                             std::string& resolved_path,
                                                             std::string& mount_point,
                                                             std::string& mount_source);

}  // namespace vesta::storage
