/*
 * Hands out the process-wide resolver, an override if one is set and otherwise a stateless
 * built-in that refuses every program without looking at its arguments.
 */
#include <atomic>

#include "core/storage/WhitelistFileResolver.h"

namespace vesta::instance_apply {

namespace {

// Dependency resolution of programs is not offered by this build.
class BuiltinWhitelistFileResolver final : public WhitelistFileResolver {
public:
    WhitelistApplyFilesResult Resolve(const QString&, const InstanceApplyFileInfo*,
                                      const ArgvWhitelistSpec*) override {
        WhitelistApplyFilesResult result;
        // Set together with the notification, so a refusal differs from a program that needs no
        // files.
        result.ok = false;
        result.notification =
            Notification(Notification::kInstanceApplyPlatformUnsupported, Notification::kError, {});
        return result;
    }
};

std::atomic<WhitelistFileResolver*> g_test_resolver{nullptr};

}  // namespace

WhitelistFileResolver& GetWhitelistFileResolver() {
    // Loaded once into a local, so the pointer tested is the pointer returned even if the setter
    // runs in between.
    if (WhitelistFileResolver* r = g_test_resolver.load(std::memory_order_acquire)) {
        return *r;
    }
    static BuiltinWhitelistFileResolver builtin;
    return builtin;
}

void SetWhitelistFileResolverForTest(WhitelistFileResolver* resolver) {
    g_test_resolver.store(resolver, std::memory_order_release);
}

}  // namespace vesta::instance_apply
