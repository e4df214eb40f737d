#pragma once
// Fixture of the sync updater tests: one service stand-in per suite, and per test a keyed domain
// database in a temporary folder with the session settings over its "meta" table. Replies reach
// the updaters through the real request path: either scripted envelopes carrying a chosen
// "data" value, or the stand-in's own sync endpoints over its seeded state.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "common/Notification.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/db/DomainDb.h"
#include "core/db/UserConfig.h"
#include "core/runtime/Context.h"
#include "core/runtime/Logger.h"
#include "tests/support/Standin.h"

QT_BEGIN_NAMESPACE
// Readable texts in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace vesta::test {

inline constexpr char kToken[] = "sync-test-token";
inline constexpr char kUserId[] = "u-sync";

// What one sync pass emitted.
struct PassResult {
    bool finished = false;
    std::vector<Notification> errors;
    std::vector<Notification> warnings;

    // The only error's code, or 0 without errors (several errors fail the test).
    int ErrorCode() const {
        EXPECT_LE(errors.size(), 1u);
        return errors.empty() ? 0 : errors.front().Code();
    }
    QString ErrorParam(const char* name) const {
        return errors.empty() ? QString()
                              : errors.front().Params().value(QLatin1String(name)).toString();
    }
};

// Copy of `base` with the members of `patch` set; a member whose value is undefined in `patch`
// cannot be written in JSON, so `remove` names the members to drop.
inline QJsonObject Patched(QJsonObject base, const QJsonObject& patch,
                           const QStringList& remove = {}) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        base.insert(it.key(), it.value());
    }
    for (const QString& key : remove) {
        base.remove(key);
    }
    return base;
}

// One key of a server object: the patch applied to a valid object for a stored row (and the
// members dropped from it), and either the notice (code, "field" when given) or, with code 0, a
// check of the stored row.
template <class Record>
struct KeyCase {
    const char* name;
    QJsonObject patch;
    QStringList remove;
    Notification::NotificationCode code;
    const char* field;
    std::function<void(const Record&)> check;
};

// One service stand-in for all tests of a suite, which knows the session's token.
class SyncTest : public coffrel::test::SuiteStandinTest<
                     coffrel::test::NamedStandin<coffrel::test::kServiceStandin>> {
protected:
    static void SetUpTestSuite() {
        SuiteStandinTest::SetUpTestSuite();
        const QJsonObject user{{"authUserId", kUserId}, {"userName", "sync"}};
        if (standin_ != nullptr && standin_->control("POST", QStringLiteral("/__control/tokens"),
                                                     QJsonObject{{"token", kToken}, {"user", user}})
                                           .status != 200) {
            start_error_ = QStringLiteral("token not accepted");
            standin_.reset();
        }
    }

    void SetUp() override {
        SuiteStandinTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(standin_->setState(
            QJsonObject{{"tokens", QJsonObject{{kToken, QJsonObject{{"authUserId", kUserId}}}}}}));
        ASSERT_TRUE(dir_.isValid());
        domain_db_ = std::make_unique<db::DomainDb>(dir_.filePath(QStringLiteral("domain.db")),
                                                    QStringLiteral("sync-test-cipher-key"));
        ASSERT_TRUE(domain_db_->Initialize());
        Context context;
        context.server_url = BaseUrl();
        context.user_id = QString::fromLatin1(kUserId);
        context.access_token = QString::fromLatin1(kToken);
        config_ = std::make_unique<UserConfig>(context, Db());
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    static coffrel::test::Standin& Service() { return *standin_; }
    static QString BaseUrl() { return Service().url().toString(); }
    db::Database* Db() { return domain_db_->Database(); }
    UserConfig* Config() { return config_.get(); }

    // One pass of `updater` against the stand-in's own endpoints and state.
    PassResult RunLive(ApiDataUpdater* updater) {
        PassResult result;
        QMetaObject::Connection c1 =
            QObject::connect(updater, &ActiveNotify::ErrorOccurred,
                             [&result](const Notification& n) { result.errors.push_back(n); });
        QMetaObject::Connection c2 =
            QObject::connect(updater, &ActiveNotify::WarningOccurred,
                             [&result](const Notification& n) { result.warnings.push_back(n); });
        QMetaObject::Connection c3 =
            QObject::connect(updater, &HttpApi::Finished, [&result] { result.finished = true; });
        updater->RequestUpdate();
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.finished; }, 20000));
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
        return result;
    }

    // One pass whose reply carries `data` under a server time later than any before.
    PassResult RunReply(ApiDataUpdater* updater, const QString& path, const QJsonValue& data) {
        QJsonObject envelope{{"resultCode", 200},
                             {"serverTime", static_cast<double>(next_time_++)}};
        if (data.isUndefined()) {
            envelope.insert("omit", QJsonArray{"data"});
        } else {
            envelope.insert("data", data);
        }
        EXPECT_TRUE(Service().script(QJsonObject{{"path", path}, {"envelope", envelope}}));
        return RunLive(updater);
    }

    // One pass whose reply carries the case's patch of `valid`; checks the notice and its field.
    template <class Record>
    PassResult RunKeyCase(ApiDataUpdater* updater, const QString& path, const KeyCase<Record>& c,
                          const QJsonObject& valid) {
        const PassResult pass =
            RunReply(updater, path, QJsonArray{Patched(valid, c.patch, c.remove)});
        EXPECT_EQ(pass.ErrorCode(), c.code);
        if (c.field != nullptr) {
            EXPECT_EQ(pass.ErrorParam("field"), QString::fromLatin1(c.field));
        }
        return pass;
    }

    // The first row of `table` whose `column` holds `value`; nothing when there is none.
    template <class Record>
    std::optional<Record> FirstRow(const char* table, const char* column, const QString& value) {
        const auto rows =
            Db()->GetAllObjects<Record>(table, db::Condition::Equal(column, value.toStdString()));
        EXPECT_TRUE(rows.has_value());
        if (!rows || rows->empty()) {
            return std::nullopt;
        }
        return rows->front();
    }

    // How many rows `table` holds.
    template <class Record>
    std::size_t RowCount(const char* table) {
        return Db()->GetAllObjects<Record>(table).value_or(std::vector<Record>{}).size();
    }

    // The stand-in's records of one collection replace what it had.
    static bool SetRecords(const QString& collection, const QJsonArray& records) {
        QJsonObject state = Service().state();
        state.insert(collection, records);
        return Service().setState(state);
    }

    // The payloads received on `path`, in order.
    static std::vector<QJsonObject> Payloads(const QString& path) {
        std::vector<QJsonObject> out;
        for (const QJsonValue& entry : Service().requests(path)) {
            out.push_back(entry[QLatin1String("json")].toObject());
        }
        return out;
    }

    // Later than the stand-in's own clock, so scripted replies always count as new.
    std::int64_t next_time_ = 4000000000;

private:
    QTemporaryDir dir_;
    std::unique_ptr<db::DomainDb> domain_db_;
    std::unique_ptr<UserConfig> config_;
};

}  // namespace vesta::test
