#pragma once

// Resolution of the files a whitelisted program needs (the program itself and its dynamic
// dependencies), behind a replaceable process-wide instance.
// The built-in resolver of this platform has no dependency resolution: every call answers `ok`
// false, empty lists and code 240 kInstanceApplyPlatformUnsupported
// (WhitelistFileResolver_linux.cpp). Threading: the accessor may be called from any thread;
// SetWhitelistFileResolverForTest is meant to run before other threads use the accessor.
// Implementations are called on the engine thread. Internal to vesta_core (not exported).

#include "core/storage/InstanceApply.h"

namespace vesta::instance_apply {

class WhitelistFileResolver {
public:
    virtual ~WhitelistFileResolver() = default;
    // The program (first, `is_master` 1, seeded from `program_file` when given, carrying
    // `whitelist_spec` and its whitelist hash when given) followed by the files it needs. Null
    // arguments were not given.
    virtual WhitelistApplyFilesResult Resolve(const QString& program_path,
                                              const InstanceApplyFileInfo* program_file,
                                              const ArgvWhitelistSpec* whitelist_spec) = 0;
};

// The resolver set for tests when one is set, else the built-in one (created once, on first use).
WhitelistFileResolver& GetWhitelistFileResolver();
// Replaces the process-wide resolver (not owned); null restores the built-in one.
void SetWhitelistFileResolverForTest(WhitelistFileResolver* resolver);

}  // namespace vesta::instance_apply
