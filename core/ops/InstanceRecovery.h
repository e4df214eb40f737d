#pragma once
// How an instance's mount point stands before a recovery (OpTask::RecoverInstance,
// InstanceRecovery.cpp): nothing of its own mounted there, mounted from the instance's own
// mapping, or occupied by something else.
// Conventions: paths are compared byte for byte after the platform's device-path conversion;
//   nothing is logged.
// Threading: no state; any thread (the platform layer's look-ups only read).

#include <string>

#include "vesta_core_export.h"

namespace vesta {

enum class MountPointClass {
    kNotMounted = 0,   // nothing mounted there of its own, or it cannot be determined
    kOwnMapping = 1,   // mounted from the mapping given
    kOtherSource = 2,  // mounted from another source, named in `source`
};

// Resolves `mount_point` through storage::ResolveMountInfoForPath: unresolvable, or contained in
// a mount point other than itself, is kNotMounted. Otherwise the mount's source is converted to
// a device path twice (storage::BuildDevicePathFromMountSource, each step keeping its input when
// the conversion fails) and compared with the conversion of `mapping_path`: equal is
// kOwnMapping; different, or a mapping path that does not convert, is kOtherSource with the
// source as reported. `source` is cleared first and written only for kOtherSource.
VESTA_CORE_EXPORT MountPointClass ClassifyInstanceMountPoint(const std::string& mount_point,
                                                             const std::string& mapping_path,
                                                             std::string* source);

}  // namespace vesta
