/*
 * Gives authentication tests two local servers, an SSO one and a service one, and a fixture that
 * drives the login helper against them. authStandins starts the pair once per process and points
 * the server profile at it, which must happen before anything reads that profile. The fixture's
 * SetUp then resets server state, logs the helper out and attaches signal spies; the sign-in and
 * wait methods work by watching those spies' counts. TearDown ends open requests so that tests
 * sharing the process stay apart.
 */
#include "AuthTestSupport.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>

#include "app/auth/CasdoorHelperTestSeam.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {

namespace {

std::unique_ptr<AuthStandins>& holder() {
    static std::unique_ptr<AuthStandins> standins;
    return standins;
}

QJsonObject initialSsoState() {
    QJsonArray users;
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
        users.append(ssoUser(QLatin1String(name)));
    }
    return {{"users", users}, {"signinUser", "alice"}};
}

}  // namespace

QString sentinelEmail(const QString& name) {
    return name + QStringLiteral("-sentinel-4f1c@mail.invalid");
}

// Depends only on the length of the name, so alice and carol, both 5 letters, get the same number,
// while bob and dave have their own.
QString sentinelPhone(const QString& name) {
    return QStringLiteral("+86-555-0") + QString::number(name.size()) + QStringLiteral("-7319");
}

QJsonObject ssoUser(const QString& name) {
    return {{"owner", QLatin1String(kOwner)},
            {"name", name},
            {"id", QStringLiteral("id-") + name},
            {"displayName", QStringLiteral("Display ") + name},
            {"avatar", QStringLiteral("https://avatars.invalid/") + name + QStringLiteral(".png")},
            {"phone", sentinelPhone(name)},
            {"email", sentinelEmail(name)}};
}

AuthStandins* authStandins() {
    std::unique_ptr<AuthStandins>& standins = holder();
    if (standins) {
        // A holder without a service marks an earlier failed start: later calls return null at
        // once, without trying again or adding another failure.
        return standins->service ? standins.get() : nullptr;
    }
    // Stored before anything is started, so that a failure below is remembered. The SSO server
    // must come first because the service receives its URL as an argument.
    standins = std::make_unique<AuthStandins>();
    if (!standins->sso.start()) {
        ADD_FAILURE() << "sso stand-in: " << standins->sso.errorString().toStdString();
        return nullptr;
    }
    const ServerProfile& builtIn = builtInServerProfile(/*test=*/true);
    auto service = std::make_unique<Standin>(
        QStringLiteral("service"),
        QStringList{QStringLiteral("--sso-url"), standins->sso.url().toString(),
                    QStringLiteral("--sso-client-id"), QLatin1String(builtIn.casdoorClientId)});
    if (!service->start()) {
        ADD_FAILURE() << "service stand-in: " << service->errorString().toStdString();
        return nullptr;
    }
    ServerProfile profile = builtIn;
    const QByteArray api = service->url().toString().toLatin1();
    const QByteArray sso = standins->sso.url().toString().toLatin1();
    profile.apiBaseUrl = api.constData();
    profile.casdoorEndpoint = sso.constData();
    if (!installServerProfileForTesting(profile)) {
        ADD_FAILURE() << "the server profile was read before the stand-ins were installed";
        return nullptr;
    }
    // Set last, since a non-null service is what tells later calls that the whole setup succeeded.
    standins->service = std::move(service);
    return standins.get();
}

// A later authStandins call starts both servers afresh and has to get its profile installed again,
// returning null if that is refused.
void releaseAuthStandins() {
    holder().reset();
}

// Returns an empty object after a recorded failure when the script cannot start, runs over 60
// seconds or exits with an error. Output that is not a JSON object also gives an empty object, but
// with no failure recorded here.
QJsonObject runAuthCheck(const QStringList& args) {
    QProcess process;
    process.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                  QStringList{QStringLiteral(COFFREL_AUTH_CHECK_SCRIPT)} + args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "auth_check.py " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

void CasdoorTest::SetUp() {
    m_standins = authStandins();
    ASSERT_NE(m_standins, nullptr);
    ASSERT_TRUE(sso().clearScript() && service().clearScript())
        << sso().errorString().toStdString();
    ASSERT_TRUE(sso().setState(initialSsoState()));
    ASSERT_TRUE(service().setState({}));
    ASSERT_TRUE(sso().clearRequests() && service().clearRequests());
    // Set for each test, so an interval chosen by one test does not carry over to the next.
    setCasdoorLoginWatchdogIntervalForTesting(30000);
    // Comes before the spies are attached, so signals emitted during this call are not counted as
    // the test's own.
    helper()->logout();
    m_loginSuccess = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::loginSuccess);
    m_loginFailed = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::loginFailed);
    m_logoutCompleted = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::logoutCompleted);
    m_logoutFailed = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::logoutFailed);
    m_searchCompleted = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::userSearchCompleted);
    m_searchFailed = std::make_unique<QSignalSpy>(helper(), &CasdoorHelper::userSearchFailed);
    auto* manager = helper()->findChild<QNetworkAccessManager*>();
    ASSERT_NE(manager, nullptr);
    m_replies = std::make_unique<QSignalSpy>(manager, &QNetworkAccessManager::finished);
}

void CasdoorTest::TearDown() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp; without servers there is
    // nothing to undo.
    if (!m_standins) {
        return;
    }
    // Requests still in flight end here, so none of their replies spills into the next test
    // of the same process.
    for (QNetworkReply* reply : helper()->findChildren<QNetworkReply*>()) {
        reply->abort();
    }
    Settle();
    helper()->logout();
    EXPECT_EQ(m_logoutFailed->count(), 0) << "logoutFailed is never emitted";
}

// A failed request is recorded without stopping the test, and the tokens missing from the reply
// come back as empty strings.
CasdoorTest::Tokens CasdoorTest::mint(const QString& user, const QJsonObject& claims) {
    const Standin::Reply reply = sso().control("POST", QStringLiteral("/__control/token"),
                                               QJsonObject{{"user", user}, {"claims", claims}});
    EXPECT_EQ(reply.status, 200) << sso().errorString().toStdString();
    const QJsonObject tokens = reply.json().toObject();
    return {tokens.value("access_token").toString(), tokens.value("id_token").toString()};
}

void CasdoorTest::addLogin(const QString& code, const QJsonObject& login) {
    // Reads the state, adds one entry and writes it all back, so logins added earlier survive.
    // Using the same code again replaces its login.
    QJsonObject state = service().state();
    QJsonObject logins = state.value("logins").toObject();
    logins.insert(code, login);
    state.insert("logins", logins);
    EXPECT_TRUE(service().setState(state)) << service().errorString().toStdString();
}

// True means only that the login ended, in success or failure, within 60 seconds; callers look at
// the spies to see which.
bool CasdoorTest::signInWith(const QString& code) {
    // Counted before the helper is called, so an outcome signalled during handleAuthCode itself is
    // still noticed, and results of earlier logins are not mistaken for this one.
    const int before = m_loginSuccess->count() + m_loginFailed->count();
    helper()->getSigninUrl();
    helper()->handleAuthCode(code, helper()->getStateValue());
    return WaitFor([&] { return m_loginSuccess->count() + m_loginFailed->count() > before; },
                   60000);
}

// Expects exactly one recorded success, so it must run before other successful logins in a test or
// after their spy is cleared. It then empties the success and reply spies and both request logs,
// so the test counts only what follows.
QString CasdoorTest::signInAlice() {
    const Tokens tokens = mint(QStringLiteral("alice"));
    addLogin(QStringLiteral("code-alice"),
             {{"token", tokens.access}, {"idToken", tokens.id}, {"authUserId", "id-alice"}});
    EXPECT_TRUE(signInWith(QStringLiteral("code-alice")));
    EXPECT_EQ(m_loginSuccess->count(), 1) << failureText().toStdString();
    m_loginSuccess->clear();
    m_replies->clear();
    EXPECT_TRUE(sso().clearRequests() && service().clearRequests());
    return tokens.access;
}

// count is the total since the spy was attached or last cleared, not a number of further replies:
// with 2 recorded, waiting for 2 is already satisfied.
bool CasdoorTest::waitForReplies(int count, int timeoutMs) {
    return WaitFor([&] { return m_replies->count() >= count; }, timeoutMs);
}

// index counts from 0 in order of arrival. With no failure at that index the text is empty, so it
// can be used in messages without checking first.
QString CasdoorTest::failureText(int index) const {
    return m_loginFailed->count() > index ? m_loginFailed->at(index).at(0).toString() : QString();
}

// Follows the same index rule as failureText and gives an empty map when there is no such success.
QVariantMap CasdoorTest::successRecord(int index) const {
    return m_loginSuccess->count() > index ? m_loginSuccess->at(index).at(0).toMap()
                                           : QVariantMap();
}

}  // namespace coffrel::test
