// The instance applies of OpTask (whitelist and export) on a real engine thread over an encrypted
// temporary database, against the service stand-in and the storage fakes: what is refused before
// anything is sent, what is sent, how the reply is read, what is recorded (the audit row and the
// access-control list), the export's root containment over real folders and links, and the
// failure record of a refused request.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "core/audit/AuditFileList.h"
#include "core/ops/InstanceApplies_p.h"
#include "core/ops/OperationRecords.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/Sha256Tool.h"
#include "tests/core/storage/fakes/StorageFakes.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

// Used both to script the reply and to read back what was sent, so the two must name the same
// endpoint.
const QString kCreate = QStringLiteral("/api/instanceApply/create");
const QString kInstance = QStringLiteral("I-apply");
// Links the two halves of the set-up: SeedInstance stores it as the instance's partition, and the
// storage fake maps it to the root folder. If they differed, no root would be found for the
// instance.
const std::string kDisk = "/dev/fake-instance-disk";

// Each test seeds an instance, sets what the fakes answer, starts an apply through Whitelist() or
// Export(), and then reads the outcome, the sent bodies and the database rows. The tables in the
// loops rebuild the fixture for each row, so the state kept here must survive a repeated SetUp().
class InstanceAppliesTest : public OperationFixture {
public:
    // The strings given here are what the tests compare with `outcome.signal`, so they must match
    // the signal names used there. The failure recorders also keep the notice.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::AddWhitelistToInstanceSuccess, &receiver_,
                         Record<QString, QString>("AddWhitelistToInstanceSuccess"));
        QObject::connect(task_, &OpTask::AddWhitelistToInstanceFailed, &receiver_,
                         RecordFailure<QString, QString>("AddWhitelistToInstanceFailed"));
        QObject::connect(task_, &OpTask::ExportFileFromInstanceSuccess, &receiver_,
                         Record<QString, QString>("ExportFileFromInstanceSuccess"));
        QObject::connect(task_, &OpTask::ExportFileFromInstanceFailed, &receiver_,
                         RecordFailure<QString, QString>("ExportFileFromInstanceFailed"));
    }

    // The fakes are made before the base fixture starts and dropped after it has ended, so the
    // operations it runs find them in place throughout.
    void SetUp() override {
        fakes_ = std::make_unique<fakes::StorageFakes>();
        OperationFixture::SetUp();
        // A fatal assertion in the base SetUp() returns only from that function; without this
        // check the set-up would carry on with a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        // The folder belongs to the fixture object and not to SetUp(), so files and links made by
        // one table row are still there for the next row of the same test.
        ASSERT_TRUE(files_.isValid());
        root_ = files_.filePath(QStringLiteral("inst"));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/data")));
        fakes_->platform.disk_roots[kDisk] = Utf8(root_);
        // The temporary folder may itself lie behind a link, so the root needs its canonical form
        // too; the containment check compares canonical paths.
        Resolvable(root_);
        // The content is 20 bytes long (10 for each line), the size that
        // ResolveProgramAndLibrary() reports and the audit checks expect. Change them together.
        program_ = Write(QStringLiteral("bin/tool"), "#!/bin/sh\necho tool\n");
    }
    // Also runs after a test has already dropped the fakes; resetting an empty pointer does
    // nothing.
    void TearDown() override {
        OperationFixture::TearDown();
        fakes_.reset();
    }

    // A file of the test's folder (parent folders made).
    QString Write(const QString& name, const QByteArray& content) {
        const QString path = files_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(coffrel::test::WriteFile(path, content)) << path.toStdString();
        return path;
    }
    // The storage fake resolves `path` to its canonical form, as the platform would.
    void Resolvable(const QString& path) {
        // The canonical path is empty for a file that does not exist, so the file or link must be
        // made first. For a link it is the target, which is how the fake comes to resolve a link
        // to where it leads.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        ASSERT_FALSE(canonical.isEmpty()) << path.toStdString();
        fakes_->platform.real_paths[Utf8(path)] = Utf8(canonical);
    }

    // Stores the instance row that the applies look up. By default it has an empty list and no
    // creator. A test may call it again for the same code to put another list in place of the
    // first.
    void SeedInstance(const QString& acl = QString(), const QString& creator = QString()) {
        db::Instance row;
        row.instance_code = Utf8(kInstance);
        row.domain_code = "D-apply";
        row.creator = Utf8(creator);
        row.status = 3;
        row.sync_status = 2;
        row.disk_partition = kDisk;
        row.acl = Utf8(acl);
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
    }
    QList<InstanceApplyFileInfo> Acl() {
        // Read from the database on each call, so it shows what was saved. A missing row fails the
        // test here, so the empty list returned for it cannot pass for a real empty list.
        const auto row = ReadInstanceByCode(Db(), kInstance, nullptr);
        EXPECT_TRUE(row);
        return row ? instance_apply::ParseAclFiles(QString::fromStdString(row->acl))
                   : QList<InstanceApplyFileInfo>();
    }
    std::vector<db::Audit> Audits() {
        // As in Acl(), a failed read is reported here, and the empty result does not hide it.
        auto rows = Db()->GetAllObjects<db::Audit>(db::kAuditTable);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<db::Audit>();
    }
    // The one stored file object of the one audit row.
    QJsonObject StoredFile() {
        // With no row or no file this fails the counts and returns an empty object, since the
        // first element of an empty QJsonArray is undefined; the caller's checks then fail in turn
        // without a crash.
        const std::vector<db::Audit> rows = Audits();
        EXPECT_EQ(rows.size(), 1u);
        const QJsonArray files =
            rows.empty() ? QJsonArray() : audit::ParseAuditFileList(rows.front().file_paths);
        EXPECT_EQ(files.size(), 1);
        return files.first().toObject();
    }
    // The next reply of the create endpoint is this envelope.
    void ScriptCreateReply(const QJsonObject& envelope) {
        // The script holds for one reply, so it must be set just before the request it is meant
        // for; in a loop each round needs its own.
        ASSERT_TRUE(Service().script(QJsonObject{{QStringLiteral("path"), kCreate},
                                                 {QStringLiteral("times"), 1},
                                                 {QStringLiteral("envelope"), envelope}}));
    }
    // A whitelist resolution of the program and one library it needs.
    void ResolveProgramAndLibrary() {
        // Both files go into the request, but only the program, marked with `is_master` 1, reaches
        // the audit row and the access-control list. The program's hash is taken from the real
        // file; the library's path, hash and size are made up, as the resolver's result is simply
        // replaced.
        instance_apply::WhitelistApplyFilesResult result;
        result.ok = true;
        InstanceApplyFileInfo program;
        program.file_name = QStringLiteral("tool");
        program.file_path = program_;
        program.file_hash = testing::Sha256SumOfFile(program_);
        program.file_size = 20;
        program.is_master = 1;
        InstanceApplyFileInfo library;
        library.file_name = QStringLiteral("libx.so");
        library.file_path = QStringLiteral("/usr/lib/libx.so");
        library.file_hash = QString(64, QLatin1Char('b'));
        library.file_size = 7;
        library.is_master = 0;
        result.files = {program, library};
        fakes_->resolver.result = result;
    }

    OperationOutcome Whitelist(const QString& code, const QString& path, qint64 expire = 0,
                               const ArgvWhitelistSpec& command_line = {},
                               const QString& reason = {}) {
        // Operation id 7 comes back in the outcome and is checked there; Export() uses 8, so a
        // mixed-up id would show.
        return Run([&](OpTask* t) {
            t->AddWhitelistToInstance(code, path, expire, command_line, reason, 7);
        });
    }
    OperationOutcome Export(const QString& code, const QString& path) {
        return Run([&](OpTask* t) { t->ExportFileFromInstance(code, path, 8); });
    }

    // Held by pointer so that a test can drop the fakes midway and meet the built-in behaviour.
    std::unique_ptr<fakes::StorageFakes> fakes_;
    QTemporaryDir files_;
    QString root_;
    QString program_;
};

// Every refusal before the request: its notice, nothing sent, nothing written, nothing logged.
TEST_F(InstanceAppliesTest, WhitelistRefusalsSendNothing) {
    // `arrange` gets the fixture because it runs inside the loop, after the rebuild; a null one
    // means that the seeded instance is enough.
    struct Case {
        const char* label;
        std::function<void(InstanceAppliesTest&)> arrange;
        QString code;
        bool blank_path;
        Notification::NotificationCode expected;
    };
    const std::vector<Case> cases = {
        {"blank instance code", nullptr, QStringLiteral("  "), false,
         Notification::kAddInstanceApplyEmptyInstanceCode},
        {"blank path", nullptr, kInstance, true, Notification::kAddInstanceApplyEmptyFilePath},
        {"unknown instance", nullptr, QStringLiteral("I-none"), false,
         Notification::kInstanceNotFound},
        {"resolution refused",
         [](InstanceAppliesTest& t) {
             // The resolver's own notice must reach the caller with its code intact, not replaced
             // by a general one.
             instance_apply::WhitelistApplyFilesResult refused;
             refused.notification =
                 Notification(Notification::kInstanceApplyFileNotFound, Notification::kError,
                              {{QStringLiteral("path"), t.program_}});
             t.fakes_->resolver.result = refused;
         },
         kInstance, false, Notification::kInstanceApplyFileNotFound},
        {"built-in resolver", [](InstanceAppliesTest& t) { t.fakes_.reset(); }, kInstance, false,
         Notification::kInstanceApplyPlatformUnsupported},
        {"same path, same command-line hash",
         [](InstanceAppliesTest& t) {
             // The entry has no command line, and neither has the apply made below, so path and
             // command-line hash are both equal and the program counts as already listed.
             InstanceApplyFileInfo entry;
             entry.file_path = t.program_;
             entry.file_code = QStringLiteral("FC-old");
             entry.is_master = 1;
             t.SeedInstance(instance_apply::BuildAclJson({entry}));
         },
         kInstance, false, Notification::kAddWhitelistAlreadyExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // GoogleTest has already run SetUp() once and will run TearDown() after the body, so
        // tearing down first keeps the calls paired. Each row then starts with an empty database,
        // log and list of sent bodies.
        TearDown();
        SetUp();
        SeedInstance();
        // Runs after the default seeding, so that it can replace the instance row or drop the
        // fakes.
        if (c.arrange) {
            c.arrange(*this);
        }
        // The leading blank is there to be trimmed; the outcome must carry the path without it.
        const OperationOutcome outcome = Whitelist(
            c.code, c.blank_path ? QStringLiteral("   ") : QStringLiteral(" ") + program_);
        EXPECT_EQ(outcome.signal, "AddWhitelistToInstanceFailed");
        EXPECT_EQ(outcome.operation_id, 7u);
        EXPECT_EQ(outcome.notice.Code(), c.expected);
        EXPECT_EQ(outcome.notice.Type(), Notification::kError);
        EXPECT_EQ(outcome.texts.value(1), c.blank_path ? QString() : program_);  // trimmed
        // A refusal at this stage also leaves no failure record. That record is kept for requests
        // the service turned down, as RequestFailureIsLoggedOnceUnderTheOperationsName shows.
        EXPECT_TRUE(SentBodies(kCreate).isEmpty());
        EXPECT_TRUE(Audits().empty());
        EXPECT_TRUE(Failures().empty());
    }
}

// The program is already whitelisted without a command line; bound to one it is another entry.
TEST_F(InstanceAppliesTest, SameProgramWithAnotherCommandLinePasses) {
    // An entry for the same path but with no command line, hence with another command-line hash
    // than the apply below. The duplicate test takes path and hash together, so this one does not
    // block it.
    InstanceApplyFileInfo plain;
    plain.file_path = program_;
    plain.file_code = QStringLiteral("FC-plain");
    plain.is_master = 1;
    SeedInstance(instance_apply::BuildAclJson({plain}));
    ArgvWhitelistSpec command_line;
    command_line.argv = QStringList{program_, QStringLiteral("--quiet")};
    const OperationOutcome outcome = Whitelist(kInstance, program_, 0, command_line);
    ASSERT_EQ(outcome.signal, "AddWhitelistToInstanceSuccess")
        << outcome.notice.DefaultText().toStdString();
    const QList<InstanceApplyFileInfo> acl = Acl();
    ASSERT_EQ(acl.size(), 2);
    // Compared as a whole: adding an entry must not change any field of the one already there, nor
    // its place in the list.
    EXPECT_EQ(acl.at(0), plain);
    EXPECT_EQ(acl.at(1).argv_spec.argv, command_line.argv);
    // The expected hash comes from the same function that the duplicate test depends on, so this
    // shows that the entry is stored under the right key, not what the hash value should be.
    EXPECT_EQ(acl.at(1).argv_spec_hash, instance_apply::ArgvSpecHash(program_, command_line, {}));
    EXPECT_FALSE(acl.at(1).file_code.isEmpty());
    // The command line stays local: not in the request, in the stored apply.
    const QJsonObject sent = SentBodies(kCreate).first().toObject();
    // Searches the text of the whole body, so the argument would be found under whatever key it
    // was sent.
    EXPECT_FALSE(QJsonDocument(sent).toJson().contains("quiet"));
    EXPECT_EQ(StoredFile().value(QStringLiteral("argv_spec")).toObject().value("argv").toArray(),
              QJsonArray({program_, QStringLiteral("--quiet")}));
}

// What a whitelist apply sends and records, over the reason and expiry rules.
TEST_F(InstanceAppliesTest, WhitelistBodyAndRecord) {
    // Two rules meet in this table. The reason is trimmed, and a blank one is replaced by the
    // default text. An expiry of 0 or below is left out of the body, while 1 and above is sent as
    // given.
    struct Case {
        const char* label;
        QString reason;
        qint64 expire;
        QString sent_reason;
        QJsonValue sent_expire;  // undefined: absent
    };
    // The last expiry does not fit in 32 bits, so it also shows that the value is not narrowed on
    // its way into the body.
    const std::vector<Case> cases = {
        {"blank reason, no expiry", QStringLiteral("  "), 0, QStringLiteral("apply app whitelist"),
         QJsonValue::Undefined},
        {"own reason, negative expiry", QStringLiteral(" nightly job "), -5,
         QStringLiteral("nightly job"), QJsonValue::Undefined},
        {"expiry of 1", QString(), 1, QStringLiteral("apply app whitelist"), QJsonValue(1)},
        {"an expiry date", QStringLiteral("r"), 1893456000000, QStringLiteral("r"),
         QJsonValue(static_cast<qint64>(1893456000000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // An unrelated entry, to show that the apply adds to the list and does not replace it. The
        // seeded creator differs from the signed-in user, so the applicant check below can tell
        // which of the two was taken.
        InstanceApplyFileInfo existing;
        existing.file_path = QStringLiteral("/usr/bin/other");
        existing.file_code = QStringLiteral("FC-other");
        SeedInstance(instance_apply::BuildAclJson({existing}), QStringLiteral("u-creator"));
        ResolveProgramAndLibrary();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const OperationOutcome outcome =
            Whitelist(QStringLiteral(" ") + kInstance, program_, c.expire, {}, c.reason);
        ASSERT_EQ(outcome.signal, "AddWhitelistToInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
        // The instance code was given with a leading blank and must come back trimmed, as the path
        // does.
        EXPECT_EQ(outcome.texts, (QStringList{kInstance, program_}));

        const QJsonArray bodies = SentBodies(kCreate);
        ASSERT_EQ(bodies.size(), 1);
        const QJsonObject body = bodies.first().toObject();
        // Comparing with a QJsonValue checks the type as well: the text "1" would not equal the
        // number 1.
        EXPECT_EQ(body.value("applyType"), QJsonValue(1));
        EXPECT_EQ(body.value("applyReason").toString(), c.sent_reason);
        EXPECT_EQ(body.value("instanceCode").toString(), kInstance);
        // Reading a missing key gives an undefined value, which is not equal to null, so an expiry
        // sent as null would fail the rows that want it absent.
        EXPECT_EQ(body.value("expireDate"), c.sent_expire);
        const QString hash = testing::Sha256SumOfFile(program_);
        // The order and the exact keys count here. The local paths are not among them: the service
        // gets names, hashes, sizes and master flags only.
        EXPECT_EQ(
            body.value("instanceApplyFileList").toArray(),
            QJsonArray(
                {QJsonObject{
                     {"fileName", "tool"}, {"fileHash", hash}, {"fileSize", 20}, {"isMaster", 1}},
                 QJsonObject{{"fileName", "libx.so"},
                             {"fileHash", QString(64, QLatin1Char('b'))},
                             {"fileSize", 7},
                             {"isMaster", 0}}}));

        // The stand-in's codes and time come back into the audit row and the list.
        const std::vector<db::Audit> rows = Audits();
        // One row for the whole apply although two files were sent. The row describes the program
        // alone: a count of 1 and a size of 20, not 27 with the library's 7 bytes.
        ASSERT_EQ(rows.size(), 1u);
        const db::Audit& row = rows.front();
        const QJsonObject stored = StoredFile();
        const QString file_code = stored.value("file_code").toString();
        EXPECT_TRUE(file_code.startsWith("FC")) << file_code.toStdString();
        EXPECT_TRUE(QString::fromStdString(row.apply_code).startsWith("AP"));
        EXPECT_EQ(row.apply_type, 1u);
        EXPECT_EQ(row.instance_code, Utf8(kInstance));
        EXPECT_EQ(row.domain_code, "D-apply");
        // The session's user comes before the instance's creator, which was seeded as "u-creator".
        EXPECT_EQ(row.applicant, Utf8(user_->id));
        EXPECT_EQ(row.file_count, 1u);
        EXPECT_EQ(row.total_file_size, 20u);
        EXPECT_EQ(row.status, 0u);
        EXPECT_EQ(row.sync_status, 2u);
        EXPECT_EQ(row.read_status, 0u);
        EXPECT_EQ(row.reason, Utf8(c.sent_reason));
        // "yyyy-MM-dd HH:mm:ss" of the stand-in's clock, in whole seconds.
        EXPECT_GE(static_cast<qint64>(row.apply_time), before - 5);
        EXPECT_LE(static_cast<qint64>(row.apply_time), QDateTime::currentSecsSinceEpoch() + 5);
        // The whole object is compared, so it also shows that no `argv_spec` key is stored when
        // the apply has no command line.
        EXPECT_EQ(stored, (QJsonObject{{"file_code", file_code},
                                       {"file_name", "tool"},
                                       {"file_path", program_},
                                       {"file_hash", hash},
                                       {"file_size", 20},
                                       {"is_master", 1},
                                       {"status", 0},
                                       {"is_approved", 0}}));
        const QList<InstanceApplyFileInfo> acl = Acl();
        // The earlier entry and the program; the library was sent to the service but gets no entry
        // of its own.
        ASSERT_EQ(acl.size(), 2);
        EXPECT_EQ(acl.at(0), existing);
        EXPECT_EQ(acl.at(1).file_code, file_code);
        EXPECT_EQ(acl.at(1).file_path, program_);
        EXPECT_EQ(acl.at(1).file_hash, hash);
        EXPECT_TRUE(Failures().empty());
    }
}

// The reply as the service may send it: what fails with 134 writes nothing; an empty file list
// and a missing or unreadable time still record the apply.
TEST_F(InstanceAppliesTest, ReplyRules) {
    struct Case {
        const char* label;
        const char* envelope;
        Notification::NotificationCode failure;  // kEmptyNotification: success
        QString file_code;
        qint64 apply_time;  // -1: the current time
    };
    // The apply code is trimmed before it is tested: "  " counts as missing, and " A-1 " is
    // recorded as "A-1". Only the first file code is used, so "F-10" appears nowhere. The time
    // 2030-01-01 00:00:00 must give 1893456000, which is that moment in UTC, so the text is not to
    // be read in another zone.
    const std::vector<Case> cases = {
        {"no data", R"({"resultCode":200,"omit":["data"]})", Notification::kApiMissingApplyCode,
         QString(), 0},
        {"null data", R"({"resultCode":200,"data":null})", Notification::kApiMissingApplyCode,
         QString(), 0},
        {"blank code",
         R"({"resultCode":200,"data":{"applyCode":"  ","fileList":[{"fileCode":"F"}]}})",
         Notification::kApiMissingApplyCode, QString(), 0},
        {"empty file list, no time",
         R"({"resultCode":200,"data":{"applyCode":" A-1 ","fileList":[]}})",
         Notification::kEmptyNotification, QString(), -1},
        {"no file list, unreadable time",
         R"({"resultCode":200,"data":{"applyCode":"A-1","applyTime":"yesterday"}})",
         Notification::kEmptyNotification, QString(), -1},
        {"first file code trimmed, time read",
         R"({"resultCode":200,"data":{"applyCode":"A-1","applyTime":"2030-01-01 00:00:00",
            "fileList":[{"fileCode":" F-9 "},{"fileCode":"F-10"}]}})",
         Notification::kEmptyNotification, QStringLiteral("F-9"), 1893456000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // The instance starts with an empty list, so whatever is found in it later came from this
        // reply.
        SeedInstance();
        ScriptCreateReply(JsonObject(c.envelope));
        // Taken on both sides of the call, because a reply without a usable time is stamped with
        // the current one. The stamp must fall between the two, ends included.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const OperationOutcome outcome = Whitelist(kInstance, program_);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        if (c.failure != Notification::kEmptyNotification) {
            EXPECT_EQ(outcome.signal, "AddWhitelistToInstanceFailed");
            EXPECT_EQ(outcome.notice.Code(), c.failure);
            EXPECT_TRUE(Audits().empty());
            EXPECT_TRUE(Acl().isEmpty());
            // The service did accept the request, so a reply without an apply code reaches the
            // caller as a notice but is not logged as a failed request.
            EXPECT_TRUE(Failures().empty());
            continue;
        }
        ASSERT_EQ(outcome.signal, "AddWhitelistToInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
        const std::vector<db::Audit> rows = Audits();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().apply_code, "A-1");
        if (c.apply_time < 0) {
            EXPECT_GE(static_cast<qint64>(rows.front().apply_time), before);
            EXPECT_LE(static_cast<qint64>(rows.front().apply_time), after);
        } else {
            EXPECT_EQ(static_cast<qint64>(rows.front().apply_time), c.apply_time);
        }
        EXPECT_EQ(StoredFile().value("file_code").toString(), c.file_code);
        ASSERT_EQ(Acl().size(), 1);
        // An entry is listed even when the reply gave no file code; its code is then empty, in the
        // list as in the audit row.
        EXPECT_EQ(Acl().first().file_code, c.file_code);
    }
}

// The applicant is the session's user; without one, the instance's creator.
TEST(InstanceApplyAudit, ApplicantAndMasterFlag) {
    // BuildApplyAudit() works from its input alone, so this test needs no engine, database or
    // service.
    instance_applies::ApplyAuditInput input;
    input.apply_type = instance_applies::kExportApply;
    input.apply_code = QStringLiteral("A");
    input.instance.creator = " u-creator ";
    input.file.file_name = QStringLiteral("a.txt");
    input.file.file_size = 3;
    // A user id of blanks counts as none, so the creator is taken, and it is trimmed as well.
    input.session_user_id = QStringLiteral("  ");
    db::Audit row = instance_applies::BuildApplyAudit(input);
    EXPECT_EQ(row.applicant, "u-creator");
    const QJsonObject file = audit::ParseAuditFileList(row.file_paths).first().toObject();
    // An export has no master file: the flag was not set in the input and is stored as -1, in
    // contrast to the 1 of a whitelisted program.
    EXPECT_EQ(file.value("is_master"), QJsonValue(-1));
    EXPECT_FALSE(file.contains("argv_spec"));
    input.session_user_id = QStringLiteral(" u-me ");
    EXPECT_EQ(instance_applies::BuildApplyAudit(input).applicant, "u-me");
    // Only type 1 has a reason text of its own; every other value tried here, the unused 0
    // included, gives "none".
    EXPECT_EQ(instance_applies::DefaultApplyReason(1), "apply app whitelist");
    EXPECT_EQ(instance_applies::DefaultApplyReason(2), "none");
    EXPECT_EQ(instance_applies::DefaultApplyReason(0), "none");
}

// The containment rule on canonical byte strings.
TEST(InstanceApplyRoot, PathInsideRoot) {
    // A path is inside when it equals the root or goes on with a slash after it.
    // "/mnt/instance2/a.txt" begins with "/mnt/inst", but the next byte is "a", so it is outside.
    // The root "/" already ends in a slash and must still hold "/etc/passwd". An empty root or an
    // empty path is never inside.
    const struct {
        const char* root;
        const char* path;
        bool inside;
    } rows[] = {
        {"/mnt/inst", "/mnt/inst/data/a.txt", true},
        {"/mnt/inst", "/mnt/inst", true},
        {"/mnt/inst", "/mnt/instance2/a.txt", false},
        {"/mnt/inst", "/mnt/other/a.txt", false},
        {"/mnt/inst", "/mnt", false},
        {"/", "/etc/passwd", true},
        {"/", "/", true},
        {"/", "relative", false},
        {"", "/mnt/inst/a", false},
        {"/mnt/inst", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(instance_applies::PathInsideRoot(row.root, row.path), row.inside)
            << row.root << " " << row.path;
    }
}

// The export over real folders: only what resolves inside the instance root is filed, and what
// is checked is what is hashed and recorded.
TEST_F(InstanceAppliesTest, ExportRootCheck) {
    // Besides the empty value, `root` takes two markers that the loop below translates: "/" makes
    // the whole file system the instance root, and "-" removes the disk's root altogether.
    struct Case {
        const char* label;
        QString code;
        QString root;  // empty: the instance root
        // A function and not a string, because the files, the links and the fakes' entries can
        // only be made once the row's fixture stands. It returns the path the user would give.
        std::function<QString(InstanceAppliesTest&)> path;
        Notification::NotificationCode failure;  // kEmptyNotification: filed
        QString recorded;                        // the path recorded when filed
    };
    // The link case below uses this too, to make its target, so both cases expect the same
    // recorded file.
    const auto inside = [](InstanceAppliesTest& t) {
        const QString path = t.Write(QStringLiteral("inst/data/a.txt"), "exported bytes\n");
        t.Resolvable(path);
        return path;
    };
    const auto outside = [](const char* name) {
        // `name` is captured by value. It points to a string literal, so it stays valid after the
        // outer call has returned.
        return [name](InstanceAppliesTest& t) {
            const QString path = t.Write(QString::fromLatin1(name), "not yours\n");
            t.Resolvable(path);
            return path;
        };
    };
    const std::vector<Case> cases = {
        {"a file inside the root",
         kInstance,
         {},
         inside,
         Notification::kEmptyNotification,
         QStringLiteral("inst/data/a.txt")},
        {"a sibling sharing the root's prefix",
         kInstance,
         {},
         outside("instance2/a.txt"),
         Notification::kExportPathOutsideInstance,
         QString()},
        {"another folder",
         kInstance,
         {},
         outside("other/a.txt"),
         Notification::kExportPathOutsideInstance,
         QString()},
        {"the root itself",
         kInstance,
         {},
         [](InstanceAppliesTest& t) {
             // The root passes the containment rule, being equal to itself, and is refused only
             // later because it is a folder; hence the invalid file notice and not the one for an
             // outside path.
             t.Resolvable(t.root_);
             return t.root_;
         },
         Notification::kAddInstanceApplyInvalidFile,
         QString()},
        {"root /", kInstance, QStringLiteral("/"), outside("other/a.txt"),
         Notification::kEmptyNotification, QStringLiteral("other/a.txt")},
        {"a link inside the root to a file outside",
         kInstance,
         {},
         [](InstanceAppliesTest& t) {
             // The link's own path lies under the root, so a check of the path as given would let
             // it through. The check has to look at the target, which is in another folder.
             const QString target = t.Write(QStringLiteral("other/secret"), "secret\n");
             const QString link = t.root_ + QStringLiteral("/data/link");
             // Making a link fails when the name is taken, and the folder lasts for the whole
             // test, so each link name can be used by one row only.
             EXPECT_TRUE(QFile::link(target, link));
             t.Resolvable(link);
             return link;
         },
         Notification::kExportPathOutsideInstance,
         QString()},
        {"a link inside the root to a file inside",
         kInstance,
         {},
         [&inside](InstanceAppliesTest& t) {
             // Filed under the target's path and name: the record and the request say "a.txt", not
             // "latest".
             const QString target = inside(t);
             const QString link = t.root_ + QStringLiteral("/latest");
             EXPECT_TRUE(QFile::link(target, link));
             t.Resolvable(link);
             return link;
         },
         Notification::kEmptyNotification,
         QStringLiteral("inst/data/a.txt")},
        {"a path that does not resolve",
         kInstance,
         {},
         [](InstanceAppliesTest& t) { return t.root_ + QStringLiteral("/data/missing.txt"); },
         Notification::kExportPathOutsideInstance,
         QString()},
        {"an instance missing locally",
         QStringLiteral("I-none"),
         {},
         inside,
         Notification::kInstanceNotFound,
         QString()},
        {"a blank path",
         kInstance,
         {},
         [](InstanceAppliesTest&) { return QString(); },
         Notification::kAddInstanceApplyEmptyFilePath,
         QString()},
        {"a disk without a root", kInstance, QStringLiteral("-"), inside,
         Notification::kStoragePlatformUnsupported, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        SeedInstance();
        // SetUp() registers only the ordinary root with the fake, so "/" needs both a disk entry
        // and a resolved form here.
        if (c.root == QStringLiteral("/")) {
            fakes_->platform.disk_roots[kDisk] = "/";
            fakes_->platform.real_paths["/"] = "/";
        } else if (c.root == QStringLiteral("-")) {
            // With no root known for the disk there is nothing to check the path against, so even
            // a file inside the folder is refused.
            fakes_->platform.disk_roots.clear();
        }
        // Must come after the rebuild, which makes new fakes, and before the export, which looks
        // the path up in them.
        const QString path = c.path(*this);
        const OperationOutcome outcome = Export(c.code, QStringLiteral(" ") + path + " ");
        EXPECT_EQ(outcome.texts.value(1), path);  // as given, trimmed
        if (c.failure != Notification::kEmptyNotification) {
            EXPECT_EQ(outcome.signal, "ExportFileFromInstanceFailed");
            EXPECT_EQ(outcome.notice.Code(), c.failure);
            if (c.failure == Notification::kExportPathOutsideInstance) {
                // The notice names the path the user gave. For the link this is the link itself,
                // not the target it leads to.
                EXPECT_EQ(outcome.notice.Params().value("path").toString(), path);
            }
            EXPECT_TRUE(SentBodies(kCreate).isEmpty());
            EXPECT_TRUE(Audits().empty());
            continue;
        }
        ASSERT_EQ(outcome.signal, "ExportFileFromInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, 8u);
        // Brought to canonical form in the same way as in Resolvable(), since the recorded path is
        // the resolved one and the temporary folder may lie behind a link.
        const QString recorded = QFileInfo(files_.filePath(c.recorded)).canonicalFilePath();
        const QString hash = testing::Sha256SumOfFile(recorded);
        const QJsonArray bodies = SentBodies(kCreate);
        ASSERT_EQ(bodies.size(), 1);
        // Compared as a whole, so an export must send neither an expiry nor a master flag; the
        // flag's -1 is found in the stored file only.
        EXPECT_EQ(
            bodies.first().toObject(),
            (QJsonObject{{"applyType", 2},
                         {"applyReason", "none"},
                         {"instanceCode", kInstance},
                         {"instanceApplyFileList",
                          QJsonArray{QJsonObject{{"fileName", QFileInfo(recorded).fileName()},
                                                 {"fileHash", hash},
                                                 {"fileSize", QFileInfo(recorded).size()}}}}}));
        const QJsonObject stored = StoredFile();
        EXPECT_EQ(stored.value("file_path").toString(), recorded);
        EXPECT_EQ(stored.value("file_hash").toString(), hash);
        EXPECT_EQ(stored.value("is_master"), QJsonValue(-1));
        EXPECT_EQ(Audits().front().apply_type, 2u);
        EXPECT_EQ(Audits().front().reason, "none");
        EXPECT_TRUE(Acl().isEmpty());  // an export leaves the list alone
    }
}

// A refused request: logged once under the operation's name, nothing written.
TEST_F(InstanceAppliesTest, RequestFailureIsLoggedOnceUnderTheOperationsName) {
    // The file has to exist and resolve inside the root. Otherwise the export would be refused
    // before its request, and there would be no failure record to look at.
    const QString exported = Write(QStringLiteral("inst/data/out.csv"), "a,b\n");
    Resolvable(exported);
    struct Case {
        const char* operation;
        std::function<OperationOutcome()> run;
        const char* failed_signal;
    };
    const std::vector<Case> cases = {
        {"AddWhitelistToInstance", [&] { return Whitelist(kInstance, program_); },
         "AddWhitelistToInstanceFailed"},
        {"ExportFileFromInstance", [&] { return Export(kInstance, exported); },
         "ExportFileFromInstanceFailed"},
    };
    // Seeded once for both operations, which is possible because neither of them writes anything.
    SeedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The log is not cleared between the two rows, so each is measured from where it stood;
        // exactly one more record means that the failure is not logged twice.
        const size_t before = Failures().size();
        ScriptCreateReply(JsonObject(R"({"resultCode":500,"resultDesc":"busy"})"));
        const OperationOutcome outcome = c.run();
        EXPECT_EQ(outcome.signal, c.failed_signal);
        const auto failures = Failures();
        ASSERT_EQ(failures.size(), before + 1);
        EXPECT_EQ(failures.back().Field("operation").toString(), c.operation);
        EXPECT_EQ(failures.back().Field("instance_code").toString(), kInstance);
        EXPECT_FALSE(failures.back().Field("file_path").toString().isEmpty());
        // The record and the notice shown to the user must carry the same code, so that the one
        // can be matched to the other.
        EXPECT_EQ(failures.back().Field("code").toInt(), outcome.notice.Code());
        EXPECT_TRUE(Audits().empty());
        EXPECT_TRUE(Acl().isEmpty());
    }
}

// Two applies under way at once: each reply adds its entry to the list as it is then, so the
// later one does not drop the earlier one's.
TEST_F(InstanceAppliesTest, AppliesAnsweredInTurnBothStayListed) {
    InstanceApplyFileInfo existing;
    existing.file_path = QStringLiteral("/usr/bin/other");
    existing.file_code = QStringLiteral("FC-other");
    SeedInstance(instance_apply::BuildAclJson({existing}));
    const QString second = Write(QStringLiteral("bin/second"), "#!/bin/sh\n");
    outcomes_.clear();
    // Both applies start in one block on the engine's thread, so the second is under way before
    // the first has been answered. If each kept the list as it was at its start, the later save
    // would write the existing entry and its own, and lose the other one.
    OnEngine([&] {
        task_->AddWhitelistToInstance(kInstance, program_, 0, {}, {}, 1);
        task_->AddWhitelistToInstance(kInstance, second, 0, {}, {}, 2);
    });
    ASSERT_TRUE(coffrel::test::WaitFor([this] { return outcomes_.size() >= 2; }, kWaitMs));
    // Gives a surplus outcome time to arrive, so that the exact count below means something.
    coffrel::test::Settle();
    ASSERT_EQ(outcomes_.size(), 2u);
    for (const OperationOutcome& outcome : outcomes_) {
        EXPECT_EQ(outcome.signal, "AddWhitelistToInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
    }
    QStringList paths;
    for (const InstanceApplyFileInfo& entry : Acl()) {
        paths << entry.file_path;
    }
    // The replies may come in either order, so the two lists of paths are sorted before they are
    // compared.
    paths.sort();
    QStringList expected{existing.file_path, program_, second};
    expected.sort();
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(Audits().size(), 2u);
}

// Accepted by the service but not recorded: the save's notice, and the list is left alone.
TEST_F(InstanceAppliesTest, FailedAuditSaveWritesNothing) {
    SeedInstance();
    Refuse("INSERT", "audit");
    // The audit row is saved before the list is touched. When that save is refused, the list stays
    // empty although the service has taken the apply.
    const OperationOutcome outcome = Whitelist(kInstance, program_);
    EXPECT_EQ(outcome.signal, "AddWhitelistToInstanceFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kSaveAuditFailed);
    // Sent once: the failed save does not make the operation send the request again.
    EXPECT_EQ(SentBodies(kCreate).size(), 1);
    EXPECT_TRUE(Audits().empty());
    EXPECT_TRUE(Acl().isEmpty());
    // This record is for refused requests; here the request went through, and only the local save
    // failed.
    EXPECT_TRUE(Failures().empty());
}

// Accepted and recorded, but the instance row refuses the new list: the apply still succeeds
// with its audit row, the list stays as it was, and one warning names the instance.
TEST_F(InstanceAppliesTest, RefusedListSaveOnlyWarns) {
    InstanceApplyFileInfo existing;
    existing.file_path = QStringLiteral("/usr/bin/other");
    existing.file_code = QStringLiteral("FC-other");
    SeedInstance(instance_apply::BuildAclJson({existing}));
    // Must follow the seeding, which writes to the same table. Both statements are refused, so the
    // list cannot be saved by an insert or by an update.
    Refuse("INSERT", "instance");
    Refuse("UPDATE", "instance");
    const OperationOutcome outcome = Whitelist(kInstance, program_);
    EXPECT_EQ(outcome.signal, "AddWhitelistToInstanceSuccess")
        << outcome.notice.DefaultText().toStdString();
    // The audit row is in place before the list save fails, and that failure does not take it
    // back.
    EXPECT_EQ(Audits().size(), 1u);
    const QList<InstanceApplyFileInfo> acl = Acl();
    ASSERT_EQ(acl.size(), 1);
    EXPECT_EQ(acl[0].file_code, existing.file_code);
    // The warning is the only sign that the list lags behind the audit row, since the caller gets
    // the success signal. It is looked up by its message text, so a new wording must be changed
    // here as well.
    const auto warnings = log_.WithMessage(QStringLiteral("access-control list not saved"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].severity, detail::LogSeverity::kWarning);
    EXPECT_EQ(warnings[0].Field(QStringLiteral("instance_code")).toString(), kInstance);
    EXPECT_TRUE(Failures().empty());
}

}  // namespace
}  // namespace vesta::test
