#pragma once
// Shared pieces of the auth tests: the two stand-ins CasdoorHelper talks to (started once per
// test process, before anything reads the server profile), the fixture every CasdoorHelper
// test starts from, and the Python decoders of auth_check.py.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

#include "app/auth/CasdoorHelper.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

// The single-sign-on stand-in and the service stand-in (which exchanges codes at the former),
// and the "test" profile pointing at them, installed through the profile seam.
struct AuthStandins {
    Standin sso{QStringLiteral("sso")};
    std::unique_ptr<Standin> service;
};

// Starts both stand-ins and installs the profile on the first call; nullptr (after a recorded
// failure) when that was not possible. CasdoorHelper must not be used before this.
AuthStandins* authStandins();
// Stops them; main() calls it before the application object goes.
void releaseAuthStandins();

// Users of the single-sign-on stand-in in every test: "alice" (the one who signs in), "bob",
// "carol" and "dave", all of the organisation kOwner, each with a sentinel e-mail and phone.
inline constexpr char kOwner[] = "org-test";
QJsonObject ssoUser(const QString& name);
QString sentinelEmail(const QString& name);
QString sentinelPhone(const QString& name);

// Runs auth_check.py with `args` and returns its JSON answer (empty after a failure).
QJsonObject runAuthCheck(const QStringList& args);

// Starting point of every CasdoorHelper test: stand-ins with a fresh state and no scripted
// rules or logged requests, the watchdog back at 30 s, logout() called, and spies on every
// signal and on the helper's network replies.
class CasdoorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CasdoorHelper* helper() const { return CasdoorHelper::instance(); }
    Standin& sso() const { return m_standins->sso; }
    Standin& service() const { return *m_standins->service; }

    // An access token (and its ID token) for `user`, minted by the single-sign-on stand-in;
    // a null claim in `claims` removes that claim.
    struct Tokens {
        QString access;
        QString id;
    };
    Tokens mint(const QString& user, const QJsonObject& claims = {});
    // Puts `code` into the service stand-in's "logins" with `login` as the exchange's data.
    void addLogin(const QString& code, const QJsonObject& login);
    // getSigninUrl(), then handleAuthCode(code, <its state>); waits for loginSuccess or
    // loginFailed. Returns false when neither came.
    bool signInWith(const QString& code);
    // A complete sign-in of "alice" with a token that carries every claim; the token.
    QString signInAlice();
    // Waits until `count` replies of the helper's network access manager have finished.
    bool waitForReplies(int count, int timeoutMs = 60000);

    QString failureText(int index = 0) const;
    QVariantMap successRecord(int index = 0) const;

    AuthStandins* m_standins = nullptr;
    std::unique_ptr<QSignalSpy> m_loginSuccess;
    std::unique_ptr<QSignalSpy> m_loginFailed;
    std::unique_ptr<QSignalSpy> m_logoutCompleted;
    std::unique_ptr<QSignalSpy> m_logoutFailed;
    std::unique_ptr<QSignalSpy> m_searchCompleted;
    std::unique_ptr<QSignalSpy> m_searchFailed;
    std::unique_ptr<QSignalSpy> m_replies;
};

}  // namespace coffrel::test
