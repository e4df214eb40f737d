// The stand-in fixture from C++: start, scripted faults seen by Qt's HTTP client, request
// log, state across a restart, refusals.

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "common/HttpBody.h"
#include "tests/support/Standin.h"

namespace coffrel::test {
namespace {

constexpr qint64 kLimit = 10 * 1024 * 1024;

struct HttpResult {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentLength;
    bool cutShort = false;  // fewer body bytes than the reply's head declared
    bool finished = false;
};

HttpResult send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // A GET without a body is sent without an upload device.
    QNetworkReply* reply = method == "GET" && body.isEmpty()
                               ? manager.get(request)
                               : manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpResult result;
    result.finished = reply->isFinished();
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentLength = reply->rawHeader("Content-Length");
    result.cutShort = vesta::BodyCutShort(*reply, result.status, result.body.size());
    delete reply;
    return result;
}

QJsonObject parse(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

using StandinSupportTest = StandinTest;

TEST_F(StandinSupportTest, ServiceAnswersWithEnvelopeAndLogsTheRequest) {
    Standin* svc = startStandin("service");
    ASSERT_NE(svc, nullptr);
    EXPECT_GT(svc->port(), 0);
    ASSERT_TRUE(svc->setState(QJsonObject{
        {"clock", QJsonObject{{"time", 1700000000}}},
        {"tokens", QJsonObject{{"tok", QJsonObject{{"authUserId", "u1"}}}}},
        {"domains", QJsonArray{QJsonObject{{"domainCode", "D1"}, {"domainName", "one"}}}}}))
        << svc->errorString().toStdString();

    const HttpResult r =
        send("POST", svc->url("/api/domain/list"), R"({"pageSize":-1})", {{"token", "tok"}});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.error, QNetworkReply::NoError);
    const QJsonObject root = parse(r.body);
    EXPECT_EQ(root.value("resultCode").toInt(), 200);
    EXPECT_EQ(root.value("serverTime").toInteger(), 1700000000);
    EXPECT_EQ(root.value("data").toArray().at(0).toObject().value("domainCode").toString(), "D1");

    const QJsonArray log = svc->requests("/api/domain/list");
    ASSERT_EQ(log.size(), 1);
    const QJsonObject entry = log.at(0).toObject();
    EXPECT_EQ(entry.value("method").toString(), "POST");
    EXPECT_EQ(entry.value("headers").toObject().value("token").toString(), "tok");
    EXPECT_EQ(entry.value("json").toObject().value("pageSize").toInt(), -1);
    ASSERT_TRUE(svc->clearRequests());
    EXPECT_TRUE(svc->requests().isEmpty());
}

struct FaultCase {
    const char* name;
    QJsonObject rule;  // without "path"
    bool networkError;
    int status;
    qint64 bodySize;  // -1: not checked
    const char* contentLength;
    qint64 requestBytes = 2;  // the request's body, "{}" padded with blanks
};

TEST_F(StandinSupportTest, ScriptedFaultsReachQtsClient) {
    Standin* svc = startStandin("service");
    ASSERT_NE(svc, nullptr);
    const FaultCase cases[] = {
        {"http error", {{"status", 503}}, true, 503, -1, nullptr},
        {"non-JSON", {{"fault", "non_json"}}, false, 200, -1, nullptr},
        {"oversize with length", {{"fault", "oversize"}}, false, 200, kLimit + 1, "10485761"},
        {"oversize chunked",
         {{"fault", "oversize"}, {"framing", "chunked"}},
         false,
         200,
         kLimit + 1,
         ""},
        {"oversize until close",
         {{"fault", "oversize"}, {"framing", "close"}},
         false,
         200,
         kLimit + 1,
         ""},
        {"exactly the limit",
         {{"reply", QJsonObject{{"json", QJsonObject{{"resultCode", 200}}}, {"pad_to", kLimit}}}},
         false,
         200,
         kLimit,
         "10485760"},
        // A failure by the length check, where Qt's client does not report the cut itself. It
        // takes a request's body from the caller's thread; when the reply is in before that
        // exchange has ended, it reads the reply from the request's sending step, outside its
        // reading state, takes the close after the two bytes for a connection to retry, and
        // finishes the reply as one without a length: no error. The early fault has the reply
        // out while a long body is still being sent.
        {"short body", {{"fault", "short_body"}, {"announce", 100}}, true, 200, -1, "100"},
        {"short body, answered while the request's body is sent",
         {{"fault", "short_body"}, {"announce", 100}, {"early", true}},
         true,
         200,
         -1,
         "100",
         8 * 1024 * 1024},
        // Qt's client sends a request again, twice, when the connection closes before any
        // byte of a reply: the drop has to happen three times to reach the caller.
        {"dropped connection", {{"fault", "drop"}, {"times", 3}}, true, 0, 0, nullptr},
        {"delay", {{"delay", 0.2}, {"reply", QJsonObject{{"json", 1}}}}, false, 200, 1, "1"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject rule = c.rule;
        rule.insert("path", "/api/x");
        ASSERT_TRUE(svc->script(rule)) << svc->errorString().toStdString();
        QByteArray body("{}");
        body.append(c.requestBytes - body.size(), ' ');
        const HttpResult r = send("POST", svc->url("/api/x"), body);
        ASSERT_TRUE(r.finished);
        // A failure as every client of the program sees it: Qt's error, or a body cut short.
        EXPECT_EQ(r.error != QNetworkReply::NoError || r.cutShort, c.networkError)
            << r.error << " cut short: " << r.cutShort;
        EXPECT_EQ(r.status, c.status);
        if (c.bodySize >= 0) {
            EXPECT_EQ(r.body.size(), c.bodySize);
        }
        if (c.contentLength != nullptr) {
            EXPECT_EQ(r.contentLength, QByteArray(c.contentLength));
        }
    }
    // Each rule was used once: the path answers normally again.
    const HttpResult normal = send("POST", svc->url("/api/x"), "{}");
    EXPECT_EQ(parse(normal.body).value("resultCode").toInt(), 404);
    EXPECT_EQ(svc->requests("/api/x").size(), static_cast<qsizetype>(std::size(cases)) + 3);
}

TEST_F(StandinSupportTest, StateSurvivesARestartInTheSameFolder) {
    Standin* svc = startStandin("service");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(
        svc->setState(QJsonObject{{"domains", QJsonArray{QJsonObject{{"domainCode", "D7"}}}}}));
    const QString folder = svc->stateDir();
    const QUrl before = svc->url();
    svc->stop();
    EXPECT_FALSE(svc->isRunning());
    EXPECT_EQ(svc->state(), QJsonObject());  // not running: no answer
    EXPECT_FALSE(send("POST", before, "{}").error == QNetworkReply::NoError);

    ASSERT_TRUE(svc->start()) << svc->errorString().toStdString();
    EXPECT_EQ(svc->stateDir(), folder);
    EXPECT_EQ(
        svc->state().value("domains").toArray().at(0).toObject().value("domainCode").toString(),
        "D7");
}

TEST_F(StandinSupportTest, SecretsLoginFromQt) {
    Standin* sec = startStandin("secrets");
    ASSERT_NE(sec, nullptr);
    const QString jwt =
        sec->control("POST", "/__control/jwt", QJsonObject{{"sub", "u1"}}).json()["jwt"].toString();
    ASSERT_EQ(jwt.count('.'), 2);
    const QByteArray body = QJsonDocument(QJsonObject{{"role", "kqzjqqk-ngl"}, {"jwt", jwt}})
                                .toJson(QJsonDocument::Compact);
    const HttpResult login = send("POST", sec->url("/v1/auth/jwt/login"), body);
    ASSERT_EQ(login.status, 200) << login.body.toStdString();
    const QJsonObject auth = parse(login.body).value("auth").toObject();
    const QByteArray token = auth.value("client_token").toString().toUtf8();
    const QString key = "/v1/transit/keys/user-" + auth.value("entity_id").toString();
    EXPECT_EQ(send("GET", sec->url(key), {}, {{"X-Vault-Token", token}}).status, 404);
    EXPECT_EQ(send("POST", sec->url(key), "{}", {{"X-Vault-Token", token}}).status, 200);
    EXPECT_EQ(send("GET", sec->url(key), {}, {{"X-Vault-Token", token}}).status, 200);
}

TEST(StandinRefusal, UnknownServiceAndNonLoopbackHostDoNotStart) {
    Standin missing("nothing");
    EXPECT_FALSE(missing.start());
    EXPECT_TRUE(missing.errorString().contains("nothing_standin.py"));

    Standin open("sso", {"--host", "0.0.0.0"});
    EXPECT_FALSE(open.start());
    EXPECT_TRUE(open.errorString().contains("refusing to bind"))
        << open.errorString().toStdString();
    EXPECT_EQ(open.port(), 0);
}

}  // namespace
}  // namespace coffrel::test
