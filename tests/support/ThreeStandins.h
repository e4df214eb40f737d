#pragma once
// Test helper: the single sign-on, the secrets service and the application server as three
// loopback stand-ins wired the way the real services are, with one signed-in token per user.
//   - The single sign-on starts first; the secrets stand-in trusts its signing keys
//     (--jwks-url <sso>/.well-known/jwks), so a user's access token is that user's secrets JWT
//     and every user gets a transit key of their own.
//   - AddUser creates the user at the single sign-on, has it issue a token
//     (POST /__control/token; its /api/get-user refuses tokens it did not issue) and registers
//     the token with the service (POST /__control/tokens; it accepts only registered tokens).
//   - Constructed with a client id, the service also exchanges sign-in codes at the single sign-on
//     as that client (--sso-url, --sso-client-id), as the demo launcher wires it: a console
//     signing in through the single sign-on's page then gets a token all three accept.
//   - For the object's lifetime the core is pointed at the stand-ins through
//     QX_TEST_SSO_SERVICE_URL and QX_TEST_OPENBAO_SERVICE_URL, and QX_OPENBAO_JWT and
//     CASDOOR_ID_TOKEN are unset (with a shared JWT all users would share one transit key and a
//     two-user test would pass for the wrong reason). The server URL of a session is ServiceUrl().
//
//   coffrel::test::ThreeStandins standins;
//   ASSERT_TRUE(standins.Start()) << standins.ErrorString().toStdString();
//   const auto alice = standins.AddUser("alice", "u-alice");
//   ASSERT_TRUE(alice);
//   context.server_url = standins.ServiceUrl();
//   context.user_id = alice->id;
//   context.access_token = alice->access_token;
//
// Threading: main thread only (the environment is process-wide); needs no event loop. Needs no
// library of ours.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/ScopedEnv.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

struct StandinUser {
    QString name;
    QString id;
    QString access_token;  // the session token: service "token" header, secrets JWT
    QString id_token;
};

class ThreeStandins {
public:
    // codeExchangeClientId: empty, the service exchanges no codes at the single sign-on.
    explicit ThreeStandins(QString codeExchangeClientId = {});
    ~ThreeStandins();  // stops the three, restores the environment
    ThreeStandins(const ThreeStandins&) = delete;
    ThreeStandins& operator=(const ThreeStandins&) = delete;

    // Starts the three in order and sets the environment; false with ErrorString() otherwise.
    bool Start();
    // A user known to the single sign-on with a token it issued, registered with the service.
    std::optional<StandinUser> AddUser(const QString& name, const QString& id);

    Standin& Sso() { return *sso_; }
    Standin& Secrets() { return *secrets_; }
    Standin& Service() { return *service_; }
    QString ServiceUrl() const;
    QString ErrorString() const { return error_; }

private:
    std::unique_ptr<Standin> sso_;
    std::unique_ptr<Standin> secrets_;
    std::unique_ptr<Standin> service_;
    QString codeExchangeClientId_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    QString error_;
};

}  // namespace coffrel::test
