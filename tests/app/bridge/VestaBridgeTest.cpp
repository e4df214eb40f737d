// VestaBridge against the link-seam fake of the core's facade: the user session's life cycle,
// the notices it relays, the core-log sink, and the sign-ins and sign-outs that arrive inside
// Initialize's nested event loop.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "FakeVestaCore.h"
#include "VestaBridgeTestSupport.h"
#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/config/ServerProfile.h"
#include "app/crash/SentryReporting.h"
#include "core/assets/UserAssets.h"
#include "tests/common/QtPrint.h"
#include "tests/support/EventLoopWait.h"

namespace {

using coffrel::test::BridgeFixture;
using coffrel::test::FakeCall;
using coffrel::test::FakeCore;
using coffrel::test::FakeDatabase;
using coffrel::test::FakeInitialize;
using coffrel::test::SignalRecorder;
using vesta::Notification;

// One test passes this address padded with blanks and expects exactly this text in the core call
// and in the log, so it must not itself begin or end with a blank.
const QString kServerUrl = QStringLiteral("http://service.test");
// The log tests search the whole log for this text and also print its length, so it has to be
// distinctive enough not to turn up in a log line by chance.
const QString kToken = QStringLiteral("access-token-of-the-test");

// The lookup is by type alone, so it is only unambiguous while the bridge has a single QTimer
// below it. The first test calls it before initialize, which means the timer has to exist from
// construction on.
QTimer* syncTimer(VestaBridge& bridge) {
    return bridge.findChild<QTimer*>();
}

// The fake's call names from the first one equal to `first` on (all of them when absent).
QStringList callsFrom(const QString& first) {
    // One snapshot serves both the search and the cut, so the position always fits the list it is
    // applied to.
    const QStringList names = FakeCore::callNames();
    const qsizetype at = names.indexOf(first);
    // When the name was never recorded the result is an empty list, so a comparison with a
    // non-empty expected sequence fails instead of matching earlier calls.
    return at < 0 ? QStringList() : names.mid(at);
}

// Names are compared whole, including the session suffix: "SyncData#1" does not count
// "SyncData.start#1", nor the same call on session 2.
int countOf(const QString& name) {
    return static_cast<int>(FakeCore::callNames().count(name));
}

// The first 12 hexadecimal digits of Python's SHA-256 of each text.
QString pythonHash(const QString& text) {
    // The check answers with a JSON array whose first element is the hash. The string is returned
    // uncut; callers that compare it with a log line take left(12) themselves.
    return coffrel::test::runBridgeCheck({QStringLiteral("sha256"), text})
        .toArray()
        .at(0)
        .toString();
}

// The three empty results of a sign-out, in order.
void expectThreeEmptyResults(const std::vector<SignalRecorder::Emission>& emissions) {
    // A failed ASSERT leaves only this helper, not the test that called it. It stands first
    // because the indexing below needs three elements.
    ASSERT_EQ(emissions.size(), 3u);
    EXPECT_EQ(emissions[0].name, "domainListLoaded");
    EXPECT_EQ(emissions[0].args, QList<QVariant>{QVariantList()});
    EXPECT_EQ(emissions[1].name, "domainSummaryLoaded");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The summary signal carries two values, an empty text and an empty map, where the other two
    // signals carry one empty list.
    EXPECT_EQ(emissions[1].args, (QList<QVariant>{QString(), QVariantMap()}));
    EXPECT_EQ(emissions[2].name, "messageListLoaded");
    EXPECT_EQ(emissions[2].args, QList<QVariant>{QVariantList()});
}

// Adds the fake core to the shared fixture. Every test starts with an empty call record and with
// session numbers counting from 1, which is why the expected names can be written out as "#1" and
// "#2".
class VestaBridgeTest : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        FakeCore::reset();
    }
    void TearDown() override {
        // Runs after the test body has returned, so bridges local to the test are already
        // destroyed and faults recorded during their destruction are reported as well.
        EXPECT_TRUE(FakeCore::faults().isEmpty()) << FakeCore::faults().join("; ").toStdString();
        // Both seams are free functions that belong to no bridge, so a value left here would reach
        // the next test. The expected default interval of 15000 ms, for instance, would break if
        // the 60 ms of the tick test stayed in force.
        setVestaSyncIntervalForTesting(std::chrono::milliseconds(0));
        setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds(0));
        BridgeFixture::TearDown();
    }

    // Only constructs the bridge. Tests that need the log sink or the server record call
    // initialize themselves; signing in works without it.
    std::unique_ptr<VestaBridge> makeBridge(const QString& serverUrl = kServerUrl) {
        return std::make_unique<VestaBridge>(metaDbPath(), dataRoot(), serverUrl, QString());
    }

    // Builds <data root>/users/<hash>/domain.db with the hash uncut, unlike the 12 digits used in
    // log lines. The id must be given already trimmed: the sign-in with "  u-1  " is expected to
    // use the folder of "u-1".
    QString userDbPath(const QString& id) const {
        return dataRoot() + QStringLiteral("/users/") +
               coffrel::test::runBridgeCheck({QStringLiteral("sha256"), id})
                   .toArray()
                   .at(0)
                   .toString() +
               QStringLiteral("/domain.db");
    }
};

TEST_F(VestaBridgeTest, InitializeSetsTheCoreLogAndRecordsTheServer) {
    // The folder is removed first so that the later check for its existence proves that the bridge
    // creates it.
    ASSERT_TRUE(QDir(serverRoot()).removeRecursively());
    auto bridge = makeBridge(QStringLiteral("  http://service.test  "));
    // Registered by the constructor, under both names each.
    EXPECT_EQ(QMetaType::fromName("vesta::Notification"), QMetaType::fromType<Notification>());
    EXPECT_EQ(QMetaType::fromName("Notification"), QMetaType::fromType<Notification>());
    // QMetaType finds types by their text, so an alias is only known under its own name once it
    // has been registered; each spelling is therefore checked separately.
    EXPECT_EQ(QMetaType::fromName("quint64"), QMetaType::fromType<quint64>());
    EXPECT_EQ(QMetaType::fromName("uint64_t"), QMetaType::fromType<quint64>());
    // Before any sign-in the timer is configured but idle: it repeats every 15 seconds once a
    // session starts it.
    EXPECT_FALSE(syncTimer(*bridge)->isActive());
    EXPECT_EQ(syncTimer(*bridge)->interval(), 15000);
    EXPECT_FALSE(syncTimer(*bridge)->isSingleShot());

    bridge->initialize();
    const QString logPath = serverRoot() + QStringLiteral("/vesta-core.log");
    // The order matters: the log path and the sink are in place before the first core object is
    // made, so records from that object can reach them. AppAssets is created and destroyed within
    // this one call and does not stay alive with the bridge.
    EXPECT_EQ(FakeCore::callNames(), (QStringList{"SetLoggerFilePath", "SetLoggerSink", "AppAssets",
                                                  "AddTrustedServer", "~AppAssets"}));
    const std::vector<FakeCall> calls = FakeCore::calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].args, QVariantList{logPath});
    // The recorded flag says whether a sink was given; the destructor test sees the same call with
    // false when the sink is taken away.
    EXPECT_EQ(calls[1].args, QVariantList{true});
    EXPECT_EQ(calls[2].args, QVariantList{metaDbPath()});
    EXPECT_EQ(calls[3].args, (QVariantList{kServerUrl, QStringLiteral("{}")}));
    EXPECT_TRUE(QFileInfo(serverRoot()).isDir()) << "the log folder is created";
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] initialize metaDbPath=\"%1\" "
                                          "vestaDataRoot=\"%2\" serverUrl=\"%3\"")
                               .arg(metaDbPath(), dataRoot(), kServerUrl)),
              1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib log file: \"%1\"").arg(logPath)),
              1);

    // A blank server address: the active profile's API address; the data root is cleaned.
    FakeCore::reset();
    // The appended "//./" names the same folder, so the bridge has to reduce it to the plain data
    // root before logging it.
    VestaBridge fallback(metaDbPath(), dataRoot() + QStringLiteral("//./"), QStringLiteral("  "),
                         QString());
    fallback.initialize();
    const std::vector<FakeCall> again = FakeCore::calls();
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[3].args.at(0).toString(),
              QString::fromLatin1(currentServerProfile().apiBaseUrl));
    // Two lines are expected, one from each bridge. The closing quote is part of the pattern, so
    // the second bridge's line matches only if the appended "//./" is gone.
    EXPECT_EQ(logs_->count(QStringLiteral("vestaDataRoot=\"%1\"").arg(dataRoot())), 2);
}

// One sign-in that must be refused, either because no user id is left after trimming or because
// the access token is empty.
struct RefusalCase {
    const char* name;
    QString userId;
    QString accessToken;
    QString hash;  // empty: Python's hash of the trimmed id
};

// A refused sign-in closes the open session and tells the pages as a sign-out does.
TEST_F(VestaBridgeTest, RefusedSignInsBehaveAsSignOut) {
    const RefusalCase cases[] = {
        {"blank_user_id", QStringLiteral(" \t "), kToken, QStringLiteral("<empty>")},
        {"empty_user_id", QString(), kToken, QStringLiteral("<empty>")},
        {"empty_access_token", QStringLiteral(" u-1 "), QString(), QString()},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore::reset();
        // The old capture is dropped explicitly because make_unique would otherwise build the new
        // one while the old one still lives. A fresh capture per row is also what keeps the count
        // at 1: the first two rows log the same line, "<empty>" with the same token length.
        logs_.reset();  // one capture at a time
        logs_ = std::make_unique<coffrel::test::LogCapture>();
        auto bridge = makeBridge();
        // Opens a valid session first, so that the refusal has something to close. The recorder is
        // attached only afterwards and sees nothing but the effects of the refused call.
        bridge->setCurrentUser(QStringLiteral("u-0"), QStringLiteral("Zoe"), kToken, QString());
        ASSERT_EQ(FakeCore::aliveSessions(), 1);
        SignalRecorder recorder(bridge.get());

        bridge->setCurrentUser(c.userId, QStringLiteral("Alice"), c.accessToken, QString());
        // The list ends with the deletion, which also shows that no second session is made for the
        // refused user.
        EXPECT_EQ(callsFrom(QStringLiteral("Shutdown#1")),
                  (QStringList{"Shutdown#1", "~UserAssets#1"}));
        EXPECT_EQ(FakeCore::aliveSessions(), 0);
        expectThreeEmptyResults(recorder.emissions());
        EXPECT_FALSE(syncTimer(*bridge)->isActive());
        // The id is trimmed before hashing, so " u-1 " is logged with the hash of "u-1". An id
        // that is blank after trimming is logged as the placeholder from the table instead.
        const QString hash = c.hash.isEmpty() ? pythonHash(c.userId.trimmed()).left(12) : c.hash;
        EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] setCurrentUser refused userHash=%1 "
                                              "accessTokenLength=%2")
                                   .arg(hash)
                                   .arg(c.accessToken.size())),
                  1);
    }
}

// What the session receives, and what the log shows of it: the user's hash, the tokens' lengths.
TEST_F(VestaBridgeTest, AcceptedSignInHandsTheValuesOnAndLogsOnlyLengths) {
    auto bridge = makeBridge();
    // An access token of blanks is accepted and passed on as it is.
    bridge->setCurrentUser(QStringLiteral("  u-1  "), QStringLiteral("  Alice  "),
                           QStringLiteral("   "), QString());
    const QString dbPath = userDbPath(QStringLiteral("u-1"));
    // Everything the session needs is set before Initialize; the database is looked at only after
    // Initialize has returned, and the first synchronisation comes last.
    EXPECT_EQ(
        FakeCore::callNames(),
        (QStringList{"UserAssets#1", "SetMetaDbPath#1", "SetCurrentUser#1", "Initialize#1",
                     "Initialize.return#1", "GetDomainDb#1", "SyncData#1", "SyncData.start#1"}));
    const std::vector<FakeCall> calls = FakeCore::calls();
    ASSERT_EQ(calls.size(), 8u);
    // A null credential: the session resolves the key itself.
    EXPECT_EQ(calls[0].args, (QVariantList{dbPath, QString(), true}));
    EXPECT_EQ(calls[1].args, QVariantList{metaDbPath()});
    // The id and the name arrive trimmed, while the three blanks of the access token arrive
    // untouched. The server address comes from the constructor, as initialize was not called here.
    EXPECT_EQ(calls[2].args, (QVariantList{QStringLiteral("u-1"), QStringLiteral("Alice"),
                                           kServerUrl, QStringLiteral("   "), QString()}));
    // Only the folder is checked; the fake session is not expected to leave a database file in it.
    EXPECT_TRUE(QFileInfo(QFileInfo(dbPath).absolutePath()).isDir());
    EXPECT_TRUE(syncTimer(*bridge)->isActive());

    // The three blanks of the access token give length 3 and the missing refresh token gives
    // length 0. The user name appears in clear text, the user id only as 12 digits of its hash.
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] setCurrentUser userHash=%1 "
                                          "userName=\"Alice\" domainDbPath=\"%2\" "
                                          "accessTokenLength=3 refreshTokenLength=0")
                               .arg(pythonHash(QStringLiteral("u-1")).left(12), dbPath)),
              1);
    EXPECT_FALSE(logs_->contents().contains("u-1")) << "the user id is logged only as its hash";

    // A real token never reaches the log either.
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken,
                           QStringLiteral("refresh-token-of-the-test"));
    EXPECT_FALSE(logs_->contents().contains(kToken.toUtf8()));
    EXPECT_FALSE(logs_->contents().contains("refresh-token-of-the-test"));
    // The refresh token passed above has 25 characters. Searching for the lengths as well shows
    // that the second sign-in really was logged, so the two absence checks are not passing on a
    // silent log.
    EXPECT_EQ(logs_->count(
                  QStringLiteral("accessTokenLength=%1 refreshTokenLength=25").arg(kToken.size())),
              1);
}

// The same user again: the first session is shut down and gone before the second is made.
TEST_F(VestaBridgeTest, SameUserTwiceReplacesTheSessionFirst) {
    auto bridge = makeBridge();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    // Starting at the first Shutdown cuts off the opening of session 1. From there the complete
    // order is fixed: at no point do two sessions for the same user's database exist together.
    EXPECT_EQ(callsFrom(QStringLiteral("Shutdown#1")),
              (QStringList{"Shutdown#1", "~UserAssets#1", "UserAssets#2", "SetMetaDbPath#2",
                           "SetCurrentUser#2", "Initialize#2", "Initialize.return#2",
                           "GetDomainDb#2", "SyncData#2", "SyncData.start#2"}));
    EXPECT_EQ(FakeCore::aliveSessions(), 1);
    EXPECT_TRUE(syncTimer(*bridge)->isActive());
}

// One scripted opening: what the fake announces during Initialize, which database it offers
// afterwards, and the single error the bridge must report for it.
struct FailureCase {
    const char* name;
    QList<Notification> notices;
    FakeDatabase database;
    Notification expected;
    bool warned;  // a warning came too: only logged
};

// A session that fails to open: reported once with the first error of its opening (or 71),
// logged, sent as a critical event, and gone.
TEST_F(VestaBridgeTest, FailedOpeningsReportTheFirstErrorAndLeaveNoSession) {
    const Notification timeout(Notification::kDomainDbKeyOpenBaoTimeout, Notification::kError);
    const Notification metaFailure(Notification::kDomainDbKeyMetaDbAccessFailed,
                                   Notification::kError, {{"path", "/x/meta.db"}});
    const Notification missingKey(Notification::kDomainDbKeyMissingForEncryptedDb,
                                  Notification::kError, {{"path", "/x/domain.db"}});
    const Notification warning(Notification::kSoketiInsecureConnection, Notification::kWarning);
    // The fake never announces this notice. In the last two rows the bridge itself has to produce
    // it, because the opening brought neither an error nor a ready database.
    const Notification notReady(Notification::kDbNotInitialized, Notification::kError);
    // The first row puts a warning between two errors: the first error is reported, the warning
    // and the second error are not. The second row shows that an error fails the opening even
    // though the database would have been usable.
    const FailureCase cases[] = {
        {"two_errors_the_first_counts",
         {timeout, warning, missingKey},
         FakeDatabase::kNone,
         timeout,
         true},
        {"an_error_beats_a_ready_database",
         {metaFailure},
         FakeDatabase::kReady,
         metaFailure,
         false},
        {"no_notice_database_not_ready", {}, FakeDatabase::kNotReady, notReady, false},
        {"no_notice_no_database", {}, FakeDatabase::kNone, notReady, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore::reset();
        auto bridge = makeBridge();
        SignalRecorder recorder(bridge.get());
        // The script must be set after the reset and before the sign-in. The last value is the
        // length of Initialize's wait in milliseconds; 0 makes the opening fail without waiting.
        FakeCore::scriptInitialize(FakeInitialize{c.notices, c.database, 0});
        bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());

        // Four signals: the one error, followed by the three empty results of a sign-out. A second
        // reported error would raise the count.
        ASSERT_EQ(recorder.emissions().size(), 4u) << recorder.names().join(' ').toStdString();
        EXPECT_EQ(recorder.emissions()[0].name, "coreErrorOccurred");
        const auto reported = recorder.emissions()[0].args.at(0).value<Notification>();
        EXPECT_EQ(reported.Code(), c.expected.Code());
        EXPECT_EQ(reported.Type(), c.expected.Type());
        EXPECT_EQ(reported.Params(), c.expected.Params());
        // Copies everything after the error into a new list, so that the common check sees just
        // the three empty results.
        expectThreeEmptyResults({recorder.emissions().begin() + 1, recorder.emissions().end()});

        EXPECT_EQ(FakeCore::aliveSessions(), 0);
        // The database is looked at only when no notice came.
        const QStringList closing =
            c.notices.isEmpty()
                ? QStringList{"Initialize.return#1", "GetDomainDb#1", "Shutdown#1", "~UserAssets#1"}
                : QStringList{"Initialize.return#1", "Shutdown#1", "~UserAssets#1"};
        EXPECT_EQ(callsFrom(QStringLiteral("Initialize.return#1")), closing);
        EXPECT_FALSE(syncTimer(*bridge)->isActive());
        // The failed session is gone, so a refresh has nothing to synchronise and must not reach
        // the core.
        bridge->refresh();
        EXPECT_EQ(countOf(QStringLiteral("SyncData#1")), 0);
        EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib UserAssets initialization "
                                              "failed code=%1 type=0")
                                   .arg(c.expected.Code())),
                  1);
        // The warning was only logged; the later error only logged, not reported.
        EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib WarningOccurred code=18 ")),
                  c.warned ? 1 : 0);
        // Renewed for each row because the last two rows both log code 71; with a shared capture
        // the second of them would count 2 lines instead of 1.
        logs_.reset();  // one capture at a time
        logs_ = std::make_unique<coffrel::test::LogCapture>();
    }

    // One critical event per reason; 71's carries its code and English text.
    ASSERT_TRUE(flushSentry(15000));
    // Read only after the flush, since an event still waiting to be sent would be missing from the
    // list.
    const QJsonArray failures = criticalEvents(QStringLiteral("core.initialization_failed"));
    QStringList reasons;
    for (const QJsonValue& event : failures) {
        reasons << event[QStringLiteral("tags")][QStringLiteral("reason_code")].toString();
        const QJsonObject extra = event[QStringLiteral("extra")].toObject();
        // The checks inside these branches cannot be skipped unnoticed: the comparison of the
        // reasons at the end requires both names to be present.
        if (reasons.last() == QStringLiteral("kDbNotInitialized")) {
            EXPECT_EQ(extra,
                      (QJsonObject{{"vesta_code", 71}, {"message", "Database not initialized."}}));
        }
        if (reasons.last() == QStringLiteral("kDomainDbKeyMetaDbAccessFailed")) {
            EXPECT_EQ(extra, (QJsonObject{{"vesta_code", 288},
                                          {"path", "/x/meta.db"},
                                          {"message", metaFailure.DefaultText()}}));
        }
    }
    // Sorting makes the comparison independent of the order in which the events arrived.
    reasons.sort();
    // Four openings failed, but two of them for kDbNotInitialized, and that reason is expected
    // once. A repeated reason thus sends no second event, even though each row uses a new bridge.
    EXPECT_EQ(reasons, (QStringList{"kDbNotInitialized", "kDomainDbKeyMetaDbAccessFailed",
                                    "kDomainDbKeyOpenBaoTimeout"}));
}

// After the opening, warnings and errors of the session are logged (line and breadcrumb) and
// change nothing.
TEST_F(VestaBridgeTest, NoticesAfterTheOpeningAreOnlyLogged) {
    auto bridge = makeBridge();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    SignalRecorder recorder(bridge.get());
    // The recorder is attached after the sign-in, so it would show only what the notices below
    // cause. The fake hands out the live session so that the test can emit its signals directly.
    vesta::UserAssets* session = FakeCore::session(1);
    ASSERT_NE(session, nullptr);
    emit session->WarningOccurred(
        Notification(Notification::kSoketiInsecureConnection, Notification::kWarning));
    emit session->ErrorOccurred(Notification(Notification::kHttpResponseError, Notification::kError,
                                             {{"status_code", 503}}));

    EXPECT_TRUE(recorder.emissions().empty()) << recorder.names().join(' ').toStdString();
    EXPECT_EQ(FakeCore::aliveSessions(), 1);
    EXPECT_TRUE(syncTimer(*bridge)->isActive());
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] corelib WarningOccurred code=18 type=1 localized=\"Soketi "
                  "warning: insecure WebSocket connection.\" default=\"Soketi warning: insecure "
                  "WebSocket connection.\" params={}")),
              1);
    // The status code is filled into both texts from the notice's parameters, and the parameters
    // are logged once more on their own.
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] corelib ErrorOccurred code=1 type=0 localized=\"HTTP repsonse "
                  "get error code 503\" default=\"HTTP repsonse get error code 503\" "
                  "params={status_code=503}")),
              1);
    // Notices relayed by the bridge go under "vesta"; records from the core-log sink go under
    // "vesta.core" and are not counted here.
    const QJsonArray crumbs = ofCategory(probeBreadcrumbs(QStringLiteral("notices")), "vesta");
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_EQ(crumbs[0][QStringLiteral("level")].toString(), "warning");
    EXPECT_EQ(crumbs[0][QStringLiteral("message")].toString(),
              "corelib WarningOccurred: Soketi warning: insecure WebSocket connection.");
    EXPECT_EQ(crumbs[1][QStringLiteral("level")].toString(), "error");
    // The code is not part of the breadcrumb's message. It is added to the data as vesta_code,
    // next to the notice's own parameters.
    EXPECT_EQ(crumbs[1][QStringLiteral("data")].toObject(),
              (QJsonObject{{"status_code", 503}, {"vesta_code", 1}}));
}

// The first synchronisation leaves before setCurrentUser returns; then one per tick.
TEST_F(VestaBridgeTest, OpeningSyncsAtOnceThenOnEveryTick) {
    // Set before the bridge is made, because its timer already has an interval once it is
    // constructed.
    setVestaSyncIntervalForTesting(std::chrono::milliseconds(60));
    auto bridge = makeBridge();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    const QStringList names = FakeCore::callNames();
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.mid(names.size() - 2), (QStringList{"SyncData#1", "SyncData.start#1"}))
        << "the handle is dropped at once";
    EXPECT_TRUE(syncTimer(*bridge)->isActive());
    EXPECT_EQ(syncTimer(*bridge)->interval(), 60);

    // One start comes from the opening, so reaching three needs at least two ticks and shows that
    // the timer repeats.
    EXPECT_TRUE(coffrel::test::WaitFor(
        [] { return countOf(QStringLiteral("SyncData.start#1")) >= 3; }, 10000));
    const int ticked = countOf(QStringLiteral("SyncData.start#1"));
    bridge->refresh();
    // The count is read straight after refresh, without waiting, so the synchronisation must have
    // started before refresh returns.
    EXPECT_GE(countOf(QStringLiteral("SyncData.start#1")), ticked + 1);

    bridge->clearCurrentUser();
    EXPECT_FALSE(syncTimer(*bridge)->isActive());
    const int stopped = countOf(QStringLiteral("SyncData.start#1"));
    // 300 ms would hold about five ticks of 60 ms, enough for a timer that was still running to
    // show itself.
    QTest::qWait(300);
    EXPECT_EQ(countOf(QStringLiteral("SyncData.start#1")), stopped);
    // Without a session an explicit refresh is ignored as well, not just the timer's.
    bridge->refresh();
    EXPECT_EQ(countOf(QStringLiteral("SyncData.start#1")), stopped);
}

TEST_F(VestaBridgeTest, SignOutWithoutASessionStillEmitsTheThreeEmptyResults) {
    auto bridge = makeBridge();
    SignalRecorder recorder(bridge.get());
    // There is nothing to close, so the core must not be called at all, yet the pages still get
    // the empty results that clear what they show.
    bridge->clearCurrentUser();
    expectThreeEmptyResults(recorder.emissions());
    EXPECT_TRUE(FakeCore::callNames().isEmpty());
}

// The sink goes first, so that the session's shutdown records are no breadcrumbs; nothing is
// emitted.
TEST_F(VestaBridgeTest, DestructorRemovesTheSinkBeforeTheShutdownAndEmitsNothing) {
    auto bridge = makeBridge();
    // Needed here because initialize installs the sink whose removal is checked below; a sign-in
    // alone does not.
    bridge->initialize();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    SignalRecorder recorder(bridge.get());
    // Remembers where the destructor's calls begin. Exactly three may follow: removing the sink,
    // shutting the session down and deleting it.
    const std::size_t before = FakeCore::calls().size();
    // The recorder outlives the bridge it was attached to; afterwards only the signals it has
    // already collected are read.
    bridge.reset();
    const std::vector<FakeCall> calls = FakeCore::calls();
    ASSERT_EQ(calls.size(), before + 3);
    EXPECT_EQ(calls[before].name, "SetLoggerSink");
    EXPECT_EQ(calls[before].args, QVariantList{false});
    EXPECT_EQ(FakeCore::callNames().mid(static_cast<qsizetype>(before) + 1),
              (QStringList{"Shutdown#1", "~UserAssets#1"}));
    EXPECT_FALSE(static_cast<bool>(FakeCore::sink()));
    EXPECT_TRUE(recorder.emissions().empty());
}

// One record handed to the sink and the breadcrumb expected from it. When breadcrumb is false the
// row is left out of the comparison, so its level and data are not looked at.
struct SinkCase {
    const char* name;
    vesta::detail::LogSeverity severity;
    QString message;
    vesta::LogFields fields;
    bool breadcrumb;
    QString level;
    QJsonObject data;
};

// The core-log sink as one table: which records become breadcrumbs of "vesta.core", at which
// level, with which data; a record from another thread too.
TEST_F(VestaBridgeTest, CoreLogSinkTurnsRecordsIntoBreadcrumbs) {
    using Severity = vesta::detail::LogSeverity;
    auto bridge = makeBridge();
    bridge->initialize();
    // Calls go straight into the function the bridge installed, without passing through a core
    // logger.
    const vesta::detail::LogSink sink = FakeCore::sink();
    ASSERT_TRUE(static_cast<bool>(sink));
    // Only "notify.error" is held back; "Notify.x" gets through, so the match is case-sensitive. A
    // severity outside the known values, here 7, is treated as info. When a key occurs twice the
    // last value wins: "first" is replaced by "second", while "other" keeps its 2.
    const SinkCase cases[] = {
        {"notify_record",
         Severity::kError,
         QStringLiteral("notify.error"),
         {{QStringLiteral("code"), 5}},
         false,
         {},
         {}},
        {"notify_in_another_case",
         Severity::kInfo,
         QStringLiteral("Notify.x"),
         {},
         true,
         QStringLiteral("info"),
         {}},
        {"debug",
         Severity::kDebug,
         QStringLiteral("sink debug"),
         {{QStringLiteral("k"), QStringLiteral("v")}},
         true,
         QStringLiteral("debug"),
         QJsonObject{{"k", "v"}}},
        {"info",
         Severity::kInfo,
         QStringLiteral("sink info"),
         {{QStringLiteral("n"), 7}},
         true,
         QStringLiteral("info"),
         QJsonObject{{"n", 7}}},
        {"warning",
         Severity::kWarning,
         QStringLiteral("sink warning"),
         {},
         true,
         QStringLiteral("warning"),
         {}},
        {"error",
         Severity::kError,
         QStringLiteral("sink error"),
         {},
         true,
         QStringLiteral("error"),
         {}},
        {"severity_out_of_range",
         static_cast<Severity>(7),
         QStringLiteral("sink seven"),
         {},
         true,
         QStringLiteral("info"),
         {}},
        {"repeated_key",
         Severity::kInfo,
         QStringLiteral("sink repeated"),
         {{QStringLiteral("k"), QStringLiteral("first")},
          {QStringLiteral("other"), 2},
          {QStringLiteral("k"), QStringLiteral("second")}},
         true,
         QStringLiteral("info"),
         QJsonObject{{"k", "second"}, {"other", 2}}},
    };
    for (const SinkCase& c : cases) {
        sink(c.severity, c.message, c.fields);
    }
    // The join makes sure the worker's record is complete before the breadcrumbs are read, and
    // keeps the captured sink valid for the whole life of the thread.
    std::thread([&sink] {
        sink(Severity::kWarning, QStringLiteral("sink from a worker"),
             {{QStringLiteral("thread"), QStringLiteral("worker")}});
    }).join();

    const QJsonArray all = probeBreadcrumbs(QStringLiteral("sink"));
    const QJsonArray crumbs = ofCategory(all, QStringLiteral("vesta.core"));
    // Holds pointers into the table above, which stays in place until the test ends.
    std::vector<const SinkCase*> expected;
    for (const SinkCase& c : cases) {
        if (c.breadcrumb) {
            expected.push_back(&c);
        }
    }
    // Seven of the eight rows become breadcrumbs, and the worker's record makes eight. The exact
    // size also guards the indexing in the loop.
    ASSERT_EQ(crumbs.size(), static_cast<qsizetype>(expected.size()) + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]->name);
        const QJsonValue crumb = crumbs[static_cast<qsizetype>(i)];
        EXPECT_EQ(crumb[QStringLiteral("message")].toString(), expected[i]->message);
        EXPECT_EQ(crumb[QStringLiteral("level")].toString(), expected[i]->level);
        EXPECT_EQ(crumb[QStringLiteral("data")].toObject(), expected[i]->data);
    }
    // The worker ran after all the rows, so its breadcrumb has to be the last one.
    const QJsonValue worker = crumbs.last();
    EXPECT_EQ(worker[QStringLiteral("message")].toString(), "sink from a worker");
    EXPECT_EQ(worker[QStringLiteral("level")].toString(), "warning");
    EXPECT_EQ(worker[QStringLiteral("data")].toObject(), (QJsonObject{{"thread", "worker"}}));
    // Goes through every category, not just "vesta.core", so the held-back record would be noticed
    // wherever it was filed.
    for (const QJsonValue& crumb : all) {
        EXPECT_NE(crumb[QStringLiteral("message")].toString(), "notify.error");
    }
}

// --- Sign-ins and sign-outs that arrive while Initialize waits in its nested event loop ------

// Initialize's wait stands for a silent secrets service: 20 s unless a Shutdown ends it.
const FakeInitialize kLongWait{{}, FakeDatabase::kReady, 20000};

TEST_F(VestaBridgeTest, SignOutInsideTheKeyWaitIsCarriedOutWhenInitializeReturned) {
    auto bridge = makeBridge();
    SignalRecorder recorder(bridge.get());
    FakeCore::scriptInitialize(kLongWait);
    // The callback can only run inside Initialize's nested event loop: the sign-in below blocks
    // this thread, and the 50 ms end long before the 20 s wait does.
    QTimer::singleShot(50, bridge.get(), [&] { bridge->clearCurrentUser(); });
    QElapsedTimer clock;
    clock.start();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    // The limit is half of the scripted 20 s, so staying below it shows that the wait was cut
    // short, with ample room for a slow machine.
    EXPECT_LT(clock.elapsed(), 10000) << "the Shutdown ended the wait";

    // Shut down at once inside the wait; deleted only after Initialize had returned; the frame
    // that waited went no further with its session.
    EXPECT_EQ(callsFrom(QStringLiteral("Initialize#1")),
              (QStringList{"Initialize#1", "Shutdown#1", "Initialize.return#1", "Shutdown#1",
                           "~UserAssets#1"}));
    // The recorded reason tells a wait ended by Shutdown from one that ran out. The sequence
    // compared above already requires the return to be there, so this loop cannot pass by finding
    // nothing.
    const std::vector<FakeCall> calls = FakeCore::calls();
    for (const FakeCall& call : calls) {
        if (call.name == "Initialize.return") {
            EXPECT_EQ(call.args, QVariantList{QStringLiteral("shut down")});
        }
    }
    EXPECT_EQ(FakeCore::aliveSessions(), 0);
    // Shutdown is called twice on this session, but the pages are told only once, and no error
    // signal is mixed in.
    expectThreeEmptyResults(recorder.emissions());
    EXPECT_FALSE(syncTimer(*bridge)->isActive());
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] clearCurrentUser deferred until the "
                                          "waiting session call returns")),
              1);
    // Flushing first gives the empty list its meaning: a critical event still waiting to be sent
    // would otherwise go unseen.
    ASSERT_TRUE(flushSentry(15000));
    EXPECT_TRUE(criticalEvents(QStringLiteral("core.initialization_failed")).isEmpty())
        << "a sign-out is no failed opening";
}

struct DeferredCase {
    const char* name;
    QStringList requests;  // "in:<user id>" or "out", all posted into the wait at once
    QString openAfter;     // the user whose session is open at the end; empty: signed out
};

// Of the requests that arrive inside the wait, only the last one is carried out.
TEST_F(VestaBridgeTest, RequestsInsideTheKeyWaitTheLastOneWins) {
    // The mixed rows cover both orders, so neither kind of request can win by its type: "out" then
    // "in:u-2" ends signed in, the reverse ends signed out.
    const DeferredCase cases[] = {
        {"sign_in", {"in:u-2"}, QStringLiteral("u-2")},
        {"sign_out_then_sign_in", {"out", "in:u-2"}, QStringLiteral("u-2")},
        {"sign_in_then_sign_out", {"in:u-2", "out"}, QString()},
        {"two_sign_ins", {"in:u-2", "in:u-3"}, QStringLiteral("u-3")},
    };
    for (const DeferredCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore::reset();
        auto bridge = makeBridge();
        SignalRecorder recorder(bridge.get());
        FakeCore::scriptInitialize(kLongWait);
        // All requests are made in one callback, so they reach the bridge during the same wait
        // with no chance for it to finish one before the next arrives.
        QTimer::singleShot(50, bridge.get(), [&] {
            for (const QString& request : c.requests) {
                if (request == QStringLiteral("out")) {
                    bridge->clearCurrentUser();
                } else {
                    // mid(3) cuts off "in:", so "in:u-2" signs in "u-2".
                    bridge->setCurrentUser(request.mid(3), QStringLiteral("Bob"), kToken,
                                           QString());
                }
            }
        });
        // Returns only after the last request has been carried out too, which is why the checks
        // below need no further waiting.
        bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());

        const QStringList names = FakeCore::callNames();
        // The waiting frame finished against its own session, which was deleted only afterwards.
        EXPECT_LT(names.indexOf("Initialize.return#1"), names.indexOf("~UserAssets#1"));
        // The interrupted opening neither looks at its database nor synchronises, although the
        // fake has a ready database for it.
        EXPECT_FALSE(names.contains("GetDomainDb#1"));
        EXPECT_FALSE(names.contains("SyncData#1"));
        if (c.openAfter.isEmpty()) {
            EXPECT_FALSE(names.contains("UserAssets#2"));
            EXPECT_EQ(FakeCore::aliveSessions(), 0);
            expectThreeEmptyResults(recorder.emissions());
            EXPECT_FALSE(syncTimer(*bridge)->isActive());
        } else {
            // The replacement is made directly after the old session is deleted, so the two never
            // overlap.
            EXPECT_EQ(callsFrom(QStringLiteral("~UserAssets#1")).mid(0, 2),
                      (QStringList{"~UserAssets#1", "UserAssets#2"}));
            // With two sign-ins, u-2 never gets a session: session 2 already belongs to u-3, and a
            // third would mean that the superseded request was carried out after all.
            EXPECT_FALSE(names.contains("UserAssets#3"));
            EXPECT_EQ(FakeCore::aliveSessions(), 1);
            for (const FakeCall& call : FakeCore::calls()) {
                if (call.name == "SetCurrentUser" && call.session == 2) {
                    EXPECT_EQ(call.args.at(0).toString(), c.openAfter);
                }
            }
            EXPECT_TRUE(names.contains("SyncData.start#2"));
            // When the last request is a sign-in, no empty results are sent, not even in the row
            // where a sign-out came first.
            EXPECT_TRUE(recorder.emissions().empty()) << recorder.names().join(' ').toStdString();
            EXPECT_TRUE(syncTimer(*bridge)->isActive());
        }
    }
}

// Inside the wait the session is not usable: refresh does nothing; the opening then goes on.
TEST_F(VestaBridgeTest, RefreshInsideTheKeyWaitDoesNothing) {
    auto bridge = makeBridge();
    // A wait of 300 ms places the refresh at 50 ms well inside Initialize, and then lets the
    // opening finish on its own.
    FakeCore::scriptInitialize(FakeInitialize{{}, FakeDatabase::kReady, 300});
    QTimer::singleShot(50, bridge.get(), [&] { bridge->refresh(); });
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    // The only synchronisation is the one that belongs to the opening, after the database was
    // looked at. One caused by the refresh would appear between Initialize and its return.
    EXPECT_EQ(callsFrom(QStringLiteral("Initialize#1")),
              (QStringList{"Initialize#1", "Initialize.return#1", "GetDomainDb#1", "SyncData#1",
                           "SyncData.start#1"}));
    EXPECT_TRUE(syncTimer(*bridge)->isActive());
}

// The key limit set through the seam reaches every session the bridge makes.
TEST_F(VestaBridgeTest, KeyLimitSeamReachesEverySession) {
    auto bridge = makeBridge();
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    EXPECT_EQ(countOf(QStringLiteral("SetCredentialTimeout#1")), 0) << "not set: not forwarded";
    // The bridge already exists and has opened a session by now, so the limit must be read
    // whenever a session is made, not once at construction.
    setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds(1500));
    bridge->setCurrentUser(QStringLiteral("u-1"), QStringLiteral("Alice"), kToken, QString());
    bridge->setCurrentUser(QStringLiteral("u-2"), QStringLiteral("Bob"), kToken, QString());
    for (const int session : {2, 3}) {
        const QStringList names = FakeCore::callNames();
        const qsizetype set = names.indexOf(QStringLiteral("SetCredentialTimeout#%1").arg(session));
        // indexOf gives -1 for a missing name, which would satisfy the order check below; this
        // line rules that out.
        EXPECT_GE(set, 0);
        // The limit has to be in place before Initialize, because that is the call that waits for
        // the key.
        EXPECT_LT(set, names.indexOf(QStringLiteral("Initialize#%1").arg(session)));
        for (const FakeCall& call : FakeCore::calls()) {
            if (call.name == "SetCredentialTimeout" && call.session == session) {
                EXPECT_EQ(call.args, QVariantList{qlonglong(1500)});
            }
        }
    }
}

}  // namespace
