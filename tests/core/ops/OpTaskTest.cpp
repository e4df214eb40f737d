// OpTask on a real engine thread over an encrypted temporary database, against the service
// stand-in: Initialize, the sync answers, Shutdown, an operation built on the convention, the
// reclaim timer after deletion, and the signal catalogue.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/db/DomainDb.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/ops/SignalCatalogue.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {

// An operation of the test's own built on the convention code.
class ProbeTask : public OpTask {
    Q_OBJECT
public:
    using OpTask::OpTask;
    using OpTask::RetryPendingVolumeReclaims;

    // "ProbeOperation" with the key field "probe_code": posts to `endpoint`.
    void ProbeOperation(const QString& endpoint, const QString& code, uint32_t operation_id,
                        std::function<void()> before_failure_signal = {}) {
        // The submission is logged before the post, so the record exists even when the request
        // fails later.
        LogOperationSubmitted("ProbeOperation", operation_id,
                              {{QStringLiteral("probe_code"), code}});
        // The first argument describes the operation for the failure record: the name, id and key
        // fields given here are the ones the tests find again in "operation failure".
        PostOperation(
            {"ProbeOperation", operation_id, endpoint, {{QStringLiteral("probe_code"), code}}},
            QJsonObject{{QStringLiteral("probeCode"), code}},
            [this, operation_id](const QJsonObject& root) {
                // An answer without "data" gives an empty object here, not a failure.
                emit ProbeDone(operation_id, root.value(QStringLiteral("data")).toObject());
            },
            [this, operation_id, before_failure_signal](const Notification& notice) {
                // The hook runs on the engine thread just before the signal is emitted, so a test
                // can look at what has happened up to that moment. It is empty by default, and
                // calling an empty std::function would throw, hence the check.
                if (before_failure_signal) {
                    before_failure_signal();
                }
                emit ProbeFailed(operation_id, notice);
            });
    }

signals:
    void ProbeDone(uint32_t operation_id, QJsonObject data);
    void ProbeFailed(uint32_t operation_id, Notification notification);
};

namespace {

// SetUp() registers this token with the service and also gives it to the task, and the sync test
// looks for it in the request headers.
constexpr char kToken[] = "tok-optask";

// Text that does not parse gives an empty object, so a typing error in a literal shows up as a
// failed comparison.
QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// What reached the main thread from OpTask, in order.
struct Received {
    std::vector<uint32_t> synced;
    std::vector<Notification> errors;
    std::vector<uint32_t> done;
    std::vector<std::pair<uint32_t, Notification>> failed;
};

// A test can call Create() and Destroy() several times. It changes `context_` before Create(),
// because the task receives the context in its constructor.
class OpTaskTest : public ServiceSuite {
protected:
    void SetUp() override {
        ServiceSuite::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(AddToken(QString::fromLatin1(kToken)));
        ASSERT_TRUE(dir_.isValid());
        context_.server_url = BaseUrl();
        context_.user_id = QStringLiteral("u1");
        context_.access_token = QString::fromLatin1(kToken);
        context_.domain_db_path = dir_.filePath(QStringLiteral("user/domain.db"));
        context_.domain_db_credential = QStringLiteral("optask-key");
    }
    void TearDown() override {
        // The task and the engine go first, while the service suite is still up.
        Destroy();
        ServiceSuite::TearDown();
    }

    // A task of its own database on a started engine, its signals queued to `received_`.
    void Create() {
        engine_ = std::make_unique<ExecutionEngine>();
        // The null last argument means that no database is shared: the task opens its own from the
        // path and credential in `context_`.
        task_ = new ProbeTask(engine_.get(), context_, nullptr);
        task_->moveToThread(engine_->thread());
        QObject::connect(task_, &OpTask::DataSynced, &receiver_,
                         [this](uint32_t id) { received_.synced.push_back(id); });
        QObject::connect(task_, &ActiveNotify::ErrorOccurred, &receiver_,
                         [this](const Notification& n) { received_.errors.push_back(n); });
        QObject::connect(task_, &ProbeTask::ProbeDone, &receiver_,
                         [this](uint32_t id, const QJsonObject&) { received_.done.push_back(id); });
        QObject::connect(
            task_, &ProbeTask::ProbeFailed, &receiver_,
            [this](uint32_t id, const Notification& n) { received_.failed.emplace_back(id, n); });
        // The engine starts last, when the task has its thread and all its connections, so no
        // signal can be emitted before somebody listens. The signals come from the engine thread
        // and the receiver belongs to the main thread, so `received_` is touched only on the main
        // thread and needs no lock.
        engine_->Start();
    }
    // Runs `fn` on the engine thread and waits for it.
    void OnEngine(const std::function<void()>& fn) {
        // The flag is atomic because the engine thread sets it while the main thread polls it. It
        // also orders memory: what `fn` wrote to plain variables can be read once the wait has
        // succeeded.
        std::atomic<bool> ran{false};
        ASSERT_NE(engine_->SubmitImmediateTask([&] {
            fn();
            ran = true;
        }),
                  0u);
        ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
    }
    // Whether SyncData(id) emitted DataSynced(id) before it returned.
    bool SyncAnsweredAtOnce(uint32_t id) {
        bool answered = false;
        OnEngine([&] {
            // A direct connection runs the lambda inside the emit, on the engine thread. So
            // `answered` is true after SyncData() only if the signal came during the call; a
            // queued connection could not tell the difference.
            const auto c = QObject::connect(
                task_, &OpTask::DataSynced, task_, [&](uint32_t got) { answered = got == id; },
                Qt::DirectConnection);
            task_->SyncData(id);
            // The lambda refers to a local variable of this function, so it must be disconnected
            // before a later DataSynced could write to it.
            QObject::disconnect(c);
        });
        return answered;
    }
    void DeleteTask() {
        if (task_ != nullptr) {
            ProbeTask* task = task_;
            // The pointer is cleared first, so a later Destroy() neither shuts down nor deletes
            // the task a second time. The deletion runs on the engine thread, where the task
            // lives.
            task_ = nullptr;
            OnEngine([task] { delete task; });
        }
    }
    void Destroy() {
        // The order is fixed: Shutdown() and the deletion are themselves engine tasks, so the
        // engine may stop only after them. Tests that have already called Shutdown() get a second
        // call here, so the task has to accept it twice.
        if (engine_) {
            if (task_ != nullptr) {
                OnEngine([this] { task_->Shutdown(); });
            }
            DeleteTask();
            engine_->Stop();
            engine_.reset();
        }
        Settle();
    }

    QTemporaryDir dir_;
    Context context_;
    std::unique_ptr<ExecutionEngine> engine_;
    ProbeTask* task_ = nullptr;
    QObject receiver_;
    // Neither Create() nor Destroy() clears this, so it collects the signals of every task that
    // one test creates.
    Received received_;
};

TEST_F(OpTaskTest, InitializeLogsThenSyncDataSendsTheFourRequests) {
    CapturedLog log;
    Create();
    OnEngine([this] { task_->Initialize(); });
    const auto init = log.WithMessage(QStringLiteral("op_task initialize"));
    ASSERT_EQ(init.size(), 1u);
    // The exact list also shows that neither the access token nor the database credential is a
    // field of this record.
    EXPECT_EQ(init[0].Keys(), (QStringList{"server_url", "user_id"}));
    EXPECT_EQ(init[0].Field("server_url").toString(), BaseUrl());
    EXPECT_EQ(init[0].Field("user_id").toString(), "u1");
    EXPECT_TRUE(QFile::exists(context_.domain_db_path));

    OnEngine([this] { task_->SyncData(5); });
    ASSERT_TRUE(WaitFor([this] { return !received_.synced.empty(); }));
    Settle();
    EXPECT_EQ(received_.synced, std::vector<uint32_t>{5});
    for (const char* path : {"/api/domain/syncChanges", "/api/instance/syncChanges",
                             "/api/instanceApply/syncChanges", "/api/message/list"}) {
        const QJsonArray requests = Service().requests(QString::fromLatin1(path));
        // The number of requests per path is left open; only the first one is checked for the
        // token.
        ASSERT_GE(requests.size(), 1) << path;
        EXPECT_EQ(requests.at(0)
                      .toObject()
                      .value(QStringLiteral("headers"))
                      .toObject()
                      .value(QStringLiteral("token"))
                      .toString(),
                  QString::fromLatin1(kToken))
            << path;
    }
    EXPECT_TRUE(received_.errors.empty());
}

TEST_F(OpTaskTest, OneDelayedRoundAnswersBothCallsInOrder) {
    // The delay keeps the first sync round open long enough for the second SyncData() to arrive
    // while it is still running.
    ASSERT_TRUE(Service().scriptDelay(QStringLiteral("/api/message/list"), 1.5));
    Create();
    OnEngine([this] { task_->Initialize(); });
    OnEngine([this] { task_->SyncData(11); });
    OnEngine([this] { task_->SyncData(12); });
    EXPECT_TRUE(received_.synced.empty());
    ASSERT_TRUE(WaitFor([this] { return received_.synced.size() >= 2; }));
    Settle();
    EXPECT_EQ(received_.synced, (std::vector<uint32_t>{11, 12}));
    // One request for two ids proves that the second call joined the running round and did not
    // start its own.
    EXPECT_EQ(Service().requests(QStringLiteral("/api/message/list")).size(), 1);
}

TEST_F(OpTaskTest, SyncDataAnswersAtOnceWithoutDaemon) {
    // Before Initialize.
    Create();
    // The engine runs, but Initialize() was never called, so there is no sync round that could
    // answer later.
    EXPECT_TRUE(SyncAnsweredAtOnce(1));
    Destroy();

    // After an Initialize whose database does not open: notice 71, nothing started.
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("bad"))));
    QFile junk(dir_.filePath(QStringLiteral("bad/domain.db")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists but holds only the letter x, so it cannot be opened as a database. The
    // directory was made above because QFile does not create missing directories.
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    context_.domain_db_path = junk.fileName();
    Create();
    OnEngine([this] { task_->Initialize(); });
    EXPECT_TRUE(SyncAnsweredAtOnce(2));
    ASSERT_TRUE(WaitFor([this] { return !received_.errors.empty(); }));
    EXPECT_EQ(received_.errors[0].Code(), Notification::kDbNotInitialized);
    Settle();
    // The service has seen no request at all, which also covers the first part of this test, where
    // Initialize() was not called.
    EXPECT_EQ(Service().requests().size(), 0);
    Destroy();

    // After Shutdown.
    context_.domain_db_path = dir_.filePath(QStringLiteral("user/domain.db"));
    Create();
    // Both calls run in one engine task, directly one after the other, before SyncData() is tried
    // in a further task.
    OnEngine([this] {
        task_->Initialize();
        task_->Shutdown();
    });
    EXPECT_TRUE(SyncAnsweredAtOnce(3));
}

TEST_F(OpTaskTest, ShutdownDropsWaitingIds) {
    ASSERT_TRUE(Service().scriptDelay(QStringLiteral("/api/message/list"), 1.0));
    Create();
    OnEngine([this] {
        task_->Initialize();
        task_->SyncData(21);
    });
    // Waiting until the request has arrived makes sure that id 21 belongs to a round in progress
    // when Shutdown() comes.
    ASSERT_TRUE(WaitFor(
        [] { return Service().requests(QStringLiteral("/api/message/list")).size() == 1; }));
    OnEngine([this] { task_->Shutdown(); });
    // The wait is longer than the delay of 1.0 seconds, so the late answer had time to come back
    // and would have released id 21 if it were still kept.
    QTest::qWait(1500);
    Settle();
    EXPECT_TRUE(received_.synced.empty());
}

TEST_F(OpTaskTest, ConventionLogsFailureBeforeTheFailureSignal) {
    CapturedLog log;
    ASSERT_TRUE(Service().scriptReply(QStringLiteral("/api/probe/ok"), 200,
                                      Json(R"({"resultCode":200,"data":{"x":1}})")));
    ASSERT_TRUE(Service().scriptReply(QStringLiteral("/api/probe/bad"), 503, QJsonObject{}));
    Create();
    OnEngine([this] { task_->Initialize(); });
    // The value -1 means that the hook never ran, which differs from 0, where it ran before the
    // failure was logged.
    std::atomic<int> failure_records_at_signal{-1};
    OnEngine([&] {
        task_->ProbeOperation(QStringLiteral("/api/probe/ok"), QStringLiteral(" P1 "), 31);
        task_->ProbeOperation(QStringLiteral("/api/probe/bad"), QStringLiteral("P2"), 32, [&] {
            failure_records_at_signal =
                static_cast<int>(log.WithMessage(QStringLiteral("operation failure")).size());
        });
    });
    // The two requests may finish in either order, so the test waits for both results and assumes
    // nothing about which comes first.
    ASSERT_TRUE(WaitFor([this] { return !received_.done.empty() && !received_.failed.empty(); }));
    Settle();
    EXPECT_EQ(received_.done, std::vector<uint32_t>{31});
    ASSERT_EQ(received_.failed.size(), 1u);
    EXPECT_EQ(received_.failed[0].first, 32u);
    EXPECT_EQ(received_.failed[0].second.Code(), Notification::kHttpResponseError);
    // The one record already existed when the failure callback ran, so whoever receives the
    // failure signal can rely on the log entry being there.
    EXPECT_EQ(failure_records_at_signal.load(), 1);

    const auto submitted = log.WithMessage(QStringLiteral("operation submitted"));
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].Keys(), (QStringList{"operation", "operation_id", "probe_code"}));
    EXPECT_EQ(submitted[0].Field("operation").toString(), "ProbeOperation");
    EXPECT_EQ(submitted[0].Field("operation_id").toUInt(), 31u);
    const auto failures = log.WithMessage(QStringLiteral("operation failure"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Field("operation").toString(), "ProbeOperation");
    EXPECT_EQ(failures[0].Field("operation_id").toUInt(), 32u);
    EXPECT_EQ(failures[0].Field("probe_code").toString(), "P2");
    EXPECT_EQ(failures[0].Field("code").toInt(), Notification::kHttpResponseError);
    // The code arrives with its spaces: the shared posting code sends the body as given, so an
    // operation that wants a trimmed code must trim it itself.
    const QJsonArray sent = Service().requests(QStringLiteral("/api/probe/ok"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject().value(QStringLiteral("json")).toObject(),
              Json(R"({"probeCode":" P1 "})"));
}

TEST_F(OpTaskTest, PendingOperationEmitsNothingAfterShutdown) {
    // The stall of 5 seconds outlasts the rest of the test, so a signal could come only from
    // ending the request early, not from an answer.
    ASSERT_TRUE(Service().scriptFault(QStringLiteral("/api/probe/stall"), QStringLiteral("stall"),
                                      QJsonObject{{QStringLiteral("seconds"), 5}}));
    Create();
    OnEngine([this] {
        task_->Initialize();
        task_->ProbeOperation(QStringLiteral("/api/probe/stall"), QStringLiteral("P3"), 41);
    });
    ASSERT_TRUE(
        WaitFor([] { return Service().requests(QStringLiteral("/api/probe/stall")).size() == 1; }));
    OnEngine([this] { task_->Shutdown(); });
    // This leaves time for a failure caused by the shutdown to show itself while the task still
    // exists.
    QTest::qWait(300);
    DeleteTask();
    Settle();
    EXPECT_TRUE(received_.done.empty());
    EXPECT_TRUE(received_.failed.empty());
}

TEST_F(OpTaskTest, ReclaimTimerAfterDeletionDoesNothing) {
    fakes::StorageFakes fakes;
    // Every check of the storage fails, so the binding stays pending and each pass tries it again.
    // That gives the test a call it can count.
    fakes.disk.script().Always(
        "VerifyInstanceStorage",
        fakes::Failure(
            Notification(Notification::kStoragePlatformUnsupported, Notification::kError)));
    {
        // The inner block closes this database before the task opens the same file with the same
        // credential.
        db::DomainDb seed(context_.domain_db_path, context_.domain_db_credential);
        ASSERT_TRUE(seed.Initialize());
        db::InstanceVolumeBinding binding;
        binding.instance_code = "I1";
        binding.volume_id = "vol-1";
        binding.phase = "reclaim_pending";
        ASSERT_TRUE(db::SaveInstanceVolumeBinding(seed.Database(), binding));
    }
    Create();
    // The counter is shared because the task keeps a copy of the clock function; it lives as long
    // as the last copy.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    OnEngine([this, now] {
        // Every pass is due: each one verifies once.
        task_->SetClock([now] { return now->fetch_add(10000000) + 10000000; });
        task_->SetVolumeReclaimInterval(std::chrono::milliseconds(20));
        task_->Initialize();
    });
    // Three calls prove that the timer repeats and that this was not just a first pass at the
    // start.
    ASSERT_TRUE(WaitFor([&] { return fakes.disk.CallsTo("VerifyInstanceStorage").size() >= 3; }));
    DeleteTask();  // without Shutdown: the engine timer keeps firing
    // DeleteTask() has returned, so the deletion has finished on the engine thread and the count
    // is final unless the timer still reaches the storage.
    const std::size_t after_delete = fakes.disk.calls().size();
    // With an interval of 20 ms, about 15 more passes would fall into this time.
    QTest::qWait(300);
    EXPECT_EQ(fakes.disk.calls().size(), after_delete);
    // The engine stops here because `fakes` is destroyed at the end of this test, before
    // TearDown() would stop it.
    engine_->Stop();
}

// This needs no engine or service: it reads only the static meta-objects. A signal that is added,
// renamed or moved to another class changes these lists and fails here.
TEST(OpTaskSignals, CatalogueInOrderWithItsTypeNames) {
    // The operation results come from SessionSignals, declared there once; OpTask adds only the
    // end of a sync round and a change of the stored requests.
    EXPECT_EQ(OpTask::staticMetaObject.superClass(), &SessionSignals::staticMetaObject);
    EXPECT_EQ(SessionSignals::staticMetaObject.superClass(), &ActiveNotify::staticMetaObject);
    EXPECT_EQ(OwnSignals(SessionSignals::staticMetaObject), OperationSignals());
    EXPECT_EQ(OwnSignals(OpTask::staticMetaObject),
              (QStringList{"DataSynced(uint32_t)", "StoredRequestsChanged()"}));
    // Queued delivery needs the parameter types known by name; the library registers these when
    // it loads ("uint64_t" comes with the first file job, which the progress signal follows).
    for (const char* name : {"uint32_t", "Notification", "QString", "int"}) {
        // fromName() finds a type only if it is registered under exactly this name, which is how
        // the signal signatures spell it.
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    }
}

}  // namespace
}  // namespace vesta::test

#include "OpTaskTest.moc"
