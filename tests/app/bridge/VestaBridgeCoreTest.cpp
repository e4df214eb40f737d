// VestaBridge over the real core library and the three stand-ins (single sign-on, secrets
// service trusting the sign-on's keys, service), with crash reports going to the collector
// stand-in. After each test the console log, the core log and everything the collector received
// are searched for the tokens the sign-on issued and the data key the secrets service made.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "VestaBridgeTestSupport.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/crash/SentryReporting.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/sdk/FileJobTestSeam.h"
#include "tessel/fixed_labels.h"
#include "tests/common/QtPrint.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace {

using coffrel::test::BridgeFixture;
using coffrel::test::SignalRecorder;
using coffrel::test::Standin;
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
        secrets.append(otherSecrets_);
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
    QStringList dataKeys_;      // data keys the test learnt, searched for at the end
    QStringList otherSecrets_;  // tokens of further users, searched for at the end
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

// A sign-out during a file encryption stops the job instead of waiting for its end: the end is
// relayed as a cancellation and logged before clearCurrentUser returns, nothing of the sealed
// file is left (no target, no temporary file), nothing of the job comes later, and the next
// session seals at once. The job is held after its first sealed bytes (the core's test seam, a
// minute at most) so that the sign-out meets it running however fast the machine seals.
TEST_F(VestaBridgeCoreTest, SignOutCancelsARunningEncryptionAndLogsItsEnd) {
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    signIn();
    ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString plainPath = files.filePath(QStringLiteral("plain.bin"));
    {
        QFile out(plainPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < 4; ++i) {
            block.fill(static_cast<char>(i * 13 + 1));
            ASSERT_EQ(out.write(block), block.size());
        }
    }
    const QString publicKey = vesta::crypto::GenerateKeyPair().public_key;
    const QString target = files.filePath(QStringLiteral("plain.bin.sealed"));
    recorder.clear();
    std::optional<vesta::ScopedFileJobHold> held(std::in_place, std::chrono::minutes(1));
    bridge.encryptFile(plainPath, target, publicKey);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] { return recorder.count(QStringLiteral("encryptFileProgress")) > 0; }, 60000));
    ASSERT_EQ(recorder.count(QStringLiteral("encryptFileSucceeded")), 0)
        << "the job ended before the sign-out";

    const qsizetype before = recorder.names().size();
    QElapsedTimer clock;
    clock.start();
    bridge.clearCurrentUser();
    RecordProperty("clearCurrentUserMs", static_cast<int>(clock.elapsed()));
    held.reset();  // the next session's encryption runs as usual

    // Emitted inside clearCurrentUser: the job's end, then the empty lists of the sign-out.
    QStringList names = recorder.names().mid(before);
    names.removeAll(QStringLiteral("encryptFileProgress"));
    EXPECT_EQ(names, (QStringList{"encryptFileCanceled", "domainListLoaded", "domainSummaryLoaded",
                                  "messageListLoaded"}));
    const auto canceled = recorder.of(QStringLiteral("encryptFileCanceled"));
    ASSERT_EQ(canceled.size(), 1u);
    EXPECT_EQ(canceled[0].args, (QList<QVariant>{0u, plainPath, target}));
    EXPECT_TRUE(logs_->contents().contains(
        QStringLiteral("[VestaBridge] corelib CryptoOperationCanceled operationId=0 "
                       "source=\"%1\" target=\"%2\"")
            .arg(plainPath, target)
            .toUtf8()));
    EXPECT_EQ(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("plain.bin")});
    const std::size_t seen = recorder.emissions().size();
    QTest::qWait(300);
    EXPECT_EQ(recorder.emissions().size(), seen) << recorder.names().join(' ').toStdString();

    // The next session's first encryption.
    signIn();
    ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
    const QString small = files.filePath(QStringLiteral("small.bin"));
    {
        QFile out(small);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(5000, 'x'));
    }
    recorder.clear();
    bridge.encryptFile(small, small + QStringLiteral(".sealed"), publicKey);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] {
            return recorder.count(QStringLiteral("encryptFileSucceeded")) +
                       recorder.count(QStringLiteral("encryptFileFailed")) >
                   0;
        },
        60000));
    EXPECT_EQ(recorder.count(QStringLiteral("encryptFileSucceeded")), 1)
        << recorder.names().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(small + QStringLiteral(".sealed")).isFile());
}

// The lines of the core's log that hold `fragment`.
int coreLogLinesWith(const QString& path, const QByteArray& fragment) {
    int count = 0;
    for (const QByteArray& line : readFile(path).split('\n')) {
        count += line.contains(fragment) ? 1 : 0;
    }
    return count;
}

// Each sign-out stops the session's background synchronisation once, and the core's log says so
// once.
TEST_F(VestaBridgeCoreTest, EachSignOutWritesOneStopLineToTheCoreLog) {
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        signIn();
        ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
        ASSERT_TRUE(coffrel::test::WaitFor(
            [&] { return recorder.count(QStringLiteral("dataSynced")) == session; }, 30000));
        bridge.clearCurrentUser();
        EXPECT_EQ(coreLogLinesWith(coreLogPath(), "] core_daemon start "), session);
        EXPECT_EQ(coreLogLinesWith(coreLogPath(), "] core_daemon stop "), session);
    }
}

// With the program's logging rules, a synchronisation that brings nothing (the one every 15 s,
// as a rule) adds no line to the console's log, and none to the core's: its end is a routine line,
// written only when asked for.
TEST_F(VestaBridgeCoreTest, ASynchronisationThatBringsNothingAddsNoLineToEitherLog) {
    setVestaSyncIntervalForTesting(std::chrono::minutes(10));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    signIn();
    ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] { return recorder.count(QStringLiteral("dataSynced")) == 1; }, 30000));
    coffrel::test::Settle();
    QLoggingCategory::setFilterRules(QString());
    const QStringList consoleBefore = logs_->texts();
    const QByteArray coreBefore = readFile(coreLogPath());

    bridge.refresh();
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] { return recorder.count(QStringLiteral("dataSynced")) == 2; }, 30000));
    coffrel::test::Settle();
    const QStringList added = logs_->texts().mid(consoleBefore.size());
    EXPECT_EQ(added, QStringList());
    EXPECT_EQ(readFile(coreLogPath()).mid(coreBefore.size()), QByteArray());
}

// The maps of one key of a list, by that key's value.
QMap<QString, QVariantMap> byCode(const QVariantList& list, const QString& key) {
    QMap<QString, QVariantMap> out;
    for (const QVariant& item : list) {
        out.insert(item.toMap().value(key).toString(), item.toMap());
    }
    return out;
}

// The first synchronisation after the sign-in brings what the service holds for the user (and
// nothing it holds for another user only); both lists are reloaded before dataSynced, and the
// view records match the seed. Times are written in a pinned zone (UTC+8, no summer time).
TEST_F(VestaBridgeCoreTest, FirstSyncBringsTheSeededRecordsIntoTheViews) {
    const coffrel::test::PinnedTimeZone zone;
    const auto bob = standins_->AddUser(QStringLiteral("bob"), QStringLiteral("u-bob"));
    ASSERT_TRUE(bob.has_value()) << standins_->ErrorString().toStdString();
    Standin& service = standins_->Service();
    const auto upsert = [&service](const char* collection, const QJsonArray& records) {
        return service
            .control("POST", QStringLiteral("/__control/records"),
                     QJsonObject{{"collection", collection}, {"upsert", records}})
            .status;
    };
    const QJsonObject alpha{
        {"domainCode", "D-alpha"},
        {"domainName", "alpha"},
        {"domainPubKey", "04aa11"},
        {"domainStatus", 1},
        {"remarks", "alpha data"},
        {"payType", 2},
        {"domainType", 1},
        {"authUserId", user_.id},
        {"createTime", "2023-11-14 22:13:20"},
        {"updateTime", "2023-11-14 22:13:21"},
        {"visibleUsers",
         QJsonArray{QJsonObject{
             {"authUserId", "u-bob"}, {"authUserName", "bob"}, {"userDisplayName", "Bobby"}}}}};
    // Created by someone else and shown to the user by the service alone.
    const QJsonObject beta{{"domainCode", "D-beta"},
                           {"domainName", "beta"},
                           {"domainPubKey", "04bb22"},
                           {"domainStatus", 0},
                           {"payType", 1},
                           {"authUserId", "u-carol"},
                           {"createTime", "2023-11-15 00:00:00"},
                           {"_visibleTo", QJsonArray{user_.id}}};
    const QJsonObject hidden{{"domainCode", "D-hidden"}, {"domainName", "hidden"},
                             {"domainPubKey", "04cc33"}, {"domainStatus", 1},
                             {"authUserId", "u-bob"},    {"_visibleTo", QJsonArray{"u-bob"}}};
    ASSERT_EQ(upsert("domains", {alpha, beta, hidden}), 200);
    ASSERT_EQ(upsert("instances", {QJsonObject{{"instanceCode", "I-1"},
                                               {"domainCode", "D-alpha"},
                                               {"instanceName", "worker"},
                                               {"instanceStatus", 2},
                                               {"authUserId", "u-bob"},
                                               {"volumnSize", 1073741824},
                                               {"createTime", "2023-11-14 22:13:20"}}}),
              200);
    const auto file = [](const char* code, int size, int master) {
        return QJsonObject{{"fileCode", code},
                           {"fileName", QStringLiteral("%1.bin").arg(code)},
                           {"fileHash", QStringLiteral("hash-%1").arg(code)},
                           {"fileSize", size},
                           {"isMaster", master}};
    };
    ASSERT_EQ(
        upsert("applies",
               {QJsonObject{{"applyCode", "R-proc"},
                            {"applyType", 1},
                            {"domainCode", "D-alpha"},
                            {"instanceCode", "I-1"},
                            {"authUserId", "u-bob"},
                            {"applyTime", "2023-11-14 22:13:20"},
                            {"fileList",
                             QJsonArray{file("P-a", 1, 0), file("P-m", 2, 1), file("P-b", 3, 0)}}},
                QJsonObject{{"applyCode", "R-exp"},
                            {"applyType", 2},
                            {"domainCode", "D-alpha"},
                            {"instanceCode", "I-1"},
                            {"authUserId", "u-bob"},
                            {"applyTime", "2023-11-14 22:13:30"},
                            {"applyReason", "  Quarterly filing\nfor the auditors "},
                            {"fileList", QJsonArray{file("E-1", 10, 0), file("E-2", 20, 0)}}}}),
        200);
    ASSERT_EQ(upsert("messages", {QJsonObject{{"messageCode", "M-1"},
                                              {"message", "first"},
                                              {"isRead", 0},
                                              {"createTime", "2023-11-14 22:13:20"},
                                              {"_recipient", user_.id}},
                                  QJsonObject{{"messageCode", "M-2"},
                                              {"message", "second"},
                                              {"isRead", 1},
                                              {"createTime", "2023-11-14 23:13:20"}},
                                  QJsonObject{{"messageCode", "M-bob"},
                                              {"message", "for bob"},
                                              {"isRead", 0},
                                              {"createTime", "2023-11-14 22:13:20"},
                                              {"_recipient", "u-bob"}}}),
              200);
    ASSERT_EQ(service
                  .control("POST", QStringLiteral("/__control/visibility"),
                           QJsonObject{{"domains", "members"}, {"applies", "members"}})
                  .status,
              200);

    setVestaSyncIntervalForTesting(std::chrono::milliseconds(500));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    signIn();
    ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
    // Searched for in the logs at the end, with the user's own.
    otherSecrets_ << bob->access_token << bob->id_token;
    if (const std::optional<QString> wrapped = wrappedKey()) {
        dataKeys_ << unwrap(*wrapped);
    }
    // A synchronisation whose reloaded domain list holds the seeded domains.
    const auto syncedIndex = [&recorder]() -> int {
        const auto& all = recorder.emissions();
        for (std::size_t i = 2; i < all.size(); ++i) {
            if (all[i].name == QStringLiteral("dataSynced") &&
                all[i - 2].args.value(0).toList().size() == 2) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    ASSERT_TRUE(coffrel::test::WaitFor([&] { return syncedIndex() >= 0; }, 30000))
        << recorder.names().join(' ').toStdString();
    const auto& all = recorder.emissions();
    const std::size_t at = static_cast<std::size_t>(syncedIndex());
    ASSERT_EQ(all[at - 2].name, "domainListLoaded");
    ASSERT_EQ(all[at - 1].name, "messageListLoaded");

    const auto domains = byCode(all[at - 2].args.value(0).toList(), QStringLiteral("domainCode"));
    EXPECT_EQ(domains.keys(), (QStringList{"D-alpha", "D-beta"}));
    EXPECT_EQ(all[at - 2].args.value(0).toList().value(0).toMap().value("domainCode").toString(),
              "D-beta");
    const QVariantMap a = domains.value("D-alpha");
    EXPECT_EQ(a.value("name").toString(), "alpha");
    EXPECT_EQ(a.value("pubKey").toString(), "04aa11");
    EXPECT_EQ(a.value("description").toString(), "alpha data");
    EXPECT_EQ(a.value("payer").toString(), QStringLiteral("使用者"));
    EXPECT_EQ(a.value("status").toString(), QStringLiteral("正常"));
    EXPECT_EQ(a.value("isInactive"), QVariant(false));
    EXPECT_EQ(a.value("isArchived"), QVariant(false));
    EXPECT_EQ(a.value("domainType"), QVariant(1u));
    EXPECT_EQ(a.value("creatorUserId").toString(), user_.id);
    // The list's records carry the creator id as the creator's name.
    EXPECT_EQ(a.value("creator").toString(), user_.id);
    EXPECT_EQ(a.value("createdAt").toString(), "2023-11-15T06:13:20");
    EXPECT_EQ(a.value("updatedAt").toString(), "2023-11-15T06:13:21");
    const QVariantMap b = domains.value("D-beta");
    EXPECT_EQ(b.value("payer").toString(), QStringLiteral("创建者"));
    EXPECT_EQ(b.value("status").toString(), QStringLiteral("已关闭"));
    EXPECT_EQ(b.value("isInactive"), QVariant(true));
    EXPECT_EQ(b.value("creator").toString(), "u-carol");

    const QVariantList messages = all[at - 1].args.value(0).toList();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toMap().value("messageCode").toString(), "M-2");
    EXPECT_EQ(messages[0].toMap().value("message").toString(), "second");
    EXPECT_EQ(messages[0].toMap().value("isRead"), QVariant(1u));
    EXPECT_EQ(messages[0].toMap().value("createTime").toString(), "2023-11-15T07:13:20");
    EXPECT_EQ(messages[0].toMap().value("rawTime"), QVariant(quint64(1700003600)));
    EXPECT_EQ(messages[1].toMap().value("messageCode").toString(), "M-1");
    EXPECT_EQ(messages[1].toMap().value("recipient").toString(), user_.id);

    // The summary: the single sign-on names the creator; the visible user as the service sent it.
    bridge.loadDomainSummary(QStringLiteral("D-alpha"));
    const QVariantMap summary =
        recorder.of(QStringLiteral("domainSummaryLoaded")).back().args.value(1).toMap();
    EXPECT_EQ(summary.value("creator").toString(), user_.name);
    EXPECT_EQ(summary.value("creatorUserId").toString(), user_.id);
    EXPECT_EQ(summary.value("visibleUsers").toList(),
              (QVariantList{QVariantMap{{"account", "Bobby"},
                                        {"authUserId", "u-bob"},
                                        {"authUserName", "bob"},
                                        {"displayName", "Bobby"}}}));
    // A creator the single sign-on does not know keeps the id.
    bridge.loadDomainSummary(QStringLiteral("D-beta"));
    EXPECT_EQ(recorder.of(QStringLiteral("domainSummaryLoaded"))
                  .back()
                  .args.value(1)
                  .toMap()
                  .value("creator")
                  .toString(),
              "u-carol");

    bridge.loadInstances(QStringLiteral("D-alpha"));
    const QVariantList instances =
        recorder.of(QStringLiteral("instancesLoaded")).back().args.value(1).toList();
    ASSERT_EQ(instances.size(), 1);
    const QVariantMap worker = instances[0].toMap();
    EXPECT_EQ(worker.value("instanceCode").toString(), "I-1");
    EXPECT_EQ(worker.value("domainCode").toString(), "D-alpha");
    EXPECT_EQ(worker.value("instanceName").toString(), "worker");
    EXPECT_EQ(worker.value("instanceStatus"), QVariant(2u));
    EXPECT_EQ(worker.value("volumnSize"), QVariant(quint64(1073741824)));
    EXPECT_EQ(worker.value("totalRunTime"), QVariant(0));  // not stored
    EXPECT_EQ(worker.value("createdAt").toString(), "2023-11-15T06:13:20");
    EXPECT_EQ(worker.value("creatorUserId").toString(), "u-bob");
    EXPECT_EQ(worker.value("creatorUserName").toString(), "bob");

    bridge.loadAudits(QStringLiteral("D-alpha"), 1);
    const QVariantList processes =
        recorder.of(QStringLiteral("auditsLoaded")).back().args.value(2).toList();
    ASSERT_EQ(processes.size(), 1);
    const QVariantMap request = processes[0].toMap();
    EXPECT_EQ(request.value("applyCode").toString(), "R-proc");
    EXPECT_EQ(request.value("fileCode").toString(), "P-m");
    EXPECT_EQ(request.value("appName").toString(), "P-m.bin");
    EXPECT_EQ(request.value("applicant").toString(), "bob");
    EXPECT_EQ(request.value("instanceName").toString(), "worker");
    EXPECT_EQ(request.value("status").toString(), QStringLiteral("待审核"));
    EXPECT_EQ(request.value("createdAt").toString(), "2023-11-15T06:13:20");
    EXPECT_TRUE(request.contains("reason"));  // none given
    EXPECT_EQ(request.value("reason").toString(), "");
    QStringList files;
    for (const QVariant& process : request.value("processes").toList()) {
        files << process.toMap().value("fileCode").toString();
    }
    files.sort();
    EXPECT_EQ(files, (QStringList{"P-a", "P-b", "P-m"}));

    bridge.loadAudits(QStringLiteral("D-alpha"), 2);
    const QVariantList exports =
        recorder.of(QStringLiteral("auditsLoaded")).back().args.value(2).toList();
    ASSERT_EQ(exports.size(), 2);
    const auto byFile = byCode(exports, QStringLiteral("fileCode"));
    EXPECT_EQ(byFile.keys(), (QStringList{"E-1", "E-2"}));
    EXPECT_EQ(byFile.value("E-2").value("applyCode").toString(), "R-exp");
    EXPECT_EQ(byFile.value("E-2").value("fileSize"), QVariant(quint64(20)));
    EXPECT_EQ(byFile.value("E-2").value("files"), QVariant(QVariantList{"E-2.bin"}));
    EXPECT_EQ(byFile.value("E-2").value("fileHash").toString(), "hash-E-2");
    // The applicant's reason, as the synchronisation stored it (trimmed), on each file's map.
    for (const QString& code : {QStringLiteral("E-1"), QStringLiteral("E-2")}) {
        EXPECT_EQ(byFile.value(code).value("reason").toString(),
                  "Quarterly filing\nfor the auditors");
    }
}

// Runs a Python program of the tree; its exit code (-1: not run) and standard output.
std::pair<int, QByteArray> runPython(const QString& script, const QStringList& args) {
    QProcess process;
    process.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                  QStringList{QStringLiteral(COFFREL_SOURCE_DIR) + script} + args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, {}};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The commands against the real core and the service: a domain created, an export request of
// another user approved with a signature that an independent peer verifies, a message read, a
// file sealed to the domain and opened by the peer with the domain's key, a malformed key onto
// an existing file, and the domain closed twice.
TEST_F(VestaBridgeCoreTest, CommandsReachTheServiceAndTheirResultsComeBack) {
    const auto bob = standins_->AddUser(QStringLiteral("bob"), QStringLiteral("u-bob"));
    ASSERT_TRUE(bob.has_value()) << standins_->ErrorString().toStdString();
    otherSecrets_ << bob->access_token << bob->id_token;
    Standin& service = standins_->Service();
    setVestaSyncIntervalForTesting(std::chrono::milliseconds(500));
    VestaBridge& bridge = makeBridge();
    SignalRecorder recorder(&bridge);
    signIn();
    ASSERT_EQ(recorder.count(QStringLiteral("coreErrorOccurred")), 0);
    const auto waitFor = [&recorder](const QString& signal, int count = 1) {
        return coffrel::test::WaitFor([&] { return recorder.count(signal) >= count; }, 30000);
    };

    // 1. Created with the service's code, the payer mapped.
    bridge.createDomain({{"domainName", " shared "},
                         {"remarks", "for bob"},
                         {"payer", QStringLiteral("使用者 ")},
                         {"visibleUsers", QVariantList{QVariantMap{{"account", "bob"},
                                                                   {"authUserId", "u-bob"},
                                                                   {"authUserName", "bob"}}}}});
    ASSERT_TRUE(waitFor(QStringLiteral("domainCreated")))
        << recorder.names().join(' ').toStdString();
    const QString code =
        recorder.of(QStringLiteral("domainCreated")).back().args.value(1).toString();
    const QJsonArray creations = service.requests(QStringLiteral("/api/domain/create"));
    ASSERT_EQ(creations.size(), 1);
    const QJsonObject sent = creations[0][QStringLiteral("json")].toObject();
    EXPECT_EQ(sent.value("domainName").toString(), "shared");
    EXPECT_EQ(sent.value("payType").toInt(), 2);
    QJsonObject stored;
    for (const QJsonValue& domain : service.state().value(QStringLiteral("domains")).toArray()) {
        if (domain[QStringLiteral("domainCode")].toString() == code) {
            stored = domain.toObject();
        }
    }
    ASSERT_FALSE(stored.isEmpty()) << code.toStdString();
    const QString publicKey = stored.value("domainPubKey").toString();

    // 2. Bob's export request reaches the owner, who approves it with the file's hash.
    const QString fileHash = QString::fromLatin1(
        QCryptographicHash::hash("quarterly.csv", QCryptographicHash::Sha256).toHex());
    const QJsonObject apply{{"applyCode", "R-exp"},
                            {"applyType", 2},
                            {"domainCode", code},
                            {"instanceCode", "I-bob"},
                            {"authUserId", "u-bob"},
                            {"applyTime", "2023-11-14 22:13:20"},
                            {"fileList", QJsonArray{QJsonObject{{"fileCode", "F-1"},
                                                                {"fileName", "quarterly.csv"},
                                                                {"fileHash", fileHash},
                                                                {"fileSize", 13},
                                                                {"isMaster", 0}}}}};
    const QJsonObject message{{"messageCode", "M-1"},
                              {"message", "hello"},
                              {"isRead", 0},
                              {"createTime", "2023-11-14 22:13:20"},
                              {"_recipient", user_.id}};
    ASSERT_EQ(service
                  .control("POST", QStringLiteral("/__control/records"),
                           QJsonObject{{"collection", "applies"}, {"upsert", QJsonArray{apply}}})
                  .status,
              200);
    ASSERT_EQ(service
                  .control("POST", QStringLiteral("/__control/records"),
                           QJsonObject{{"collection", "messages"}, {"upsert", QJsonArray{message}}})
                  .status,
              200);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] {
            bridge.loadAudits(code, 2);
            bridge.loadMessageList();
            return recorder.of(QStringLiteral("auditsLoaded"))
                           .back()
                           .args.value(2)
                           .toList()
                           .size() == 1 &&
                   recorder.of(QStringLiteral("messageListLoaded"))
                           .back()
                           .args.value(0)
                           .toList()
                           .size() == 1;
        },
        30000));
    ASSERT_TRUE(service.clearRequests());
    bridge.auditRequest(
        QStringLiteral(" R-exp "), QStringLiteral("F-1"), true, fileHash,
        {QVariantMap{{"fileCode", "F-1"}, {"fileHash", fileHash}, {"fileName", "quarterly.csv"}}});
    ASSERT_TRUE(waitFor(QStringLiteral("auditRequestSuccess")))
        << recorder.names().join(' ').toStdString();
    EXPECT_EQ(recorder.of(QStringLiteral("auditRequestSuccess")).back().args.mid(1),
              (QList<QVariant>{"R-exp", "F-1"}));
    const QJsonArray decisions = service.requests(QStringLiteral("/api/instanceApply/approve"));
    ASSERT_EQ(decisions.size(), 1);
    const QString signature =
        decisions[0][QStringLiteral("json")][QStringLiteral("approveSign")].toString();
    EXPECT_EQ(runPython(QStringLiteral("/tests/tessel/ecc_message_peer.py"),
                        {QStringLiteral("verify-approve"), publicKey, fileHash, signature})
                  .first,
              0);

    // 3. A message read: its signal, then the reloaded list showing it read.
    recorder.clear();
    bridge.readMessage(QStringLiteral("M-1"));
    ASSERT_TRUE(waitFor(QStringLiteral("messageRead")));
    const QStringList names = recorder.names();
    const qsizetype read = names.indexOf(QStringLiteral("messageRead"));
    ASSERT_EQ(names.value(read + 1), "messageListLoaded");
    const QVariantList list =
        recorder.emissions()[static_cast<std::size_t>(read + 1)].args.value(0).toList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value("isRead"), QVariant(1u));

    // 4. A file sealed to the domain opens with the domain's key, as the secrets service gives it.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString plainPath = files.filePath("plain.bin");
    QByteArray plain;
    for (int i = 0; i < 150000; ++i) {
        plain.append(static_cast<char>(i * 7));
    }
    {
        QFile out(plainPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(plain);
    }
    const QString target = bridge.encryptedTargetFilePath(plainPath, files.filePath("out"));
    EXPECT_EQ(target, files.filePath("out/plain.bin.sealed"));
    recorder.clear();
    bridge.encryptFile(plainPath, target, publicKey);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] {
            return recorder.count(QStringLiteral("encryptFileSucceeded")) +
                       recorder.count(QStringLiteral("encryptFileFailed")) >
                   0;
        },
        30000));
    // The job's own signals, in their order: the timer's synchronisations go on meanwhile, and
    // one that ends during the job adds its reloaded lists and dataSynced anywhere among them.
    std::vector<SignalRecorder::Emission> job;
    QStringList jobNames;
    for (const SignalRecorder::Emission& emission : recorder.emissions()) {
        if (emission.name.startsWith(QStringLiteral("encryptFile"))) {
            job.push_back(emission);
            jobNames << emission.name;
        }
    }
    EXPECT_EQ(jobNames.first(), "encryptFileStarted") << jobNames.join(' ').toStdString();
    EXPECT_GE(jobNames.count(QStringLiteral("encryptFileProgress")), 1);
    ASSERT_EQ(jobNames.last(), "encryptFileSucceeded") << jobNames.join(' ').toStdString();
    EXPECT_EQ(job.back().args, (QList<QVariant>{0u, plainPath, target}));
    const auto [keyCode, keyJson] =
        runPython(QStringLiteral("/tests/core/ops/domain_key_check.py"),
                  {standins_->Secrets().url().toString(), user_.access_token,
                   stored.value("domainPriKey").toString()});
    ASSERT_EQ(keyCode, 0);
    const QString privateKey =
        QJsonDocument::fromJson(keyJson).object().value("private_key").toString();
    ASSERT_FALSE(privateKey.isEmpty());
    otherSecrets_ << privateKey << privateKey.toUpper()
                  << QString::fromLatin1(privateKey.toLatin1().toBase64());
    const QString opened = files.filePath("opened.bin");
    ASSERT_EQ(runPython(QStringLiteral("/tests/tessel/ecc_message_peer.py"),
                        {QStringLiteral("unseal"), privateKey, target, opened,
                         QString::fromLatin1(tessel::labels::message_label),
                         QString::fromLatin1(tessel::labels::derivation_key_label),
                         QString::fromLatin1(tessel::labels::integrity_seed),
                         opened + QStringLiteral(".integrity")})
                  .first,
              0);
    EXPECT_EQ(readFile(opened), plain);

    // 5. A key that is not hexadecimal onto a file that exists: the worker's failure, not success;
    // the file keeps its bytes.
    const QString existing = files.filePath("existing.sealed");
    {
        QFile out(existing);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("keep these bytes");
    }
    recorder.clear();
    bridge.encryptFile(plainPath, existing, QStringLiteral("not-a-hex-key"));
    ASSERT_TRUE(waitFor(QStringLiteral("encryptFileFailed")))
        << recorder.names().join(' ').toStdString();
    EXPECT_EQ(recorder.count(QStringLiteral("encryptFileSucceeded")), 0);
    const auto failed = recorder.of(QStringLiteral("encryptFileFailed")).back();
    EXPECT_EQ(failed.args.value(0), QVariant(1u));
    const auto notification = failed.args.value(3).value<vesta::Notification>();
    EXPECT_EQ(notification.Code(), vesta::Notification::kCryptoEncryptException);
    EXPECT_EQ(notification.Params().value(QStringLiteral("reason")).toString(),
              "invalid hex string");
    EXPECT_EQ(readFile(existing), "keep these bytes");

    // 6. Closed; a second close is refused by the inactive-domain check.
    recorder.clear();
    bridge.closeDomain(code);
    ASSERT_TRUE(waitFor(QStringLiteral("domainClosed")))
        << recorder.names().join(' ').toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("/api/domain/disable")).size(), 1);
    bridge.closeDomain(code);
    const auto refused = recorder.of(QStringLiteral("domainCloseFailed"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].args.value(0), QVariant(0u));
    EXPECT_EQ(refused[0].args.value(2).value<vesta::Notification>().Code(),
              vesta::Notification::kEmptyNotification);
    EXPECT_EQ(service.requests(QStringLiteral("/api/domain/disable")).size(), 1);
}

}  // namespace
