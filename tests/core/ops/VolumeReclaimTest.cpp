// Volume reclaim over scripted provisioner answers, and the retry pass with a clock set by the
// test, over an encrypted temporary database.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/DomainDb.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/ops/VolumeReclaim.h"
#include "tests/core/storage/fakes/StorageFakes.h"
#include "tests/support/CapturedLog.h"

namespace vesta::test {
namespace {

using coffrel::test::CapturedLog;
using fakes::DiskCall;
using fakes::Failure;

// The strings expected below repeat these values literally, as do the mapper name qx-I1 and the
// mount point /mnt/I1, so changing one here means changing kVerify, kResolve and the rest along
// with it.
constexpr char kCode[] = "I1";
constexpr char kVolume[] = "vol-1";
constexpr char kPrebind[] = "pb-1";
constexpr char kDevice[] = "/dev/sdb1";

// As the answer to a verification this code opens a second route: the reclaim goes on to ask
// ConfirmVolumeAbsent instead of giving up, as the missing_* cases show.
Notification Missing() {
    return Notification(Notification::kStorageInstanceVolumeMissing, Notification::kError,
                        {{QStringLiteral("volume_id"), QStringLiteral("vol-1")},
                         {QStringLiteral("path"), QStringLiteral("/dev/disk/by-uuid/x")}});
}

// Plays the ordinary failure. It has no parameters, and its code is expected back unchanged from
// the step that returned it, except from ConfirmVolumeAbsent.
Notification Unsupported() {
    return Notification(Notification::kStoragePlatformUnsupported, Notification::kError);
}

// Just the mapping state varies, because it decides whether CloseMapper is called. The device path
// comes back in the resolve, probe and wipe calls, the mapper name in CloseMapper, and the mapper
// path in the parameters of the mounted-elsewhere notice.
storage::VerifiedInstanceStorage Verified(bool mapping_active) {
    storage::VerifiedInstanceStorage verified;
    verified.device_path = kDevice;
    verified.mapper_name = "qx-I1";
    verified.mapper = "/dev/mapper/qx-I1";
    verified.mapping_active = mapping_active;
    return verified;
}

// One recorded provisioner call as text: "Op(arguments)".
std::string Describe(const DiskCall& call) {
    // The flag is printed too, so the "false" in kVerify also pins that a reclaim does not verify
    // for recovery.
    if (call.op == "VerifyInstanceStorage") {
        return call.op + "(" + call.instance_code + "," + call.volume_id + "," +
               (call.for_recovery ? "true" : "false") + ")";
    }
    // The volume_id field of this record holds what the caller passed, which for a reclaim is the
    // prebind id: the tables expect pb-1 here, not vol-1.
    if (call.op == "ConfirmVolumeAbsent") {
        return call.op + "(" + call.volume_id + ")";
    }
    // The device comes first and the prebind id second, giving "ReclaimVolume(/dev/sdb1,pb-1)".
    if (call.op == "ReclaimVolume") {
        return call.op + "(" + call.arg + "," + call.volume_id + ")";
    }
    return call.op + "(" + call.arg + ")";
}

// Turning the record into an ordered list lets one comparison check the steps, their arguments,
// their order and that no extra call was made.
std::vector<std::string> Calls(const fakes::FakeDiskProvisioner& disk) {
    std::vector<std::string> out;
    for (const DiskCall& call : disk.calls()) {
        out.push_back(Describe(call));
    }
    return out;
}

// These texts must match the format of Describe character for character. Verification has a single
// text although it runs up to three times in a reclaim: at the start, before the mapping is closed
// and before the probe.
const std::string kVerify = "VerifyInstanceStorage(I1,vol-1,false)";
const std::string kResolve = "ResolveDiskPartitionTarget(/dev/sdb1)";
const std::string kUnmount = "Unmount(/mnt/I1)";
const std::string kClose = "CloseMapper(qx-I1)";
const std::string kProbe = "ProbeDeviceFormatSafety(/dev/sdb1)";
const std::string kWipe = "ReclaimVolume(/dev/sdb1,pb-1)";

// Gives each test its own database in its own directory. Tests reach the rows through Bind and
// Binding, using the same database pointer that the code under test receives.
class VolumeReclaimBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        domain_db_ = std::make_unique<db::DomainDb>(dir_.filePath(QStringLiteral("domain.db")),
                                                    QStringLiteral("reclaim-key"));
        ASSERT_TRUE(domain_db_->Initialize());
        db_ = domain_db_->Database();
    }

    // The assertion leaves just this helper when saving fails; the calling test goes on and has
    // its failure recorded. The defaults give the row that matches kVerify and kWipe.
    void Bind(const std::string& code, const std::string& prebind = kPrebind,
              const std::string& volume = kVolume) {
        db::InstanceVolumeBinding binding;
        binding.instance_code = code;
        binding.prebind_uuid = prebind;
        binding.volume_id = volume;
        binding.phase = "reclaim_pending";
        ASSERT_TRUE(db::SaveInstanceVolumeBinding(db_, binding));
    }
    // A row that does not exist is a successful read with an empty result, so an empty return
    // means "gone" unless the expectation here has failed as well.
    std::optional<db::InstanceVolumeBinding> Binding(const std::string& code) {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(db_, code, &binding));
        return binding;
    }

    // Members are destroyed in reverse order, so the database object goes before its directory is
    // removed. The raw pointer below is borrowed from domain_db_ and must not outlive it.
    QTemporaryDir dir_;
    std::unique_ptr<db::DomainDb> domain_db_;
    db::Database* db_ = nullptr;
};

// The table fills these fields by position, so a new field belongs at the end or every row has to
// change. An empty script leaves the fake with its default answers.
struct ReclaimCase {
    const char* name;
    std::string prebind = kPrebind;
    QString volume = QStringLiteral("vol-1");
    // Scripting of the fake before the call.
    std::function<void(fakes::FakeDiskProvisioner&, db::Database*)> script;
    bool ok = false;
    Notification::NotificationCode code = Notification::kEmptyNotification;
    std::vector<std::string> calls;
    bool binding_kept = true;
};

using VolumeReclaim = VolumeReclaimBase;

// The cases share one database and one instance code, so each binds its row, runs and clears up
// again. The rule across the table is that a failed reclaim keeps the binding and a successful one
// removes it.
TEST_F(VolumeReclaim, StepsOverScriptedProvisionerAnswers) {
    const auto mounted_here = [](fakes::FakeDiskProvisioner& disk, db::Database*) {
        disk.partition_target.mount_point = "/mnt/I1";
        // Successive verifications take these answers in turn. The second still reports a mapping,
        // which leads to CloseMapper; the third reports none, which lets the probe and the wipe go
        // ahead.
        disk.verified_queue = {Verified(true), Verified(true), Verified(false)};
    };
    // Expected calls stop at the step that failed, so they prove that nothing later touched the
    // disk. In mapping_still_active, for example, the verification after CloseMapper still reports
    // a mapping, and neither probe nor wipe follows.
    const std::vector<ReclaimCase> cases = {
        {"full_success",
         kPrebind,
         QStringLiteral("vol-1"),
         mounted_here,
         true,
         Notification::kEmptyNotification,
         {kVerify, kResolve, kUnmount, kVerify, kClose, kVerify, kProbe, kWipe},
         false},
        {"not_mounted_not_mapped",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) { disk.verified = Verified(false); },
         true,
         Notification::kEmptyNotification,
         {kVerify, kResolve, kVerify, kVerify, kProbe, kWipe},
         false},
        {"missing_absence_confirmed",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             // With the absence confirmed by the fake's default answer there is nothing to wipe,
             // so the reclaim succeeds after two calls and drops the binding.
             disk.script().Once("VerifyInstanceStorage", Failure(Missing()));
         },
         true,
         Notification::kEmptyNotification,
         {kVerify, "ConfirmVolumeAbsent(pb-1)"},
         false},
        {"missing_absence_not_confirmed",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.script().Once("VerifyInstanceStorage", Failure(Missing()));
             // The absence question fails with another code, yet the caller must get the first
             // notice, that the volume is missing, and not this one.
             disk.script().Once("ConfirmVolumeAbsent", Failure(Unsupported()));
         },
         false,
         Notification::kStorageInstanceVolumeMissing,
         {kVerify, "ConfirmVolumeAbsent(pb-1)"},
         true},
        {"missing_without_prebind",
         " \t",
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             // The prebind id of this case is a blank and a tab, which counts as none. Absence
             // cannot be asked about without it, so the reclaim ends after the verification.
             disk.script().Once("VerifyInstanceStorage", Failure(Missing()));
         },
         false,
         Notification::kStorageInstanceVolumeMissing,
         {kVerify},
         true},
        {"other_verification_failure",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             // A failure other than the missing volume says nothing about absence, so
             // ConfirmVolumeAbsent must not be called.
             disk.script().Once("VerifyInstanceStorage", Failure(Unsupported()));
         },
         false,
         Notification::kStoragePlatformUnsupported,
         {kVerify},
         true},
        {"partition_target_fails",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.verified = Verified(true);
             // Without the partition target the mount state is unknown, so the reclaim stops
             // before it unmounts or closes anything.
             disk.script().Once("ResolveDiskPartitionTarget", Failure(Unsupported()));
         },
         false,
         Notification::kStoragePlatformUnsupported,
         {kVerify, kResolve},
         true},
        {"mounted_elsewhere",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.verified = Verified(true);
             // This path begins with the expected /mnt/I1 but is a different directory. A
             // comparison by prefix would accept it and unmount a foreign mount; the whole path
             // has to match.
             disk.partition_target.mount_point = "/mnt/I1x";
         },
         false,
         Notification::kStorageMapperMountedElsewhere,
         {kVerify, kResolve},
         true},
        {"mapping_still_active",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) { disk.verified = Verified(true); },
         false,
         Notification::kStorageDeviceStillInUse,
         {kVerify, kResolve, kVerify, kClose, kVerify},
         true},
        {"probe_in_use",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.verified = Verified(false);
             // Here no mapping is active, so the refusal comes from the probe alone. It gives the
             // same code as a mapping that stayed open.
             disk.format_safety = storage::DeviceFormatSafety::kInUse;
         },
         false,
         Notification::kStorageDeviceStillInUse,
         {kVerify, kResolve, kVerify, kVerify, kProbe},
         true},
        {"probe_unknown",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.verified = Verified(false);
             // An undecided probe refuses the wipe just as a busy device does, but under a code of
             // its own.
             disk.format_safety = storage::DeviceFormatSafety::kUnknown;
         },
         false,
         Notification::kStorageDeviceFormatStateUnknown,
         {kVerify, kResolve, kVerify, kVerify, kProbe},
         true},
        {"wipe_fails",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database*) {
             disk.verified = Verified(false);
             // The checks have passed and the wipe itself fails. The binding has to stay, since it
             // is the record from which a later pass can try again.
             disk.script().Once("ReclaimVolume", Failure(Unsupported()));
         },
         false,
         Notification::kStoragePlatformUnsupported,
         {kVerify, kResolve, kVerify, kVerify, kProbe, kWipe},
         true},
        {"binding_delete_fails",
         kPrebind,
         QStringLiteral("vol-1"),
         [](fakes::FakeDiskProvisioner& disk, db::Database* db) {
             disk.verified = Verified(false);
             // The trigger aborts the deletion, which comes after the wipe: kWipe is in the
             // expected calls although the result is a failure. A retry would therefore meet a
             // volume that has already been wiped.
             ASSERT_TRUE(
                 db->Execute("CREATE TRIGGER keep_binding BEFORE DELETE ON instance_volume_binding "
                             "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
         },
         false,
         Notification::kDeleteInstanceVolumeBindingFailed,
         {kVerify, kResolve, kVerify, kVerify, kProbe, kWipe},
         true},
        {"empty_volume_id",
         kPrebind,
         QString(),
         nullptr,
         false,
         Notification::kDeleteInstanceDiskUnbound,
         {},
         true},
    };
    for (const ReclaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are not passed to the reclaim, so they must exist before the call. A new set
        // per case also drops recorded calls and unused one-time answers.
        fakes::StorageFakes fakes;
        Bind(kCode, c.prebind);
        // The empty_volume_id case has no script, and calling an empty std::function throws.
        if (c.script) {
            c.script(fakes.disk, db_);
        }
        Notification error;
        // The volume id comes from the argument and the prebind id from the stored row. That is
        // why an empty argument is refused even though the row still names vol-1.
        EXPECT_EQ(ReclaimInstanceVolume(db_, QString::fromLatin1(kCode), c.volume, &error), c.ok);
        EXPECT_EQ(error.Code(), c.code);
        EXPECT_EQ(Calls(fakes.disk), c.calls);
        const auto binding = Binding(kCode);
        EXPECT_EQ(binding.has_value(), c.binding_kept);
        if (binding) {
            EXPECT_EQ(binding->phase, "reclaim_pending");
        }
        // The notice must name both the mapper and the foreign mount point, here /mnt/I1x.
        if (c.code == Notification::kStorageMapperMountedElsewhere) {
            EXPECT_EQ(error.Params().value(QStringLiteral("mapper")).toString(),
                      QStringLiteral("/dev/mapper/qx-I1"));
            EXPECT_EQ(error.Params().value(QStringLiteral("mount_point")).toString(),
                      QStringLiteral("/mnt/I1x"));
        }
        if (c.code == Notification::kStorageDeviceStillInUse ||
            c.code == Notification::kStorageDeviceFormatStateUnknown) {
            EXPECT_EQ(error.Params().value(QStringLiteral("device")).toString(),
                      QString::fromLatin1(kDevice));
        }
        // An instance without a disk is reported as a warning, and no provisioner call is made for
        // it.
        if (c.code == Notification::kDeleteInstanceDiskUnbound) {
            EXPECT_EQ(error.Type(), Notification::kWarning);
            EXPECT_EQ(error.Params().value(QStringLiteral("instance")).toString(),
                      QString::fromLatin1(kCode));
        }
        // The trigger has to go first, or it would abort the deletion on the next line too. That
        // deletion also returns true when a successful case has already removed the row.
        ASSERT_TRUE(db_->Execute("DROP TRIGGER IF EXISTS keep_binding"));
        ASSERT_TRUE(db::DeleteInstanceVolumeBinding(db_, kCode));
    }
}

// OpTask with its retry pass reachable and its clock set by the test; no engine, no Initialize.
class RetryProbe : public OpTask {
public:
    RetryProbe(db::DomainDb* database, std::int64_t* now) : OpTask(nullptr, Context{}, database) {
        // The lambda copies the pointer and reads through it at each call, so a later change of
        // the test's variable moves the clock. The variable must outlive this object.
        SetClock([now] { return *now; });
    }
    using OpTask::RetryPendingVolumeReclaims;
};

class VolumeReclaimRetries : public VolumeReclaimBase {
protected:
    // The base runs first because the probe takes the database that it creates.
    void SetUp() override {
        VolumeReclaimBase::SetUp();
        probe_ = std::make_unique<RetryProbe>(domain_db_.get(), &now_);
    }
    // Other log messages are filtered out. The records add up over the whole test, so the counts
    // below include earlier passes.
    std::vector<CapturedLog::Record> Failures() {
        return log_.WithMessage(QStringLiteral("operation failure"));
    }
    // Takes an absolute time in milliseconds and runs one pass directly, so its effects can be
    // checked as soon as it returns.
    void Pass(std::int64_t at) {
        now_ = at;
        probe_->RetryPendingVolumeReclaims();
    }

    static constexpr std::int64_t kStart = 1700000000000;
    CapturedLog log_;
    std::int64_t now_ = kStart;
    // Declared last and so destroyed first, while the clock variable and the database it points to
    // still exist.
    std::unique_ptr<RetryProbe> probe_;
};

TEST_F(VolumeReclaimRetries, OneFailingBindingBacksOffUpToHalfAnHour) {
    fakes::StorageFakes fakes;
    fakes.disk.script().Always("VerifyInstanceStorage", Failure(Unsupported()));
    Bind(kCode);
    // The wait doubles from 30 seconds: the sixth is 30000 * 32 = 960000. The seventh would be
    // 1920000 and is cut to 1800000, where it stays.
    const std::vector<std::int64_t> waits = {30000,  60000,  120000,  240000,
                                             480000, 960000, 1800000, 1800000};
    std::int64_t at = kStart;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        Pass(at);
        // The next pass runs exactly when the wait ends: at 0, 30000, 90000, 210000 and so on
        // after the start. A binding is thus due at its time, not one millisecond later.
        at += waits[i];
    }
    const auto records = Failures();
    ASSERT_EQ(records.size(), waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const CapturedLog::Record& r = records[i];
        // The list is compared in order, so adding or moving a field of the record breaks this on
        // purpose.
        EXPECT_EQ(r.Keys(), (QStringList{"operation", "operation_id", "instance_code", "volume_id",
                                         "attempt", "retry_in_ms", "phase", "code", "text"}));
        EXPECT_EQ(r.Field("operation").toString(), "ReclaimInstanceVolume");
        EXPECT_EQ(r.Field("operation_id").toUInt(), 0u);
        EXPECT_EQ(r.Field("instance_code").toString(), "I1");
        EXPECT_EQ(r.Field("volume_id").toString(), "vol-1");
        EXPECT_EQ(r.Field("attempt").toInt(), static_cast<int>(i + 1));
        EXPECT_EQ(r.Field("retry_in_ms").toLongLong(), waits[i]);
        EXPECT_EQ(r.Field("phase").toString(), "automatic-retry");
        EXPECT_EQ(r.Field("code").toInt(), Notification::kStoragePlatformUnsupported);
    }
    // One verification per pass shows that a failed attempt is not repeated within the same pass.
    EXPECT_EQ(fakes.disk.CallsTo("VerifyInstanceStorage").size(), waits.size());
}

TEST_F(VolumeReclaimRetries, NotDueCostsNoReadAndNoRecord) {
    fakes::StorageFakes fakes;
    fakes.disk.script().Always("VerifyInstanceStorage", Failure(Unsupported()));
    Bind(kCode);
    Pass(kStart);
    ASSERT_EQ(Failures().size(), 1u);
    // Without the instance table a read would fail and be logged as verify-instance-absent.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance"));
    // One millisecond before the wait of 30000 ends. The missing table would now betray a read
    // made too early.
    Pass(kStart + 29999);
    EXPECT_EQ(Failures().size(), 1u);
    EXPECT_EQ(fakes.disk.calls().size(), 1u);

    // Now the binding is due and the instance lookup fails. That counts as attempt 2 and ends
    // before the provisioner is asked, so an unreadable table is not taken to mean that the
    // instance is gone.
    Pass(kStart + 30000);
    const auto records = Failures();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Field("phase").toString(), "verify-instance-absent");
    EXPECT_EQ(records[1].Field("code").toInt(), Notification::kLoadInstanceFailed);
    EXPECT_EQ(records[1].Field("attempt").toInt(), 2);
    EXPECT_EQ(fakes.disk.calls().size(), 1u);
}

TEST_F(VolumeReclaimRetries, LiveInstanceRowIsNeverWiped) {
    fakes::StorageFakes fakes;
    Bind(kCode);
    db::Instance instance;
    instance.instance_code = kCode;
    // The row alone blocks the reclaim: the test expects no provisioner call at all, not even a
    // verification.
    ASSERT_TRUE(SaveInstance(db_, instance, nullptr));
    Pass(kStart);
    // The refusal follows the same waiting rule as a failed disk step, so the second record
    // appears after 30 seconds with attempt 2.
    Pass(kStart + 30000);
    const auto records = Failures();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.Field("phase").toString(), "live-instance-present");
        EXPECT_EQ(r.Field("code").toInt(), Notification::kDeleteInstanceQuarantineFailed);
        EXPECT_EQ(r.Field("volume_id").toString(), "vol-1");
    }
    EXPECT_EQ(records[1].Field("attempt").toInt(), 2);
    EXPECT_TRUE(fakes.disk.calls().empty());
    EXPECT_TRUE(Binding(kCode));
}

TEST_F(VolumeReclaimRetries, UnreadablePendingListEndsThePass) {
    fakes::StorageFakes fakes;
    // Without the list there is no binding to name, so the single record lacks the instance,
    // volume, attempt and wait fields.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance_volume_binding"));
    Pass(kStart);
    const auto records = Failures();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Keys(),
              (QStringList{"operation", "operation_id", "phase", "code", "text"}));
    EXPECT_EQ(records[0].Field("phase").toString(), "scan");
    EXPECT_EQ(records[0].Field("code").toInt(), Notification::kLoadInstanceVolumeBindingFailed);
    EXPECT_TRUE(fakes.disk.calls().empty());
}

TEST_F(VolumeReclaimRetries, BindingThatComesBackIsDueAtOnce) {
    fakes::StorageFakes fakes;
    fakes.disk.script().Always("VerifyInstanceStorage", Failure(Unsupported()));
    Bind(kCode);
    Pass(kStart);
    ASSERT_TRUE(db::DeleteInstanceVolumeBinding(db_, kCode));
    Pass(kStart + 1);  // the entry leaves the map
    Bind(kCode);
    // Far earlier than the first due time, the start plus 30000. A try at this moment is possible
    // because the pass before it found no binding and forgot the old wait; attempt and wait start
    // over at 1 and 30000.
    Pass(kStart + 2);
    const auto records = Failures();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Field("attempt").toInt(), 1);
    EXPECT_EQ(records[1].Field("retry_in_ms").toLongLong(), 30000);
}

TEST_F(VolumeReclaimRetries, SuccessRemovesTheBindingAndTheEntry) {
    fakes::StorageFakes fakes;
    fakes.disk.verified = Verified(false);
    Bind(kCode);
    Bind("I2", "pb-2", "vol-2");
    // The one-time failure goes to the first verification of the pass, which is that of I1. I2
    // then gets the default answer set above and is reclaimed, so one failure does not stop the
    // pass.
    fakes.disk.script().Once("VerifyInstanceStorage", Failure(Unsupported()));  // I1 fails
    Pass(kStart);
    EXPECT_TRUE(Binding(kCode));
    EXPECT_FALSE(Binding("I2"));
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].Field("instance_code").toString(), "I1");
    // I1 is due again and now verifies, so its binding goes. The record count stays at one because
    // a success logs no failure.
    Pass(kStart + 30000);
    EXPECT_FALSE(Binding(kCode));
    EXPECT_EQ(Failures().size(), 1u);
}

TEST_F(VolumeReclaimRetries, BuiltInProvisionerRetriesEveryDueBinding) {
    Bind(kCode);
    // The blanks around the volume id are stored as given, while the log record is expected to
    // show "vol-2".
    Bind("I2", "pb-2", "  vol-2 ");
    Pass(kStart);
    // No fakes are set up in this test, so the built-in provisioner answers, with an unsupported
    // platform. Two bindings in two passes give four records, I1 before I2 each time, and both
    // rows stay.
    Pass(kStart + 30000);
    const auto records = Failures();
    ASSERT_EQ(records.size(), 4u);
    const QStringList codes = {"I1", "I2", "I1", "I2"};
    const QStringList volumes = {"vol-1", "vol-2", "vol-1", "vol-2"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].Field("instance_code").toString(), codes[i]);
        EXPECT_EQ(records[i].Field("volume_id").toString(), volumes[i]);
        EXPECT_EQ(records[i].Field("phase").toString(), "automatic-retry");
        EXPECT_EQ(records[i].Field("code").toInt(), Notification::kStoragePlatformUnsupported);
        EXPECT_EQ(records[i].Field("attempt").toInt(), i < 2 ? 1 : 2);
    }
    EXPECT_TRUE(Binding(kCode));
    EXPECT_TRUE(Binding("I2"));
}

}  // namespace
}  // namespace vesta::test
