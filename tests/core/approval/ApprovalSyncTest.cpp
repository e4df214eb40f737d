// The approval submitter as the session runs it: an initialised OpTask on a real engine thread,
// its background sync against the service stand-in, and the recording kernel client. A decision
// announced by a message reaches the kernel on the next sync.

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/approval/ApprovalTestSupport.h"
#include "tests/core/storage/fakes/FakeKeelsonClient.h"

namespace vesta::test {
namespace {

// Plays one approval from filing to kernel submission. The test thread never touches the OpTask
// directly after Create: OnEngine posts a closure to the engine and waits, and Sync waits further
// for the matching DataSynced signal. Service state is changed between syncs, so each sync sees
// exactly one new situation: an undecided apply, then a decision with its message, then nothing
// new. The fake kernel client must be installed before the task runs and removed only after the
// engine has stopped.
constexpr char kToken[] = "tok-approval-sync";
constexpr qint64 kNow = 1700000000;
constexpr char kFiles[] = "/api/instanceApply/files";

// The using declarations make the inherited constructors and SessionDatabase available to the
// test, which needs the task's own database to store an apply row.
class SessionTask : public OpTask {
public:
    using OpTask::OpTask;
    using OpTask::SessionDatabase;
};

class ApprovalSyncTest : public ServiceSuite {
protected:
    void SetUp() override {
        ServiceSuite::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
        // here before the service is used.
        if (HasFatalFailure()) {
            return;
        }
        // PeerSignApprove builds the path of its script from this variable, so without it no
        // signature can be made.
        if (qEnvironmentVariableIsEmpty("COFFREL_SOURCE_DIR")) {
            GTEST_SKIP() << "COFFREL_SOURCE_DIR not set (run through CTest)";
        }
        ASSERT_TRUE(dir_.isValid());
        context_.server_url = BaseUrl();
        context_.user_id = QStringLiteral("u1");
        context_.access_token = QString::fromLatin1(kToken);
        context_.domain_db_path = dir_.filePath(QStringLiteral("user/domain.db"));
        context_.domain_db_credential = QStringLiteral("approval-sync-key");
        kernel::SetKeelsonClientForTest(&kernel_);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when Create was never called and
        // there is no engine to stop.
        if (engine_) {
            if (task_ != nullptr) {
                OnEngine([this] { task_->Shutdown(); });
                // The pointer is copied because task_ is already null when the closure runs. The
                // deletion happens on the engine thread, where the object lives, and before Stop,
                // after which no closure could carry it out.
                SessionTask* task = task_;
                task_ = nullptr;
                OnEngine([task] { delete task; });
            }
            engine_->Stop();
            engine_.reset();
        }
        Settle();
        // kernel_ is a member of this fixture, so the global pointer to it must be withdrawn
        // before the fixture is destroyed.
        kernel::SetKeelsonClientForTest(nullptr);
        ServiceSuite::TearDown();
    }

    void Create() {
        engine_ = std::make_unique<ExecutionEngine>();
        task_ = new SessionTask(engine_.get(), context_, nullptr);
        // Moving the task makes its queued slots run on the engine thread. Signals are connected
        // before Start, so none can be missed.
        task_->moveToThread(engine_->thread());
        // receiver_ lives on the test thread, so a signal emitted on the engine thread is queued
        // and the lambda runs on the test thread. That is why synced_ needs no lock.
        QObject::connect(task_, &OpTask::DataSynced, &receiver_,
                         [this](uint32_t id) { synced_.push_back(id); });
        engine_->Start();
    }
    // Runs fn on the engine thread and returns once it has finished, so results written through
    // references can be read afterwards. It must not be called from the engine thread, which would
    // wait for itself. A failed ASSERT leaves only this function, not the calling test.
    void OnEngine(const std::function<void()>& fn) {
        std::atomic<bool> ran{false};
        ASSERT_NE(engine_->SubmitImmediateTask([&] {
            fn();
            ran = true;
        }),
                  0u);
        ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
    }
    // OnEngine proves only that SyncData was called; the end of the sync is the signal carrying
    // the same id. Give each call a new id, because a repeated one would match the old entry at
    // the back at once.
    void Sync(uint32_t id) {
        OnEngine([this, id] { task_->SyncData(id); });
        ASSERT_TRUE(WaitFor([&] { return !synced_.empty() && synced_.back() == id; }, 30000));
    }

    QTemporaryDir dir_;
    Context context_;
    std::unique_ptr<ExecutionEngine> engine_;
    // Owned by the fixture through a raw pointer, because it has to be deleted on the engine
    // thread.
    SessionTask* task_ = nullptr;
    QObject receiver_;
    std::vector<uint32_t> synced_;
    fakes::FakeKeelsonClient kernel_;
};

TEST_F(ApprovalSyncTest, AnnouncedApprovalReachesTheKernelOnTheNextSync) {
    const crypto::KeyPair key = crypto::GenerateKeyPair();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash("the tool", QCryptographicHash::Sha256).toHex());
    const QString signature = PeerSignApprove(key.private_key, hash);
    // The helper returns an empty string when the peer fails, so the length check stops the test
    // here rather than at a rejected signature later.
    ASSERT_EQ(signature.size(), 130);

    // The service knows the public half of the key pair, the kernel domain id 9 inside the
    // instance's extra text, and an undecided apply. Its file row has no path, and there is no
    // message yet.
    QJsonObject state{
        {"clock", QJsonObject{{"time", kNow}}},
        {"tokens", QJsonObject{{kToken, QJsonObject{{"authUserId", "u1"}}}}},
        {"domains", QJsonArray{QJsonObject{{"domainCode", "D1"},
                                           {"domainName", "one"},
                                           {"domainPubKey", key.public_key},
                                           {"domainStatus", 1}}}},
        {"instances", QJsonArray{QJsonObject{{"instanceCode", "I1"},
                                             {"domainCode", "D1"},
                                             {"instanceName", "vm"},
                                             {"instanceStatus", 3},
                                             {"extra", R"({"keelson_domain_id":9})"}}}},
        {"applies",
         QJsonArray{QJsonObject{
             {"applyCode", "A1"},
             {"applyType", 1},
             {"domainCode", "D1"},
             {"instanceCode", "I1"},
             {"authUserId", "u1"},
             {"fileList",
              QJsonArray{QJsonObject{
                  {"fileCode", "F1"}, {"isMaster", 1}, {"fileHash", hash}, {"isApproved", 0}}}}}}}};
    ASSERT_TRUE(Service().setState(state));
    ASSERT_EQ(Service().request("DELETE", QStringLiteral("/__control/applyFiles")).status, 200);

    Create();
    OnEngine([this] { task_->Initialize(); });
    // The apply as this user filed it: the program's local path is known only here.
    bool stored = false;
    OnEngine([&] {
        stored = StoreApply(task_->SessionDatabase(), "A1", 1, "I1",
                            {QJsonObject{{"file_code", "F1"},
                                         {"file_path", "/opt/tool/bin/tool"},
                                         {"file_hash", hash},
                                         {"is_master", 1},
                                         {"status", 0}}});
    });
    ASSERT_TRUE(stored);
    Sync(1);
    // Without a message no file list is fetched, so the single request counted later must come
    // from the announcement.
    EXPECT_EQ(Service().requests(kFiles).size(), 0);

    // A minute later the domain manager approves; the service updates the apply and tells the
    // applicant.
    ASSERT_EQ(
        Service()
            .control("POST", QStringLiteral("/__control/clock"), QJsonObject{{"time", kNow + 60}})
            .status,
        200);
    // The expiry is in milliseconds while the clock is in seconds. With the clock at kNow + 60 and
    // the expiry at kNow + 90, 30 seconds remain, which is the ttl expected below.
    QJsonObject decided{{"fileCode", "F1"},         {"isMaster", 1},
                        {"fileHash", hash},         {"isApproved", 1},
                        {"approveSign", signature}, {"expireTime", (kNow + 90) * 1000}};
    QJsonObject apply = state.value("applies").toArray().at(0).toObject();
    apply.insert("fileList", QJsonArray{decided});
    const QJsonObject message{
        {"messageCode", "M1"},
        {"message", "approved"},
        {"isRead", 0},
        {"createTime", "2024-05-06 07:08:09"},
        {"extInfo", QJsonObject{{"event", "MSG_ADD_PROCESS_WHITELIST_APPROVED"},
                                {"applyCode", "A1"},
                                {"domainCode", "D1"},
                                {"instanceCode", "I1"}}}};
    // The apply is stored before the message, so the message is not visible while its apply is
    // still undecided.
    for (const auto& [collection, record] :
         {std::pair<const char*, QJsonObject>{"applies", apply}, {"messages", message}}) {
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{"collection", collection}, {"upsert", QJsonArray{record}}})
                .status,
            200);
    }
    CapturedLog log;
    Sync(2);
    // DataSynced does not show that the file list was fetched and submitted, so the kernel call is
    // awaited separately. The lambda after the stream operator runs only on failure and lists the
    // captured log.
    ASSERT_TRUE(WaitFor([&] { return !kernel_.calls().empty(); }, 30000)) << [&] {
        QStringList lines;
        for (const auto& r : log.Records()) {
            QStringList fields;
            for (const auto& [k, v] : r.fields) {
                fields << k + QStringLiteral("=") + v.toString();
            }
            lines << r.message + QStringLiteral(" ") + fields.join(QStringLiteral(" "));
        }
        return lines.join(QStringLiteral("\n")).toStdString();
    }();
    Settle();
    const QJsonArray requests = Service().requests(kFiles);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).toObject().value("json").toObject(),
              (QJsonObject{{"applyCode", "A1"}, {"pageNo", 1}, {"pageSize", -1}}));
    EXPECT_EQ(requests.at(0).toObject().value("headers").toObject().value("token").toString(),
              QString::fromLatin1(kToken));
    ASSERT_EQ(kernel_.Ops(), std::vector<std::string>{"AddProcWhitelist"});
    const fakes::KeelsonCall call = kernel_.calls().front();
    EXPECT_EQ(call.domain_id, 9);
    // This path was only in the locally stored row, so seeing it here shows that the refresh kept
    // it while merging the service's decision.
    EXPECT_EQ(call.path, "/opt/tool/bin/tool");
    EXPECT_EQ(call.hash, hash.toStdString());
    EXPECT_EQ(call.ttl_seconds, 30u);

    // The next sync brings no new message: nothing is refreshed or submitted again.
    Sync(3);
    // Message M1 is still on the service, so the unchanged counts show that an already synced
    // message is not announced again.
    Settle();
    EXPECT_EQ(Service().requests(kFiles).size(), 1);
    EXPECT_EQ(kernel_.calls().size(), 1u);
}

}  // namespace
}  // namespace vesta::test
