// The user session against the three stand-ins: its signal catalogue, the relay of every OpTask
// signal, operation and crypto job ids, a failed crypto job, the life cycle (Initialize guards,
// Shutdown in every state and from the engine thread, the token snapshot) and the requests that
// find no engine or no OpTask.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "core/crypto/CryptoHelpers.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/ops/SignalCatalogue.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

// Waits without running this thread's events (so nothing queued to it can run meanwhile).
template <class Pred>
bool WaitBlocking(Pred done, int timeout_ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Logged(CapturedLog& log, const char* message) {
    return !log.WithMessage(QString::fromLatin1(message)).empty();
}

class UserSession : public SessionSuite {
protected:
    // An initialised session, or a recorded failure.
    std::unique_ptr<TestSession> Started() {
        auto session = MakeSession();
        session->Initialize();
        EXPECT_NE(session->GetDomainDb(), nullptr);
        return session;
    }
};

TEST(UserSessionSignals, CatalogueInSlotOrder) {
    QStringList expected = OperationSignals();
    expected += {
        "DataSyncFinished(uint32_t)",
        "CryptoOperationStart(uint32_t)",
        "CryptoOperationProgress(uint32_t,uint64_t,uint64_t)",
        "CryptoOperationFinish(uint32_t)",
        "CryptoOperationCanceled(uint32_t)",
        "CryptoOperationFailed(uint32_t,Notification)",
        "StoredRequestsChanged()",
    };
    const QMetaObject& meta = UserAssetsImpl::staticMetaObject;
    EXPECT_STREQ(meta.className(), "vesta::UserAssetsImpl");
    // Declared once for the session and the facade: the session declares none itself.
    EXPECT_EQ(meta.superClass(), &UserAssetsSignals::staticMetaObject);
    EXPECT_TRUE(OwnMethods(meta).empty());
    EXPECT_EQ(SignalsPastNotices(meta), expected);
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
}

// Every OpTask signal, emitted on the engine thread, arrives once on the session's thread under
// its own name (DataSynced as DataSyncFinished) with the same id and arguments (the change of the
// stored requests has neither).
TEST_F(UserSession, RelaysEveryOpTaskSignalOnceOnTheSessionThread) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    const QMetaObject& from = OpTask::staticMetaObject;
    const QMetaObject& to = UserAssetsImpl::staticMetaObject;
    ASSERT_EQ(MethodsPastNotices(from).size(), 45u);
    for (const QMetaMethod& signal : MethodsPastNotices(from)) {
        const QByteArray name = signal.name();
        SCOPED_TRACE(name.toStdString());
        const QByteArray relayed_name = name == "DataSynced" ? "DataSyncFinished" : name;
        QByteArray relayed_signature = signal.methodSignature();
        relayed_signature.replace(name, relayed_name);
        ASSERT_GE(to.indexOfSignal(relayed_signature.constData()), 0);
        // Direct: each emission names the thread the session emitted it on.
        SignalRecorder recorder(session.get(), MethodsPastNotices(to),
                                {QString::fromLatin1(relayed_name)}, Qt::DirectConnection);

        QVariantList sent;
        std::atomic<bool> emitted{false};
        QThread* emitted_on = nullptr;
        uint32_t operation_id = 0;
        {
            Handle handle =
                session->SubmitOperation("RelayProbe", [&, signal](OpTask& op_task, uint32_t id) {
                    // Read by the test thread once `emitted` is set.
                    sent = SampleArguments(signal, id);
                    emitted_on = QThread::currentThread();
                    EXPECT_TRUE(EmitWith(&op_task, signal, sent));
                    emitted = true;
                });
            operation_id = handle.OperationId();
        }
        ASSERT_TRUE(WaitFor([&] { return emitted.load() && !recorder.Emissions().empty(); }));
        Settle();
        EXPECT_NE(emitted_on, QThread::currentThread());
        const auto got = recorder.Emissions();
        ASSERT_EQ(got.size(), 1u);
        if (signal.parameterCount() > 0) {
            EXPECT_EQ(got[0].args.value(0).value<uint32_t>(), operation_id);
        }
        ExpectSameArguments(got[0].args, sent);
        EXPECT_EQ(got[0].thread, QThread::currentThread());
    }
}

// All of OpTask's signals, emitted by one engine task in declaration order, reach the session in
// that order, each once, with its arguments, emitted on the session's thread.
TEST_F(UserSession, RelaysTheWholeCatalogueInDeclarationOrder) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    SignalRecorder recorder(session.get(), MethodsPastNotices(UserAssetsImpl::staticMetaObject), {},
                            Qt::DirectConnection);
    std::vector<QVariantList> sent;
    std::atomic<bool> emitted{false};
    session->SubmitOperation("CatalogueProbe", [&](OpTask& op_task, uint32_t id) {
        // Read by the test thread once `emitted` is set.
        for (const QMetaMethod& signal : MethodsPastNotices(OpTask::staticMetaObject)) {
            sent.push_back(SampleArguments(signal, id));
            EXPECT_TRUE(EmitWith(&op_task, signal, sent.back()));
        }
        emitted = true;
    });
    ASSERT_TRUE(WaitFor([&] { return emitted.load() && recorder.Emissions().size() >= 45; }));
    Settle();

    QStringList expected;
    for (const QString& signature : OperationSignals()) {
        expected << signature.left(signature.indexOf(QLatin1Char('(')));
    }
    expected << QStringLiteral("DataSyncFinished") << QStringLiteral("StoredRequestsChanged");
    EXPECT_EQ(recorder.Names(), expected);
    ExpectAsSentOnThisThread(recorder.Emissions(), sent);
}

// The three notices of OpTask (from the engine thread) and of the database become the session's
// own, once each, on the session's thread.
TEST_F(UserSession, NoticesOfOpTaskAndTheDatabaseReachTheSession) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    Settle();
    NoticeRecorder notices(session.get());
    using Emit = void (ActiveNotify::*)(Notification);
    const struct {
        const char* name;
        Emit signal;
        std::vector<Notification> NoticeRecorder::*list;
    } rows[] = {
        {"error", &ActiveNotify::ErrorOccurred, &NoticeRecorder::errors},
        {"warning", &ActiveNotify::WarningOccurred, &NoticeRecorder::warnings},
        {"message", &ActiveNotify::MessageReceived, &NoticeRecorder::messages},
    };
    // Only the test's own notices count (the background sync may add its own).
    const auto own = [&notices](const char* name) {
        int count = 0;
        for (const auto* list : {&notices.errors, &notices.warnings, &notices.messages}) {
            for (const Notification& n : *list) {
                count += n.Params().value("row").toString() == QLatin1String(name) ? 1 : 0;
            }
        }
        return count;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Notification notice(Notification::kOpenBaoServiceUrlEmpty, Notification::kInfo,
                                  {{"row", QString::fromLatin1(row.name)}});
        session->SubmitOperation("NoticeProbe", [&row, notice](OpTask& op_task, uint32_t) {
            (op_task.*row.signal)(notice);
        });
        ASSERT_TRUE(WaitFor([&] { return own(row.name) == 1; }));
        (session->GetDomainDb()->*row.signal)(notice);
        Settle();
        EXPECT_EQ(own(row.name), 2);
        int in_its_list = 0;
        for (const Notification& got : notices.*row.list) {
            in_its_list += got.Params().value("row").toString() == QLatin1String(row.name);
        }
        EXPECT_EQ(in_its_list, 2);
    }
}

// SyncData takes id 1 on a fresh session and shares the counter with every operation; crypto jobs
// are numbered by their manager from 0.
TEST_F(UserSession, OperationIdsShareOneCounterAndCryptoJobsCountFromZero) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    QSignalSpy synced(session.get(), &UserAssetsImpl::DataSyncFinished);
    uint32_t first = 0;
    {
        const Handle handle = session->SyncData();
        first = handle.OperationId();
    }
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(session->SubmitOperation("Probe", [](OpTask&, uint32_t) {}).OperationId(), 2u);
    EXPECT_EQ(session->SyncData().OperationId(), 3u);
    ASSERT_TRUE(WaitFor([&] { return synced.count() >= 2; }, 30000));
    Settle();
    ASSERT_EQ(synced.count(), 2);
    EXPECT_EQ(synced.at(0).value(0).value<uint32_t>(), 1u);
    EXPECT_EQ(synced.at(1).value(0).value<uint32_t>(), 3u);

    Handle job = session->EncryptFile(QStringLiteral(" /nonexistent/a "), QStringLiteral("/tmp/b"),
                                      QStringLiteral("00"));
    EXPECT_EQ(job.OperationId(), 0u);
    Handle second = session->DecryptFile(QStringLiteral("/nonexistent/a"), QStringLiteral("/tmp/b"),
                                         QStringLiteral("00"));
    EXPECT_EQ(second.OperationId(), 1u);
}

// A failed job reports CryptoOperationFailed before its CryptoOperationFinish; a good one does
// not, and no session notice carries a job's error.
TEST_F(UserSession, FailedCryptoJobIsReportedBeforeItsFinish) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    NoticeRecorder notices(session.get());
    QStringList events;
    std::vector<Notification> failures;
    QObject::connect(session.get(), &UserAssetsImpl::CryptoOperationStart, session.get(),
                     [&](uint32_t id) { events << QStringLiteral("Start %1").arg(id); });
    QObject::connect(session.get(), &UserAssetsImpl::CryptoOperationFailed, session.get(),
                     [&](uint32_t id, const Notification& n) {
                         events << QStringLiteral("Failed %1").arg(id);
                         failures.push_back(n);
                     });
    QObject::connect(session.get(), &UserAssetsImpl::CryptoOperationFinish, session.get(),
                     [&](uint32_t id) { events << QStringLiteral("Finish %1").arg(id); });

    const crypto::KeyPair keys = crypto::GenerateKeyPair();
    const QString plain = dir_.filePath(QStringLiteral("plain.txt"));
    coffrel::test::WriteFile(plain, QByteArray(70000, 'p'));

    // The source is missing: the job fails.
    session->EncryptFile(dir_.filePath(QStringLiteral("missing")),
                         dir_.filePath(QStringLiteral("a.sealed")), keys.public_key);
    ASSERT_TRUE(WaitFor([&] { return events.contains(QStringLiteral("Finish 0")); }));
    Settle();
    EXPECT_EQ(events.filter(QStringLiteral(" 0")).filter(QRegularExpression("Failed|Finish")),
              (QStringList{"Failed 0", "Finish 0"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Type(), Notification::kError);

    // A job that succeeds: no failure.
    events.clear();
    // With blanks around every text: the session trims them.
    session->EncryptFile(QStringLiteral(" %1 ").arg(plain),
                         QStringLiteral("\t%1 ").arg(dir_.filePath(QStringLiteral("b.sealed"))),
                         QStringLiteral(" %1\n").arg(keys.public_key));
    ASSERT_TRUE(WaitFor([&] { return events.contains(QStringLiteral("Finish 1")); }));
    Settle();
    EXPECT_EQ(events.filter(QStringLiteral("Failed")), QStringList());
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("b.sealed"))));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(notices.errors.empty());
}

TEST_F(UserSession, SecondInitializeOnlyLogs) {
    CapturedLog log;
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    db::DomainDb* first = session->GetDomainDb();
    const int requests = SecretsRequests();
    session->Initialize();
    EXPECT_TRUE(Logged(log, "UserAssetsImpl already initialized, skip"));
    EXPECT_EQ(session->GetDomainDb(), first);
    EXPECT_EQ(SecretsRequests(), requests);
    EXPECT_TRUE(EngineThreadsBecome(1));
}

// Initialize called again from inside the first one's wait is refused; the first goes on.
TEST_F(UserSession, InitializeReenteredDuringTheWaitIsRefused) {
    ASSERT_TRUE(standins_->Secrets().script(
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/v1/auth/jwt/login")},
                    {QStringLiteral("delay"), 1.0}}));
    CapturedLog log;
    auto session = MakeSession();
    bool nested_ran = false;
    QTimer::singleShot(200, session.get(), [&] {
        session->Initialize();
        nested_ran = true;
    });
    session->Initialize();
    EXPECT_TRUE(nested_ran);
    EXPECT_TRUE(Logged(log, "UserAssetsImpl::Initialize re-entered during async work, skip"));
    EXPECT_EQ(log.WithMessage(QStringLiteral("UserAssetsImpl::Initialize start")).size(), 1u);
    EXPECT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(1));
}

// A key that does not open the database: nothing stays, and the session says nothing.
TEST_F(UserSession, WrongKeyLeavesNothingAndNoNotice) {
    {
        auto first = Started();
        ASSERT_NE(first->GetDomainDb(), nullptr);
    }
    ASSERT_TRUE(EngineThreadsBecome(0));
    CapturedLog log;
    auto session = MakeSession(QStringLiteral("not-the-key"));
    NoticeRecorder notices(session.get());
    session->Initialize();
    Settle();
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(0));
    EXPECT_TRUE(notices.errors.empty());
    EXPECT_TRUE(notices.warnings.empty());
    EXPECT_TRUE(notices.messages.empty());
    EXPECT_TRUE(Logged(log, "UserAssetsImpl::Initialize aborted: DomainDb init failed"));
    EXPECT_FALSE(log.FileText().contains("not-the-key"));
}

// Shutdown in every state; after it the session can start again without asking the service.
TEST_F(UserSession, ShutdownInAnyStateAndInitializeAgain) {
    CapturedLog log;
    auto session = MakeSession();
    session->Shutdown();
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(1));
    session->Shutdown();
    session->Shutdown();
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(0));

    ASSERT_TRUE(standins_->Secrets().clearRequests());
    session->Initialize();
    EXPECT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(Logged(log, "credential already set, skip resolve"));
    EXPECT_EQ(SecretsRequests(), 0);
    session.reset();
    EXPECT_TRUE(EngineThreadsBecome(0));
}

// The access token is taken when OpTask is created: a later one reaches GetCurrentUser only.
TEST_F(UserSession, NewTokenAfterInitializeDoesNotReachTheRequests) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    session->SetCurrentUser(User().id, User().name, standins_->ServiceUrl(),
                            QStringLiteral("a-newer-token"), QStringLiteral("refresh-2"));
    EXPECT_EQ(session->GetCurrentUser().access_token, "a-newer-token");
    EXPECT_EQ(session->GetCurrentUser().refresh_token, "refresh-2");
    ASSERT_TRUE(standins_->Service().clearRequests());
    QSignalSpy synced(session.get(), &UserAssetsImpl::DataSyncFinished);
    session->SyncData();
    ASSERT_TRUE(WaitFor([&] { return synced.count() == 1; }, 30000));
    const QJsonArray requests =
        standins_->Service().requests(QStringLiteral("/api/domain/syncChanges"));
    ASSERT_GE(requests.size(), 1);
    for (const auto& request : requests) {
        EXPECT_EQ(request.toObject()
                      .value(QStringLiteral("headers"))
                      .toObject()
                      .value(QStringLiteral("token"))
                      .toString(),
                  User().access_token);
    }
}

// Shutdown from a task on the engine thread: OpTask goes there, the rest on the session thread;
// a task queued behind it finds OpTask gone and is dropped.
TEST_F(UserSession, ShutdownFromTheEngineThread) {
    CapturedLog log;
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    TestSession* raw = session.get();
    const QPointer<db::DomainDb> database(session->GetDomainDb());
    session->SubmitOperation("ShutdownProbe", [raw](OpTask&, uint32_t) { raw->Shutdown(); });
    bool late_ran = false;
    uint32_t late_id = 0;
    {
        const Handle late =
            session->SubmitOperation("LateProbe", [&](OpTask&, uint32_t) { late_ran = true; });
        late_id = late.OperationId();
    }
    // This thread runs no events meanwhile, so the queued remainder of Shutdown cannot drop the
    // late task before the engine thread has run it.
    ASSERT_TRUE(WaitBlocking([&] {
        return !log.WithMessage(QStringLiteral("request dropped: OpTask is gone")).empty();
    }));
    const auto dropped = log.WithMessage(QStringLiteral("request dropped: OpTask is gone"));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].severity, detail::LogSeverity::kWarning);
    EXPECT_EQ(dropped[0].Field("operation").toString(), "LateProbe");
    EXPECT_EQ(dropped[0].Field("operation_id").toUInt(), late_id);
    EXPECT_FALSE(late_ran);

    ASSERT_TRUE(WaitFor([&] { return session->GetDomainDb() == nullptr; }));
    Settle();
    EXPECT_TRUE(EngineThreadsBecome(0));
    EXPECT_TRUE(database.isNull()) << "the database is released";
    EXPECT_TRUE(Logged(log,
                       "UserAssetsImpl::Shutdown on the engine thread, the rest queued to "
                       "the session thread"));
    session->Shutdown();
    session->Initialize();
    EXPECT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(1));
}

// A request whose handle is dropped while the session has no engine is logged and dropped.
TEST_F(UserSession, RequestsWithoutAnEngineAreDropped) {
    CapturedLog log;
    auto session = MakeSession();
    session->SyncData();  // before Initialize: id 1
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    session->Shutdown();
    session->SyncData();  // after Shutdown: id 2
    Handle crypto =
        session->EncryptFile(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    EXPECT_EQ(crypto.OperationId(), 0u);
    const auto dropped =
        log.WithMessage(QStringLiteral("request dropped: the user session has no engine"));
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].Field("operation").toString(), "SyncData");
    EXPECT_EQ(dropped[0].Field("operation_id").toUInt(), 1u);
    EXPECT_EQ(dropped[1].Field("operation_id").toUInt(), 2u);
    EXPECT_EQ(dropped[0].severity, detail::LogSeverity::kWarning);
    EXPECT_TRUE(Logged(log, "crypto job dropped: the user session has no crypto manager"));
}

// Shutdown and deletion from inside the wait for a slow secrets service.
TEST_F(UserSession, ShutdownDuringTheWaitCreatesNothing) {
    ASSERT_TRUE(standins_->Secrets().script(
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/v1/auth/jwt/login")},
                    {QStringLiteral("delay"), 3.0}}));
    CapturedLog log;
    auto session = MakeSession();
    NoticeRecorder notices(session.get());
    QTimer::singleShot(200, session.get(), [&] { session->Shutdown(); });
    QElapsedTimer clock;
    clock.start();
    session->Initialize();
    // The Shutdown ended the wait: Initialize did not wait for the delayed answer.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(notices.errors.empty()) << "a shut-down wait is no failure";
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(Logged(log, "openbao request abandoned: the session was shut down"));
    EXPECT_TRUE(Logged(log,
                       "UserAssetsImpl::Initialize stopped: shut down during the key "
                       "resolution"));
    // The abandoned request's late answer changes nothing.
    QTest::qWait(3500);
    Settle();
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(0));
    EXPECT_FALSE(QFile::exists(db_path_));
    EXPECT_FALSE(MetaRow().has_value());
    EXPECT_TRUE(notices.errors.empty());
    // The session can be initialised again.
    session->Initialize();
    EXPECT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(MetaRow().has_value());
}

TEST_F(UserSession, DeletionDuringTheWait) {
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "deleteLater" : "delete");
        QFile::remove(db_path_);
        QFile::remove(meta_path_);
        ASSERT_TRUE(standins_->Secrets().script(
            QJsonObject{{QStringLiteral("path"), QStringLiteral("/v1/auth/jwt/login")},
                        {QStringLiteral("delay"), 1.5}}));
        CapturedLog log;
        TestSession* session = MakeSession().release();
        const QPointer<UserAssetsImpl> watch(session);
        QObject context;
        QTimer::singleShot(200, &context, [&] {
            if (deferred) {
                session->deleteLater();
            } else {
                delete session;
            }
        });
        session->Initialize();
        if (deferred) {
            // Held back until Initialize returned, which created nothing.
            EXPECT_FALSE(watch.isNull());
            EXPECT_EQ(session->GetDomainDb(), nullptr);
            EXPECT_TRUE(Logged(log, "UserAssetsImpl deletion deferred until Initialize returns"));
        }
        Settle();
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(EngineThreadsBecome(0));
        EXPECT_FALSE(QFile::exists(db_path_));
        ASSERT_TRUE(standins_->Secrets().clearScript());
    }
}

}  // namespace
}  // namespace vesta::test
