// The secrets-service client against the secrets stand-in: whole chains of every operation, the
// reply and error-text rules, the size limit, the synchronous input checks and the log.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/Notification.h"
#include "core/api/secrets/OpenBaoClient.h"
#include "tests/core/api/secrets/SecretsTestSupport.h"
#include "tests/support/Standin.h"

namespace vesta::test {
namespace {

using coffrel::test::Standin;

// The path of the request that opens each chain. Tests script it to stop a chain at its start, and
// compare it to show that nothing followed.
constexpr char kLogin[] = "/v1/auth/jwt/login";

// What one client emitted, in order: "encrypted", "decrypted", "generated", "key", "failed",
// "finished"; the texts of the result signals in `values`.
struct OpRecord {
    // Results, failures and Finished share this list, which is what makes their order checkable.
    QStringList events;
    // A flat list over all results: a generated data key adds two entries, the key first and its
    // wrapped form second.
    QStringList values;
    std::vector<Notification> failures;
    int finished = 0;

    // The client is also the context object, so the connections end with it. The lambdas keep a
    // pointer to this record, which therefore has to stay alive as long as the client may emit.
    // Signals are delivered directly, so a failure raised inside a call is recorded before that
    // call returns. Attaching a second record to the same client doesn't replace the first.
    void Attach(OpenBaoClient* client) {
        QObject::connect(client, &OpenBaoClient::EncryptTextFinished, client,
                         [this](const QString& c) { Result("encrypted", {c}); });
        QObject::connect(client, &OpenBaoClient::DecryptTextFinished, client,
                         [this](const QString& p) { Result("decrypted", {p}); });
        QObject::connect(client, &OpenBaoClient::DataKeyGenerated, client,
                         [this](const QString& k, const QString& c) {
                             Result("generated", {k, c});
                         });
        QObject::connect(client, &OpenBaoClient::DataKeyDecrypted, client,
                         [this](const QString& k) { Result("key", {k}); });
        QObject::connect(client, &OpenBaoClient::Failed, client, [this](const Notification& n) {
            events << QStringLiteral("failed");
            failures.push_back(n);
        });
        QObject::connect(client, &OpenBaoClient::Finished, client, [this] {
            events << QStringLiteral("finished");
            ++finished;
        });
    }
    void Result(const char* event, const QStringList& texts) {
        events << QString::fromLatin1(event);
        values << texts;
    }
    // Gives -1 when nothing failed, so a comparison with the wanted code fails cleanly instead of
    // reading from an empty vector. Only the first failure counts.
    int FailureCode() const { return failures.empty() ? -1 : failures.front().Code(); }
};

// Waits for Finished, lets late signals show, then checks the signal contract: Finished exactly
// once and last, after exactly one result or exactly one failure.
::testing::AssertionResult EndsOnce(const OpRecord& record, int timeout_ms = 20000) {
    // The default of 20 seconds is just an upper bound; the wait ends with the first Finished.
    if (!WaitFor([&] { return record.finished > 0; }, timeout_ms)) {
        return ::testing::AssertionFailure() << "no Finished within " << timeout_ms << " ms";
    }
    Settle();
    // One Finished, two events and Finished last leave room for a single result or a single
    // failure before it. The record must therefore belong to one operation: with two on the same
    // record this fails.
    if (record.finished != 1 || record.events.size() != 2 ||
        record.events.last() != QStringLiteral("finished")) {
        return ::testing::AssertionFailure()
               << "signals: " << record.events.join(QLatin1Char(',')).toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Service requests only (entries the stand-in adds of its own carry "kind").
QList<QJsonObject> ServiceRequests(Standin& standin) {
    // The order of the log is kept, since the chain tests compare the requests position by
    // position.
    QList<QJsonObject> found;
    for (const QJsonValue& entry : standin.requests()) {
        if (!entry.toObject().contains(QStringLiteral("kind"))) {
            found << entry.toObject();
        }
    }
    return found;
}

// Turns a chain into lines such as "GET /v1/transit/keys/user-e1", so that one comparison covers
// count, order, methods and paths, and a failure prints readably.
QStringList MethodsAndPaths(const QList<QJsonObject>& requests) {
    QStringList lines;
    for (const QJsonObject& r : requests) {
        lines << r.value("method").toString() + QLatin1Char(' ') + r.value("path").toString();
    }
    return lines;
}

// One secrets stand-in per suite; each test starts with no rules and an empty request log.
class SecretsSuite : public coffrel::test::SuiteStandinTest<
                         coffrel::test::NamedStandin<coffrel::test::kSecretsStandin>> {
protected:
    // Lets events left over from this test run out before the next one begins with an empty log.
    void TearDown() override { Settle(); }

    static Standin& Secrets() { return *standin_; }
    static QString BaseUrl() { return Secrets().url().toString(); }

    // A JWT that the stand-in trusts, for subject `sub`.
    static QString Jwt(const QString& sub) {
        // A control call that fails gives an empty string here, not an error, because each step of
        // the JSON look-up falls back to an empty value. Tests give each user a name of their own,
        // so that a key made in one test doesn't shorten the chain in another.
        return Secrets()
            .control("POST", QStringLiteral("/__control/jwt"), QJsonObject{{"sub", sub}})
            .json()
            .toObject()
            .value("jwt")
            .toString();
    }
    static QString EntityOf(const QString& sub) {
        return Secrets()
            .control("GET", QStringLiteral("/__control/entities"))
            .json()
            .toObject()
            .value("entities")
            .toObject()
            .value(sub)
            .toString();
    }

    // Runs `call` on a fresh client over `base_url` and waits for its end.
    static ::testing::AssertionResult Run(OpRecord* record,
                                          const std::function<void(OpenBaoClient&)>& call,
                                          const QString& base_url) {
        OpenBaoClient client(base_url);
        // The record is attached before the call, since a rejected input emits its signals while
        // the call is still running.
        record->Attach(&client);
        call(client);
        // The wait happens while the client is alive; it goes away with this scope, and the record
        // stays with the caller.
        return EndsOnce(*record);
    }
    static ::testing::AssertionResult Run(OpRecord* record,
                                          const std::function<void(OpenBaoClient&)>& call) {
        return Run(record, call, BaseUrl());
    }

    // Scripts a login that hands out entity "e1" and a key look-up that finds its key, so the
    // next request of the chain is the transit call.
    static void ScriptLoginAndKey() {
        // A failing ASSERT in this helper leaves the helper, not the test that called it. The
        // entity "e1" decides the paths that follow: key name "user-e1", looked up below and used
        // again in the transit path.
        ASSERT_TRUE(Secrets().scriptReply(
            QString::fromLatin1(kLogin), 200,
            QJsonObject{
                {"auth", QJsonObject{{"client_token", "s.scripted"}, {"entity_id", "e1"}}}}));
        // A found key means that the client skips the creation, so a test that scripts the transit
        // path knows that it is the third request.
        ASSERT_TRUE(Secrets().scriptReply(QStringLiteral("/v1/transit/keys/user-e1"), 200,
                                          QJsonObject{{"data", QJsonObject{{"name", "user-e1"}}}}));
    }
};

using OpenBaoClientTest = SecretsSuite;

// --- Whole chains against the stand-in ---------------------------------------------------------

TEST_F(OpenBaoClientTest, FirstUseCreatesTheKeyThenEncryptsAndDecryptsBack) {
    const QString jwt = Jwt(QStringLiteral("alice"));
    ASSERT_EQ(jwt.count(QLatin1Char('.')), 2);
    // Characters of two, three and four bytes in UTF-8, so a conversion through Latin-1 anywhere
    // on the way would change the text.
    const QString plaintext = QStringLiteral("domain key \u00e9\u4e2d \U0001F511");

    OpRecord encrypted;
    ASSERT_TRUE(Run(&encrypted, [&](OpenBaoClient& c) { c.EncryptText(jwt, plaintext); }));
    ASSERT_EQ(encrypted.events.first(), QStringLiteral("encrypted"));
    const QString ciphertext = encrypted.values.first();
    EXPECT_TRUE(ciphertext.startsWith(QStringLiteral("vault:v1:")));

    const QString key_path = QStringLiteral("/v1/transit/keys/user-") + EntityOf("alice");
    const QList<QJsonObject> requests = ServiceRequests(Secrets());
    // The full chain on first use: sign in, look up the key, create it because the look-up finds
    // nothing, then encrypt. The key's name is built from the entity, not from the user's name.
    EXPECT_EQ(MethodsAndPaths(requests),
              (QStringList{QStringLiteral("POST /v1/auth/jwt/login"),
                           QStringLiteral("GET ") + key_path, QStringLiteral("POST ") + key_path,
                           QStringLiteral("POST /v1/transit/encrypt/user-") + EntityOf("alice")}));
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].value("json").toObject(),
              (QJsonObject{{"role", "kqzjqqk-ngl"}, {"jwt", jwt}}));
    // There is no token before the sign-in, so none may be sent with it.
    EXPECT_FALSE(requests[0].value("headers").toObject().contains("x-vault-token"));
    QString token;
    // Starts behind the sign-in. After the loop the variable holds the token of the last request,
    // for the comparison with the second operation.
    for (int i = 1; i < 4; ++i) {
        const QJsonObject headers = requests[i].value("headers").toObject();
        EXPECT_TRUE(headers.value("content-type").toString().startsWith("application/json"));
        EXPECT_FALSE(headers.value("x-vault-token").toString().isEmpty()) << i;
        token = headers.value("x-vault-token").toString();
    }
    // The creation sends an empty JSON object, leaving the key's settings to the server.
    EXPECT_EQ(requests[2].value("body").toString(), QStringLiteral("{}"));
    // The transit interface takes base64, made here from the UTF-8 bytes.
    EXPECT_EQ(requests[3].value("json").toObject().value("plaintext").toString(),
              QString::fromLatin1(plaintext.toUtf8().toBase64()));

    // The key exists now: three exchanges, a new login (no cached token), no create.
    ASSERT_TRUE(Secrets().clearRequests());
    OpRecord decrypted;
    ASSERT_TRUE(Run(&decrypted, [&](OpenBaoClient& c) {
        // The blanks and the line break around the ciphertext have to be gone when it is sent, as
        // the comparison with the bare ciphertext below shows.
        c.DecryptText(jwt, QStringLiteral("  ") + ciphertext + QStringLiteral("\n"));
    }));
    EXPECT_EQ(decrypted.events.first(), QStringLiteral("decrypted"));
    EXPECT_EQ(decrypted.values, QStringList{plaintext});
    const QList<QJsonObject> second = ServiceRequests(Secrets());
    EXPECT_EQ(
        MethodsAndPaths(second),
        (QStringList{QStringLiteral("POST /v1/auth/jwt/login"), QStringLiteral("GET ") + key_path,
                     QStringLiteral("POST /v1/transit/decrypt/user-") + EntityOf("alice")}));
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[2].value("json").toObject().value("ciphertext").toString(), ciphertext);
    // A different token shows that the client signed in again instead of keeping the one from the
    // first operation.
    EXPECT_NE(second[1].value("headers").toObject().value("x-vault-token").toString(), token);
}

TEST_F(OpenBaoClientTest, BlankPlaintextIsEncryptedAsOneBlank) {
    const QString jwt = Jwt(QStringLiteral("blank"));
    OpRecord encrypted;
    ASSERT_TRUE(
        Run(&encrypted, [&](OpenBaoClient& c) { c.EncryptText(jwt, QStringLiteral(" ")); }));
    ASSERT_EQ(encrypted.events.first(), QStringLiteral("encrypted"));
    const QJsonArray sent =
        Secrets().requests(QStringLiteral("/v1/transit/encrypt/user-") + EntityOf("blank"));
    ASSERT_EQ(sent.size(), 1);
    // "IA==" is the base64 of a single blank. Plaintext is content and isn't trimmed, unlike the
    // JWT and the ciphertext, so a blank doesn't count as empty.
    EXPECT_EQ(sent[0].toObject().value("json").toObject().value("plaintext").toString(),
              QStringLiteral("IA=="));

    OpRecord decrypted;
    ASSERT_TRUE(
        Run(&decrypted, [&](OpenBaoClient& c) { c.DecryptText(jwt, encrypted.values.first()); }));
    // The blank comes back as it was: the decoded plaintext isn't trimmed either.
    EXPECT_EQ(decrypted.values, QStringList{QStringLiteral(" ")});
}

TEST_F(OpenBaoClientTest, DataKeyIsGeneratedThenUnwrappedToTheSameText) {
    const QString jwt = Jwt(QStringLiteral("bob"));
    OpRecord generated;
    ASSERT_TRUE(Run(&generated, [&](OpenBaoClient& c) { c.GenerateDataKey(jwt); }));
    ASSERT_EQ(generated.events.first(), QStringLiteral("generated"));
    ASSERT_EQ(generated.values.size(), 2);
    const QString key = generated.values[0];
    const QString wrapped = generated.values[1];
    // 32 bytes are a key of 256 bits. The signal carries it as base64 text, so it is decoded here
    // just to measure it.
    EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
    EXPECT_TRUE(wrapped.startsWith(QStringLiteral("vault:")));
    // Key look-up 404, create, then the data key with an empty body (server default size).
    const QStringList paths = MethodsAndPaths(ServiceRequests(Secrets()));
    ASSERT_EQ(paths.size(), 4);
    // The last of four requests, after sign-in, look-up and creation.
    EXPECT_EQ(paths[3],
              QStringLiteral("POST /v1/transit/datakey/plaintext/user-") + EntityOf("bob"));

    OpRecord unwrapped;
    ASSERT_TRUE(Run(&unwrapped, [&](OpenBaoClient& c) { c.DecryptDataKey(jwt, wrapped); }));
    EXPECT_EQ(unwrapped.events.first(), QStringLiteral("key"));
    // Compared as the same base64 text: unwrapping hands the key on in the form in which it was
    // generated.
    EXPECT_EQ(unwrapped.values, QStringList{key});
}

TEST_F(OpenBaoClientTest, AnotherUsersCiphertextFailsWithTheServersReason) {
    OpRecord encrypted;
    // Carol and Dave have different entities, hence different keys. Dave's chain runs to its end,
    // and the decryption itself is what fails.
    ASSERT_TRUE(Run(&encrypted, [&](OpenBaoClient& c) {
        c.EncryptText(Jwt(QStringLiteral("carol")), QStringLiteral("secret"));
    }));
    OpRecord other;
    ASSERT_TRUE(Run(&other, [&](OpenBaoClient& c) {
        c.DecryptText(Jwt(QStringLiteral("dave")), encrypted.values.first());
    }));
    // An ASSERT, because the lines below read the first failure and would be out of range without
    // one.
    ASSERT_EQ(other.FailureCode(), Notification::kOpenBaoHttpErrorWithReason);
    EXPECT_EQ(other.failures[0].Params().value("status_code").toInt(), 400);
    EXPECT_EQ(other.failures[0].Params().value("reason").toString(),
              QStringLiteral("cipher: message authentication failed"));
    EXPECT_EQ(other.failures[0].Type(), Notification::kError);
}

TEST_F(OpenBaoClientTest, ForbiddenLoginEndsTheChain) {
    // The reply carries one error text, which becomes the reason of the notice.
    ASSERT_TRUE(Secrets().scriptReply(QString::fromLatin1(kLogin), 403,
                                      QJsonObject{{"errors", QJsonArray{"permission denied"}}}));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c) { c.GenerateDataKey(Jwt("erin")); }));
    ASSERT_EQ(record.FailureCode(), Notification::kOpenBaoHttpErrorWithReason);
    EXPECT_EQ(record.failures[0].Params().value("status_code").toInt(), 403);
    EXPECT_EQ(record.failures[0].Params().value("reason").toString(),
              QStringLiteral("permission denied"));
    // The refused sign-in is the last request; no look-up follows without a token.
    EXPECT_EQ(ServiceRequests(Secrets()).size(), 1);
}

// A look-up refused with 403 is a failure, not a reason to create the key; a transit call
// refused with 403 ends the chain as well.
TEST_F(OpenBaoClientTest, ForbiddenLookupAndForbiddenTransitFail) {
    const QString jwt = Jwt(QStringLiteral("frank"));
    OpRecord warmup;
    // Makes the key and registers the user, so that the entity is known and its paths can be
    // scripted below.
    ASSERT_TRUE(Run(&warmup, [&](OpenBaoClient& c) { c.EncryptText(jwt, QStringLiteral("x")); }));
    const QString entity = EntityOf(QStringLiteral("frank"));
    ASSERT_FALSE(entity.isEmpty());

    ASSERT_TRUE(Secrets().clearRequests());
    // The list of errors is empty, so there is no reason to report and the code without a reason
    // is expected.
    ASSERT_TRUE(Secrets().scriptReply(QStringLiteral("/v1/transit/keys/user-") + entity, 403,
                                      QJsonObject{{"errors", QJsonArray{}}}));
    OpRecord lookup;
    ASSERT_TRUE(Run(&lookup, [&](OpenBaoClient& c) { c.EncryptText(jwt, QStringLiteral("x")); }));
    EXPECT_EQ(lookup.FailureCode(), Notification::kOpenBaoHttpError);
    EXPECT_EQ(lookup.failures[0].Params().value("status_code").toInt(), 403);
    // The chain ends with the look-up. A POST to the same path would mean that the client took the
    // refusal for a missing key.
    EXPECT_EQ(MethodsAndPaths(ServiceRequests(Secrets())),
              (QStringList{QStringLiteral("POST /v1/auth/jwt/login"),
                           QStringLiteral("GET /v1/transit/keys/user-") + entity}));

    // All four operations, though the two decrypting ones share a path. The lambdas hold the JWT
    // by reference, which works because they don't outlive this test.
    const struct {
        const char* path;
        std::function<void(OpenBaoClient&)> call;
    } transit[] = {
        {"/v1/transit/encrypt/user-", [&](OpenBaoClient& c) { c.EncryptText(jwt, "x"); }},
        {"/v1/transit/decrypt/user-", [&](OpenBaoClient& c) { c.DecryptText(jwt, "vault:v1:x"); }},
        {"/v1/transit/datakey/plaintext/user-", [&](OpenBaoClient& c) { c.GenerateDataKey(jwt); }},
        {"/v1/transit/decrypt/user-",
         [&](OpenBaoClient& c) { c.DecryptDataKey(jwt, "vault:v1:x"); }},
    };
    for (const auto& row : transit) {
        SCOPED_TRACE(row.path);
        // Takes the requests of the previous row out of the log, so that the count at the end
        // holds for this row alone.
        ASSERT_TRUE(Secrets().clearRequests());
        // The text has a line break inside and two at its end. The expected reason shows that just
        // the ends are trimmed.
        ASSERT_TRUE(
            Secrets().scriptReply(QString::fromLatin1(row.path) + entity, 403,
                                  QJsonObject{{"errors", QJsonArray{"1 error occurred:\n\t* "
                                                                    "permission denied\n\n"}}}));
        OpRecord record;
        ASSERT_TRUE(Run(&record, row.call));
        ASSERT_EQ(record.FailureCode(), Notification::kOpenBaoHttpErrorWithReason);
        EXPECT_EQ(record.failures[0].Params().value("reason").toString(),
                  QStringLiteral("1 error occurred:\n\t* permission denied"));
        // Sign-in, look-up and the refused call. The key exists since the warm-up, so no creation
        // comes between them.
        EXPECT_EQ(ServiceRequests(Secrets()).size(), 3);
    }
}

TEST_F(OpenBaoClientTest, LookupNotFoundWithAnyBodyCreatesOnceThenRunsTheTransitCall) {
    const QString jwt = Jwt(QStringLiteral("gina"));
    OpRecord warmup;
    // Makes the user's entity known, which the scripted path needs.
    ASSERT_TRUE(Run(&warmup, [&](OpenBaoClient& c) { c.EncryptText(jwt, QStringLiteral("x")); }));
    const QString entity = EntityOf(QStringLiteral("gina"));
    ASSERT_TRUE(Secrets().clearRequests());
    // The rule is limited to GET because the creation is a POST to the same path and has to go
    // through. The body is HTML to show that a 404 is judged by its status and its body isn't
    // parsed.
    ASSERT_TRUE(Secrets().script(
        QJsonObject{{"path", QStringLiteral("/v1/transit/keys/user-") + entity},
                    {"method", "GET"},
                    {"reply", QJsonObject{{"status", 404}, {"body", "<html>not here</html>"}}}}));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c) { c.GenerateDataKey(jwt); }));
    EXPECT_EQ(record.events.first(), QStringLiteral("generated"));
    const QString key_path = QStringLiteral("/v1/transit/keys/user-") + entity;
    // The creation appears once and is followed by the data key request without a second look-up.
    // The key exists already from the warm-up, and creating it again does no harm to the chain.
    EXPECT_EQ(MethodsAndPaths(ServiceRequests(Secrets())),
              (QStringList{QStringLiteral("POST /v1/auth/jwt/login"),
                           QStringLiteral("GET ") + key_path, QStringLiteral("POST ") + key_path,
                           QStringLiteral("POST /v1/transit/datakey/plaintext/user-") + entity}));
}

// --- Input checks ------------------------------------------------------------------------------

struct InputCase {
    const char* name;
    const char* base_url;
    const char* jwt;
    int operation;  // 0 encrypt, 1 decrypt, 2 generate data key, 3 decrypt data key
    // The plaintext or the ciphertext, depending on the operation; generating a data key has no
    // such input and ignores it.
    const char* text;
    // The expected failure; each row of this table fails.
    Notification::NotificationCode want;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const InputCase& row, std::ostream* os) {
    *os << row.name;
}

class InputChecks : public SecretsSuite, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputChecks, FailBeforeTheCallReturnsAndSendNothing) {
    const InputCase& c = GetParam();
    QString base = QString::fromLatin1(c.base_url);
    // The rows with an empty or blank address have no place for the port, and QString::arg would
    // print a warning for them.
    if (base.contains(QLatin1String("%1"))) {
        base = base.arg(Secrets().port());
    }
    OpenBaoClient client(base);
    OpRecord record;
    // Has to come before the call, since the signals are emitted while it runs.
    record.Attach(&client);
    const QString jwt = QString::fromLatin1(c.jwt);
    const QString text = QString::fromLatin1(c.text);
    switch (c.operation) {
        case 0:
            client.EncryptText(jwt, text);
            break;
        case 1:
            client.DecryptText(jwt, text);
            break;
        case 2:
            client.GenerateDataKey(jwt);
            break;
        default:
            client.DecryptDataKey(jwt, text);
            break;
    }
    // Already there, before any event loop ran.
    EXPECT_EQ(record.events, (QStringList{QStringLiteral("failed"), QStringLiteral("finished")}));
    EXPECT_EQ(record.FailureCode(), c.want);
    // These notices carry no parameters: the code alone says what is wrong.
    EXPECT_TRUE(record.failures.empty() || record.failures[0].Params().isEmpty());
    // After a turn of the event loop there must still be one Finished and no request, so nothing
    // was merely started and reported later.
    Settle();
    EXPECT_EQ(record.finished, 1);
    EXPECT_TRUE(ServiceRequests(Secrets()).isEmpty());
}

// The port is filled in by the test at run time.
constexpr char kUrl[] = "http://127.0.0.1:%1";

// The rows fix the order of the checks: address, then JWT, then text. With everything empty the
// address is reported, and a bad JWT wins over an empty plaintext. " / " counts as empty because
// blanks and the slash are taken off. " a.b.c " is trimmed and accepted, so that row gets as far
// as the plaintext. A ciphertext of blanks is empty; a plaintext of blanks is not, so there is no
// such row here.
const InputCase kInputCases[] = {
    {"empty_url_wins_over_empty_jwt", "", "", 0, "", Notification::kOpenBaoServiceUrlEmpty},
    {"blank_url", " / ", "a.b.c", 2, "", Notification::kOpenBaoServiceUrlEmpty},
    {"empty_jwt", kUrl, "", 0, "x", Notification::kOpenBaoJwtRequired},
    {"blank_jwt", kUrl, " \t ", 3, "c", Notification::kOpenBaoJwtRequired},
    {"jwt_two_parts", kUrl, "a.b", 2, "", Notification::kOpenBaoJwtInvalid},
    {"jwt_four_parts", kUrl, "a.b.c.d", 2, "", Notification::kOpenBaoJwtInvalid},
    {"jwt_one_part", kUrl, "abc", 1, "c", Notification::kOpenBaoJwtInvalid},
    {"jwt_checked_before_plaintext", kUrl, "a.b", 0, "", Notification::kOpenBaoJwtInvalid},
    {"empty_plaintext", kUrl, " a.b.c ", 0, "", Notification::kOpenBaoPlaintextEmpty},
    {"empty_ciphertext", kUrl, "a.b.c", 1, "", Notification::kOpenBaoCiphertextEmpty},
    {"blank_ciphertext", kUrl, "a.b.c", 1, " \n ", Notification::kOpenBaoCiphertextEmpty},
    {"blank_wrapped_key", kUrl, "a.b.c", 3, "  ", Notification::kOpenBaoCiphertextEmpty},
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InputChecks, ::testing::ValuesIn(kInputCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(OpenBaoClientTest, ClientRunsAgainAfterAFailure) {
    OpenBaoClient client(BaseUrl());
    OpRecord first;
    first.Attach(&client);
    client.EncryptText(QStringLiteral("a.b"), QStringLiteral("x"));
    // No wait is needed: the input check fails within the call.
    EXPECT_EQ(first.FailureCode(), Notification::kOpenBaoJwtInvalid);
    OpRecord second;
    // The first record stays connected, so from here on both receive the client's signals.
    // EndsOnce can be used on the second one, which sees a single operation.
    second.Attach(&client);
    client.EncryptText(Jwt(QStringLiteral("hank")), QStringLiteral("x"));
    ASSERT_TRUE(EndsOnce(second));
    EXPECT_EQ(second.events.first(), QStringLiteral("encrypted"));
    EXPECT_EQ(first.finished, 2);  // the first record sees the second operation's Finished too
}

// --- Base URL ----------------------------------------------------------------------------------

TEST_F(OpenBaoClientTest, BaseUrlKeepsItsPathWithoutTrailingSlashesAndLosesItsQuery) {
    // The rule sits under "/bao", so it is hit only if the client keeps the path of its base
    // address. The status 400 then ends the chain after one request.
    ASSERT_TRUE(Secrets().scriptReply(QStringLiteral("/bao/v1/auth/jwt/login"), 400,
                                      QJsonObject{{"errors", QJsonArray{"stop here"}}}));
    OpRecord record;
    // With blanks, slashes and query taken off, the address ends in "/bao", and
    // "/v1/auth/jwt/login" is added to it. A slash left over would give another path and miss the
    // rule.
    ASSERT_TRUE(Run(
        &record, [&](OpenBaoClient& c) { c.GenerateDataKey(QStringLiteral("a.b.c")); },
        QStringLiteral("  ") + BaseUrl() + QStringLiteral("/bao///?x=1  ")));
    EXPECT_EQ(record.failures.at(0).Params().value("reason").toString(),
              QStringLiteral("stop here"));
    const QList<QJsonObject> requests = ServiceRequests(Secrets());
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("path").toString(), QStringLiteral("/bao/v1/auth/jwt/login"));
    EXPECT_TRUE(requests[0].value("query").toString().isEmpty());
}

// --- Reply parsing -----------------------------------------------------------------------------

// Error statuses: the reason is the server's error text when the body has one.
struct ErrorTextCase {
    const char* name;
    int status;
    // Sent as it stands, so it can be broken JSON or nothing at all.
    const char* body;
    Notification::NotificationCode want;
    const char* reason;  // for code 39
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const ErrorTextCase& row, std::ostream* os) {
    *os << row.name;
}

class ErrorText : public SecretsSuite, public ::testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ErrorText, ReasonFromTheBody) {
    const ErrorTextCase& c = GetParam();
    // Scripted on the sign-in, the shortest way to an error reply; the one request at the end
    // confirms that the chain stopped there.
    ASSERT_TRUE(Secrets().script(QJsonObject{
        {"path", kLogin},
        {"reply", QJsonObject{{"status", c.status}, {"body", QString::fromUtf8(c.body)}}}}));
    OpRecord record;
    // Any three parts will do as a JWT: the client checks the form, and the scripted reply doesn't
    // depend on it.
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c2) { c2.GenerateDataKey("a.b.c"); }));
    ASSERT_EQ(record.FailureCode(), c.want);
    EXPECT_EQ(record.failures[0].Params().value("status_code").toInt(), c.status);
    if (c.want == Notification::kOpenBaoHttpErrorWithReason) {
        EXPECT_EQ(record.failures[0].Params().value("reason").toString(),
                  QString::fromUtf8(c.reason));
    } else {
        // The key must be missing altogether, not present with an empty text.
        EXPECT_FALSE(record.failures[0].Params().contains("reason"));
    }
    EXPECT_EQ(ServiceRequests(Secrets()).size(), 1);
}

// "errors" is read before "error", and blank texts don't count. In the first row " first " is
// trimmed, the blank entry and the number 7 are dropped, and the rest is joined to "first;
// second". An object with neither field gives no reason. A body that isn't a filled JSON object,
// such as plain text, an array or "{}", is itself the reason after trimming, unless it is empty.
const ErrorTextCase kErrorTextCases[] = {
    {"errors_array_joined_without_blanks", 400, R"({"errors": [" first ", "  ", "second", 7]})",
     Notification::kOpenBaoHttpErrorWithReason, "first; second"},
    {"empty_errors_array_then_error", 500, R"({"errors": [], "error": " broke "})",
     Notification::kOpenBaoHttpErrorWithReason, "broke"},
    {"errors_as_text", 403, R"({"errors": "  denied  "})",
     Notification::kOpenBaoHttpErrorWithReason, "denied"},
    {"blank_errors_text_then_error", 403, R"({"errors": "  ", "error": "e"})",
     Notification::kOpenBaoHttpErrorWithReason, "e"},
    {"object_without_either", 502, R"({"message": "nope"})", Notification::kOpenBaoHttpError, ""},
    {"blank_texts_only", 400, R"({"errors": [" "], "error": "  "})",
     Notification::kOpenBaoHttpError, ""},
    {"not_json_gives_trimmed_body", 503, "  upstream \u00e9 down \n",
     Notification::kOpenBaoHttpErrorWithReason, "upstream \u00e9 down"},
    {"empty_object_gives_body", 400, " {} ", Notification::kOpenBaoHttpErrorWithReason, "{}"},
    {"array_gives_body", 400, R"(["x"])", Notification::kOpenBaoHttpErrorWithReason, R"(["x"])"},
    {"empty_body", 401, "", Notification::kOpenBaoHttpError, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ErrorText, ::testing::ValuesIn(kErrorTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Login replies: network failures, unusable bodies and missing fields.
struct LoginCase {
    const char* name;
    // Without the path, which the test adds.
    QJsonObject rule;
    Notification::NotificationCode want;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const LoginCase& row, std::ostream* os) {
    *os << row.name;
}

class LoginReply : public SecretsSuite, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginReply, FailsWithItsCode) {
    QJsonObject rule = GetParam().rule;
    // GetParam returns a const reference, so the rule was copied before it is completed here.
    rule.insert("path", kLogin);
    ASSERT_TRUE(Secrets().script(rule));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c) { c.EncryptText("a.b.c", "x"); }));
    EXPECT_EQ(record.FailureCode(), GetParam().want);
    // Looks at each path instead of a count, because Qt may send the sign-in again after a dropped
    // connection. What matters is that nothing past the sign-in was requested.
    for (const QJsonObject& r : ServiceRequests(Secrets())) {
        EXPECT_EQ(r.value("path").toString(), QString::fromLatin1(kLogin));
    }
}

// Takes a JSON value, for replies that are well formed but have the wrong fields.
QJsonObject Reply200(const QJsonValue& json) {
    return QJsonObject{{"reply", QJsonObject{{"status", 200}, {"json", json}}}};
}
// Takes the raw text, for bodies that a JSON value can't express: cut off, blank or empty.
QJsonObject Reply200Body(const char* body) {
    return QJsonObject{{"reply", QJsonObject{{"status", 200}, {"body", body}}}};
}

// An array is valid JSON but not an object, so it gets the same code as broken JSON. A blank body
// counts as an empty object and fails later, on the missing token. The token has to be a text that
// isn't blank: the number 5 isn't converted. The token is looked at before the entity, since the
// blank body lacks both and reports the token.
const LoginCase kLoginCases[] = {
    // Qt resends a request whose connection closed before any reply byte, twice.
    {"dropped_connection", QJsonObject{{"fault", "drop"}, {"times", 3}},
     Notification::kOpenBaoNetworkError},
    {"not_json", QJsonObject{{"fault", "non_json"}}, Notification::kOpenBaoInvalidJson},
    {"json_array", Reply200Body("[]"), Notification::kOpenBaoInvalidJson},
    {"truncated_json", Reply200Body(R"({"auth": {)"), Notification::kOpenBaoInvalidJson},
    {"blank_body_is_empty_object", Reply200Body("  \n "), Notification::kOpenBaoMissingClientToken},
    {"auth_not_object", Reply200(QJsonObject{{"auth", "x"}}),
     Notification::kOpenBaoMissingClientToken},
    {"blank_token",
     Reply200(QJsonObject{{"auth", QJsonObject{{"client_token", " "}, {"entity_id", "e"}}}}),
     Notification::kOpenBaoMissingClientToken},
    {"numeric_token",
     Reply200(QJsonObject{{"auth", QJsonObject{{"client_token", 5}, {"entity_id", "e"}}}}),
     Notification::kOpenBaoMissingClientToken},
    {"no_entity", Reply200(QJsonObject{{"auth", QJsonObject{{"client_token", "t"}}}}),
     Notification::kOpenBaoMissingEntityId},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoginReply, ::testing::ValuesIn(kLoginCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A sign-in reply that announces 100 bytes, sends a whole sign-in object of fewer and closes,
// answered while the long login body is still being sent: Qt's client finishes it as complete,
// and the client's length check ends the chain as a network failure instead of going on.
TEST_F(OpenBaoClientTest, ReplyCutShortWhileTheBodyIsSentIsANetworkError) {
    // The body is 45 bytes of the 100 announced and is complete JSON with a token and an entity.
    // Parsing alone would find nothing wrong with it, which is why the length has to be compared.
    ASSERT_TRUE(Secrets().script(
        QJsonObject{{"path", kLogin},
                    {"fault", "short_body"},
                    {"announce", 100},
                    {"early", true},
                    {"body", R"({"auth":{"client_token":"t","entity_id":"e"}})"}}));
    // Eight mebibytes in the middle part keep the upload going long enough for the reply to
    // overtake it, and the JWT still has its three parts.
    const QString jwt =
        QStringLiteral("a.") + QString(8 * 1024 * 1024, QLatin1Char('b')) + QStringLiteral(".c");
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c) { c.GenerateDataKey(jwt); }));
    EXPECT_EQ(record.FailureCode(), Notification::kOpenBaoNetworkError);
    // A client that accepted the short reply would go on to look up the key "user-e", and that
    // path would show up here.
    for (const QJsonObject& r : ServiceRequests(Secrets())) {
        EXPECT_EQ(r.value("path").toString(), QString::fromLatin1(kLogin));
    }
}

TEST_F(OpenBaoClientTest, NetworkErrorCarriesTheTrimmedReason) {
    // Three drops, one for the first sending and two for Qt's own repeats. With fewer, a repeat
    // would get through and the chain would go on.
    ASSERT_TRUE(Secrets().scriptFault(QString::fromLatin1(kLogin), "drop", {{"times", 3}}));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& c) { c.GenerateDataKey("a.b.c"); }));
    ASSERT_EQ(record.FailureCode(), Notification::kOpenBaoNetworkError);
    const QString reason = record.failures[0].Params().value("reason").toString();
    EXPECT_FALSE(reason.isEmpty());
    // A text that equals its trimmed form has no blanks at its ends, whatever wording Qt chose.
    EXPECT_EQ(reason, reason.trimmed());
}

// A service that accepts the connection and then says nothing, before the headers or in the
// middle of the body, ends the call with the network-error notice once the idle limit passes;
// the failure's log lines carry neither the JWT nor the client token.
TEST_F(OpenBaoClientTest, SilentServiceEndsAtTheIdleLimit) {
    struct Case {
        const char* name;
        bool after_login;  // stall the transit call instead of the sign-in
        QJsonObject rule;
    };
    const Case cases[] = {
        {"no answer to the sign-in", false, QJsonObject{{"delay", 30}}},
        {"headers then nothing", true, QJsonObject{{"fault", "stall"}, {"seconds", 30}}},
    };
    // The limit is static and holds for all clients in the process. The destructor sets it back on
    // each way out, including a failing ASSERT; zero stands for the default, as DefaultAndReset
    // checks.
    struct RestoreLimit {
        ~RestoreLimit() { OpenBaoClient::SetTransferTimeout(std::chrono::milliseconds(0)); }
    } restore;
    OpenBaoClient::SetTransferTimeout(std::chrono::milliseconds(300));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the rule of the previous row, which would otherwise still stall the sign-in.
        ASSERT_TRUE(Secrets().clearScript());
        // The sign-in and the look-up have to succeed for the stall to hit the transit call.
        if (c.after_login) {
            ScriptLoginAndKey();
        }
        QJsonObject rule = c.rule;
        rule.insert("path", c.after_login ? QStringLiteral("/v1/transit/encrypt/user-e1")
                                          : QString::fromLatin1(kLogin));
        ASSERT_TRUE(Secrets().script(rule));
        // One log for each row, so that the lines found below come from this row's operation.
        CapturedLog log;
        const QString jwt = Jwt(QStringLiteral("kim"));
        OpRecord record;
        // The stand-in holds the reply for 30 s; the wait ends well before that.
        ASSERT_TRUE(Run(&record, [&](OpenBaoClient& client) { client.EncryptText(jwt, "x"); }));
        // A reply that breaks off in the body is a network error too, although its headers had
        // arrived.
        ASSERT_EQ(record.FailureCode(), Notification::kOpenBaoNetworkError);
        EXPECT_FALSE(record.failures[0].Params().value("reason").toString().isEmpty());
        const QByteArray text = log.FileText();
        // Proves that the client did write to this log; without it the three checks below would
        // pass on an empty file.
        EXPECT_TRUE(text.contains("openbao request"));
        EXPECT_FALSE(text.contains(jwt.toUtf8()));
        // The part after the second dot is the signature, looked for on its own in case the JWT
        // was logged in pieces.
        EXPECT_FALSE(text.contains(jwt.section(QLatin1Char('.'), 2).toUtf8()));
        // The token that ScriptLoginAndKey hands out.
        EXPECT_FALSE(text.contains("s.scripted"));
        Settle();
    }
}

TEST(OpenBaoTransferTimeout, DefaultAndReset) {
    EXPECT_EQ(OpenBaoClient::TransferTimeout(), OpenBaoClient::kDefaultTransferTimeout);
    EXPECT_EQ(OpenBaoClient::kDefaultTransferTimeout, std::chrono::milliseconds(60000));
    // Zero and negative values mean the default, not an unlimited wait. The list ends with -5, so
    // the default is in force again when the test is over. Writing out the first pair gives the
    // list its type, which the short forms behind it need.
    for (const auto& [set, want] : {std::pair{1, 1}, {250, 250}, {0, 60000}, {-5, 60000}}) {
        OpenBaoClient::SetTransferTimeout(std::chrono::milliseconds(set));
        EXPECT_EQ(OpenBaoClient::TransferTimeout(), std::chrono::milliseconds(want)) << set;
    }
}

// Transit replies: the fields read and what is done with them.
struct TransitCase {
    const char* name;
    int operation;  // as in InputCase
    // Without the path, which follows from the operation.
    QJsonObject rule;
    const char* event;  // result event, or "failed"
    // In the order of the signal's arguments; empty for a failure.
    QStringList values;
    // Read only for rows that end in "failed"; the others fill it with kEmptyNotification.
    Notification::NotificationCode want;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const TransitCase& row, std::ostream* os) {
    *os << row.name;
}

class TransitReply : public SecretsSuite, public ::testing::WithParamInterface<TransitCase> {};

TEST_P(TransitReply, ReadsItsFields) {
    const TransitCase& c = GetParam();
    // Answers the first two requests, so that the row's rule governs the third and last one.
    ScriptLoginAndKey();
    // The index is the operation's number. Number 1 and number 3 have the same path: text and data
    // keys are decrypted at the same place, and the difference lies in what the client does with
    // the plaintext.
    static const char* const kPaths[] = {
        "/v1/transit/encrypt/user-e1", "/v1/transit/decrypt/user-e1",
        "/v1/transit/datakey/plaintext/user-e1", "/v1/transit/decrypt/user-e1"};
    QJsonObject rule = c.rule;
    rule.insert("path", kPaths[c.operation]);
    ASSERT_TRUE(Secrets().script(rule));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& client) {
        switch (c.operation) {
            case 0:
                client.EncryptText("a.b.c", "x");
                break;
            case 1:
                client.DecryptText("a.b.c", "vault:v1:x");
                break;
            case 2:
                client.GenerateDataKey("a.b.c");
                break;
            default:
                client.DecryptDataKey("a.b.c", "vault:v1:x");
                break;
        }
    }));
    EXPECT_EQ(record.events.first(), QString::fromLatin1(c.event));
    if (QString::fromLatin1(c.event) == QStringLiteral("failed")) {
        EXPECT_EQ(record.FailureCode(), c.want);
        // A failed operation hands out nothing, not even the half of a data key that did arrive.
        EXPECT_TRUE(record.values.isEmpty());
    } else {
        EXPECT_EQ(record.values, c.values);
    }
    // The scripted token travelled with the transit call.
    const QJsonArray transit = Secrets().requests(QString::fromLatin1(kPaths[c.operation]));
    // Exactly one: the client doesn't try the transit call again after an unusable reply.
    ASSERT_EQ(transit.size(), 1);
    EXPECT_EQ(transit[0].toObject().value("headers").toObject().value("x-vault-token").toString(),
              QStringLiteral("s.scripted"));
}

// Wraps the fields in "data", where the client looks for them in transit replies.
QJsonObject Data(const QJsonObject& data) {
    return Reply200(QJsonObject{{"data", data}});
}

const TransitCase kTransitCases[] = {
    {"encrypt_trimmed",
     0,
     Data({{"ciphertext", " vault:v1:abc \n"}}),
     "encrypted",
     {"vault:v1:abc"},
     Notification::kEmptyNotification},
    {"encrypt_missing",
     0,
     Data({{"key_version", 1}}),
     "failed",
     {},
     Notification::kOpenBaoMissingCiphertext},
    {"encrypt_blank_body",
     0,
     Reply200Body(" "),
     "failed",
     {},
     Notification::kOpenBaoMissingCiphertext},
    {"encrypt_numeric",
     0,
     Data({{"ciphertext", 12}}),
     "failed",
     {},
     Notification::kOpenBaoMissingCiphertext},
    {"decrypt_decoded",
     1,
     Data({{"plaintext", " aMOp "}}),
     "decrypted",
     {"h\u00e9"},
     Notification::kEmptyNotification},
    {"decrypt_lenient_base64",
     1,
     Data({{"plaintext", "aG\nk"}}),
     "decrypted",
     {"hi"},
     Notification::kEmptyNotification},
    {"decrypt_missing", 1, Data({}), "failed", {}, Notification::kOpenBaoMissingPlaintext},
    {"decrypt_decodes_to_nothing",
     1,
     Data({{"plaintext", "!!!"}}),
     "failed",
     {},
     Notification::kOpenBaoMissingPlaintext},
    {"decrypt_data_not_object",
     1,
     Reply200(QJsonObject{{"data", "aGk="}}),
     "failed",
     {},
     Notification::kOpenBaoMissingPlaintext},
    {"datakey_both",
     2,
     Data({{"plaintext", " a2V5 "}, {"ciphertext", " vault:v1:k "}}),
     "generated",
     {"a2V5", "vault:v1:k"},
     Notification::kEmptyNotification},
    {"datakey_plaintext_checked_first",
     2,
     Data({}),
     "failed",
     {},
     Notification::kOpenBaoMissingDataKeyPlaintext},
    {"datakey_no_ciphertext",
     2,
     Data({{"plaintext", "a2V5"}}),
     "failed",
     {},
     Notification::kOpenBaoMissingDataKeyCiphertext},
    {"datakey_blank_body",
     2,
     Reply200Body(""),
     "failed",
     {},
     Notification::kOpenBaoMissingDataKeyPlaintext},
    {"key_decrypt_not_decoded",
     3,
     Data({{"plaintext", " !!not base64!! "}}),
     "key",
     {"!!not base64!!"},
     Notification::kEmptyNotification},
    {"key_decrypt_missing",
     3,
     Data({{"ciphertext", "x"}}),
     "failed",
     {},
     Notification::kOpenBaoMissingDataKeyPlaintext},
    {"transit_not_json",
     0,
     QJsonObject{{"fault", "non_json"}},
     "failed",
     {},
     Notification::kOpenBaoInvalidJson},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransitReply, ::testing::ValuesIn(kTransitCases),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Size limit --------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    // The length of the whole body after padding, not of the ciphertext in it.
    qint64 size;
    // How the end of the body is marked: by a length, by chunks or by closing the connection.
    const char* framing;
    bool accepted;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const SizeCase& row, std::ostream* os) {
    *os << row.name;
}

class ReplySize : public SecretsSuite, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReplySize, TenMebibytesPassOneByteMoreDoesNot) {
    const SizeCase& c = GetParam();
    ScriptLoginAndKey();
    // Apart from its size the reply is good, so a failure can come from nothing but the limit.
    const QJsonObject reply{
        {"status", 200},
        {"json", QJsonObject{{"data", QJsonObject{{"ciphertext", "vault:v1:big"}}}}},
        {"pad_to", c.size},
        {"framing", c.framing}};
    ASSERT_TRUE(
        Secrets().script(QJsonObject{{"path", "/v1/transit/encrypt/user-e1"}, {"reply", reply}}));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& client) { client.EncryptText("a.b.c", "x"); }));
    if (c.accepted) {
        EXPECT_EQ(record.events.first(), QStringLiteral("encrypted"));
        // At the limit the reply is not just let through but read to its end and parsed.
        EXPECT_EQ(record.values, QStringList{QStringLiteral("vault:v1:big")});
    } else {
        EXPECT_EQ(record.FailureCode(), Notification::kOpenBaoResponseTooLarge);
    }
}

// The limit itself passes and one byte more fails. Chunked replies and replies that end with the
// connection announce no total, so there the bytes received have to be counted.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplySize,
    ::testing::Values(
        SizeCase{"limit_with_length", OpenBaoClient::kMaxResponseBytes, "length", true},
        SizeCase{"over_with_length", OpenBaoClient::kMaxResponseBytes + 1, "length", false},
        SizeCase{"limit_chunked", OpenBaoClient::kMaxResponseBytes, "chunked", true},
        SizeCase{"over_chunked", OpenBaoClient::kMaxResponseBytes + 1, "chunked", false},
        SizeCase{"over_until_close", OpenBaoClient::kMaxResponseBytes + 1, "close", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(OpenBaoClientTest, OversizeErrorReplyIsTooLargeNotHttpError) {
    // The body holds a proper error text and the status is 400, so a client that looked at these
    // first would report an HTTP error with the reason "bad". The size has to be judged before
    // both.
    ASSERT_TRUE(Secrets().script(QJsonObject{
        {"path", kLogin},
        {"reply", QJsonObject{{"status", 400},
                              {"json", QJsonObject{{"errors", QJsonArray{"bad"}}}},
                              {"pad_to", qint64(OpenBaoClient::kMaxResponseBytes + 1)}}}}));
    OpRecord record;
    ASSERT_TRUE(Run(&record, [&](OpenBaoClient& client) { client.GenerateDataKey("a.b.c"); }));
    EXPECT_EQ(record.FailureCode(), Notification::kOpenBaoResponseTooLarge);
}

// A huge reply is given up while it arrives: the client reads far from all of it, whether it
// announces its length or not, and also when it comes from a redirect target, on the same host
// or another (the client follows redirects to other hosts). The general service stand-in has the
// endless-body fault; what the client read is counted on its side, since the stand-in's count of
// what it sent includes what the sockets held.
class OversizeAbort : public ::testing::TestWithParam<const char*> {};

TEST_P(OversizeAbort, StopsReadingEarly) {
    Standin service(QStringLiteral("service"));
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    // Another host, as the active node a standby sends the client to: followed, and capped the
    // same.
    Standin active(QStringLiteral("service"));
    ASSERT_TRUE(active.start()) << active.errorString().toStdString();
    // 134217728 bytes, far more than the limit, so that stopping early differs clearly from
    // reading it all, even with what the sockets hold in between.
    const qint64 size = qint64(128) * 1024 * 1024;
    enum Route { kDirect, kRedirected, kRedirectedToAnotherHost };
    for (const Route route : {kDirect, kRedirected, kRedirectedToAnotherHost}) {
        SCOPED_TRACE(route == kDirect       ? "direct"
                     : route == kRedirected ? "after a redirect"
                                            : "after a redirect to another host");
        // Both are cleared on each route, because the rules and the log of the route before would
        // otherwise mix with the new ones.
        for (Standin* standin : {&service, &active}) {
            ASSERT_TRUE(standin->clearScript());
            ASSERT_TRUE(standin->clearRequests());
        }
        // The server that sends the huge reply; the client itself is always pointed at the first
        // one.
        Standin& flooding = route == kRedirectedToAnotherHost ? active : service;
        const QString flood_path = QString::fromLatin1(route == kDirect ? kLogin : "/v1/moved");
        // The last argument is filled for the redirect within one server. A redirect to the other
        // host needs a rule on the first server, not on the flooding one, and is scripted
        // separately below.
        ASSERT_TRUE(
            ScriptFloodReply(flooding, flood_path, size, GetParam(),
                             route == kRedirected ? QString::fromLatin1(kLogin) : QString()));
        if (route == kRedirectedToAnotherHost) {
            // Status 307 keeps the method and the body, so the sign-in arrives at the other host
            // as the same POST.
            ASSERT_TRUE(service.script(QJsonObject{
                {"path", kLogin},
                {"reply",
                 QJsonObject{
                     {"status", 307},
                     {"headers", QJsonObject{{"Location", active.url(flood_path).toString()}}}}}}));
        }
        // The counter covers the whole process, so it is read just before the client starts and
        // what follows is judged by the difference.
        const qint64 read_before = BytesReadByThisProcess();
        ASSERT_GE(read_before, 0) << "this system does not count the bytes a process reads";
        OpRecord record;
        {
            // The client ends with this block, before the bytes are counted, so nothing it might
            // still read is left out. The record is declared outside because it is read
            // afterwards.
            OpenBaoClient client(service.url().toString());
            record.Attach(&client);
            client.GenerateDataKey(QStringLiteral("a.b.c"));
            ASSERT_TRUE(EndsOnce(record));
        }
        EXPECT_EQ(record.FailureCode(), Notification::kOpenBaoResponseTooLarge);

        // Comparing with a std::string compares the characters; two plain char pointers would be
        // compared by address.
        ExpectFloodCutShort(flooding, flood_path, read_before, size,
                            OpenBaoClient::kMaxResponseBytes, GetParam() == std::string("chunked"));
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, OversizeAbort, ::testing::Values("chunked", "length"),
                         [](const auto& row) { return std::string(row.param); });

// --- Log ---------------------------------------------------------------------------------------

// Every operation, a key creation and a failure, with the log in a file of its own: the file
// shows the requests and replies but none of the secrets that went through them.
TEST_F(OpenBaoClientTest, LogCarriesNoSecret) {
    // Opened before the first operation, so the file covers each of them from its start.
    CapturedLog log;
    const QString jwt = Jwt(QStringLiteral("ivy"));
    const QString plaintext = QStringLiteral("private key of the domain 0123456789abcdef");

    // One record for each operation, since EndsOnce accepts no more than one per record.
    OpRecord encrypted, decrypted, generated, unwrapped, failed;
    ASSERT_TRUE(Run(&encrypted, [&](OpenBaoClient& c) { c.EncryptText(jwt, plaintext); }));
    ASSERT_EQ(encrypted.events.first(), QStringLiteral("encrypted"));
    ASSERT_TRUE(
        Run(&decrypted, [&](OpenBaoClient& c) { c.DecryptText(jwt, encrypted.values[0]); }));
    ASSERT_EQ(decrypted.values, QStringList{plaintext});
    ASSERT_TRUE(Run(&generated, [&](OpenBaoClient& c) { c.GenerateDataKey(jwt); }));
    ASSERT_EQ(generated.events.first(), QStringLiteral("generated"));
    ASSERT_TRUE(
        Run(&unwrapped, [&](OpenBaoClient& c) { c.DecryptDataKey(jwt, generated.values[1]); }));
    ASSERT_EQ(unwrapped.values, QStringList{generated.values[0]});
    ASSERT_TRUE(Run(&failed, [&](OpenBaoClient& c) {
        // Another user's key can't open this ciphertext, so the log also gets an error reply to
        // keep clean.
        c.DecryptText(Jwt(QStringLiteral("other")), encrypted.values[0]);
    }));
    ASSERT_EQ(failed.FailureCode(), Notification::kOpenBaoHttpErrorWithReason);

    // The plaintext is listed in base64 as well, because that is the form in which it travels and
    // could be logged.
    QStringList secrets{jwt,
                        plaintext,
                        QString::fromLatin1(plaintext.toUtf8().toBase64()),
                        generated.values[0],
                        generated.values[1],
                        encrypted.values[0]};
    QStringList tokens;
    // Tokens are known only from the requests that carried them. The sign-ins have none and are
    // passed over, and the requests of one operation repeat theirs, so each token is taken once.
    for (const QJsonObject& r : ServiceRequests(Secrets())) {
        const QString token = r.value("headers").toObject().value("x-vault-token").toString();
        if (!token.isEmpty() && !tokens.contains(token)) {
            tokens << token;
        }
    }
    ASSERT_GE(tokens.size(), 5);  // one sign-in per operation
    secrets << tokens;

    const QByteArray text = log.FileText();
    // These checks come first, since a search for secrets in an empty file would find nothing and
    // prove nothing.
    ASSERT_TRUE(text.contains("openbao request")) << "the log file was not written";
    ASSERT_TRUE(text.contains("openbao response"));
    // Shows that values were replaced and not that the fields were simply left out.
    EXPECT_TRUE(text.contains("<redacted>"));
    for (const QString& secret : secrets) {
        // An empty text is contained in any file, and a very short one could turn up by chance;
        // either would make the search below meaningless.
        ASSERT_GE(secret.size(), 8);
        EXPECT_FALSE(text.contains(secret.toUtf8()))
            << "found in the log: " << secret.toStdString();
    }
    // The JWT's signature alone would do as much harm as the whole token.
    EXPECT_FALSE(text.contains(jwt.section(QLatin1Char('.'), 2).toUtf8()));
}

TEST_F(OpenBaoClientTest, LogRecordsNameEndpointAndBaseUrl) {
    CapturedLog log;
    const QString jwt = Jwt(QStringLiteral("jack"));
    OpRecord record;
    ASSERT_TRUE(
        Run(&record, [&](OpenBaoClient& c) { c.EncryptText(jwt, QStringLiteral("hello")); }));
    const QString entity = EntityOf(QStringLiteral("jack"));
    const QString key_path = QStringLiteral("/v1/transit/keys/user-") + entity;

    const auto requests = log.WithMessage(QStringLiteral("openbao request"));
    // A user seen for the first time, so there are four: sign-in, look-up, creation and
    // encryption. The indexes below follow this order.
    ASSERT_EQ(requests.size(), 4u);
    // The sign-in is logged with its payload and no method, the look-up with its method and no
    // payload. The keys are compared as a list, so their order counts too.
    EXPECT_EQ(requests[0].Keys(), (QStringList{"endpoint", "base_url", "payload"}));
    // The JWT is replaced but its field stays, as does the role, so the line still shows what was
    // sent. QJsonObject sorts its keys, which puts "jwt" first.
    EXPECT_EQ(requests[0].Field("payload").toString(),
              QStringLiteral(R"({"jwt":"<redacted>","role":"kqzjqqk-ngl"})"));
    EXPECT_EQ(requests[1].Keys(), (QStringList{"endpoint", "base_url", "method"}));
    EXPECT_EQ(requests[1].Field("endpoint").toString(), key_path);
    EXPECT_EQ(requests[1].Field("method").toString(), QStringLiteral("GET"));
    EXPECT_EQ(requests[1].Field("base_url").toString(), BaseUrl());
    // The creation's empty object has nothing to hide and is logged as it is.
    EXPECT_EQ(requests[2].Field("payload").toString(), QStringLiteral("{}"));
    EXPECT_EQ(requests[3].Field("payload").toString(),
              QStringLiteral(R"({"plaintext":"<redacted>"})"));

    const auto responses = log.WithMessage(QStringLiteral("openbao response"));
    ASSERT_EQ(responses.size(), 4u);
    // The 404 of the look-up is logged by its status alone, without a body.
    EXPECT_EQ(responses[1].Keys(), (QStringList{"endpoint", "status_code"}));
    EXPECT_EQ(responses[1].Field("status_code").toInt(), 404);
    // The body is logged as text inside the record, so it has to be parsed once more to reach its
    // fields.
    const QJsonObject login =
        QJsonDocument::fromJson(responses[0].Field("body").toString().toUtf8()).object();
    EXPECT_EQ(login.value("auth").toObject().value("client_token").toString(),
              QStringLiteral("<redacted>"));
    // The entity isn't a secret and stays readable; it also appears in the paths of the key.
    EXPECT_EQ(login.value("auth").toObject().value("entity_id").toString(), entity);
    const QJsonObject encrypt =
        QJsonDocument::fromJson(responses[3].Field("body").toString().toUtf8()).object();
    // The ciphertext wraps what was encrypted: kept out like the plaintext.
    EXPECT_EQ(encrypt.value("data").toObject().value("ciphertext").toString(),
              QStringLiteral("<redacted>"));
    // Searches the whole file, so the ciphertext may not turn up in any other record either.
    EXPECT_FALSE(log.FileText().contains(record.values[0].toUtf8()));
}

}  // namespace
}  // namespace vesta::test
