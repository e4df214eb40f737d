/*
 * Answers file existence and size straight from the operating system, and sends disk, mount and
 * block-device questions to a replaceable object. Each forwarder asks the accessor anew, so an
 * override set between two calls affects the second one. The built-in object keeps no state and
 * resolves nothing, which lets one shared instance serve all callers.
 */
#include <sys/stat.h>

#include <atomic>

#include "core/storage/StoragePlatform.h"

namespace vesta::storage {

namespace {

// This build manages no instance disks (no LUKS, mount or signature tooling), so every look-up
// reports that nothing could be resolved and leaves no stale output behind.
class BuiltinStoragePlatform final : public StoragePlatform {
public:
    bool ResolveRealPath(const std::string&, std::string& resolved) override {
        resolved.clear();
        return false;
    }
    bool BuildDevicePathFromMountSource(const std::string&, std::string& device_path) override {
        device_path.clear();
        return false;
    }
    bool GetBlockDeviceSize(const std::string&, std::int64_t& size) override {
        size = 0;
        return false;
    }
    bool GetBlockDeviceVolumeInfo(const std::string&, std::string& volume,
                                  std::int64_t& size) override {
        volume.clear();
        size = 0;
        return false;
    }
    BlockSignatureProbe ProbeBlockSignatureCacheless(const std::string&) override {
        BlockSignatureProbe probe;
        probe.status = kProbeUnavailable;
        // Process exit statuses on Linux lie in 0 to 255, so -1 cannot be mistaken for one.
        probe.exit_code = -1;
        return probe;
    }
    DeviceFormatSafety ProbeDeviceFormatSafety(const std::string&) override {
        // Unknown rather than kSafe: a caller that formats only on kSafe then leaves the device
        // alone.
        return DeviceFormatSafety::kUnknown;
    }
    bool ResolveDiskRootDir(const std::string&, std::string& root_dir,
                            Notification* error) override {
        // Cleared ahead of the null check, so the output is emptied even when the caller passes no
        // `error`.
        root_dir.clear();
        if (error != nullptr) {
            *error =
                Notification(Notification::kStoragePlatformUnsupported, Notification::kError, {});
        }
        return false;
    }
    bool ResolveMountInfoForPath(const std::string&, std::string& resolved_path,
                                 std::string& mount_point, std::string& mount_source) override {
        resolved_path.clear();
        mount_point.clear();
        mount_source.clear();
        return false;
    }
};

// Null means no override. The constant initializer makes the pointer usable even from constructors
// of other static objects.
std::atomic<StoragePlatform*> g_test_platform{nullptr};

}  // namespace

StoragePlatform& GetStoragePlatform() {
    if (StoragePlatform* p = g_test_platform.load(std::memory_order_acquire)) {
        return *p;
    }
    // Built on the first call that finds no override; the language makes this initialization safe
    // against concurrent first calls.
    static BuiltinStoragePlatform builtin;
    return builtin;
}

// Only the pointer is stored, so `platform` must stay alive until it is replaced and no caller
// still uses it.
void SetStoragePlatformForTest(StoragePlatform* platform) {
    g_test_platform.store(platform, std::memory_order_release);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as missing. So does an entry whose
    // parent directory may not be searched: false means "not reachable", not proof of absence.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// An empty file gives 0 and a failure -1, so callers must test for a negative value, not for zero.
// For a symbolic link the size is that of its target.
std::int64_t GetFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool ResolveRealPath(const std::string& path, std::string& resolved) {
    // Calls the method on the platform object, not this function of the same name, so there is no
    // recursion.
    return GetStoragePlatform().ResolveRealPath(path, resolved);
}

bool BuildDevicePathFromMountSource(const std::string& mount_source, std::string& device_path) {
    return GetStoragePlatform().BuildDevicePathFromMountSource(mount_source, device_path);
}

bool GetBlockDeviceSize(const std::string& device_path, std::int64_t& size) {
    return GetStoragePlatform().GetBlockDeviceSize(device_path, size);
}

bool GetBlockDeviceVolumeInfo(const std::string& device_path, std::string& volume,
                              std::int64_t& size) {
    return GetStoragePlatform().GetBlockDeviceVolumeInfo(device_path, volume, size);
}

BlockSignatureProbe ProbeBlockSignatureCacheless(const std::string& device_path) {
    return GetStoragePlatform().ProbeBlockSignatureCacheless(device_path);
}

DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path) {
    return GetStoragePlatform().ProbeDeviceFormatSafety(device_path);
}

bool ResolveDiskRootDir(const std::string& disk_path, std::string& root_dir, Notification* error) {
    // `error` is passed on unchecked; coping with null is left to the platform in use.
    return GetStoragePlatform().ResolveDiskRootDir(disk_path, root_dir, error);
}

bool ResolveMountInfoForPath(const std::string& path, std::string& resolved_path,
                             std::string& mount_point, std::string& mount_source) {
    return GetStoragePlatform().ResolveMountInfoForPath(path, resolved_path, mount_point,
                                                        mount_source);
}

}  // namespace vesta::storage
