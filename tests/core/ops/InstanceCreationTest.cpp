// Instance creation in OpTask on a real engine thread over an encrypted temporary database,
// against the service stand-in, with the storage fakes in place of the disk provisioner, the
// block-device look-up and the whitelist-file resolver: the checks and what they leave written,
// the in-use test of the disk, the request body, and the three kinds of reply.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/InstanceCreation.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/Sha256Tool.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

// Each fixture test prepares the fakes, and where needed a scripted service reply, then starts one
// creation through Create() and reads back four things: the recorded signal, the stored rows, the
// disk bindings and the bodies the service received. Tests that loop over a case table call
// TearDown() and SetUp() themselves, so each case starts without the rows and bindings of the one
// before. The fakes belong to the fixture object and outlive that restart, so a loop has to reset
// whatever a case changed and SetUp() does not set again. The last test calls the record functions
// directly, without a task.
const QString kCreatePath = QStringLiteral("/api/instance/create");
// The row and its binding are stored under this code until a reply supplies the service's own.
// Finding a row here after a creation therefore means the move to the service's code did not
// happen.
const QString kTemporaryCode = QStringLiteral("TMP_I0b7e1c2a-5d3f-4e6a-9b8c-0123456789ab");
constexpr char kDevice[] = "/dev/sdb1";
constexpr char kIdentity[] = "pre-uuid-1";
// 2^30 bytes. It has to appear unchanged in the request's volumnSize, and in the stored row when
// the reply gives no usable size.
constexpr std::int64_t kDiskSize = 1073741824;

// Arranges a creation that succeeds unless a test changes something: a stored domain, a resolvable
// disk, and an Info() that passes the checks. A test then needs to alter just the one thing it is
// about.
class InstanceCreationTest : public OperationFixture {
public:  // the case tables' arrangements reach the helpers through a reference
    // The names given here are the strings the tests compare with outcome.signal. Both signals
    // carry one text, the instance code, which arrives as outcome.texts; the failure recorder also
    // delivers the notice.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::InstanceCreated, &receiver_,
                         Record<QString>("InstanceCreated"));
        QObject::connect(task_, &OpTask::InstanceCreateFailed, &receiver_,
                         RecordFailure<QString>("InstanceCreateFailed"));
    }

    void SetUp() override {
        OperationFixture::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so without this
        // test the code below would go on to use a database that may not be there.
        if (HasFatalFailure()) {
            return;
        }
        // Set again on every SetUp(), which undoes a case's own identity, such as the blank one,
        // before the next case runs.
        fakes_.disk.create_target.device_path = kDevice;
        fakes_.disk.create_target.size = kDiskSize;
        fakes_.disk.create_target.volume_identity = kIdentity;
        // Creation reads the domain before it asks the provisioner, so without this record each
        // run would end with kDomainNotFound.
        db::Domain domain;
        domain.domain_code = "D1";
        domain.name = "finance";
        domain.status = 1;
        ASSERT_TRUE(db::SaveDomain(Db(), domain, nullptr));
    }

    // The disk is named by a mount point on purpose: the stored row is expected to hold kDevice,
    // which shows that the provisioner's target replaces the caller's text.
    static InstanceInfo Info() {
        InstanceInfo info;
        info.instance_code = kTemporaryCode;
        info.domain_code = QStringLiteral("D1");
        info.name = QStringLiteral("box");
        info.disk_partition = QStringLiteral("/mnt/data");
        return info;
    }

    // With the defaults no program is given, and the resolver is then not consulted at all. The
    // fixed 7 is the operation id that the tests expect back in the outcome.
    OperationOutcome Create(const InstanceInfo& info, const QString& program = QString(),
                            std::int64_t expire_date_ms = 0,
                            const ArgvWhitelistSpec& command_line = ArgvWhitelistSpec()) {
        return Run([&](OpTask* task) {
            task->CreateInstance(info, program, expire_date_ms, command_line, 7);
        });
    }

    // A read that yields no value is turned into an empty vector, so callers can count rows
    // without handling an optional.
    std::vector<db::Instance> Rows() {
        return Db()
            ->GetAllObjects<db::Instance>(db::kInstanceTable)
            .value_or(std::vector<db::Instance>{});
    }
    std::vector<db::InstanceVolumeBinding> Bindings() {
        return Db()
            ->GetAllObjects<db::InstanceVolumeBinding>(db::kInstanceVolumeBindingTable)
            .value_or(std::vector<db::InstanceVolumeBinding>{});
    }
    std::optional<db::Instance> Row(const QString& code) {
        return ReadInstanceByCode(Db(), code, nullptr);
    }
    // Separates two results: a read that fails is reported here as a test failure, while a read
    // that succeeds and finds nothing returns an empty optional.
    std::optional<db::InstanceVolumeBinding> Binding(const QString& code) {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(Db(), code.toStdString(), &binding));
        return binding;
    }
    // Another instance, stored as the sync would have stored it.
    void SeedInstance(const char* code, std::uint32_t status, const char* volumn_id,
                      const char* disk_partition) {
        db::Instance row;
        row.instance_code = code;
        row.domain_code = "D1";
        row.status = status;
        // The same sync_status a row has after a successful creation, so the seeded instance
        // counts as known to the service.
        row.sync_status = 2;
        row.volumn_id = volumn_id;
        row.disk_partition = disk_partition;
        // ASSERT_TRUE needs a function returning void and leaves just this helper. The calling
        // test carries on after a failed seed, though it is already marked as failed.
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
    }
    // Writes no instance row. A case can thus have a binding without a row, or combine it with
    // SeedInstance() to set the two independently.
    void SeedBinding(const char* code, const char* prebind_uuid, const char* volume_id) {
        db::InstanceVolumeBinding binding;
        binding.instance_code = code;
        binding.prebind_uuid = prebind_uuid;
        binding.volume_id = volume_id;
        binding.phase = "ready";
        ASSERT_TRUE(db::SaveInstanceVolumeBinding(Db(), binding));
    }
    void ScriptEnvelope(const QJsonObject& envelope) {
        ASSERT_TRUE(Service().script(QJsonObject{{QStringLiteral("path"), kCreatePath},
                                                 {QStringLiteral("envelope"), envelope}}));
    }
    // The whitelist resolution ends the operation with this notice: a creation that got this far
    // has passed every check before it and sent nothing.
    void StopAtResolution() {
        // Takes effect only for a creation that names a program, because the resolver is not
        // called otherwise. Tests relying on it must pass a program path to Create().
        instance_apply::WhitelistApplyFilesResult refused;
        refused.notification =
            Notification(Notification::kInstanceApplyFileNotFound, Notification::kError,
                         {{QStringLiteral("path"), QStringLiteral("/opt/app/bin/tool")}});
        fakes_.resolver.result = refused;
    }
    // Expects empty tables, not unchanged ones, so it suits only cases that seed no instance or
    // binding of their own.
    void ExpectNothingWritten() {
        EXPECT_TRUE(Rows().empty());
        EXPECT_TRUE(Bindings().empty());
        EXPECT_TRUE(SentBodies(kCreatePath).isEmpty());
        EXPECT_TRUE(Failures().empty());
    }

    // One object serves all cases of a looping test. SetUp() renews create_target, but not the
    // resolver's result or the platform's device_paths.
    fakes::StorageFakes fakes_;
};

// The first failing check ends the creation; each check in the table comes before the domain is
// read (the domain "D-none" does not exist), and none writes or sends anything or is logged.
TEST_F(InstanceCreationTest, FailuresBeforeTheLocalSaveWriteNothing) {
    struct Case {
        const char* label;
        std::function<void(InstanceInfo&)> change;
        std::function<void(InstanceCreationTest&)> arrange;
        Notification::NotificationCode code;
        // Whether the creation should get as far as asking for the disk. It places each check
        // before or after that step.
        bool provisioner_asked;
    };
    // Added to the other early cases to prove the order: if the domain were read first, they would
    // end with kDomainNotFound instead of their own code. The blank domain code case cannot use
    // it, since it sets the same field.
    const auto unknown_domain = [](InstanceInfo& i) { i.domain_code = QStringLiteral("D-none"); };
    // Listed in the order the creation reaches the checks. The last two pass the domain look-up
    // and get a disk target; the identity of two blanks is then refused as a binding that cannot
    // be saved, and the final case stops at the program's files.
    const std::vector<Case> cases = {
        {"blank domain code",
         [](InstanceInfo& i) { i.domain_code = QStringLiteral("  "); },
         {},
         Notification::kCreateInstanceEmptyDomainCode,
         false},
        {"blank name",
         [&](InstanceInfo& i) {
             unknown_domain(i);
             i.name = QStringLiteral(" \t ");
         },
         {},
         Notification::kCreateInstanceEmptyInstanceName,
         false},
        {"blank disk",
         [&](InstanceInfo& i) {
             unknown_domain(i);
             i.disk_partition = QStringLiteral("   ");
         },
         {},
         Notification::kCreateInstanceEmptyDisk,
         false},
        {"negative run time",
         [&](InstanceInfo& i) {
             unknown_domain(i);
             // The nearest refused value: zero is accepted and means that no run time is sent.
             i.total_run_time = -1;
         },
         {},
         Notification::kCreateInstanceInvalidTotalRunTime,
         false},
        {"blank temporary code",
         [&](InstanceInfo& i) {
             unknown_domain(i);
             i.instance_code = QStringLiteral(" ");
         },
         {},
         Notification::kCreateInstanceEmptyTemporaryCode,
         false},
        {"unknown domain", unknown_domain, {}, Notification::kDomainNotFound, false},
        {"built-in provisioner",
         {},
         [](InstanceCreationTest&) { storage::SetDiskProvisionerForTest(nullptr); },
         Notification::kStoragePlatformUnsupported,
         false},
        {"empty pre-bind identity",
         {},
         [](InstanceCreationTest& t) { t.fakes_.disk.create_target.volume_identity = "  "; },
         Notification::kSaveInstanceVolumeBindingFailed,
         true},
        {"program files not resolved",
         {},
         [](InstanceCreationTest& t) { t.StopAtResolution(); },
         Notification::kInstanceApplyFileNotFound,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The framework has already called SetUp() once and will call TearDown() after the body.
        // Tearing down first keeps the two paired through the loop.
        TearDown();
        fakes_.disk.script().Clear();
        // Has to precede the case's arrange step, because one case installs a null provisioner and
        // must find the fake in place to replace.
        storage::SetDiskProvisionerForTest(&fakes_.disk);
        fakes_.resolver.result.reset();
        SetUp();
        // Counted as a difference, so the check below does not depend on whether earlier calls are
        // still recorded.
        const std::size_t asked_before = fakes_.disk.CallsTo("ResolveCreateDiskTarget").size();
        InstanceInfo info = Info();
        if (c.change) {
            c.change(info);
        }
        if (c.arrange) {
            c.arrange(*this);
        }
        // The program path matters for the last case alone, which must reach the resolver; the
        // others end before it.
        const OperationOutcome outcome = Create(info, QStringLiteral("/opt/app/bin/tool"));
        // Puts the fake back after the case that removed it, before any check runs, so nothing
        // later in the process is left with the null provisioner.
        storage::SetDiskProvisionerForTest(&fakes_.disk);
        EXPECT_EQ(outcome.signal, QStringLiteral("InstanceCreateFailed"));
        EXPECT_EQ(outcome.operation_id, 7u);
        EXPECT_EQ(outcome.notice.Code(), c.code);
        // The failure carries the trimmed temporary code. For the blank code case \" \" becomes an
        // empty text, and the list still has one entry.
        EXPECT_EQ(outcome.texts, QStringList{info.instance_code.trimmed()});
        EXPECT_EQ(fakes_.disk.CallsTo("ResolveCreateDiskTarget").size() - asked_before,
                  c.provisioner_asked ? 1u : 0u);
        ExpectNothingWritten();
    }
}

// Another instance holds the disk through its binding (pre-bind identity or volume id, whatever
// its status) or through its row (the same volume id, or no volume id and the same device);
// rejected, ended and expired rows never hold it.
TEST_F(InstanceCreationTest, ADiskAnotherInstanceUsesIsRefused) {
    struct Case {
        const char* label;
        std::function<void(InstanceCreationTest&)> arrange;
        QString holder;  // empty: the disk is free
    };
    // "UUID=77" is the fake's mount source of the target's device.
    const auto same_device = [](InstanceCreationTest& t) {
        t.fakes_.platform.device_paths["UUID=77"] = kDevice;
        t.fakes_.platform.device_paths[kDevice] = kDevice;
    };
    // Each holding case leaves a single route to the match and makes the others miss, for instance
    // with \"/dev/other\" or \"pre-other\". The free cases come close to a match and fail on one
    // condition.
    const std::vector<Case> cases = {
        {"binding's pre-bind identity, ended instance",
         [](InstanceCreationTest& t) {
             // Status 4 and another device mean this row could not hold the disk by itself. The
             // refusal has to come from the binding, which is not subject to the row's status.
             t.SeedInstance("I-A", 4, "", "/dev/other");
             t.SeedBinding("I-A", kIdentity, "");
         },
         QStringLiteral("I-A")},
        {"binding's volume id, no row",
         [](InstanceCreationTest& t) { t.SeedBinding("I-B", "pre-other", kIdentity); },
         QStringLiteral("I-B")},
        {"row's volume id, with blanks",
         [](InstanceCreationTest& t) { t.SeedInstance("I-C", 3, " pre-uuid-1 ", "/dev/other"); },
         QStringLiteral("I-C")},
        {"row without volume id on the same device",
         [&](InstanceCreationTest& t) {
             same_device(t);
             t.SeedInstance("I-D", 1, "", "UUID=77");
         },
         QStringLiteral("I-D")},
        {"the same device text",
         [](InstanceCreationTest& t) { t.SeedInstance("I-E", 0, "", kDevice); },
         QStringLiteral("I-E")},
        {"rejected, ended and expired rows",
         [&](InstanceCreationTest& t) {
             same_device(t);
             // Each of the three would hold the disk if its status were a live one: the first by
             // volume id, the second by its resolved device, the third by the device text.
             t.SeedInstance("I-F2", 2, kIdentity, kDevice);
             t.SeedInstance("I-F4", 4, "", "UUID=77");
             t.SeedInstance("I-F6", 6, "", kDevice);
         },
         QString()},
        {"another volume on the same device",
         [](InstanceCreationTest& t) { t.SeedInstance("I-G", 3, "vol-other", kDevice); },
         QString()},
        {"another device",
         [](InstanceCreationTest& t) {
             // Both names resolve, but to /dev/sdc1 and /dev/sdb1, so this row without a volume id
             // does not match.
             t.fakes_.platform.device_paths["UUID=88"] = "/dev/sdc1";
             t.fakes_.platform.device_paths[kDevice] = kDevice;
             t.SeedInstance("I-H", 1, "", "UUID=88");
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        // SetUp() does not touch this map, and a mapping left from an earlier case could make a
        // later pair of devices equal.
        fakes_.platform.device_paths.clear();
        SetUp();
        // Lets a free disk be recognised without completing a creation: the run then ends with the
        // resolver's notice. A disk in use must be refused before that point, so the two codes
        // tell the outcomes apart.
        StopAtResolution();
        c.arrange(*this);
        // Taken after the arrange step, because the seeded rows stay: the case with rejected,
        // ended and expired rows starts from three.
        const std::size_t rows_before = Rows().size();
        const OperationOutcome outcome = Create(Info(), QStringLiteral("/opt/app/bin/tool"));
        if (c.holder.isEmpty()) {
            EXPECT_EQ(outcome.notice.Code(), Notification::kInstanceApplyFileNotFound);
        } else {
            EXPECT_EQ(outcome.notice.Code(), Notification::kCreateInstanceVolumeInUse);
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("instance")).toString(),
                      c.holder);
        }
        EXPECT_EQ(Rows().size(), rows_before);
        EXPECT_FALSE(Row(kTemporaryCode).has_value());
        EXPECT_TRUE(SentBodies(kCreatePath).isEmpty());
    }
}

// What the service receives for the numbers and the program, and what stays stored.
TEST_F(InstanceCreationTest, RequestBodyCarriesOnlyWhatIsSet) {
    struct Case {
        const char* label;
        int total_run_time;
        std::int64_t expire_date_ms;
        // Looks just at the two optional numbers; what all cases have in common is checked in the
        // loop.
        std::function<void(const QJsonObject&)> check;
    };
    // A zero run time and an expiry that is zero or negative are left out of the body, not sent as
    // 0 or -5. The positive expiry is in milliseconds and too large for 32 bits, so a narrowing
    // conversion on the way would change it.
    const std::vector<Case> cases = {
        {"nothing optional", 0, 0,
         [](const QJsonObject& body) {
             EXPECT_FALSE(body.contains(QStringLiteral("totalRunTime")));
             EXPECT_FALSE(body.contains(QStringLiteral("expireDate")));
         }},
        {"an hour, expiry in the past", 3600, -5,
         [](const QJsonObject& body) {
             EXPECT_EQ(body.value(QStringLiteral("totalRunTime")), QJsonValue(3600));
             EXPECT_FALSE(body.contains(QStringLiteral("expireDate")));
         }},
        {"an expiry", 0, 1714550400123,
         [](const QJsonObject& body) {
             EXPECT_FALSE(body.contains(QStringLiteral("totalRunTime")));
             EXPECT_EQ(body.value(QStringLiteral("expireDate")).toInteger(), 1714550400123);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh start is required here because each case succeeds: the binding it leaves would
        // make the next case's disk count as in use.
        TearDown();
        SetUp();
        // The identity goes to the service exactly as the provisioner gave it; the binding keeps
        // it trimmed.
        fakes_.disk.create_target.volume_identity = " pre-uuid-1 ";
        InstanceInfo info = Info();
        info.total_run_time = c.total_run_time;
        const OperationOutcome outcome = Create(info, QString(), c.expire_date_ms);
        ASSERT_EQ(outcome.signal, QStringLiteral("InstanceCreated"));
        const QJsonArray bodies = SentBodies(kCreatePath);
        ASSERT_EQ(bodies.size(), 1);
        const QJsonObject body = bodies.first().toObject();
        c.check(body);
        EXPECT_EQ(body.value(QStringLiteral("domainCode")), QJsonValue(QStringLiteral("D1")));
        EXPECT_EQ(body.value(QStringLiteral("instanceName")), QJsonValue(QStringLiteral("box")));
        EXPECT_EQ(body.value(QStringLiteral("volumnId")),
                  QJsonValue(QStringLiteral(" pre-uuid-1 ")));
        // The size must be a JSON number. A string such as \"1073741824\" would fail here,
        // although replies may give the size as text.
        EXPECT_TRUE(body.value(QStringLiteral("volumnSize")).isDouble());
        EXPECT_EQ(body.value(QStringLiteral("volumnSize")).toInteger(), kDiskSize);
        // Without a program the list is absent, not empty, while the stored row has the empty list
        // \"[]\" as its ACL.
        EXPECT_FALSE(body.contains(QStringLiteral("instanceApplyFileList")));
        EXPECT_TRUE(fakes_.resolver.calls().empty());

        const auto row = Row(outcome.texts.value(0));
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->acl, "[]");
        EXPECT_EQ(row->disk_partition, kDevice);
        // The identity was sent as volumnId but is not written to the row; on this side it is kept
        // as the binding's prebind_uuid.
        EXPECT_EQ(row->volumn_id, "");
        // Info() names no creator, so this value comes from the signed-in user of the fixture.
        EXPECT_EQ(row->creator, user_->id.toStdString());
        const auto binding = Binding(outcome.texts.value(0));
        ASSERT_TRUE(binding.has_value());
        EXPECT_EQ(binding->prebind_uuid, kIdentity);
    }
    // The raw text: the run time and the expiry are integers, not fractions.
    const QJsonArray requests = Service().requests(kCreatePath);
    ASSERT_FALSE(requests.isEmpty());
    const QString raw =
        requests.last().toObject().value(QStringLiteral("body")).toString().remove(' ');
    EXPECT_TRUE(raw.contains(QStringLiteral("\"expireDate\":1714550400123"))) << raw.toStdString();
}

// A program's files go to the service in the resolver's order, with their real hashes; the
// stored ACL takes the service's code of the first file.
TEST_F(InstanceCreationTest, ProgramFilesAreSentInOrderAndTheFirstCodeIsStored) {
    QTemporaryDir files_dir;
    ASSERT_TRUE(files_dir.isValid());
    instance_apply::WhitelistApplyFilesResult resolved;
    resolved.ok = true;
    // Names, contents and sizes all differ (20 and 3000 bytes), so swapping the two entries or
    // mixing their fields would be noticed.
    const std::vector<std::pair<QString, QByteArray>> contents = {
        {QStringLiteral("tool"), QByteArray("#!/bin/sh\necho tool\n")},
        {QStringLiteral("libz.so.1"), QByteArray(3000, 'z')},
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const QString path = files_dir.filePath(contents[i].first);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents[i].second), contents[i].second.size());
        // The content has to be flushed to disk before the hash tool reads the file by its path.
        file.close();
        InstanceApplyFileInfo entry;
        entry.file_name = contents[i].first;
        entry.file_path = path;
        entry.file_hash = vesta::testing::Sha256SumOfFile(path);
        // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits. This stops the test if the tool
        // returned nothing usable, before an empty hash could be compared with another empty one.
        ASSERT_EQ(entry.file_hash.size(), 64);
        entry.file_size = static_cast<std::uint64_t>(contents[i].second.size());
        // The first file is the program itself. The -1 of the second must not reach the service:
        // its entry is expected to have no isMaster at all.
        entry.is_master = i == 0 ? 1 : -1;
        resolved.files.append(entry);
    }
    fakes_.resolver.result = resolved;
    ArgvWhitelistSpec command_line;
    command_line.argv = QStringList{QStringLiteral("tool"), QStringLiteral("-v")};

    const OperationOutcome outcome =
        Create(Info(), files_dir.filePath(QStringLiteral("tool")), 0, command_line);
    ASSERT_EQ(outcome.signal, QStringLiteral("InstanceCreated")) << outcome.notice.Code();
    // The path and the command line are expected at the resolver just as the caller gave them.
    const auto calls = fakes_.resolver.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program_path, files_dir.filePath(QStringLiteral("tool")));
    ASSERT_TRUE(calls[0].whitelist_spec.has_value());
    EXPECT_TRUE(*calls[0].whitelist_spec == command_line);

    const QJsonArray sent = SentBodies(kCreatePath)
                                .first()
                                .toObject()
                                .value(QStringLiteral("instanceApplyFileList"))
                                .toArray();
    ASSERT_EQ(sent.size(), 2);
    // Compared position by position, which checks the order together with the values.
    for (int i = 0; i < sent.size(); ++i) {
        const QJsonObject file = sent.at(i).toObject();
        const InstanceApplyFileInfo& expected = resolved.files.at(i);
        EXPECT_EQ(file.value(QStringLiteral("fileName")).toString(), expected.file_name);
        EXPECT_EQ(file.value(QStringLiteral("fileHash")).toString(), expected.file_hash);
        EXPECT_EQ(file.value(QStringLiteral("fileSize")).toInteger(),
                  static_cast<qint64>(expected.file_size));
    }
    EXPECT_EQ(sent.at(0).toObject().value(QStringLiteral("isMaster")), QJsonValue(1));
    EXPECT_FALSE(sent.at(1).toObject().contains(QStringLiteral("isMaster")));

    // The service's answer, as the stand-in's state holds it.
    const QString code = outcome.texts.value(0);
    QString first_file_code;
    for (const QJsonValue& record :
         Service().state().value(QStringLiteral("instances")).toArray()) {
        if (record[QLatin1String("instanceCode")].toString() == code) {
            first_file_code =
                record[QLatin1String("_fileList")][0][QLatin1String("fileCode")].toString();
        }
    }
    ASSERT_FALSE(first_file_code.isEmpty());
    const auto row = Row(code);
    ASSERT_TRUE(row.has_value());
    const QList<InstanceApplyFileInfo> acl =
        instance_apply::ParseAclFiles(QString::fromStdString(row->acl));
    ASSERT_EQ(acl.size(), 2);
    // Only the first entry takes a code from the reply. The second keeps an empty one, and the
    // locally known hash, path and command line survive the update.
    EXPECT_EQ(acl[0].file_code, first_file_code);
    EXPECT_EQ(acl[0].file_hash, resolved.files[0].file_hash);
    EXPECT_TRUE(acl[0].argv_spec == resolved.files[0].argv_spec);
    EXPECT_EQ(acl[1].file_code, QString());
    EXPECT_EQ(acl[1].file_path, resolved.files[1].file_path);
}

// Success: the row and its binding move to the service's code with the reply's values; the
// disk is then held by the new instance.
TEST_F(InstanceCreationTest, SuccessMovesRowAndBindingToTheServicesCode) {
    // The reply's createTime has no zone, and this expected value reads it as UTC: 2024-05-01
    // 08:00:00 becomes 1714550400.
    const std::uint64_t may_first =
        QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC).toSecsSinceEpoch();
    // The code and name have blanks around them and the size is a text, so the stored values show
    // trimming and conversion: \" I-NEW \" becomes I-NEW and \"777\" becomes 777.
    ScriptEnvelope(JsonObject(R"({"resultCode":200,"data":{"instanceCode":" I-NEW ",
        "instanceName":" Renamed ","instanceStatus":1,"volumnSize":"777",
        "createTime":"2024-05-01 08:00:00"}})"));
    InstanceInfo info = Info();
    // Chosen to differ from the reply, so that finding may_first and status 1 in the row proves
    // they were overwritten.
    info.created_at = 42;
    info.status = 0;
    const OperationOutcome outcome = Create(info);
    ASSERT_EQ(outcome.signal, QStringLiteral("InstanceCreated")) << outcome.notice.Code();
    EXPECT_EQ(outcome.operation_id, 7u);
    EXPECT_EQ(outcome.texts, QStringList{QStringLiteral("I-NEW")});

    // Together with the single row and single binding counted below, this shows a move: nothing
    // remains under the temporary code.
    EXPECT_FALSE(Row(kTemporaryCode).has_value());
    const auto row = Row(QStringLiteral("I-NEW"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->sync_status, 2u);
    EXPECT_EQ(row->name, "Renamed");
    EXPECT_EQ(row->status, 1u);
    EXPECT_EQ(row->volumn_size, 777u);
    EXPECT_EQ(row->created_at, may_first);
    // The reply says nothing about the device, so the provisioner's value has to survive the
    // update.
    EXPECT_EQ(row->disk_partition, kDevice);
    EXPECT_EQ(Rows().size(), 1u);
    const auto bindings = Bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].instance_code, "I-NEW");
    EXPECT_EQ(bindings[0].prebind_uuid, kIdentity);
    EXPECT_EQ(bindings[0].phase, "prebind_ready");
    EXPECT_TRUE(Failures().empty());

    // A second creation on the same disk meets the first one's binding.
    InstanceInfo second = Info();
    // A different temporary code, so the refusal is due to the disk and not to a repeated code.
    // The notice names I-NEW, the code the binding was moved to.
    second.instance_code = QStringLiteral("TMP_Isecond");
    const OperationOutcome refused = Create(second);
    EXPECT_EQ(refused.notice.Code(), Notification::kCreateInstanceVolumeInUse);
    EXPECT_EQ(refused.notice.Params().value(QStringLiteral("instance")).toString(),
              QStringLiteral("I-NEW"));
}

// Reply values that cannot be used leave the stored ones.
TEST_F(InstanceCreationTest, UnusableReplyValuesKeepTheStoredOnes) {
    // The code is usable, so the creation succeeds; each other value fails in its own way: a blank
    // name, a negative status, and a size and a time that do not parse.
    ScriptEnvelope(JsonObject(R"({"resultCode":200,"data":{"instanceCode":"I-KEEP",
        "instanceName":"   ","instanceStatus":-1,"volumnSize":"big","createTime":"soon"}})"));
    InstanceInfo info = Info();
    // Unusual values, so that keeping them can be told from falling back to zero or to the current
    // time. The size falls back to the one the provisioner reported.
    info.created_at = 42;
    info.status = 5;
    const OperationOutcome outcome = Create(info);
    ASSERT_EQ(outcome.signal, QStringLiteral("InstanceCreated"));
    const auto row = Row(QStringLiteral("I-KEEP"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, "box");
    EXPECT_EQ(row->status, 5u);
    EXPECT_EQ(row->volumn_size, static_cast<std::uint64_t>(kDiskSize));
    EXPECT_EQ(row->created_at, 42u);
}

// A reply without a usable code fails with 133 and leaves the row failed under its temporary
// code, its binding untouched.
TEST_F(InstanceCreationTest, AReplyWithoutACodeMarksTheRowFailed) {
    // Absent, blank, of the wrong type, and no data object at all. The number 12 is not turned
    // into the text \"12\"; it counts as no code.
    const std::vector<const char*> replies = {
        R"({"resultCode":200,"data":{}})",
        R"({"resultCode":200,"data":{"instanceCode":"   "}})",
        R"({"resultCode":200,"data":{"instanceCode":12}})",
        R"({"resultCode":200,"data":null})",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        TearDown();
        SetUp();
        ScriptEnvelope(JsonObject(reply));
        const OperationOutcome outcome = Create(Info());
        EXPECT_EQ(outcome.signal, QStringLiteral("InstanceCreateFailed"));
        EXPECT_EQ(outcome.notice.Code(), Notification::kApiMissingInstanceCode);
        EXPECT_EQ(outcome.texts, QStringList{kTemporaryCode});
        const auto row = Row(kTemporaryCode);
        ASSERT_TRUE(row.has_value());
        // 3 marks a failed registration. The row is kept, not deleted, and its binding stays with
        // it.
        EXPECT_EQ(row->sync_status, 3u);
        const auto binding = Binding(kTemporaryCode);
        ASSERT_TRUE(binding.has_value());
        EXPECT_EQ(binding->phase, "prebind_ready");
        // The request itself succeeded, so there is no failure record, unlike the refused request
        // tested further down.
        EXPECT_TRUE(Failures().empty());
    }
}

// The service's code already has a binding here: the move fails as a whole and the row stays
// registering under the temporary code.
TEST_F(InstanceCreationTest, AServiceCodeThatAlreadyHasABindingIsNotTakenOver) {
    // A binding without a row is enough to block the move. Its identity and volume differ from the
    // target's, so the in-use test lets the creation through to the request.
    SeedBinding("I-TAKEN", "pre-other", "vol-other");
    ScriptEnvelope(JsonObject(R"({"resultCode":200,"data":{"instanceCode":"I-TAKEN"}})"));
    const OperationOutcome outcome = Create(Info());
    EXPECT_EQ(outcome.signal, QStringLiteral("InstanceCreateFailed"));
    EXPECT_EQ(outcome.notice.Code(), Notification::kSaveInstanceVolumeBindingFailed);
    EXPECT_EQ(outcome.texts, QStringList{kTemporaryCode});
    const auto row = Row(kTemporaryCode);
    ASSERT_TRUE(row.has_value());
    // 1 means registering. Unlike a reply without a code, this failure does not mark the row as
    // failed.
    EXPECT_EQ(row->sync_status, 1u);
    // The row must not be moved when its binding cannot follow; otherwise the two would be stored
    // under different codes.
    EXPECT_FALSE(Row(QStringLiteral("I-TAKEN")).has_value());
    const auto own = Binding(kTemporaryCode);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->prebind_uuid, kIdentity);
    const auto taken = Binding(QStringLiteral("I-TAKEN"));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->prebind_uuid, "pre-other");
}

// A refused request marks the row failed and is logged once, with the temporary code.
TEST_F(InstanceCreationTest, AServiceErrorMarksTheRowFailedAndIsLoggedOnce) {
    ScriptEnvelope(JsonObject(R"({"resultCode":500,"resultDesc":"instance refused"})"));
    const OperationOutcome outcome = Create(Info());
    EXPECT_EQ(outcome.signal, QStringLiteral("InstanceCreateFailed"));
    // The exact code belongs to the request layer, so the test asks only that there is a notice at
    // all.
    EXPECT_NE(outcome.notice.Code(), Notification::kEmptyNotification);
    EXPECT_EQ(outcome.texts, QStringList{kTemporaryCode});
    const auto row = Row(kTemporaryCode);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->sync_status, 3u);
    const auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Field(QStringLiteral("temporary_instance_code")).toString(),
              kTemporaryCode);
    EXPECT_EQ(failures[0].Field(QStringLiteral("operation")).toString(),
              QStringLiteral("CreateInstance"));
}

// Local writes refused after the row was saved: each failure leaves the row where the operation
// got to, and only failed markings and the request's own failure are logged.
TEST_F(InstanceCreationTest, RefusedLocalWritesAfterTheSave) {
    struct Case {
        const char* label;
        // Inserted into the trigger's WHEN clause, so it selects one write by the values being
        // stored and lets the earlier writes of the same row pass.
        const char* refuse_when;              // condition on NEW of an insert into "instance"
        // Null means that nothing is scripted, and also that no request is expected.
        const char* reply;                    // scripted envelope
        Notification::NotificationCode code;  // kEmptyNotification: the request's own failure
        // \"TMP\" stands for kTemporaryCode, which is a QString and cannot be stored in this
        // field; the loop translates it.
        const char* row_code;
        // The last state that could be written: 0 saved, 1 registering, 2 registered. With the
        // write of 3 refused, for example, the row is still at 1.
        std::uint32_t sync_status;
        std::vector<QString> phases;  // of the failure records, in order ("" for none)
    };
    const char* const with_file =
        R"({"resultCode":200,"data":{"instanceCode":"I-ACL","fileList":[{"fileCode":" FX1 "}]}})";
    // The cases stop at successive writes. Refusing state 1 prevents the request. Refusing the ACL
    // comes after the move, so the row is already I-ACL with state 2 and fails only on the file
    // code. Refusing state 3 leaves the row registering and adds a failure record, which for a
    // refused request comes before the request's own.
    const std::vector<Case> cases = {
        {"marking as registering",
         "NEW.sync_status = 1",
         nullptr,
         Notification::kSaveInstanceFailed,
         "TMP",
         0,
         {}},
        {"the ACL with the service's file code",
         "NEW.acl LIKE '%FX1%'",
         with_file,
         Notification::kSaveInstanceFailed,
         "I-ACL",
         2,
         {}},
        {"marking failed after a reply without a code",
         "NEW.sync_status = 3",
         R"({"resultCode":200,"data":{}})",
         Notification::kApiMissingInstanceCode,
         "TMP",
         1,
         {QStringLiteral("mark-failed-missing-code")}},
        {"marking failed after a refused request",
         "NEW.sync_status = 3",
         R"({"resultCode":500,"resultDesc":"refused"})",
         Notification::kEmptyNotification,
         "TMP",
         1,
         {QStringLiteral("mark-failed-api-error"), QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // Installed after SetUp(), as the table has to exist. RAISE(ABORT) makes the matching
        // insert fail with an error and undoes that one statement, so the operation sees an
        // ordinary failed write.
        ASSERT_TRUE(Db()->Execute(std::string("CREATE TRIGGER refuse_case BEFORE INSERT ON "
                                              "instance WHEN ") +
                                  c.refuse_when +
                                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        if (c.reply != nullptr) {
            ScriptEnvelope(JsonObject(c.reply));
        }
        // The records are compared from this point on, so any already present do not count.
        const std::size_t failures_before = Failures().size();
        // The program is needed to give the row an ACL. No resolver result is set in this test;
        // the fake's own answer supplies the single file checked below.
        const OperationOutcome outcome = Create(Info(), QStringLiteral("/opt/app/bin/tool"));
        EXPECT_EQ(outcome.signal, QStringLiteral("InstanceCreateFailed"));
        EXPECT_EQ(outcome.texts, QStringList{kTemporaryCode});
        if (c.code != Notification::kEmptyNotification) {
            EXPECT_EQ(outcome.notice.Code(), c.code);
        } else {
            EXPECT_NE(outcome.notice.Code(), Notification::kEmptyNotification);
        }
        EXPECT_EQ(SentBodies(kCreatePath).size(), c.reply != nullptr ? 1 : 0);

        const QString code = QString::fromLatin1(c.row_code) == QStringLiteral("TMP")
                                 ? kTemporaryCode
                                 : QString::fromLatin1(c.row_code);
        EXPECT_EQ(Rows().size(), 1u);
        const auto row = Row(code);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->sync_status, c.sync_status);
        const QList<InstanceApplyFileInfo> acl =
            instance_apply::ParseAclFiles(QString::fromStdString(row->acl));
        ASSERT_EQ(acl.size(), 1);
        // Holds for all cases: either no file code was received, or the write that would have
        // stored FX1 was the refused one.
        EXPECT_EQ(acl[0].file_code, QString());
        const auto binding = Binding(code);
        ASSERT_TRUE(binding.has_value());
        EXPECT_EQ(binding->phase, "prebind_ready");

        const auto failures = Failures();
        ASSERT_EQ(failures.size() - failures_before, c.phases.size());
        for (std::size_t i = 0; i < c.phases.size(); ++i) {
            const auto& record = failures[failures_before + i];
            // A record without a phase gives an empty text, which equals the QString() listed for
            // the request's own failure.
            EXPECT_EQ(record.Field(QStringLiteral("phase")).toString(), c.phases[i]);
            EXPECT_EQ(record.Field(QStringLiteral("temporary_instance_code")).toString(),
                      kTemporaryCode);
        }
    }
}

// The record functions on their own: normalisation and the row built from a record.
TEST(InstanceCreationRecords, NormalisationTrimsTheTextsAndTheFileNamesOnly) {
    InstanceInfo info;
    info.instance_code = QStringLiteral(" TMP_I1 ");
    info.domain_code = QStringLiteral(" D1 ");
    info.name = QStringLiteral(" box ");
    info.volumn_id = QStringLiteral(" v ");
    info.disk_partition = QStringLiteral(" /dev/sdb1 ");
    info.creator = QStringLiteral(" u1 ");
    info.total_run_time = 9;
    InstanceApplyFileInfo file;
    file.file_name = QStringLiteral(" a ");
    file.file_hash = QStringLiteral(" h ");
    file.file_path = QStringLiteral(" /p ");
    // Two entries, with the second one checked, so that trimming just the first file would not
    // pass.
    info.acl_files = {file, file};
    const InstanceInfo out = NormalizeInstanceInfo(info);
    EXPECT_EQ(out.instance_code, QStringLiteral("TMP_I1"));
    EXPECT_EQ(out.domain_code, QStringLiteral("D1"));
    EXPECT_EQ(out.name, QStringLiteral("box"));
    EXPECT_EQ(out.volumn_id, QStringLiteral("v"));
    EXPECT_EQ(out.disk_partition, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(out.creator, QStringLiteral("u1"));
    EXPECT_EQ(out.total_run_time, 9);
    ASSERT_EQ(out.acl_files.size(), 2);
    EXPECT_EQ(out.acl_files[1].file_name, QStringLiteral("a"));
    EXPECT_EQ(out.acl_files[1].file_hash, QStringLiteral("h"));
    // The path keeps its blanks, because they can be a real part of a file name and trimming would
    // then point to another file.
    EXPECT_EQ(out.acl_files[1].file_path, QStringLiteral(" /p "));

    // With created_at unset the row takes the current time. Reading the clock on both sides gives
    // a range that holds even if a second passes in between.
    const std::uint64_t before = CurrentTimestamp();
    const db::Instance row = InstanceRecordFromInfo(out);
    EXPECT_GE(row.created_at, before);
    EXPECT_LE(row.created_at, CurrentTimestamp());
    // The record's volume id stays empty although the normalised info has \"v\".
    EXPECT_EQ(row.volumn_id, "");
    EXPECT_EQ(row.read_status, 0u);
    // A creation time that is already set is kept, not replaced by the clock.
    info.created_at = 42;
    EXPECT_EQ(InstanceRecordFromInfo(info).created_at, 42u);
}

}  // namespace
}  // namespace vesta::test
