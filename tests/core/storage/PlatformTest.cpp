/*
 * Pins two things: the built-in storage and kernel objects refuse their operations with a fixed
 * error, and the fakes stand in for them while a StorageFakes object is alive. Both are reached
 * through the same accessors, so the built-in tests hold only while no StorageFakes exists.
 * Outputs are seeded with stale values before a call, which lets a test tell an output that was
 * cleared from one that was left alone. The last tests check the fakes themselves: their call log,
 * scripted outcomes and phase callbacks.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "core/storage/DiskProvisioner.h"
#include "core/storage/KeelsonClient.h"
#include "core/storage/StoragePlatform.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta {
namespace {

// A notification that no built-in call produces, to see whether a call overwrote its output.
Notification Marker() {
    // The kInfo type differs from the kError that ExpectFailure demands, so a call that returns
    // false without writing its notification is caught.
    return Notification(Notification::kKeelsonPathEmpty, Notification::kInfo, {});
}

// Also requires empty parameters: a built-in refusal carries a code and nothing else. The call
// name is streamed into each check because most callers loop over a table, where the line alone
// would not tell which row failed.
void ExpectFailure(const Notification& note, int code, const std::string& call) {
    EXPECT_EQ(note.Code(), code) << call;
    EXPECT_EQ(note.Type(), Notification::kError) << call;
    EXPECT_TRUE(note.Params().isEmpty()) << call;
}

// ---- kernel client ---------------------------------------------------------------------------

TEST(BuiltinKeelsonClient, EveryCallFailsWith181) {
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    const struct {
        const char* name;
        // Wrapping each call in this one signature lets operations with different arguments share
        // the loop below. Calls with an extra output or another return type are tested separately.
        std::function<bool(Notification*)> call;
    } rows[] = {
        {"DestroyDomain", [&](Notification* n) { return client.DestroyDomain(3, n); }},
        {"AddFileWhitelist",
         [&](Notification* n) {
             return client.AddFileWhitelist("/f", std::string(64, 'a'), 0, n);
         }},
        {"AddProcWhitelist",
         [&](Notification* n) {
             return client.AddProcWhitelist(3, "/bin/ls", std::string(64, 'a'), 60, n);
         }},
        {"AddProcArgvWhitelist",
         [&](Notification* n) {
             // The last arguments are match mode 1, a file hash map with the single key 1, and a
             // ttl of 0.
             return client.AddProcArgvWhitelist(3, "/bin/ls", "h", {"ls", "-l"}, 1, {{1, "x"}}, 0,
                                                n);
         }},
        {"Probe", [&](Notification* n) { return client.Probe(n); }},
    };
    // Each row runs twice, with a notification and with null, because callers may pass null and
    // must still get false.
    for (const auto& row : rows) {
        Notification note = Marker();
        EXPECT_FALSE(row.call(&note)) << row.name;
        ExpectFailure(note, Notification::kKeelsonPlatformUnsupported, row.name);
        EXPECT_FALSE(row.call(nullptr)) << row.name;
    }

    // The seed 7 makes the expected 0 meaningful: a refused CreateDomain must not leave an old id
    // that could pass for a new domain.
    int domain_id = 7;
    Notification note = Marker();
    EXPECT_FALSE(client.CreateDomain("/mnt/I1", domain_id, &note));
    EXPECT_EQ(domain_id, 0);
    ExpectFailure(note, Notification::kKeelsonPlatformUnsupported, "CreateDomain");
    // Seeded again because the first call already set it to 0; otherwise the check after the null
    // call would pass even if that call wrote nothing.
    domain_id = 7;
    EXPECT_FALSE(client.CreateDomain("/mnt/I1", domain_id, nullptr));
    EXPECT_EQ(domain_id, 0);

    // Removals take no notification pointer and return a struct instead. was_absent must be false
    // too, so that a refusal is not read as an entry that was already gone.
    const kernel::RemoveProcWhitelistResult removals[] = {
        client.RemoveProcWhitelist(3, "/bin/ls", "h"),
        client.RemoveProcArgvWhitelist(3, "/bin/ls", {"ls"}, 0),
    };
    for (const kernel::RemoveProcWhitelistResult& r : removals) {
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.was_absent);
        ExpectFailure(r.notification, Notification::kKeelsonPlatformUnsupported, "Remove");
    }
}

// ---- disk provisioner ------------------------------------------------------------------------

TEST(BuiltinDiskProvisioner, EveryCallFailsWith225) {
    storage::DiskProvisioner& disk = storage::GetDiskProvisioner();
    // These targets and the mount state start with recognisable values, since the calls that take
    // them are expected to leave them unchanged.
    storage::CreateDiskTarget create{"/dev/sdb", "b", 42, "U"};
    storage::DiskPartitionTarget partition{"a", "/mnt/x", "c", "d"};
    storage::InstanceMountState state{"/mnt/I1", "qx-I1", "c", "d", true, true};
    storage::MountInstanceRequest request;
    request.disk_path = "/dev/sdb";
    request.phase = storage::InstanceStoragePhase::kInnerFsPending;
    bool persisted = false;
    // The assignment is intended: it notes that the callback ran and also answers true. A built-in
    // that offered even one phase would therefore turn persisted true.
    request.persist_phase = [&](storage::InstanceStoragePhase) { return persisted = true; };

    const struct {
        const char* name;
        std::function<bool(Notification*)> call;
    } rows[] = {
        {"ResolveCreateDiskTarget",
         [&](Notification* n) { return disk.ResolveCreateDiskTarget("/dev/sdb", create, n); }},
        {"ResolveDiskPartitionTarget",
         [&](Notification* n) {
             return disk.ResolveDiskPartitionTarget("/dev/sdb", partition, n);
         }},
        {"MountInstance", [&](Notification* n) { return disk.MountInstance(request, state, n); }},
        {"Unmount", [&](Notification* n) { return disk.Unmount("/mnt/I1", n); }},
        {"ReclaimVolume", [&](Notification* n) { return disk.ReclaimVolume("/dev/sdb", "V", n); }},
        {"CloseMapper", [&](Notification* n) { return disk.CloseMapper("qx-I1", n); }},
    };
    // The rows share create, partition and state, so the checks after the loop cover both the call
    // with a notification and the one with null.
    for (const auto& row : rows) {
        Notification note = Marker();
        EXPECT_FALSE(row.call(&note)) << row.name;
        ExpectFailure(note, Notification::kStoragePlatformUnsupported, row.name);
        EXPECT_FALSE(row.call(nullptr)) << row.name;
    }
    // These three leave their outputs as passed; nothing was persisted.
    EXPECT_EQ(create.device_path, "/dev/sdb");
    EXPECT_EQ(create.size, 42);
    EXPECT_EQ(partition.mount_point, "/mnt/x");
    EXPECT_TRUE(state.mounted && state.mapper_opened);
    EXPECT_EQ(state.mount_point, "/mnt/I1");
    EXPECT_FALSE(persisted);

    // Unlike the target and mount calls above, ResolveText and ConfirmVolumeAbsent clear their
    // text output on refusal, so "stale" must become empty.
    std::string text = "stale";
    Notification note = Marker();
    EXPECT_FALSE(disk.ResolveText("x", text, &note));
    EXPECT_EQ(text, "");
    ExpectFailure(note, Notification::kStoragePlatformUnsupported, "ResolveText");

    text = "stale";
    note = Marker();
    EXPECT_FALSE(disk.ConfirmVolumeAbsent("V", text, &note));
    EXPECT_EQ(text, "");
    ExpectFailure(note, Notification::kStoragePlatformUnsupported, "ConfirmVolumeAbsent");

    // Every field checked below starts non-empty or true, so a field that the refusal forgot to
    // reset shows up by name.
    storage::VerifiedInstanceStorage verified{"a", "/dev/sdb", "qx-I1", "m", true};
    note = Marker();
    EXPECT_FALSE(disk.VerifyInstanceStorage("I1", "V", true, verified, &note));
    EXPECT_EQ(verified.text_a, "");
    EXPECT_EQ(verified.device_path, "");
    EXPECT_EQ(verified.mapper_name, "");
    EXPECT_EQ(verified.mapper, "");
    EXPECT_FALSE(verified.mapping_active);
    ExpectFailure(note, Notification::kStoragePlatformUnsupported, "VerifyInstanceStorage");

    // This probe has no notification, so kUnknown is its only way to say that it cannot tell. The
    // answer must not depend on the path, not even on an empty one.
    for (const char* device : {"/dev/sdb", "", "/dev/mapper/qx-I1"}) {
        EXPECT_EQ(disk.ProbeDeviceFormatSafety(device), storage::DeviceFormatSafety::kUnknown);
    }
    // Pins the numeric value as well, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(storage::DeviceFormatSafety::kUnknown), 2);
}

// ---- storage look-ups ------------------------------------------------------------------------

TEST(BuiltinStoragePlatform, LookUpsResolveNothingAndClearTheirOutputs) {
    // All three are seeded here, but b and c are not used until ResolveMountInfoForPath further
    // down.
    std::string a = "stale-a", b = "stale-b", c = "stale-c";
    EXPECT_FALSE(storage::ResolveRealPath("/etc", a));
    EXPECT_EQ(a, "");

    a = "stale";
    EXPECT_FALSE(storage::BuildDevicePathFromMountSource("/dev/sda1", a));
    EXPECT_EQ(a, "");

    // A refused block device look-up reports size 0, whereas GetFileSize uses -1 for failure.
    // Callers must go by the returned bool, not by the size.
    std::int64_t size = 99;
    EXPECT_FALSE(storage::GetBlockDeviceSize("/dev/sda", size));
    EXPECT_EQ(size, 0);

    a = "stale";
    size = 99;
    EXPECT_FALSE(storage::GetBlockDeviceVolumeInfo("/dev/sda", a, size));
    EXPECT_EQ(a, "");
    EXPECT_EQ(size, 0);

    // Only a needs a new seed, as b and c still hold their first values. The joined text is empty
    // only if all three outputs were cleared.
    a = "stale-a";
    EXPECT_FALSE(storage::ResolveMountInfoForPath("/", a, b, c));
    EXPECT_EQ(a + b + c, "");

    // ResolveDiskRootDir is the one look-up here that also reports a notification, so both the
    // cleared path and the error are checked, then the null case.
    a = "/stale/root";
    Notification note = Marker();
    EXPECT_FALSE(storage::ResolveDiskRootDir("/dev/sdb", a, &note));
    EXPECT_EQ(a, "");
    ExpectFailure(note, Notification::kStoragePlatformUnsupported, "ResolveDiskRootDir");
    EXPECT_FALSE(storage::ResolveDiskRootDir("/dev/sdb", a, nullptr));

    // The probe returns its failure inside the struct: status 3, exit code -1 and four empty
    // texts, joined so that one comparison covers them.
    const storage::BlockSignatureProbe probe = storage::ProbeBlockSignatureCacheless("/dev/sda");
    EXPECT_EQ(probe.status, 3);
    EXPECT_EQ(probe.exit_code, -1);
    EXPECT_EQ(probe.type + probe.uuid + probe.usage + probe.output, "");
    EXPECT_EQ(storage::ProbeDeviceFormatSafety("/dev/sda"), storage::DeviceFormatSafety::kUnknown);
}

TEST(StorageFiles, ExistenceAndSize) {
    QTemporaryDir dir;
    const QString file = dir.filePath("f.bin");
    {
        // The inner scope matters: QFile closes in its destructor, which flushes the 1234 bytes
        // before the size is read below.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1234, 'x'));
    }
    const std::string missing = dir.filePath("missing").toStdString();
    EXPECT_TRUE(storage::FileExists(file.toStdString()));
    // A directory counts as existing too, so FileExists alone does not prove that a path is a
    // regular file.
    EXPECT_TRUE(storage::FileExists(dir.path().toStdString()));
    EXPECT_FALSE(storage::FileExists(missing));
    EXPECT_FALSE(storage::FileExists(""));
    EXPECT_EQ(storage::GetFileSize(file.toStdString()), 1234);
    // -1 marks a path that cannot be measured, which keeps it apart from a real file of 0 bytes.
    EXPECT_EQ(storage::GetFileSize(missing), -1);
    EXPECT_EQ(storage::GetFileSize(""), -1);
    // The size of a directory depends on the file system, so the test asks only that it is not the
    // failure value.
    EXPECT_GE(storage::GetFileSize(dir.path().toStdString()), 0);
}

// ---- accessors -------------------------------------------------------------------------------

TEST(Accessors, TestInstancesReplaceAndRestoreTheBuiltIns) {
    // Addresses are kept, not copies, because the test is about which object each accessor returns
    // before, during and after the fakes.
    kernel::KeelsonClient* const builtin_kernel = &kernel::GetKeelsonClient();
    storage::DiskProvisioner* const builtin_disk = &storage::GetDiskProvisioner();
    storage::StoragePlatform* const builtin_platform = &storage::GetStoragePlatform();
    instance_apply::WhitelistFileResolver* const builtin_resolver =
        &instance_apply::GetWhitelistFileResolver();
    EXPECT_EQ(&kernel::GetKeelsonClient(), builtin_kernel);
    EXPECT_EQ(&storage::GetDiskProvisioner(), builtin_disk);

    {
        // Constructing this installs all four fakes at once, and leaving the block restores the
        // earlier objects. References taken from the accessors inside the block must not be used
        // after it.
        fakes::StorageFakes fakes;
        EXPECT_EQ(&kernel::GetKeelsonClient(), &fakes.kernel);
        EXPECT_EQ(&storage::GetDiskProvisioner(), &fakes.disk);
        EXPECT_EQ(&storage::GetStoragePlatform(), &fakes.platform);
        EXPECT_EQ(&instance_apply::GetWhitelistFileResolver(), &fakes.resolver);

        // The free functions reach the installed platform.
        fakes.platform.real_paths["/x/../y"] = "/y";
        fakes.platform.disk_roots["/dev/sdb"] = "/mnt/I1";
        std::string out;
        EXPECT_TRUE(storage::ResolveRealPath("/x/../y", out));
        EXPECT_EQ(out, "/y");
        Notification note;
        EXPECT_TRUE(storage::ResolveDiskRootDir("/dev/sdb", out, &note));
        EXPECT_EQ(out, "/mnt/I1");
        // "/dev/sdc" has no entry in disk_roots, so the fake refuses it as the built-in would: out
        // goes from "/mnt/I1" to empty and the code is the unsupported one.
        EXPECT_FALSE(storage::ResolveDiskRootDir("/dev/sdc", out, &note));
        EXPECT_EQ(out, "");
        EXPECT_EQ(note.Code(), Notification::kStoragePlatformUnsupported);
        // One ResolveRealPath and two ResolveDiskRootDir calls make three, the failed one
        // included. ASSERT is needed because the next lines index element 2.
        ASSERT_EQ(fakes.platform.calls().size(), 3u);
        EXPECT_EQ(fakes.platform.calls()[2].op, "ResolveDiskRootDir");
        EXPECT_EQ(fakes.platform.calls()[2].path, "/dev/sdc");
    }
    EXPECT_EQ(&kernel::GetKeelsonClient(), builtin_kernel);
    EXPECT_EQ(&storage::GetDiskProvisioner(), builtin_disk);
    EXPECT_EQ(&storage::GetStoragePlatform(), builtin_platform);
    EXPECT_EQ(&instance_apply::GetWhitelistFileResolver(), builtin_resolver);
}

// ---- fakes -----------------------------------------------------------------------------------

TEST(StorageFakes, KernelFakeRecordsAndFollowsItsScript) {
    fakes::StorageFakes fakes;
    // Must come after the fakes are constructed; taken earlier, the reference would still point to
    // the built-in client.
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    const Notification busy(Notification::kKeelsonIoctlFailed, Notification::kError,
                            {{"ioctl", "ADD"}, {"reason", "busy"}});
    fakes.kernel.next_domain_id = 5;
    // Once is used up by the first AddProcArgvWhitelist call, so the same call succeeds the second
    // time. Always keeps applying; its outcome is a success whose last value sets was_absent.
    fakes.kernel.script().Once("AddProcArgvWhitelist", fakes::Failure(busy));
    fakes.kernel.script().Always("RemoveProcWhitelist", fakes::Outcome{true, {}, true});

    int id = 0;
    Notification note;
    EXPECT_TRUE(client.CreateDomain("/mnt/I1", id, &note));
    EXPECT_EQ(id, 5);
    EXPECT_FALSE(client.AddProcArgvWhitelist(id, "/bin/ls", "h", {"ls"}, 1, {{0, "f"}}, 9, &note));
    EXPECT_EQ(note.Code(), Notification::kKeelsonIoctlFailed);
    EXPECT_TRUE(client.AddProcArgvWhitelist(id, "/bin/ls", "h", {"ls"}, 1, {}, 9, &note));
    const kernel::RemoveProcWhitelistResult removed =
        client.RemoveProcWhitelist(id, "/bin/ls", "h");
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(removed.was_absent);

    // AddProcArgvWhitelist appears twice because the scripted failure is logged like a success.
    EXPECT_EQ(fakes.kernel.Ops(),
              (std::vector<std::string>{"CreateDomain", "AddProcArgvWhitelist",
                                        "AddProcArgvWhitelist", "RemoveProcWhitelist"}));
    // Copied by value on purpose: CallsTo returns a temporary vector, so a reference to its
    // element would dangle after this statement.
    const fakes::KeelsonCall first = fakes.kernel.CallsTo("AddProcArgvWhitelist").at(0);
    EXPECT_EQ(first.domain_id, 5);
    EXPECT_EQ(first.argv, std::vector<std::string>{"ls"});
    EXPECT_EQ(first.match_mode, 1);
    EXPECT_EQ(first.arg_file_hashes.at(0), "f");
    EXPECT_EQ(first.ttl_seconds, 9u);
}

TEST(StorageFakes, DiskFakePersistsPhasesAndStopsWhenPersistingFails) {
    fakes::StorageFakes fakes;
    fakes.disk.mount_phases = {storage::InstanceStoragePhase::kInnerFsPending,
                               storage::InstanceStoragePhase::kReady};
    fakes.disk.mount_state.mount_point = "/mnt/I1";
    fakes.disk.mount_state.mounted = true;

    std::vector<storage::InstanceStoragePhase> seen;
    bool accept = true;
    storage::MountInstanceRequest request;
    request.disk_path = "/dev/sdb";
    request.instance_code = "I1";
    // Captures accept by reference, so the second mount can refuse phases without building a new
    // request.
    request.persist_phase = [&](storage::InstanceStoragePhase phase) {
        seen.push_back(phase);
        return accept;
    };

    storage::InstanceMountState state;
    Notification note;
    ASSERT_TRUE(storage::GetDiskProvisioner().MountInstance(request, state, &note));
    EXPECT_EQ(state.mount_point, "/mnt/I1");
    EXPECT_EQ(seen.size(), 2u);

    // Resets what the first mount left behind. Without it, seen would hold three phases and
    // state.mounted would still be true from the earlier success.
    seen.clear();
    accept = false;
    state = storage::InstanceMountState();
    EXPECT_FALSE(storage::GetDiskProvisioner().MountInstance(request, state, &note));
    EXPECT_EQ(note.Code(), Notification::kStoragePhasePersistenceFailed);
    // The refusal of kInnerFsPending ends the mount, so kReady is never offered and the state is
    // not filled in.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(state.mounted);
    const std::vector<fakes::DiskCall> mounts = fakes.disk.CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), 2u);
    // Index 1 is the second mount, with its single refused phase; the first mount logged two true
    // answers.
    EXPECT_EQ(mounts[1].persist_answers, std::vector<bool>{false});
    EXPECT_EQ(mounts[1].request.instance_code, "I1");
}

TEST(StorageFakes, DiskFakeVerifiesFromItsQueue) {
    fakes::StorageFakes fakes;
    // One queued record serves the first call. Once the queue is empty the fake falls back to
    // verified, whose mapping_active is false, so the flag shows which source was used.
    fakes.disk.verified_queue.push_back({"", "/dev/sdb", "qx-I1", "m", true});
    fakes.disk.verified.mapping_active = false;
    // A default Outcome is a success. It is scripted first because Once outcomes are used in
    // order; without it the failure below would hit the first call instead of the second.
    fakes.disk.script().Once("VerifyInstanceStorage", fakes::Outcome{});
    fakes.disk.script().Once("VerifyInstanceStorage",
                             fakes::Failure(Notification(
                                 Notification::kStorageInstanceVolumeMissing, Notification::kError,
                                 {{"volume_id", "V"}, {"path", "/dev/sdb"}})));
    storage::DiskProvisioner& disk = storage::GetDiskProvisioner();
    storage::VerifiedInstanceStorage out;
    Notification note;
    EXPECT_TRUE(disk.VerifyInstanceStorage("I1", "V", false, out, &note));
    EXPECT_TRUE(out.mapping_active);
    EXPECT_FALSE(disk.VerifyInstanceStorage("I1", "V", false, out, &note));
    EXPECT_EQ(note.Code(), Notification::kStorageInstanceVolumeMissing);
    EXPECT_TRUE(out.mapping_active) << "a failed call leaves the output alone";
    // Both the script and the queue are used up, so this call succeeds by default and returns
    // verified. It is also the only one with for_recovery set, which the check on index 2 relies
    // on.
    EXPECT_TRUE(disk.VerifyInstanceStorage("I1", "V", true, out, &note));
    EXPECT_FALSE(out.mapping_active);
    EXPECT_TRUE(fakes.disk.CallsTo("VerifyInstanceStorage").at(2).for_recovery);
}

}  // namespace
}  // namespace vesta
