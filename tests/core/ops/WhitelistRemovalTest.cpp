// The whitelist removal of OpTask on a real engine thread over an encrypted temporary database,
// against the service stand-in and the kernel fake: the refusals before the kernel is asked, the
// kernel call of a plain and of a command-line entry, the local change on confirmation (and its
// failure), and on refusal the replay of the stored apply into the kernel. The replay is followed
// to its end: the stand-in serves the apply's approved file signed by the independent ECC peer
// with the domain's key, so the kernel fake sees the program whitelisted again.

#include <QCryptographicHash>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "core/audit/AuditFileList.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/ops/InstanceApplies_p.h"
#include "core/ops/OperationRecords.h"
#include "tests/common/QtPrint.h"
#include "tests/core/approval/ApprovalTestSupport.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

// The tests look up sent requests by these paths. The second one is how a replay shows itself at
// the service: it fetches the files of the apply before the kernel entry is added again.
const QString kRemove = QStringLiteral("/api/instanceApply/removeWhitelist");
const QString kFiles = QStringLiteral("/api/instanceApply/files");
const QString kInstance = QStringLiteral("I-run");
// Must equal the keelson_domain_id in the JSON text that SetUp seeds, since the expected kernel
// calls are compared with it.
constexpr int kKernelDomain = 7;

// Hashes the given text itself, so no file has to exist at the stored path. The result is
// lowercase hex with 64 digits.
QString HashOf(const char* text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toHex());
}

// An empty hash or command line leaves its key out altogether instead of storing an empty value;
// FC-3 depends on this to have no hash.
QJsonObject StoredFile(const char* code, const char* path, const QString& hash,
                       const QJsonObject& argv_spec = {}) {
    QJsonObject file{{"file_code", code}, {"file_path", path}, {"is_master", 1}, {"status", 1}};
    if (!hash.isEmpty()) {
        file.insert("file_hash", hash);
    }
    if (!argv_spec.isEmpty()) {
        file.insert("argv_spec", argv_spec);
    }
    return file;
}

// The code is kept as given, blanks included, which lets the list hold both "FC-1" and " FC-1 ".
InstanceApplyFileInfo AclEntry(const char* code, const char* path) {
    InstanceApplyFileInfo entry;
    entry.file_code = QString::fromLatin1(code);
    entry.file_path = QString::fromLatin1(path);
    entry.is_master = 1;
    return entry;
}

// A test calls Remove, which runs the operation and returns the recorded signal. It then compares
// three places: the calls in the kernel fake, the request bodies at the service, and the audit and
// instance rows.
class WhitelistRemovalTest : public OperationFixture {
public:
    // Both outcomes carry two strings, the instance code and the file code, which come back as the
    // texts of the outcome. The name given here is what the tests compare as its signal.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::RemoveWhitelistFromInstanceSuccess, &receiver_,
                         Record<QString, QString>("RemoveWhitelistFromInstanceSuccess"));
        QObject::connect(task_, &OpTask::RemoveWhitelistFromInstanceFailed, &receiver_,
                         RecordFailure<QString, QString>("RemoveWhitelistFromInstanceFailed"));
    }

    void SetUp() override {
        // The fakes have to be in place before the fixture starts, so that the operation finds
        // them from its first call.
        fakes_ = std::make_unique<fakes::StorageFakes>();
        OperationFixture::SetUp();
        // A fatal failure in the fixture's SetUp returns from that function alone; without this
        // check the seeding below would go on with a broken fixture.
        ASSERT_FALSE(HasFatalFailure());
        key_ = crypto::GenerateKeyPair();
        // The domain keeps the public half, and key_ holds the private half with which the replay
        // test signs. A second SetUp makes a new pair, so a signature must be made after it.
        ASSERT_TRUE(StoreDomain(Db(), "D1", key_.public_key));
        SeedInstance(QStringLiteral(R"({"keelson_domain_id":7})"));
        // FC-2 and FC-3 share this command line. Its presence in the stored file is what turns the
        // removal into a RemoveProcArgvWhitelist call.
        const QJsonObject argv_spec{{"argv", QJsonArray{"/opt/tool2", "-x"}},
                                    {"match_mode", 1},
                                    {"arg_file_indexes", QJsonArray{}},
                                    {"spec_hash", QString(64, QLatin1Char('c'))}};
        // Database order: the unreadable row comes first and must be passed over.
        ASSERT_TRUE(StoreApplyText("AP-bad", 1, "not json ["));
        // The plain entry: a path and a hash and no command line. Its code is also on the
        // instance's list, twice.
        ASSERT_TRUE(StoreApply(Db(), "AP-1", 1, "I-run",
                               {StoredFile("FC-1", "/opt/tool", HashOf("tool"))}));
        // This code is not on the instance's list, so its removal must leave the list as it is.
        ASSERT_TRUE(StoreApply(Db(), "AP-argv", 1, "I-run",
                               {StoredFile("FC-2", "/opt/tool2", HashOf("tool2"), argv_spec)}));
        // A command line without a file hash, which the removal must refuse before it reaches the
        // kernel.
        ASSERT_TRUE(StoreApply(Db(), "AP-nohash", 1, "I-run",
                               {StoredFile("FC-3", "/opt/tool3", QString(), argv_spec)}));
        // The same instance but another apply type. The lookup has to pass it over, so FC-4 counts
        // as not found although a row holds it.
        ASSERT_TRUE(StoreApply(Db(), "AP-export", 2, "I-run",
                               {StoredFile("FC-4", "/data/out.csv", HashOf("out"))}));
        // The service's side of AP-1 and AP-argv, so that it can confirm their withdrawal.
        ASSERT_EQ(Service()
                      .control("POST", QStringLiteral("/__control/records"),
                               JsonObject(R"({"collection":"applies","upsert":[
                                   {"applyCode":"AP-1","applyType":1,"domainCode":"D1",
                                    "instanceCode":"I-run","fileList":[{"fileCode":"FC-1"}]},
                                   {"applyCode":"AP-argv","applyType":1,"domainCode":"D1",
                                    "instanceCode":"I-run","fileList":[{"fileCode":"FC-2"}]}]})"))
                      .status,
                  200);
    }
    // Reverse order of SetUp: the fixture is torn down while the fakes still exist, and they go
    // last. Tests with several cases call this pair by hand, so both must work repeatedly.
    void TearDown() override {
        OperationFixture::TearDown();
        fakes_.reset();
    }

    // Saving again under the same instance code replaces the values, which is how one case sets
    // the kernel domain to 0.
    void SeedInstance(const QString& extra) {
        db::Instance row;
        row.instance_code = Utf8(kInstance);
        row.domain_code = "D1";
        row.status = 3;
        row.sync_status = 2;
        row.extra = Utf8(extra);
        // The list holds FC-1 twice, once with blanks around it, with other codes between and
        // after. A removal that stops at the first match, compares without trimming or reorders
        // the rest shows up in AclCodes.
        row.acl = Utf8(instance_apply::BuildAclJson(
            {AclEntry("FC-1", "/opt/tool"), AclEntry("FC-9", "/opt/nine"),
             AclEntry(" FC-1 ", "/opt/tool"), AclEntry("FC-8", "/opt/eight")}));
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
    }
    // Takes the file list as raw text, so that a row can hold something that is not JSON.
    bool StoreApplyText(const char* code, int type, const char* file_paths) {
        db::Audit row;
        row.apply_code = code;
        row.apply_type = static_cast<std::uint32_t>(type);
        row.instance_code = Utf8(kInstance);
        row.domain_code = "D1";
        row.file_paths = file_paths;
        return SaveAudit(Db(), row, nullptr);
    }
    // Returns the codes in list order with their blanks untouched. A missing row fails the test
    // here and gives an empty list.
    QStringList AclCodes() {
        QStringList codes;
        const auto row = ReadInstanceByCode(Db(), kInstance, nullptr);
        EXPECT_TRUE(row);
        if (row) {
            for (const InstanceApplyFileInfo& entry :
                 instance_apply::ParseAclFiles(QString::fromStdString(row->acl))) {
                codes << entry.file_code;
            }
        }
        return codes;
    }
    bool HasAudit(const char* code) { return ReadApply(Db(), code).has_value(); }

    // The 9 is the operation id, expected back in the outcome. Both codes are passed on untrimmed,
    // so that trimming is left to the operation.
    OperationOutcome Remove(const QString& instance_code, const QString& file_code) {
        return Run([&](OpTask* t) { t->RemoveWhitelistFromInstance(instance_code, file_code, 9); });
    }
    // Applies to one request. The service answers, but with a failing result code, which reaches
    // the caller as kFailedResultCode.
    void RefuseNextRemoval() {
        ASSERT_TRUE(Service().script(
            QJsonObject{{QStringLiteral("path"), kRemove},
                        {QStringLiteral("times"), 1},
                        {QStringLiteral("envelope"),
                         JsonObject(R"({"resultCode":500,"resultDesc":"busy"})")}}));
    }

    // Held by pointer so that TearDown can drop the fakes and SetUp can build new ones within one
    // test.
    std::unique_ptr<fakes::StorageFakes> fakes_;
    crypto::KeyPair key_;
};

// Must repeat the order and the blanks of the list in SeedInstance; it stands for "unchanged" in
// the checks below.
const QStringList kFullAcl{"FC-1", "FC-9", " FC-1 ", "FC-8"};

// Refusals before the service is asked: their notice, not logged, the local rows unchanged; the
// kernel is asked only once every check passed.
TEST_F(WhitelistRemovalTest, RefusalsBeforeTheService) {
    struct Case {
        const char* label;
        std::function<void(WhitelistRemovalTest&)> arrange;
        QString instance_code;
        QString file_code;
        Notification::NotificationCode expected;
        int kernel_calls;
    };
    // The first case leaves both codes blank and expects the notice for the instance code, which
    // fixes the order of the two checks. The last case is the one that reaches the kernel.
    const std::vector<Case> cases = {
        {"blank instance code", nullptr, QStringLiteral(" "), QStringLiteral(" "),
         Notification::kRemoveWhitelistEmptyInstanceCode, 0},
        {"blank file code", nullptr, kInstance, QStringLiteral("\t"),
         Notification::kRemoveWhitelistEmptyFileCode, 0},
        {"unknown instance", nullptr, QStringLiteral("I-none"), QStringLiteral("FC-1"),
         Notification::kInstanceNotFound, 0},
        {"no kernel domain",
         [](WhitelistRemovalTest& t) {
             // A stored domain id of 0 counts as having none. The row seeded by SetUp is
             // overwritten for this case.
             t.SeedInstance(QStringLiteral(R"({"keelson_domain_id":0})"));
         },
         kInstance, QStringLiteral("FC-1"), Notification::kRemoveWhitelistMissingKeelsonDomain, 0},
        {"a code of an export apply only", nullptr, kInstance, QStringLiteral("FC-4"),
         Notification::kAuditNotFound, 0},
        {"a code nobody has", nullptr, kInstance, QStringLiteral("FC-77"),
         Notification::kAuditNotFound, 0},
        {"no hash beside the command line", nullptr, kInstance, QStringLiteral("FC-3"),
         Notification::kRemoveWhitelistMissingFileHash, 0},
        {"the kernel refuses",
         [](WhitelistRemovalTest& t) {
             // The refusal is given once, to the removal call. Its code must come back unchanged,
             // and the service must not hear of the removal.
             t.fakes_->kernel.script().Once(
                 "RemoveProcWhitelist",
                 fakes::Failure(Notification(Notification::kKeelsonPlatformUnsupported,
                                             Notification::kError)));
         },
         kInstance, QStringLiteral(" FC-1 "), Notification::kKeelsonPlatformUnsupported, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The framework has already run SetUp once before the test body, so each case, the first
        // included, closes that state and starts from newly seeded rows.
        TearDown();
        SetUp();
        if (c.arrange) {
            c.arrange(*this);
        }
        const OperationOutcome outcome = Remove(c.instance_code, c.file_code);
        EXPECT_EQ(outcome.signal, "RemoveWhitelistFromInstanceFailed");
        EXPECT_EQ(outcome.operation_id, 9u);
        EXPECT_EQ(outcome.notice.Code(), c.expected);
        // The failure signal carries the trimmed codes. For a blank code that is an empty string.
        EXPECT_EQ(outcome.texts, (QStringList{c.instance_code.trimmed(), c.file_code.trimmed()}));
        EXPECT_EQ(fakes_->kernel.calls().size(), static_cast<size_t>(c.kernel_calls));
        EXPECT_TRUE(Service().requests(kRemove).isEmpty());
        EXPECT_TRUE(Failures().empty());
        EXPECT_TRUE(HasAudit("AP-1"));
        EXPECT_EQ(AclCodes(), kFullAcl);
    }
}

// Confirmed: the kernel entry named as stored, the withdrawal sent, the apply's row gone and
// every list entry of the code dropped while the others keep their order.
TEST_F(WhitelistRemovalTest, ConfirmedRemovalOfAPlainAndOfACommandLineEntry) {
    struct Case {
        const char* label;
        QString file_code;
        const char* apply_code;
        fakes::KeelsonCall kernel;
        QStringList acl_after;
    };
    // Expected call for FC-1, with the values that SetUp stored for AP-1: domain 7, the path and
    // the hash.
    fakes::KeelsonCall plain{"RemoveProcWhitelist"};
    plain.domain_id = kKernelDomain;
    plain.path = "/opt/tool";
    plain.hash = Utf8(HashOf("tool"));
    // Expected call for FC-2. The argument list and the match mode come from the stored command
    // line, and the hash field stays empty.
    fakes::KeelsonCall argv{"RemoveProcArgvWhitelist"};
    argv.domain_id = kKernelDomain;
    argv.path = "/opt/tool2";
    argv.argv = {"/opt/tool2", "-x"};
    argv.match_mode = 1;
    // Removing FC-1 from FC-1, FC-9, " FC-1 ", FC-8 leaves FC-9, FC-8, since the blanks do not
    // count in the comparison. FC-2 is not on the list, so nothing is dropped.
    const std::vector<Case> cases = {
        {"plain entry, found past an unreadable row", QStringLiteral(" FC-1 "), "AP-1", plain,
         QStringList{"FC-9", "FC-8"}},
        {"command-line entry", QStringLiteral("FC-2"), "AP-argv", argv, kFullAcl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // The blank in front of the instance code checks that trimming happens before the lookup.
        const OperationOutcome outcome = Remove(QStringLiteral(" ") + kInstance, c.file_code);
        ASSERT_EQ(outcome.signal, "RemoveWhitelistFromInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.texts, (QStringList{kInstance, c.file_code.trimmed()}));
        const std::vector<fakes::KeelsonCall> calls = fakes_->kernel.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, c.kernel.op);
        EXPECT_EQ(calls[0].domain_id, c.kernel.domain_id);
        EXPECT_EQ(calls[0].path, c.kernel.path);
        EXPECT_EQ(calls[0].hash, c.kernel.hash);  // none for a command line
        EXPECT_EQ(calls[0].argv, c.kernel.argv);
        EXPECT_EQ(calls[0].match_mode, c.kernel.match_mode);
        // One body is expected, naming the apply that the local lookup found together with the
        // trimmed file code. The caller never supplied the apply code.
        const QJsonArray withdrawn{QJsonObject{{"applyCode", QString::fromLatin1(c.apply_code)},
                                               {"fileCode", c.file_code.trimmed()}}};
        EXPECT_EQ(SentBodies(kRemove), withdrawn);
        EXPECT_FALSE(HasAudit(c.apply_code));
        // The unreadable row is passed over, not cleaned up, and the export apply of the same
        // instance stays too.
        EXPECT_TRUE(HasAudit("AP-bad"));
        EXPECT_TRUE(HasAudit("AP-export"));
        EXPECT_EQ(AclCodes(), c.acl_after);
        EXPECT_TRUE(Failures().empty());
    }
}

// The service confirmed but the row cannot be deleted: 90, and the list stays as it was.
TEST_F(WhitelistRemovalTest, FailedAuditDeletionKeepsTheList) {
    // Makes the database reject deletions from the audit table, so the local change fails at its
    // first step.
    Refuse("DELETE", "audit");
    const OperationOutcome outcome = Remove(kInstance, QStringLiteral("FC-1"));
    EXPECT_EQ(outcome.signal, "RemoveWhitelistFromInstanceFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kDeleteAuditFailed);
    // The request has been sent and confirmed by then, so the withdrawal stands at the service
    // while the local row and list still show the entry.
    EXPECT_EQ(SentBodies(kRemove).size(), 1);
    EXPECT_TRUE(HasAudit("AP-1"));
    EXPECT_EQ(AclCodes(), kFullAcl);
    EXPECT_TRUE(Failures().empty());
    // Without a database the deletion reports false, and a null notice pointer is accepted.
    EXPECT_EQ(instance_applies::DeleteAuditByApplyCode(nullptr, "AP-1", nullptr), false);
}

// Refused by the service: the kernel entry is replayed from the stored apply (a whitelist
// replay of AP-1 into kernel domain 7), unless the kernel had nothing to restore; one failure
// record and one failure signal either way, the local rows unchanged.
TEST_F(WhitelistRemovalTest, RefusalReplaysTheEntryUnlessNothingWasRemoved) {
    // The signing peer needs the source directory from the environment. Without it the test is
    // skipped, since no valid signature could be made.
    if (qEnvironmentVariableIsEmpty("COFFREL_SOURCE_DIR")) {
        GTEST_SKIP() << "COFFREL_SOURCE_DIR not set (run through CTest)";
    }
    for (const bool was_absent : {false, true}) {
        SCOPED_TRACE(was_absent ? "nothing to restore" : "entry removed");
        TearDown();
        SetUp();
        // The service's apply: the program approved and signed with the domain's key.
        const QString hash = HashOf("tool");
        // Signed with the private half of the key that SetUp stored for D1, so this must follow
        // the SetUp call above.
        const QString signature = PeerSignApprove(key_.private_key, hash);
        ASSERT_EQ(signature.size(), 130) << "the ECC peer did not sign";
        // One hour ahead, in milliseconds: the seconds are increased by 3600 and then multiplied
        // by 1000. The approval must still be valid when the replay reads it.
        const qint64 expire_ms = (QDateTime::currentSecsSinceEpoch() + 3600) * 1000;
        ASSERT_EQ(Service()
                      .control("POST", QStringLiteral("/__control/records"),
                               QJsonObject{
                                   {"collection", "applies"},
                                   {"upsert", QJsonArray{QJsonObject{
                                                  {"applyCode", "AP-1"},
                                                  {"applyType", 1},
                                                  {"domainCode", "D1"},
                                                  {"instanceCode", kInstance},
                                                  {"fileList", QJsonArray{QJsonObject{
                                                                   {"fileCode", "FC-1"},
                                                                   {"fileHash", hash},
                                                                   {"isMaster", 1},
                                                                   {"isApproved", 1},
                                                                   {"approveSign", signature},
                                                                   {"expireTime", expire_ms}}}}}}}})
                      .status,
                  200);
        if (was_absent) {
            // The call still counts as successful, so the service is asked and refuses as in the
            // other case. The last value marks that the kernel had no such entry, and adding one
            // now would create what was not there before.
            fakes_->kernel.script().Once("RemoveProcWhitelist",
                                         fakes::Outcome{true, Notification(), true});
        }
        RefuseNextRemoval();
        const size_t logged = Failures().size();  // the log spans the cases
        const OperationOutcome outcome = Remove(kInstance, QStringLiteral("FC-1"));
        EXPECT_EQ(outcome.signal, "RemoveWhitelistFromInstanceFailed");
        EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
        const auto failures = Failures();
        ASSERT_EQ(failures.size(), logged + 1);
        EXPECT_EQ(failures.back().Field("operation").toString(), "RemoveWhitelistFromInstance");
        EXPECT_EQ(failures.back().Field("instance_code").toString(), kInstance);
        EXPECT_EQ(failures.back().Field("file_code").toString(), "FC-1");

        // Reads the fake anew at each use, because the replay runs on after the failure signal and
        // its calls arrive later.
        const auto readds = [&] { return fakes_->kernel.CallsTo("AddProcWhitelist"); };
        if (!was_absent) {
            ASSERT_TRUE(coffrel::test::WaitFor([&] { return !readds().empty(); }, kWaitMs));
            // Waiting for the first added entry is not enough for the exact counts below; a second
            // refresh or a second add gets time to appear here.
            coffrel::test::Settle();
            const QJsonArray refreshes = SentBodies(kFiles);
            ASSERT_EQ(refreshes.size(), 1);
            EXPECT_EQ(refreshes.first().toObject().value("applyCode").toString(), "AP-1");
            // The entry must be added exactly once, with the domain, path and hash that the
            // removal took out.
            ASSERT_EQ(readds().size(), 1u);
            EXPECT_EQ(readds()[0].domain_id, kKernelDomain);
            EXPECT_EQ(readds()[0].path, "/opt/tool");
            EXPECT_EQ(readds()[0].hash, Utf8(hash));
        } else {
            QTest::qWait(1500);  // long enough for a replay's refresh to have been sent
            coffrel::test::Settle();
            // Checking the refresh as well as the kernel call shows that no replay was started,
            // not merely that one failed on its way.
            EXPECT_TRUE(SentBodies(kFiles).isEmpty());
            EXPECT_TRUE(readds().empty());
        }
        // Whether or not a replay ran, the refused removal leaves the stored apply and the list
        // alone, so it can be tried again.
        EXPECT_TRUE(HasAudit("AP-1"));
        EXPECT_EQ(AclCodes(), kFullAcl);
    }
}

// Separates a lookup that could not be made from one that found nothing: a null database and a
// missing table give their own codes, not the kAuditNotFound seen for an unknown file code.
TEST_F(WhitelistRemovalTest, LookupFailures) {
    Notification notice;
    EXPECT_FALSE(
        instance_applies::FindWhitelistAuditByFileCode(nullptr, kInstance, "FC-1", &notice));
    EXPECT_EQ(notice.Code(), Notification::kDbNotInitialized);
    // With the table gone the query itself fails, which must not look like an empty result.
    ASSERT_TRUE(Db()->Execute("DROP TABLE audit"));
    EXPECT_FALSE(instance_applies::FindWhitelistAuditByFileCode(Db(), kInstance, "FC-1", &notice));
    EXPECT_EQ(notice.Code(), Notification::kLoadAuditsFailed);
}

}  // namespace
}  // namespace vesta::test
