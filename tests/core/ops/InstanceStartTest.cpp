// Instance start of OpTask on a real engine thread over an encrypted temporary database, against
// the service stand-in ("/api/instance/detail", "/api/instance/run") and the storage fakes. The
// domain and instance rows are seeded directly; the forwarded key is the domain key encrypted for
// the signed-in user's id followed by the domain code, as an approval hands it over. The core log
// holds neither that key text nor the domain key in hexadecimal (checked after every test).

#include <QRegularExpression>
#include <string>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/InstanceStorageFixture.h"

namespace vesta::test {
namespace {

using storage::InstanceStoragePhase;

const QString kDetailPath = QStringLiteral("/api/instance/detail");
const QString kRunPath = QStringLiteral("/api/instance/run");
const QString kCode = QStringLiteral("I-start");
const QString kDomain = QStringLiteral("D-start");
// Tells a newly generated volume id from the fixed ones seeded by the tests, such as "vol-1". The
// anchors and lowercase ranges also reject braces, uppercase digits and surrounding text.
const QRegularExpression kLowercaseUuid(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

Notification Error(Notification::NotificationCode code) {
    return Notification(code, Notification::kError);
}

// Builds what the fake provisioner reports after a mount. The mount point and mapper name are
// fixed, and the rollback test expects exactly these two strings as the arguments of Unmount and
// CloseMapper. An empty device or volume means the state names none, so the start keeps the value
// already in the instance row. The two flags decide which undo steps a later failure triggers.
storage::InstanceMountState MountState(bool mounted, bool opened, std::string device = {},
                                       std::string volume = {}) {
    return {"/mnt/I-start", "qx-I-start", std::move(device), std::move(volume), mounted, opened};
}

// Common ground for the start tests: a test seeds the instance locally and at the service, runs a
// start, then compares the reported outcome with the stored row, the binding, the requests the
// service received and the operations the two fakes recorded.
class InstanceStartTest : public InstanceStorageFixture {
protected:
    // The template arguments name the text parameters of a signal, which end up in the outcome's
    // texts. DataSynced has to be recorded as well, because SetUp waits for it before seeding.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::InstanceStarted, &receiver_,
                         Record<QString>("InstanceStarted"));
        QObject::connect(task_, &OpTask::InstanceStartFailed, &receiver_,
                         RecordFailure<QString>("InstanceStartFailed"));
        QObject::connect(task_, &OpTask::DataSynced, &receiver_, Record<>("DataSynced"));
    }

    void SetUp() override {
        InstanceStorageFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before the engine is used.
        ASSERT_FALSE(HasFatalFailure());
        // The first background sync is over before anything is seeded, and the service's record
        // is stamped in the past (SeedInstance), so no later sync merges it into the rows a test
        // arranged.
        ASSERT_EQ(Run([](OpTask* t) { t->SyncData(1); }).signal, "DataSynced");
        ASSERT_NO_FATAL_FAILURE(ForwardNewDomainKey(kDomain));

        // The domain row must exist locally: a start looks it up before it asks the service
        // anything, and its code is part of the seed that decrypts the forwarded key.
        db::Domain domain;
        domain.domain_code = kDomain.toStdString();
        domain.name = "started";
        domain.creator = "u-owner";
        domain.status = 1;
        domain.sync_status = db::kSyncConfirmed;
        ASSERT_TRUE(db::SaveDomain(Db(), domain, nullptr));
        // The id expected later in the row's extra text after a successful start, and in
        // DestroyDomain after a rollback. Cases that need another id overwrite it before starting.
        Kernel().next_domain_id = 7;
        // The phases the fake provisioner reports while mounting, in order. They fit a first
        // start; tests whose volume is already complete replace or clear them.
        Disk().mount_phases = {InstanceStoragePhase::kInnerFsPending, InstanceStoragePhase::kReady};
        Disk().mount_state = MountState(true, true);
    }
    // The instance here (created, approved, on a disk with a pre-bind identity) and at the
    // service, which holds `key` as its forwarded domain key (null: none).
    void SeedInstance(const QJsonValue& key, const std::string& domain_code = "D-start") {
        // The row starts with status 1 and without a volume id. A successful start turns the
        // status into 3, so a status still at 1 shows that the running state was not written.
        db::Instance row;
        row.instance_code = kCode.toStdString();
        row.domain_code = domain_code;
        row.creator = user_->id.toStdString();
        row.name = "instance";
        row.status = 1;
        row.sync_status = db::kSyncConfirmed;
        row.disk_partition = "/dev/sdb1";
        row.volumn_size = 1073741824;
        // An unrelated entry, there to show that a start merges its own values into this JSON
        // object and does not replace it.
        row.extra = R"({"note":"kept"})";
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
        // A binding with a pre-bind identity but no volume id makes the next start a first start:
        // it has to reserve an id and move the phase on to luks_format_pending before mounting.
        db::InstanceVolumeBinding binding;
        binding.instance_code = row.instance_code;
        binding.prebind_uuid = "pb-1";
        binding.phase = "prebind_ready";
        ASSERT_TRUE(db::SaveInstanceVolumeBinding(Db(), binding));
        // The service's record names kDomain even when the local row was given another domain
        // code, so the domain cases depend on the local row alone.
        QJsonObject remote{{QStringLiteral("instanceCode"), kCode},
                           {QStringLiteral("domainCode"), kDomain},
                           {QStringLiteral("status"), 1}};
        // A null key leaves the field out altogether, which is a different case from a key that is
        // present but blank or not text.
        if (!key.isNull()) {
            remote.insert(QStringLiteral("encryptedDomainPriKey"), key);
        }
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{QStringLiteral("collection"), QStringLiteral("instances")},
                                     {QStringLiteral("upsert"), QJsonArray{remote}},
                                     {QStringLiteral("changed"), 1}})
                .status,
            200);
    }
    // An instance whose volume is already complete (a later start).
    void MakeReady(const std::string& volume) {
        // No WHERE clause is needed, as SeedInstance writes a single instance with a single
        // binding. The id goes into both tables because a start records it in both, and the phase
        // "ready" says no formatting step is left.
        ASSERT_TRUE(Db()->Execute("UPDATE instance SET volumn_id = ?", {volume}));
        ASSERT_TRUE(Db()->Execute("UPDATE instance_volume_binding SET volume_id = ?, phase = ?",
                                  {volume, "ready"}));
    }

    // Runs one start under operation id 30 and returns the recorded outcome. Tests compare the id
    // to see that the outcome belongs to this request.
    OperationOutcome Start(const QString& code = kCode) {
        return Run([&](OpTask* t) { t->StartInstance(code, 30); });
    }
    // ASSERT macros cannot be used in a function that returns a value. A missing row is therefore
    // recorded as a failure, and a default row lets the caller's remaining checks run.
    db::Instance Row() {
        const auto row = ReadInstanceByCode(Db(), kCode, nullptr);
        EXPECT_TRUE(row);
        return row.value_or(db::Instance{});
    }
    // The read succeeding and a binding being there are two separate checks, since the result is
    // handed back through an optional that can stay empty. As in Row, a default value stands in
    // after a failure.
    db::InstanceVolumeBinding Binding() {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(Db(), kCode.toStdString(), &binding));
        EXPECT_TRUE(binding);
        return binding.value_or(db::InstanceVolumeBinding{});
    }
    // The service refuses the next call of `path`.
    void RefuseNext(const QString& path) {
        // The refusal is carried by resultCode 500 in the reply's envelope, and a start reports it
        // as kFailedResultCode. With times set to 1, only one call is refused.
        ASSERT_TRUE(Service().script(
            QJsonObject{{QStringLiteral("path"), path},
                        {QStringLiteral("times"), 1},
                        {QStringLiteral("envelope"),
                         QJsonObject{{QStringLiteral("resultCode"), 500},
                                     {QStringLiteral("resultDesc"), QStringLiteral("refused")}}}}));
    }
};

// Follows a complete first start from the reservation of a volume id through mount, kernel domain
// and run request to the final row, checking what each party was handed.
TEST_F(InstanceStartTest, FirstStartMountsRegistersAndRecordsTheRunningInstance) {
    SeedInstance(forwarded_);
    // Names a device but no volume, so the device in the row must change while the reserved volume
    // id must survive.
    Disk().mount_state = MountState(true, true, "/dev/mapper/disk-2");
    // The blanks around the code are deliberate: the outcome and both request bodies below must
    // carry the trimmed "I-start".
    const OperationOutcome outcome = Start(QStringLiteral("  I-start "));
    ASSERT_EQ(outcome.signal, "InstanceStarted") << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.operation_id, 30u);
    EXPECT_EQ(outcome.texts, QStringList{kCode});

    const QJsonObject body{{QStringLiteral("instanceCode"), kCode}};
    EXPECT_EQ(SentBodies(kDetailPath), QJsonArray{body});
    EXPECT_EQ(SentBodies(kRunPath), QJsonArray{body});

    // The provisioner got the reserved volume and the plain domain key.
    const auto mounts = Disk().CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), 1u);
    const storage::MountInstanceRequest& request = mounts[0].request;
    const db::Instance row = Row();
    const db::InstanceVolumeBinding binding = Binding();
    // Neither the row nor the binding held a volume id before the start, so this one was generated
    // by it. The request, the binding and the row must then agree on the same id.
    EXPECT_TRUE(kLowercaseUuid.match(QString::fromStdString(request.volume_id)).hasMatch())
        << request.volume_id;
    EXPECT_EQ(request.volume_id, binding.volume_id);
    EXPECT_EQ(request.volume_id, row.volumn_id);
    EXPECT_EQ(request.disk_path, "/dev/sdb1");
    EXPECT_EQ(request.prebind_uuid, "pb-1");
    EXPECT_EQ(request.instance_code, "I-start");
    // The service holds this key only in its encrypted form. Equality with key_hex_ shows it was
    // decrypted with the user id and domain code before the provisioner got it.
    EXPECT_EQ(request.domain_private_key, key_hex_.toStdString());
    // The seeded phase was prebind_ready. The request already carries the next one, because
    // reserving the volume id advances the phase before the mount is called.
    EXPECT_EQ(request.phase, InstanceStoragePhase::kLuksFormatPending);
    EXPECT_EQ(request.volume_size, 1073741824);
    // One answer per reported phase: inner_fs_pending and then ready were both stored
    // successfully, which leaves the binding at "ready".
    EXPECT_EQ(mounts[0].persist_answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(binding.phase, "ready");

    const auto domains = Kernel().CallsTo("CreateDomain");
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].path, "/mnt/I-start");
    // The complete operation lists matter here: a DestroyDomain, Unmount or CloseMapper would mean
    // that a successful start had undone part of its work.
    EXPECT_EQ(Kernel().Ops(), std::vector<std::string>{"CreateDomain"});
    EXPECT_EQ(Disk().Ops(), std::vector<std::string>{"MountInstance"});

    // The running row: the mount state's device (its empty volume id changes nothing).
    EXPECT_EQ(row.status, 3u);
    EXPECT_EQ(row.disk_partition, "/dev/mapper/disk-2");
    const QString extra = QString::fromStdString(row.extra);
    // The kernel's id and the forwarded key are added to the extra text beside the seeded note,
    // and the key is kept in its encrypted form.
    EXPECT_EQ(instance_apply::ParseKeelsonDomainId(extra), 7);
    EXPECT_EQ(instance_apply::ParseForwardedSkey(extra), forwarded_);
    EXPECT_EQ(QJsonDocument::fromJson(row.extra.c_str()).object().value("note"), "kept");
    EXPECT_TRUE(Failures().empty());
}

// Runs starts of an instance that already has a volume id and checks that the stored phase, not a
// new reservation, decides what the provisioner is asked to do.
TEST_F(InstanceStartTest, LaterStartsContinueFromTheStoredPhase) {
    struct Case {
        const char* name;
        const char* phase;  // of the binding; null: no binding
        std::vector<InstanceStoragePhase> reached;
        storage::InstanceMountState state;
        // The phase expected in the mount request, as opposed to the phases the fake reports back
        // during the mount.
        InstanceStoragePhase handed;
        const char* phase_after;
        std::string volume_after;
        std::string device_after;
        int kernel_id;  // handed out by the kernel; 0 is kept out of the row
    };
    const auto inner = InstanceStoragePhase::kInnerFsPending;
    const auto ready = InstanceStoragePhase::kReady;
    const std::vector<Case> cases = {
        {"ready, kernel id 0",
         "ready",
         {},
         MountState(true, true),
         ready,
         "ready",
         "vol-1",
         "/dev/sdb1",
         0},
        {"inner_fs_pending",
         "inner_fs_pending",
         {inner, ready},
         MountState(true, true),
         inner,
         "ready",
         "vol-1",
         "/dev/sdb1",
         7},
        {"no binding, the state names device and volume",
         nullptr,
         {ready},
         MountState(true, false, "/dev/sdc1", "vol-2"),
         InstanceStoragePhase::kRecordedVolumeOnly,
         "ready",
         "vol-2",
         "/dev/sdc1",
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        SeedInstance(forwarded_);
        // Gives the row and the binding "vol-1" first; the branch below then either removes the
        // binding or overwrites its phase with the one under test.
        MakeReady("vol-1");
        // With the binding gone, the volume id in the instance row is all that is left. The start
        // must pass that on as kRecordedVolumeOnly and leave a binding with phase "ready" behind.
        if (c.phase == nullptr) {
            ASSERT_TRUE(db::DeleteInstanceVolumeBinding(Db(), kCode.toStdString()));
        } else {
            ASSERT_TRUE(Db()->Execute("UPDATE instance_volume_binding SET phase = ?", {c.phase}));
        }
        Disk().mount_phases = c.reached;
        Disk().mount_state = c.state;
        Kernel().next_domain_id = c.kernel_id;
        const OperationOutcome outcome = Start();
        EXPECT_EQ(outcome.signal, "InstanceStarted") << outcome.notice.DefaultText().toStdString();
        const auto mounts = Disk().CallsTo("MountInstance");
        ASSERT_FALSE(mounts.empty());
        EXPECT_EQ(mounts.back().request.phase, c.handed);
        // The request carries the stored id even in the last case. There "vol-2" is known only
        // from the mount state, so it can reach the row only after the mount has returned.
        EXPECT_EQ(mounts.back().request.volume_id, "vol-1");
        EXPECT_EQ(Binding().phase, c.phase_after);
        const db::Instance row = Row();
        EXPECT_EQ(row.status, 3u);
        EXPECT_EQ(row.volumn_id, c.volume_after);
        EXPECT_EQ(row.disk_partition, c.device_after);
        const QJsonObject extra = QJsonDocument::fromJson(row.extra.c_str()).object();
        // Id 0 must leave no entry at all. Parsing then yields 0 for the absent entry, so the
        // check below holds for 0 as well as for 7 and 9.
        EXPECT_EQ(extra.contains(QStringLiteral("keelson_domain_id")), c.kernel_id > 0);
        EXPECT_EQ(instance_apply::ParseKeelsonDomainId(QString::fromStdString(row.extra)),
                  c.kernel_id);
        EXPECT_EQ(extra.value(QStringLiteral("forwarded_skey")).toString(), forwarded_);
    }
}

// With the mount refused, the first start's reservation stays and nothing else happens.
TEST_F(InstanceStartTest, FailedMountKeepsTheReservation) {
    SeedInstance(forwarded_);
    const Notification refused(Notification::kStorageDeviceStillInUse, Notification::kError,
                               {{QStringLiteral("device"), QStringLiteral("/dev/sdb1")}});
    // The failure is scripted for one call only, which lets the second start at the end of this
    // test mount normally.
    Disk().script().Once("MountInstance", fakes::Failure(refused));
    const OperationOutcome outcome = Start();
    ASSERT_EQ(outcome.signal, "InstanceStartFailed");
    EXPECT_EQ(outcome.notice.Code(), refused.Code());
    // The provisioner's notice must arrive unchanged, including its device parameter, and not be
    // wrapped in a general start failure.
    EXPECT_EQ(outcome.notice.Params(), refused.Params());
    const db::Instance row = Row();
    const db::InstanceVolumeBinding binding = Binding();
    EXPECT_TRUE(kLowercaseUuid.match(QString::fromStdString(row.volumn_id)).hasMatch())
        << row.volumn_id;
    // The id and the advanced phase were stored before the mount was tried. If they were written
    // only afterwards, a volume formatted under that id could be left without any record of it.
    EXPECT_EQ(binding.volume_id, row.volumn_id);
    EXPECT_EQ(binding.phase, "luks_format_pending");
    EXPECT_EQ(row.status, 1u);
    // Neither the forwarded key nor a kernel id may be added when the mount fails; the extra text
    // has to match the seeded one exactly.
    EXPECT_EQ(row.extra, R"({"note":"kept"})");
    EXPECT_TRUE(Kernel().Ops().empty());
    EXPECT_EQ(Disk().Ops(), std::vector<std::string>{"MountInstance"});
    EXPECT_TRUE(SentBodies(kRunPath).isEmpty());
    EXPECT_TRUE(Failures().empty());

    // The next start reuses the reserved id.
    const std::string reserved = row.volumn_id;
    // The binding now stands at luks_format_pending with an id, so this start has to continue with
    // that reservation and not generate a second id.
    EXPECT_EQ(Start().signal, "InstanceStarted");
    EXPECT_EQ(Disk().CallsTo("MountInstance").back().request.volume_id, reserved);
    EXPECT_EQ(Row().volumn_id, reserved);
}

// Walks through the checks that come before the volume is touched. Whichever one fails, the
// provisioner and the kernel must see no call and the binding must keep its seeded phase.
TEST_F(InstanceStartTest, EarlyFailuresMountNothing) {
    QString undecryptable_reason;
    QByteArray ignored;
    const QString undecryptable = QStringLiteral("not*base64");
    // Decrypts the bad key directly to obtain the reason text, so that the start's notice can be
    // compared with it without a copy of the wording here. The asterisk is outside the base64
    // alphabet.
    ASSERT_FALSE(crypto::DecryptBytesForAuthUserId(undecryptable, user_->id + kDomain, &ignored,
                                                   &undecryptable_reason));
    QString foreign;
    QString foreign_reason;
    QString error;
    // The same domain key and domain code, but encrypted for a different user id. The text is well
    // formed and fails only because the signed-in user's seed does not match.
    ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(QByteArray::fromHex(key_hex_.toLatin1()),
                                                  QStringLiteral("u-someone-else") + kDomain,
                                                  &foreign, &error));
    ASSERT_FALSE(
        crypto::DecryptBytesForAuthUserId(foreign, user_->id + kDomain, &ignored, &foreign_reason));
    // This is one more forwarded key text that must not turn up in the log, so it joins the
    // fixture's secrets.
    secrets_ << foreign;

    struct Case {
        const char* name;
        QString code;
        QJsonValue key;           // at the service; null: none
        std::string domain_code;  // of the instance row
        const char* before;       // SQL run before the start; null: none
        bool refuse_detail;
        Notification::NotificationCode expected;
        QString reason;  // of 159
        bool detail_sent;
        bool logged;
    };
    // The cases follow the order of the checks: code, instance, domain and key seed need no
    // request, so detail_sent is false for them. From the refused detail request onwards it is
    // true.
    const std::vector<Case> cases = {
        {"blank code",
         QStringLiteral("   "),
         forwarded_,
         "D-start",
         nullptr,
         false,
         Notification::kStartInstanceEmptyInstanceCode,
         {},
         false,
         false},
        {"unknown instance",
         QStringLiteral("I-none"),
         forwarded_,
         "D-start",
         nullptr,
         false,
         Notification::kInstanceNotFound,
         {},
         false,
         false},
        {"unknown domain",
         kCode,
         forwarded_,
         "D-none",
         nullptr,
         false,
         Notification::kDomainNotFound,
         {},
         false,
         false},
        // A domain row without a code: found for a blank code, but gives no key seed.
        {"domain without a seed",
         kCode,
         forwarded_,
         "  ",
         "INSERT INTO domain (domain_code, name, creator) VALUES ('', 'x', 'u-owner')",
         false,
         Notification::kStartInstanceMissingDomain,
         {},
         false,
         false},
        {"detail refused",
         kCode,
         forwarded_,
         "D-start",
         nullptr,
         true,
         Notification::kFailedResultCode,
         {},
         true,
         true},
        {"no forwarded key",
         kCode,
         QJsonValue(),
         "D-start",
         nullptr,
         false,
         Notification::kStartInstanceMissingForwardedKey,
         {},
         true,
         false},
        {"blank forwarded key",
         kCode,
         QStringLiteral("   "),
         "D-start",
         nullptr,
         false,
         Notification::kStartInstanceMissingForwardedKey,
         {},
         true,
         false},
        {"forwarded key not text",
         kCode,
         42,
         "D-start",
         nullptr,
         false,
         Notification::kStartInstanceMissingForwardedKey,
         {},
         true,
         false},
        {"undecryptable key", kCode, undecryptable, "D-start", nullptr, false,
         Notification::kStartInstanceDecryptKeyFailed, undecryptable_reason, true, false},
        {"key for another user", kCode, foreign, "D-start", nullptr, false,
         Notification::kStartInstanceDecryptKeyFailed, foreign_reason, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        // Log entries add up over the cases, so the count so far is remembered and that many
        // entries are dropped before this case is judged.
        const std::size_t logged_before = Failures().size();
        SeedInstance(c.key, c.domain_code);
        if (c.before != nullptr) {
            ASSERT_TRUE(Db()->Execute(c.before));
        }
        if (c.refuse_detail) {
            RefuseNext(kDetailPath);
        }
        const OperationOutcome outcome = Start(c.code);
        EXPECT_EQ(outcome.signal, "InstanceStartFailed");
        EXPECT_EQ(outcome.operation_id, 30u);
        // The failure reports the trimmed code too. For the blank code this means one empty text,
        // not an empty list.
        EXPECT_EQ(outcome.texts, QStringList{c.code.trimmed()});
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        if (c.expected == Notification::kStartInstanceDecryptKeyFailed) {
            EXPECT_FALSE(c.reason.isEmpty());
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("reason")).toString(), c.reason);
        }
        EXPECT_EQ(SentBodies(kDetailPath).size(), c.detail_sent ? 1 : 0);
        EXPECT_TRUE(SentBodies(kRunPath).isEmpty());
        EXPECT_TRUE(Disk().Ops().empty());
        EXPECT_TRUE(Kernel().Ops().empty());
        const db::InstanceVolumeBinding binding = Binding();
        // Still the seeded phase: the reservation must come after the key has been decrypted,
        // otherwise a start without a usable key would already have moved the binding on.
        EXPECT_EQ(binding.phase, "prebind_ready");
        EXPECT_EQ(Row().status, 1u);
        auto failures = Failures();
        failures.erase(failures.begin(),
                       failures.begin() + static_cast<std::ptrdiff_t>(logged_before));
        // Of these failures only the refused service call is logged. The others reach the caller
        // as a notice alone.
        ASSERT_EQ(failures.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(failures[0].Field(QStringLiteral("operation")).toString(),
                      QStringLiteral("StartInstance"));
            EXPECT_EQ(failures[0].Field(QStringLiteral("instance_code")).toString(), kCode);
            EXPECT_EQ(failures[0].Field(QStringLiteral("phase")).toString(),
                      QStringLiteral("detail"));
        }
    }
}

// A volume the preparation refuses ends the start after the detail request, before the mount.
TEST_F(InstanceStartTest, RefusedVolumeEndsBeforeTheMount) {
    SeedInstance(forwarded_);
    // A phase from which no mount may begin. The notice has to name it in its parameter.
    ASSERT_TRUE(Db()->Execute("UPDATE instance_volume_binding SET phase = 'reclaim_pending'"));
    const OperationOutcome outcome = Start();
    ASSERT_EQ(outcome.signal, "InstanceStartFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kInvalidInstanceVolumePhase);
    EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("phase")).toString(),
              QStringLiteral("reclaim_pending"));
    EXPECT_EQ(SentBodies(kDetailPath).size(), 1);
    EXPECT_TRUE(Disk().Ops().empty());
}

// Lets starts fail after the mount and checks that exactly the steps this attempt completed are
// undone: Unmount if the state says mounted, CloseMapper if it says opened, DestroyDomain if the
// kernel had created a domain.
TEST_F(InstanceStartTest, LaterFailuresRollBackWhatThisAttemptMountedAndCreated) {
    struct Case {
        const char* name;
        storage::InstanceMountState state;
        bool kernel_fails;
        bool run_refused;
        const char* before_run;  // SQL that makes the final write fail or find no row
        Notification::NotificationCode expected;
        std::vector<std::string> disk_ops;
        std::vector<std::string> kernel_ops;
        bool logged;
    };
    const std::vector<std::string> mount_only{"MountInstance", "Unmount"};
    // The order is part of the check: the file system has to be unmounted before the mapper device
    // beneath it can be closed.
    const std::vector<std::string> mount_and_close{"MountInstance", "Unmount", "CloseMapper"};
    const std::vector<std::string> create{"CreateDomain"};
    const std::vector<std::string> create_destroy{"CreateDomain", "DestroyDomain"};
    // When the kernel fails, CreateDomain is recorded as an attempt but there is no domain to
    // destroy, so the kernel list ends there. Those four cases vary the two flags; the later ones
    // fail at the run request or at the final write.
    const std::vector<Case> cases = {
        {"kernel fails, mounted and opened", MountState(true, true), true, false, nullptr,
         Notification::kKeelsonPlatformUnsupported, mount_and_close, create, false},
        {"kernel fails, mounted only", MountState(true, false), true, false, nullptr,
         Notification::kKeelsonPlatformUnsupported, mount_only, create, false},
        {"kernel fails, opened only",
         MountState(false, true),
         true,
         false,
         nullptr,
         Notification::kKeelsonPlatformUnsupported,
         {"MountInstance", "CloseMapper"},
         create,
         false},
        {"kernel fails, nothing reported",
         MountState(false, false),
         true,
         false,
         nullptr,
         Notification::kKeelsonPlatformUnsupported,
         {"MountInstance"},
         create,
         false},
        {"run refused", MountState(true, true), false, true, nullptr,
         Notification::kFailedResultCode, mount_and_close, create_destroy, true},
        {"row written refused", MountState(true, true), false, false,
         "CREATE TRIGGER refuse_row BEFORE INSERT ON instance "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
         Notification::kSaveInstanceFailed, mount_and_close, create_destroy, false},
        {"row gone at the end", MountState(true, false), false, false, "DELETE FROM instance",
         Notification::kInstanceNotFound, mount_only, create_destroy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NextCase(&c == &cases.front()));
        const std::size_t logged_before = Failures().size();
        SeedInstance(forwarded_);
        MakeReady("vol-1");
        // The volume is already ready, so the fake has no phase progress to report in this test.
        Disk().mount_phases.clear();
        Disk().mount_state = c.state;
        if (c.kernel_fails) {
            Kernel().script().Once(
                "CreateDomain", fakes::Failure(Error(Notification::kKeelsonPlatformUnsupported)));
        }
        if (c.run_refused) {
            RefuseNext(kRunPath);
        }
        if (c.before_run != nullptr) {
            // Held back until the row has been changed behind the operation's back.
            ASSERT_TRUE(Service().scriptDelay(kRunPath, 1.0));
        }
        outcomes_.clear();
        // Started without waiting for the outcome, unlike Start, because some cases have to change
        // the database while the operation is still under way.
        OnEngine([&] { task_->StartInstance(kCode, 31); });
        if (c.before_run != nullptr) {
            // A recorded CreateDomain means the mount is done, and the delayed run reply holds
            // back the final write. The SQL therefore lands between the two: the trigger makes the
            // save fail, and the DELETE leaves no row to update.
            ASSERT_TRUE(coffrel::test::WaitFor(
                [&] { return !Kernel().CallsTo("CreateDomain").empty(); }, kWaitMs));
            ASSERT_TRUE(Db()->Execute(c.before_run));
        }
        ASSERT_TRUE(coffrel::test::WaitFor([this] { return !outcomes_.empty(); }, kWaitMs));
        // Leaves time for a second signal to arrive, so that the size check proves a failed start
        // reports exactly one outcome.
        coffrel::test::Settle();
        ASSERT_EQ(outcomes_.size(), 1u);
        const OperationOutcome& outcome = outcomes_.front();
        EXPECT_EQ(outcome.signal, "InstanceStartFailed");
        EXPECT_EQ(outcome.operation_id, 31u);
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(Disk().Ops(), c.disk_ops);
        EXPECT_EQ(Kernel().Ops(), c.kernel_ops);
        for (const auto& call : Disk().calls()) {
            if (call.op == "Unmount") {
                EXPECT_EQ(call.arg, "/mnt/I-start");
            } else if (call.op == "CloseMapper") {
                EXPECT_EQ(call.arg, "qx-I-start");
            }
        }
        for (const auto& call : Kernel().CallsTo("DestroyDomain")) {
            EXPECT_EQ(call.domain_id, 7);
        }
        // The run request is sent only once the kernel domain exists, so a kernel failure must
        // leave the service without one.
        EXPECT_EQ(SentBodies(kRunPath).size(), c.kernel_fails ? 0 : 1);
        // The stored phase stays; the row (when there is one) is not running.
        EXPECT_EQ(Binding().phase, "ready");
        // Row records a failure when the row is missing, which is the expected state after the
        // DELETE, so it is read only in cases that leave the database alone.
        if (c.before_run == nullptr) {
            EXPECT_EQ(Row().status, 1u);
        }
        auto failures = Failures();
        failures.erase(failures.begin(),
                       failures.begin() + static_cast<std::ptrdiff_t>(logged_before));
        ASSERT_EQ(failures.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(failures[0].Field(QStringLiteral("instance_code")).toString(), kCode);
            // A refused run request is logged without a phase, whereas a refused detail request
            // carries the phase "detail".
            EXPECT_FALSE(failures[0].Field(QStringLiteral("phase")).isValid());
        }
    }
}

// This platform's own provisioner has no instance disks: the start ends after the detail request
// with 225, and nothing reaches the kernel.
TEST_F(InstanceStartTest, BuiltInProvisionerIsUnsupported) {
    SeedInstance(forwarded_);
    // Without a test provisioner the platform's own one is used for this start.
    storage::SetDiskProvisionerForTest(nullptr);
    const OperationOutcome outcome = Start();
    // The fake is put back before the first assertion, because a failing ASSERT returns at once
    // and would leave the built-in provisioner in place for later tests.
    storage::SetDiskProvisionerForTest(&Disk());
    ASSERT_EQ(outcome.signal, "InstanceStartFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kStoragePlatformUnsupported);
    EXPECT_EQ(SentBodies(kDetailPath).size(), 1);
    EXPECT_TRUE(SentBodies(kRunPath).isEmpty());
    EXPECT_TRUE(Kernel().Ops().empty());
    EXPECT_EQ(Row().status, 1u);
}

}  // namespace
}  // namespace vesta::test
