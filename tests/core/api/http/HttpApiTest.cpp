// The request envelope against the service stand-in: the request as the server sees it, the
// server-URL checks, every reply classification, the size limit, redirects and the idle limit.

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <chrono>

#include "HttpTestSupport.h"
#include "core/api/http/HttpApi.h"

namespace vesta::test {
namespace {

using coffrel::test::Standin;

constexpr char kPath[] = "/api/x";

// Turns the JSON text of a table row into an object. A syntax error fails the test without
// stopping it and yields an empty object; text whose top level is not an object also comes back
// empty, but with no failure.
QJsonObject Json(const char* text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// Sends one call the way owners do (deleteLater on Finished) and waits for its Finished.
void RunCall(CallRecord* record, const QString& server_url, const QString& endpoint,
             const QJsonObject& payload, UserConfigInterface* config, int timeout_ms = 20000) {
    // Lives on the heap because the deleteLater connected below frees it from the event loop; a
    // stack object would be deleted twice.
    auto* api = new HttpApi(server_url, endpoint, config);
    // Has to come before MakeApiCall: a rejected server URL emits its signals inside that call,
    // and a later connection would miss them.
    record->Attach(api);
    QObject::connect(api, &HttpApi::Finished, api, &QObject::deleteLater);
    api->MakeApiCall(payload);
    EXPECT_TRUE(FinishedOnce(*record, timeout_ms));
}

// Exactly one error notice with `code`, before Finished, and no data.
::testing::AssertionResult OneError(const CallRecord& record, Notification::NotificationCode code) {
    // Comparing the whole list fixes the count and the order at once. It also guarantees that
    // errors has an element for the front() calls below, since the recorder appends to both lists
    // together.
    const QStringList want{QStringLiteral("error"), QStringLiteral("finished")};
    if (record.events != want) {
        return ::testing::AssertionFailure()
               << "signals: " << record.events.join(',').toStdString();
    }
    if (record.errors.front().Code() != code) {
        return ::testing::AssertionFailure()
               << "code " << record.errors.front().Code() << ", want " << code << " ("
               << record.errors.front().DefaultText().toStdString() << ")";
    }
    if (record.errors.front().Type() != Notification::kError) {
        return ::testing::AssertionFailure() << "not an error notice";
    }
    return ::testing::AssertionSuccess();
}

class HttpApiTest : public ServiceSuite {
protected:
    QString Url() const { return ServiceSuite::BaseUrl(); }
    FakeConfig config_{QStringLiteral("tok-1")};
};

TEST_F(HttpApiTest, RequestAsTheServerReceivesIt) {
    // Registers the bare token, while the configuration below returns it with blanks around it.
    // The header check further down expects "tok-1", so the envelope has to trim what the
    // configuration gives it.
    ASSERT_TRUE(AddToken(QStringLiteral("tok-1")));
    config_.SetToken(QStringLiteral("  tok-1 \t"));
    // Created before the call so that Records() holds what the call logs.
    CapturedLog log;
    // The server URL's own path and query are dropped; only scheme, host and port survive.
    const QString server_url = QStringLiteral("  ") + Url() + QStringLiteral("/base/?q=1&r=2 ");
    // The keys are out of order on purpose for the body check: QJsonObject keeps them sorted, so
    // the server sees list, name, pageSize. "secret payload" doubles as the marker searched for in
    // the log.
    const QJsonObject payload{{QStringLiteral("pageSize"), -1},
                              {QStringLiteral("name"), QStringLiteral("secret payload")},
                              {QStringLiteral("list"), QJsonArray{1, 2}}};
    CallRecord record;
    RunCall(&record, server_url, QStringLiteral("/api/domain/syncChanges"), payload, &config_);

    // Fatal on mismatch, because the next lines read roots.front(), which exists only after a
    // "valid" signal.
    ASSERT_EQ(record.events, (QStringList{QStringLiteral("valid"), QStringLiteral("finished")}));
    EXPECT_EQ(record.roots.front().value(QStringLiteral("resultCode")).toInt(), 200);
    EXPECT_TRUE(record.roots.front().contains(QStringLiteral("data")));

    const QJsonArray requests = ServiceSuite::Service().requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject seen = requests.at(0).toObject();
    EXPECT_EQ(seen.value("method").toString(), "POST");
    EXPECT_EQ(seen.value("path").toString(), "/api/domain/syncChanges");
    // The server URL carried "?q=1&r=2"; an empty query here shows that it was not passed on to
    // the endpoint.
    EXPECT_EQ(seen.value("query").toString(), "");
    const QJsonObject headers = seen.value("headers").toObject();
    EXPECT_EQ(headers.value("token").toString(), "tok-1");
    EXPECT_EQ(headers.value("content-type").toString(), "application/json; charset=utf-8");
    EXPECT_EQ(seen.value("body").toString(),
              R"({"list":[1,2],"name":"secret payload","pageSize":-1})");

    // The log names the endpoint and server, never the token or the payload.
    bool request_logged = false;
    // Both flags are needed because the loop below passes without checking anything if the log
    // holds no records.
    bool success_logged = false;
    for (const auto& r : log.Records()) {
        for (const auto& [key, value] : r.fields) {
            EXPECT_FALSE(value.toString().contains(QStringLiteral("tok-1"))) << key.toStdString();
            EXPECT_FALSE(value.toString().contains(QStringLiteral("secret payload")));
        }
        if (r.message == QStringLiteral("http request")) {
            request_logged = true;
            // The whole field list is compared, so an added field fails too. server_url is
            // expected exactly as the caller gave it, with its blanks, path and query, not in the
            // reduced form used for the request.
            EXPECT_EQ(
                r.fields,
                (LogFields{{QStringLiteral("endpoint"), QStringLiteral("/api/domain/syncChanges")},
                           {QStringLiteral("server_url"), server_url}}));
        }
        if (r.message == QStringLiteral("http response success")) {
            success_logged = true;
        }
    }
    EXPECT_TRUE(request_logged);
    EXPECT_TRUE(success_logged);
}

// Rejected server URLs end synchronously in one notice and Finished; nothing is sent.
struct UrlCase {
    // Becomes the suffix of the test name, so it must be unique among the rows and hold only ASCII
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* url;
    Notification::NotificationCode code;
    const char* param;  // name of the one parameter, or null
    const char* value;  // its value, or null for "any non-empty text"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UrlCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerUrlRejected : public ::testing::TestWithParam<UrlCase> {};

// The object sits on the stack, so unlike in RunCall nothing connects deleteLater. The record is
// checked straight after MakeApiCall returns, which works only because the signals are emitted and
// delivered synchronously in the same thread.
TEST_P(ServerUrlRejected, OneNoticeThenFinishedWithoutRequest) {
    const UrlCase& c = GetParam();
    FakeConfig config(QStringLiteral("tok"));
    HttpApi api(QString::fromUtf8(c.url), QStringLiteral("/api/x"), &config);
    CallRecord record;
    record.Attach(&api);
    api.MakeApiCall({});
    // Before any event loop ran: no request could have been sent.
    ASSERT_TRUE(OneError(record, c.code));
    EXPECT_EQ(record.finished, 1);
    const auto& params = record.errors.front().Params();
    // Three levels of strictness: no parameters at all, a named parameter with any non-empty text,
    // or a named parameter with an exact value. For example "ftp" must report scheme "ftp", while
    // "bad_port" only needs some reason.
    if (c.param == nullptr) {
        EXPECT_TRUE(params.isEmpty());
    } else if (c.value == nullptr) {
        EXPECT_FALSE(params.value(QString::fromUtf8(c.param)).toString().isEmpty());
    } else {
        EXPECT_EQ(params.value(QString::fromUtf8(c.param)).toString(), QString::fromUtf8(c.value));
    }
    // Lets queued events run, so that a second Finished posted for later would be counted by the
    // check below.
    Settle();
    EXPECT_EQ(record.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerUrlRejected,
    ::testing::Values(
        UrlCase{"empty", "", Notification::kNetworkServerUrlEmpty, nullptr, nullptr},
        UrlCase{"blanks", " \t\n ", Notification::kNetworkServerUrlEmpty, nullptr, nullptr},
        UrlCase{"bad_port", "http://127.0.0.1:99999/",
                Notification::kNetworkInvalidServerUrlWithReason, "reason", nullptr},
        UrlCase{"no_scheme", "example.com", Notification::kNetworkServerUrlMissingScheme, nullptr,
                nullptr},
        UrlCase{"ftp", "ftp://example.com/", Notification::kNetworkServerUrlUnsupportedScheme,
                "scheme", "ftp"},
        UrlCase{"upper_case_scheme", "FILE:///tmp/x",
                Notification::kNetworkServerUrlUnsupportedScheme, "scheme", "file"},
        UrlCase{"no_host", "http://", Notification::kNetworkServerUrlMissingHost, nullptr, nullptr},
        UrlCase{"no_host_with_path", "https:///api", Notification::kNetworkServerUrlMissingHost,
                nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// Every classification of a finished reply; the first matching case decides.
struct ReplyCase {
    const char* name;
    // CheckReplyCase adds the path, so that the rows need not repeat it.
    const char* rule;                     // scripted rule without "path"
    Notification::NotificationCode code;  // kEmptyNotification: ReceiveValidData
    // Read as a JSON object whose keys must match the notice's parameters exactly. A number also
    // demands an int on the other side. Not looked at in the success rows.
    const char* params;                   // expected parameters; a null value: present, not empty
};

// The rows pin the order of the checks. A 404 whose body says resultCode 200 is still an HTTP
// error, and so is a 204. A JSON array parses without fault, hence the error text "no error
// occurred" at offset 0. The codes " 200 " and "401" are accepted as integers, "ok" and null count
// as missing, and an empty resultDesc is treated like an absent one.
const ReplyCase kReplyCases[] = {
    {"success", R"({"reply": {"json": {"resultCode": 200, "data": [1]}}})",
     Notification::kEmptyNotification, "{}"},
    {"success_code_as_text", R"({"reply": {"json": {"resultCode": " 200 "}}})",
     Notification::kEmptyNotification, "{}"},
    {"http_404_with_json_body", R"({"reply": {"status": 404, "json": {"resultCode": 200}}})",
     Notification::kHttpResponseError, R"({"status_code": 404})"},
    {"http_500", R"({"status": 500})", Notification::kHttpResponseError, R"({"status_code": 500})"},
    {"http_204_no_body", R"({"reply": {"status": 204}})", Notification::kHttpResponseError,
     R"({"status_code": 204})"},
    {"connection_dropped", R"({"fault": "drop", "times": 3})", Notification::kNetworkError,
     R"({"error_string": null})"},
    {"body_cut_short", R"({"fault": "short_body", "body": "{\"resultCode\":200}"})",
     Notification::kNetworkError, R"({"error_string": null})"},
    {"not_json", R"({"fault": "non_json"})", Notification::kInvalidJson,
     R"({"error": null, "offset": null})"},
    {"empty_body", R"({"reply": {"body": ""}})", Notification::kInvalidJson,
     R"({"error": null, "offset": 0})"},
    {"json_array", R"({"reply": {"json": [{"resultCode": 200}]}})", Notification::kInvalidJson,
     R"({"error": "no error occurred", "offset": 0})"},
    {"no_result_code", R"({"reply": {"json": {"resultDesc": "x"}}})",
     Notification::kMissingResultCode, R"({"api": "/api/x"})"},
    {"result_code_not_integer", R"({"reply": {"json": {"resultCode": "ok"}}})",
     Notification::kMissingResultCode, R"({"api": "/api/x"})"},
    {"result_code_null", R"({"reply": {"json": {"resultCode": null}}})",
     Notification::kMissingResultCode, R"({"api": "/api/x"})"},
    {"failed_without_desc", R"({"reply": {"json": {"resultCode": 500}}})",
     Notification::kFailedResultCodeUnknownReason, R"({"api": "/api/x", "result_code": 500})"},
    {"failed_with_empty_desc", R"({"reply": {"json": {"resultCode": 500, "resultDesc": ""}}})",
     Notification::kFailedResultCodeUnknownReason, R"({"api": "/api/x", "result_code": 500})"},
    {"failed_with_desc", R"({"reply": {"json": {"resultCode": 500, "resultDesc": "x"}}})",
     Notification::kFailedResultCode, R"({"api": "/api/x", "result_code": 500, "reason": "x"})"},
    {"failed_code_as_text", R"({"reply": {"json": {"resultCode": "401", "resultDesc": "no"}}})",
     Notification::kFailedResultCode, R"({"api": "/api/x", "result_code": 401, "reason": "no"})"},
};

// Scripts one reply, makes one call and compares the outcome with the row. The ASSERT macros leave
// only this function, so the loop in the calling test goes on with the next row after a failure.
void CheckReplyCase(const ReplyCase& c) {
    QJsonObject rule = Json(c.rule);
    rule.insert(QStringLiteral("path"), QString::fromLatin1(kPath));
    ASSERT_TRUE(ServiceSuite::Service().script(rule));
    FakeConfig config(QStringLiteral("tok"));
    CallRecord record;
    RunCall(&record, ServiceSuite::BaseUrl(), QString::fromLatin1(kPath), QJsonObject{{"a", 1}},
            &config);

    // kEmptyNotification marks the success rows: no notice is expected, and the emitted root must
    // equal the scripted "json" object in full, read back from the rule text.
    if (c.code == Notification::kEmptyNotification) {
        ASSERT_EQ(record.events,
                  (QStringList{QStringLiteral("valid"), QStringLiteral("finished")}));
        EXPECT_EQ(record.roots.front(), Json(c.rule)["reply"].toObject()["json"].toObject());
        return;
    }
    ASSERT_TRUE(OneError(record, c.code));
    const auto& params = record.errors.front().Params();
    const QJsonObject want = Json(c.params);
    // Equal sizes together with the contains() check in the loop make the two key sets identical,
    // so a surplus parameter fails as well.
    EXPECT_EQ(params.size(), want.size());
    for (auto it = want.begin(); it != want.end(); ++it) {
        ASSERT_TRUE(params.contains(it.key())) << it.key().toStdString();
        const QVariant got = params.value(it.key());
        // Null stands for text whose wording is not pinned; it only has to be there.
        if (it.value().isNull()) {
            EXPECT_FALSE(got.toString().isEmpty()) << it.key().toStdString();
        } else if (it.value().isDouble()) {
            // toInt() would also convert the text "401", so the type is checked separately. The
            // row with resultCode "401" has to deliver the int 401.
            EXPECT_EQ(got.typeId(), QMetaType::Int) << it.key().toStdString();
            EXPECT_EQ(got.toInt(), it.value().toInt()) << it.key().toStdString();
        } else {
            EXPECT_EQ(got.toString(), it.value().toString()) << it.key().toStdString();
        }
    }
}

TEST_F(HttpApiTest, ReplyClassificationOneOutcomeThenFinished) {
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.name);
        ResetService();
        CheckReplyCase(c);
    }
}

// A reply that announces 100 bytes, sends a whole JSON object of fewer and closes, answered while
// the call's long body is still being sent: Qt's client finishes it as complete, and the
// envelope's length check makes it the network failure it is instead of valid data.
TEST_F(HttpApiTest, ReplyCutShortWhileTheBodyIsSentIsANetworkError) {
    // The scripted body is 18 bytes long against the 100 announced. Taken alone it would pass as a
    // success, so the outcome depends on comparing the received length with the announced one.
    ASSERT_TRUE(ServiceSuite::Service().script(QJsonObject{{"path", kPath},
                                                           {"fault", "short_body"},
                                                           {"announce", 100},
                                                           {"early", true},
                                                           {"body", R"({"resultCode":200})"}}));
    FakeConfig config(QStringLiteral("tok"));
    CallRecord record;
    // 8 MiB of padding keeps the upload running when the early reply arrives; with a short body
    // the request would already be sent, which is the case of the "body_cut_short" row.
    const QJsonObject payload{{"pad", QString(8 * 1024 * 1024, QLatin1Char('p'))}};
    RunCall(&record, ServiceSuite::BaseUrl(), QString::fromLatin1(kPath), payload, &config);
    ASSERT_TRUE(OneError(record, Notification::kNetworkError));
    EXPECT_FALSE(
        record.errors.front().Params().value(QStringLiteral("error_string")).toString().isEmpty());
}

// The 10 MiB limit: exactly the limit is read, one byte more is refused, whatever the framing.
struct SizeCase {
    const char* name;
    qint64 size;
    const char* framing;
    bool accepted;
};

void CheckSizeCase(const SizeCase& c) {
    const QJsonObject reply{{"status", 200},
                            {"json", QJsonObject{{"resultCode", 200}}},
                            {"pad_to", c.size},
                            {"framing", QString::fromLatin1(c.framing)}};
    ASSERT_TRUE(ServiceSuite::Service().script(QJsonObject{{"path", kPath}, {"reply", reply}}));
    FakeConfig config(QStringLiteral("tok"));
    CallRecord record;
    RunCall(&record, ServiceSuite::BaseUrl(), QString::fromLatin1(kPath), {}, &config);
    if (c.accepted) {
        EXPECT_EQ(record.events,
                  (QStringList{QStringLiteral("valid"), QStringLiteral("finished")}));
    } else {
        EXPECT_TRUE(OneError(record, Notification::kNetworkResponseTooLarge));
        // The check above does not stop the function, so the empty() test keeps front() from being
        // called on an empty vector.
        EXPECT_TRUE(record.errors.empty() || record.errors.front().Params().isEmpty());
    }
}

// Pairs of 10485760 and 10485761 bytes. With "length" the size is known from the header before the
// body arrives; chunked and until-close replies announce no total, so there the limit has to be
// kept by counting received bytes.
const SizeCase kSizeCases[] = {
    {"limit_with_length", HttpApi::kMaxResponseBytes, "length", true},
    {"over_with_length", HttpApi::kMaxResponseBytes + 1, "length", false},
    {"limit_chunked", HttpApi::kMaxResponseBytes, "chunked", true},
    {"over_chunked", HttpApi::kMaxResponseBytes + 1, "chunked", false},
    {"limit_until_close", HttpApi::kMaxResponseBytes, "close", true},
    {"over_until_close", HttpApi::kMaxResponseBytes + 1, "close", false},
};

TEST_F(HttpApiTest, ReplySizeLimitIsTenMebibytes) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(c.name);
        ResetService();
        CheckSizeCase(c);
    }
}

// A huge body is given up while it arrives: the client reads far from all of it.
// `redirected`: the flood comes from a same-origin redirect target.
void CheckFloodStopsEarly(const char* framing, bool redirected) {
    // 134217728 bytes, nearly 13 times the limit, so that a client reading to the end is easy to
    // tell from one that gives up early.
    const qint64 size = qint64(128) * 1024 * 1024;
    // With a redirect the flood sits behind "/api/moved" and kPath answers with the redirect; the
    // call itself goes to kPath both times.
    const QString flood_path = QString::fromLatin1(redirected ? "/api/moved" : kPath);
    ASSERT_TRUE(ScriptFloodReply(ServiceSuite::Service(), flood_path, size, framing,
                                 redirected ? QString::fromLatin1(kPath) : QString()));
    // The counter covers the whole process, so the reading just before the call is the baseline
    // that the final check subtracts.
    const qint64 read_before = BytesReadByThisProcess();
    ASSERT_GE(read_before, 0) << "this system does not count the bytes a process reads";
    FakeConfig config(QStringLiteral("tok"));
    CallRecord record;
    RunCall(&record, ServiceSuite::BaseUrl(), QString::fromLatin1(kPath), {}, &config);
    EXPECT_TRUE(OneError(record, Notification::kNetworkResponseTooLarge));

    // Wrapping the literal in std::string makes this a comparison of text; two const char pointers
    // would be compared by address.
    ExpectFloodCutShort(ServiceSuite::Service(), flood_path, read_before, size,
                        HttpApi::kMaxResponseBytes, framing == std::string("chunked"));
}

TEST_F(HttpApiTest, OversizedReplyStopsArrivingEarly) {
    for (bool redirected : {false, true}) {
        for (const char* framing : {"chunked", "length"}) {
            SCOPED_TRACE(std::string(framing) + (redirected ? " after a redirect" : ""));
            ResetService();
            CheckFloodStopsEarly(framing, redirected);
        }
    }
}

TEST_F(HttpApiTest, RedirectToAnotherOriginIsNotFollowed) {
    Standin other(QStringLiteral("service"));
    ASSERT_TRUE(other.start()) << other.errorString().toStdString();
    const QString target = other.url(QStringLiteral("/api/x")).toString();
    // The redirect carries a body with resultCode 200, so a client that ignored the status and
    // read the body would report valid data. Expected instead is an HTTP error with status 307.
    ASSERT_TRUE(ServiceSuite::Service().script(
        QJsonObject{{"path", kPath},
                    {"reply", QJsonObject{{"status", 307},
                                          {"headers", QJsonObject{{"Location", target}}},
                                          {"json", QJsonObject{{"resultCode", 200}}}}}}));
    CallRecord record;
    RunCall(&record, Url(), QString::fromLatin1(kPath), {}, &config_);
    ASSERT_TRUE(OneError(record, Notification::kHttpResponseError));
    EXPECT_EQ(record.errors.front().Params().value(QStringLiteral("status_code")).toInt(), 307);
    EXPECT_EQ(other.requests().size(), 0) << "the token went to another origin";
}

TEST_F(HttpApiTest, RedirectWithinTheSameOriginIsFollowed) {
    // The relative Location resolves against the request's own URL and so stays on the same
    // scheme, host and port.
    ASSERT_TRUE(ServiceSuite::Service().script(QJsonObject{
        {"path", kPath},
        {"reply",
         QJsonObject{{"status", 307}, {"headers", QJsonObject{{"Location", "/api/y"}}}}}}));
    ASSERT_TRUE(ServiceSuite::Service().scriptReply(
        QStringLiteral("/api/y"), 200, QJsonObject{{"resultCode", 200}, {"data", "moved"}}));
    CallRecord record;
    RunCall(&record, Url(), QString::fromLatin1(kPath), QJsonObject{{"a", 1}}, &config_);
    ASSERT_EQ(record.events, (QStringList{QStringLiteral("valid"), QStringLiteral("finished")}));
    EXPECT_EQ(record.roots.front().value("data").toString(), "moved");
    const QJsonArray second = ServiceSuite::Service().requests(QStringLiteral("/api/y"));
    ASSERT_EQ(second.size(), 1);
    // A 307 keeps the method and the body, so the second request has to arrive with the token
    // header and the payload unchanged.
    EXPECT_EQ(second.at(0)["headers"]["token"].toString(), "tok-1");
    EXPECT_EQ(second.at(0)["body"].toString(), R"({"a":1})");
}

TEST_F(HttpApiTest, SilentServerEndsAsNetworkErrorAfterTheIdleLimit) {
    // The limit is static and applies to later HttpApi calls as well; ServiceSuite::TearDown sets
    // the default again, also when an assertion ends the test early.
    HttpApi::SetTransferTimeout(std::chrono::milliseconds(300));
    ASSERT_TRUE(ServiceSuite::Service().script(QJsonObject{{"path", kPath}, {"delay", 30}}));
    CallRecord record;
    RunCall(&record, Url(), QString::fromLatin1(kPath), {}, &config_, 10000);
    ASSERT_TRUE(OneError(record, Notification::kNetworkError));
    EXPECT_FALSE(
        record.errors.front().Params().value(QStringLiteral("error_string")).toString().isEmpty());
}

TEST_F(HttpApiTest, ServerStallingMidBodyEndsAsNetworkError) {
    HttpApi::SetTransferTimeout(std::chrono::milliseconds(300));
    // Unlike the silent server above, this one announces 100 bytes and then stops sending, so the
    // idle limit must also hold once a reply has begun.
    ASSERT_TRUE(ServiceSuite::Service().script(
        QJsonObject{{"path", kPath}, {"fault", "stall"}, {"seconds", 30}, {"announce", 100}}));
    CallRecord record;
    RunCall(&record, Url(), QString::fromLatin1(kPath), {}, &config_, 10000);
    EXPECT_TRUE(OneError(record, Notification::kNetworkError));
}

TEST_F(HttpApiTest, ObjectDestroyedInFlightEmitsNothing) {
    // Kept well below the 600 ms wait after the delete, so that the timeout of the abandoned reply
    // falls inside the test.
    HttpApi::SetTransferTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(ServiceSuite::Service().script(QJsonObject{{"path", kPath}, {"delay", 30}}));
    CallRecord record;
    QPointer<HttpApi> api = new HttpApi(Url(), QString::fromLatin1(kPath), &config_);
    record.Attach(api);
    api->MakeApiCall({});
    // Deleting only after the server has logged the request makes sure that the call is really in
    // flight at that point.
    ASSERT_TRUE(WaitFor(
        [&] { return ServiceSuite::Service().requests(QString::fromLatin1(kPath)).size() == 1; }));
    delete api;
    // The abandoned reply still times out and finishes; nothing of the object may run then.
    QTest::qWait(600);
    Settle();
    // The recorder's connections last until the QObject part of the object is destroyed, so a
    // signal emitted from HttpApi's own destructor would be recorded here as well.
    EXPECT_TRUE(record.events.isEmpty()) << record.events.join(',').toStdString();
}

TEST_F(HttpApiTest, EachCallOfOneObjectEndsInItsOwnFinished) {
    ASSERT_TRUE(ServiceSuite::Service().scriptReply(QString::fromLatin1(kPath), 200,
                                                    QJsonObject{{"resultCode", 200}}));
    // The second reply fails by its result code, so one call should end in valid data and the
    // other in an error notice.
    ASSERT_TRUE(ServiceSuite::Service().scriptReply(QString::fromLatin1(kPath), 200,
                                                    QJsonObject{{"resultCode", 500}}));
    HttpApi api(Url(), QString::fromLatin1(kPath), &config_);
    CallRecord record;
    record.Attach(&api);
    // Both calls start before the event loop runs again, so they overlap on one object. It stays
    // on the stack without deleteLater, because the first Finished must not end its life.
    api.MakeApiCall({});
    api.MakeApiCall({});
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    // Gives a surplus third Finished the chance to arrive before the count is checked again.
    Settle();
    EXPECT_EQ(record.finished, 2);
    // Only the total is pinned, one outcome for each call; which of the two replies reaches which
    // call is left open.
    EXPECT_EQ(record.roots.size() + record.errors.size(), 2u);
}

}  // namespace
}  // namespace vesta::test
