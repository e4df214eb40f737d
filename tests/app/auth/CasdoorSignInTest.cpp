// CasdoorHelper's sign-in: the sign-in address, the code and state check, the code exchange at
// the service stand-in and its reply rules, the watchdog and logout.

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTranslator>
#include <QUrlQuery>

#include "AuthTestSupport.h"
#include "app/auth/CasdoorHelperTestSeam.h"
#include "app/config/ServerProfile.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

const QString kCallbackPath = QStringLiteral("/api/user/login/callback");

class CasdoorSignInTest : public CasdoorTest {
protected:
    // A full-claims token of alice in "logins" under `code`.
    QString addAliceLogin(const QString& code) {
        // The token keeps the owner claim, so a sign-in with it does not go on to the account
        // endpoint.
        const Tokens tokens = mint(QStringLiteral("alice"));
        addLogin(code, {{"token", tokens.access}, {"idToken", tokens.id}});
        return tokens.access;
    }
    QJsonArray exchangeRequests() { return service().requests(kCallbackPath); }
};

TEST_F(CasdoorSignInTest, SigninAddressDecodesToTheFiveItemsOfTheProfile) {
    // The clock is read on both sides of the call, which bounds the milliseconds at the start of
    // the state.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString address = helper()->getSigninUrl();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QString state = helper()->getStateValue();

    // Decoded outside Qt, so a mistake in the helper's URL encoding cannot be cancelled out by the
    // same one in the test.
    const QJsonObject decoded = runAuthCheck({QStringLiteral("signin-url"), address});
    const ServerProfile& profile = currentServerProfile();
    EXPECT_EQ(decoded.value("base").toString(),
              QLatin1String(profile.casdoorEndpoint) + QStringLiteral("/login/oauth/authorize"));
    // An array of pairs rather than an object, so the order of the query items is compared too.
    const QJsonArray expected{QJsonArray{"client_id", QLatin1String(profile.casdoorClientId)},
                              QJsonArray{"response_type", "code"},
                              QJsonArray{"redirect_uri", QLatin1String(profile.casdoorRedirectUri)},
                              QJsonArray{"scope", "read"}, QJsonArray{"state", state}};
    EXPECT_EQ(decoded.value("items").toArray(), expected);

    // The form is milliseconds since the epoch, a hyphen, then a UUID in lower case without
    // braces. The first group captures the time for the bounds below.
    const QRegularExpression form(
        QStringLiteral("^([0-9]+)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QRegularExpressionMatch match = form.match(state);
    ASSERT_TRUE(match.hasMatch()) << state.toStdString();
    const qint64 millis = match.captured(1).toLongLong();
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);

    EXPECT_EQ(helper()->getRedirectUri(), QLatin1String(profile.casdoorRedirectUri));
    EXPECT_EQ(helper()->getEndpoint(), QLatin1String(profile.casdoorEndpoint));
}

// The whole road: the single-sign-on stand-in's authorize page redirects with a code for the
// state of our address, the service exchanges that code at the single-sign-on server.
TEST_F(CasdoorSignInTest, CodeFromTheAuthorizePageSignsIn) {
    // A manager apart from the helper's plays the browser, so its reply is not among those the
    // helper's reply spy counts.
    QNetworkAccessManager browser;
    QNetworkRequest request{QUrl(helper()->getSigninUrl())};
    // The redirect has to stay unfollowed, because the code and state are read from its Location
    // header and handed over by the test itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    ASSERT_TRUE(WaitFor([reply] { return reply->isFinished(); }));
    // Copied out before the reply is scheduled for deletion.
    const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
    reply->deleteLater();
    const QUrlQuery query(target);
    ASSERT_FALSE(query.queryItemValue("code").isEmpty()) << target.toString().toStdString();
    EXPECT_EQ(query.queryItemValue("state"), helper()->getStateValue());

    helper()->handleAuthCode(query.queryItemValue("code"), query.queryItemValue("state"));
    ASSERT_TRUE(WaitFor([&] { return m_loginSuccess->count() + m_loginFailed->count() > 0; }));
    ASSERT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    const QVariantMap user = successRecord();
    EXPECT_EQ(user.value("userName").toString(), "alice");
    EXPECT_EQ(user.value("authUserId").toString(), "id-alice");
    EXPECT_EQ(user.value("email").toString(), sentinelEmail("alice"));
    // The claim tells the two tokens apart, so a record that had them swapped would fail.
    EXPECT_EQ(decodeJwtPayload(user.value("token").toString()).value("tokenType").toString(),
              "access-token");
    EXPECT_EQ(decodeJwtPayload(user.value("idToken").toString()).value("tokenType").toString(),
              "id-token");
}

TEST_F(CasdoorSignInTest, OnlyTheStateOfTheLatestAddressIsAccepted) {
    addAliceLogin("code-1");
    helper()->getSigninUrl();
    const QString first = helper()->getStateValue();
    helper()->getSigninUrl();
    const QString second = helper()->getStateValue();
    EXPECT_NE(first, second);
    // The mismatch must be refused inside the call, since nothing waits for the signal. It sends
    // no exchange either: the count at the end is 1 and belongs to the later attempt.
    helper()->handleAuthCode("code-1", first);
    ASSERT_EQ(m_loginFailed->count(), 1);
    EXPECT_EQ(failureText(), "Login state verification failed, please try again");
    EXPECT_TRUE(helper()->getStateValue().isEmpty()) << "a compared state is spent";

    helper()->getSigninUrl();
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-1", helper()->getStateValue());
    // One failure is already counted, so the wait needs more than one outcome.
    ASSERT_TRUE(WaitFor([&] { return m_loginSuccess->count() + m_loginFailed->count() > 1; }));
    EXPECT_EQ(m_loginSuccess->count(), 1) << failureText(1).toStdString();
    EXPECT_EQ(exchangeRequests().size(), 1);
}

TEST_F(CasdoorSignInTest, BlanksAroundCodeAndStateAreIgnored) {
    addAliceLogin("code-blank");
    helper()->getSigninUrl();
    const QString state = helper()->getStateValue();
    // Both values are trimmed before use: the state still compares equal, and the request body
    // below holds the code and state without their blanks.
    helper()->handleAuthCode(" \tcode-blank  ", "  " + state + "\n");
    ASSERT_TRUE(WaitFor([&] { return m_loginSuccess->count() + m_loginFailed->count() > 0; }));
    EXPECT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    const QJsonArray sent = exchangeRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toObject().value("json").toObject().value("code").toString(), "code-blank");
    EXPECT_EQ(sent[0].toObject().value("json").toObject().value("state").toString(), state);
}

TEST_F(CasdoorSignInTest, EmptyCodeFailsAndKeepsTheState) {
    addAliceLogin("code-later");
    helper()->getSigninUrl();
    const QString state = helper()->getStateValue();
    // The code is tested before the state, so a blank code, even next to the right state, leaves
    // that state usable for the real code further down.
    for (const QString& empty : {QString(), QStringLiteral("   ")}) {
        helper()->handleAuthCode(empty, state);
    }
    ASSERT_EQ(m_loginFailed->count(), 2);
    EXPECT_EQ(failureText(0), "Authorization code is empty");
    EXPECT_EQ(failureText(1), "Authorization code is empty");
    EXPECT_EQ(helper()->getStateValue(), state);

    helper()->handleAuthCode("code-later", state);
    // The two failures from the loop are already in the spy, so a third is what would end the wait
    // without a success.
    ASSERT_TRUE(WaitFor([&] { return m_loginSuccess->count() > 0 || m_loginFailed->count() > 2; }));
    EXPECT_EQ(m_loginSuccess->count(), 1) << failureText(2).toStdString();
}

TEST_F(CasdoorSignInTest, SameCodeTwiceWhileItsExchangeRunsIsExchangedOnce) {
    addAliceLogin("code-twice");
    // Keeps the first exchange open for a second, so the repeat below meets it still running.
    ASSERT_TRUE(service().scriptDelay(kCallbackPath, 1.0));
    helper()->getSigninUrl();
    const QString state = helper()->getStateValue();
    helper()->handleAuthCode("code-twice", state);
    helper()->handleAuthCode(" code-twice ", state);  // the browser's hand-off of the same code
    ASSERT_TRUE(waitForReplies(1));
    // Leaves time for a second exchange or a second signal, which the counts below would show.
    Settle();
    EXPECT_EQ(exchangeRequests().size(), 1);
    EXPECT_EQ(m_loginSuccess->count(), 1);
    // The repeat is dropped in silence, without even a state failure. It is recognised by its
    // trimmed form, since it was handed over with blanks around it.
    EXPECT_EQ(m_loginFailed->count(), 0) << failureText().toStdString();
    EXPECT_EQ(m_replies->count(), 1);
}

// Two texts tell the cases apart. Call 1 comes before a state was issued and gives the "state
// error". Call 2 brings a wrong state, which fails the verification and spends the issued one.
// Call 3 brings the right state too late and gives the "state error" again. Call 4 has no state
// while one is issued, which counts as a mismatch.
TEST_F(CasdoorSignInTest, WrongStateSpendsTheState) {
    addAliceLogin("code-state");
    helper()->handleAuthCode("code-state", "no-state-issued");
    helper()->getSigninUrl();
    const QString state = helper()->getStateValue();
    helper()->handleAuthCode("code-state", state + "x");
    helper()->handleAuthCode("code-state", state);
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-state", QString());
    const QStringList expected{
        "Login state error, please try again", "Login state verification failed, please try again",
        "Login state error, please try again", "Login state verification failed, please try again"};
    QStringList seen;
    for (const QList<QVariant>& args : *m_loginFailed) {
        seen << args.at(0).toString();
    }
    EXPECT_EQ(seen, expected);
    // The refusals come inside the calls, so this wait serves the request log: an exchange sent by
    // mistake would have time to appear in it.
    Settle();
    EXPECT_TRUE(exchangeRequests().isEmpty());
}

TEST_F(CasdoorSignInTest, ExchangeRequestCarriesTheCodeRedirectAndState) {
    addAliceLogin("code-body");
    helper()->getSigninUrl();
    const QString state = helper()->getStateValue();
    helper()->handleAuthCode("code-body", state);
    ASSERT_TRUE(WaitFor([&] { return m_loginSuccess->count() + m_loginFailed->count() > 0; }));

    const QJsonArray sent = exchangeRequests();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject entry = sent[0].toObject();
    EXPECT_EQ(entry.value("method").toString(), "POST");
    const QJsonObject headers = entry.value("headers").toObject();
    EXPECT_EQ(headers.value("content-type").toString(), "application/json");
    EXPECT_EQ(headers.value("accept").toString(), "application/json");
    const QString redirect = QLatin1String(currentServerProfile().casdoorRedirectUri);
    // The redirect address goes out under both spellings of its key. The comparison covers the
    // whole object, so an extra item would fail as well.
    const QJsonObject body{{"code", "code-body"},
                           {"redirectUri", redirect},
                           {"redirect_uri", redirect},
                           {"state", state}};
    EXPECT_EQ(entry.value("json").toObject(), body);
    EXPECT_FALSE(entry.value("body").toString().contains(' ')) << "a compact body";
}

// One reply of the exchange and what the sign-in makes of it. In rule texts "$T" and "$I" stand
// for a full-claims access token and ID token of alice, "$P" for the service's port.
struct ExchangeCase {
    const char* name;
    const char* rule;     // scripted rule on the exchange path (JSON)
    const char* failure;  // expected loginFailed text; nullptr: success
    const char* idToken;  // on success: "$I" or "" for the expected ID token
};

void PrintTo(const ExchangeCase& row, std::ostream* os) {
    *os << row.name;
}

class ExchangeReplies : public CasdoorSignInTest,
                        public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeReplies, EndInOneSignal) {
    const ExchangeCase& c = GetParam();
    // Minted before the rule is built, as the rule's text has to hold the tokens when it is
    // scripted.
    const Tokens tokens = mint("alice");
    // The replacements cannot disturb each other: a token consists of base64url characters and
    // dots, so it brings in no new "$".
    const auto fill = [&](QString text) {
        return text.replace("$T", tokens.access)
            .replace("$I", tokens.id)
            .replace("$P", QString::number(service().port()));
    };
    QJsonObject rule = QJsonDocument::fromJson(fill(QLatin1String(c.rule)).toUtf8()).object();
    ASSERT_FALSE(rule.isEmpty()) << c.rule;
    rule.insert("path", kCallbackPath);
    ASSERT_TRUE(service().script(rule));

    ASSERT_TRUE(signInWith("code-variant"));
    // The first signal ended signInWith(); a second one gets time to arrive here, so that the sum
    // below can catch it.
    Settle();
    ASSERT_EQ(m_loginSuccess->count() + m_loginFailed->count(), 1);
    if (c.failure) {
        EXPECT_EQ(failureText(), fill(QLatin1String(c.failure)));
        return;
    }
    ASSERT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    const QVariantMap user = successRecord();
    // QVariantMap keeps its keys sorted, hence the alphabetical list. The record must have all
    // eight keys even in the row where the reply has no ID token and the value is empty.
    EXPECT_EQ(user.keys(), QStringList({"authUserId", "avatar", "displayName", "email", "idToken",
                                        "phone", "token", "userName"}));
    EXPECT_EQ(user.value("token").toString(), tokens.access);
    EXPECT_EQ(user.value("idToken").toString(), fill(QLatin1String(c.idToken)));
    EXPECT_EQ(user.value("userName").toString(), "alice");
    EXPECT_EQ(user.value("authUserId").toString(), "id-alice");
    EXPECT_EQ(user.value("displayName").toString(), "Display alice");
    EXPECT_EQ(user.value("avatar").toString(), "https://avatars.invalid/alice.png");
    EXPECT_EQ(user.value("phone").toString(), sentinelPhone("alice"));
    EXPECT_EQ(user.value("email").toString(), sentinelEmail("alice"));
    EXPECT_TRUE(sso().requests("/api/get-account").isEmpty()) << "the token had every claim";
}

// The result code must be 200, as a number or as the text "200"; otherwise the message comes from
// "resultDesc", then "msg", then "error". A "resultDesc" that is present but empty still wins and
// gives "Login failed". After that "data" must be an object with a token under "token",
// "accessToken" or "access_token", where "token" goes before "accessToken"; the ID token may be
// missing. A rule with "envelope" may omit the result code and still succeed, while a whole
// "reply" without one fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeReplies,
    ::testing::Values(
        ExchangeCase{
            "empty_desc_wins_over_msg",
            R"({"reply": {"status": 200, "json": {"resultCode": 500, "resultDesc": "", "msg": "x"}}})",
            "Login failed", nullptr},
        ExchangeCase{"no_result_code",
                     R"({"reply": {"status": 200, "json": {"data": {"token": "$T"}}}})",
                     "Login failed", nullptr},
        ExchangeCase{"result_desc",
                     R"({"envelope": {"resultCode": 401, "resultDesc": "token invalid"}})",
                     "token invalid", nullptr},
        ExchangeCase{
            "msg_without_desc",
            R"({"reply": {"status": 200, "json": {"resultCode": 500, "msg": "code used", "error": "e"}}})",
            "code used", nullptr},
        ExchangeCase{
            "error_alone",
            R"({"reply": {"status": 200, "json": {"resultCode": "403", "error": "denied"}}})",
            "denied", nullptr},
        ExchangeCase{
            "result_code_not_a_number",
            R"({"reply": {"status": 200, "json": {"resultCode": "ok", "data": {"token": "$T"}}}})",
            "Login failed", nullptr},
        ExchangeCase{"data_without_token",
                     R"({"envelope": {"resultCode": 200, "data": {"idToken": "$I"}}})",
                     "Server response error, please try again", nullptr},
        ExchangeCase{"data_not_an_object", R"({"envelope": {"resultCode": 200, "data": "$T"}})",
                     "Server response error, please try again", nullptr},
        ExchangeCase{"not_json", R"({"fault": "non_json"})",
                     "Server response error, please try again", nullptr},
        ExchangeCase{"json_array", R"({"reply": {"status": 200, "body": "[200]"}})",
                     "Server response error, please try again", nullptr},
        ExchangeCase{"http_500", R"({"status": 500})",
                     "Error transferring http://127.0.0.1:$P/api/user/login/callback - server "
                     "replied: Internal Server Error",
                     nullptr},
        ExchangeCase{
            "result_code_as_text",
            R"({"reply": {"status": 200, "json": {"resultCode": "200", "data": {"token": "$T", "idToken": "$I"}}}})",
            nullptr, "$I"},
        ExchangeCase{"token_and_idToken",
                     R"({"envelope": {"data": {"token": "$T", "idToken": "$I"}}})", nullptr, "$I"},
        ExchangeCase{"accessToken_and_id_token",
                     R"({"envelope": {"data": {"accessToken": "$T", "id_token": "$I"}}})", nullptr,
                     "$I"},
        ExchangeCase{"access_token_only", R"({"envelope": {"data": {"access_token": "$T"}}})",
                     nullptr, ""},
        ExchangeCase{
            "token_wins",
            R"({"envelope": {"data": {"token": "$T", "accessToken": "other", "idToken": "$I", "id_token": "x"}}})",
            nullptr, "$I"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A catalogue that answers only for the context "CasdoorHelper", marking what it translated.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        // A null string means that this catalogue has no entry, so Qt goes on to the next one and
        // in the end to the source text.
        return qstrcmp(context, "CasdoorHelper") == 0 ? "T:" + QString::fromUtf8(source)
                                                      : QString();
    }
    // A QTranslator with nothing loaded reports itself empty, and installTranslator() refuses an
    // empty one, which would fail the assertion in the test below.
    bool isEmpty() const override { return false; }
};

TEST_F(CasdoorSignInTest, UserTextsAreTranslatedInTheContextCasdoorHelper) {
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // Both failures have to be emitted inside these two calls, while the catalogue is installed,
    // as nothing waits for them later. The second call reaches the state check because its code is
    // not empty.
    helper()->handleAuthCode(QString(), QString());
    helper()->handleAuthCode("code", "state");
    const QString refused = casdoorNetworkErrorText("Connection refused");
    const QString passedOn = casdoorNetworkErrorText("Operation canceled");
    // Taken out once the four texts have been gathered; the comparisons below need no catalogue.
    QCoreApplication::removeTranslator(&translator);

    ASSERT_EQ(m_loginFailed->count(), 2);
    EXPECT_EQ(failureText(0), "T:Authorization code is empty");
    EXPECT_EQ(failureText(1), "T:Login state error, please try again");
    EXPECT_EQ(refused, "T:Cannot connect to auth server, please check your network and try again");
    EXPECT_EQ(passedOn, "Operation canceled") << "a text of the server or of Qt stays as it is";
}

// With name and id gone, both are taken from the part of the subject after the slash:
// "org-test/alice-sub" gives "alice-sub" for each. The owner claim is still there, which is why
// the account endpoint is not asked.
TEST_F(CasdoorSignInTest, SubjectClaimStandsInForNameAndId) {
    const Tokens tokens =
        mint("alice",
             {{"name", QJsonValue::Null}, {"id", QJsonValue::Null}, {"sub", "org-test/alice-sub"}});
    addLogin("code-sub", {{"token", tokens.access}, {"idToken", tokens.id}});
    ASSERT_TRUE(signInWith("code-sub"));
    ASSERT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    EXPECT_EQ(successRecord().value("userName").toString(), "alice-sub");
    EXPECT_EQ(successRecord().value("authUserId").toString(), "alice-sub");
    EXPECT_TRUE(sso().requests("/api/get-account").isEmpty());
}

TEST_F(CasdoorSignInTest, WatchdogEndsASlowExchangeAndItsLateReplyEmitsNothing) {
    addAliceLogin("code-slow");
    // Far below the reply's delay of 2 s, so the watchdog has to fire first.
    setCasdoorLoginWatchdogIntervalForTesting(300);
    ASSERT_TRUE(service().scriptDelay(kCallbackPath, 2.0));
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-slow", helper()->getStateValue());
    ASSERT_TRUE(WaitFor([&] { return m_loginFailed->count() > 0; }));
    EXPECT_EQ(failureText(), "Login timed out, please try again");
    EXPECT_EQ(m_replies->count(), 0) << "the watchdog fired before the reply";

    // Lets the exchange finish after the failure was reported. Its end must neither signal again
    // nor open a session, which the refused search below confirms.
    ASSERT_TRUE(waitForReplies(1));
    Settle();
    EXPECT_EQ(m_loginFailed->count(), 1);
    EXPECT_EQ(m_loginSuccess->count(), 0);
    helper()->searchUser("bob");
    ASSERT_EQ(m_searchFailed->count(), 1);
    EXPECT_EQ(m_searchFailed->at(0).at(0).toString(), "Not logged in, cannot search user");
}

// After a timed-out sign-in the user signs in again at once; the late answer of the first
// exchange must not decide the second.
TEST_F(CasdoorSignInTest, LateReplyOfAnEarlierSignInDoesNotEndTheNextOne) {
    addAliceLogin("code-second");
    setCasdoorLoginWatchdogIntervalForTesting(300);
    // The times are chosen to overlap. The first attempt times out at 0.3 s and the second starts
    // right after it; the stale refusal is due at about 1.5 s, the second answer not before 3.3 s.
    // The refusal thus falls into the second attempt's wait and, if taken for its reply, would end
    // it with "stale".
    ASSERT_TRUE(service().script(
        {{"path", kCallbackPath},
         {"delay", 1.5},
         {"reply",
          QJsonObject{{"status", 200},
                      {"json", QJsonObject{{"resultCode", 500}, {"resultDesc", "stale"}}}}}}));
    // Rules are used in the order scripted, so this one meets the second exchange. It sets a delay
    // and no reply, which leaves the service to answer from the login filed above.
    ASSERT_TRUE(service().script({{"path", kCallbackPath}, {"delay", 3.0}}));
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-first", helper()->getStateValue());
    ASSERT_TRUE(WaitFor([&] { return m_loginFailed->count() > 0; }));
    ASSERT_EQ(failureText(), "Login timed out, please try again");

    // Must be raised before the second attempt, whose reply takes 3 s and would otherwise be cut
    // off at 300 ms.
    setCasdoorLoginWatchdogIntervalForTesting(30000);
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-second", helper()->getStateValue());
    ASSERT_TRUE(waitForReplies(2));
    Settle();
    // This is still the time-out of the first attempt; the refusal has added none.
    EXPECT_EQ(m_loginFailed->count(), 1) << failureText(1).toStdString();
    EXPECT_EQ(m_loginSuccess->count(), 1);
}

TEST_F(CasdoorSignInTest, LogoutSignalsBeforeReturningAndSendsNothing) {
    // The counts further down expect no success and a single exchange, so they hold only if
    // signInAlice() leaves the spies and the request logs empty behind it.
    const QString token = signInAlice();
    addAliceLogin("code-out");
    ASSERT_TRUE(service().scriptDelay(kCallbackPath, 1.0));
    helper()->getSigninUrl();
    helper()->handleAuthCode("code-out", helper()->getStateValue());
    // The logout has to meet an exchange that has reached the service; called earlier, it could
    // catch a request not yet sent.
    ASSERT_TRUE(WaitFor([&] { return exchangeRequests().size() == 1; }));

    // Compared with the count before the call, as an earlier logout() may already be in the spy.
    const int before = m_logoutCompleted->count();
    helper()->logout();
    EXPECT_EQ(m_logoutCompleted->count(), before + 1) << "emitted inside the call";
    EXPECT_TRUE(helper()->getStateValue().isEmpty());

    ASSERT_TRUE(waitForReplies(1));
    Settle();
    EXPECT_EQ(m_loginSuccess->count(), 0) << "the sign-in in flight was forgotten";
    EXPECT_EQ(m_loginFailed->count(), 0);
    EXPECT_EQ(exchangeRequests().size(), 1);
    EXPECT_TRUE(sso().requests().isEmpty()) << "logout sends nothing";
    // The session from signInAlice() must be gone as well, not just the sign-in that was in
    // flight.
    helper()->searchUser("bob");
    ASSERT_EQ(m_searchFailed->count(), 1);
    EXPECT_EQ(m_searchFailed->at(0).at(0).toString(), "Not logged in, cannot search user");
    EXPECT_FALSE(token.isEmpty());
}

}  // namespace
}  // namespace coffrel::test
