#pragma once

// All storage fakes at once: constructing a StorageFakes installs its kernel client, disk
// provisioner, storage platform and whitelist-file resolver as the process-wide instances; the
// destructor restores the built-in ones. One StorageFakes at a time; create it before the code
// under test starts and destroy it after that code has stopped calling.
//
//   vesta::fakes::StorageFakes fakes;
//   fakes.disk.script().Once("MountInstance", vesta::fakes::Failure(someNotification));
//   ... run the operation ...
//   EXPECT_EQ(fakes.kernel.Ops(), (std::vector<std::string>{"DestroyDomain"}));

#include "tests/core/storage/fakes/FakeDiskProvisioner.h"
#include "tests/core/storage/fakes/FakeKeelsonClient.h"
#include "tests/core/storage/fakes/FakeStoragePlatform.h"
#include "tests/core/storage/fakes/FakeWhitelistFileResolver.h"

namespace vesta::fakes {

class StorageFakes {
public:
    StorageFakes() {
        kernel::SetKeelsonClientForTest(&kernel);
        storage::SetDiskProvisionerForTest(&disk);
        storage::SetStoragePlatformForTest(&platform);
        instance_apply::SetWhitelistFileResolverForTest(&resolver);
    }
    ~StorageFakes() {
        instance_apply::SetWhitelistFileResolverForTest(nullptr);
        storage::SetStoragePlatformForTest(nullptr);
        storage::SetDiskProvisionerForTest(nullptr);
        kernel::SetKeelsonClientForTest(nullptr);
    }
    StorageFakes(const StorageFakes&) = delete;
    StorageFakes& operator=(const StorageFakes&) = delete;

    FakeKeelsonClient kernel;
    FakeDiskProvisioner disk;
    FakeStoragePlatform platform;
    FakeWhitelistFileResolver resolver;
};

}  // namespace vesta::fakes
