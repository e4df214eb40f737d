// The domain operations of OpTask on a real engine thread over an encrypted temporary database,
// against the three stand-ins (single sign-on, secrets service, service): creation with its
// request body, stored rows, failure table and a sync that adopts the domain before the reply;
// the five state changes and the deletion rule. After every test the core log holds none of the
// wrapped private keys sent, nor the access token.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/DomainDb.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "core/sdk/SdkRecords.h"
#include "tests/common/QtPrint.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {
namespace {

using coffrel::test::CapturedLog;
using coffrel::test::Settle;
using coffrel::test::SignalRecorder;
using coffrel::test::Standin;
using coffrel::test::StandinUser;
using coffrel::test::ThreeStandins;
using coffrel::test::WaitFor;

constexpr int kWaitMs = 60000;  // the machine may be loaded; a passing run takes far less

// One result signal of a domain operation, as it reached the main thread.
struct Outcome {
    // Holds the signal's bare name, so the tests compare it with string literals such as
    // "DomainCreated" instead of connecting a slot for each signal.
    QString signal;
    uint32_t operation_id = 0;
    QString code;  // empty for DomainCreateFailed
    // Keeps its default value for success signals, which carry no notice. The tests read its code
    // only where a failure is expected, and its default text only to explain an unexpected one.
    Notification notice;
};

// A literal that does not parse gives an empty object instead of an error, because an invalid
// document has no object. A typo in a scripted envelope therefore shows up as a strange service
// reply and not as a parse failure.
QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Database rows hold std::string while signals, requests and log records hold QString. Comparisons
// between the two sides go through this conversion.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

class DomainOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standins_ = new ThreeStandins;
        if (!standins_->Start()) {
            error_ = standins_->ErrorString();
            return;
        }
        auto user = standins_->AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
        if (!user) {
            error_ = standins_->ErrorString();
            return;
        }
        user_ = new StandinUser(*user);
    }
    static void TearDownTestSuite() {
        delete user_;
        user_ = nullptr;
        delete standins_;
        standins_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(user_, nullptr) << error_.toStdString();
        ASSERT_TRUE(Service().reset());
        ASSERT_TRUE(Secrets().reset());
        // No creation reply of an earlier test stays held back.
        ASSERT_EQ(Service().control("POST", QStringLiteral("/__control/domain/release")).status,
                  200);
        ASSERT_TRUE(dir_.isValid());
        context_.server_url = standins_->ServiceUrl();
        context_.user_id = user_->id;
        context_.user_name = user_->name;
        context_.access_token = user_->access_token;
        // The directory is new for each test and the "user" subdirectory is not created here, so
        // the database's Initialize has to succeed with that folder missing.
        context_.domain_db_path = dir_.filePath(QStringLiteral("user/domain.db"));
        context_.domain_db_credential = QStringLiteral("domain-ops-key");
        db_ =
            std::make_unique<db::DomainDb>(context_.domain_db_path, context_.domain_db_credential);
        ASSERT_TRUE(db_->Initialize());

        engine_ = std::make_unique<ExecutionEngine>();
        // The task receives plain pointers to the engine and the database, so both have to outlive
        // it. TearDown keeps to this by deleting the task before it releases either of them.
        task_ = new OpTask(engine_.get(), context_, db_.get());
        task_->moveToThread(engine_->thread());
        // Connected before the engine runs, so that no result signal can be emitted before the
        // recorder listens.
        ConnectOutcomes();
        QObject::connect(task_, &OpTask::DataSynced, &receiver_,
                         [this](uint32_t id) { synced_.push_back(id); });
        engine_->Start();
        // Posted to the engine thread like any other call on the task, because the task belongs to
        // that thread once it has been moved. OnEngine returns after Initialize has returned.
        OnEngine([this] { task_->Initialize(); });
    }

    void TearDown() override {
        // The engine is missing when SetUp stopped at an earlier assertion, and then there is no
        // task to end either.
        if (engine_) {
            OnEngine([this] {
                // A test may already have ended the session and deleted the task itself, leaving
                // task_ null. Otherwise the task is shut down and deleted on its own thread while
                // that thread still runs, which is no longer possible after Stop.
                if (task_ != nullptr) {
                    task_->Shutdown();
                    delete task_;
                }
            });
            task_ = nullptr;
            engine_->Stop();
            engine_.reset();
        }
        Settle();
        // Closed only after the engine has stopped, so no engine job can still be using the
        // database.
        db_.reset();
        // Without a user the suite setup failed, so there is no token to look for and no running
        // service to ask for its requests.
        if (user_ == nullptr) {
            return;
        }
        // Neither a wrapped private key sent to the service nor the token reached the log.
        const QByteArray log_text = log_.FileText();
        // Run already collects after each operation. This second pass catches the creations of
        // tests that call CreateDomain directly through OnEngine and never go through Run.
        CollectWrappedKeys();
        QStringList secrets = sent_secrets_;
        secrets << user_->access_token;
        for (const QString& secret : secrets) {
            // An empty text is contained in every log, so a request without a wrapped key would
            // fail the check for no reason. On a real hit only the length is printed, which keeps
            // the secret out of the test output as well.
            if (!secret.isEmpty()) {
                EXPECT_FALSE(log_text.contains(secret.toUtf8())) << "logged: " << secret.size();
            }
        }
    }

    static Standin& Service() { return standins_->Service(); }
    static Standin& Secrets() { return standins_->Secrets(); }

    // The domain operations' result signals, queued to the main thread as they arrive.
    void ConnectOutcomes() {
        static const QStringList kResults = {
            "DomainCreated",         "DomainCreateFailed",  "DomainUpdated",
            "DomainUpdateFailed",    "CloseDomainSuccess",  "CloseDomainFailed",
            "ArchiveDomainSuccess",  "ArchiveDomainFailed", "UnarchiveDomainSuccess",
            "UnarchiveDomainFailed", "DeleteDomainSuccess", "DeleteDomainFailed"};
        // Built here and not with the fixture because it needs the live task, hence the optional.
        // Only the listed signals are recorded, so an operation with a new result signal needs its
        // name added above, or Run will wait for it in vain.
        recorder_.emplace(task_, SessionSignals::staticMetaObject, kResults);
    }
    // What arrived so far: the id first, the code next (none for DomainCreateFailed), the notice
    // last (failures only).
    std::vector<Outcome> Outcomes() const {
        std::vector<Outcome> outcomes;
        for (const SignalRecorder::Emission& emission : recorder_->Emissions()) {
            Outcome outcome{QString::fromLatin1(emission.name),
                            emission.args.value(0).value<uint32_t>(),
                            {},
                            {}};
            for (const QVariant& arg : emission.args.mid(1)) {
                if (arg.metaType() == QMetaType::fromType<QString>()) {
                    outcome.code = arg.toString();
                } else {
                    outcome.notice = arg.value<Notification>();
                }
            }
            outcomes.push_back(outcome);
        }
        return outcomes;
    }

    // Runs `fn` on the engine thread and waits for it.
    void OnEngine(const std::function<void()>& fn) {
        // Written on the engine thread and polled on the main thread, hence atomic. It becomes
        // true when `fn` has returned, which for an asynchronous operation means started and not
        // finished.
        std::atomic<bool> ran{false};
        ASSERT_NE(engine_->SubmitImmediateTask([&] {
            fn();
            ran = true;
        }),
                  0u);
        ASSERT_TRUE(WaitFor([&] { return ran.load(); }, kWaitMs));
    }

    // Starts one operation on the engine and waits for its one result signal.
    Outcome Run(const std::function<void(OpTask*)>& operation) {
        // Cleared before the start, so that whatever is recorded afterwards belongs to this
        // operation and the count below can be exact.
        recorder_->Clear();
        OnEngine([&] { operation(task_); });
        EXPECT_TRUE(WaitFor([this] { return !Outcomes().empty(); }, kWaitMs));
        Settle();
        // Counted only after Settle, so that a second result signal for the same operation, for
        // instance a failure after a success, is noticed too.
        EXPECT_EQ(Outcomes().size(), 1u);
        // Has to happen after each operation, because tests reset the service or clear its request
        // list between cases and the keys sent earlier could not be recovered in TearDown.
        CollectWrappedKeys();
        // When nothing arrived in time, a default Outcome with an empty signal name is returned.
        // The caller's own checks then fail in the normal way instead of reading the front of an
        // empty vector.
        return Outcomes().empty() ? Outcome{} : Outcomes().front();
    }

    // The wrapped private keys sent so far, for the log check of TearDown.
    void CollectWrappedKeys() {
        // Reads the complete request list each time, so the same key may be added more than once,
        // which only repeats a search. A request without the field adds an empty text, which
        // TearDown skips.
        for (const QJsonValue& request : Service().requests(QStringLiteral("/api/domain/create"))) {
            sent_secrets_ << request.toObject()
                                 .value(QStringLiteral("json"))
                                 .toObject()
                                 .value(QStringLiteral("domainPriKey"))
                                 .toString();
        }
    }

    Outcome Create(const DomainInfo& info, uint32_t operation_id) {
        return Run([&](OpTask* task) { task->CreateDomain(info, operation_id); });
    }

    // The tests read and write through the same database object that the task was given, so they
    // see its rows without opening the encrypted file a second time.
    db::Database* Db() { return db_->Database(); }
    std::optional<db::Domain> Row(const QString& code) {
        return db::ReadDomainByCode(Db(), code, nullptr);
    }
    std::vector<db::VisibleUser> Users(const QString& code) {
        // A failed read is turned into an empty list, so an expectation of no users does not tell
        // a read error from a missing row. Tests that expect users also check their number.
        return db::ReadVisibleUsersByDomain(Db(), code, nullptr)
            .value_or(std::vector<db::VisibleUser>{});
    }
    // A trigger refusing every write of a domain row that would hold `sync_status`.
    void RefuseSyncStatus(unsigned int sync_status) {
        // Both statements are covered, so the refusal holds whether the row is inserted or
        // updated. For status 1 this creates refuse_1_INSERT and refuse_1_UPDATE, each with the
        // condition NEW.sync_status = 1. Rows with another status pass, which lets a test stop the
        // creation at exactly one step.
        for (const char* when : {"INSERT", "UPDATE"}) {
            ASSERT_TRUE(
                Db()->Execute(QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON domain "
                                             "WHEN NEW.sync_status = %1 BEGIN "
                                             "SELECT RAISE(ABORT, 'refused by the test'); END")
                                  .arg(sync_status)
                                  .arg(QString::fromLatin1(when))
                                  .toStdString()));
        }
    }
    // A trigger refusing every new visible-user row.
    void RefuseVisibleUsers() {
        // ABORT undoes only the refused insert. Whether the domain row saved with the users
        // disappears as well depends on the transaction around both, and that is what the test
        // using this trigger checks.
        ASSERT_TRUE(
            Db()->Execute("CREATE TRIGGER refuse_users BEFORE INSERT ON visible_user BEGIN "
                          "SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    void DropTriggers() {
        const auto names = Db()->Query("SELECT name FROM sqlite_master WHERE type = 'trigger'");
        ASSERT_TRUE(names);
        // Goes by the names found in the database and not by a fixed list, so it removes each
        // trigger present, whichever helper created it. The names are read in full before the
        // first DROP.
        for (const auto& row : *names) {
            ASSERT_TRUE(Db()->Execute("DROP TRIGGER " + row.at(0).Text()));
        }
    }

    // The code of the creation the service holds back; empty while there is none.
    static QString HeldCreation() {
        // The entry stays in the request list after the reply has been released, so tests can
        // still ask for the held code at the end. With several creations the first held one is
        // returned.
        for (const QJsonValue& entry : Service().requests()) {
            const QJsonObject object = entry.toObject();
            if (object.value(QStringLiteral("kind")).toString() == "domain-create-held") {
                return object.value(QStringLiteral("domainCode")).toString();
            }
        }
        return {};
    }

    // Calls of the secrets service's transit encryption so far.
    int TransitEncryptions() {
        int count = 0;
        for (const QJsonValue& entry : Secrets().requests()) {
            count += entry.toObject()
                             .value(QStringLiteral("path"))
                             .toString()
                             .startsWith(QStringLiteral("/v1/transit/encrypt/"))
                         ? 1
                         : 0;
        }
        return count;
    }
    std::vector<CapturedLog::Record> Failures() {
        return log_.WithMessage(QStringLiteral("operation failure"));
    }

    // A domain the service's domain form would hand over, with a temporary code of its own.
    DomainInfo Form(const QString& temporary_code) const {
        // These values pass all checks of the creation, so a test changes just the field it is
        // about. The creator and the visible users stay empty.
        DomainInfo info;
        info.domain_code = temporary_code;
        info.name = QStringLiteral("research");
        info.description = QStringLiteral("shared data");
        info.pay_type = 1;
        return info;
    }

    // Stores a domain locally, with one visible user, and at the service when it is registered
    // there (sync_status 2), so that a background sync leaves the row as it is.
    void Seed(const QString& code, unsigned int status, unsigned int sync_status,
              unsigned int archived = 0) {
        db::Domain row;
        row.domain_code = code.toStdString();
        row.name = "seeded";
        row.creator = user_->id.toStdString();
        row.status = status;
        row.sync_status = sync_status;
        row.is_archived = archived;
        row.description = "old";
        // Made from the code, so seeded rows never share a public key. This matters because a
        // domain counts as the same one by its key, as the tests on adopted and missing rows show.
        row.public_key = "pk-" + code.toStdString();
        row.private_key = "vault:v1:seeded";
        ASSERT_TRUE(db::SaveDomain(Db(), row, nullptr));
        db::VisibleUser user;
        user.domain_code = row.domain_code;
        user.auth_user_id = "u-bob";
        user.auth_user_name = "bob";
        ASSERT_TRUE(db::SaveVisibleUsers(Db(), {user}, nullptr));
        // Rows that are saved locally, registering or failed have no counterpart at the service,
        // so only a confirmed one is entered there.
        if (sync_status != db::kSyncConfirmed) {
            return;
        }
        // Repeats the values of the local row, including the public key. If one differed, a sync
        // could overwrite the row in the middle of a test and change what the checks find.
        const QJsonObject record{{QStringLiteral("domainCode"), code},
                                 {QStringLiteral("domainName"), QStringLiteral("seeded")},
                                 {QStringLiteral("domainPubKey"), Text(row.public_key)},
                                 {QStringLiteral("domainStatus"), static_cast<int>(status)},
                                 {QStringLiteral("isArchived"), static_cast<int>(archived)},
                                 {QStringLiteral("remarks"), QStringLiteral("old")}};
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{QStringLiteral("collection"), QStringLiteral("domains")},
                                     {QStringLiteral("upsert"), QJsonArray{record}}})
                .status,
            200);
    }

    // Shared by the tests of the suite. What one test scripts or sends would still be there for
    // the next, which is why SetUp resets both services.
    static inline ThreeStandins* standins_ = nullptr;
    static inline StandinUser* user_ = nullptr;
    static inline QString error_;

    // Declared first, so it exists before SetUp runs and is destroyed after the other members. The
    // log of the whole life of the task is therefore captured.
    CapturedLog log_;
    QTemporaryDir dir_;
    Context context_;
    std::unique_ptr<db::DomainDb> db_;
    std::unique_ptr<ExecutionEngine> engine_;
    // Owned by the fixture but deleted by hand, because the deletion has to take place on the
    // engine thread. Null means that the session has already ended.
    OpTask* task_ = nullptr;
    // Lives on the main thread and serves as the context of the DataSynced connection. The lambda
    // is therefore queued to the main thread, and synced_ needs no lock.
    QObject receiver_;
    std::optional<SignalRecorder> recorder_;
    std::vector<uint32_t> synced_;
    // Texts the core log must not hold: wrapped keys sent, private keys found by the key check.
    QStringList sent_secrets_;
};

// The independent key check: decrypts "domainPriKey" through the secrets stand-in (hvac) and
// computes its secp256k1 public key (python-ecdsa).
QJsonObject CheckKeyPair(const QString& secrets_url, const QString& jwt, const QString& wrapped) {
    QProcess process;
    // Runs outside the test process, so the keys are judged by other libraries than those that
    // made them. Without COFFREL_SOURCE_DIR the script path starts at the root directory and the
    // check fails.
    process.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                  {qEnvironmentVariable("COFFREL_SOURCE_DIR") +
                       QStringLiteral("/tests/core/ops/domain_key_check.py"),
                   secrets_url, jwt, wrapped});
    // EXPECT is used because ASSERT cannot leave a function that returns a value. After a failure
    // the output usually does not parse, so the caller gets an empty object and its own
    // comparisons fail too.
    EXPECT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

TEST_F(DomainOpsTest, CreationSendsTheListedKeysAndStoresUnderTheServicesCode) {
    // The inputs are padded with blanks on purpose, and the expected values below are the trimmed
    // ones. The description consists of blanks only and has to arrive as an empty text, not as a
    // missing field.
    DomainInfo info = Form(QStringLiteral(" TMP_D1700000000001 "));
    info.name = QStringLiteral("  research_01  ");
    info.description = QStringLiteral("   ");
    info.pay_type = 0;
    // Left empty to show that the stored creator comes from the session's user and not from the
    // form.
    info.creator = QString();
    // The first user has an account but no name, so the account "acc-bob" has to stand in as the
    // name. The second has a name but no account, which is accepted as it is.
    info.visible_users = {{QStringLiteral(" acc-bob "), QStringLiteral(" u-bob "), QString(), {}},
                          {QString(), QStringLiteral("u-carol"), QStringLiteral(" carol "), {}}};
    const Outcome outcome = Create(info, 7);
    ASSERT_EQ(outcome.signal, "DomainCreated") << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.operation_id, 7u);
    const QString code = outcome.code;
    ASSERT_FALSE(code.isEmpty());

    const QJsonArray sent = Service().requests(QStringLiteral("/api/domain/create"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = sent.at(0).toObject().value(QStringLiteral("json")).toObject();
    // The keys of a JSON object come sorted, so the list is written in that order. Comparing the
    // complete list also catches extra fields, such as a creator or the temporary code being sent
    // to the service.
    EXPECT_EQ(body.keys(), (QStringList{"domainName", "domainPriKey", "domainPubKey", "payType",
                                        "remarks", "visibleNames"}));
    EXPECT_EQ(body.value(QStringLiteral("domainName")).toString(), "research_01");
    // The type is checked first because toInt gives 0 for a text or a missing field as well, which
    // is just the value expected here. The same holds for the remarks, where toString gives an
    // empty text for a missing field.
    EXPECT_TRUE(body.value(QStringLiteral("payType")).isDouble());
    EXPECT_EQ(body.value(QStringLiteral("payType")).toInt(), 0);
    EXPECT_TRUE(body.value(QStringLiteral("remarks")).isString());
    EXPECT_EQ(body.value(QStringLiteral("remarks")).toString(), "");
    EXPECT_EQ(body.value(QStringLiteral("visibleNames")).toArray(),
              (QJsonArray{Json(R"({"authUserId":"u-bob","authUserName":"acc-bob"})"),
                          Json(R"({"authUserId":"u-carol","authUserName":"carol"})")}));
    const QString wrapped = body.value(QStringLiteral("domainPriKey")).toString();
    const QString public_key = body.value(QStringLiteral("domainPubKey")).toString();
    EXPECT_TRUE(wrapped.startsWith(QStringLiteral("vault:")));
    // Exactly one encryption per creation: the wrapped text is made once, then both sent and
    // stored, as the comparison with the row's private key below confirms.
    EXPECT_EQ(TransitEncryptions(), 1);

    const auto row = Row(code);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->sync_status, db::kSyncConfirmed);
    EXPECT_EQ(row->status, 1u);
    // The payer is not the pay type itself. Pay type 0 is stored as payer 2, and the next test
    // covers the other values.
    EXPECT_EQ(row->payer, 2u);
    EXPECT_EQ(row->domain_type, 1u);
    EXPECT_EQ(row->name, "research_01");
    EXPECT_EQ(row->description, "");
    EXPECT_EQ(Text(row->creator), user_->id);
    EXPECT_EQ(Text(row->public_key), public_key);
    EXPECT_EQ(Text(row->private_key), wrapped);
    EXPECT_GT(row->created_at, 0u);
    // The row was moved to the service's code and not copied. The temporary code is looked up
    // without the blanks of the form, since that is how it was stored.
    EXPECT_FALSE(Row(QStringLiteral("TMP_D1700000000001")));
    const auto users = Users(code);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].account, "acc-bob");
    EXPECT_EQ(users[0].auth_user_id, "u-bob");
    EXPECT_EQ(users[0].auth_user_name, "acc-bob");
    EXPECT_EQ(users[1].auth_user_id, "u-carol");
    EXPECT_EQ(users[1].auth_user_name, "carol");
    EXPECT_TRUE(Users(QStringLiteral("TMP_D1700000000001")).empty());

    const auto success = log_.WithMessage(QStringLiteral("operation success"));
    ASSERT_EQ(success.size(), 1u);
    // An exact list of fields, so that anything added to this record, key material included, fails
    // the test.
    EXPECT_EQ(success[0].Keys(), (QStringList{"operation", "operation_id", "domain_code"}));
    EXPECT_EQ(success[0].Field("domain_code").toString(), code);
    const auto submitted = log_.WithMessage(QStringLiteral("operation submitted"));
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].Keys(),
              (QStringList{"operation", "operation_id", "temporary_domain_code"}));
    EXPECT_EQ(submitted[0].Field("temporary_domain_code").toString(), "TMP_D1700000000001");
    EXPECT_TRUE(Failures().empty());

    // Independent check of the key pair behind the two texts.
    const QJsonObject keys = CheckKeyPair(Secrets().url().toString(), user_->access_token, wrapped);
    const QString private_key = keys.value(QStringLiteral("private_key")).toString();
    EXPECT_EQ(private_key.size(), 64);
    EXPECT_EQ(keys.value(QStringLiteral("public_key")).toString(), public_key);
    // Added so that TearDown also searches the log for the private key in its unwrapped form,
    // which no request ever contained.
    sent_secrets_ << private_key;
}

TEST_F(DomainOpsTest, PayTypesGiveTheirPayersAndNoVisibleNamesForAnEmptyList) {
    // The mapping is a rotation and not an identity: 0 gives payer 2, 1 gives 0 and 2 gives 1. All
    // three values are listed because no single one would reveal a wrong formula.
    const struct {
        int pay_type;
        unsigned int payer;
    } cases[] = {{0, 2}, {1, 0}, {2, 1}};
    uint32_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pay_type);
        // Makes this case's request the only one in the list, so that at(0) below is the right
        // one. The wrapped key of the previous case has already been collected by Run.
        ASSERT_TRUE(Service().clearRequests());
        DomainInfo info = Form(QStringLiteral("TMP_D17000000001%1").arg(c.pay_type));
        info.pay_type = c.pay_type;
        const Outcome outcome = Create(info, ++id);
        ASSERT_EQ(outcome.signal, "DomainCreated") << outcome.notice.DefaultText().toStdString();
        const auto row = Row(outcome.code);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->payer, c.payer);
        EXPECT_TRUE(Users(outcome.code).empty());
        const QJsonObject body = Service()
                                     .requests(QStringLiteral("/api/domain/create"))
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("json"))
                                     .toObject();
        EXPECT_EQ(body.keys(), (QStringList{"domainName", "domainPriKey", "domainPubKey", "payType",
                                            "remarks"}));
        // The default of -1 makes a missing or non-numeric field fail for pay type 0 as well,
        // where the usual default of 0 would match by accident.
        EXPECT_EQ(body.value(QStringLiteral("payType")).toInt(-1), c.pay_type);
        EXPECT_EQ(body.value(QStringLiteral("remarks")).toString(), "shared data");
    }
}

// One row of the creation failure table.
struct FailureCase {
    const char* label;
    std::function<void(DomainInfo&)> edit;              // applied to the form
    std::function<void()> arrange;                      // scripts and triggers
    // An empty list has its own meaning: the failure comes from the secrets client, and the test
    // accepts a range of codes instead of a fixed one.
    std::vector<Notification::NotificationCode> codes;  // any of these
    // The phases of the failure records in order ("" for the record without a phase).
    QStringList records;
    // The row left under the temporary code: none, or its sync_status.
    std::optional<unsigned int> stored;
    // Tells whether the private key was encrypted, not whether the service was contacted at all. A
    // failed login therefore counts as false. False also implies that no creation request may have
    // been sent, since there was no wrapped key to send.
    bool secrets_called;
};

// The cases follow the creation step by step. Invalid input, a failed login or unsaved users leave
// no row. Later failures leave the row with the status it had reached: 0 when it was saved, 1 when
// it was registering and 3 when the reply was bad. Only some failures are logged, so each case
// lists its records.
TEST_F(DomainOpsTest, CreationFailuresLogWhatTheyShouldAndLeaveWhatTheyShould) {
    // Returns a function instead of scripting at once, because the loop resets the service before
    // each case and would wipe a script installed while the table is built. The value is captured
    // by copy for that later call.
    const auto envelope = [](const QJsonObject& value) {
        return [value] {
            ASSERT_TRUE(Service().script(
                QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/domain/create")},
                            {QStringLiteral("envelope"), value}}));
        };
    };
    const QJsonObject no_data = Json(R"({"resultCode":200,"data":null})");
    const QJsonObject service_error = Json(R"({"resultCode":500,"resultDesc":"busy"})");
    const std::vector<FailureCase> cases = {
        {"a name of blanks",
         [](DomainInfo& i) { i.name = QStringLiteral("    "); },
         {},
         {Notification::kCreateDomainEmptyDomainName},
         {""},
         std::nullopt,
         false},
        {"a name of one letter after trimming",
         [](DomainInfo& i) { i.name = QStringLiteral("  a "); },
         {},
         {Notification::kDomainNameLengthInvalid},
         {""},
         std::nullopt,
         false},
        {"a name with a dot",
         [](DomainInfo& i) { i.name = QStringLiteral("re.search"); },
         {},
         {Notification::kDomainNameCharsInvalid},
         {""},
         std::nullopt,
         false},
        {"a description of 501 code points",
         [](DomainInfo& i) { i.description = QStringLiteral("d").repeated(501); },
         {},
         {Notification::kTextTooLong},
         {""},
         std::nullopt,
         false},
        {"pay type 3",
         [](DomainInfo& i) { i.pay_type = 3; },
         {},
         {Notification::kCreateDomainInvalidPayType},
         {""},
         std::nullopt,
         false},
        {"pay type -1",
         [](DomainInfo& i) { i.pay_type = -1; },
         {},
         {Notification::kCreateDomainInvalidPayType},
         {""},
         std::nullopt,
         false},
        {"a blank temporary code",
         [](DomainInfo& i) { i.domain_code = QStringLiteral("  "); },
         {},
         {Notification::kCreateDomainEmptyTemporaryCode},
         {""},
         std::nullopt,
         false},
        {"a visible user without id",
         [](DomainInfo& i) {
             // The id is a single blank, so it only counts as missing after trimming. The name and
             // account are valid, which leaves the id as the sole reason for the refusal.
             i.visible_users = {
                 {QStringLiteral("acc"), QStringLiteral(" "), QStringLiteral("bob"), {}}};
         },
         {},
         {Notification::kCreateDomainInvalidVisibleUser},
         {},
         std::nullopt,
         false},
        {"a visible user without name or account",
         [](DomainInfo& i) {
             // With neither name nor account there is nothing to fall back on, unlike a user who
             // has an account alone.
             i.visible_users = {{QString(), QStringLiteral("u-bob"), {}, {}}};
         },
         {},
         {Notification::kCreateDomainInvalidVisibleUser},
         {},
         std::nullopt,
         false},
        {"the secrets service fails",
         {},
         [] {
             // The login comes before the encryption, so the creation stops there with nothing
             // encrypted, stored or sent.
             ASSERT_TRUE(Secrets().script(
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/v1/auth/jwt/login")},
                             {QStringLiteral("status"), 500}}));
         },
         {},
         {},
         std::nullopt,
         false},
        {"saving the visible users fails: the domain row goes too",
         {},
         [this] { RefuseVisibleUsers(); },
         {Notification::kSaveVisibleUsersFailed},
         {},
         std::nullopt,
         true},
        {"marking the row as registering fails",
         {},
         [this] { RefuseSyncStatus(1); },
         {Notification::kSaveDomainFailed},
         {},
         0u,
         true},
        {"a reply without data",
         {},
         envelope(no_data),
         {Notification::kApiMissingDomainCode},
         {},
         3u,
         true},
        {"a numeric domain code",
         {},
         envelope(Json(R"({"resultCode":200,"data":{"domainCode":12345}})")),
         {Notification::kApiMissingDomainCode},
         {},
         3u,
         true},
        {"a blank domain code",
         {},
         envelope(Json(R"({"resultCode":200,"data":{"domainCode":"  "}})")),
         {Notification::kApiMissingDomainCode},
         {},
         3u,
         true},
        {"the code replacement fails",
         {},
         [this] { RefuseSyncStatus(2); },
         {Notification::kSaveDomainFailed, Notification::kReplaceDomainCodeFailed},
         {},
         1u,
         true},
        {"a service error",
         {},
         envelope(service_error),
         {Notification::kFailedResultCode},
         {""},
         3u,
         true},
        {"marking a reply without data fails",
         {},
         [&, this] {
             // Two faults together: the reply has no domain code, and the row cannot be given
             // status 3 because of it. The row stays at 1, the user is told of the missing code,
             // and the failed marking leaves only a log record.
             envelope(no_data)();
             RefuseSyncStatus(3);
         },
         {Notification::kApiMissingDomainCode},
         {"mark-failed-missing-code"},
         1u,
         true},
        {"marking a service error fails",
         {},
         [&, this] {
             // Here two records are expected in this order: first the failed marking with its
             // phase, then the service's refusal without one. The notice still names the service's
             // error, not the local one.
             envelope(service_error)();
             RefuseSyncStatus(3);
         },
         {Notification::kFailedResultCode},
         {"mark-failed-api-error", ""},
         1u,
         true},
    };
    uint32_t id = 100;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The id is also the end of the temporary code, so each case has its own row. That is
        // needed because the cases share one database, and some leave their row behind.
        ++id;
        ASSERT_TRUE(Service().reset());
        ASSERT_TRUE(Secrets().reset());
        // The captured log grows through the whole test, so only the records after this position
        // belong to the case.
        const std::size_t failures_before = Failures().size();
        DomainInfo info = Form(QStringLiteral("TMP_D17000000002%1").arg(id));
        // Set before the edit runs, so that the cases about visible users can replace this valid
        // one.
        info.visible_users = {{QStringLiteral("acc-bob"), QStringLiteral("u-bob"), {}, {}}};
        if (c.edit) {
            c.edit(info);
        }
        // Runs after the resets, which would remove a script, and before the creation starts, so
        // that triggers are in place when the first row is written.
        if (c.arrange) {
            c.arrange();
        }
        // The stored and logged code is the trimmed one. For the blank code this gives an empty
        // text, and the lookups below then confirm that no row was saved under it.
        const QString stored_code = info.domain_code.trimmed();
        const Outcome outcome = Create(info, id);
        EXPECT_EQ(outcome.signal, "DomainCreateFailed");
        EXPECT_EQ(outcome.operation_id, id);
        if (c.codes.empty()) {  // the secrets client's own failure
            EXPECT_GE(outcome.notice.Code(), 32);
            EXPECT_LE(outcome.notice.Code(), 47);
        } else {
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), outcome.notice.Code()),
                      c.codes.end())
                << outcome.notice.Code();
        }

        const auto records = Failures();
        QStringList phases;
        for (std::size_t i = failures_before; i < records.size(); ++i) {
            // A record without a phase yields an empty text here, which is what "" stands for in
            // the table.
            phases << records[i].Field("phase").toString();
            EXPECT_EQ(records[i].Field("temporary_domain_code").toString(), stored_code);
            EXPECT_EQ(records[i].Field("operation").toString(), "CreateDomain");
        }
        EXPECT_EQ(phases, c.records);

        const auto row = Row(stored_code);
        EXPECT_EQ(row.has_value(), c.stored.has_value());
        if (row && c.stored) {
            EXPECT_EQ(row->sync_status, *c.stored);
            // A row that stays has to keep its visible user, and a missing row must not leave one
            // behind. Both halves show that the two tables change together.
            EXPECT_EQ(Users(stored_code).size(), 1u);
        }
        if (!c.stored) {
            EXPECT_TRUE(Users(stored_code).empty());
        }
        EXPECT_EQ(TransitEncryptions() > 0, c.secrets_called);
        if (!c.secrets_called) {
            EXPECT_EQ(Service().requests(QStringLiteral("/api/domain/create")).size(), 0);
        }
        // A trigger left over would spoil the next case, for example by refusing the row its
        // status. The last two cases also both create refuse_3_INSERT, which would fail if it
        // still existed.
        DropTriggers();
    }
}

TEST_F(DomainOpsTest, SyncThatAdoptsTheDomainBeforeTheReplyEndsInSuccess) {
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/domain/hold"),
                           QJsonObject{{QStringLiteral("seconds"), 60}})
                  .status,
              200);
    DomainInfo info = Form(QStringLiteral("TMP_D1700000000301"));
    info.visible_users = {{QStringLiteral("acc-bob"), QStringLiteral("u-bob"), {}, {}}};
    recorder_->Clear();
    // Run cannot be used, since it waits for a result signal and the held reply delays that one.
    // OnEngine returns once the request has been started.
    OnEngine([&] { task_->CreateDomain(info, 301); });

    // The service has stored the domain and holds its reply back.
    ASSERT_TRUE(WaitFor([] { return !HeldCreation().isEmpty(); }, kWaitMs));
    // Known to the test before the task knows it, because the task learns the code only from the
    // reply that is still held.
    const QString code = HeldCreation();
    OnEngine([this] { task_->SyncData(302); });
    ASSERT_TRUE(WaitFor([this] { return !synced_.empty(); }, kWaitMs));
    // The sync took the temporary row over under the service's code.
    EXPECT_FALSE(Row(QStringLiteral("TMP_D1700000000301")));
    // From here on the reply will find no row under the temporary code. The creation has to
    // recognise its domain under the service's code instead of reporting the row as lost.
    ASSERT_TRUE(Row(code));
    // The sync by itself must not announce the creation. The one signal comes with the reply.
    EXPECT_TRUE(Outcomes().empty());

    ASSERT_EQ(Service().control("POST", QStringLiteral("/__control/domain/release")).status, 200);
    ASSERT_TRUE(WaitFor([this] { return !Outcomes().empty(); }, kWaitMs));
    Settle();
    ASSERT_EQ(Outcomes().size(), 1u);
    EXPECT_EQ(Outcomes()[0].signal, "DomainCreated")
        << Outcomes()[0].notice.DefaultText().toStdString();
    EXPECT_EQ(Outcomes()[0].operation_id, 301u);
    EXPECT_EQ(Outcomes()[0].code, code);
    EXPECT_TRUE(Failures().empty());
    const auto success = log_.WithMessage(QStringLiteral("operation success"));
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].Field("domain_code").toString(), code);

    // Reads the whole table, because a lookup by code returns a single row and would hide a second
    // copy left by the sync and the reply both storing the domain.
    const auto rows = Db()->GetAllObjects<db::Domain>(db::kDomainTable);
    ASSERT_TRUE(rows);
    int under_code = 0;
    for (const db::Domain& row : *rows) {
        EXPECT_NE(row.domain_code, "TMP_D1700000000301");
        if (Text(row.domain_code) == code) {
            ++under_code;
            EXPECT_EQ(row.sync_status, db::kSyncConfirmed);
        }
    }
    EXPECT_EQ(under_code, 1);
    const auto users = Users(code);
    // Exactly one user shows that the list moved with the row and was not stored a second time
    // when the reply arrived.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].auth_user_id, "u-bob");
    EXPECT_TRUE(Users(QStringLiteral("TMP_D1700000000301")).empty());
}

// The counterpart of the adoption test. There too the temporary row is gone and a row exists under
// the service's code, but here that row has another public key, so it is not the domain being
// created.
TEST_F(DomainOpsTest, TemporaryRowGoneWithoutAdoptionIsAFailure) {
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/domain/hold"),
                           QJsonObject{{QStringLiteral("seconds"), 60}})
                  .status,
              200);
    // No background sync may take the service's domain over meanwhile.
    ASSERT_TRUE(Service().script(
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/domain/syncChanges")},
                    {QStringLiteral("times"), -1},
                    {QStringLiteral("envelope"), Json(R"({"resultCode":200,"data":[]})")}}));
    recorder_->Clear();
    // Started without Run, because the reply is held and the rows have to be changed while the
    // creation is waiting.
    OnEngine([this] { task_->CreateDomain(Form(QStringLiteral("TMP_D1700000000331")), 331); });
    ASSERT_TRUE(WaitFor([] { return !HeldCreation().isEmpty(); }, kWaitMs));
    // The temporary row disappears, and a row of another key holds the service's code.
    ASSERT_TRUE(db::DeleteDomainRecords(Db(), QStringLiteral("TMP_D1700000000331"), nullptr));
    db::Domain other;
    other.domain_code = HeldCreation().toStdString();
    other.name = "other";
    // This field decides the test. With the generated key the row would pass as the adopted domain
    // and the creation would succeed.
    other.public_key = "pk-not-generated-here";
    other.sync_status = db::kSyncConfirmed;
    ASSERT_TRUE(db::SaveDomain(Db(), other, nullptr));

    ASSERT_EQ(Service().control("POST", QStringLiteral("/__control/domain/release")).status, 200);
    ASSERT_TRUE(WaitFor([this] { return !Outcomes().empty(); }, kWaitMs));
    Settle();
    ASSERT_EQ(Outcomes().size(), 1u);
    EXPECT_EQ(Outcomes()[0].signal, "DomainCreateFailed");
    EXPECT_EQ(Outcomes()[0].notice.Code(), Notification::kDomainNotFound);
    // Neither a success nor a failure record is written for this outcome, so the signal with
    // kDomainNotFound is its only trace.
    EXPECT_TRUE(log_.WithMessage(QStringLiteral("operation success")).empty());
    EXPECT_TRUE(Failures().empty());
}

TEST_F(DomainOpsTest, CreationsInterleaveInTheOrderTheirRepliesArrive) {
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/domain/hold"),
                           QJsonObject{{QStringLiteral("seconds"), 60}})
                  .status,
              200);
    recorder_->Clear();
    OnEngine([this] { task_->CreateDomain(Form(QStringLiteral("TMP_D1700000000311")), 311); });
    // The second creation may start only after the first has been caught by the hold. Otherwise it
    // would not be certain which of the two is delayed.
    ASSERT_TRUE(WaitFor([] { return !HeldCreation().isEmpty(); }, kWaitMs));
    OnEngine([this] { task_->CreateDomain(Form(QStringLiteral("TMP_D1700000000312")), 312); });
    ASSERT_TRUE(WaitFor([this] { return !Outcomes().empty(); }, kWaitMs));
    EXPECT_EQ(Outcomes()[0].operation_id, 312u);
    // The finished second creation must not have touched the first one's row, which still waits
    // for its own reply.
    EXPECT_EQ(Row(QStringLiteral("TMP_D1700000000311"))->sync_status, db::kSyncRegistering);

    ASSERT_EQ(Service().control("POST", QStringLiteral("/__control/domain/release")).status, 200);
    ASSERT_TRUE(WaitFor([this] { return Outcomes().size() >= 2; }, kWaitMs));
    Settle();
    ASSERT_EQ(Outcomes().size(), 2u);
    EXPECT_EQ(Outcomes()[1].operation_id, 311u);
    // The held code is still listed after the release, so it can be matched with the creation that
    // finished last. This proves that the replies were not swapped between the two operations.
    EXPECT_EQ(Outcomes()[1].code, HeldCreation());
    for (const Outcome& outcome : Outcomes()) {
        EXPECT_EQ(outcome.signal, "DomainCreated");
        const auto row = Row(outcome.code);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->sync_status, db::kSyncConfirmed);
    }
    EXPECT_NE(Outcomes()[0].code, Outcomes()[1].code);
    // Different public keys show that each creation kept its own key pair while both were under
    // way, with neither overwriting the other's.
    EXPECT_NE(Row(Outcomes()[0].code)->public_key, Row(Outcomes()[1].code)->public_key);
}

TEST_F(DomainOpsTest, SessionEndedBeforeTheReplyLeavesTheRowRegisteringWithoutSignal) {
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/domain/hold"),
                           QJsonObject{{QStringLiteral("seconds"), 60}})
                  .status,
              200);
    recorder_->Clear();
    OnEngine([this] { task_->CreateDomain(Form(QStringLiteral("TMP_D1700000000321")), 321); });
    ASSERT_TRUE(WaitFor([] { return !HeldCreation().isEmpty(); }, kWaitMs));
    // The task is shut down and deleted on its own thread while the request is pending. Setting
    // task_ to null tells TearDown that the session has already been ended.
    OnEngine([this] {
        task_->Shutdown();
        delete task_;
        task_ = nullptr;
    });
    ASSERT_EQ(Service().control("POST", QStringLiteral("/__control/domain/release")).status, 200);
    // There is no signal to wait for, since the test is about none coming. A fixed pause gives the
    // released reply time to arrive and do harm if it could.
    QTest::qWait(500);
    Settle();
    EXPECT_TRUE(Outcomes().empty());
    const auto row = Row(QStringLiteral("TMP_D1700000000321"));
    ASSERT_TRUE(row);
    // The row keeps the status it had when the session ended: the reply neither confirms it nor
    // marks it as failed.
    EXPECT_EQ(row->sync_status, db::kSyncRegistering);
}

// One of the five state changes, with what tells its local change.
struct ChangeCase {
    const char* operation;
    const char* endpoint;
    // The notice for a blank code differs for each operation. The value also serves the test as a
    // mark for the description change, the only one that sends remarks.
    Notification::NotificationCode empty_code;
    const char* success;
    const char* failure;
    // The seeded status and archive flag have to differ from the result of the operation, or
    // `changed` would already hold before it ran. Closing therefore starts from an active row, and
    // unarchiving from an archived one. Deletion starts from a closed row because an active one is
    // refused.
    unsigned int seeded_status;
    unsigned int seeded_archived;
    std::function<void(OpTask*, const QString&, uint32_t)> run;
    // Whether the row (or its absence) shows the change.
    std::function<bool(const std::optional<db::Domain>&)> changed;
};

// The operations share one sequence, so each runs through the same four calls: blank code, unknown
// code, refusal by the service, acceptance. The row left unchanged by the refusal is then used for
// the accepted call.
TEST_F(DomainOpsTest, StateChangesCheckTheCodeAskTheServiceThenChangeTheRow) {
    const std::vector<ChangeCase> cases = {
        {"CloseDomain", "/api/domain/disable", Notification::kCloseDomainEmptyDomainCode,
         "CloseDomainSuccess", "CloseDomainFailed", 1, 0,
         [](OpTask* t, const QString& c, uint32_t id) { t->CloseDomain(c, id); },
         [](const std::optional<db::Domain>& r) { return r && r->status == 0; }},
        {"ArchiveDomain", "/api/domain/archive", Notification::kArchiveDomainEmptyDomainCode,
         "ArchiveDomainSuccess", "ArchiveDomainFailed", 0, 0,
         [](OpTask* t, const QString& c, uint32_t id) { t->ArchiveDomain(c, id); },
         [](const std::optional<db::Domain>& r) { return r && r->is_archived == 1; }},
        {"UnarchiveDomain", "/api/domain/unarchive", Notification::kUnarchiveDomainEmptyDomainCode,
         "UnarchiveDomainSuccess", "UnarchiveDomainFailed", 1, 1,
         [](OpTask* t, const QString& c, uint32_t id) { t->UnarchiveDomain(c, id); },
         [](const std::optional<db::Domain>& r) { return r && r->is_archived == 0; }},
        {"UpdateDomainDesc", "/api/domain/update/remarks",
         Notification::kUpdateDomainDescEmptyDomainCode, "DomainUpdated", "DomainUpdateFailed", 1,
         0,
         [](OpTask* t, const QString& c, uint32_t id) {
             t->UpdateDomainDesc(c, QStringLiteral("  new text "), id);
         },
         [](const std::optional<db::Domain>& r) { return r && r->description == "new text"; }},
        {"DeleteDomain", "/api/domain/delete", Notification::kDeleteDomainEmptyDomainCode,
         "DeleteDomainSuccess", "DeleteDomainFailed", 0, 0,
         [](OpTask* t, const QString& c, uint32_t id) { t->DeleteDomain(c, id); },
         [](const std::optional<db::Domain>& r) { return !r.has_value(); }},
    };
    uint32_t id = 400;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.operation);
        const QString code = QStringLiteral("DS-%1").arg(QString::fromLatin1(c.operation));
        Seed(code, c.seeded_status, db::kSyncConfirmed, c.seeded_archived);
        const QString endpoint = QString::fromLatin1(c.endpoint);
        ASSERT_TRUE(Service().reset());
        const std::size_t failures_before = Failures().size();

        // A blank code: the operation's own notice, with the empty code.
        Outcome outcome = Run([&](OpTask* t) { c.run(t, QStringLiteral("   "), ++id); });
        EXPECT_EQ(outcome.signal, c.failure);
        EXPECT_EQ(outcome.notice.Code(), c.empty_code);
        EXPECT_EQ(outcome.code, "");

        // An unknown code: 73, nothing sent.
        outcome = Run([&](OpTask* t) { c.run(t, QStringLiteral("DS-unknown"), ++id); });
        EXPECT_EQ(outcome.signal, c.failure);
        EXPECT_EQ(outcome.notice.Code(), Notification::kDomainNotFound);
        EXPECT_EQ(Service().requests(endpoint).size(), 0);
        // Rejections made before the service is asked give a signal but no failure record. Only
        // the refusal that follows may add one.
        EXPECT_EQ(Failures().size(), failures_before);

        // Refused by the service: the row stays, one failure record.
        ASSERT_TRUE(Service().script(
            QJsonObject{{QStringLiteral("path"), endpoint},
                        {QStringLiteral("envelope"),
                         Json(R"({"resultCode":403,"resultDesc":"not allowed"})")}}));
        const auto before = Row(code);
        ASSERT_TRUE(before);
        // The code is sent with blanks around it and has to come back trimmed in the signal and in
        // the log record.
        outcome = Run([&](OpTask* t) { c.run(t, QStringLiteral(" %1 ").arg(code), ++id); });
        EXPECT_EQ(outcome.signal, c.failure);
        EXPECT_EQ(outcome.code, code);
        EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
        // Compared with the row read just before the call. It shows that the local change waits
        // for the service's consent and is not made first and then undone.
        const auto after_refusal = Row(code);
        ASSERT_TRUE(after_refusal);
        EXPECT_EQ(after_refusal->status, before->status);
        EXPECT_EQ(after_refusal->is_archived, before->is_archived);
        EXPECT_EQ(after_refusal->description, before->description);
        const auto records = Failures();
        ASSERT_EQ(records.size(), failures_before + 1);
        EXPECT_EQ(records.back().Field("operation").toString(), c.operation);
        EXPECT_EQ(records.back().Field("domain_code").toString(), code);

        // Accepted: the local change.
        ASSERT_TRUE(Service().clearRequests());
        // The refusal script above applied to one call only, so the same operation on the same row
        // is now accepted.
        outcome = Run([&](OpTask* t) { c.run(t, code, ++id); });
        EXPECT_EQ(outcome.signal, c.success) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, id);
        EXPECT_EQ(outcome.code, code);
        EXPECT_TRUE(c.changed(Row(code)));
        const QJsonArray sent = Service().requests(endpoint);
        ASSERT_EQ(sent.size(), 1);
        QJsonObject expected{{QStringLiteral("domainCode"), code}};
        if (c.empty_code == Notification::kUpdateDomainDescEmptyDomainCode) {
            expected.insert(QStringLiteral("remarks"), QStringLiteral("new text"));
        }
        // The whole body is compared, so an extra field fails as well. Only the description change
        // adds one: "  new text " is sent as "new text", the same trimmed text that the row
        // receives.
        EXPECT_EQ(sent.at(0).toObject().value(QStringLiteral("json")).toObject(), expected);
        // Still the single record of the refusal, so the accepted call logged no failure.
        EXPECT_EQ(Failures().size(), failures_before + 1);
        const auto submitted = log_.WithMessage(QStringLiteral("operation submitted"));
        ASSERT_FALSE(submitted.empty());
        EXPECT_EQ(submitted.back().Keys(),
                  (QStringList{"operation", "operation_id", "domain_code"}));
        EXPECT_EQ(submitted.back().Field("operation").toString(), c.operation);
        EXPECT_EQ(submitted.back().Field("operation_id").toUInt(), id);
        EXPECT_EQ(submitted.back().Field("domain_code").toString(), code);
        // Unlike a creation, an accepted state change writes no success record. Its submission is
        // logged and the result is told by the signal alone.
        EXPECT_TRUE(log_.WithMessage(QStringLiteral("operation success")).empty());
    }
}

TEST_F(DomainOpsTest, DescriptionBlankClearsAndTooLongSendsNothing) {
    Seed(QStringLiteral("DS-desc"), 1, db::kSyncConfirmed);
    Outcome outcome = Run([](OpTask* t) {
        // One character above the limit of 500 that the notice reports. The length is checked
        // before anything is sent, so the service sees no request and the row keeps "old".
        t->UpdateDomainDesc(QStringLiteral("DS-desc"), QStringLiteral("y").repeated(501), 501);
    });
    EXPECT_EQ(outcome.signal, "DomainUpdateFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kTextTooLong);
    EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("field")).toString(),
              "domain description");
    EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("max")).toULongLong(), 500u);
    EXPECT_EQ(Service().requests(QStringLiteral("/api/domain/update/remarks")).size(), 0);
    EXPECT_EQ(Row(QStringLiteral("DS-desc"))->description, "old");

    outcome = Run([](OpTask* t) {
        // Blanks are trimmed to an empty text, which is a valid description. It is sent as an
        // empty remarks field, not left out, so the service clears its copy too.
        t->UpdateDomainDesc(QStringLiteral("DS-desc"), QStringLiteral("   "), 502);
    });
    EXPECT_EQ(outcome.signal, "DomainUpdated");
    EXPECT_EQ(Row(QStringLiteral("DS-desc"))->description, "");
    const QJsonArray sent = Service().requests(QStringLiteral("/api/domain/update/remarks"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject().value(QStringLiteral("json")).toObject(),
              Json(R"({"domainCode":"DS-desc","remarks":""})"));
    EXPECT_TRUE(Failures().empty());
}

TEST_F(DomainOpsTest, AcceptedChangeThatCannotBeWrittenLocallyIsAFailureNotLogged) {
    Seed(QStringLiteral("DS-local"), 1, db::kSyncConfirmed);
    // An INSERT trigger is enough because the row is saved by an insert statement even when it
    // already exists. The condition lets the unarchived rows that Seed writes pass.
    ASSERT_TRUE(
        Db()->Execute("CREATE TRIGGER refuse_archive BEFORE INSERT ON domain "
                      "WHEN NEW.is_archived = 1 BEGIN "
                      "SELECT RAISE(ABORT, 'refused by the test'); END"));
    Outcome outcome = Run([](OpTask* t) { t->ArchiveDomain(QStringLiteral("DS-local"), 701); });
    EXPECT_EQ(outcome.signal, "ArchiveDomainFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kSaveDomainFailed);
    EXPECT_EQ(Service().requests(QStringLiteral("/api/domain/archive")).size(), 1);
    // The service has accepted the archiving while the local row still shows 0. The user is told
    // that the operation failed, although the request itself went through.
    EXPECT_EQ(Row(QStringLiteral("DS-local"))->is_archived, 0u);

    // A failed registration is removed locally; a refused row deletion keeps its visible users.
    Seed(QStringLiteral("DS-local-failed"), 1, db::kSyncFailed);
    ASSERT_TRUE(
        Db()->Execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON domain BEGIN "
                      "SELECT RAISE(ABORT, 'refused by the test'); END"));
    // This row is active, but its registration failed, so the deletion skips the service and goes
    // straight to the refused local delete.
    outcome = Run([](OpTask* t) { t->DeleteDomain(QStringLiteral("DS-local-failed"), 702); });
    EXPECT_EQ(outcome.signal, "DeleteDomainFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kDeleteDomainRecordFailed);
    EXPECT_TRUE(Row(QStringLiteral("DS-local-failed")));
    // The users would be lost if they were deleted separately from the row. Their presence shows
    // that the refused deletion left both tables as they were.
    EXPECT_EQ(Users(QStringLiteral("DS-local-failed")).size(), 1u);
    EXPECT_EQ(Service().requests(QStringLiteral("/api/domain/delete")).size(), 0);
    EXPECT_TRUE(Failures().empty());
}

TEST_F(DomainOpsTest, DeletionRule) {
    // A failed registration can be deleted whether the domain is active or closed, and nothing is
    // sent. Any other active row is refused without asking the service, whatever its sync status.
    // A closed and confirmed one is deleted through the service.
    const struct {
        const char* code;
        unsigned int status;
        unsigned int sync_status;
        bool deleted;
        bool sent;
    } cases[] = {
        {"DD-failed-active", 1, db::kSyncFailed, true, false},
        {"DD-failed-closed", 0, db::kSyncFailed, true, false},
        {"DD-active-0", 1, db::kSyncSavedLocally, false, false},
        {"DD-active-1", 1, db::kSyncRegistering, false, false},
        {"DD-active-2", 1, db::kSyncConfirmed, false, false},
        {"DD-closed", 0, db::kSyncConfirmed, true, true},
    };
    uint32_t id = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        Seed(code, c.status, c.sync_status);
        // Leaves only this case's requests in the list, so the count at the end of the loop is 0
        // or 1 and not a running total.
        ASSERT_TRUE(Service().clearRequests());
        const Outcome outcome = Run([&](OpTask* t) { t->DeleteDomain(code, ++id); });
        EXPECT_EQ(outcome.code, code);
        if (c.deleted) {
            EXPECT_EQ(outcome.signal, "DeleteDomainSuccess")
                << outcome.notice.DefaultText().toStdString();
            EXPECT_FALSE(Row(code));
            EXPECT_TRUE(Users(code).empty());
        } else {
            EXPECT_EQ(outcome.signal, "DeleteDomainFailed");
            EXPECT_EQ(outcome.notice.Code(), Notification::kDeleteDomainInvalidStatus);
            EXPECT_TRUE(Row(code));
            // A refused deletion must leave the visible users in place along with the row.
            EXPECT_EQ(Users(code).size(), 1u);
        }
        EXPECT_EQ(Service().requests(QStringLiteral("/api/domain/delete")).size(), c.sent ? 1 : 0);
    }
    EXPECT_TRUE(Failures().empty());
}

}  // namespace
}  // namespace vesta::test
