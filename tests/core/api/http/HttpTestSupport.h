#pragma once
// Fixture pieces of the request-envelope tests: an in-memory user configuration, a recorder of
// one call's signals in arrival order, and one service stand-in shared by the tests of a suite.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <vector>

#include "common/Notification.h"
#include "core/api/http/HttpApi.h"
#include "core/runtime/Logger.h"
#include "core/runtime/UserConfigInterface.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FloodReply.h"
#include "tests/support/Standin.h"

namespace vesta::test {

// Token and settings in memory.
class FakeConfig final : public UserConfigInterface {
public:
    explicit FakeConfig(QString token = {}) : token_(std::move(token)) {}
    QString GetUserAccessToken() override { return token_; }
    void SetUserConfig(const QString& key, const QString& value) override {
        values_.insert(key, value);
        ++writes_;
    }
    QString GetUserConfig(const QString& key) override { return values_.value(key); }

    void SetToken(const QString& token) { token_ = token; }
    bool Has(const QString& key) const { return values_.contains(key); }
    QString Value(const QString& key) const { return values_.value(key); }
    int Writes() const { return writes_; }

private:
    QString token_;
    QHash<QString, QString> values_;
    int writes_ = 0;
};

// What one HttpApi object emitted, in order: "valid", "error", "warning", "message", "finished".
struct CallRecord {
    QStringList events;
    std::vector<Notification> errors;
    std::vector<QJsonObject> roots;
    int finished = 0;

    void Attach(HttpApi* api) {
        QObject::connect(api, &HttpApi::ReceiveValidData, api, [this](const QJsonObject& root) {
            events << QStringLiteral("valid");
            roots.push_back(root);
        });
        QObject::connect(api, &ActiveNotify::ErrorOccurred, api, [this](const Notification& n) {
            events << QStringLiteral("error");
            errors.push_back(n);
        });
        QObject::connect(api, &ActiveNotify::WarningOccurred, api,
                         [this](const Notification&) { events << QStringLiteral("warning"); });
        QObject::connect(api, &ActiveNotify::MessageReceived, api,
                         [this](const Notification&) { events << QStringLiteral("message"); });
        QObject::connect(api, &HttpApi::Finished, api, [this] {
            events << QStringLiteral("finished");
            ++finished;
        });
    }
};

using coffrel::test::BytesReadByThisProcess;
using coffrel::test::CapturedLog;
using coffrel::test::ExpectFloodCutShort;
using coffrel::test::ScriptFloodReply;
using coffrel::test::Settle;
using coffrel::test::WaitFor;

// Waits for the call's Finished; then settles and checks it came exactly once, last.
inline ::testing::AssertionResult FinishedOnce(const CallRecord& record, int timeout_ms = 20000) {
    if (!WaitFor([&] { return record.finished > 0; }, timeout_ms)) {
        return ::testing::AssertionFailure() << "no Finished within " << timeout_ms << " ms";
    }
    Settle();
    if (record.finished != 1) {
        return ::testing::AssertionFailure() << "Finished " << record.finished << " times";
    }
    if (record.events.last() != QStringLiteral("finished")) {
        return ::testing::AssertionFailure() << "Finished is not the last signal";
    }
    return ::testing::AssertionSuccess();
}

// One service stand-in for all tests of a suite; each test starts with no scripted rules and an
// empty request log.
class ServiceSuite : public coffrel::test::SuiteStandinTest<
                         coffrel::test::NamedStandin<coffrel::test::kServiceStandin>> {
protected:
    void TearDown() override {
        HttpApi::SetTransferTimeout(HttpApi::kDefaultTransferTimeout);
        Settle();
    }

public:
    // Between the rows of a table: no scripted rules, empty request log.
    static void ResetService() { EXPECT_TRUE(standin_->reset()); }
    static coffrel::test::Standin& Service() { return *standin_; }
    static QString BaseUrl() { return Service().url().toString(); }
    // Makes `token` a known session of the stand-in.
    static bool AddToken(const QString& token) {
        return Service()
                   .control("POST", QStringLiteral("/__control/tokens"),
                            QJsonObject{
                                {QStringLiteral("token"), token},
                                {QStringLiteral("user"), QJsonObject{{QStringLiteral("authUserId"),
                                                                      QStringLiteral("u1")}}}})
                   .status == 200;
    }
};

}  // namespace vesta::test
