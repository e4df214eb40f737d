#pragma once
// Shared helpers of the user session tests: the three stand-ins (single sign-on, secrets service,
// application server) with one signed-in user for the whole suite, a fresh folder per test for the
// user and meta databases, a recorder of the session's notices, and independent looks at what is
// left behind (the meta row, the database file's header, the engine threads of the process).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "common/Helpers.h"
#include "common/Notification.h"
#include "core/api/secrets/OpenBaoClient.h"
#include "core/api/secrets/ServiceEndpoints.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/db/Database.h"
#include "core/db/DomainDb.h"
#include "core/db/MetaRecords.h"
#include "core/ops/OpTask.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {

using coffrel::test::CapturedLog;
using coffrel::test::Settle;
using coffrel::test::StandinUser;
using coffrel::test::ThreeStandins;
using coffrel::test::WaitFor;

// The session with its operation dispatch open to the tests.
class TestSession : public UserAssetsImpl {
public:
    using UserAssetsImpl::SubmitOperation;
    using UserAssetsImpl::UserAssetsImpl;
};

// The session's notices, in arrival order.
class NoticeRecorder : public QObject {
public:
    explicit NoticeRecorder(UserAssetsImpl* session) {
        connect(session, &ActiveNotify::ErrorOccurred, this,
                [this](const Notification& n) { errors.push_back(n); });
        connect(session, &ActiveNotify::WarningOccurred, this,
                [this](const Notification& n) { warnings.push_back(n); });
        connect(session, &ActiveNotify::MessageReceived, this,
                [this](const Notification& n) { messages.push_back(n); });
    }
    std::vector<Notification> errors;
    std::vector<Notification> warnings;
    std::vector<Notification> messages;
};

// Threads of this process named "vesta-engine" (the names the kernel keeps).
inline int EngineThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "vesta-engine") {
            ++count;
        }
    }
    return count;
}

// Whether the number of engine threads reaches `count`: a new thread takes its name a moment
// after it started, and a joined one leaves the process's task list a moment after the join
// returned (sooner or later on a busy machine).
inline bool EngineThreadsBecome(int count) {
    return WaitFor([count] { return EngineThreads() == count; }, 10000);
}

// Whether the file begins with the plain SQLite header.
inline bool HasPlainHeader(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

class SessionSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standins_ = std::make_unique<ThreeStandins>();
        if (!standins_->Start()) {
            start_error_ = standins_->ErrorString();
            standins_.reset();
            return;
        }
        const auto user = standins_->AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
        if (!user) {
            start_error_ = standins_->ErrorString();
            standins_.reset();
            return;
        }
        user_ = *user;
    }
    static void TearDownTestSuite() { standins_.reset(); }

    void SetUp() override {
        ASSERT_NE(standins_, nullptr) << start_error_.toStdString();
        ASSERT_TRUE(standins_->Secrets().reset());
        ASSERT_TRUE(standins_->Service().reset());
        ASSERT_TRUE(dir_.isValid());
        db_path_ = dir_.filePath(QStringLiteral("users/3f9a/domain.db"));
        meta_path_ = dir_.filePath(QStringLiteral("meta.db"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(db_path_).absolutePath()));
    }
    void TearDown() override {
        Settle();
        OpenBaoClient::SetTransferTimeout(OpenBaoClient::kDefaultTransferTimeout);
    }

    // A configured session of the suite's user over this test's paths.
    std::unique_ptr<TestSession> MakeSession(const QString& credential = QString(),
                                             const QString& meta_path = QStringLiteral("<meta>"),
                                             const QString& access_token = QString()) {
        auto session = std::make_unique<TestSession>(db_path_, credential);
        session->SetMetaDbPath(meta_path == QStringLiteral("<meta>") ? meta_path_ : meta_path);
        session->SetCurrentUser(user_.id, user_.name, standins_->ServiceUrl(),
                                access_token.isNull() ? user_.access_token : access_token,
                                QStringLiteral("refresh-alice"));
        return session;
    }

    static ThreeStandins& Standins() { return *standins_; }
    static const StandinUser& User() { return user_; }
    int SecretsRequests() { return standins_->Secrets().requests().size(); }

    QString RowKey() const {
        return QStringLiteral("domain_db_key_ciphertext:%1:%2:%3")
            .arg(standins_->ServiceUrl(), user_.id, db_path_);
    }
    // The wrapped key of this test's row in the meta database, read on its own connection.
    std::optional<QString> MetaRow() const {
        if (!QFile::exists(meta_path_)) {
            return std::nullopt;
        }
        db::Database meta(meta_path_.toUtf8().toStdString());
        const auto rows = meta.GetAllObjects<db::Meta>(
            db::kMetaTable,
            db::Condition::Equal(db::column::kVestaKey, RowKey().toUtf8().toStdString()));
        if (!rows || rows->empty()) {
            return std::nullopt;
        }
        return QString::fromStdString(ToString(rows->front().vesta_value));
    }
    // The key text the core's own client unwraps from `wrapped`; empty on failure.
    static QString Unwrap(const QString& wrapped) {
        OpenBaoClient client(ResolveOpenBaoServiceUrl());
        QString key;
        bool finished = false;
        QObject::connect(&client, &OpenBaoClient::DataKeyDecrypted, &client,
                         [&](const QString& text) { key = text; });
        QObject::connect(&client, &OpenBaoClient::Finished, &client, [&] { finished = true; });
        client.DecryptDataKey(ResolveOpenBaoJwt(user_.access_token), wrapped);
        EXPECT_TRUE(WaitFor([&] { return finished; }, 30000));
        return key;
    }
    // Whether the database at db_path_ opens with `key` (empty: without a key).
    bool OpensWith(const QString& key) const {
        db::DomainDb database(db_path_, key);
        return database.Initialize();
    }

    QTemporaryDir dir_;
    QString db_path_;
    QString meta_path_;

    static inline std::unique_ptr<ThreeStandins> standins_;
    static inline StandinUser user_;
    static inline QString start_error_;
};

}  // namespace vesta::test
