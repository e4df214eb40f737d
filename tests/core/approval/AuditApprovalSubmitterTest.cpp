// The approval submitter against the service stand-in and the recording kernel client: which
// announced applies are refreshed, how the refreshed rows are merged, which approved entries reach
// the kernel whitelist (signatures made by the independent ECC peer), with which time limit, how
// they are marked, and the two replays.

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/approval/AuditApprovalSubmitter.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/storage/InstanceApply.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/approval/ApprovalTestSupport.h"
#include "tests/core/audit/AuditTestSupport.h"
#include "tests/core/storage/Sha256Tool.h"
#include "tests/core/storage/fakes/FakeKeelsonClient.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

// Exercises the submitter at two levels. Submit hands it a scope, a server time and expiry times
// directly, which isolates the decision about what reaches the kernel; ProcessScopes and the
// replay functions first fetch file rows from the service over HTTP and merge them. Results are
// read from three places: the calls recorded by the fake kernel client, the marks in the stored
// file list, and the captured log. Stored rows outlive a submitter, so loops store their apply
// again to clear its marks, while kernel calls accumulate and are compared with an earlier count.
constexpr char kToken[] = "tok-approval";
constexpr qint64 kNow = 1700000000;  // the stand-in's clock, in seconds
// Expiry times are compared in milliseconds, while the service's clock is set in seconds, so both
// forms of the same moment are kept.
constexpr std::int64_t kNowMs = kNow * 1000;
constexpr char kFiles[] = "/api/instanceApply/files";

// std::int64_t and qint64 can be different types of the same width, and then constructing a
// QJsonValue from the former is ambiguous. The cast picks the qint64 constructor.
QJsonValue Ms(std::int64_t ms) {
    return QJsonValue(static_cast<qint64>(ms));
}

using Options = AuditApprovalSubmitter::SubmitOptions;

// The using declarations open the scope check and the submission step to the tests, so both can be
// called without a refresh.
class SubmitterProbe : public AuditApprovalSubmitter {
public:
    using AuditApprovalSubmitter::AuditApprovalSubmitter;
    using AuditApprovalSubmitter::ScopeNeedsProcessing;
    using AuditApprovalSubmitter::SubmitApprovedForScope;

    // A refresh in progress is visible as an HttpApi child of the submitter, so having no such
    // child means that no request is outstanding.
    bool Idle() const { return findChildren<HttpApi*>().isEmpty(); }
};

QString HashOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A stored file object of an apply (snake_case keys, as the apply operation and the merges write
// them).
QJsonObject File(const QString& code, const QString& path, const QString& hash, int status,
                 const QString& sign, int is_master = 0) {
    // status and is_approved get the same value here. Tests that need them to disagree build or
    // change the object by hand.
    QJsonObject file{{"file_code", code}, {"file_path", path},     {"file_hash", hash},
                     {"status", status},  {"is_approved", status}, {"is_master", is_master}};
    // An empty signature leaves the key out altogether, while a blank one such as three spaces is
    // stored. Both variants are used to test a missing signature.
    if (!sign.isEmpty()) {
        file.insert("approve_sign", sign);
    }
    return file;
}

// The messages of the records, for failure output.
std::string Messages(const std::vector<CapturedLog::Record>& records) {
    QStringList out;
    for (const auto& r : records) {
        out << r.message;
    }
    return out.join(QStringLiteral(", ")).toStdString();
}

// Each test starts with domain D1, whose key pair the test holds, and instance I1 in kernel domain
// 7, both already stored. No apply exists yet, neither in the database nor in the service state
// set here.
class SubmitterTest : public ServiceSuite {
protected:
    void SetUp() override {
        ServiceSuite::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (qEnvironmentVariableIsEmpty("COFFREL_SOURCE_DIR")) {
            GTEST_SKIP() << "COFFREL_SOURCE_DIR not set (run through CTest)";
        }
        ASSERT_TRUE(Service().setState(Json(R"({"clock":{"time":1700000000},
            "tokens":{"tok-approval":{"authUserId":"u1"}}})")));
        ASSERT_EQ(Service().request("DELETE", QStringLiteral("/__control/applyFiles")).status, 200);
        ASSERT_TRUE(db_.ok());
        ASSERT_TRUE(dir_.isValid());
        key_ = crypto::GenerateKeyPair();
        ASSERT_FALSE(key_.public_key.isEmpty());
        ASSERT_TRUE(StoreDomain(db(), "D1", key_.public_key));
        ASSERT_TRUE(StoreInstance(db(), "I1", "D1", QStringLiteral(R"({"keelson_domain_id":7})")));
        context_.server_url = BaseUrl();
        // The blanks around the user id are deliberate: the applicant in a refreshed row is still
        // expected to be plain u1.
        context_.user_id = QStringLiteral(" u1 ");
        kernel::SetKeelsonClientForTest(&kernel_);
    }
    void TearDown() override {
        // The fake is a member of the fixture, so the global pointer must not outlive it.
        kernel::SetKeelsonClientForTest(nullptr);
        ServiceSuite::TearDown();
    }

    db::Database* db() { return db_.get(); }

    // The peer's signature of the hash with the domain key (or another key).
    QString Sign(const QString& hash, const QString& private_key = {}) {
        const QString key = private_key.isEmpty() ? key_.private_key : private_key;
        const QString signature = PeerSignApprove(key, hash);
        // EXPECT is used because ASSERT cannot return from a function with a result. The test goes
        // on with a bad signature, but is already marked as failed.
        EXPECT_EQ(signature.size(), 130) << "the ECC peer did not sign";
        return signature;
    }
    // A regular file of the test's folder and its hash.
    QString WriteFile(const QString& name, const QByteArray& content) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(coffrel::test::WriteFile(path, content));
        return path;
    }

    // Submitters share the fixture's database and configuration, so a new one sees the marks that
    // an earlier one left behind.
    std::unique_ptr<SubmitterProbe> Submitter() {
        return std::make_unique<SubmitterProbe>(db(), &config_, context_);
    }
    // One submission of the stored apply as a refresh reply at the stand-in's time would start it.
    void Submit(SubmitterProbe& submitter, const AuditApprovalScope& scope,
                const WhitelistExpireTimes& times, Options options = {},
                std::optional<std::int64_t> server_ms = kNowMs) {
        // Goes straight to the submission step, with no request and no merge. In times, 0 means no
        // limit, a file without an entry is refused, and a missing server time refuses entries
        // that have a limit.
        submitter.SubmitApprovedForScope(scope, server_ms, times, options);
    }
    // Seeds the stand-in's applies (file rows as the service sends them).
    void SeedApplies(const QJsonArray& applies) {
        // The current state is read and only the applies are replaced, because setting a state
        // with applies alone would lose the clock and the token.
        QJsonObject state = Service().state();
        state.insert("applies", applies);
        ASSERT_TRUE(Service().setState(state));
    }
    static int FileRequests() { return static_cast<int>(Service().requests(kFiles).size()); }

    TempDomainDatabase db_;
    QTemporaryDir dir_;
    crypto::KeyPair key_;
    FakeConfig config_{QString::fromLatin1(kToken)};
    Context context_;
    fakes::FakeKeelsonClient kernel_;
};

// The first field is the kind: 1 is a process whitelist entry, where the master file is submitted,
// and 2 is an export, where each file is handled by itself.
const AuditApprovalScope kProcess{1, "A1", "D1", "I1"};
const AuditApprovalScope kExport{2, "E1", "D1", "I1"};

// The session connects the message sync to the slot by its signature; the replay signal comes
// first.
TEST(AuditApprovalSubmitterMeta, SignalThenSlot) {
    const QMetaObject& meta = AuditApprovalSubmitter::staticMetaObject;
    // Subtracting the offset leaves out the methods inherited from the base classes, so the count
    // covers this class's own signal and slot. A new signal, slot or invokable method changes it.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 2);
    const QMetaMethod finished = meta.method(meta.methodOffset());
    EXPECT_EQ(finished.methodType(), QMetaMethod::Signal);
    EXPECT_EQ(finished.methodSignature(), QByteArray("ReplayFinished()"));
    const QMetaMethod slot = meta.method(meta.methodOffset() + 1);
    EXPECT_EQ(slot.methodType(), QMetaMethod::Slot);
    EXPECT_EQ(slot.access(), QMetaMethod::Public);
    EXPECT_EQ(slot.name(), QByteArray("ProcessScopes"));
    EXPECT_EQ(slot.parameterNames(), QList<QByteArray>{"scopes"});
    // Looking up a type by name succeeds only once it is registered. The list type is expected to
    // be known under this name after a submitter has been constructed, which also has to work with
    // a null database and configuration.
    const AuditApprovalSubmitter submitter(nullptr, nullptr, Context{});
    EXPECT_EQ(QMetaType::fromName("QList<vesta::AuditApprovalScope>"),
              QMetaType::fromType<QList<AuditApprovalScope>>());
}

// ---- Which scopes need a refresh --------------------------------------------------------------

TEST_F(SubmitterTest, ScopeNeedsProcessingByTheFilesThatMatter) {
    const QJsonObject pending = File("P", "/p", "h", 0, {});
    const QJsonObject master_done = File("M", "/m", "h", 1, "s", 1);
    // A copy of the approved master that differs only by its mark, so a changed answer can only
    // come from the mark.
    QJsonObject submitted = master_done;
    submitted.insert("kernel_submitted", 1);
    QJsonObject approved_text{{"file_code", "T"}, {"status", "1"}};
    QJsonObject approved_flag{{"file_code", "F"}, {"is_approved", 1}};
    // The two decision fields disagree on purpose: a negative status counts as undecided even
    // though is_approved is 1, so the file still needs a refresh.
    QJsonObject undecided_negative{{"file_code", "N"}, {"status", -3}, {"is_approved", 1}};
    QJsonObject rejected{{"file_code", "R"}, {"status", 2}};

    // With stored set, the list is written as an array; with raw set, the text goes into the
    // column as it is; with neither, no row is written. kind1 and kind2 are the expected answers
    // for the two kinds of scope.
    struct Case {
        const char* name;
        std::optional<QJsonArray> stored;  // none: no row
        const char* raw = nullptr;         // stored text instead of the array
        bool kind1;
        bool kind2;
    };
    // A file needs work while it is undecided, or approved but not marked. Kind 1 looks at the
    // master and kind 2 at all files: a pending file beside a submitted master gives false for
    // kind 1 and true for kind 2. A row that is absent or unreadable needs a refresh for both,
    // while an empty list needs none.
    const Case cases[] = {
        {"not stored", std::nullopt, nullptr, true, true},
        {"unreadable list", std::nullopt, "[{", true, true},
        {"list not an array", std::nullopt, R"({"a":1})", true, true},
        {"empty list", QJsonArray{}, nullptr, false, false},
        {"pending file beside a submitted master", QJsonArray{pending, submitted}, nullptr, false,
         true},
        {"no master marked: the first file decides", QJsonArray{submitted, pending}, nullptr, false,
         true},
        {"first file pending without a marked master", QJsonArray{pending, submitted}, nullptr,
         false, true},
        {"status \"1\" not submitted", QJsonArray{approved_text}, nullptr, true, true},
        {"is_approved 1 not submitted", QJsonArray{approved_flag}, nullptr, true, true},
        {"status -3 is undecided", QJsonArray{undecided_negative}, nullptr, true, true},
        {"rejected", QJsonArray{rejected}, nullptr, false, false},
        {"approved and submitted", QJsonArray{submitted}, nullptr, false, false},
    };
    auto submitter = Submitter();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Codes S0, S1 and so on keep the cases apart, so the case without a row cannot find one
        // left by another.
        const std::string code = std::string("S").append(std::to_string(n++));
        if (c.stored) {
            ASSERT_TRUE(StoreApply(db(), code.c_str(), 1, "I1", *c.stored));
        } else if (c.raw != nullptr) {
            // Written without StoreApply, which would serialize a proper list and could not
            // produce broken text.
            db::Audit row;
            row.apply_code = code;
            row.apply_type = 1;
            row.file_paths = c.raw;
            ASSERT_TRUE(InsertAudit(db(), row));
        }
        const QString apply = QString::fromStdString(code);
        // Both kinds are asked about the same row, which is stored as type 1, so the answer
        // depends on the kind in the scope and not on the one in the row.
        EXPECT_EQ(submitter->ScopeNeedsProcessing({1, apply, "D1", "I1"}), c.kind1);
        EXPECT_EQ(submitter->ScopeNeedsProcessing({2, apply, "D1", "I1"}), c.kind2);
    }
}

TEST_F(SubmitterTest, ProcessScopesRefreshesEachKeyOnceAndNotWhileInFlight) {
    // Its only file is rejected, so this apply is settled and must not cause a request.
    ASSERT_TRUE(StoreApply(db(), "DONE", 1, "I1", {File("M", "/m", "h", 2, {}, 1)}));
    auto submitter = Submitter();
    // Seven scopes lead to three requests: A for kind 1, A for kind 2, and Z. The repeated key,
    // the blank domain, the unknown kind and the settled apply drop out. An empty instance code
    // does not prevent a refresh.
    submitter->ProcessScopes({{1, "A", "D1", "I1"},
                              {1, "A", "D1", "I1"},  // same key
                              {2, "A", "D1", "I1"},  // other kind, other key
                              {1, "B", "  ", "I1"},  // blank domain
                              {3, "C", "D1", "I1"},  // unknown kind
                              {1, "DONE", "D1", "I1"},
                              {2, "Z", "D1", ""}});
    ASSERT_TRUE(WaitFor([&] { return submitter->Idle(); }));
    QStringList asked;
    for (const QJsonValue& r : Service().requests(kFiles)) {
        const QJsonObject body = r.toObject().value("json").toObject();
        asked << body.value("applyCode").toString();
        // The apply code is compared with itself here, so this checks the other fields and that
        // the body holds nothing more. The codes are checked together below.
        EXPECT_EQ(
            body,
            (QJsonObject{{"applyCode", body.value("applyCode")}, {"pageNo", 1}, {"pageSize", -1}}));
    }
    // Sorted because the requests may arrive in another order than the scopes were given.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"A", "A", "Z"}));

    // A key in flight is skipped until its request has finished, then refreshed again. (No event
    // loop runs between the two calls: the first request cannot have finished.)
    ASSERT_TRUE(Service().clearRequests());
    submitter->ProcessScopes({{1, "A", "D1", "I1"}});
    submitter->ProcessScopes({{1, "A", "D1", "I1"}, {2, "A", "D1", "I1"}});
    ASSERT_TRUE(WaitFor([&] { return submitter->Idle(); }));
    EXPECT_EQ(FileRequests(), 2);  // only kind 2 joined
    // Both keys are free again after their replies, and A still needs a refresh, so the count goes
    // from 2 to 3.
    submitter->ProcessScopes({{1, "A", "D1", "I1"}});
    ASSERT_TRUE(WaitFor([&] { return submitter->Idle(); }));
    EXPECT_EQ(FileRequests(), 3);
}

// ---- Submission of a process whitelist entry --------------------------------------------------

TEST_F(SubmitterTest, ApprovedMasterIsSubmittedOnceThenOnlyWithForce) {
    const QString hash = HashOf("program");
    // F0 is approved and validly signed but is not the master, so it must not be submitted for a
    // process entry. The blanks around the master's code and path check trimming: its expiry is
    // found under F1, and the kernel gets the path without blanks.
    ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1",
                           {File("F0", "/usr/lib/x.so", HashOf("lib"), 1, Sign(HashOf("lib"))),
                            File(" F1 ", " /usr/bin/tool ", hash, 1, Sign(hash), 1)}));
    // 90000 ms after the server time becomes a ttl of 90 seconds.
    const WhitelistExpireTimes times{{"F1", kNowMs + 90000}};
    CapturedLog log;
    auto submitter = Submitter();

    Submit(*submitter, kProcess, times);
    ASSERT_EQ(kernel_.Ops(), std::vector<std::string>{"AddProcWhitelist"});
    const fakes::KeelsonCall call = kernel_.calls().front();
    EXPECT_EQ(call.domain_id, 7);  // from the instance's extra text
    EXPECT_EQ(call.path, "/usr/bin/tool");
    EXPECT_EQ(call.hash, hash.toStdString());
    EXPECT_EQ(call.ttl_seconds, 90u);
    EXPECT_EQ(Marks(db(), "A1"), (QList<int>{0, 1}));  // the master only
    const auto done = log.WithMessage("whitelist submitted to kernel");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].severity, detail::LogSeverity::kInfo);
    EXPECT_EQ(done[0].Keys(),
              (QStringList{"apply_code", "keelson_domain_id", "cmdline", "ttl_seconds"}));
    EXPECT_EQ(done[0].Field("apply_code"), QVariant(QStringLiteral("A1")));
    EXPECT_EQ(done[0].Field("keelson_domain_id"), QVariant(7u));
    // QVariant compares numbers of different types by value, so the type is checked separately to
    // keep the logged field an unsigned integer.
    EXPECT_EQ(done[0].Field("keelson_domain_id").typeId(), QMetaType::UInt);
    EXPECT_EQ(done[0].Field("ttl_seconds").typeId(), QMetaType::UInt);
    // The field is present even for an entry without a command line, and is then empty.
    EXPECT_EQ(done[0].Field("cmdline"), QVariant(QString()));
    EXPECT_EQ(done[0].Field("ttl_seconds"), QVariant(90u));

    Submit(*submitter, kProcess, times);
    EXPECT_EQ(kernel_.calls().size(), 1u);  // marked: not again

    // Force passes over the mark, which is how a replay can submit an entry again. The second call
    // goes to domain 12 although the instance still names 7.
    Options force;
    force.force = true;
    force.keelson_domain_id = 12;  // the replay's id wins over the instance's
    Submit(*submitter, kProcess, times, force);
    ASSERT_EQ(kernel_.calls().size(), 2u);
    EXPECT_EQ(kernel_.calls().back().domain_id, 12);
    EXPECT_EQ(Marks(db(), "A1"), (QList<int>{0, 1}));
}

TEST_F(SubmitterTest, UnprovenApprovalSubmitsNothing) {
    const QString hash = HashOf("program");
    const crypto::KeyPair other = crypto::GenerateKeyPair();
    QString verifier_text;
    const QString foreign = Sign(hash, other.private_key);
    // Collects the verifier's own explanation, which the submitter is expected to log unchanged as
    // the reason in the first case.
    EXPECT_FALSE(crypto::VerifyApproveSign(key_.public_key, hash, foreign, &verifier_text));
    struct Case {
        const char* name;
        QString sign;
        QString reason;
    };
    // An empty reason means that only the presence of some text is checked. The second signature
    // comes from the right domain key but covers another hash, so a valid key alone is not enough.
    const Case cases[] = {
        {"signed with another key", foreign, verifier_text},
        {"signature of another hash", Sign(HashOf("other")), {}},
        {"missing signature", QString(), QStringLiteral("missing signature")},
        {"blank signature", QStringLiteral("   "), QStringLiteral("missing signature")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {File("F1", "/bin/tool", hash, 1, c.sign, 1)}));
        CapturedLog log;
        auto submitter = Submitter();
        // Expiry 0 sets no limit, so only the signature can stop the submission.
        Submit(*submitter, kProcess, {{"F1", 0}});
        EXPECT_TRUE(kernel_.calls().empty());
        EXPECT_EQ(Marks(db(), "A1"), QList<int>{0});
        const auto warnings = log.WithMessage("whitelist approval signature rejected");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].severity, detail::LogSeverity::kWarning);
        EXPECT_EQ(warnings[0].Keys(), (QStringList{"apply_code", "reason"}));
        EXPECT_FALSE(warnings[0].Field("reason").toString().isEmpty());
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(warnings[0].Field("reason").toString(), c.reason);
        }
    }
}

TEST_F(SubmitterTest, CommandLineNeedsItsSpecAndArgumentFilesApprovedInTheSameApply) {
    const QString program = QStringLiteral("/usr/bin/cmp");
    const QString hash = HashOf("cmp");
    // The files have to exist on disk, because the submitter hashes the argument files itself when
    // it submits.
    const QString left = WriteFile("left.txt", "left\n");
    const QString right = WriteFile("right.txt", "right\n");
    const QString left_hash = vesta::testing::Sha256SumOfFile(left);
    const QString right_hash = vesta::testing::Sha256SumOfFile(right);
    ASSERT_EQ(left_hash.size(), 64);
    ArgvWhitelistSpec command_line;
    command_line.argv = QStringList{"cmp", "-s", left, right};
    command_line.match_mode = 1;
    // Positions in argv, where 0 is the program name, so 2 is the left file and 3 the right one.
    // They are listed out of order on purpose: when both approvals are absent, the warning is
    // expected to name 2 first.
    command_line.arg_file_indexes = {3, 2};
    // The hash covers the program, the command line and the hash of each pinned argument file by
    // its position, so a change to any argument file's content gives another hash.
    const QString command_line_hash =
        instance_apply::ArgvSpecHash(program, command_line, {{2, left_hash}, {3, right_hash}});

    QJsonObject master = File("M", program, hash, 1, Sign(hash), 1);
    instance_apply::WriteArgvSpecJson(&master, command_line, command_line_hash);
    // The command line is approved like a file: an entry with no path whose hash is that of the
    // command line, with its own signature.
    const QJsonObject command_line_file =
        File("S", "", command_line_hash, 1, Sign(command_line_hash));
    const QJsonObject left_file = File("L", left, left_hash, 1, Sign(left_hash));
    const QJsonObject right_file = File("R", right, right_hash, 1, Sign(right_hash));
    // Only status changes; is_approved is still 1 and the signature still valid. The case expects
    // a refusal, so status decides when the two disagree.
    QJsonObject right_rejected = right_file;
    right_rejected.insert("status", 2);
    QJsonObject spec_unsigned = command_line_file;
    spec_unsigned.remove("approve_sign");
    // The command-line hash of the same command line without the pinned files is not the approved
    // one.
    const QString unpinned_hash = instance_apply::ArgvSpecHash(program, command_line, {});
    const QJsonObject unpinned = File("S", "", unpinned_hash, 1, Sign(unpinned_hash));

    struct Case {
        const char* name;
        QJsonArray files;
        const char* warning;  // nullptr: submitted
        int argv_index = -1;
    };
    // The approvals form a chain: the master's signature, then the command-line hash, then each
    // argument file. The first five cases each break one link and expect the warning for that link
    // only, and the last has them all.
    const Case cases[] = {
        {"command-line hash not among the files",
         {master, left_file, right_file},
         "whitelist command line not approved"},
        {"command-line hash approved without signature",
         {master, spec_unsigned, left_file, right_file},
         "whitelist command line not approved"},
        {"command-line hash of the unpinned command line",
         {master, unpinned, left_file, right_file},
         "whitelist command line not approved"},
        {"argument file 3 rejected",
         {master, command_line_file, left_file, right_rejected},
         "whitelist argv file not approved",
         3},
        {"argument file 2 missing, 3 too",
         {master, command_line_file},
         "whitelist argv file not approved",
         2},
        {"all approved", {master, command_line_file, left_file, right_file}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel_.script().Clear();
        ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", c.files));
        // A copy of the approved apply in another apply proves nothing for this one.
        ASSERT_TRUE(
            StoreApply(db(), "A2", 1, "I1", {master, command_line_file, left_file, right_file}));
        CapturedLog log;
        // The recorded calls are counted from here, so each case is judged by what it adds.
        const std::size_t before = kernel_.calls().size();
        auto submitter = Submitter();
        // Only the master has an expiry entry. The approvals of the command line and of the
        // argument files need none, since one kernel entry is made with the master's limit.
        Submit(*submitter, kProcess, {{"M", 0}});
        if (c.warning != nullptr) {
            EXPECT_EQ(kernel_.calls().size(), before);
            // The master is the first file in each case, so index 0 is its mark. It stays 0, which
            // leaves the entry open for a later attempt.
            EXPECT_EQ(Marks(db(), "A1").value(0), 0);
            const auto warnings = log.WithMessage(QString::fromLatin1(c.warning));
            ASSERT_EQ(warnings.size(), 1u) << Messages(log.Records());
            if (c.argv_index >= 0) {
                EXPECT_EQ(warnings[0].Keys(), (QStringList{"apply_code", "argv_index"}));
                EXPECT_EQ(warnings[0].Field("argv_index"), QVariant(uint(c.argv_index)));
                EXPECT_EQ(warnings[0].Field("argv_index").typeId(), QMetaType::UInt);
            } else {
                EXPECT_EQ(warnings[0].Keys(), (QStringList{"apply_code", "cmdline"}));
                EXPECT_EQ(warnings[0].Field("cmdline").toString(),
                          FormatArgvWhitelistDisplay(command_line));
            }
            continue;
        }
        ASSERT_EQ(kernel_.calls().size(), before + 1);
        const fakes::KeelsonCall call = kernel_.calls().back();
        EXPECT_EQ(call.op, "AddProcArgvWhitelist");
        EXPECT_EQ(call.domain_id, 7);
        EXPECT_EQ(call.path, program.toStdString());
        EXPECT_EQ(call.hash, hash.toStdString());
        EXPECT_EQ(call.argv,
                  (std::vector<std::string>{"cmp", "-s", left.toStdString(), right.toStdString()}));
        EXPECT_EQ(call.match_mode, 1);
        // The hashes are keyed by argv position, so the order in which the indexes were listed
        // does not matter to the kernel call.
        EXPECT_EQ(call.arg_file_hashes,
                  (std::map<int, std::string>{{2, left_hash.toStdString()},
                                              {3, right_hash.toStdString()}}));
        EXPECT_EQ(call.ttl_seconds, 0u);
        EXPECT_EQ(Marks(db(), "A1").value(0), 1);
        const auto done = log.WithMessage("whitelist submitted to kernel");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].Field("cmdline").toString(), FormatArgvWhitelistDisplay(command_line));
    }
}

// An argument file that is a device or a FIFO fails at once (it would block the engine thread for
// good); nothing reaches the kernel.
TEST_F(SubmitterTest, SpecialArgumentFilesFailAtOnce) {
    // Opening a FIFO for reading waits for a writer, which never comes here, and /dev/zero never
    // ends. Both have to be refused by their file type before any read.
    const QString fifo = dir_.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString hash = HashOf("cat");
    for (const QString& special : {QStringLiteral("/dev/zero"), fifo}) {
        SCOPED_TRACE(special.toStdString());
        ArgvWhitelistSpec command_line;
        command_line.argv = QStringList{"cat", special};
        command_line.arg_file_indexes = {1};
        QJsonObject master = File("M", "/bin/cat", hash, 1, Sign(hash), 1);
        // The command-line hash is arbitrary, because hashing the argument file is expected to
        // fail before the two hashes could be compared.
        instance_apply::WriteArgvSpecJson(&master, command_line, QStringLiteral("whatever"));
        ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {master}));
        CapturedLog log;
        auto submitter = Submitter();
        Submit(*submitter, kProcess, {{"M", 0}});
        EXPECT_TRUE(kernel_.calls().empty());
        const auto warnings = log.WithMessage("whitelist argv file hash failed");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].severity, detail::LogSeverity::kWarning);
        // The logged reason is the same text the user would be shown for a failed hash, with the
        // path filled in.
        EXPECT_EQ(warnings[0].Field("reason").toString(),
                  Notification(Notification::kInstanceApplyHashFailed, Notification::kError,
                               {{QStringLiteral("path"), special}})
                      .DefaultText());
        EXPECT_EQ(Marks(db(), "A1"), QList<int>{0});
    }
}

TEST_F(SubmitterTest, NoKernelDomainNoSubmission) {
    const QString hash = HashOf("program");
    const QJsonObject master = File("M", "/bin/tool", hash, 1, Sign(hash), 1);
    ASSERT_TRUE(StoreInstance(db(), "STOPPED", "D1", QStringLiteral(R"({"forwarded_skey":"k"})")));
    // STOPPED has a row whose extra text holds no kernel domain id, while UNKNOWN has no row at
    // all. Both end the same way: no call and no mark, so the approval can still be submitted
    // later.
    for (const char* instance : {"STOPPED", "UNKNOWN"}) {
        SCOPED_TRACE(instance);
        ASSERT_TRUE(StoreApply(db(), "A1", 1, instance, {master}));
        CapturedLog log;
        auto submitter = Submitter();
        Submit(*submitter, {1, "A1", "D1", instance}, {{"M", 0}});
        EXPECT_TRUE(kernel_.calls().empty());
        EXPECT_EQ(Marks(db(), "A1"), QList<int>{0});
        // An instance without a kernel domain is an ordinary situation, so nothing may be logged
        // as a warning.
        for (const auto& r : log.Records()) {
            EXPECT_NE(r.severity, detail::LogSeverity::kWarning) << r.message.toStdString();
        }
    }
}

// ---- Submission of an export -------------------------------------------------------------------

TEST_F(SubmitterTest, ExportSubmitsEachSignedFileAndSkipsTheUnsigned) {
    QJsonArray files;
    // The second file is approved but has no signature. It must be refused without holding back
    // the files before and after it.
    for (int i = 1; i <= 3; ++i) {
        const QString hash = HashOf(QByteArray::number(i));
        files << File(QStringLiteral("F%1").arg(i), QStringLiteral("/data/f%1").arg(i), hash, 1,
                      i == 2 ? QString() : Sign(hash));
    }
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", files));
    CapturedLog log;
    auto submitter = Submitter();
    // F3 has 1001 ms left, and the time is rounded up to whole seconds, which gives a ttl of 2.
    // The other two have no limit.
    Submit(*submitter, kExport, {{"F1", 0}, {"F2", 0}, {"F3", kNowMs + 1001}});
    ASSERT_EQ(kernel_.Ops(), (std::vector<std::string>{"AddFileWhitelist", "AddFileWhitelist"}));
    EXPECT_EQ(kernel_.calls()[0].path, "/data/f1");
    EXPECT_EQ(kernel_.calls()[0].hash, HashOf("1").toStdString());
    EXPECT_EQ(kernel_.calls()[0].ttl_seconds, 0u);
    EXPECT_EQ(kernel_.calls()[1].path, "/data/f3");
    EXPECT_EQ(kernel_.calls()[1].ttl_seconds, 2u);
    EXPECT_EQ(Marks(db(), "E1"), (QList<int>{1, 0, 1}));
    const auto rejected = log.WithMessage("export approval signature rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].Field("reason").toString(), "missing signature");
    EXPECT_EQ(log.WithMessage("export file submitted to kernel").size(), 2u);

    // Marked files are left alone; the unsigned one is tried again and refused again.
    Submit(*submitter, kExport, {{"F1", 0}, {"F2", 0}, {"F3", 0}});
    // F1 and F3 are passed over because of their marks. F2 has none, so it is checked again, and
    // the same log now holds two rejections for it.
    EXPECT_EQ(kernel_.calls().size(), 2u);
    EXPECT_EQ(log.WithMessage("export approval signature rejected").size(), 2u);
}

// An approval signs a hash's digits, without the blank or invisible characters a stored hash may
// end with: the file is checked against that signature and goes to the kernel with those digits.
TEST_F(SubmitterTest, AHashWithBlankOrInvisibleEndsReachesTheKernelAsItsDigits) {
    // Each row puts one invisible or blank character before the hash, after it, or on both sides.
    // They are Unicode characters, so trimming ASCII blanks alone would not pass.
    const struct {
        const char* name;
        QString before;
        QString after;
    } ends[] = {
        {"byte order mark", QString(), QStringLiteral(u"\uFEFF")},
        {"zero-width space", QStringLiteral(u"\u200B"), QString()},
        {"ideographic space", QStringLiteral(u"\u3000"), QStringLiteral(u"\u3000")},
        {"no-break space", QString(), QStringLiteral(u"\u00A0")},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        const QString program = HashOf("program");
        const QString exported = HashOf("export");
        // The signature is made over the bare digits while the stored hash has the extra
        // characters, so verification works only if the hash is trimmed first. Storing the apply
        // again also clears the mark left by the previous round.
        ASSERT_TRUE(StoreApply(
            db(), "A1", 1, "I1",
            {File("F1", "/usr/bin/tool", end.before + program + end.after, 1, Sign(program), 1)}));
        ASSERT_TRUE(StoreApply(
            db(), "E1", 2, "I1",
            {File("F2", "/data/out.csv", end.before + exported + end.after, 1, Sign(exported))}));
        const std::size_t before = kernel_.calls().size();
        CapturedLog log;
        auto submitter = Submitter();
        Submit(*submitter, kProcess, {{"F1", 0}});
        Submit(*submitter, kExport, {{"F2", 0}});
        const std::vector<fakes::KeelsonCall> calls = kernel_.calls();
        // One call from the process apply and one from the export in each round, in the order of
        // the two submissions.
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].op, "AddProcWhitelist");
        EXPECT_EQ(calls[before].hash, program.toStdString());
        EXPECT_EQ(calls[before + 1].op, "AddFileWhitelist");
        EXPECT_EQ(calls[before + 1].hash, exported.toStdString());
        EXPECT_TRUE(log.WithMessage("whitelist approval signature rejected").empty());
        EXPECT_TRUE(log.WithMessage("export approval signature rejected").empty());
    }
}

// The time limit gates each entry: expired ones are marked without a kernel call, the others are
// refused without a mark when the reply gives no clock or no expiry for them.
TEST_F(SubmitterTest, TimeLimitsGateTheSubmission) {
    QJsonArray files;
    // Four equally approved and signed files, so whatever differs between them below comes from
    // their expiry alone.
    for (const char* code : {"EXPIRED", "ACTIVE", "UNKNOWN", "GARBAGE"}) {
        const QString hash = HashOf(code);
        files << File(code, QStringLiteral("/data/") + code, hash, 1, Sign(hash));
    }
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", files));
    // EXPIRED has 999 ms left, which is less than a whole second and counts as expired. ACTIVE
    // gives its time as a numeric string, which is accepted. GARBAGE cannot be read as a time, and
    // UNKNOWN is not in the reply at all.
    const QJsonArray reply{
        QJsonObject{{"fileCode", "EXPIRED"}, {"expireTime", Ms(kNowMs + 999)}},
        QJsonObject{{"fileCode", "ACTIVE"}, {"expireTime", QString::number(kNowMs + 60000)}},
        QJsonObject{{"fileCode", "GARBAGE"}, {"expireTime", "tomorrow"}}};
    const WhitelistExpireTimes times = ParseExpireTimesByFileCode(reply);

    {
        // No usable server time: nothing with an expiry goes out or is marked.
        CapturedLog log;
        auto submitter = Submitter();
        Submit(*submitter, kExport, times, {}, std::nullopt);
        EXPECT_TRUE(kernel_.calls().empty());
        EXPECT_EQ(Marks(db(), "E1"), (QList<int>{0, 0, 0, 0}));
        // Two warnings, for EXPIRED and ACTIVE, whose expiry could be read. Without a clock even
        // the expired one is not marked, since nothing shows that its time has passed.
        EXPECT_EQ(log.WithMessage("whitelist TTL: no server time; refusing to submit").size(), 2u);
    }
    CapturedLog log;
    auto submitter = Submitter();
    Submit(*submitter, kExport, times);
    ASSERT_EQ(kernel_.Ops(), std::vector<std::string>{"AddFileWhitelist"});
    EXPECT_EQ(kernel_.calls()[0].path, "/data/ACTIVE");
    EXPECT_EQ(kernel_.calls()[0].ttl_seconds, 60u);
    // An expired entry is marked like a submitted one, so it is not tried again. The two without a
    // usable expiry stay open, because a later reply may supply one.
    EXPECT_EQ(Marks(db(), "E1"), (QList<int>{1, 1, 0, 0}));
    const auto expired = log.WithMessage("whitelist entry expired; not submitted");
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].severity, detail::LogSeverity::kInfo);
    EXPECT_EQ(expired[0].Keys(), (QStringList{"apply_code", "file_path"}));
    EXPECT_EQ(expired[0].Field("file_path").toString(), "/data/EXPIRED");
    const auto missing = log.WithMessage("whitelist TTL: file not in refresh; refusing to submit");
    ASSERT_EQ(missing.size(), 2u);  // not in the reply, and in it with an unreadable expiry
    EXPECT_EQ(missing[0].severity, detail::LogSeverity::kWarning);
    EXPECT_EQ(missing[0].Field("file_path").toString(), "/data/UNKNOWN");
    EXPECT_EQ(missing[1].Field("file_path").toString(), "/data/GARBAGE");
}

// This build's own kernel client fails every call: the failure is logged with its text and only
// expired entries end marked.
TEST_F(SubmitterTest, BuiltInClientLogsThePlatformFailure) {
    // Removing the fake makes the submitter use the client built into the program for the rest of
    // the test.
    kernel::SetKeelsonClientForTest(nullptr);
    const QString platform_text =
        Notification(Notification::kKeelsonPlatformUnsupported, Notification::kError).DefaultText();
    const QString program = HashOf("program");
    ASSERT_TRUE(
        StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", program, 1, Sign(program), 1)}));
    QJsonArray exported;
    for (const char* code : {"OLD", "NEW"}) {
        const QString hash = HashOf(code);
        exported << File(code, QStringLiteral("/data/") + code, hash, 1, Sign(hash));
    }
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", exported));
    CapturedLog log;
    auto submitter = Submitter();
    Submit(*submitter, kProcess, {{"M", kNowMs + 5000}});
    // OLD ended one millisecond before the server time, so it is marked without reaching the
    // client. NEW has no limit, so it reaches the client, fails there and keeps its mark at 0.
    Submit(*submitter, kExport, {{"OLD", kNowMs - 1}, {"NEW", 0}});
    EXPECT_EQ(Marks(db(), "A1"), QList<int>{0});
    EXPECT_EQ(Marks(db(), "E1"), (QList<int>{1, 0}));
    for (const char* message : {"AddProcWhitelist failed", "AddFileWhitelist failed"}) {
        SCOPED_TRACE(message);
        const auto failed = log.WithMessage(QString::fromLatin1(message));
        // One failure for each message: the expired export adds none, which shows that it was
        // never handed to the client.
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].severity, detail::LogSeverity::kWarning);
        EXPECT_EQ(failed[0].Keys(), (QStringList{"apply_code", "reason"}));
        EXPECT_EQ(failed[0].Field("reason").toString(), platform_text);
    }
}

TEST_F(SubmitterTest, DomainProblemsLogOneWarningAndReadNoFurther) {
    ASSERT_TRUE(StoreDomain(db(), "NOKEY", QString()));
    const QString hash = HashOf("program");
    // The apply is complete and validly signed, so only the domain named in the scope can stop it.
    ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", hash, 1, Sign(hash), 1)}));
    struct Case {
        const char* domain;
        const char* warning;
    };
    for (const Case& c : {Case{"NOKEY", "audit approval submit: empty domain public key"},
                          Case{"NONE", "audit approval submit: domain not found"}}) {
        SCOPED_TRACE(c.domain);
        CapturedLog log;
        auto submitter = Submitter();
        Submit(*submitter, {1, "A1", c.domain, "I1"}, {{"M", 0}});
        const auto records = log.Records();
        // Counting all records, not just the expected one, shows that the work stopped at the
        // domain: no message about the signature or the expiry follows.
        ASSERT_EQ(records.size(), 1u) << Messages(records);
        EXPECT_EQ(records[0].message, QString::fromLatin1(c.warning));
        EXPECT_EQ(records[0].severity, detail::LogSeverity::kWarning);
        EXPECT_EQ(records[0].fields,
                  (LogFields{{QStringLiteral("domain_code"), QString::fromLatin1(c.domain)}}));
        EXPECT_TRUE(kernel_.calls().empty());
    }
}

// ---- The refresh -------------------------------------------------------------------------------

// An export apply whose rows come back approved, rejected, approved: every file keeps its own
// decision, and the signed, approved ones go to the kernel with limits on the service's clock in
// milliseconds. The single-file merge also takes each row's "isApproved" as the apply's status,
// so the audit row ends with the decision of the last row merged.
TEST_F(SubmitterTest, RefreshMergesEachRowsOwnDecisionThenSubmits) {
    QJsonArray stored;
    QJsonArray rows;
    const int decisions[] = {1, 2, 1};
    // Decisions 1, 2 and 1 make file F2 rejected between two approved ones, so a merge that
    // applied one row's decision to all files would show up.
    for (int i = 0; i < 3; ++i) {
        const QString code = QStringLiteral("F%1").arg(i + 1);
        const QString hash = HashOf(code.toLatin1());
        stored << QJsonObject{{"file_code", code},
                              {"file_path", QStringLiteral("/data/") + code},
                              {"file_hash", hash},
                              {"status", 0}};
        // The service's row uses camelCase keys and has no path. The path exists only in the
        // stored object, so the merge must update that object rather than replace it.
        QJsonObject row{{"fileCode", code},
                        {"fileHash", hash},
                        {"isApproved", decisions[i]},
                        {"expireTime", Ms(kNowMs + 1500)}};
        if (decisions[i] == 1) {
            row.insert("approveSign", Sign(hash));
        }
        rows << row;
    }
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", stored));
    SeedApplies({QJsonObject{{"applyCode", "E1"}, {"applyType", 2}, {"fileList", rows}}});

    auto submitter = Submitter();
    submitter->ProcessScopes({kExport});
    // The request count is checked together with Idle, so the wait ends only after one request was
    // made and its reply was handled.
    ASSERT_TRUE(WaitFor([&] { return FileRequests() == 1 && submitter->Idle(); }));
    const std::optional<db::Audit> row = ReadApply(db(), "E1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, 1u);  // the last row's decision
    EXPECT_EQ(row->applicant, "u1");
    EXPECT_EQ(row->instance_code, "I1");
    const QJsonArray files = audit::ParseAuditFileList(row->file_paths);
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject file = files.at(i).toObject();
        EXPECT_EQ(file.value("status").toInt(), decisions[i]);
        EXPECT_EQ(file.value("is_approved").toInt(), decisions[i]);
        EXPECT_EQ(file.value("file_path").toString(), QStringLiteral("/data/F%1").arg(i + 1));
        EXPECT_EQ(audit::IsKernelSubmitted(file), decisions[i] == 1);
    }
    ASSERT_EQ(kernel_.calls().size(), 2u);
    EXPECT_EQ(kernel_.calls()[0].path, "/data/F1");
    EXPECT_EQ(kernel_.calls()[1].path, "/data/F3");
    // 1500 ms left on the service's clock, read as milliseconds: 2 seconds.
    EXPECT_EQ(kernel_.calls()[0].ttl_seconds, 2u);

    // The stand-in sends the same rows again: the applies are fully submitted or rejected now.
    submitter->ProcessScopes({kExport});
    // F1 and F3 are marked and F2 is rejected, so no file is left that needs work and the count
    // must stay at 1.
    Settle();
    EXPECT_EQ(FileRequests(), 1);

    // Rows the merge refuses are skipped, the others merged; a reply without a clock refuses
    // every entry with an expiry.
    ASSERT_TRUE(
        Service().control("POST", "/__control/applyFiles", QJsonObject{{"omit", true}}).status ==
        200);
    // F1's row has a decision that cannot be read and is refused, F2 goes back to undecided, and
    // F3's row is the same as before.
    QJsonArray second = rows;
    second.replace(
        0, QJsonObject{
               {"fileCode", "F1"}, {"isApproved", "maybe"}, {"expireTime", Ms(kNowMs + 1500)}});
    second.replace(1, QJsonObject{{"fileCode", "F2"}, {"isApproved", 0}});
    SeedApplies({QJsonObject{{"applyCode", "E1"}, {"applyType", 2}, {"fileList", second}}});
    CapturedLog log;
    // A replay passes over the marks, so F1 and F3 are both considered again. Each has an expiry
    // but the reply has no clock, which gives two warnings and no new kernel call. F1 still counts
    // because its refused row left the stored approval in place.
    submitter->ReplayScope(kExport, 3);
    ASSERT_TRUE(WaitFor([&] { return FileRequests() == 2 && submitter->Idle(); }));
    EXPECT_EQ(kernel_.calls().size(), 2u);
    EXPECT_EQ(log.WithMessage("whitelist TTL: no server time; refusing to submit").size(), 2u);
    const QJsonArray after = StoredFiles(db(), "E1");
    EXPECT_EQ(after.at(0).toObject().value("status").toInt(), 1);  // refused row: unchanged
    EXPECT_EQ(after.at(1).toObject().value("status").toInt(), 0);
}

TEST_F(SubmitterTest, FailedRefreshMergesAndSubmitsNothing) {
    // The stored apply is already approved, signed and unmarked, so any submission after a failed
    // refresh would be visible as a kernel call.
    const QString hash = HashOf("program");
    ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", hash, 1, Sign(hash), 1)}));
    // The seeded row has no expireTime, and the submission after the second refresh is still
    // expected: a row without an expiry sets no limit.
    SeedApplies(
        {QJsonObject{{"applyCode", "A1"},
                     {"fileList", QJsonArray{QJsonObject{{"fileCode", "M"}, {"isApproved", 1}}}}}});
    // Two kinds of failure: an error code from the service, and a success code whose data is a
    // single object where a list of rows is needed.
    for (const QJsonObject& envelope :
         {QJsonObject{{"resultCode", 500}, {"resultDesc", "busy"}},
          QJsonObject{{"resultCode", 200}, {"data", QJsonObject{{"fileCode", "M"}}}}}) {
        SCOPED_TRACE(envelope.value("resultCode").toInt());
        ASSERT_TRUE(
            StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", hash, 1, Sign(hash), 1)}));
        const std::size_t before = kernel_.calls().size();
        ASSERT_TRUE(Service().script(QJsonObject{{"path", kFiles}, {"envelope", envelope}}));
        auto submitter = Submitter();
        submitter->ProcessScopes({kProcess});
        ASSERT_TRUE(WaitFor([&] { return submitter->Idle(); }));
        EXPECT_EQ(kernel_.calls().size(), before);
        EXPECT_EQ(Marks(db(), "A1"), QList<int>{0});
        // The key was released: the next batch asks again, and this answer is used.
        ResetService();
        submitter->ProcessScopes({kProcess});
        // The count starts anew after the reset, so 1 is the request of this second batch.
        ASSERT_TRUE(WaitFor([&] { return FileRequests() == 1 && submitter->Idle(); }));
        EXPECT_EQ(kernel_.calls().size(), before + 1);
        EXPECT_EQ(Marks(db(), "A1"), QList<int>{1});
        ResetService();
    }
}

// ---- Replays -----------------------------------------------------------------------------------

TEST_F(SubmitterTest, ReplayInstanceRefreshesEveryApplyAndFinishesOnce) {
    // Of the four applies, A1 and E1 belong to the replay. OTHER is on another instance, and ODD
    // has a type that is neither of the two kinds.
    const QString hash = HashOf("program");
    ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", hash, 1, Sign(hash), 1)}));
    QJsonObject submitted = File("X", "/data/x", HashOf("x"), 1, Sign(HashOf("x")));
    submitted.insert("kernel_submitted", 1);
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", {submitted}));
    ASSERT_TRUE(StoreApply(db(), "OTHER", 1, "I2", {File("M", "/bin/o", hash, 1, {}, 1)}));
    ASSERT_TRUE(StoreApply(db(), "ODD", 5, "I1", {File("M", "/bin/o", hash, 1, {}, 1)}));
    SeedApplies(
        {QJsonObject{{"applyCode", "A1"},
                     {"fileList", QJsonArray{QJsonObject{{"fileCode", "M"}, {"isApproved", 1}}}}},
         QJsonObject{{"applyCode", "E1"},
                     {"fileList", QJsonArray{QJsonObject{{"fileCode", "X"}, {"isApproved", 1}}}}}});

    auto submitter = Submitter();
    std::vector<std::size_t> kernel_calls_when_finished;
    // Stores the number of kernel calls at each signal, so the size of the vector tells how often
    // it came and the value tells whether both submissions were done by then.
    QObject::connect(submitter.get(), &AuditApprovalSubmitter::ReplayFinished, submitter.get(),
                     [&] { kernel_calls_when_finished.push_back(kernel_.calls().size()); });
    // Without a kernel domain or an instance code nothing is started, and the result 0 tells the
    // caller that no reply is to be expected.
    EXPECT_EQ(submitter->ReplayInstance(QStringLiteral("I1"), 0), 0);
    EXPECT_EQ(submitter->ReplayInstance(QStringLiteral("  "), 4), 0);
    Settle();
    EXPECT_EQ(FileRequests(), 0);

    // The result is the number of applies being refreshed. The blanks around the instance code are
    // trimmed before the rows are looked up.
    EXPECT_EQ(submitter->ReplayInstance(QStringLiteral(" I1 "), 4), 2);
    ASSERT_TRUE(WaitFor([&] { return submitter->Idle(); }));
    EXPECT_EQ(FileRequests(), 2);
    Settle();
    // Once, after both replies were handled. Both were forced, also the file already marked, into
    // the replay's kernel domain.
    EXPECT_EQ(kernel_calls_when_finished, std::vector<std::size_t>{2});
    std::vector<std::string> ops = kernel_.Ops();
    // The two replies can be handled in either order, so the operations are sorted before the
    // comparison.
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, (std::vector<std::string>{"AddFileWhitelist", "AddProcWhitelist"}));
    ASSERT_EQ(kernel_.CallsTo("AddProcWhitelist").size(), 1u);
    EXPECT_EQ(kernel_.CallsTo("AddProcWhitelist").front().domain_id, 4);
}

TEST_F(SubmitterTest, ReapplyApplyClearsTheMarksBeforeItsRefresh) {
    // One mark is the number 1 and the other the text 1, and both have to be cleared. The second
    // file is rejected, so clearing does not depend on the decision.
    QJsonObject a = File("F1", "/data/a", HashOf("a"), 1, Sign(HashOf("a")));
    a.insert("kernel_submitted", 1);
    QJsonObject b = File("F2", "/data/b", HashOf("b"), 2, {});
    b.insert("kernel_submitted", "1");
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", {a, b}));
    // The scripted error keeps the refresh from submitting anything, so marks of 0 at the end come
    // from the clearing alone.
    ASSERT_TRUE(Service().script(QJsonObject{
        {"path", kFiles}, {"envelope", QJsonObject{{"resultCode", 500}, {"resultDesc", "down"}}}}));
    QObject parent;
    ReapplyApplyWhitelistToKernel(db(), &config_, context_, kExport, 5, &parent);
    EXPECT_EQ(Marks(db(), "E1"), (QList<int>{0, 0}));  // before the refresh has an answer
    // The submitter is created as a child of the given parent and has to live until its request is
    // answered, although the caller gets no pointer to it.
    EXPECT_EQ(parent.findChildren<AuditApprovalSubmitter*>().size(), 1);
    ASSERT_TRUE(WaitFor([&] { return FileRequests() == 1; }));
    // The submitter removes itself once the replay has finished, even when the refresh failed.
    // Settle is called on each try so that a pending deletion can take place.
    ASSERT_TRUE(WaitFor([&] {
        Settle();
        return parent.findChildren<AuditApprovalSubmitter*>().isEmpty();
    }));
    EXPECT_EQ(Marks(db(), "E1"), (QList<int>{0, 0}));
    EXPECT_TRUE(kernel_.calls().empty());
    // Clearing the marks rewrites the stored list, and the other fields of each file must survive
    // that.
    EXPECT_EQ(StoredFiles(db(), "E1").at(0).toObject().value("file_path").toString(), "/data/a");

    // Refused without a database, configuration, codes or kernel domain: the marks stay.
    ASSERT_TRUE(StoreApply(db(), "E1", 2, "I1", {a}));
    // Three refusals in turn: kernel domain 0, no configuration, and a blank domain code. The
    // checks must come before the clearing, or the mark stored above would be lost with no refresh
    // to restore it.
    ReapplyApplyWhitelistToKernel(db(), &config_, context_, kExport, 0, &parent);
    ReapplyApplyWhitelistToKernel(db(), nullptr, context_, kExport, 5, &parent);
    ReapplyApplyWhitelistToKernel(db(), &config_, context_, {2, "E1", " ", "I1"}, 5, &parent);
    EXPECT_EQ(Marks(db(), "E1"), QList<int>{1});
    EXPECT_TRUE(parent.children().isEmpty());
}

TEST_F(SubmitterTest, ReapplyInstanceWithoutAppliesLeavesNothingBehind) {
    CapturedLog log;
    QObject parent;
    ReapplyInstanceWhitelistToKernel(db(), &config_, context_, QStringLiteral("I1"), 5, &parent);
    // Gives a submitter that was created and is due for deletion the chance to disappear before
    // the children are counted.
    Settle();
    EXPECT_TRUE(parent.children().isEmpty());
    EXPECT_TRUE(log.Records().empty()) << Messages(log.Records());
    EXPECT_EQ(FileRequests(), 0);

    // With one apply: started, logged, and gone once done.
    const QString hash = HashOf("program");
    ASSERT_TRUE(StoreApply(db(), "A1", 1, "I1", {File("M", "/bin/tool", hash, 1, Sign(hash), 1)}));
    SeedApplies(
        {QJsonObject{{"applyCode", "A1"},
                     {"fileList", QJsonArray{QJsonObject{{"fileCode", "M"}, {"isApproved", 1}}}}}});
    ReapplyInstanceWhitelistToKernel(db(), &config_, context_, QStringLiteral(" I1 "), 5, &parent);
    // Read directly after the call, so the message has to be logged before the function returns
    // and not when the reply arrives.
    const auto started = log.WithMessage("recover: replaying whitelist to kernel");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Keys(), (QStringList{"instance_code", "keelson_domain_id", "applies"}));
    EXPECT_EQ(started[0].Field("applies").toInt(), 1);
    ASSERT_TRUE(WaitFor([&] {
        Settle();
        return parent.children().isEmpty();
    }));
    EXPECT_EQ(log.WithMessage("recover: whitelist replay done").size(), 1u);
    ASSERT_EQ(kernel_.Ops(), std::vector<std::string>{"AddProcWhitelist"});
    // The domain passed by the caller is used, not the 7 stored for I1.
    EXPECT_EQ(kernel_.calls()[0].domain_id, 5);
}

}  // namespace
}  // namespace vesta::test
