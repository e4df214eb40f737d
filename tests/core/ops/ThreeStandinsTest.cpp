// The three-stand-in fixture: two users with tokens of their own, each accepted by the service
// and by the single sign-on's user look-up, each with a transit key of their own at the secrets
// stand-in, reached through the core's own address and JWT resolution.

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/api/secrets/OpenBaoClient.h"
#include "core/api/secrets/ServiceEndpoints.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {
namespace {

using coffrel::test::Standin;
using coffrel::test::StandinUser;
using coffrel::test::ThreeStandins;
using coffrel::test::WaitFor;

struct SecretsAnswer {
    bool finished = false;
    std::optional<QString> text;  // set on success
    Notification failure;
};

// One EncryptText or DecryptText at the address the core resolves, with the user's JWT as the
// core resolves it.
SecretsAnswer AskSecrets(bool encrypt, const StandinUser& user, const QString& text) {
    // Declared before the client, because the handlers write to it by reference. The client is
    // destroyed first and its connections go with it, so nothing can write to the answer after a
    // wait that timed out.
    SecretsAnswer answer;
    OpenBaoClient client(ResolveOpenBaoServiceUrl());
    QObject::connect(&client, &OpenBaoClient::EncryptTextFinished, &client,
                     [&](const QString& out) { answer.text = out; });
    // Both text signals can share one field, since each call makes only one of the two requests.
    QObject::connect(&client, &OpenBaoClient::DecryptTextFinished, &client,
                     [&](const QString& out) { answer.text = out; });
    QObject::connect(&client, &OpenBaoClient::Failed, &client,
                     [&](const Notification& n) { answer.failure = n; });
    // Kept apart from the text so that the wait also ends when the request fails.
    QObject::connect(&client, &OpenBaoClient::Finished, &client, [&] { answer.finished = true; });
    const QString jwt = ResolveOpenBaoJwt(user.access_token);
    if (encrypt) {
        client.EncryptText(jwt, text);
    } else {
        client.DecryptText(jwt, text);
    }
    // EXPECT is used because ASSERT cannot return from a function with a result. After a timeout
    // the answer comes back without text, and callers that need one stop at their own assertion.
    EXPECT_TRUE(WaitFor([&] { return answer.finished; }, 30000));
    return answer;
}

TEST(ThreeStandinsFixture, TwoUsersWithTokensAndTransitKeysOfTheirOwn) {
    const coffrel::test::ScopedEnv shared_jwt("QX_OPENBAO_JWT",
                                              QByteArrayLiteral("shared-jwt-not-to-be-used"));
    ThreeStandins standins;
    ASSERT_TRUE(standins.Start()) << standins.ErrorString().toStdString();
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QX_OPENBAO_JWT"));
    const auto alice = standins.AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
    const auto bob = standins.AddUser(QStringLiteral("bob"), QStringLiteral("u-bob"));
    ASSERT_TRUE(alice) << standins.ErrorString().toStdString();
    ASSERT_TRUE(bob) << standins.ErrorString().toStdString();
    EXPECT_NE(alice->access_token, bob->access_token);

    for (const StandinUser& user : {*alice, *bob}) {
        SCOPED_TRACE(user.name.toStdString());
        const QList<QPair<QByteArray, QByteArray>> headers = {
            {QByteArrayLiteral("token"), user.access_token.toUtf8()}};
        const Standin::Reply listed = standins.Service().request(
            "POST", QStringLiteral("/api/message/list"), QByteArrayLiteral("{}"),
            {{QByteArrayLiteral("token"), user.access_token.toUtf8()},
             {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
        EXPECT_EQ(listed.status, 200) << listed.body.toStdString();
        // The service reports its own result inside the body, so HTTP 200 alone would not show
        // that the token was accepted.
        EXPECT_EQ(listed.json().toObject().value(QStringLiteral("resultCode")).toInt(), 200);

        const Standin::Reply found = standins.Sso().request(
            "GET", QStringLiteral("/api/get-user?userId=") + user.id, {}, headers);
        EXPECT_EQ(found.status, 200) << found.body.toStdString();
        EXPECT_EQ(found.json().toObject().value(QStringLiteral("status")).toString(), "ok");
    }
    // A token the single sign-on did not issue is refused there.
    const Standin::Reply stranger =
        standins.Sso().request("GET", QStringLiteral("/api/get-user?userId=u-alice"), {},
                               {{QByteArrayLiteral("token"), QByteArrayLiteral("not-issued")}});
    EXPECT_EQ(stranger.status, 401);

    const SecretsAnswer sealed = AskSecrets(true, *alice, QStringLiteral("alice's secret"));
    ASSERT_TRUE(sealed.text) << sealed.failure.DefaultText().toStdString();
    EXPECT_TRUE(sealed.text->startsWith(QStringLiteral("vault:")));
    // Bob asks with his own token for a text encrypted under Alice's key.
    const SecretsAnswer by_bob = AskSecrets(false, *bob, *sealed.text);
    EXPECT_FALSE(by_bob.text);
    // A timeout would leave both the text and the failure empty, so this check requires a refusal
    // that was actually reported.
    EXPECT_NE(by_bob.failure.Code(), Notification::kEmptyNotification);
    // Alice can still decrypt the same text after Bob's attempt, so his failure came from his
    // identity and not from a damaged ciphertext.
    const SecretsAnswer by_alice = AskSecrets(false, *alice, *sealed.text);
    ASSERT_TRUE(by_alice.text) << by_alice.failure.DefaultText().toStdString();
    EXPECT_EQ(*by_alice.text, QStringLiteral("alice's secret"));
}

}  // namespace
}  // namespace vesta::test
