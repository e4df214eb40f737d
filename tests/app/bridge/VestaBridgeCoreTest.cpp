// VestaBridge over the real core library and the three stand-ins (single sign-on, secrets
// service trusting the sign-on's keys, service), with crash reports going to the collector
// stand-in. After each test the console log, the core log and everything the collector received
// are searched for the tokens the sign-on issued and the data key the secrets service made.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "VestaBridgeTestSupport.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/crash/SentryReporting.h"
#include "tests/common/QtPrint.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace {

using coffrel::test::BridgeFixture;
using coffrel::test::SignalRecorder;
using coffrel::test::ThreeStandins;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VestaBridgeCoreTest : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        standins_ = std::make_unique<ThreeStandins>();
        ASSERT_TRUE(standins_->Start()) << standins_->ErrorString().toStdString();
        const auto alice = standins_->AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
        ASSERT_TRUE(alice.has_value()) << standins_->ErrorString().toStdString();
        user_ = *alice;
    }

    void TearDown() override {
        bridge_.reset();
        if (standins_) {
            checkNoSecretLeft();
        }
        standins_.reset();
        setVestaSyncIntervalForTesting(std::chrono::milliseconds(0));
        setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds(0));
        BridgeFixture::TearDown();
    }

    VestaBridge& makeBridge() {
        bridge_ = std::make_unique<VestaBridge>(metaDbPath(), dataRoot(), standins_->ServiceUrl(),
                                                QString());
        bridge_->initialize();
        return *bridge_;
    }

    void signIn() { bridge_->setCurrentUser(user_.id, user_.name, user_.access_token, QString()); }

    QString coreLogPath() const { return serverRoot() + QStringLiteral("/vesta-core.log"); }

    QString userDbPath() const {
        return dataRoot() + QStringLiteral("/users/") +
               coffrel::test::runBridgeCheck({QStringLiteral("sha256"), user_.id})
                   .toArray()
                   .at(0)
                   .toString() +
               QStringLiteral("/domain.db");
    }

    // The rows of a meta database table, read by Python's sqlite3.
    QJsonArray metaRows(const QString& table) const {
        return coffrel::test::runBridgeCheck({QStringLiteral("rows"), metaDbPath(), table})
            .toArray();
    }

    // The wrapped key of the user's database in the meta database's "meta" table.
    std::optional<QString> wrappedKey() const {
        const QString key = QStringLiteral("domain_db_key_ciphertext:%1:%2:%3")
                                .arg(standins_->ServiceUrl(), user_.id, userDbPath());
        for (const QJsonValue& row : metaRows(QStringLiteral("meta"))) {
            if (row[QStringLiteral("vesta_key")].toString() == key) {
                return row[QStringLiteral("vesta_value")].toString();
            }
        }
        return std::nullopt;
    }

    // The data key behind `wrapped`, unwrapped by the secrets stand-in for the user's token.
    QString unwrap(const QString& wrapped) {
        const auto post = [this](const QString& path, const QJsonObject& body,
                                 const QByteArray& token) {
            QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
            if (!token.isEmpty()) {
                headers.append({"X-Vault-Token", token});
            }
            return QJsonDocument::fromJson(
                       standins_->Secrets()
                           .request("POST", path, QJsonDocument(body).toJson(), headers)
                           .body)
                .object();
        };
        const QJsonObject login =
            post(QStringLiteral("/v1/auth/jwt/login"),
                 {{"role", "kqzjqqk-ngl"}, {"jwt", user_.access_token}}, {})[QStringLiteral("auth")]
                .toObject();
        const QJsonObject decrypted = post(
            QStringLiteral("/v1/transit/decrypt/user-%1")
                .arg(login[QStringLiteral("entity_id")].toString()),
            {{"ciphertext", wrapped}}, login[QStringLiteral("client_token")].toString().toUtf8());
        return decrypted[QStringLiteral("data")][QStringLiteral("plaintext")].toString();
    }

    // No token of the user and no data key in the console log, the core log or anything the
    // collector received (breadcrumbs are sent with an event, so one is sent first).
    void checkNoSecretLeft() {
        QStringList secrets{user_.access_token, user_.id_token};
        secrets.append(dataKeys_);
        secrets.removeAll(QString());
        static_cast<void>(probeBreadcrumbs(QStringLiteral("secrets")));
        const QByteArray console = logs_->contents();
        const QByteArray core = readFile(coreLogPath());
        const QByteArray collected = collectorText();
        EXPECT_FALSE(core.isEmpty());
        EXPECT_FALSE(collected.isEmpty());
        for (const QString& secret : secrets) {
            const QByteArray bytes = secret.toUtf8();
            EXPECT_FALSE(console.contains(bytes)) << "console log";
            EXPECT_FALSE(core.contains(bytes)) << "core log";
            EXPECT_FALSE(collected.contains(bytes)) << "collector";
        }
    }

    std::unique_ptr<ThreeStandins> standins_;
    coffrel::test::StandinUser user_;
    std::unique_ptr<VestaBridge> bridge_;
    QStringList dataKeys_;  // data keys the test learnt, searched for at the end
};

// A token the sign-on issued opens the user's database, encrypted with a key the secrets
// service made; the first synchronisation leaves at once; the core log lies in the per-server
// data root; the server is recorded in the meta database.
TEST_F(VestaBridgeCoreTest, SignInOpensAnEncryptedDatabaseAndSyncsAtOnce) {
    // A tick of the timer cannot be what sends the first synchronisation.
    setVestaSyncIntervalForTesting(std::chrono::minutes(10));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    signIn();
    EXPECT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);

    const QByteArray head = readFile(userDbPath()).left(16);
    ASSERT_EQ(head.size(), 16);
    EXPECT_NE(head, QByteArray("SQLite format 3\0", 16)) << "the user database is encrypted";
    const std::optional<QString> wrapped = wrappedKey();
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_TRUE(wrapped->startsWith(QStringLiteral("vault:v1:")));
    const QString dataKey = unwrap(*wrapped);
    EXPECT_FALSE(dataKey.isEmpty());
    dataKeys_ << dataKey;

    EXPECT_TRUE(coffrel::test::WaitFor(
        [this] {
            for (const QJsonValue& request :
                 standins_->Service().requests(QStringLiteral("/api/domain/syncChanges"))) {
                if (request[QStringLiteral("headers")][QStringLiteral("token")].toString() ==
                    user_.access_token) {
                    return true;
                }
            }
            return false;
        },
        30000))
        << "the first synchronisation reached the service";

    EXPECT_TRUE(QFileInfo(coreLogPath()).isFile());
    EXPECT_GT(QFileInfo(coreLogPath()).size(), 0);

    bool recorded = false;
    for (const QJsonValue& row : metaRows(QStringLiteral("organization"))) {
        if (row[QStringLiteral("server_url")].toString() == standins_->ServiceUrl()) {
            EXPECT_EQ(row[QStringLiteral("info")].toString(), "{}");
            recorded = true;
        }
    }
    EXPECT_TRUE(recorded);
}

// A silent secrets service and a key limit shortened through the bridge's seam: 286 after about
// that limit, and the critical event with its reason.
TEST_F(VestaBridgeCoreTest, SilentSecretsServiceFailsTheOpeningAfterTheLimit) {
    ASSERT_TRUE(standins_->Secrets().script(
        QJsonObject{{QStringLiteral("times"), -1}, {QStringLiteral("delay"), 6.0}}));
    setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds(1500));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    QElapsedTimer clock;
    clock.start();
    signIn();
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 6000) << "the shortened limit, not the service's delay or the default";

    const auto errors = recorder.of(QStringLiteral("coreErrorOccurred"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].args.at(0).value<vesta::Notification>().Code(),
              vesta::Notification::kDomainDbKeyOpenBaoTimeout);
    EXPECT_EQ(recorder.names().mid(1),
              (QStringList{"domainListLoaded", "domainSummaryLoaded", "messageListLoaded"}));
    EXPECT_FALSE(QFileInfo::exists(userDbPath()));

    ASSERT_TRUE(flushSentry(15000));
    const QJsonArray failures = criticalEvents(QStringLiteral("core.initialization_failed"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][QStringLiteral("tags")][QStringLiteral("reason_code")].toString(),
              "kDomainDbKeyOpenBaoTimeout");
    EXPECT_EQ(failures[0][QStringLiteral("extra")][QStringLiteral("vesta_code")].toInt(), 286);
    ASSERT_TRUE(standins_->Secrets().clearScript());
}

// A sign-out that arrives while the session waits for a silent secrets service (default limit,
// 30 s) ends the wait at once and leaves the bridge signed out.
TEST_F(VestaBridgeCoreTest, SignOutInsideTheKeyWaitEndsItAtOnce) {
    ASSERT_TRUE(standins_->Secrets().script(
        QJsonObject{{QStringLiteral("times"), -1}, {QStringLiteral("delay"), 40.0}}));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    QTimer::singleShot(300, &bridge, [&bridge] { bridge.clearCurrentUser(); });
    QElapsedTimer clock;
    clock.start();
    signIn();
    EXPECT_LT(clock.elapsed(), 2000);

    EXPECT_EQ(recorder.names(),
              (QStringList{"domainListLoaded", "domainSummaryLoaded", "messageListLoaded"}));
    EXPECT_FALSE(bridge.findChild<QTimer*>()->isActive());
    EXPECT_FALSE(QFileInfo::exists(userDbPath()));
    // No session: refresh asks the service for nothing.
    ASSERT_TRUE(standins_->Service().clearRequests());
    bridge.refresh();
    QTest::qWait(500);
    EXPECT_TRUE(standins_->Service().requests(QStringLiteral("/api/domain/syncChanges")).isEmpty());
    ASSERT_TRUE(flushSentry(15000));
    EXPECT_TRUE(criticalEvents(QStringLiteral("core.initialization_failed")).isEmpty());
    ASSERT_TRUE(standins_->Secrets().clearScript());
}

}  // namespace
