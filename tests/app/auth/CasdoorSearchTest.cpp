// CasdoorHelper's user search against the single-sign-on stand-in, and what it writes to the
// log.

#include <QJsonDocument>
#include <QRegularExpression>

#include "AuthTestSupport.h"
#include "tests/app/support/LogCapture.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

const QString kUserPath = QStringLiteral("/api/get-user");

class CasdoorSearchTest : public CasdoorTest {
protected:
    void SetUp() override {
        CasdoorTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function only, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) {
            return;
        }
        // Started last, so messages of the common set-up stay out of the log the tests examine.
        m_log = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        // The base goes first, so the capture still stands while it clears up. When SetUp()
        // stopped early there is no capture, and resetting the null pointer does nothing.
        CasdoorTest::TearDown();
        m_log.reset();
    }

    // Searches and waits for the outcome; false when none came.
    bool search(const QString& username) {
        // Counted beforehand, so that an earlier outcome cannot satisfy the wait and one test can
        // search more than once.
        const int before = m_searchCompleted->count() + m_searchFailed->count();
        helper()->searchUser(username);
        return WaitFor(
            [&] { return m_searchCompleted->count() + m_searchFailed->count() > before; });
    }
    QString searchFailure(int index = 0) const {
        // An index past the last failure gives an empty string, which lets assertions print this
        // text even when no search failed.
        return m_searchFailed->count() > index ? m_searchFailed->at(index).at(0).toString()
                                               : QString();
    }
    // The log lines about user-search replies.
    QStringList searchLogLines() const {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(m_log->contents()).split('\n')) {
            if (line.contains("[CasdoorHelper] /api/get-user response")) {
                lines << line;
            }
        }
        return lines;
    }

    std::unique_ptr<LogCapture> m_log;
};

// The name is checked before the session: the first call lacks both and reports the name. The last
// call shows that logout() ends the session a search needs.
TEST_F(CasdoorSearchTest, RefusedWithoutAUsernameOrASession) {
    helper()->searchUser(QString());
    helper()->searchUser("bob");
    signInAlice();
    helper()->searchUser(QString());
    helper()->logout();
    helper()->searchUser("bob");
    // Read without a wait after the last call, so the refusals must be emitted inside
    // searchUser().
    QStringList seen;
    for (const QList<QVariant>& args : *m_searchFailed) {
        seen << args.at(0).toString();
    }
    EXPECT_EQ(seen, QStringList({"Username cannot be empty", "Not logged in, cannot search user",
                                 "Username cannot be empty", "Not logged in, cannot search user"}));
    Settle();
    EXPECT_TRUE(sso().requests(kUserPath).isEmpty());
}

TEST_F(CasdoorSearchTest, FoundUserGivesSixKeysAndTheRequestCarriesTheSession) {
    const QString token = signInAlice();
    ASSERT_TRUE(search("bob"));
    ASSERT_EQ(m_searchCompleted->count(), 1) << searchFailure().toStdString();
    // The user's id, name and display name each appear under two keys.
    EXPECT_EQ(m_searchCompleted->at(0).at(0).toMap(),
              QVariantMap({{"user_id", "id-bob"},
                           {"authUserId", "id-bob"},
                           {"user_name", "bob"},
                           {"authUserName", "bob"},
                           {"account", "Display bob"},
                           {"displayName", "Display bob"}}));
    const QJsonArray asked = sso().requests(kUserPath);
    ASSERT_EQ(asked.size(), 1);
    const QJsonObject entry = asked[0].toObject();
    // Compared as one text, which fixes the order and spelling of the items; the slash after the
    // owner stays unescaped.
    EXPECT_EQ(entry.value("query").toString(), "id=org-test/bob&access_token=" + token)
        << "the two items, in this order";
    EXPECT_EQ(entry.value("headers").toObject().value("authorization").toString(),
              "Bearer " + token);
    EXPECT_EQ(entry.value("headers").toObject().value("accept").toString(), "application/json");
}

TEST_F(CasdoorSearchTest, UsernameWithQueryCharactersReachesTheServerAsItself) {
    // Each special character would do damage if sent bare: "+" may be read as a blank, "&" and "="
    // split the items, "%" begins an escape and "#" ends the query.
    const QString odd = QStringLiteral("a+b c&d=e%f#g");
    QJsonObject user = ssoUser(odd);
    user.insert("id", "id-odd");
    ASSERT_EQ(
        sso().control("POST", "/__control/users", QJsonObject{{"upsert", QJsonArray{user}}}).status,
        200);
    signInAlice();
    ASSERT_TRUE(search(odd));
    ASSERT_EQ(m_searchCompleted->count(), 1) << searchFailure().toStdString();
    EXPECT_EQ(m_searchCompleted->at(0).at(0).toMap().value("user_name").toString(), odd);
    EXPECT_EQ(sso().requests(kUserPath)[0].toObject().value("args").toObject().value("id"),
              "org-test/" + odd);
}

struct SearchCase {
    const char* name;
    const char* rule;  // scripted rule on the user path (JSON), "" for none; "$P": sso port
    const char* username;
    const char* failure;  // expected userSearchFailed text; nullptr: completed
    int httpStatus;       // in the log line
};

void PrintTo(const SearchCase& row, std::ostream* os) {
    *os << row.name;
}

class SearchReplies : public CasdoorSearchTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchReplies, EndInOneSignalAndOneLogLine) {
    const SearchCase& c = GetParam();
    const QString token = signInAlice();
    const auto fill = [&](QString text) {
        return text.replace("$P", QString::number(sso().port()));
    };
    if (*c.rule) {
        QJsonObject rule = QJsonDocument::fromJson(fill(QLatin1String(c.rule)).toUtf8()).object();
        ASSERT_FALSE(rule.isEmpty()) << c.rule;
        rule.insert("path", kUserPath);
        ASSERT_TRUE(sso().script(rule));
    }
    ASSERT_TRUE(search(QString::fromUtf8(c.username)));
    // A second signal or log line would come after the first one that ended search(), so the
    // counts wait for it.
    Settle();
    ASSERT_EQ(m_searchCompleted->count() + m_searchFailed->count(), 1);
    if (c.failure) {
        EXPECT_EQ(searchFailure(), fill(QLatin1String(c.failure)));
        EXPECT_FALSE(searchFailure().contains(token));
    } else {
        EXPECT_EQ(m_searchCompleted->count(), 1) << searchFailure().toStdString();
    }
    const QStringList lines = searchLogLines();
    ASSERT_EQ(lines.size(), 1);
    // A reply without a network error names none (Qt's text for it is "Unknown error").
    const QRegularExpression form(QStringLiteral(
        R"re(\[CasdoorHelper\] /api/get-user response username="([^"]*)" )re"
        R"re(httpStatus=(\d+)( networkError=(\d+) networkErrorText="(.*)")? body= (\d+)$)re"));
    // Group 3 spans the whole optional error part and group 4 is the error number inside it. When
    // the part is absent both read as empty, which is why the check against "0" also holds for a
    // plain reply.
    const QRegularExpressionMatch match = form.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(match.captured(1), QString::fromUtf8(c.username));
    EXPECT_EQ(match.captured(2).toInt(), c.httpStatus);
    // The error part must be absent exactly when the status is 200, even where the search fails
    // over the contents of the reply.
    EXPECT_EQ(match.captured(3).isEmpty(), c.httpStatus == 200) << lines[0].toStdString();
    EXPECT_NE(match.captured(4), "0");
    EXPECT_FALSE(lines[0].contains("Unknown error"));
    EXPECT_FALSE(lines[0].contains(token));
    EXPECT_FALSE(lines[0].contains("access_token"));
    // Qt's warnings about address forms it refuses do not come either.
    EXPECT_EQ(m_log->count("FullyDecoded"), 0) << m_log->contents().toStdString();
    EXPECT_EQ(m_log->count("not permitted"), 0) << m_log->contents().toStdString();
}

// Status 404 and a status other than "ok" both give "User not found", the latter even with a
// complete record. An "ok" reply then needs its fields: a missing display name, an id of blanks
// and null data share one message. The status is compared without regard to case, since "OK"
// passes. The other HTTP errors show Qt's text, cut before the query.
INSTANTIATE_TEST_SUITE_P(
    Rows, SearchReplies,
    ::testing::Values(
        SearchCase{"found", "", "carol", nullptr, 200},
        SearchCase{
            "status_ok_in_capitals",
            R"({"reply": {"json": {"status": "OK", "data": {"id": "i", "name": "n", "displayName": "d"}}}})",
            "carol", nullptr, 200},
        SearchCase{"unknown_user", "", "nobody", "User not found", 200},
        SearchCase{"status_404", R"({"status": 404})", "carol", "User not found", 404},
        SearchCase{
            "status_not_ok",
            R"({"reply": {"json": {"status": "fail", "data": {"id": "i", "name": "n", "displayName": "d"}}}})",
            "carol", "User not found", 200},
        SearchCase{"display_name_missing",
                   R"({"reply": {"json": {"status": "ok", "data": {"id": "i", "name": "n"}}}})",
                   "carol", "Search result missing required fields, please contact admin", 200},
        SearchCase{
            "id_blank",
            R"({"reply": {"json": {"status": "ok", "data": {"id": "  ", "name": "n", "displayName": "d"}}}})",
            "carol", "Search result missing required fields, please contact admin", 200},
        SearchCase{"data_null", R"({"reply": {"json": {"status": "ok", "data": null}}})", "carol",
                   "Search result missing required fields, please contact admin", 200},
        SearchCase{"not_json", R"({"fault": "non_json"})", "carol", "Failed to parse user info",
                   200},
        SearchCase{"status_500", R"({"status": 500})", "carol",
                   "Error transferring http://127.0.0.1:$P/api/get-user - server replied: Internal "
                   "Server Error",
                   500},
        // The address in Qt's text is cut at its query whatever the name makes of it.
        SearchCase{"status_500_query_characters_in_name", R"({"status": 500})", "a+b c&d=e%f#g",
                   "Error transferring http://127.0.0.1:$P/api/get-user - server replied: Internal "
                   "Server Error",
                   500},
        SearchCase{"status_401", R"({"status": 401})", "carol", "Host requires authentication",
                   401}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(CasdoorSearchTest, SearchesInFlightAreAnsweredEachWithItsOwnUser) {
    signInAlice();
    // The server holds the first request it gets longest, so the answers come back reversed.
    for (const double delay : {2.0, 1.0, 0.0}) {
        // Three rules are queued because each is used up by one request.
        ASSERT_TRUE(sso().script({{"path", kUserPath}, {"delay", delay}}));
    }
    const QStringList asked{"bob", "carol", "dave"};
    for (const QString& name : asked) {
        helper()->searchUser(name);
    }
    ASSERT_TRUE(WaitFor([&] { return m_searchCompleted->count() + m_searchFailed->count() == 3; }));
    ASSERT_EQ(m_searchCompleted->count(), 3) << searchFailure().toStdString();

    QStringList arrival;
    for (const QJsonValue& entry : sso().requests(kUserPath)) {
        arrival << entry.toObject().value("args").toObject().value("id").toString().section('/', 1);
    }
    QStringList answered;
    for (const QList<QVariant>& args : *m_searchCompleted) {
        answered << args.at(0).toMap().value("user_name").toString();
    }
    QStringList reversed(arrival.rbegin(), arrival.rend());
    EXPECT_EQ(answered, reversed);
    // Sorting makes the answers comparable with the asked names, which are already alphabetical; a
    // user answered twice or left out would show.
    QStringList sorted = answered;
    sorted.sort();
    EXPECT_EQ(sorted, asked);
    // Each log line names the user its reply was for, in the order the replies came.
    QStringList logged;
    for (const QString& line : searchLogLines()) {
        // Takes what stands between the quotes: the first cut drops everything up to and including
        // username=", the second keeps the text before the next quote, such as bob.
        logged << line.section("username=\"", 1).section('"', 0, 0);
    }
    EXPECT_EQ(logged, answered);
}

// The reply of a search is another user's whole record: the log holds its size, not its
// contents.
TEST_F(CasdoorSearchTest, LogLineHoldsTheBodySizeNotTheRecord) {
    signInAlice();
    // The body is built here and scripted as ready text, so its exact size in UTF-8 bytes is known
    // for the log line.
    const QJsonObject body{{"status", "ok"}, {"msg", ""}, {"data", ssoUser("dave")}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(sso().script(
        {{"path", kUserPath}, {"reply", QJsonObject{{"body", QString::fromUtf8(bytes)}}}}));
    ASSERT_TRUE(search("dave"));
    ASSERT_EQ(m_searchCompleted->count(), 1) << searchFailure().toStdString();
    const QStringList lines = searchLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(" body= " + QString::number(bytes.size())))
        << lines[0].toStdString();
    const QByteArray written = m_log->contents();
    // Three values of dave's record that would turn up in the log if the body were written out.
    for (const QString& secret :
         {sentinelEmail("dave"), sentinelPhone("dave"), QStringLiteral("avatars.invalid/dave")}) {
        EXPECT_FALSE(written.contains(secret.toUtf8())) << secret.toStdString();
    }
}

// Qt's text for an error status names the whole address, and the user look-up carries the
// access token in its query.
TEST_F(CasdoorSearchTest, ErrorTextsNeverCarryTheToken) {
    const QString token = signInAlice();
    ASSERT_TRUE(sso().script({{"path", kUserPath}, {"status", 500}}));
    ASSERT_TRUE(search("bob"));
    ASSERT_EQ(m_searchFailed->count(), 1);
    EXPECT_TRUE(searchFailure().endsWith("/api/get-user - server replied: Internal Server Error"))
        << searchFailure().toStdString();
    EXPECT_FALSE(searchFailure().contains(token));
    EXPECT_FALSE(searchFailure().contains("access_token"));
    const QByteArray written = m_log->contents();
    // Proves that the error was logged, so the absence checks below look at a log that had the
    // chance to hold the token.
    EXPECT_TRUE(written.contains("server replied: Internal Server Error")) << written.toStdString();
    EXPECT_FALSE(written.contains(token.toUtf8()));
    EXPECT_FALSE(written.contains("access_token"));
}

}  // namespace
}  // namespace coffrel::test
