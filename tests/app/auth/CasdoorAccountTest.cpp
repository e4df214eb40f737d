// CasdoorHelper's account fallback (a token without the user's claims), its failures, and the
// texts it shows for network errors.

#include <QElapsedTimer>
#include <QJsonDocument>

#include "AuthTestSupport.h"
#include "app/auth/CasdoorHelperTestSeam.h"
#include "tests/app/support/LogCapture.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

const QString kAccountPath = QStringLiteral("/api/get-account");

class CasdoorAccountTest : public CasdoorTest {
protected:
    // Signs in with a token of alice whose claims lack "owner" (so the account endpoint is
    // asked); returns the token.
    QString signInWithoutOwner(const QJsonObject& moreClaims = {}) {
        QJsonObject claims = moreClaims;
        // Inserted after the caller's claims, so it replaces an "owner" among them; the null makes
        // mint() leave the claim out.
        claims.insert("owner", QJsonValue::Null);
        const Tokens tokens = mint("alice", claims);
        addLogin("code-account", {{"token", tokens.access}, {"idToken", tokens.id}});
        // True means that an outcome arrived, be it success or failure, so callers must still
        // check which signal came.
        EXPECT_TRUE(signInWith("code-account"));
        return tokens.access;
    }
};

// Name and id are taken out as well, and the subject alone would give "alice" for both. The
// "id-alice" in the record can therefore come from the account reply but not from the token.
TEST_F(CasdoorAccountTest, TokenWithoutOwnerAsksTheAccountEndpoint) {
    const QString token = signInWithoutOwner(
        {{"name", QJsonValue::Null}, {"id", QJsonValue::Null}, {"sub", "org-test/alice"}});
    ASSERT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    const QVariantMap user = successRecord();
    EXPECT_EQ(user.value("userName").toString(), "alice");
    EXPECT_EQ(user.value("authUserId").toString(), "id-alice");
    EXPECT_EQ(user.value("token").toString(), token);
    EXPECT_EQ(user.value("displayName").toString(), "Display alice");
    EXPECT_EQ(user.value("email").toString(), sentinelEmail("alice"));

    const QJsonArray asked = sso().requests(kAccountPath);
    ASSERT_EQ(asked.size(), 1);
    const QJsonObject entry = asked[0].toObject();
    EXPECT_EQ(entry.value("method").toString(), "GET");
    // The token travels twice, as the query item checked here and as the bearer header below.
    EXPECT_EQ(entry.value("args").toObject(), QJsonObject({{"access_token", token}}));
    const QJsonObject headers = entry.value("headers").toObject();
    EXPECT_EQ(headers.value("authorization").toString(), "Bearer " + token);
    EXPECT_EQ(headers.value("accept").toString(), "application/json");
    EXPECT_EQ(headers.value("content-type").toString(), "application/json");

    // The session now searches in the owner the account endpoint named.
    helper()->searchUser("bob");
    // Either signal ends the wait, so a refused search does not hold the test until the time-out.
    ASSERT_TRUE(WaitFor([&] { return m_searchCompleted->count() + m_searchFailed->count() > 0; }));
    EXPECT_EQ(sso().requests("/api/get-user")[0].toObject().value("args").toObject().value("id"),
              "org-test/bob");
}

struct AccountCase {
    const char* name;
    const char* rule;     // scripted rule on the account path (JSON); "$P" is the sso port
    const char* failure;  // expected loginFailed text; nullptr: success
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const AccountCase& row, std::ostream* os) {
    *os << row.name;
}

class AccountReplies : public CasdoorAccountTest,
                       public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountReplies, EndTheSignIn) {
    const AccountCase& c = GetParam();
    // Puts the port, which is known only at run time, into the rule and the expected text alike.
    // The lambda returns by value, so the changed copy outlives its parameter.
    const auto fill = [&](QString text) {
        return text.replace("$P", QString::number(sso().port()));
    };
    QJsonObject rule = QJsonDocument::fromJson(fill(QLatin1String(c.rule)).toUtf8()).object();
    ASSERT_FALSE(rule.isEmpty()) << c.rule;
    rule.insert("path", kAccountPath);
    ASSERT_TRUE(sso().script(rule));

    const QString token = signInWithoutOwner();
    // Gives a second outcome signal the chance to arrive before the count below.
    Settle();
    ASSERT_EQ(m_loginSuccess->count() + m_loginFailed->count(), 1);
    EXPECT_EQ(sso().requests(kAccountPath).size(), 1);
    if (!c.failure) {
        ASSERT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
        EXPECT_EQ(successRecord().value("userName").toString(), "alice");
        return;
    }
    EXPECT_EQ(failureText(), fill(QLatin1String(c.failure)));
    // Checked for each failing row, because the request address that Qt puts into its error text
    // has the token in its query.
    EXPECT_FALSE(failureText().contains(token));
    EXPECT_FALSE(failureText().contains("access_token"));
}

// The rows show three stages. An HTTP error ends the sign-in with Qt's text, which for 401 names
// no address. Then the status must be "ok", in small letters or capitals; otherwise "msg" is
// shown, or the general text when it is empty or missing. Last, "data" must be an object with an
// owner and a non-empty name.
INSTANTIATE_TEST_SUITE_P(
    Rows, AccountReplies,
    ::testing::Values(
        AccountCase{"status_401", R"({"status": 401})", "Host requires authentication"},
        AccountCase{"status_403", R"({"status": 403})",
                    "Error transferring http://127.0.0.1:$P/api/get-account - server replied: "
                    "Forbidden"},
        AccountCase{"status_404", R"({"status": 404})",
                    "Error transferring http://127.0.0.1:$P/api/get-account - server replied: "
                    "Not Found"},
        AccountCase{"status_500", R"({"status": 500})",
                    "Error transferring http://127.0.0.1:$P/api/get-account - server replied: "
                    "Internal Server Error"},
        AccountCase{"status_502", R"({"status": 502})",
                    "Error transferring http://127.0.0.1:$P/api/get-account - server replied: "
                    "Bad Gateway"},
        AccountCase{"status_error_with_msg",
                    R"({"reply": {"json": {"status": "error", "msg": "account disabled"}}})",
                    "account disabled"},
        AccountCase{"status_error_without_msg",
                    R"({"reply": {"json": {"status": "error", "msg": ""}}})",
                    "Failed to get user info"},
        AccountCase{"status_missing", R"({"reply": {"json": {"data": {"name": "a"}}}})",
                    "Failed to get user info"},
        AccountCase{"data_not_an_object", R"({"reply": {"json": {"status": "ok", "data": null}}})",
                    "Failed to get user info"},
        AccountCase{
            "owner_missing",
            R"({"reply": {"json": {"status": "ok", "data": {"name": "alice", "id": "id-alice"}}}})",
            "Failed to get user info: missing required fields"},
        AccountCase{
            "name_empty",
            R"({"reply": {"json": {"status": "ok", "data": {"name": "", "id": "i", "owner": "o"}}}})",
            "Failed to get user info: missing required fields"},
        AccountCase{"not_json", R"({"fault": "non_json"})", "Failed to get user info"},
        AccountCase{
            "status_ok_in_capitals",
            R"({"reply": {"json": {"status": "OK", "data": {"name": "alice", "id": "id-alice", "owner": "org-test"}}}})",
            nullptr}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Qt reports its own transfer time-out as "Operation canceled", which no row of the error
// table matches: that text is what the user sees.
TEST_F(CasdoorAccountTest, SilentAccountEndpointTimesOutAfterTenSeconds) {
    // Longer than the server's delay of 25 s, so neither the watchdog nor a reply can be what ends
    // the sign-in near ten seconds.
    setCasdoorLoginWatchdogIntervalForTesting(60000);
    ASSERT_TRUE(sso().scriptDelay(kAccountPath, 25.0));
    QElapsedTimer elapsed;
    elapsed.start();
    signInWithoutOwner();
    ASSERT_EQ(m_loginFailed->count(), 1);
    EXPECT_EQ(failureText(), "Operation canceled");
    // Half a second below the limit of ten seconds allows for timer slack; the upper bound is the
    // moment the delayed reply would be due.
    EXPECT_GE(elapsed.elapsed(), 9500);
    EXPECT_LT(elapsed.elapsed(), 25000) << "the request's own time limit ended it";
}

// Qt's text for an error status names the whole request address, and the account address
// carries the access token in its query: neither the signal nor the log may show it.
TEST_F(CasdoorAccountTest, ErrorTextsNeverCarryTheToken) {
    // Must exist before the sign-ins whose messages it is to hold.
    LogCapture log;
    QStringList tokens;
    for (const int status : {403, 500}) {
        // Each round scripts its rule just before its own sign-in, so failure 0 belongs to 403 and
        // failure 1 to 500, in step with the tokens in the list.
        ASSERT_TRUE(sso().script({{"path", kAccountPath}, {"status", status}}));
        tokens << signInWithoutOwner();
    }
    ASSERT_EQ(m_loginFailed->count(), 2);
    const QByteArray written = log.contents();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(failureText(i).contains("/api/get-account - server replied:"))
            << failureText(i).toStdString();
        EXPECT_FALSE(failureText(i).contains(tokens[i]));
        EXPECT_FALSE(failureText(i).contains("access_token"));
        EXPECT_FALSE(written.contains(tokens[i].toUtf8()));
    }
    // Shows that the capture did receive the error text; without this the absence checks would
    // pass on an empty log.
    EXPECT_TRUE(written.contains("server replied: Forbidden")) << written.toStdString();
    EXPECT_FALSE(written.contains("access_token")) << written.toStdString();
}

TEST(CasdoorNetworkErrorText, MapsKnownFailuresAndPassesOthersOn) {
    struct Row {
        const char* error;
        const char* text;
    };
    const Row rows[] = {
        {"Connection refused",
         "Cannot connect to auth server, please check your network and try again"},
        {"  CONNECTION REFUSED by peer ",
         "Cannot connect to auth server, please check your network and try again"},
        {"Host 127.0.0.9 not found", "Host 127.0.0.9 not found"},
        {"Host not found", "Cannot resolve server address, please check your network"},
        {"Unable to resolve host", "Cannot resolve server address, please check your network"},
        {"Socket operation timed out",
         "Connection timed out, please check your network and try again"},
        {"Network timeout", "Connection timed out, please check your network and try again"},
        {"SSL handshake failed", "SSL verification failed, please check your network environment"},
        {"The certificate has expired",
         "SSL verification failed, please check your network environment"},
        // The first matching row wins.
        {"Connection refused after SSL timeout",
         "Cannot connect to auth server, please check your network and try again"},
        {"Timed out during SSL handshake",
         "Connection timed out, please check your network and try again"},
        {"  Operation canceled \n", "Operation canceled"},
        {"Host requires authentication", "Host requires authentication"},
        {"", "Network error, please check your network and try again"},
        {" \t\n", "Network error, please check your network and try again"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(casdoorNetworkErrorText(QString::fromUtf8(row.error)),
                  QString::fromUtf8(row.text))
            << "error \"" << row.error << "\"";
    }
}

TEST(DecodeJwtPayload, ReadsTheSecondPartAsBase64UrlJson) {
    const auto part = [](const QByteArray& json) {
        return QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // "?>" encodes to "Pz4" in base64url (with "-" and "_" where plain base64 has "+" and "/").
    const QString urlChars = part(R"({"k":"?>?>","n":1})");
    // Guards the test data: without such a character a decoder of plain base64 would pass as well.
    // Worked through, the bytes of "?>?" (3F 3E 3F) split into the six-bit values 15, 51, 56 and
    // 63, which base64url writes as "Pz4_"; plain base64 would end in "/".
    ASSERT_TRUE(urlChars.contains('_') || urlChars.contains('-')) << urlChars.toStdString();
    EXPECT_EQ(decodeJwtPayload("h." + urlChars + ".sig"), QVariantMap({{"k", "?>?>"}, {"n", 1}}));
    EXPECT_EQ(decodeJwtPayload("h." + part(R"({"a":"b"})")), QVariantMap({{"a", "b"}}))
        << "two parts are enough";
    // Each broken form must give an empty map: no second part, an empty one, JSON that is an array
    // or a string, characters outside the alphabet, and JSON cut off in the middle.
    for (const QString& token : {QString(), QStringLiteral("no-dots"), QStringLiteral(".."),
                                 "h." + part("[1,2]") + ".s", "h." + part("\"text\"") + ".s",
                                 QStringLiteral("h.%%%.s"), "h." + part("{\"a\":") + ".s"}) {
        EXPECT_TRUE(decodeJwtPayload(token).isEmpty()) << token.toStdString();
    }
}

}  // namespace
}  // namespace coffrel::test
