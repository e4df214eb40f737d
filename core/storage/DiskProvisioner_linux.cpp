/*
 * Supplies the process-wide disk provisioner, with a built-in one that refuses the work. Callers
 * go through GetDiskProvisioner, which hands out the object set for tests if there is one and the
 * built-in one otherwise. The built-in operations share one failure helper, and some of them also
 * reset their output first. The only shared state is the atomic test pointer and the built-in
 * object, which holds no data of its own.
 */
#include <atomic>

#include "core/storage/DiskProvisioner.h"

namespace vesta::storage {

namespace {

bool Fail(Notification* error) {
    return vesta::Fail(error, Notification::kStoragePlatformUnsupported);
}

// This build has no LUKS, file-system, signature or mount tooling. Targets, mount states and
// partition targets are left as the caller passed them; callers read them only on success.
class BuiltinDiskProvisioner final : public DiskProvisioner {
public:
    bool ResolveCreateDiskTarget(const std::string&, CreateDiskTarget&,
                                 Notification* error) override {
        return Fail(error);
    }
    bool ResolveDiskPartitionTarget(const std::string&, DiskPartitionTarget&,
                                    Notification* error) override {
        return Fail(error);
    }
    bool MountInstance(const MountInstanceRequest&, InstanceMountState&,
                       Notification* error) override {
        return Fail(error);
    }
    bool ResolveText(const std::string&, std::string& out, Notification* error) override {
        // Cleared so that text from an earlier call cannot pass for an answer.
        out.clear();
        return Fail(error);
    }
    bool VerifyInstanceStorage(const std::string&, const std::string&, bool,
                               VerifiedInstanceStorage& verified, Notification* error) override {
        // The reset also puts mapping_active back to false, so no mapping looks open after a
        // failure.
        verified = VerifiedInstanceStorage();
        return Fail(error);
    }
    bool ConfirmVolumeAbsent(const std::string&, std::string& out, Notification* error) override {
        out.clear();
        return Fail(error);
    }
    DeviceFormatSafety ProbeDeviceFormatSafety(const std::string&) override {
        return DeviceFormatSafety::kUnknown;
    }
    bool Unmount(const std::string&, Notification* error) override { return Fail(error); }
    bool ReclaimVolume(const std::string&, const std::string&, Notification* error) override {
        return Fail(error);
    }
    bool CloseMapper(const std::string&, Notification* error) override { return Fail(error); }
};

std::atomic<DiskProvisioner*> g_test_provisioner{nullptr};

}  // namespace

DiskProvisioner& GetDiskProvisioner() {
    // The acquire pairs with the release in the setter: a thread that sees the pointer also sees
    // the object as it was when it was set.
    if (DiskProvisioner* p = g_test_provisioner.load(std::memory_order_acquire)) {
        return *p;
    }
    // Built on the first call that finds no test provisioner; the language makes this first
    // construction thread-safe.
    static BuiltinDiskProvisioner builtin;
    return builtin;
}

void SetDiskProvisionerForTest(DiskProvisioner* provisioner) {
    g_test_provisioner.store(provisioner, std::memory_order_release);
}

}  // namespace vesta::storage
