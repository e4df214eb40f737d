#pragma once
// Test helper of the operation tests: OpTask on a real engine thread over an encrypted temporary
// database, against the three stand-ins started once per suite with one signed-in user. Each
// test connects the result signals it runs through Record() and starts an operation with Run(),
// which waits for exactly one result. After every test the core log must not hold the user's
// access token, nor any text added to Secrets().
// Threading: main thread; the operations run on the engine thread.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/api/http/HttpApi.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {

// One result signal as it reached the main thread: its name, operation id, texts (codes and user
// ids in signal order) and notice (empty for a success).
struct OperationOutcome {
    QString signal;
    uint32_t operation_id = 0;
    QStringList texts;
    Notification notice;
};

inline QJsonObject JsonObject(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

class OperationFixture : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 60000;  // the machine may be loaded; passing takes far less

    static void SetUpTestSuite() {
        standins_ = new coffrel::test::ThreeStandins;
        if (!standins_->Start()) {
            error_ = standins_->ErrorString();
            return;
        }
        auto user = standins_->AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
        if (!user) {
            error_ = standins_->ErrorString();
            return;
        }
        user_ = new coffrel::test::StandinUser(*user);
    }
    static void TearDownTestSuite() {
        delete user_;
        user_ = nullptr;
        delete standins_;
        standins_ = nullptr;
    }

    // Connect the result signals here (Record); called before the engine starts.
    virtual void ConnectOutcomes() = 0;

    void SetUp() override {
        ASSERT_NE(user_, nullptr) << error_.toStdString();
        ASSERT_TRUE(Service().reset());
        ASSERT_TRUE(Sso().reset());
        ASSERT_TRUE(Secrets().reset());
        ASSERT_TRUE(dir_.isValid());
        context_.server_url = standins_->ServiceUrl();
        context_.user_id = user_->id;
        context_.user_name = user_->name;
        context_.access_token = user_->access_token;
        // A fresh database on every SetUp, also when a table test sets up again per case.
        context_.domain_db_path = dir_.filePath(QStringLiteral("user%1/domain.db").arg(++setups_));
        context_.domain_db_credential = QStringLiteral("operation-test-key");
        db_ =
            std::make_unique<db::DomainDb>(context_.domain_db_path, context_.domain_db_credential);
        ASSERT_TRUE(db_->Initialize());
        engine_ = std::make_unique<ExecutionEngine>();
        task_ = new OpTask(engine_.get(), context_, db_.get());
        task_->moveToThread(engine_->thread());
        ConnectOutcomes();
        engine_->Start();
        OnEngine([this] { task_->Initialize(); });
    }

    void TearDown() override {
        if (engine_) {
            OnEngine([this] {
                task_->Shutdown();
                delete task_;
            });
            task_ = nullptr;
            engine_->Stop();
            engine_.reset();
        }
        coffrel::test::Settle();
        db_.reset();
        HttpApi::SetTransferTimeout(HttpApi::kDefaultTransferTimeout);
        if (user_ == nullptr) {
            return;
        }
        const QByteArray log_text = log_.FileText();
        QStringList secrets = secrets_;
        secrets << user_->access_token;
        for (const QString& secret : secrets) {
            if (!secret.isEmpty()) {
                EXPECT_FALSE(log_text.contains(secret.toUtf8())) << "logged: " << secret.size();
            }
        }
    }

    // A slot that records the signal `name`: (id, texts...) or (id, texts..., notice).
    template <class... Texts>
    auto Record(const char* name) {
        return [this, name](uint32_t id, const Texts&... texts) {
            outcomes_.push_back({QString::fromLatin1(name), id, QStringList{texts...}, {}});
        };
    }
    template <class... Texts>
    auto RecordFailure(const char* name) {
        return [this, name](uint32_t id, const Texts&... texts, const Notification& notice) {
            outcomes_.push_back({QString::fromLatin1(name), id, QStringList{texts...}, notice});
        };
    }

    static coffrel::test::Standin& Service() { return standins_->Service(); }
    static coffrel::test::Standin& Sso() { return standins_->Sso(); }
    static coffrel::test::Standin& Secrets() { return standins_->Secrets(); }
    db::Database* Db() { return db_->Database(); }

    // Runs `fn` on the engine thread and waits for it.
    void OnEngine(const std::function<void()>& fn) {
        std::atomic<bool> ran{false};
        ASSERT_NE(engine_->SubmitImmediateTask([&] {
            fn();
            ran = true;
        }),
                  0u);
        ASSERT_TRUE(coffrel::test::WaitFor([&] { return ran.load(); }, kWaitMs));
    }
    // Starts one operation on the engine and waits for its one result signal.
    OperationOutcome Run(const std::function<void(OpTask*)>& operation) {
        outcomes_.clear();
        OnEngine([&] { operation(task_); });
        EXPECT_TRUE(coffrel::test::WaitFor([this] { return !outcomes_.empty(); }, kWaitMs));
        coffrel::test::Settle();
        EXPECT_EQ(outcomes_.size(), 1u);
        return outcomes_.empty() ? OperationOutcome{} : outcomes_.front();
    }

    // The JSON bodies the service received on `path`, in order.
    static QJsonArray SentBodies(const QString& path) {
        QJsonArray bodies;
        for (const QJsonValue& entry : Service().requests(path)) {
            bodies.append(entry.toObject().value(QStringLiteral("json")));
        }
        return bodies;
    }
    std::vector<coffrel::test::CapturedLog::Record> Failures() {
        return log_.WithMessage(QStringLiteral("operation failure"));
    }
    // A trigger refusing every `what` (INSERT, UPDATE, DELETE) on `table`.
    void Refuse(const char* what, const char* table) {
        ASSERT_TRUE(Db()->Execute(std::string("CREATE TRIGGER refuse_") + what + "_" + table +
                                  " BEFORE " + what + " ON " + table +
                                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }

    static inline coffrel::test::ThreeStandins* standins_ = nullptr;
    static inline coffrel::test::StandinUser* user_ = nullptr;
    static inline QString error_;

    coffrel::test::CapturedLog log_;
    QTemporaryDir dir_;
    Context context_;
    std::unique_ptr<db::DomainDb> db_;
    std::unique_ptr<ExecutionEngine> engine_;
    OpTask* task_ = nullptr;
    QObject receiver_;
    std::vector<OperationOutcome> outcomes_;
    QStringList secrets_;  // texts the core log must not hold
    int setups_ = 0;
};

}  // namespace vesta::test
