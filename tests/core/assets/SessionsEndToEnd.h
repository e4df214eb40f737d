#pragma once
// What the end-to-end runs through the exported facade share: a temporary folder, the three
// stand-ins, a signed-in facade per user (a database, a database key and a single-sign-on token
// of that user's own; no shared token in the environment, see ThreeStandins), an operation
// awaited by its id, and a sync after the service's clock has moved on.
//
// Threading: main thread; each wait runs the event loop. Derived fixtures declare their sessions
// as their own members, so the sessions end before the stand-ins stop.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "core/assets/UserAssets.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {

class SessionsEndToEnd : public ::testing::Test {
public:
    static constexpr int kWaitMs = 60000;  // a loaded machine; passing takes far less

protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(standins_.Start()) << standins_.ErrorString().toStdString();
    }

    // A signed-in session of `user` over a database and meta database in the user's own folder
    // (the same folder at every call: a second call after a reset reopens the same data). The
    // key of the database is resolved through the secrets service with the user's token.
    std::unique_ptr<UserAssets> SignIn(const coffrel::test::StandinUser& user) {
        const QString folder = dir_.filePath(user.id);
        EXPECT_TRUE(QDir().mkpath(folder));
        auto session =
            std::make_unique<UserAssets>(folder + QStringLiteral("/domain.db"), QString());
        session->SetMetaDbPath(folder + QStringLiteral("/meta.db"));
        session->SetCurrentUser(user.id, user.name, standins_.ServiceUrl(), user.access_token,
                                QStringLiteral("refresh-") + user.name);
        QString error;
        const QMetaObject::Connection noted =
            QObject::connect(session.get(), &ActiveNotify::ErrorOccurred, session.get(),
                             [&error](const Notification& n) { error = n.DefaultText(); });
        session->Initialize();
        QObject::disconnect(noted);  // `error` goes out of scope with this call
        EXPECT_NE(session->GetDomainDb(), nullptr)
            << user.name.toStdString() << ": " << error.toStdString();
        return session;
    }

    // Starts the operation `start` makes and waits for the signal of its id: the arguments of
    // `success`, or empty (with a test failure naming the notice) when `failed` came.
    template <class Success, class Failure>
    QList<QVariant> Await(UserAssets* session, Success success, Failure failed,
                          const std::function<Handle()>& start) {
        QSignalSpy done(session, success);
        QSignalSpy refused(session, failed);
        uint32_t id = 0;
        {
            const Handle handle = start();
            id = handle.OperationId();
        }  // the handle's last copy starts it
        EXPECT_NE(id, 0u);
        const auto find = [id](const QSignalSpy& spy) -> std::optional<QList<QVariant>> {
            for (const QList<QVariant>& args : spy) {
                if (args.value(0).value<uint32_t>() == id) {
                    return args;
                }
            }
            return std::nullopt;
        };
        EXPECT_TRUE(coffrel::test::WaitFor([&] { return find(done) || find(refused); }, kWaitMs));
        if (const auto args = find(refused)) {
            ADD_FAILURE()
                << "failed: "
                << args->last().template value<Notification>().DefaultText().toStdString();
            return {};
        }
        return find(done).value_or(QList<QVariant>());
    }

    // One synchronisation of `session`, waited for. The service's clock moves on by a second
    // first: a sync ignores a reply whose server time is not later than the last one it merged,
    // and two syncs of a test may well fall into the same second.
    void Sync(UserAssets* session) {
        clock_offset_ += 1;
        ASSERT_EQ(standins_.Service()
                      .control("POST", QStringLiteral("/__control/clock"),
                               QJsonObject{{"offset", clock_offset_}})
                      .status,
                  200);
        QSignalSpy finished(session, &UserAssets::DataSyncFinished);
        uint32_t id = 0;
        {
            const Handle handle = session->SyncData();
            id = handle.OperationId();
        }
        ASSERT_TRUE(coffrel::test::WaitFor(
            [&] {
                for (const QList<QVariant>& args : finished) {
                    if (args.value(0).value<uint32_t>() == id) {
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
    }

    QTemporaryDir dir_;
    coffrel::test::ThreeStandins standins_;

private:
    int clock_offset_ = 0;
};

}  // namespace vesta::test
