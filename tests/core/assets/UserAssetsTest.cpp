// The exported user facade against the three stand-ins: its meta-object (the session's catalogue,
// nothing else), result signals and notices reaching its own listeners, the crypto failure order,
// GetDomainDb across the life cycle, and deletion with a request held by the service.

#include <QMetaMethod>
#include <QMetaType>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <thread>
#include <vector>

#include "core/assets/UserAssets.h"
#include "core/crypto/CryptoHelpers.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/ops/SignalCatalogue.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

TEST(UserAssetsCatalogue, SameSignalsAsTheSessionAndNothingElse) {
    const QMetaObject& meta = UserAssets::staticMetaObject;
    EXPECT_STREQ(meta.className(), "vesta::UserAssets");
    // The same declaration as the session's: the facade declares none itself.
    EXPECT_EQ(meta.superClass(), &UserAssetsSignals::staticMetaObject);
    EXPECT_TRUE(OwnMethods(meta).empty());
    // After the three notices, the 50 in their order.
    const QStringList own = SignalsPastNotices(meta);
    EXPECT_EQ(own.size(), 50);
    EXPECT_EQ(own, SignalsPastNotices(UserAssetsImpl::staticMetaObject));
    EXPECT_EQ(own.mid(0, 43), OperationSignals());
    EXPECT_EQ(own.value(43), QStringLiteral("DataSyncFinished(uint32_t)"));
    EXPECT_EQ(own.value(49), QStringLiteral("StoredRequestsChanged()"));
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
}

// The relay that the facade makes of its session, here from a session whose signals are emitted
// on another thread: every one of the 50, emitted in declaration order, arrives once, in that
// order, with its arguments, queued to the facade's thread through the registered type names.
TEST(UserAssetsCatalogue, EverySessionSignalArrivesOnceInOrderAcrossThreads) {
    UserAssets facade{QString(), QString()};  // its own session stays idle
    UserAssetsImpl session{QString(), QString()};
    ASSERT_EQ(RelayUserAssetsSignals(&session, &facade), 50);
    SignalRecorder recorder(&facade, MethodsPastNotices(UserAssets::staticMetaObject), {},
                            Qt::DirectConnection);

    std::vector<QVariantList> sent;
    QStringList names;
    std::thread emitter([&] {
        uint32_t id = 100;
        for (const QMetaMethod& signal : MethodsPastNotices(UserAssetsImpl::staticMetaObject)) {
            // The SDK's registered names stand for the types the queued copies travel as.
            for (int p = 0; p < signal.parameterCount(); ++p) {
                const QByteArray type = signal.parameterTypeName(p);
                if (type == "uint32_t" || type == "Notification") {
                    EXPECT_EQ(QMetaType::fromName(type), signal.parameterMetaType(p))
                        << type.data();
                }
            }
            names << QString::fromLatin1(signal.name());
            sent.push_back(SampleArguments(signal, id++));
            EXPECT_TRUE(EmitWith(&session, signal, sent.back()));
        }
    });
    emitter.join();
    EXPECT_TRUE(recorder.Emissions().empty());  // queued: nothing before this thread's loop runs
    ASSERT_TRUE(WaitFor([&] { return recorder.Emissions().size() >= 50; }));
    Settle();

    EXPECT_EQ(names.size(), 50);
    EXPECT_EQ(recorder.Names(), names);
    ExpectAsSentOnThisThread(recorder.Emissions(), sent);
}

class UserFacade : public SessionSuite {
protected:
    std::unique_ptr<UserAssets> MakeFacade() {
        auto facade = std::make_unique<UserAssets>(db_path_, QString());
        facade->SetMetaDbPath(meta_path_);
        facade->SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                               QStringLiteral("refresh-alice"));
        return facade;
    }
    std::unique_ptr<UserAssets> Started() {
        auto facade = MakeFacade();
        facade->Initialize();
        EXPECT_NE(facade->GetDomainDb(), nullptr);
        return facade;
    }
};

TEST_F(UserFacade, GetDomainDbFollowsTheLifeCycle) {
    auto facade = MakeFacade();
    EXPECT_EQ(facade->GetDomainDb(), nullptr);
    EXPECT_EQ(facade->GetCurrentUser().user_id, User().id);
    EXPECT_TRUE(EngineThreadsBecome(0));  // the constructor started nothing
    EXPECT_FALSE(QFile::exists(db_path_));
    facade->Initialize();
    EXPECT_NE(facade->GetDomainDb(), nullptr);
    facade->Shutdown();
    EXPECT_EQ(facade->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(0));
}

TEST_F(UserFacade, CreationWithAnInvalidNameReachesTheFacadesListener) {
    auto facade = Started();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    QSignalSpy failed(facade.get(), &UserAssets::DomainCreateFailed);
    QSignalSpy created(facade.get(), &UserAssets::DomainCreated);
    DomainInfo info;
    info.name = QStringLiteral("bad/name<>");
    info.pay_type = 1;
    uint32_t id = 0;
    {
        const Handle handle = facade->CreateDomain(info);
        id = handle.OperationId();
    }
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(WaitFor([&] { return failed.count() >= 1; }, 20000));
    Settle();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(created.count(), 0);
    EXPECT_EQ(failed.at(0).at(0).value<uint32_t>(), id);
    const Notification notice = failed.at(0).at(1).value<Notification>();
    EXPECT_EQ(notice.Type(), Notification::kError);
    EXPECT_EQ(notice.Code(), Notification::kDomainNameCharsInvalid);
}

TEST_F(UserFacade, FailedInitializeReachesTheFacadesErrorListeners) {
    // A database file that is not plain SQLite and no stored key for it.
    coffrel::test::WriteFile(db_path_, QByteArray(64, '\x5a'));
    auto facade = MakeFacade();
    std::vector<Notification> errors;
    QObject::connect(facade.get(), &ActiveNotify::ErrorOccurred, facade.get(),
                     [&](const Notification& n) { errors.push_back(n); });
    facade->Initialize();
    EXPECT_EQ(facade->GetDomainDb(), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code(), Notification::kDomainDbKeyMissingForEncryptedDb);
    EXPECT_EQ(errors[0].Params().value(QStringLiteral("path")).toString(), db_path_);
}

TEST_F(UserFacade, FailedCryptoJobIsReportedBeforeItsFinish) {
    auto facade = Started();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    SignalRecorder jobs(facade.get(), UserAssetsSignals::staticMetaObject,
                        {"CryptoOperationFailed", "CryptoOperationFinish"});
    const crypto::KeyPair keys = crypto::GenerateKeyPair();
    Handle job = facade->EncryptFile(dir_.filePath(QStringLiteral("missing")),
                                     dir_.filePath(QStringLiteral("a.sealed")), keys.public_key);
    EXPECT_EQ(job.OperationId(), 0u);
    job.Start();
    ASSERT_TRUE(WaitFor([&] { return jobs.Count("CryptoOperationFinish") > 0; }, 20000));
    Settle();
    EXPECT_EQ(jobs.Names(), (QStringList{"CryptoOperationFailed", "CryptoOperationFinish"}));
    for (const auto& emission : jobs.Emissions()) {
        EXPECT_EQ(emission.args.value(0).value<uint32_t>(), 0u);
    }
}

// The service holds the reply back; deleting the facade meanwhile shuts the session down (no
// engine left on return) and the held reply reaches no operation.
TEST_F(UserFacade, DeletionWithARequestHeldByTheServiceShutsTheSessionDown) {
    const QString path = QStringLiteral("/api/message/readAll");
    ASSERT_TRUE(Standins().Service().scriptDelay(path, 1.5));
    CapturedLog log;
    auto facade = Started();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    bool any_result = false;
    QObject listener;
    QObject::connect(facade.get(), &UserAssets::AllMessagesRead, &listener,
                     [&] { any_result = true; });
    QObject::connect(facade.get(), &UserAssets::AllMessagesReadFailed, &listener,
                     [&] { any_result = true; });
    facade->ReadAllMessages();
    ASSERT_TRUE(WaitFor([&] { return Standins().Service().requests(path).size() >= 1; }, 20000));
    facade.reset();
    EXPECT_TRUE(EngineThreadsBecome(0));
    QTest::qWait(2500);  // past the held reply
    Settle();
    EXPECT_FALSE(any_result);
    EXPECT_TRUE(log.WithMessage(QStringLiteral("operation failure")).empty());
}

}  // namespace
}  // namespace vesta::test
