// The single-sign-on user look-up: request building, reply parsing, the address override and the
// blocking look-up against the single-sign-on stand-in (answers, failures, size, time limit).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/api/secrets/ServiceEndpoints.h"
#include "core/api/secrets/UserLookup.h"
#include "tests/core/api/secrets/SecretsTestSupport.h"
#include "tests/support/Standin.h"

namespace vesta::test {
namespace {

using coffrel::test::Standin;

constexpr char kGetUser[] = "/api/get-user";

// The service address supplies the scheme, host and port; its path "/sso/" and its query "a=b" are
// dropped. The user id is passed on with its blanks, while the token loses its outer white space
// and keeps the inner blank.
TEST(UserLookupRequest, ReplacesThePathKeepsTheIdAndTrimsTheToken) {
    const QNetworkRequest request =
        MakeGetUserRequest(QStringLiteral("  https://sso.example:8443/sso/?a=b  "),
                           QStringLiteral(" u 1&x=\u00e9 "), QStringLiteral("\ttok en \n"));
    const QUrl url = request.url();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.host(), QStringLiteral("sso.example"));
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), QStringLiteral("/api/get-user"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("userId"), QUrl::FullyDecoded),
              QStringLiteral(" u 1&x=\u00e9 "));
    EXPECT_EQ(request.rawHeader("accept"), QByteArray("application/json"));
    EXPECT_EQ(request.rawHeader("token"), QByteArray("tok en"));
    EXPECT_EQ(request.rawHeaderList().size(), 2);
    // Zero is Qt's value for no transfer timeout. The time limit of a look-up is the argument
    // given to LookupUserSync.
    EXPECT_EQ(request.transferTimeout(), 0);
    // Set on the request because Qt 6 by default also follows redirects to other hosts, and the
    // token header would go along.
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              static_cast<int>(QNetworkRequest::SameOriginRedirectPolicy));
}

struct ParseCase {
    const char* name;
    QJsonObject root;
    // No value means the reply must be refused.
    std::optional<UserLookupInfo> want;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const ParseCase& row, std::ostream* os) {
    *os << row.name;
}

class ParseUserLookup : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUserLookup, AcceptsOnlyACompleteUser) {
    const ParseCase& c = GetParam();
    const std::optional<UserLookupInfo> got = ParseUserLookupInfo(c.root);
    // Fatal on a mismatch, because the comparisons below read through both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
        EXPECT_EQ(got->id, c.want->id);
        EXPECT_EQ(got->name, c.want->name);
        EXPECT_EQ(got->display_name, c.want->display_name);
    }
}

// Taking QJsonValue lets a row pass the wrong type, such as true for the status or an array for
// the data.
QJsonObject Root(const QJsonValue& status, const QJsonValue& data) {
    return QJsonObject{{"status", status}, {"msg", ""}, {"data", data}};
}
// Builds a user with two keys the look-up does not return, "owner" and "email", so accepted rows
// also show that extra keys do no harm.
QJsonObject User(const QJsonValue& id, const QJsonValue& name, const QJsonValue& display) {
    QJsonObject user{{"owner", "org"}, {"email", "a@example.org"}};
    for (const auto& [key, value] :
         {std::pair<const char*, QJsonValue>{"id", id}, {"name", name}, {"displayName", display}}) {
        // Undefined leaves the key out, while QJsonValue::Null is inserted as a JSON null. The
        // table has a row for each of the two.
        if (!value.isUndefined()) {
            user.insert(key, value);
        }
    }
    return user;
}

// Defined above the table because the rows copy it while the table is initialised, and objects in
// one source file are initialised in the order of their definitions.
const UserLookupInfo kAlice{"u1", "alice", "Alice"};

// The status is trimmed but compared with its case: " ok\n" passes and "OK" does not. The three
// texts must be JSON strings that are not blank, so the number 7 is refused as an id instead of
// being turned into "7".
const ParseCase kParseCases[] = {
    {"complete", Root("ok", User("u1", "alice", "Alice")), kAlice},
    {"status_with_blanks", Root(" ok\n", User("u1", "alice", "Alice")), kAlice},
    {"texts_trimmed", Root("ok", User(" u1 ", "\talice", "Alice  ")), kAlice},
    {"status_in_capitals", Root("OK", User("u1", "alice", "Alice")), std::nullopt},
    {"status_error", Root("error", User("u1", "alice", "Alice")), std::nullopt},
    {"status_missing", QJsonObject{{"data", User("u1", "alice", "Alice")}}, std::nullopt},
    {"status_not_text", Root(true, User("u1", "alice", "Alice")), std::nullopt},
    {"data_null", Root("ok", QJsonValue::Null), std::nullopt},
    {"data_array", Root("ok", QJsonArray{User("u1", "alice", "Alice")}), std::nullopt},
    {"display_name_blank", Root("ok", User("u1", "alice", "   ")), std::nullopt},
    {"id_number", Root("ok", User(7, "alice", "Alice")), std::nullopt},
    {"name_null", Root("ok", User("u1", QJsonValue::Null, "Alice")), std::nullopt},
    {"display_name_missing", Root("ok", User("u1", "alice", QJsonValue::Undefined)), std::nullopt},
    {"empty_root", QJsonObject{}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rows, ParseUserLookup, ::testing::ValuesIn(kParseCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UserLookupAddress, EnvironmentWinsWhenNotBlank) {
    SetServiceEndpoints(QStringLiteral(" https://sso.example/ "), QString());
    {
        ScopedEnv env("QX_TEST_SSO_SERVICE_URL", QByteArray("  http://127.0.0.1:1/x  "));
        EXPECT_EQ(ResolveSsoServiceUrl(), QStringLiteral("http://127.0.0.1:1/x"));
    }
    {
        ScopedEnv env("QX_TEST_SSO_SERVICE_URL", QByteArray(" \t "));
        EXPECT_EQ(ResolveSsoServiceUrl(), QStringLiteral("https://sso.example/"));
    }
    {
        ScopedEnv env("QX_TEST_SSO_SERVICE_URL", std::nullopt);
        EXPECT_EQ(ResolveSsoServiceUrl(), QStringLiteral("https://sso.example/"));
    }
    // This test has no fixture to do it, so it empties the stored addresses itself; otherwise they
    // would reach later tests in the same process.
    SetServiceEndpoints(QString(), QString());
}

// One single-sign-on stand-in per suite with one known user; the configured address points at
// it (with a path that the look-up must drop) and the environment override is unset.
class LookupSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sso_ = std::make_unique<Standin>(QStringLiteral("sso"));
        // The error text is kept and the pointer emptied, so that SetUp can fail each test with
        // the reason instead of reading through a null pointer.
        if (!sso_->start()) {
            start_error_ = sso_->errorString();
            sso_.reset();
            return;
        }
        // The second user is complete but for a display name of blanks. It gives the
        // "blank_display_name" row an unscripted answer that the look-up must refuse.
        sso_->control("POST", QStringLiteral("/__control/users"),
                      QJsonObject{{"upsert", QJsonArray{QJsonObject{{"owner", "org"},
                                                                    {"name", "alice"},
                                                                    {"id", "u1"},
                                                                    {"displayName", "Alice"}},
                                                        QJsonObject{{"owner", "org"},
                                                                    {"name", "blank"},
                                                                    {"id", "u2"},
                                                                    {"displayName", "  "}}}}});
        // If a step of this chain finds no object or no key, Qt's JSON classes give an empty
        // string. SetUp then stops on the empty token.
        token_ = sso_->control("POST", QStringLiteral("/__control/token"),
                               QJsonObject{{"user", "alice"}})
                     .json()
                     .toObject()
                     .value("access_token")
                     .toString();
    }
    static void TearDownTestSuite() { sso_.reset(); }

    void SetUp() override {
        ASSERT_NE(sso_, nullptr) << start_error_.toStdString();
        ASSERT_FALSE(token_.isEmpty());
        ASSERT_TRUE(sso_->clearScript());
        ASSERT_TRUE(sso_->clearRequests());
        SetServiceEndpoints(sso_->url(QStringLiteral("/sso/")).toString(), QString());
    }
    void TearDown() override {
        SetServiceEndpoints(QString(), QString());
        Settle();
    }

    static Standin& Sso() { return *sso_; }

    ScopedEnv no_override_{"QX_TEST_SSO_SERVICE_URL", std::nullopt};
    CapturedLog log_;
    static inline std::unique_ptr<Standin> sso_;
    static inline QString token_;
    static inline QString start_error_;
};

using LookupUserSyncTest = LookupSuite;

TEST_F(LookupUserSyncTest, KnownUserIsFoundAndLogged) {
    // The blanks put before the token must not reach the service: the recorded header is compared
    // with the bare token below.
    const auto info = LookupUserSync(QStringLiteral("u1"), QStringLiteral("  ") + token_, 10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->id, QStringLiteral("u1"));
    EXPECT_EQ(info->name, QStringLiteral("alice"));
    EXPECT_EQ(info->display_name, QStringLiteral("Alice"));

    const QJsonArray requests = Sso().requests(QString::fromLatin1(kGetUser));
    // Exactly one request: a look-up that is answered at once does not ask again. The check is
    // fatal because the first element is read next.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request.value("method").toString(), QStringLiteral("GET"));
    EXPECT_EQ(request.value("args").toObject().value("userId").toString(), QStringLiteral("u1"));
    EXPECT_EQ(request.value("headers").toObject().value("token").toString(), token_);

    const auto sent = log_.WithMessage(QStringLiteral("get-user request"));
    ASSERT_EQ(sent.size(), 1u);
    // The whole list of keys is compared, so a field added to this line, for instance one that
    // carries the token, makes the test fail.
    EXPECT_EQ(sent[0].Keys(), (QStringList{"endpoint", "server_url", "method", "user_id"}));
    EXPECT_EQ(sent[0].Field("endpoint").toString(), QStringLiteral("/api/get-user"));
    EXPECT_EQ(sent[0].Field("server_url").toString(),
              Sso().url(QStringLiteral("/sso/")).toString());
    const auto got = log_.WithMessage(QStringLiteral("get-user response"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Keys(), (QStringList{"user_id", "auth_user_id", "auth_user_name", "account"}));
    EXPECT_EQ(got[0].Field("account").toString(), QStringLiteral("Alice"));
    // Searches the text of the log file and not just the two lines above, so the token may not
    // turn up in another line either.
    EXPECT_FALSE(log_.FileText().contains(token_.toUtf8()));
}

TEST_F(LookupUserSyncTest, EnvironmentAddressIsUsedInsteadOfTheConfiguredOne) {
    // The configured address goes nowhere; the override (with blanks) leads to the stand-in.
    SetServiceEndpoints(QStringLiteral("http://127.0.0.1:1"), QString());
    // Here the address has no path at all, while the one set by SetUp ends in "/sso/"; both must
    // lead to the same endpoint.
    ScopedEnv env("QX_TEST_SSO_SERVICE_URL",
                  QStringLiteral("  %1  ").arg(Sso().url().toString()).toUtf8());
    const auto info = LookupUserSync(QStringLiteral("u1"), token_, 10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, QStringLiteral("alice"));
}

// Answers that give no user, and the log line that tells them apart.
struct FailureCase {
    const char* name;
    const char* user_id;
    QJsonObject rule;  // scripted on /api/get-user; empty: the stand-in answers itself
    // One of two messages: "get-user network error" for a bad HTTP status or a lost connection,
    // "get-user invalid response" for a body that is too large or holds no usable user.
    const char* logged;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const FailureCase& row, std::ostream* os) {
    *os << row.name;
}

class LookupFailure : public LookupSuite, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LookupFailure, GivesNothing) {
    const FailureCase& c = GetParam();
    if (!c.rule.isEmpty()) {
        // The row is constant and its rule names no path, so a copy receives the path before it is
        // scripted.
        QJsonObject rule = c.rule;
        rule.insert("path", kGetUser);
        ASSERT_TRUE(Sso().script(rule));
    }
    EXPECT_FALSE(LookupUserSync(QString::fromLatin1(c.user_id), token_, 10000).has_value());
    const auto logged = log_.WithMessage(QString::fromLatin1(c.logged));
    // One failure gives one warning; the fatal check also guards the reads of the first element.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].severity, detail::LogSeverity::kWarning);
    EXPECT_EQ(logged[0].Field("user_id").toString(), QString::fromLatin1(c.user_id));
    EXPECT_TRUE(log_.WithMessage(QStringLiteral("get-user response")).empty());
}

QJsonObject Reply(int status, const QJsonValue& json) {
    return QJsonObject{{"reply", QJsonObject{{"status", status}, {"json", json}}}};
}
// The JSON inside is a complete user that would be accepted at normal size, so a refused row fails
// on its length and not on its content.
QJsonObject Padded(const QJsonValue& json, qint64 size, const char* framing) {
    return QJsonObject{
        {"reply",
         QJsonObject{{"status", 200}, {"json", json}, {"pad_to", size}, {"framing", framing}}}};
}

// The largest body that is still read: 10 * 1024 * 1024 = 10485760 bytes. The failure rows use
// 10485761, and the test of the exact limit uses this value itself.
constexpr qint64 kLimit = 10485760;

// The HTTP status is judged before the body: the 404 row carries a complete user and still counts
// as a network error. With status 200 the content decides, so a numeric id or an array around the
// object is an invalid response.
const FailureCase kFailureCases[] = {
    {"unknown_user", "nobody", {}, "get-user invalid response"},
    {"blank_display_name", "u2", {}, "get-user invalid response"},
    {"numeric_id", "u1", Reply(200, Root("ok", User(1, "alice", "Alice"))),
     "get-user invalid response"},
    {"not_json", "u1", QJsonObject{{"fault", "non_json"}}, "get-user invalid response"},
    {"json_array", "u1", Reply(200, QJsonArray{Root("ok", User("u1", "alice", "Alice"))}),
     "get-user invalid response"},
    {"not_found_status", "u1", Reply(404, Root("ok", User("u1", "alice", "Alice"))),
     "get-user network error"},
    {"server_error_status", "u1", Reply(500, QJsonObject{}), "get-user network error"},
    {"dropped_connection", "u1", QJsonObject{{"fault", "drop"}, {"times", 3}},
     "get-user network error"},
    {"one_byte_over_with_length", "u1",
     Padded(Root("ok", User("u1", "alice", "Alice")), kLimit + 1, "length"),
     "get-user invalid response"},
    {"one_byte_over_chunked", "u1",
     Padded(Root("ok", User("u1", "alice", "Alice")), kLimit + 1, "chunked"),
     "get-user invalid response"},
};

INSTANTIATE_TEST_SUITE_P(Rows, LookupFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The accepted side of the size limit. Together with the two "one_byte_over" rows it pins the
// limit to the byte, with an announced length and with chunked framing.
TEST_F(LookupUserSyncTest, ReplyOfExactlyTheLimitIsRead) {
    for (const char* framing : {"length", "chunked"}) {
        SCOPED_TRACE(framing);
        QJsonObject rule = Padded(Root("ok", User("u1", "alice", "Alice")), kLimit, framing);
        rule.insert("path", kGetUser);
        ASSERT_TRUE(Sso().script(rule));
        const auto info = LookupUserSync(QStringLiteral("u1"), token_, 10000);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->display_name, QStringLiteral("Alice"));
    }
}

TEST_F(LookupUserSyncTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
    // 0 and below are passed by no caller; they must not block for good either.
    for (const int timeout_ms : {300, 0, -1}) {
        SCOPED_TRACE(timeout_ms);
        ASSERT_TRUE(Sso().scriptDelay(QString::fromLatin1(kGetUser), 30));
        // A log for this pass alone, so that exactly one timeout line can be asked for each time
        // round the loop.
        CapturedLog log;
        EXPECT_FALSE(LookupUserSync(QStringLiteral("u1"), token_, timeout_ms).has_value());
        const auto logged = log.WithMessage(QStringLiteral("get-user timeout"));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].Keys(), (QStringList{"user_id", "timeout_ms"}));
        // The value is logged as the caller passed it, also for 0 and -1, and not as a limit put
        // in its place.
        EXPECT_EQ(logged[0].Field("timeout_ms").toInt(), timeout_ms);
        EXPECT_EQ(logged[0].severity, detail::LogSeverity::kWarning);
        // A timeout is reported as such only: ending the request must not add a second warning
        // about the reply or the network.
        EXPECT_TRUE(log.WithMessage(QStringLiteral("get-user invalid response")).empty());
        EXPECT_TRUE(log.WithMessage(QStringLiteral("get-user network error")).empty());
        Settle();
    }
}

// A redirect is followed only within the service's origin: the token never reaches another host
// (here another stand-in on another port), and the look-up fails as a network failure.
TEST_F(LookupUserSyncTest, RedirectsAreFollowedWithinTheOriginOnly) {
    Standin other(QStringLiteral("sso"));
    ASSERT_TRUE(other.start()) << other.errorString().toStdString();
    struct Case {
        const char* name;
        QString target;
        bool found;
        int requests_here;
    };
    const Case cases[] = {
        {"another origin", other.url(QString::fromLatin1(kGetUser)).toString(), false, 1},
        {"same origin, absolute", Sso().url(QString::fromLatin1(kGetUser)).toString(), true, 2},
        {"same origin, path", QString::fromLatin1(kGetUser), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Sso().clearRequests());
        ASSERT_TRUE(Sso().script(QJsonObject{{"path", kGetUser}, {"redirect", c.target}}));
        CapturedLog log;
        const auto info = LookupUserSync(QStringLiteral("u1"), token_, 10000);
        EXPECT_EQ(info.has_value(), c.found);
        // Qt may send a followed request twice over a reused connection: at least the count.
        const QJsonArray here = Sso().requests(QString::fromLatin1(kGetUser));
        ASSERT_GE(here.size(), c.requests_here) << QJsonDocument(here).toJson().toStdString();
        // A refused redirect sends nothing further, so here the count can be exact.
        if (!c.found) {
            EXPECT_EQ(here.size(), 1);
        }
        // A followed request must carry the token as well, or the service could not tell who is
        // asking.
        for (const QJsonValue& request : here) {
            EXPECT_EQ(request.toObject().value("headers").toObject().value("token").toString(),
                      token_);
        }
        EXPECT_EQ(log.WithMessage(QStringLiteral("get-user network error")).size(),
                  c.found ? 0u : 1u);
        EXPECT_FALSE(log.FileText().contains(token_.toUtf8()));
        Settle();
    }
    // Checked once after the loop: none of the three redirects sent a request to the other origin.
    EXPECT_TRUE(other.requests().isEmpty());
}

// The nested loop keeps the thread's other work going while it waits.
TEST_F(LookupUserSyncTest, OtherEventsRunDuringTheWait) {
    // The delay keeps the look-up waiting, which gives the thread's event loop time to run the
    // timer below.
    ASSERT_TRUE(Sso().scriptDelay(QString::fromLatin1(kGetUser), 0.3));
    bool ran = false;
    // A timer of 0 ms fires once an event loop runs on this thread. No loop is started between
    // here and the checks except inside LookupUserSync, so a true flag proves that its wait
    // handles other events.
    QTimer::singleShot(0, [&ran] { ran = true; });
    const auto info = LookupUserSync(QStringLiteral("u1"), token_, 10000);
    EXPECT_TRUE(info.has_value());
    EXPECT_TRUE(ran);
}

// A huge reply is given up while it arrives, whether it announces its length or not, and also
// when it comes from a redirect target (the look-up follows redirects). What the client read of
// it is counted on the client's side: the stand-in's count of what it sent includes what the
// sockets held, which depends on how busy the machine is.
class LookupOversizeAbort : public ::testing::TestWithParam<const char*> {};

TEST_P(LookupOversizeAbort, StopsReadingEarly) {
    Standin service(QStringLiteral("service"));
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    // 128 MiB is 134217728 bytes, 12.8 times the limit, which leaves a wide gap between a reader
    // that stops near the limit and one that takes in the whole reply.
    const qint64 size = qint64(128) * 1024 * 1024;
    // This fixture does not derive from LookupSuite and stores no address, so the override is what
    // leads the look-up to this server.
    ScopedEnv env("QX_TEST_SSO_SERVICE_URL", service.url().toString().toUtf8());
    for (const bool redirected : {false, true}) {
        SCOPED_TRACE(redirected ? "after a redirect" : "direct");
        ASSERT_TRUE(service.clearScript());
        ASSERT_TRUE(service.clearRequests());
        // In the second pass the flood waits at another path and kGetUser redirects to it, so the
        // size limit has to hold for the reply after the redirect too.
        const QString flood_path = QString::fromLatin1(redirected ? "/api/moved" : kGetUser);
        ASSERT_TRUE(ScriptFloodReply(service, flood_path, size, GetParam(),
                                     redirected ? QString::fromLatin1(kGetUser) : QString()));
        // The count belongs to the whole process and keeps growing, so it is taken again just
        // before each look-up and serves as the starting point for the comparison below.
        const qint64 read_before = BytesReadByThisProcess();
        ASSERT_GE(read_before, 0) << "this system does not count the bytes a process reads";
        CapturedLog log;
        EXPECT_FALSE(LookupUserSync(QStringLiteral("u1"), QStringLiteral("t"), 20000).has_value());
        EXPECT_EQ(log.WithMessage(QStringLiteral("get-user invalid response")).size(), 1u);
        // The look-up must end because of the size. Ending at the limit of 20000 ms would also
        // give no user, and this line tells the two apart.
        EXPECT_TRUE(log.WithMessage(QStringLiteral("get-user timeout")).empty());

        // The parameter is a const char*, so one side is made a std::string; comparing two
        // pointers would compare addresses and not text.
        ExpectFloodCutShort(service, flood_path, read_before, size, kLimit,
                            GetParam() == std::string("chunked"));
        Settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, LookupOversizeAbort, ::testing::Values("chunked", "length"),
                         [](const auto& row) { return std::string(row.param); });

}  // namespace
}  // namespace vesta::test
