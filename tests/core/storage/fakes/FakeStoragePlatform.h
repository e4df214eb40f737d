#pragma once

// Recording fake of the storage look-ups. Answers come from the maps below, keyed by the path the
// caller passes exactly; a path without an entry behaves as the built-in platform does (outputs
// cleared, false; ResolveDiskRootDir then writes `disk_root_error`, by default code 225).
// Every call is recorded as (op, path) in order.
// Threading: calls and inspection may come from different threads (one lock); fill the maps
// before the code under test starts calling.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/StoragePlatform.h"

namespace vesta::fakes {

struct MountInfo {
    std::string resolved_path;
    std::string mount_point;
    std::string mount_source;
};

struct VolumeInfo {
    std::string volume;
    std::int64_t size = 0;
};

struct PlatformCall {
    std::string op;
    std::string path;
};

class FakeStoragePlatform : public storage::StoragePlatform {
public:
    std::map<std::string, std::string> real_paths;               // path -> canonical path
    std::map<std::string, std::string> device_paths;             // mount source -> device path
    std::map<std::string, std::int64_t> block_sizes;             // device -> size
    std::map<std::string, VolumeInfo> volume_infos;              // device -> volume text and size
    std::map<std::string, storage::BlockSignatureProbe> probes;  // device -> probe
    std::map<std::string, storage::DeviceFormatSafety> format_safety;  // device -> answer
    std::map<std::string, std::string> disk_roots;  // instance disk path -> root folder
    std::map<std::string, MountInfo> mount_infos;   // path -> mount information
    Notification disk_root_error{
        Notification::kStoragePlatformUnsupported, Notification::kError, {}};

    std::vector<PlatformCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    bool ResolveRealPath(const std::string& path, std::string& resolved) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Lookup("ResolveRealPath", real_paths, path, resolved);
    }
    bool BuildDevicePathFromMountSource(const std::string& mount_source,
                                        std::string& device_path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Lookup("BuildDevicePathFromMountSource", device_paths, mount_source, device_path);
    }
    bool GetBlockDeviceSize(const std::string& device_path, std::int64_t& size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({"GetBlockDeviceSize", device_path});
        const auto it = block_sizes.find(device_path);
        size = it != block_sizes.end() ? it->second : 0;
        return it != block_sizes.end();
    }
    bool GetBlockDeviceVolumeInfo(const std::string& device_path, std::string& volume,
                                  std::int64_t& size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({"GetBlockDeviceVolumeInfo", device_path});
        const auto it = volume_infos.find(device_path);
        const VolumeInfo info = it != volume_infos.end() ? it->second : VolumeInfo{};
        volume = info.volume;
        size = info.size;
        return it != volume_infos.end();
    }
    storage::BlockSignatureProbe ProbeBlockSignatureCacheless(
        const std::string& device_path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({"ProbeBlockSignatureCacheless", device_path});
        const auto it = probes.find(device_path);
        return it != probes.end() ? it->second : storage::BlockSignatureProbe{};
    }
    storage::DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({"ProbeDeviceFormatSafety", device_path});
        const auto it = format_safety.find(device_path);
        return it != format_safety.end() ? it->second : storage::DeviceFormatSafety::kUnknown;
    }
    bool ResolveDiskRootDir(const std::string& disk_path, std::string& root_dir,
                            Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Lookup("ResolveDiskRootDir", disk_roots, disk_path, root_dir)) {
            return true;
        }
        if (error != nullptr) {
            *error = disk_root_error;
        }
        return false;
    }
    bool ResolveMountInfoForPath(const std::string& path, std::string& resolved_path,
                                 std::string& mount_point, std::string& mount_source) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({"ResolveMountInfoForPath", path});
        const auto it = mount_infos.find(path);
        const MountInfo info = it != mount_infos.end() ? it->second : MountInfo{};
        resolved_path = info.resolved_path;
        mount_point = info.mount_point;
        mount_source = info.mount_source;
        return it != mount_infos.end();
    }

private:
    bool Lookup(const char* op, const std::map<std::string, std::string>& table,
                const std::string& key, std::string& out) {
        calls_.push_back({op, key});
        const auto it = table.find(key);
        out = it != table.end() ? it->second : std::string();
        return it != table.end();
    }

    mutable std::mutex mutex_;
    std::vector<PlatformCall> calls_;
};

}  // namespace vesta::fakes
