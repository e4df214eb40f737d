// ArrearsManager against the service stand-in: the reply rules in their order (one table), the
// request it sends, a token that is never sent or logged, two calls answered on their own, and
// a real time-out.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <ostream>

#include "app/billing/ArrearsManager.h"
#include "tests/app/support/LogCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

Standin& serviceStandin();

namespace {

constexpr char kPath[] = "/api/user/arrears/overview";
constexpr char kToken[] = "tok-alice-7f3a";

QJsonObject envelope(const QJsonObject& e) {
    return QJsonObject{{"envelope", e}};
}

QJsonObject reply(int status, const QJsonValue& json) {
    return QJsonObject{{"reply", QJsonObject{{"status", status}, {"json", json}}}};
}

// What the Qt network stack reports for the stand-in answering `rule`, asked the same way as the
// manager asks: the text a network failure must arrive with, unchanged.
QString qtErrorTextFor(const QJsonObject& rule) {
    QJsonObject scripted = rule;
    scripted.insert("path", QString::fromLatin1(kPath));
    if (!serviceStandin().script(scripted)) {
        ADD_FAILURE() << serviceStandin().errorString().toStdString();
        return {};
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(serviceStandin().url(QString::fromLatin1(kPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("token", kToken);
    std::unique_ptr<QNetworkReply> answer(manager.post(request, QByteArray()));
    EXPECT_TRUE(WaitFor([&] { return answer->isFinished(); }));
    EXPECT_NE(answer->error(), QNetworkReply::NoError);
    return answer->errorString();
}

struct Result {
    bool fetched = false;
    QVariantMap data;
    QString error;
};

// Runs one fetch and waits for its one signal; a second signal fails the test.
Result fetch(ArrearsManager& manager, const QString& token, int timeoutMs = 20000) {
    QSignalSpy fetched(&manager, &ArrearsManager::arrearsOverviewFetched);
    QSignalSpy failed(&manager, &ArrearsManager::arrearsOverviewFetchFailed);
    manager.getArrearsOverview(token);
    EXPECT_TRUE(WaitFor([&] { return fetched.size() + failed.size() > 0; }, timeoutMs));
    Settle();
    EXPECT_EQ(fetched.size() + failed.size(), 1);
    Result result;
    if (!fetched.isEmpty()) {
        result.fetched = true;
        result.data = fetched.first().at(0).toMap();
    } else if (!failed.isEmpty()) {
        result.error = failed.first().at(0).toString();
    }
    return result;
}

class ArrearsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Standin& service = serviceStandin();
        ASSERT_TRUE(service.reset()) << service.errorString().toStdString();
        ASSERT_TRUE(service.control("DELETE", "/__control/arrears").status == 200);
        QJsonObject state{{"tokens", QJsonObject{
                                         {kToken, QJsonObject{{"authUserId", "ua"}}},
                                         {"tok-bob", QJsonObject{{"authUserId", "ub"}}},
                                     }}};
        ASSERT_TRUE(service.setState(state));
        m_log = std::make_unique<LogCapture>();
    }

    void TearDown() override { m_log.reset(); }

    static void setOverview(const QString& user, const QJsonValue& overview) {
        QJsonObject body{{"overview", overview}};
        if (!user.isEmpty()) {
            body.insert("authUserId", user);
        }
        ASSERT_EQ(serviceStandin().control("PUT", "/__control/arrears", body).status, 200);
    }

    std::unique_ptr<LogCapture> m_log;
    ArrearsManager m_manager;
};

// The reply rules, checked in this order: network error, not a JSON object, resultCode 200,
// then the failure text.
struct ReplyCase {
    const char* name;
    QJsonObject rule;  // scripted on the endpoint; empty: the stand-in answers itself
    bool fetched;
    QVariantMap data;
    const char* error;  // expected text; null: Qt's own text for the same answer
};

[[maybe_unused]] void PrintTo(const ReplyCase& row, std::ostream* os) {
    *os << row.name;
}

const QVariantMap kStandinDefault{{"isArrears", false}, {"isPaused", false}, {"balance", 0}};

const ReplyCase kReplyCases[] = {
    {"StandinAnswer", {}, true, kStandinDefault, ""},
    {"DataKeptUnchanged",
     envelope({{"resultCode", 200},
               {"data", QJsonObject{{"isArrears", true},
                                    {"isPaused", true},
                                    {"balance", "12.5"},
                                    {"extra", QJsonObject{{"k", 1}}}}}}),
     true,
     {{"isArrears", true},
      {"isPaused", true},
      {"balance", "12.5"},
      {"extra", QVariantMap{{"k", 1}}}},
     ""},
    {"NoData", envelope({{"resultCode", 200}, {"omit", QJsonArray{"data"}}}), true, {}, ""},
    {"DataNotAnObject", envelope({{"resultCode", 200}, {"data", QJsonArray{1, 2}}}), true, {}, ""},
    {"DataNull",
     reply(200, QJsonObject{{"resultCode", 200}, {"data", QJsonValue::Null}}),
     true,
     {},
     ""},
    {"EmptyResultDesc", envelope({{"resultCode", 401}, {"resultDesc", ""}}), false, {}, ""},
    {"ResultDescFirst",
     reply(200, QJsonObject{{"resultCode", 500}, {"resultDesc", "billing down"}, {"msg", "m"}}),
     false,
     {},
     "billing down"},
    {"MsgOnly",
     reply(200, QJsonObject{{"resultCode", 401}, {"msg", "Token expired"}}),
     false,
     {},
     "Token expired"},
    {"ResultDescNotText",
     reply(200, QJsonObject{{"resultCode", 401}, {"resultDesc", 7}, {"msg", "from msg"}}),
     false,
     {},
     "from msg"},
    {"NeitherText",
     reply(200, QJsonObject{{"resultCode", 401}}),
     false,
     {},
     "Failed to get arrears status"},
    {"NeitherTextButData",
     reply(200, QJsonObject{{"resultCode", 401}, {"msg", 3}, {"data", QJsonObject{}}}),
     false,
     {},
     "Failed to get arrears status"},
    {"ResultCodeAsText",
     reply(200, QJsonObject{{"resultCode", "200"}, {"resultDesc", "success"}, {"data", 1}}),
     false,
     {},
     "success"},
    {"ResultCodeMissing",
     reply(200, QJsonObject{{"data", QJsonObject{{"isPaused", true}}}}),
     false,
     {},
     "Failed to get arrears status"},
    {"NotJson", QJsonObject{{"fault", "non_json"}}, false, {}, "Failed to parse arrears status"},
    {"JsonArray", reply(200, QJsonArray{1}), false, {}, "Failed to parse arrears status"},
    {"EmptyBody",
     QJsonObject{{"reply", QJsonObject{{"status", 200}, {"body", ""}}}},
     false,
     {},
     "Failed to parse arrears status"},
    // An HTTP error status counts as a network error even with a JSON body.
    {"HttpError",
     reply(500, QJsonObject{{"resultCode", 200}, {"data", QJsonObject{}}}),
     false,
     {},
     nullptr},
    {"HttpUnauthorized", QJsonObject{{"status", 401}}, false, {}, nullptr},
    // Qt sends a request again when the connection closes before any answer; three drops
    // reach the caller.
    {"ConnectionClosed", QJsonObject{{"fault", "drop"}, {"times", 3}}, false, {}, nullptr},
};

class ArrearsReplyTest : public ArrearsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ArrearsReplyTest, ReplyRules) {
    const ReplyCase& row = GetParam();
    QString expectedError = QString::fromUtf8(row.error);
    if (!row.error) {
        expectedError = qtErrorTextFor(row.rule);
        ASSERT_FALSE(expectedError.isEmpty());
        ASSERT_TRUE(serviceStandin().reset());
    }
    if (!row.rule.isEmpty()) {
        QJsonObject rule = row.rule;
        rule.insert("path", QString::fromLatin1(kPath));
        ASSERT_TRUE(serviceStandin().script(rule)) << serviceStandin().errorString().toStdString();
    }

    const Result result = fetch(m_manager, QString::fromLatin1(kToken));
    EXPECT_EQ(result.fetched, row.fetched);
    if (row.fetched) {
        EXPECT_EQ(result.data, row.data)
            << QJsonDocument::fromVariant(result.data).toJson().toStdString();
    } else {
        EXPECT_EQ(result.error, expectedError);
        // An empty text is a failure all the same, not a missing one.
        EXPECT_FALSE(result.error.isNull() && !expectedError.isNull());
    }
    EXPECT_FALSE(m_log->contents().contains(kToken));
}

INSTANTIATE_TEST_SUITE_P(Arrears, ArrearsReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(ArrearsTest, EmptyTokenFailsAtOnceAndSendsNothing) {
    QSignalSpy failed(&m_manager, &ArrearsManager::arrearsOverviewFetchFailed);
    QSignalSpy fetched(&m_manager, &ArrearsManager::arrearsOverviewFetched);
    m_manager.getArrearsOverview(QString());
    // Synchronously, before any event loop runs.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().at(0).toString(), QStringLiteral("Token is required"));
    m_manager.getArrearsOverview(QStringLiteral(""));
    ASSERT_EQ(failed.size(), 2);
    Settle();
    EXPECT_EQ(fetched.size(), 0);
    EXPECT_EQ(failed.size(), 2);
    EXPECT_TRUE(serviceStandin().requests(QString::fromLatin1(kPath)).isEmpty());
}

TEST_F(ArrearsTest, RequestCarriesTheTokenAndTheJsonHeaders) {
    setOverview(QStringLiteral("ua"),
                QJsonObject{{"isArrears", true}, {"isPaused", false}, {"balance", 12.5}});
    const Result result = fetch(m_manager, QString::fromLatin1(kToken));
    ASSERT_TRUE(result.fetched) << result.error.toStdString();
    EXPECT_EQ(result.data,
              (QVariantMap{{"isArrears", true}, {"isPaused", false}, {"balance", 12.5}}));

    const QJsonArray requests = serviceStandin().requests(QString::fromLatin1(kPath));
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.first().toObject();
    EXPECT_EQ(request.value("method").toString(), QStringLiteral("POST"));
    EXPECT_EQ(request.value("body").toString(), QString());
    const QJsonObject headers = request.value("headers").toObject();
    EXPECT_EQ(headers.value("token").toString(), QString::fromLatin1(kToken));
    EXPECT_EQ(headers.value("content-type").toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers.value("accept").toString(), QStringLiteral("application/json"));
    EXPECT_FALSE(m_log->contents().contains(kToken));
}

TEST_F(ArrearsTest, UnknownTokenGetsTheServersRefusal) {
    const Result result = fetch(m_manager, QStringLiteral("tok-nobody"));
    EXPECT_FALSE(result.fetched);
    EXPECT_EQ(result.error, QStringLiteral("token invalid"));
    const QJsonArray requests = serviceStandin().requests(QString::fromLatin1(kPath));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first()["headers"]["token"].toString(), QStringLiteral("tok-nobody"));
}

TEST_F(ArrearsTest, TwoCallsMakeTwoRequestsAnsweredOnTheirOwn) {
    setOverview(QStringLiteral("ua"), QJsonObject{{"balance", "alice"}});
    setOverview(QStringLiteral("ub"), QJsonObject{{"balance", "bob"}});
    // The first request is held back, so the second one's answer comes first.
    QJsonObject slow{{"path", QString::fromLatin1(kPath)}, {"delay", 1.0}, {"times", 1}};
    ASSERT_TRUE(serviceStandin().script(slow));

    QList<QString> order;
    QObject::connect(
        &m_manager, &ArrearsManager::arrearsOverviewFetched,
        [&order](const QVariantMap& data) { order << data.value("balance").toString(); });
    QSignalSpy failed(&m_manager, &ArrearsManager::arrearsOverviewFetchFailed);
    m_manager.getArrearsOverview(QString::fromLatin1(kToken));
    m_manager.getArrearsOverview(QStringLiteral("tok-bob"));
    ASSERT_TRUE(WaitFor([&] { return order.size() + failed.size() >= 2; }));
    Settle();
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(order, (QList<QString>{"bob", "alice"}));

    const QJsonArray requests = serviceStandin().requests(QString::fromLatin1(kPath));
    ASSERT_EQ(requests.size(), 2);
    QStringList tokens;
    for (const QJsonValue& entry : requests) {
        tokens << entry["headers"]["token"].toString();
    }
    tokens.sort();
    EXPECT_EQ(tokens, (QStringList{QString::fromLatin1(kToken), "tok-bob"}));
}

TEST_F(ArrearsTest, StalledAnswerTimesOutAfterFifteenSeconds) {
    QJsonObject stall{
        {"path", QString::fromLatin1(kPath)}, {"fault", "stall"}, {"seconds", 40}, {"times", 1}};
    ASSERT_TRUE(serviceStandin().script(stall));
    QElapsedTimer clock;
    clock.start();
    const Result result = fetch(m_manager, QString::fromLatin1(kToken), 40000);
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(result.fetched);
    EXPECT_FALSE(result.error.isEmpty());
    // Qt's transfer timer is a coarse one, which may fire up to 5 % early.
    EXPECT_GE(elapsed, ArrearsManager::kTimeoutMs * 95 / 100 - 100);
    EXPECT_LT(elapsed, 35000);
}

}  // namespace
}  // namespace coffrel::test
