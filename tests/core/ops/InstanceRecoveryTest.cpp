// Instance recovery of OpTask on a real engine thread over an encrypted temporary database,
// against the service stand-in ("/api/instance/detail", "/api/instanceApply/files") and the
// storage fakes, whose platform holds a small mount table. The rows of a started instance are
// seeded directly (a running row, a "ready" binding, the kernel domain id and forwarded key of
// the last start in the extra text). The core log holds neither the forwarded key nor the domain
// key in hexadecimal (checked after every test).

#include <QCryptographicHash>
#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/InstanceRecovery.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/common/QtPrint.h"
#include "tests/core/approval/ApprovalTestSupport.h"
#include "tests/core/ops/InstanceStorageFixture.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

using storage::InstanceStoragePhase;

// Tests pass these two paths to SentBodies to tell the routes apart: the detail path is used when
// a key must be fetched, the files path when approved applies are replayed after a fresh mount.
const QString kDetailPath = QStringLiteral("/api/instance/detail");
const QString kFilesPath = QStringLiteral("/api/instanceApply/files");
const QString kCode = QStringLiteral("I-rec");
const QString kDomain = QStringLiteral("D-rec");
// The mount point and the mapping both end in the instance code, and the mapping's last part,
// "qx-I-rec", is the mapper name MountState reports. Changing kCode means changing these by hand,
// along with the literals "I-rec" and "/mnt/I-rec/..." further down.
const std::string kMountPoint = "/mnt/I-rec";
const std::string kMapping = "/dev/mapper/qx-I-rec";
const std::string kMappingDevice = "/dev/dm-3";
// The two kernel ids must differ. An outcome of 5 then proves the stored id was kept, and an
// outcome of 9 proves a new kernel domain was created.
constexpr int kStoredKernelId = 5;
constexpr int kNewKernelId = 9;

Notification Error(Notification::NotificationCode code) {
    return Notification(code, Notification::kError);
}

// Builds what the fake provisioner reports after a mount. The two flags decide which undo steps
// are expected later: mounted leads to Unmount, opened leads to CloseMapper. Most callers leave
// the device and volume empty; a device that is given is expected to end up in the instance row.
storage::InstanceMountState MountState(bool mounted, bool opened, std::string device = {},
                                       std::string volume = {}) {
    return {kMountPoint, "qx-I-rec", std::move(device), std::move(volume), mounted, opened};
}

// A provisioner refusal as the provisioner words it.
Notification DeviceInUse() {
    return Notification(Notification::kStorageDeviceStillInUse, Notification::kError,
                        {{QStringLiteral("device"), QStringLiteral("/dev/sdb1")}});
}

// Gives the SHA-256 as lower-case hexadecimal text. The same text is signed in ApprovedFile and
// compared with the hash the kernel fake receives, so both sides must go through this helper.
QString HashOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The classification alone, over the fake platform's mount table.
TEST(ClassifyInstanceMountPoint, ClassesFromTheMountTable) {
    // `mounts` fills the fake mount table, keyed by the path asked for, and `devices` holds path
    // conversions, each pair being one step. `source` is the text expected in the out parameter,
    // which stays empty unless the class is kOtherSource.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, fakes::MountInfo>> mounts;
        std::vector<std::pair<std::string, std::string>> devices;
        MountPointClass expected;
        std::string source;
    };
    // The conversion that makes the mapping comparable with a device: "/dev/mapper/qx-I-rec" leads
    // to "/dev/dm-3". The last case leaves it out on purpose.
    const std::pair<std::string, std::string> mapping_device{kMapping, kMappingDevice};
    // A path counts as mounted when the first two strings of its entry agree, so "/mnt/I-rec"
    // found under "/" is not mounted. Sources are compared after conversion: the by-id link leads
    // to the mapping and then to "/dev/dm-3", which is a match, while "/dev/mapper/other" leads to
    // "/dev/dm-4" and is foreign. The foreign source is reported as the mount table spells it, not
    // converted. A mapping with no device matches nothing, not even its own path.
    const std::vector<Case> cases = {
        {"nothing known", {}, {mapping_device}, MountPointClass::kNotMounted, ""},
        {"inside the root file system",
         {{kMountPoint, {kMountPoint, "/", "/dev/sda2"}}},
         {mapping_device},
         MountPointClass::kNotMounted,
         ""},
        {"resolved through a link to a mount of its own",
         {{kMountPoint, {"/srv/I-rec", "/srv/I-rec", kMapping}}},
         {mapping_device},
         MountPointClass::kOwnMapping,
         ""},
        {"the mapping by name",
         {{kMountPoint, {kMountPoint, kMountPoint, kMapping}}},
         {mapping_device},
         MountPointClass::kOwnMapping,
         ""},
        {"the mapping's device itself",
         {{kMountPoint, {kMountPoint, kMountPoint, kMappingDevice}}},
         {mapping_device},
         MountPointClass::kOwnMapping,
         ""},
        {"a link two steps from the device",
         {{kMountPoint, {kMountPoint, kMountPoint, "/dev/disk/by-id/dm-name-qx-I-rec"}}},
         {mapping_device, {"/dev/disk/by-id/dm-name-qx-I-rec", kMapping}},
         MountPointClass::kOwnMapping,
         ""},
        {"another device",
         {{kMountPoint, {kMountPoint, kMountPoint, "/dev/sdc1"}}},
         {mapping_device},
         MountPointClass::kOtherSource,
         "/dev/sdc1"},
        {"another mapping converted",
         {{kMountPoint, {kMountPoint, kMountPoint, "/dev/mapper/other"}}},
         {mapping_device, {"/dev/mapper/other", "/dev/dm-4"}},
         MountPointClass::kOtherSource,
         "/dev/mapper/other"},
        {"a mapping path without a device",
         {{kMountPoint, {kMountPoint, kMountPoint, kMapping}}},
         {},
         MountPointClass::kOtherSource,
         kMapping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew inside the loop so that no mount or conversion carries over to the next case.
        // It also goes out of scope before the last check below, which needs the built-in layer
        // back in place.
        fakes::StorageFakes fakes;
        fakes.platform.mount_infos.insert(c.mounts.begin(), c.mounts.end());
        fakes.platform.device_paths.insert(c.devices.begin(), c.devices.end());
        // Starting with a non-empty text shows that the function clears the out parameter itself
        // when there is no foreign source to report.
        std::string source = "left over";
        EXPECT_EQ(ClassifyInstanceMountPoint(kMountPoint, kMapping, &source), c.expected);
        EXPECT_EQ(source, c.source);
    }
    // The built-in platform layer resolves nothing.
    std::string source = "left over";
    // With no mount information to be had, the answer is kNotMounted rather than an error. A
    // recovery on such a platform therefore goes on to the mount and gets its refusal there.
    EXPECT_EQ(ClassifyInstanceMountPoint(kMountPoint, kMapping, &source),
              MountPointClass::kNotMounted);
    EXPECT_EQ(source, "");
}

// Prepares one running instance that is not mounted, together with fakes that let a recovery
// succeed. Each test then changes the one thing it is about, through MountedFrom, SetExtra, SQL or
// a scripted failure, and calls Recover.
class InstanceRecoveryTest : public InstanceStorageFixture {
protected:
    // Turns the task's signals into recorded outcomes. DataSynced has to be connected as well,
    // because SetUp runs a sync and expects that signal as its result.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::InstanceRecovered, &receiver_,
                         [this](uint32_t id, const QString& code, int kernel_id) {
                             // The kernel id is stored as text after the code, so a successful
                             // recovery compares as the list "I-rec", "9". The last field, the
                             // notice, stays empty on success.
                             outcomes_.push_back({QStringLiteral("InstanceRecovered"),
                                                  id,
                                                  {code, QString::number(kernel_id)},
                                                  {}});
                         });
        QObject::connect(task_, &OpTask::InstanceRecoverFailed, &receiver_,
                         RecordFailure<QString>("InstanceRecoverFailed"));
        QObject::connect(task_, &OpTask::DataSynced, &receiver_, Record<>("DataSynced"));
    }

    void SetUp() override {
        // A fatal assertion in the base SetUp returns from that function alone. Without the check
        // that follows, seeding would go on with a half-built fixture.
        InstanceStorageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        if (qEnvironmentVariableIsEmpty("COFFREL_SOURCE_DIR")) {
            GTEST_SKIP() << "COFFREL_SOURCE_DIR not set (run through CTest)";
        }
        // The first background sync is over before anything is seeded; the service's records
        // are stamped in the past, so no later sync merges them into the arranged rows.
        ASSERT_EQ(Run([](OpTask* t) { t->SyncData(1); }).signal, "DataSynced");
        // forwarded_ is stored in the row by the last start; the service holds fetched_.
        ASSERT_NO_FATAL_FAILURE(ForwardNewDomainKey(kDomain));
        // The same raw domain key is encrypted a second time for the same user and domain. Both
        // texts therefore decrypt to key_hex_, and a mount works with either one.
        QString error;
        ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(QByteArray::fromHex(key_hex_.toLatin1()),
                                                      user_->id + kDomain, &fetched_, &error))
            << error.toStdString();
        // Tests tell by the text whether the stored key was kept or the fetched one written. If
        // the two were equal, those checks would pass without proving anything.
        ASSERT_NE(forwarded_, fetched_);
        secrets_ << fetched_;

        // The domain's signing key signs the seeded approvals.
        signing_ = crypto::GenerateKeyPair();
        // The public key stored here must be the partner of the private key ApprovedFile signs
        // with; otherwise the seeded approvals would not match their domain. "D-rec" is also the
        // domain the instance row names, and pointing that row elsewhere gives kDomainNotFound.
        db::Domain domain;
        domain.domain_code = kDomain.toStdString();
        domain.name = "recovered";
        domain.creator = "u-owner";
        domain.status = 1;
        domain.sync_status = db::kSyncConfirmed;
        domain.public_key = signing_.public_key.toStdString();
        ASSERT_TRUE(db::SaveDomain(Db(), domain, nullptr));

        // The row as a finished start leaves it. Status 3 is what recovery accepts as running; the
        // refusal test sets 1 and gets kRecoverInstanceNotRunning. The partition, volume id and
        // size (1024 * 1024 * 1024 bytes) come back in the mount request.
        db::Instance row;
        row.instance_code = kCode.toStdString();
        row.domain_code = kDomain.toStdString();
        row.creator = user_->id.toStdString();
        row.name = "instance";
        row.status = 3;
        row.sync_status = db::kSyncConfirmed;
        row.disk_partition = "/dev/sdb1";
        row.volumn_id = "vol-1";
        row.volumn_size = 1073741824;
        // The "note" entry has nothing to do with recovery. It is there to show that writing a new
        // kernel id or key merges into the extra text instead of replacing it.
        row.extra =
            QJsonDocument(QJsonObject{{QStringLiteral("note"), QStringLiteral("kept")},
                                      {QStringLiteral("keelson_domain_id"), kStoredKernelId},
                                      {QStringLiteral("forwarded_skey"), forwarded_}})
                .toJson(QJsonDocument::Compact)
                .toStdString();
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
        // The binding repeats the row's volume id and adds "pb-1", which is found nowhere else. A
        // prebind id of "pb-1" in a mount request or a later binding must therefore come from this
        // record.
        db::InstanceVolumeBinding binding;
        binding.instance_code = row.instance_code;
        binding.prebind_uuid = "pb-1";
        binding.volume_id = "vol-1";
        binding.phase = "ready";
        ASSERT_TRUE(db::SaveInstanceVolumeBinding(Db(), binding));
        // The service holds `fetched_` as the key forwarded to this user.
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{QStringLiteral("collection"), QStringLiteral("instances")},
                                     {QStringLiteral("upsert"),
                                      QJsonArray{QJsonObject{
                                          {QStringLiteral("instanceCode"), kCode},
                                          {QStringLiteral("domainCode"), kDomain},
                                          {QStringLiteral("status"), 3},
                                          {QStringLiteral("encryptedDomainPriKey"), fetched_}}}},
                                     {QStringLiteral("changed"), 1}})
                .status,
            200);

        // Defaults for a recovery that succeeds: the next kernel domain gets id 9, the provisioner
        // reports the single phase kReady, and the mount comes back mounted and opened. The
        // mapping resolves to its device but the mount table has no entry, so the instance counts
        // as not mounted until MountedFrom is called.
        Kernel().next_domain_id = kNewKernelId;
        Disk().mount_phases = {InstanceStoragePhase::kReady};
        Disk().mount_state = MountState(true, true);
        Disk().verified = {"", "/dev/sdb1", "qx-I-rec", kMapping, true};
        Platform().device_paths[kMapping] = kMappingDevice;
    }
    // The mount table: "/mnt/I-rec" mounted from `source`.
    void MountedFrom(const std::string& source) {
        // The first two strings are equal on purpose: that marks the path as a mount of its own.
        // With "/" in second place it would be classed as not mounted whatever the source is.
        Platform().mount_infos[kMountPoint] = {kMountPoint, kMountPoint, source};
    }
    // The update has no WHERE clause and relies on the seeded row being the only instance in the
    // table. A test that adds a second instance must narrow it first.
    void SetExtra(const QJsonObject& extra) {
        ASSERT_TRUE(
            Db()->Execute("UPDATE instance SET extra = ?",
                          {QJsonDocument(extra).toJson(QJsonDocument::Compact).toStdString()}));
    }
    // Parsing the text lets tests compare entries without depending on key order or spacing. Text
    // that is not valid JSON yields an empty object, so a broken row shows up as a mismatch.
    QJsonObject Extra() {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Row().extra)).object();
    }

    // The operation id 40 is an arbitrary default, but the tests look for that number again in the
    // failure outcome and in the log entry.
    OperationOutcome Recover(const QString& code = kCode, uint32_t id = 40) {
        return Run([&](OpTask* t) { t->RecoverInstance(code, id); });
    }
    // A function that returns a value can't use a fatal assertion, so a missing row is recorded as
    // a failure and an empty row is returned. Don't call this where the row is expected to be
    // gone.
    db::Instance Row() {
        const auto row = ReadInstanceByCode(Db(), kCode, nullptr);
        EXPECT_TRUE(row);
        return row.value_or(db::Instance{});
    }
    // A missing binding is a normal answer and comes back as an empty optional; only a failed read
    // counts as a test failure. Callers must check for a value before using it.
    std::optional<db::InstanceVolumeBinding> Binding() {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(Db(), kCode.toStdString(), &binding));
        return binding;
    }

    // A stored file object of an apply, approved and signed with the domain's key.
    QJsonObject ApprovedFile(const QString& code, const QString& path, const QByteArray& content,
                             int is_master) {
        // The signature covers the hexadecimal hash text, not the content itself. Changing the
        // content without going through this helper would leave the hash and signature behind.
        const QString hash = HashOf(content);
        const QString sign = PeerSignApprove(signing_.private_key, hash);
        EXPECT_EQ(sign.size(), 130) << "the ECC peer did not sign";
        // kernel_submitted is already 1, as left by the last start. The replay must pass the file
        // on regardless, since the new kernel domain knows nothing of what the old one was given.
        return QJsonObject{{"file_code", code},    {"file_path", path},    {"file_hash", hash},
                           {"status", 1},          {"is_approved", 1},     {"is_master", is_master},
                           {"approve_sign", sign}, {"kernel_submitted", 1}};
    }
    // A whitelist apply and an export apply of the instance, stored here (already submitted to
    // the kernel of the last start) and at the service as approved.
    void SeedApprovedApplies() {
        // Type 1 with a master file is expected to reach the kernel as AddProcWhitelist, and type
        // 2 as AddFileWhitelist. One apply of each type makes a replay that drops or mixes up a
        // type visible.
        ASSERT_TRUE(StoreApply(Db(), "AP-1", 1, "I-rec",
                               {ApprovedFile("FC-1", "/mnt/I-rec/bin/tool", "tool", 1)}, "D-rec"));
        ASSERT_TRUE(StoreApply(Db(), "AP-2", 2, "I-rec",
                               {ApprovedFile("FC-2", "/mnt/I-rec/out.txt", "out", 0)}, "D-rec"));
        // The service has to list the same file codes as approved, because the replay asks it for
        // the files of each apply. The codes here must stay in step with the two StoreApply calls
        // above.
        QJsonArray applies;
        for (const auto& [apply, file] : {std::pair{"AP-1", "FC-1"}, std::pair{"AP-2", "FC-2"}}) {
            applies.append(QJsonObject{
                {"applyCode", apply},
                {"instanceCode", kCode},
                {"domainCode", kDomain},
                {"fileList", QJsonArray{QJsonObject{{"fileCode", file}, {"isApproved", 1}}}}});
        }
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{QStringLiteral("collection"), QStringLiteral("applies")},
                                     {QStringLiteral("upsert"), applies},
                                     {QStringLiteral("changed"), 1}})
                .status,
            200);
    }

    // Made anew in SetUp. The public half goes into the domain row and the private half signs in
    // ApprovedFile.
    crypto::KeyPair signing_;
    QString fetched_;  // what the service forwards now; forwarded_ is the last start's
};

// Refusals before anything is mounted, verified or asked: nothing changes and nothing is logged.
TEST_F(InstanceRecoveryTest, RefusalsLeaveEverythingAsItWas) {
    // `before` may hold several statements separated by semicolons. An empty `mount_source` leaves
    // the instance unmounted, and `params` lists just the notice parameters worth checking.
    struct Case {
        const char* name;
        QString code;
        const char* before;  // SQL; null: none
        std::string mount_source;
        Notification::NotificationCode expected;
        QVariantMap params;
    };
    // Each case breaks one precondition of an otherwise recoverable instance. A missing binding is
    // not enough for a refusal, since the row's own volume id can stand in for it; that case
    // therefore also blanks the id, and a single space counts as blank. An occupied mount point is
    // refused with the foreign source named, so that nothing is mounted over it.
    const std::vector<Case> cases = {
        {"blank code",
         QStringLiteral("  \t"),
         nullptr,
         "",
         Notification::kRecoverInstanceEmptyInstanceCode,
         {}},
        {"unknown instance",
         QStringLiteral("I-none"),
         nullptr,
         "",
         Notification::kInstanceNotFound,
         {}},
        {"approved, never started",
         kCode,
         "UPDATE instance SET status = 1",
         "",
         Notification::kRecoverInstanceNotRunning,
         {}},
        {"first start unfinished: luks_format_pending",
         kCode,
         "UPDATE instance_volume_binding SET phase = 'luks_format_pending'",
         "",
         Notification::kInvalidInstanceVolumePhase,
         {{QStringLiteral("phase"), QStringLiteral("luks_format_pending")}}},
        {"first start unfinished: inner_fs_pending",
         kCode,
         "UPDATE instance_volume_binding SET phase = 'inner_fs_pending'",
         "",
         Notification::kInvalidInstanceVolumePhase,
         {{QStringLiteral("phase"), QStringLiteral("inner_fs_pending")}}},
        {"no binding and no volume id",
         kCode,
         "DELETE FROM instance_volume_binding; UPDATE instance SET volumn_id = ' '",
         "",
         Notification::kStorageVolumeIdEmpty,
         {}},
        {"unknown domain",
         kCode,
         "UPDATE instance SET domain_code = 'D-none'",
         "",
         Notification::kDomainNotFound,
         {}},
        {"mount point occupied",
         kCode,
         nullptr,
         "/dev/sdc1",
         Notification::kRecoverInstanceMountConflict,
         {{QStringLiteral("mount_point"), QStringLiteral("/mnt/I-rec")},
          {QStringLiteral("source"), QStringLiteral("/dev/sdc1")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing addresses tells whether this is the first case. It works because `c` is a
        // reference into the vector; with a copy the comparison would never be true.
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        if (c.before != nullptr) {
            // Each statement is run by a call of its own, and trimming removes the space left
            // after the semicolon. The split is plain text, so a semicolon inside a quoted SQL
            // value would break the statement.
            for (const QString& statement : QString::fromLatin1(c.before).split(';')) {
                ASSERT_TRUE(Db()->Execute(statement.trimmed().toStdString()));
            }
        }
        if (!c.mount_source.empty()) {
            MountedFrom(c.mount_source);
        }
        // Read after the case's own SQL has run, so the comparison below is with the arranged
        // state and not with what SetUp seeded.
        const std::optional<db::InstanceVolumeBinding> binding_before = Binding();
        const std::string extra_before = Row().extra;
        const OperationOutcome outcome = Recover(c.code);
        EXPECT_EQ(outcome.signal, "InstanceRecoverFailed");
        EXPECT_EQ(outcome.operation_id, 40u);
        // The signal carries the trimmed code, so the blank code "  \t" is answered with an empty
        // text.
        EXPECT_EQ(outcome.texts, QStringList{c.code.trimmed()});
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        for (auto it = c.params.begin(); it != c.params.end(); ++it) {
            EXPECT_EQ(outcome.notice.Params().value(it.key()), it.value())
                << it.key().toStdString();
        }
        // No disk call, no kernel call and no detail request: together these show that the refusal
        // came before the first step with an effect outside the database.
        EXPECT_TRUE(Disk().Ops().empty());
        EXPECT_TRUE(Kernel().Ops().empty());
        EXPECT_TRUE(SentBodies(kDetailPath).isEmpty());
        EXPECT_EQ(Row().extra, extra_before);
        EXPECT_EQ(Binding().has_value(), binding_before.has_value());
        // The binding is checked for presence on both sides before its phase is read, because one
        // of the cases deletes it.
        if (binding_before && Binding()) {
            EXPECT_EQ(Binding()->phase, binding_before->phase);
        }
        EXPECT_TRUE(Failures().empty());
    }
}

// Still mounted from its own mapping: verified only, no key, no kernel call, no replay.
TEST_F(InstanceRecoveryTest, StillMountedIsVerifiedOnly) {
    // An undefined `stored_kernel_id` makes the test remove the id from the extra text; other
    // values just repeat what SetUp has already stored. Without a stored id the outcome reports 0,
    // and the recovery still succeeds.
    struct Case {
        const char* name;
        bool binding;
        QJsonValue stored_kernel_id;  // undefined: none in the extra text
        int expected_id;
    };
    const std::vector<Case> cases = {
        {"ready binding", true, kStoredKernelId, kStoredKernelId},
        {"no binding: one is created", false, kStoredKernelId, kStoredKernelId},
        {"no kernel id stored", true, QJsonValue(QJsonValue::Undefined), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        SeedApprovedApplies();
        MountedFrom(kMapping);
        if (!c.binding) {
            ASSERT_TRUE(db::DeleteInstanceVolumeBinding(Db(), kCode.toStdString()));
        }
        // Taking the forwarded key out means that any attempt to decrypt one would fail here or
        // send a detail request, and both would be noticed below.
        QJsonObject extra = Extra();
        extra.remove(QStringLiteral("forwarded_skey"));  // a key is not needed
        if (c.stored_kernel_id.isUndefined()) {
            extra.remove(QStringLiteral("keelson_domain_id"));
        }
        SetExtra(extra);
        const std::string extra_before = Row().extra;
        // The spaces around the code must be trimmed before the lookup; the outcome is expected to
        // carry the plain "I-rec".
        const OperationOutcome outcome = Recover(QStringLiteral(" I-rec "));
        ASSERT_EQ(outcome.signal, "InstanceRecovered")
            << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.texts, (QStringList{kCode, QString::number(c.expected_id)}));
        const auto verified = Disk().CallsTo("VerifyInstanceStorage");
        ASSERT_EQ(verified.size(), 1u);
        EXPECT_EQ(verified[0].instance_code, "I-rec");
        EXPECT_EQ(verified[0].volume_id, "vol-1");
        EXPECT_TRUE(verified[0].for_recovery);
        // The complete list of disk calls is compared, so an extra mount, unmount or close on an
        // instance that is in use would fail the test.
        EXPECT_EQ(Disk().Ops(), std::vector<std::string>{"VerifyInstanceStorage"});
        EXPECT_TRUE(Kernel().Ops().empty());
        const std::optional<db::InstanceVolumeBinding> binding = Binding();
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->phase, "ready");
        EXPECT_EQ(binding->volume_id, "vol-1");
        // A binding that exists keeps its prebind id. One created by the recovery has none to take
        // over, so the field is empty while the volume id comes from the instance row.
        EXPECT_EQ(binding->prebind_uuid, c.binding ? "pb-1" : "");
        EXPECT_EQ(Row().extra, extra_before);
        EXPECT_EQ(Row().status, 3u);
        // A replay would run after the outcome has been signalled. Settling first gives a stray
        // request time to arrive; checking at once could pass too early.
        coffrel::test::Settle();
        EXPECT_TRUE(SentBodies(kDetailPath).isEmpty());
        EXPECT_TRUE(SentBodies(kFilesPath).isEmpty());
        EXPECT_TRUE(log_.WithMessage(QStringLiteral("instance recovered")).empty());
    }
}

// Both cases delete the binding and block its insertion, so storing one would fail either way.
// When verification is refused too, its error must be the one reported, which proves that
// verification comes before the binding is written.
TEST_F(InstanceRecoveryTest, StillMountedFailuresChangeNothing) {
    struct Case {
        const char* name;
        bool verify_fails;
        Notification::NotificationCode expected;
    };
    const std::vector<Case> cases = {
        {"verification refused", true, Notification::kStorageDeviceStillInUse},
        {"binding cannot be created", false, Notification::kStoragePhasePersistenceFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        MountedFrom(kMapping);
        ASSERT_TRUE(db::DeleteInstanceVolumeBinding(Db(), kCode.toStdString()));
        Refuse("INSERT", "instance_volume_binding");
        if (c.verify_fails) {
            Disk().script().Once("VerifyInstanceStorage", fakes::Failure(DeviceInUse()));
        }
        const OperationOutcome outcome = Recover();
        ASSERT_EQ(outcome.signal, "InstanceRecoverFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        if (!c.verify_fails) {
            // The notice names the phase that could not be stored and the device found by
            // verification, here the "/dev/sdb1" set in SetUp.
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("phase")).toString(),
                      QStringLiteral("ready"));
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("device")).toString(),
                      QStringLiteral("/dev/sdb1"));
        }
        EXPECT_EQ(Disk().Ops(), std::vector<std::string>{"VerifyInstanceStorage"});
        EXPECT_TRUE(Kernel().Ops().empty());
        EXPECT_FALSE(Binding().has_value());
        EXPECT_TRUE(Failures().empty());
    }
}

// Not mounted, with the key the last start stored: mounted again without asking the service, a
// new kernel domain recorded and announced, and the approved applies replayed into it.
TEST_F(InstanceRecoveryTest, NotMountedWithStoredKeyMountsAndReplays) {
    SeedApprovedApplies();
    // The reported device differs from the row's "/dev/sdb1". The request must go out with the old
    // path and the row must end up with "/dev/sdb7", which tells the two directions apart.
    Disk().mount_state = MountState(true, true, "/dev/sdb7", "vol-1");
    const std::string extra_before = Row().extra;
    const OperationOutcome outcome = Recover();
    ASSERT_EQ(outcome.signal, "InstanceRecovered") << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.texts, (QStringList{kCode, QString::number(kNewKernelId)}));
    EXPECT_TRUE(SentBodies(kDetailPath).isEmpty());

    const auto mounts = Disk().CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), 1u);
    const storage::MountInstanceRequest& request = mounts[0].request;
    EXPECT_EQ(request.disk_path, "/dev/sdb1");
    EXPECT_EQ(request.prebind_uuid, "pb-1");
    EXPECT_EQ(request.volume_id, "vol-1");
    EXPECT_EQ(request.instance_code, "I-rec");
    // The provisioner gets the decrypted domain key in hexadecimal, not the forwarded text stored
    // in the row.
    EXPECT_EQ(request.domain_private_key, key_hex_.toStdString());
    EXPECT_EQ(request.phase, InstanceStoragePhase::kReady);
    EXPECT_EQ(request.volume_size, 1073741824);
    // One entry means that the phase callback ran once, and true means that the "ready" phase was
    // stored.
    EXPECT_EQ(mounts[0].persist_answers, std::vector<bool>{true});
    EXPECT_EQ(Binding()->phase, "ready");
    const auto domains = Kernel().CallsTo("CreateDomain");
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].path, kMountPoint);

    // The row: the new kernel id and the mount's device; the key stays the stored text and the
    // rest of the extra text is kept.
    const db::Instance row = Row();
    EXPECT_EQ(row.status, 3u);
    EXPECT_EQ(row.disk_partition, "/dev/sdb7");
    EXPECT_EQ(row.volumn_id, "vol-1");
    // The expectation starts from the old text and replaces the kernel id alone. A lost note or a
    // rewritten key would therefore show up as a difference.
    QJsonObject expected_extra =
        QJsonDocument::fromJson(QByteArray::fromStdString(extra_before)).object();
    expected_extra.insert(QStringLiteral("keelson_domain_id"), kNewKernelId);
    EXPECT_EQ(Extra(), expected_extra);

    const auto recovered = log_.WithMessage(QStringLiteral("instance recovered"));
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].Field(QStringLiteral("operation")).toString(),
              QStringLiteral("RecoverInstance"));
    EXPECT_EQ(recovered[0].Field(QStringLiteral("operation_id")).toUInt(), 40u);
    EXPECT_EQ(recovered[0].Field(QStringLiteral("instance_code")).toString(), kCode);
    EXPECT_EQ(recovered[0].Field(QStringLiteral("keelson_domain_id")).toInt(), kNewKernelId);

    // The replay: one file request per stored apply, both approved entries into the new domain.
    ASSERT_TRUE(coffrel::test::WaitFor([&] { return Kernel().calls().size() >= 3; }, kWaitMs));
    // The wait above ends at three kernel calls: CreateDomain and one whitelist call for each of
    // the two applies. Settling afterwards gives a duplicate or unexpected call time to appear
    // before the counts are checked.
    coffrel::test::Settle();
    const QJsonArray requests = SentBodies(kFilesPath);
    QStringList asked;
    for (const QJsonValue& body : requests) {
        asked << body.toObject().value(QStringLiteral("applyCode")).toString();
    }
    // Sorted because the order in which the two applies are asked for is not part of what is
    // tested.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("AP-1"), QStringLiteral("AP-2")}));
    const auto procs = Kernel().CallsTo("AddProcWhitelist");
    ASSERT_EQ(procs.size(), 1u);
    // The entry must go to domain 9. Id 5 is still in the row when the recovery starts, and using
    // it would address the domain of the last start.
    EXPECT_EQ(procs[0].domain_id, kNewKernelId);
    EXPECT_EQ(procs[0].path, "/mnt/I-rec/bin/tool");
    EXPECT_EQ(procs[0].hash, HashOf("tool").toStdString());
    const auto files = Kernel().CallsTo("AddFileWhitelist");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/mnt/I-rec/out.txt");
    EXPECT_EQ(files[0].hash, HashOf("out").toStdString());
    EXPECT_TRUE(Failures().empty());
}

// Not mounted and no key stored: the key is fetched, used and then stored.
TEST_F(InstanceRecoveryTest, NotMountedWithoutStoredKeyFetchesAndStoresIt) {
    QJsonObject extra = Extra();
    extra.remove(QStringLiteral("forwarded_skey"));
    SetExtra(extra);
    // An instance without a binding: the provisioner's "ready" creates it through the callback.
    ASSERT_TRUE(db::DeleteInstanceVolumeBinding(Db(), kCode.toStdString()));
    const OperationOutcome outcome = Recover();
    ASSERT_EQ(outcome.signal, "InstanceRecovered") << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.texts, (QStringList{kCode, QString::number(kNewKernelId)}));
    const QJsonObject body{{QStringLiteral("instanceCode"), kCode}};
    // Exactly one detail request is expected, with the instance code as its whole body.
    EXPECT_EQ(SentBodies(kDetailPath), QJsonArray{body});
    const auto mounts = Disk().CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].request.domain_private_key, key_hex_.toStdString());
    // Without a binding the request says that no more than the recorded volume id is known. With a
    // "ready" binding the same call carries kReady, as the test before this one shows.
    EXPECT_EQ(mounts[0].request.phase, InstanceStoragePhase::kRecordedVolumeOnly);
    ASSERT_TRUE(Binding());
    EXPECT_EQ(Binding()->phase, "ready");
    extra.insert(QStringLiteral("keelson_domain_id"), kNewKernelId);
    // The text received from the service is stored as it came, so a later recovery can mount
    // without asking again.
    extra.insert(QStringLiteral("forwarded_skey"), fetched_);
    EXPECT_EQ(Extra(), extra);
}

TEST_F(InstanceRecoveryTest, KeyFailuresMountNothing) {
    struct Case {
        const char* name;
        QJsonValue service_key;  // the service's forwarded key; undefined: keep `fetched_`
        bool refuse_detail;
        Notification::NotificationCode expected;
        bool logged;
    };
    // A blank key counts as missing, and a text that can't be decrypted gets a code of its own.
    // Only the refused request is expected in the failure log; in the other two cases the service
    // did answer and the notice alone reports the problem.
    const std::vector<Case> cases = {
        {"detail refused", QJsonValue(QJsonValue::Undefined), true, Notification::kFailedResultCode,
         true},
        {"no key forwarded", QJsonValue(QStringLiteral("  ")), false,
         Notification::kStartInstanceMissingForwardedKey, false},
        {"key not for this user", QJsonValue(QStringLiteral("not*base64")), false,
         Notification::kStartInstanceDecryptKeyFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        QJsonObject extra = Extra();
        extra.remove(QStringLiteral("forwarded_skey"));
        SetExtra(extra);
        if (!c.service_key.isUndefined()) {
            ASSERT_EQ(
                Service()
                    .control("POST", QStringLiteral("/__control/records"),
                             QJsonObject{
                                 {QStringLiteral("collection"), QStringLiteral("instances")},
                                 {QStringLiteral("upsert"),
                                  QJsonArray{QJsonObject{
                                      {QStringLiteral("instanceCode"), kCode},
                                      {QStringLiteral("domainCode"), kDomain},
                                      {QStringLiteral("status"), 3},
                                      {QStringLiteral("encryptedDomainPriKey"), c.service_key}}}},
                                 {QStringLiteral("changed"), 1}})
                    .status,
                200);
        }
        // The refusal is scripted for a single request. A silent retry would therefore succeed and
        // be caught by the outcome and by the request count below.
        if (c.refuse_detail) {
            ASSERT_TRUE(Service().script(QJsonObject{
                {QStringLiteral("path"), kDetailPath},
                {QStringLiteral("times"), 1},
                {QStringLiteral("envelope"),
                 QJsonObject{{QStringLiteral("resultCode"), 500},
                             {QStringLiteral("resultDesc"), QStringLiteral("refused")}}}}));
        }
        // The count is taken just before the attempt, so that entries already in the log are not
        // charged to this case.
        const std::size_t logged_before = Failures().size();
        const OperationOutcome outcome = Recover();
        ASSERT_EQ(outcome.signal, "InstanceRecoverFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(SentBodies(kDetailPath).size(), 1);
        EXPECT_TRUE(Disk().Ops().empty());
        EXPECT_TRUE(Kernel().Ops().empty());
        // A key that could not be fetched or used must not be written to the row, or the next
        // recovery would take it for a stored one.
        EXPECT_EQ(Extra(), extra);
        // Drops the entries counted before the attempt. With 2 before and 3 now, the one that
        // remains belongs to this recovery. The cast is there because iterator arithmetic takes a
        // signed offset.
        auto failures = Failures();
        failures.erase(failures.begin(),
                       failures.begin() + static_cast<std::ptrdiff_t>(logged_before));
        ASSERT_EQ(failures.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(failures[0].Field(QStringLiteral("operation")).toString(),
                      QStringLiteral("RecoverInstance"));
            EXPECT_EQ(failures[0].Field(QStringLiteral("instance_code")).toString(), kCode);
            EXPECT_EQ(failures[0].Field(QStringLiteral("phase")).toString(),
                      QStringLiteral("detail"));
        }
    }
}

// Failures from the mount on undo exactly what this attempt mounted or created, and leave the
// row as it was.
TEST_F(InstanceRecoveryTest, FailuresAfterTheMountUndoWhatWasDone) {
    // `state` is what a successful mount reports, and the two lists are the complete call
    // sequences expected from the disk and kernel fakes, undo steps included.
    struct Case {
        const char* name;
        storage::InstanceMountState state;
        bool mount_fails;
        bool kernel_fails;
        // SQL making the row's final read or write fail; run before the recovery.
        std::vector<const char*> before;
        Notification::NotificationCode expected;
        std::vector<std::string> disk_ops;
        std::vector<std::string> kernel_ops;
    };
    const std::vector<std::string> create{"CreateDomain"};
    const std::vector<std::string> create_destroy{"CreateDomain", "DestroyDomain"};
    // The undo follows what was reported: Unmount if mounted, CloseMapper if opened, in that
    // order, because a mapping can't be closed while its file system is mounted. A refused mount
    // undoes nothing, although `state` says mounted and opened. DestroyDomain is expected only
    // where CreateDomain succeeded. The row triggers come in pairs for INSERT and UPDATE, so they
    // work whichever statement the save uses.
    const std::vector<Case> cases = {
        {"mount refused",
         MountState(true, true),
         true,
         false,
         {},
         Notification::kStorageDeviceStillInUse,
         {"MountInstance"},
         {}},
        {"kernel refused, mounted and opened",
         MountState(true, true),
         false,
         true,
         {},
         Notification::kKeelsonPlatformUnsupported,
         {"MountInstance", "Unmount", "CloseMapper"},
         create},
        {"kernel refused, opened only",
         MountState(false, true),
         false,
         true,
         {},
         Notification::kKeelsonPlatformUnsupported,
         {"MountInstance", "CloseMapper"},
         create},
        {"kernel refused, nothing reported",
         MountState(false, false),
         false,
         true,
         {},
         Notification::kKeelsonPlatformUnsupported,
         {"MountInstance"},
         create},
        {"row write refused",
         MountState(true, false),
         false,
         false,
         {"CREATE TRIGGER refuse_row BEFORE INSERT ON instance "
          "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
          "CREATE TRIGGER refuse_row_update BEFORE UPDATE ON instance "
          "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"},
         Notification::kSaveInstanceFailed,
         {"MountInstance", "Unmount"},
         create_destroy},
        // The phase the provisioner reports removes the row as it is stored.
        {"row gone after the mount",
         MountState(true, true),
         false,
         false,
         {"CREATE TRIGGER drop_row_i AFTER INSERT ON instance_volume_binding "
          "BEGIN DELETE FROM instance; END",
          "CREATE TRIGGER drop_row_u AFTER UPDATE ON instance_volume_binding "
          "BEGIN DELETE FROM instance; END"},
         Notification::kInstanceNotFound,
         {"MountInstance", "Unmount", "CloseMapper"},
         create_destroy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        SeedApprovedApplies();
        Disk().mount_state = c.state;
        if (c.mount_fails) {
            Disk().script().Once("MountInstance", fakes::Failure(DeviceInUse()));
        }
        if (c.kernel_fails) {
            Kernel().script().Once(
                "CreateDomain", fakes::Failure(Error(Notification::kKeelsonPlatformUnsupported)));
        }
        // Must be read before the triggers are installed and the recovery runs, as it is the
        // reference for the unchanged row.
        const std::string extra_before = Row().extra;
        for (const char* statement : c.before) {
            ASSERT_TRUE(Db()->Execute(statement));
        }
        const OperationOutcome outcome = Recover();
        ASSERT_EQ(outcome.signal, "InstanceRecoverFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(Disk().Ops(), c.disk_ops);
        EXPECT_EQ(Kernel().Ops(), c.kernel_ops);
        // The undo has to name the mount point for Unmount and the mapper name for CloseMapper,
        // both taken from the mount state. Mixing the two up would leave the mapping open.
        for (const auto& call : Disk().calls()) {
            if (call.op == "Unmount") {
                EXPECT_EQ(call.arg, kMountPoint);
            } else if (call.op == "CloseMapper") {
                EXPECT_EQ(call.arg, "qx-I-rec");
            }
        }
        for (const auto& call : Kernel().CallsTo("DestroyDomain")) {
            // The domain destroyed must be the new one, id 9. The stored id 5 belongs to the last
            // start and is not this attempt's to remove.
            EXPECT_EQ(call.domain_id, kNewKernelId);
        }
        // In the last case the trigger has deleted the row, and Row() would record a failure for
        // that alone.
        if (c.expected != Notification::kInstanceNotFound) {
            EXPECT_EQ(Row().extra, extra_before);
        }
        // Applies were seeded for every case, so a replay started in spite of the failure would
        // have something to ask for. Settling gives such a request time to arrive.
        coffrel::test::Settle();
        EXPECT_TRUE(SentBodies(kFilesPath).isEmpty());
        EXPECT_TRUE(log_.WithMessage(QStringLiteral("instance recovered")).empty());
        EXPECT_TRUE(Failures().empty());
    }
}

// This platform's own layers: the mount point cannot be resolved (class 0), and the built-in
// provisioner refuses the mount with 225.
TEST_F(InstanceRecoveryTest, BuiltInPlatformLayerIsUnsupported) {
    // A null pointer selects the built-in layers. With nothing resolved the instance counts as not
    // mounted, and since the stored key is enough, the recovery reaches the mount without asking
    // the service.
    storage::SetStoragePlatformForTest(nullptr);
    storage::SetDiskProvisionerForTest(nullptr);
    const OperationOutcome outcome = Recover();
    // The fakes go back in before the first assertion. A fatal assertion returns at once, and
    // placed earlier it would leave the built-in layers set for whatever runs next.
    storage::SetDiskProvisionerForTest(&Disk());
    storage::SetStoragePlatformForTest(&Platform());
    ASSERT_EQ(outcome.signal, "InstanceRecoverFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kStoragePlatformUnsupported);
    EXPECT_TRUE(Kernel().Ops().empty());
    EXPECT_TRUE(SentBodies(kDetailPath).isEmpty());
    EXPECT_EQ(Row().status, 3u);
}

}  // namespace
}  // namespace vesta::test
