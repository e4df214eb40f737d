// VestaBridge's view records against the link-seam fake of the core's facade: the domain,
// summary, instance, audit and message maps, their orderings, the creator and applicant names
// with the display-name cache, the loaders without a usable session, the list reloads of the
// message notice and the end of a synchronisation (and a long run of them through the log file),
// and a sign-out that arrives while the summary waits for the creator's name. Times are written in
// a pinned zone (UTC+8, no summer time).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaType>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

#include "FakeVestaCore.h"
#include "VestaBridgeTestSupport.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/log/AppLog.h"
#include "app/log/AppLogTesting.h"
#include "core/assets/UserAssets.h"
#include "tests/common/QtPrint.h"
#include "tests/support/EventLoopWait.h"

namespace {

using coffrel::test::BridgeFixture;
using coffrel::test::FakeCore;
using coffrel::test::FakeInitialize;
using coffrel::test::FakeReads;
using coffrel::test::ScopedEnv;
using coffrel::test::SignalRecorder;
using vesta::AuditInfo;
using vesta::DomainInfo;
using vesta::InstanceInfo;
using vesta::MessageInfo;
using vesta::ReadKind;
using vesta::VisibleUserInfo;

const QString kToken = QStringLiteral("access-token-of-the-view-test");
const QString kMe = QStringLiteral("u-me");
const QString kMyName = QStringLiteral("Me Myself");

// The keys every domain map has, and nothing else.
const QStringList kDomainKeys = {"createdAt",   "creator",    "creatorUserId", "creatorUserName",
                                 "description", "domainCode", "domainType",    "isArchived",
                                 "isInactive",  "name",       "payer",         "pubKey",
                                 "status",      "updatedAt"};

VisibleUserInfo user(const QString& account, const QString& id, const QString& name,
                     const QString& display = QString()) {
    return VisibleUserInfo{account, id, name, display};
}

DomainInfo domain(const QString& code, std::int64_t createdAt = 1700000000) {
    DomainInfo d;
    d.domain_code = code;
    d.name = QStringLiteral("name of ") + code;
    d.public_key = QStringLiteral("04ab") + code;
    d.description = QStringLiteral("about ") + code;
    d.status = 1;
    d.sync_status = 2;
    d.pay_type = 1;
    d.creator = kMe;
    d.creator_name = kMe;
    d.created_at = createdAt;
    d.updated_at = createdAt;
    return d;
}

InstanceInfo instance(const QString& code, const QString& domainCode, const QString& creator,
                      std::int64_t createdAt) {
    InstanceInfo i;
    i.instance_code = code;
    i.domain_code = domainCode;
    i.name = QStringLiteral("instance ") + code;
    i.creator = creator;
    i.created_at = createdAt;
    return i;
}

AuditInfo audit(const QString& applyCode, const QString& fileCode, std::int64_t applyTime,
                bool master = false) {
    AuditInfo a;
    a.apply_code = applyCode;
    a.applicant = kMe;
    a.file_code = fileCode;
    a.file_name = fileCode + QStringLiteral(".bin");
    a.file_hash = QStringLiteral("hash-") + fileCode;
    a.file_size = 4096;
    a.is_master = master;
    a.apply_time = applyTime;
    a.instance_code = QStringLiteral("I-1");
    a.expire_time = 1800000000000LL;
    return a;
}

// The fake's call names from the first one equal to `first` on (none when absent).
QStringList callsFrom(const QString& first) {
    const QStringList names = FakeCore::callNames();
    const qsizetype at = names.indexOf(first);
    return at < 0 ? QStringList() : names.mid(at);
}

QVariantMap byKey(const QVariantList& list, const QString& key, const QString& value) {
    for (const QVariant& item : list) {
        if (item.toMap().value(key).toString() == value) {
            return item.toMap();
        }
    }
    return {};
}

QStringList column(const QVariantList& list, const QString& key) {
    QStringList out;
    for (const QVariant& item : list) {
        out << item.toMap().value(key).toString();
    }
    return out;
}

class VestaBridgeViewTest : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        FakeCore::reset();
        tz_ = std::make_unique<coffrel::test::PinnedTimeZone>();
    }
    void TearDown() override {
        EXPECT_TRUE(FakeCore::faults().isEmpty()) << FakeCore::faults().join("; ").toStdString();
        bridge_.reset();
        tz_.reset();
        BridgeFixture::TearDown();
    }

    // A bridge with the session of u-me open over the scripted reads.
    VestaBridge& signedIn(const FakeReads& reads) {
        FakeCore::scriptReads(reads);
        bridge_ = std::make_unique<VestaBridge>(metaDbPath(), dataRoot(), QString(), QString());
        bridge_->setCurrentUser(QStringLiteral(" u-me "), QStringLiteral("  Me Myself "), kToken,
                                QString());
        recorder_ = std::make_unique<SignalRecorder>(bridge_.get());
        return *bridge_;
    }

    // Signed in over one domain and one message, with the logging rules back to the program's
    // own: for the tests of what a synchronisation writes to the log.
    VestaBridge& signedInForSynchronisations() {
        FakeReads reads;
        reads.domains << domain(QStringLiteral("D1"));
        reads.details.insert(QStringLiteral("D1"), domain(QStringLiteral("D1")));
        reads.messages << MessageInfo{"u-me", "M-1", "hello", 1, 1700000000, 0, 0};
        VestaBridge& bridge = signedIn(reads);
        QLoggingCategory::setFilterRules(QString());
        return bridge;
    }

    // The arguments of the last emission of `signal`; fails the test when there is none.
    QList<QVariant> last(const QString& signal) {
        const auto emissions = recorder_->of(signal);
        EXPECT_FALSE(emissions.empty()) << signal.toStdString();
        return emissions.empty() ? QList<QVariant>() : emissions.back().args;
    }

    int callsOf(const QString& name) const {
        return static_cast<int>(FakeCore::callNames().count(name));
    }

    // Ends a synchronisation of the session `number` and lets its reload run, up to its
    // dataSynced; false when that never came.
    bool finishSync(std::uint32_t operation, int number = 1) {
        const int before = recorder_->count(QStringLiteral("dataSynced"));
        emit FakeCore::session(number)->DataSyncFinished(operation);
        return coffrel::test::WaitFor(
            [&] { return recorder_->count(QStringLiteral("dataSynced")) > before; });
    }

    std::unique_ptr<coffrel::test::PinnedTimeZone> tz_;
    std::unique_ptr<VestaBridge> bridge_;
    std::unique_ptr<SignalRecorder> recorder_;
};

struct DomainStateCase {
    const char* code;
    int status;
    int syncStatus;
    int payType;
    int archived;
    const char* statusText;
    bool inactive;
    const char* payer;
};

// Status, inactivity, payer and archived flag of the domain map, with the temporary-domain test.
TEST_F(VestaBridgeViewTest, DomainStatusInactivityAndPayerFollowTheRecord) {
    const DomainStateCase cases[] = {
        {"D-closed", 0, 2, 0, 0, "已关闭", true, "创建者"},
        {"D-open", 1, 2, 1, 0, "正常", false, "创建者"},
        {"D-user-pays", 1, 2, 2, 1, "正常", false, "使用者"},
        {"D-odd-pay", 1, 2, 3, 0, "正常", false, "创建者"},
        {"TMP_D1700000000001", 1, 3, 1, 0, "创建失败", true, "创建者"},
        {"TMP_D1700000000002", 0, 3, 2, 0, "创建失败", true, "使用者"},
        {"tmp_d1700000000003", 1, 3, 1, 0, "正常", false, "创建者"},
        {"TMP_D1700000000004", 1, 2, 1, 0, "正常", false, "创建者"},
    };
    FakeReads reads;
    for (const DomainStateCase& c : cases) {
        DomainInfo d = domain(QString::fromUtf8(c.code));
        d.status = c.status;
        d.sync_status = c.syncStatus;
        d.pay_type = c.payType;
        d.is_archived = c.archived;
        d.domain_type = 2;
        reads.domains << d;
    }
    VestaBridge& bridge = signedIn(reads);
    bridge.loadDomainList();
    const QVariantList list = last(QStringLiteral("domainListLoaded")).value(0).toList();
    ASSERT_EQ(list.size(), static_cast<qsizetype>(std::size(cases)));
    for (const DomainStateCase& c : cases) {
        SCOPED_TRACE(c.code);
        const QVariantMap map =
            byKey(list, QStringLiteral("domainCode"), QString::fromUtf8(c.code));
        EXPECT_EQ(map.keys(), kDomainKeys);
        EXPECT_EQ(map.value("status").toString(), QString::fromUtf8(c.statusText));
        EXPECT_EQ(map.value("isInactive"), QVariant(c.inactive));
        EXPECT_EQ(map.value("payer").toString(), QString::fromUtf8(c.payer));
        EXPECT_EQ(map.value("isArchived"), QVariant(c.archived != 0));
        EXPECT_EQ(map.value("domainType"), QVariant(2u));
        EXPECT_EQ(map.value("name").toString(), QStringLiteral("name of ") + c.code);
        EXPECT_EQ(map.value("pubKey").toString(), QStringLiteral("04ab") + c.code);
        EXPECT_EQ(map.value("description").toString(), QStringLiteral("about ") + c.code);
    }
    EXPECT_EQ(callsOf(QStringLiteral("ListDomains#1")), 1);
}

struct CreatorCase {
    const char* code;
    QString creator;
    QString creatorName;
    QList<VisibleUserInfo> users;
    QString expectedId;
    QString expectedName;
};

// The creator's name: the record's; else the signed-in user's for their own domain; else what
// the domain's visible users call the creator; else the id.
TEST_F(VestaBridgeViewTest, DomainCreatorNameComesFromTheRecordTheUserTheVisibleUsersOrTheId) {
    const CreatorCase cases[] = {
        {"D-record-name", kMe, QStringLiteral("  Named  "), {}, kMe, QStringLiteral("Named")},
        {"D-mine", QStringLiteral(" u-me "), QString(), {}, kMe, kMyName},
        {"D-visible",
         QStringLiteral("u-7"),
         QString(),
         {user("acc", " u-7 ", "  Seven "), user("", "u-8", "Eight")},
         QStringLiteral("u-7"),
         QStringLiteral("Seven")},
        {"D-later-user-wins",
         QStringLiteral("u-7"),
         QStringLiteral(" "),
         {user("", "u-7", "Old"), user("", "u-7", "New")},
         QStringLiteral("u-7"),
         QStringLiteral("New")},
        {"D-nameless-visible",
         QStringLiteral("u-8"),
         QString(),
         {user("acc-8", "u-8", "  ")},
         QStringLiteral("u-8"),
         QStringLiteral("u-8")},
        {"D-stranger",
         QStringLiteral(" u-9 "),
         QString(),
         {},
         QStringLiteral("u-9"),
         QStringLiteral("u-9")},
        {"D-no-creator", QString(), QString(), {}, QString(), QString()},
    };
    FakeReads reads;
    for (const CreatorCase& c : cases) {
        DomainInfo d = domain(QString::fromLatin1(c.code));
        d.creator = c.creator;
        d.creator_name = c.creatorName;
        d.visible_users = c.users;
        reads.domains << d;
    }
    VestaBridge& bridge = signedIn(reads);
    bridge.loadDomainList();
    const QVariantList list = last(QStringLiteral("domainListLoaded")).value(0).toList();
    for (const CreatorCase& c : cases) {
        SCOPED_TRACE(c.code);
        const QVariantMap map =
            byKey(list, QStringLiteral("domainCode"), QString::fromLatin1(c.code));
        EXPECT_EQ(map.value("creatorUserId").toString(), c.expectedId);
        EXPECT_EQ(map.value("creator").toString(), c.expectedName);
        EXPECT_EQ(map.value("creatorUserName").toString(), c.expectedName);
    }
    // The list's names come from the records alone: nobody is looked up.
    EXPECT_EQ(callsOf(QStringLiteral("DetailVisibleUserInfo#1")), 0);
}

struct TimeCase {
    std::int64_t value;
    const char* text;  // local time of UTC+8
};

// Times by size: up to 100000000000 seconds, above that milliseconds; 0 is no time. The list is
// newest first, the times compared as unsigned numbers (a negative one counts as the largest).
TEST_F(VestaBridgeViewTest, DomainTimesAndTheirOrder) {
    const TimeCase cases[] = {
        {0, ""},
        {1700000000, "2023-11-15T06:13:20"},
        {100000000000, "5138-11-16T17:46:40"},
        {100000000001, "1973-03-03T17:46:40"},
        {1700000000123, "2023-11-15T06:13:20"},
    };
    FakeReads reads;
    for (const TimeCase& c : cases) {
        DomainInfo d = domain(QStringLiteral("D-%1").arg(c.value), c.value);
        d.updated_at = c.value;
        reads.domains << d;
    }
    reads.domains << domain(QStringLiteral("D-negative"), -1);
    VestaBridge& bridge = signedIn(reads);
    bridge.loadDomainList();
    const QVariantList list = last(QStringLiteral("domainListLoaded")).value(0).toList();
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const QVariantMap map =
            byKey(list, QStringLiteral("domainCode"), QStringLiteral("D-%1").arg(c.value));
        EXPECT_EQ(map.value("createdAt").toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(map.value("updatedAt").toString(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(column(list, QStringLiteral("domainCode")),
              (QStringList{"D-negative", "D-1700000000123", "D-100000000001", "D-100000000000",
                           "D-1700000000", "D-0"}));
}

// A load asks for the zone once and works out each day's offset once; its texts must be Qt's
// local time for every time, also across a change of the offset (whole, half and three-quarter
// hours, and one to an earlier standard time whose hour comes twice), in zones east and west, in
// the system's zone (no TZ: the zone file), for milliseconds, and at the ends of the four-digit
// years.
TEST(VestaBridgeLoadTimes, AreQtsLocalTimeAcrossOffsetChanges) {
    struct Zone {
        const char* tz;       // nullptr: TZ unset
        std::int64_t change;  // a change of the offset (seconds of UTC), or a plain moment
        const char* before;   // the local text one second before the change (nullptr: the system's)
        const char* at;       // and at it
    };
    const Zone zones[] = {
        {"Europe/Berlin", 1711846800, "2024-03-31T01:59:59", "2024-03-31T03:00:00"},
        {"Europe/Berlin", 1729990800, "2024-10-27T02:59:59", "2024-10-27T02:00:00"},
        {"Australia/Lord_Howe", 1712415600, "2024-04-07T01:59:59", "2024-04-07T01:30:00"},
        {"America/St_Johns", 1710048600, "2024-03-10T01:59:59", "2024-03-10T03:00:00"},
        {"Africa/Tripoli", 378684000, "1981-12-31T23:59:59", "1981-12-31T23:00:00"},
        {"Asia/Kathmandu", 1700000000, "2023-11-15T03:58:19", "2023-11-15T03:58:20"},
        {"CST-8", 1700000000, "2023-11-15T06:13:19", "2023-11-15T06:13:20"},
        {"UTC", 1700000000, "2023-11-14T22:13:19", "2023-11-14T22:13:20"},
        {nullptr, 1700000000, nullptr, nullptr},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz != nullptr ? zone.tz : "TZ unset");
        ScopedEnv tz("TZ", zone.tz != nullptr ? std::optional<QByteArray>(QByteArray(zone.tz))
                                              : std::nullopt);
        tzset();
        QList<quint64> values;
        // Two days either side of the change, every 7 minutes and 13 seconds, as seconds and as
        // milliseconds.
        for (std::int64_t t = zone.change - 2 * 86400; t <= zone.change + 2 * 86400; t += 433) {
            values << static_cast<quint64>(t) << static_cast<quint64>(t) * 1000 + 999;
        }
        values << static_cast<quint64>(zone.change - 1) << static_cast<quint64>(zone.change);
        // 100000000000 s (year 5138), the first millisecond value, the last second of the year
        // 9999 in UTC and the first of 10000 (beyond Qt's ISO text), the largest value.
        values << 100000000000ULL << 100000000001ULL << 253402300799000ULL << 253402300800000ULL
               << std::numeric_limits<quint64>::max();
        const QStringList texts = vestaLoadTimeTextsForTesting(values);
        ASSERT_EQ(texts.size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            const quint64 v = values[i];
            const QDateTime qt =
                v <= 100000000000ULL
                    ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(v), Qt::LocalTime)
                    : QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(v), Qt::LocalTime);
            ASSERT_EQ(texts[i], qt.toString(Qt::ISODate)) << v;
        }
        if (zone.before != nullptr) {
            EXPECT_EQ(texts[texts.size() - 7], QString::fromLatin1(zone.before));
            EXPECT_EQ(texts[texts.size() - 6], QString::fromLatin1(zone.at));
        }
    }
    tzset();
}

// The zone is asked for again at each load, by the load itself: a zone changed after one load
// shows at the next, without anyone telling the C library.
TEST(VestaBridgeLoadTimes, FollowAChangeOfTheZoneAtTheNextLoad) {
    const QList<quint64> values{1700000000ULL, 1700000000123ULL, 1720000000ULL};
    {
        ScopedEnv tz("TZ", QByteArray("Europe/Berlin"));
        tzset();
        EXPECT_EQ(
            vestaLoadTimeTextsForTesting(values),
            (QStringList{"2023-11-14T23:13:20", "2023-11-14T23:13:20", "2024-07-03T11:46:40"}));
        qputenv("TZ", "Asia/Tokyo");
        EXPECT_EQ(
            vestaLoadTimeTextsForTesting(values),
            (QStringList{"2023-11-15T07:13:20", "2023-11-15T07:13:20", "2024-07-03T18:46:40"}));
    }
    tzset();
}

// The summary: the domain map plus the visible users as the record holds them, the code echoed
// as passed; the three log lines; a code the database does not hold and a blank one.
TEST_F(VestaBridgeViewTest, SummaryEchoesThePaddedCodeAndLogsTheRecord) {
    DomainInfo d = domain(QStringLiteral("D1"), 1700000000);
    d.creator = QStringLiteral("u-7");
    d.creator_name = QStringLiteral("u-7");
    d.creator_display_name = QStringLiteral("u-7");
    d.visible_users = {user(" acc ", "u-7", " Seven ", " acc "), user("", "u-8", "Eight", "Eight")};
    FakeReads reads;
    reads.details.insert(QStringLiteral("D1"), d);
    VestaBridge& bridge = signedIn(reads);

    bridge.loadDomainSummary(QStringLiteral("  D1 "));
    EXPECT_EQ(FakeCore::calls().back().args, QVariantList{QStringLiteral("D1")});
    const QList<QVariant> args = last(QStringLiteral("domainSummaryLoaded"));
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0].toString(), "  D1 ");
    const QVariantMap summary = args[1].toMap();
    QStringList keys = kDomainKeys;
    keys << QStringLiteral("visibleUsers");
    keys.sort();
    EXPECT_EQ(summary.keys(), keys);
    EXPECT_EQ(summary.value("creator").toString(), "u-7");  // the record's name is the id here
    const QVariantList users = summary.value("visibleUsers").toList();
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].toMap(), (QVariantMap{{"account", " acc "},
                                             {"authUserId", "u-7"},
                                             {"authUserName", " Seven "},
                                             {"displayName", " acc "}}));
    EXPECT_EQ(users[1].toMap().value("authUserId").toString(), "u-8");

    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadDomainSummary request "
                                          "domainCode=\"  D1 \" trimmed=\"D1\" hasAssets=1 "
                                          "currentUserHash=%1")
                               .arg(coffrel::test::runBridgeCheck({"sha256", kMe})
                                        .toArray()
                                        .at(0)
                                        .toString()
                                        .left(12))),
              1);
    const QString keyHash =
        coffrel::test::runBridgeCheck({"sha256", d.public_key}).toArray().at(0).toString().left(12);
    EXPECT_EQ(logs_->count(
                  QStringLiteral("[VestaBridge] loadDomainSummary raw domainCode=\"D1\" "
                                 "foundDomainCode=\"D1\" domainName=\"name of D1\" pubKeyLength=6 "
                                 "pubKeyHash=%1 remarks=\"about D1\" payType=1 domainStatus=1 "
                                 "syncStatus=2 creatorUserId=\"u-7\" creatorUserName=\"u-7\" "
                                 "creatorDisplayName=\"u-7\" createdAt=1700000000 "
                                 "createdAtIso=\"2023-11-15T06:13:20\" updatedAt=1700000000 "
                                 "updatedAtIso=\"2023-11-15T06:13:20\" visibleUsers=2")
                      .arg(keyHash)),
              1);
    EXPECT_EQ(
        logs_->count(QStringLiteral(
            "[VestaBridge] loadDomainSummary emit domainCode=\"  D1 \" summarySize=15 "
            "summary={createdAt=\"2023-11-15T06:13:20\", creator=\"u-7\", creatorUserId=\"u-7\", "
            "creatorUserName=\"u-7\", description=\"about D1\", domainCode=\"D1\", "
            "domainType=\"1\", isArchived=\"false\", isInactive=\"false\", name=\"name of D1\", "
            "payer=\"创建者\", pubKey=\"04abD1\", status=\"正常\", "
            "updatedAt=\"2023-11-15T06:13:20\", visibleUsers=\"\"}")),
        1);

    // Unknown: empty summary with a warning; blank: not even asked.
    bridge.loadDomainSummary(QStringLiteral("D9"));
    EXPECT_EQ(last(QStringLiteral("domainSummaryLoaded")),
              (QList<QVariant>{QStringLiteral("D9"), QVariantMap()}));
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadDomainSummary DetailDomainInfo "
                                          "returned empty for domainCode=\"D9\"")),
              1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadDomainSummary emit "
                                          "domainCode=\"D9\" summarySize=0 summary={}")),
              1);
    const int asked = callsOf(QStringLiteral("DetailDomainInfo#1"));
    bridge.loadDomainSummary(QStringLiteral(" \t"));
    EXPECT_EQ(last(QStringLiteral("domainSummaryLoaded")),
              (QList<QVariant>{QStringLiteral(" \t"), QVariantMap()}));
    EXPECT_EQ(callsOf(QStringLiteral("DetailDomainInfo#1")), asked);
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] loadDomainSummary skipped because domainCode is empty")),
              1);
}

// Instance maps, newest first, with the creator named through the current user, the cached
// visible users of a loaded summary, or the session's visible-user row (cached, empty too).
TEST_F(VestaBridgeViewTest, InstancesNameTheirCreatorsAndAskEachUnknownIdOnce) {
    FakeReads reads;
    InstanceInfo full = instance(QStringLiteral("I-full"), QStringLiteral("D1"), kMe, 1700000000);
    full.total_run_time = 42;
    full.volumn_id = QStringLiteral("vol-1");
    full.volumn_size = 5000000000LL;
    full.disk_partition = QStringLiteral("/dev/vdb1");
    full.status = 3;
    full.sync_status = 2;
    full.expire_at = 1800000000000LL;
    reads.instances << instance(QStringLiteral("I-old"), QStringLiteral("D1"),
                                QStringLiteral(" u-7 "), 1600000000)
                    << full
                    << instance(QStringLiteral("I-ghost"), QStringLiteral("D1"),
                                QStringLiteral("u-ghost"), 1650000000)
                    << instance(QStringLiteral("I-disp"), QStringLiteral("D1"),
                                QStringLiteral("u-disp"), 1640000000)
                    << instance(QStringLiteral("I-acc"), QStringLiteral("D1"),
                                QStringLiteral("u-acc"), 1630000000)
                    << instance(QStringLiteral("I-other"), QStringLiteral("D2"), kMe, 1);
    reads.visibleUsers.insert(QStringLiteral("u-7"), user("acc-7", "u-7", " Seven (row) "));
    reads.visibleUsers.insert(QStringLiteral("u-disp"), user("acc-d", "u-disp", " ", " Disp "));
    reads.visibleUsers.insert(QStringLiteral("u-acc"), user(" acc-a ", "u-acc", "", ""));
    DomainInfo d1 = domain(QStringLiteral("D1"));
    d1.visible_users = {user("", "u-7", " Seven ")};
    reads.details.insert(QStringLiteral("D1"), d1);
    VestaBridge& bridge = signedIn(reads);

    bridge.loadInstances(QStringLiteral(" D1 "));
    QList<QVariant> args = last(QStringLiteral("instancesLoaded"));
    EXPECT_EQ(args.value(0).toString(), "D1");
    QVariantList list = args.value(1).toList();
    EXPECT_EQ(column(list, QStringLiteral("instanceCode")),
              (QStringList{"I-full", "I-ghost", "I-disp", "I-acc", "I-old"}));
    EXPECT_EQ(column(list, QStringLiteral("creatorUserName")),
              (QStringList{kMyName, "u-ghost", "Disp", "acc-a", "Seven (row)"}));
    EXPECT_EQ(list.value(0).toMap(), (QVariantMap{{"instanceCode", "I-full"},
                                                  {"domainCode", "D1"},
                                                  {"instanceName", "instance I-full"},
                                                  {"totalRunTime", 42},
                                                  {"volumnId", "vol-1"},
                                                  {"volumnSize", quint64(5000000000ULL)},
                                                  {"diskPartition", "/dev/vdb1"},
                                                  {"creatorUserId", kMe},
                                                  {"instanceStatus", 3u},
                                                  {"syncStatus", 2u},
                                                  {"createdAt", "2023-11-15T06:13:20"},
                                                  {"expireAt", quint64(1800000000000ULL)},
                                                  {"creatorUserName", kMyName}}));
    EXPECT_EQ(list.value(0).toMap().value("totalRunTime").typeId(), QMetaType::Int);
    EXPECT_EQ(list.value(4).toMap().value("creatorUserId").toString(), " u-7 ");
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadInstances domainCode=\"D1\" count=5")),
              1);
    // Each id other than the user's asked once, trimmed.
    QStringList asked;
    for (const auto& call : FakeCore::calls()) {
        if (call.name == QStringLiteral("DetailVisibleUserInfo")) {
            asked << call.args.value(0).toString();
        }
    }
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"u-7", "u-acc", "u-disp", "u-ghost"}));

    // Again: every name from the cache, the unknown id (cached empty) shown as the id.
    bridge.loadInstances(QStringLiteral("D1"));
    list = last(QStringLiteral("instancesLoaded")).value(1).toList();
    EXPECT_EQ(column(list, QStringLiteral("creatorUserName")),
              (QStringList{kMyName, "u-ghost", "Disp", "acc-a", "Seven (row)"}));
    EXPECT_EQ(callsOf(QStringLiteral("DetailVisibleUserInfo#1")), 4);

    // After the summary, the domain's own visible users name u-7.
    bridge.loadDomainSummary(QStringLiteral("D1"));
    bridge.loadInstances(QStringLiteral("D1"));
    list = last(QStringLiteral("instancesLoaded")).value(1).toList();
    EXPECT_EQ(column(list, QStringLiteral("creatorUserName")).last(), "Seven");

    // A summary that finds nothing drops them again; a new session empties the caches.
    reads.details.clear();
    FakeCore::scriptReads(reads);
    bridge.loadDomainSummary(QStringLiteral("D1"));
    bridge.loadInstances(QStringLiteral("D1"));
    list = last(QStringLiteral("instancesLoaded")).value(1).toList();
    EXPECT_EQ(column(list, QStringLiteral("creatorUserName")).last(), "Seven (row)");
    EXPECT_EQ(callsOf(QStringLiteral("DetailVisibleUserInfo#1")), 4);
    bridge.setCurrentUser(kMe, kMyName, kToken, QString());
    bridge.loadInstances(QStringLiteral("D1"));
    EXPECT_EQ(callsOf(QStringLiteral("DetailVisibleUserInfo#2")), 4);
}

// Process whitelists: the files of one request in one map, represented by the master file; a
// record without an apply code stands alone; status texts; the instance's name.
TEST_F(VestaBridgeViewTest, ProcessRequestsGroupTheirFilesUnderTheMaster) {
    FakeReads reads;
    InstanceInfo named = instance(QStringLiteral("I-1"), QStringLiteral("D1"), kMe, 1);
    named.name = QStringLiteral("worker");
    reads.instances << named
                    << instance(QStringLiteral(""), QStringLiteral("D1"), kMe, 1);  // no code
    AuditInfo master = audit(QStringLiteral("R-3"), QStringLiteral("F-master"), 1700000000, true);
    master.status = 1;
    master.applicant = QStringLiteral("u-7");
    master.reason = QStringLiteral("nightly training run");
    AuditInfo empty = audit(QStringLiteral("R-3"), QString(), 1700000000);
    empty.file_name.clear();
    empty.file_hash.clear();
    AuditInfo unknownStatus = audit(QStringLiteral("R-7"), QStringLiteral("F-7"), 1700000200);
    unknownStatus.status = 7;
    unknownStatus.instance_code = QStringLiteral("I-gone");
    AuditInfo loose = audit(QString(), QStringLiteral("F-loose"), 1700000100);
    loose.status = 3;
    reads.audits.insert(FakeReads::auditKey(QStringLiteral("D1"), 1),
                        {audit(QStringLiteral("R-3"), QStringLiteral("F-a"), 1700000000), master,
                         audit(QStringLiteral("R-3"), QStringLiteral("F-b"), 1700000000), empty,
                         unknownStatus, loose});
    reads.visibleUsers.insert(QStringLiteral("u-7"), user("", "u-7", "Seven"));
    VestaBridge& bridge = signedIn(reads);

    bridge.loadAudits(QStringLiteral(" D1 "), 1);
    const QList<QVariant> args = last(QStringLiteral("auditsLoaded"));
    EXPECT_EQ(args.value(0).toString(), "D1");
    EXPECT_EQ(args.value(1), QVariant(1));
    const QVariantList list = args.value(2).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(column(list, QStringLiteral("fileCode")),
              (QStringList{"F-7", "F-loose", "F-master"}));

    const QVariantMap request = list[2].toMap();
    EXPECT_EQ(request.value("applyCode").toString(), "R-3");
    EXPECT_EQ(request.value("id").toString(), "R-3");
    EXPECT_EQ(request.value("applyType"), QVariant(1));
    EXPECT_EQ(request.value("appName").toString(), "F-master.bin");
    EXPECT_EQ(request.value("fileName").toString(), "F-master.bin");
    EXPECT_EQ(request.value("fileHash").toString(), "hash-F-master");
    EXPECT_EQ(request.value("status").toString(), QStringLiteral("已授权"));
    EXPECT_EQ(request.value("statusCode"), QVariant(1u));
    EXPECT_EQ(request.value("applicant").toString(), "Seven");
    EXPECT_EQ(request.value("applicantUserName").toString(), "Seven");
    EXPECT_EQ(request.value("applicantUserId").toString(), "u-7");
    EXPECT_EQ(request.value("instanceName").toString(), "worker");
    EXPECT_EQ(request.value("instanceId").toString(), "I-1");
    EXPECT_EQ(request.value("createdAt").toString(), "2023-11-15T06:13:20");
    EXPECT_EQ(request.value("applyTime").toString(), "2023-11-15T06:13:20");
    EXPECT_EQ(request.value("expireAt"), QVariant(quint64(1800000000000ULL)));
    EXPECT_EQ(request.value("reason").toString(), "nightly training run");  // the master's
    EXPECT_FALSE(request.contains("fileSize"));
    EXPECT_FALSE(request.contains("files"));
    // Three processes (the record without name, code and hash is left out); the records of one
    // request share their time, so their order among themselves is not fixed.
    const QVariantList processes = request.value("processes").toList();
    ASSERT_EQ(processes.size(), 3);
    QStringList codes = column(processes, QStringLiteral("fileCode"));
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"F-a", "F-b", "F-master"}));
    EXPECT_EQ(byKey(processes, QStringLiteral("fileCode"), QStringLiteral("F-master")),
              (QVariantMap{{"fileName", "F-master.bin"},
                           {"masterFileName", "F-master.bin"},
                           {"fileCode", "F-master"},
                           {"fileHash", "hash-F-master"},
                           {"fileSize", quint64(4096)},
                           {"isMaster", true}}));

    EXPECT_EQ(list[0].toMap().value("status").toString(), QStringLiteral("未知状态(7)"));
    EXPECT_EQ(list[0].toMap().value("statusCode"), QVariant(7u));
    EXPECT_EQ(list[0].toMap().value("instanceName").toString(), "I-gone");
    EXPECT_EQ(list[1].toMap().value("status").toString(), QStringLiteral("已过期"));
    EXPECT_EQ(list[1].toMap().value("applyCode").toString(), "");
    EXPECT_EQ(list[1].toMap().value("applicant").toString(), kMyName);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadAudits domainCode=\"D1\" "
                                          "applyType=1 count=3 rows=6")),
              1);
}

// File exports: one map per file, with the file's size and a one-name list; apply types other
// than 1 and 2 read nothing.
TEST_F(VestaBridgeViewTest, ExportRequestsGiveOneMapPerFileAndOtherTypesNothing) {
    FakeReads reads;
    AuditInfo first = audit(QStringLiteral("R-2"), QStringLiteral("F-1"), 1700000000);
    first.file_size = 10;
    AuditInfo second = audit(QStringLiteral("R-2"), QStringLiteral("F-2"), 1700000001);
    second.file_size = 20;
    second.status = 2;
    second.reason = QStringLiteral("Quarterly filing\nfor the auditors");
    AuditInfo nameless = audit(QStringLiteral("R-9"), QStringLiteral("F-9"), 1);
    nameless.file_name.clear();
    reads.audits.insert(FakeReads::auditKey(QStringLiteral("D1"), 2), {first, nameless, second});
    VestaBridge& bridge = signedIn(reads);

    bridge.loadAudits(QStringLiteral("D1"), 2);
    const QVariantList list = last(QStringLiteral("auditsLoaded")).value(2).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(column(list, QStringLiteral("applyCode")), (QStringList{"R-2", "R-2", "R-9"}));
    const QVariantMap newest = list[0].toMap();
    EXPECT_EQ(newest.value("fileCode").toString(), "F-2");
    EXPECT_EQ(newest.value("fileSize"), QVariant(quint64(20)));
    EXPECT_EQ(newest.value("files"), QVariant(QVariantList{QStringLiteral("F-2.bin")}));
    EXPECT_EQ(newest.value("status").toString(), QStringLiteral("已拒绝"));
    EXPECT_EQ(newest.value("reason").toString(), "Quarterly filing\nfor the auditors");
    EXPECT_TRUE(list[2].toMap().contains("reason"));  // present, empty
    EXPECT_EQ(list[2].toMap().value("reason").toString(), "");
    EXPECT_EQ(newest.value("applyType"), QVariant(2));
    EXPECT_FALSE(newest.contains("processes"));
    EXPECT_FALSE(newest.contains("appName"));
    EXPECT_EQ(list[1].toMap().value("status").toString(), QStringLiteral("待审核"));
    EXPECT_EQ(list[2].toMap().value("files"), QVariant(QVariantList()));

    const int reads_before = static_cast<int>(FakeCore::calls().size());
    for (const int type : {0, 3, -1}) {
        SCOPED_TRACE(type);
        bridge.loadAudits(QStringLiteral(" D1 "), type);
        EXPECT_EQ(last(QStringLiteral("auditsLoaded")),
                  (QList<QVariant>{QStringLiteral("D1"), type, QVariantList()}));
        EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadAudits unsupported applyType=%1 "
                                              "domainCode=\"D1\"")
                                   .arg(type)),
                  1);
    }
    EXPECT_EQ(static_cast<int>(FakeCore::calls().size()), reads_before);
}

// Domains, instances and requests of one time come in the order of their codes, whatever order
// the database hands them in, so that a list read again after a synchronisation keeps its rows in
// place; the files of one request keep the order the request lists them in.
TEST_F(VestaBridgeViewTest, RecordsOfOneTimeKeepOneOrderByTheirCode) {
    const auto reversed = [](auto list) {
        std::reverse(list.begin(), list.end());
        return list;
    };
    FakeReads reads;
    reads.domains << domain(QStringLiteral("D-b"), 1700000000)
                  << domain(QStringLiteral("D-new"), 1700000900)
                  << domain(QStringLiteral("D-a"), 1700000000);
    reads.instances << instance(QStringLiteral("I-9"), QStringLiteral("D1"), kMe, 1700000000)
                    << instance(QStringLiteral("I-new"), QStringLiteral("D1"), kMe, 1700000900)
                    << instance(QStringLiteral("I-1"), QStringLiteral("D1"), kMe, 1700000000);
    const QString whitelists = FakeReads::auditKey(QStringLiteral("D1"), 1);
    reads.audits.insert(whitelists,
                        {audit(QStringLiteral("APS9"), QStringLiteral("F9"), 1700000000, true),
                         audit(QStringLiteral("APS1"), QStringLiteral("F1-lib"), 1700000000),
                         audit(QStringLiteral("APS1"), QStringLiteral("F1-main"), 1700000000, true),
                         audit(QStringLiteral("APS5"), QStringLiteral("F5"), 1700000900, true)});
    const QString exports = FakeReads::auditKey(QStringLiteral("D1"), 2);
    reads.audits.insert(exports,
                        {audit(QStringLiteral("E-2"), QStringLiteral("G2"), 1700000000),
                         audit(QStringLiteral("E-1"), QStringLiteral("G1-b"), 1700000000),
                         audit(QStringLiteral("E-1"), QStringLiteral("G1-a"), 1700000000)});
    VestaBridge& bridge = signedIn(reads);

    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "rows read in the reverse order" : "rows read in their order");
        if (turned) {
            FakeReads again = reads;
            again.domains = reversed(reads.domains);
            again.instances = reversed(reads.instances);
            again.audits.insert(whitelists, reversed(reads.audits.value(whitelists)));
            again.audits.insert(exports, reversed(reads.audits.value(exports)));
            FakeCore::scriptReads(again);
        }
        bridge.loadDomainList();
        EXPECT_EQ(column(last(QStringLiteral("domainListLoaded")).value(0).toList(),
                         QStringLiteral("domainCode")),
                  (QStringList{"D-new", "D-a", "D-b"}));
        bridge.loadInstances(QStringLiteral("D1"));
        EXPECT_EQ(column(last(QStringLiteral("instancesLoaded")).value(1).toList(),
                         QStringLiteral("instanceCode")),
                  (QStringList{"I-new", "I-1", "I-9"}));
        bridge.loadAudits(QStringLiteral("D1"), 1);
        const QVariantList requests = last(QStringLiteral("auditsLoaded")).value(2).toList();
        EXPECT_EQ(column(requests, QStringLiteral("applyCode")),
                  (QStringList{"APS5", "APS1", "APS9"}));
        EXPECT_EQ(column(requests.value(1).toMap().value("processes").toList(),
                         QStringLiteral("fileCode")),
                  turned ? (QStringList{"F1-main", "F1-lib"}) : (QStringList{"F1-lib", "F1-main"}));
        bridge.loadAudits(QStringLiteral("D1"), 2);
        const QVariantList files = last(QStringLiteral("auditsLoaded")).value(2).toList();
        EXPECT_EQ(column(files, QStringLiteral("applyCode")), (QStringList{"E-1", "E-1", "E-2"}));
        EXPECT_EQ(
            column(files, QStringLiteral("fileCode")),
            turned ? (QStringList{"G1-a", "G1-b", "G2"}) : (QStringList{"G1-b", "G1-a", "G2"}));
    }
}

// Messages: newest first by their created time, or their time when that is 0; the read status
// as the raw number.
TEST_F(VestaBridgeViewTest, MessagesAreOrderedByCreatedTimeElseTime) {
    FakeReads reads;
    reads.messages << MessageInfo{"u-me", "M-a", "first", 1, 1600000000, 0, 0}
                   << MessageInfo{"u-me", "M-c", "created", 2, 1999999999, 2, 1650000000}
                   << MessageInfo{"u-me", "M-b", "second", 1, 1700000000123, 1, 0};
    VestaBridge& bridge = signedIn(reads);
    bridge.loadMessageList();
    const QVariantList list = last(QStringLiteral("messageListLoaded")).value(0).toList();
    EXPECT_EQ(column(list, QStringLiteral("messageCode")), (QStringList{"M-b", "M-c", "M-a"}));
    EXPECT_EQ(list.value(1).toMap(), (QVariantMap{{"messageCode", "M-c"},
                                                  {"message", "created"},
                                                  {"content", "created"},
                                                  {"recipient", "u-me"},
                                                  {"type", 2u},
                                                  {"isRead", 2u},
                                                  {"readStatus", 2u},
                                                  {"createTime", "2022-04-15T13:20:00"},
                                                  {"createdAt", "2022-04-15T13:20:00"},
                                                  {"rawTime", quint64(1650000000)}}));
    EXPECT_EQ(list.value(0).toMap().value("rawTime"), QVariant(quint64(1700000000123ULL)));
    EXPECT_EQ(list.value(0).toMap().value("createTime").toString(), "2023-11-15T06:13:20");
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] loadMessageList count=3")), 1);
}

// Without a session, and while the session waits inside Initialize, every loader emits its empty
// result and reads nothing (the fake lists a read before Initialize succeeded as a fault).
TEST_F(VestaBridgeViewTest, LoadersWithoutAUsableSessionEmitEmptyResults) {
    const auto loadAll = [](VestaBridge& bridge) {
        bridge.loadDomainList();
        bridge.loadDomainSummary(QStringLiteral(" D1 "));
        bridge.loadInstances(QStringLiteral(" D1 "));
        bridge.loadAudits(QStringLiteral(" D1 "), 2);
        bridge.loadMessageList();
    };
    const QList<QList<QVariant>> expected = {
        {QVariantList()},
        {QStringLiteral(" D1 "), QVariantMap()},
        {QStringLiteral("D1"), QVariantList()},
        {QStringLiteral("D1"), 2, QVariantList()},
        {QVariantList()},
    };
    const QStringList names = {"domainListLoaded", "domainSummaryLoaded", "instancesLoaded",
                               "auditsLoaded", "messageListLoaded"};
    const auto check = [&](const std::vector<SignalRecorder::Emission>& emissions) {
        ASSERT_EQ(emissions.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(emissions[static_cast<std::size_t>(i)].name, names[i]);
            EXPECT_EQ(emissions[static_cast<std::size_t>(i)].args, expected[i]);
        }
    };

    VestaBridge bridge(metaDbPath(), dataRoot(), QString(), QString());
    SignalRecorder recorder(&bridge);
    loadAll(bridge);
    check(recorder.emissions());
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] loadDomainSummary skipped because UserAssets is not initialized")),
              1);
    EXPECT_EQ(logs_->count(QStringLiteral("hasAssets=0 currentUserHash=<empty>")), 1);

    // Inside Initialize's wait.
    FakeCore::scriptReads(FakeReads{{domain(QStringLiteral("D1"))}, {}, {}, {}, {}, {}, 0, {}});
    FakeCore::scriptInitialize(FakeInitialize{{}, coffrel::test::FakeDatabase::kReady, 400});
    std::vector<SignalRecorder::Emission> inside;
    QTimer::singleShot(50, &bridge, [&] {
        recorder.clear();
        loadAll(bridge);
        inside = recorder.emissions();
    });
    bridge.setCurrentUser(kMe, kMyName, kToken, QString());
    check(inside);
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] loadDomainSummary skipped because UserAssets is not initialized")),
              2);
    // Once open, the same session reads.
    bridge.loadDomainList();
    EXPECT_EQ(recorder.of(QStringLiteral("domainListLoaded")).back().args.value(0).toList().size(),
              1);
}

// A message notice reloads the message list although nothing of the user's finished; the end of
// a synchronisation reloads both lists before it says so.
TEST_F(VestaBridgeViewTest, NoticeAndSyncEndReloadTheLists) {
    FakeReads reads;
    reads.domains << domain(QStringLiteral("D1"));
    reads.messages << MessageInfo{"u-me", "M-1", "hello", 1, 1700000000, 0, 0};
    signedIn(reads);
    vesta::UserAssets* session = FakeCore::session(1);
    ASSERT_NE(session, nullptr);

    emit session->MessageReceived(
        vesta::Notification(vesta::Notification::kEmptyNotification, vesta::Notification::kInfo));
    EXPECT_EQ(recorder_->names(), QStringList{"messageListLoaded"});
    EXPECT_EQ(last(QStringLiteral("messageListLoaded")).value(0).toList().size(), 1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib MessageReceived code=0 type=2")),
              1);

    recorder_->clear();
    ASSERT_TRUE(finishSync(7));
    EXPECT_EQ(recorder_->names(),
              (QStringList{"domainListLoaded", "messageListLoaded", "dataSynced"}));
    EXPECT_EQ(recorder_->emissions()[0].args.value(0).toList().size(), 1);
    EXPECT_EQ(recorder_->emissions()[1].args.value(0).toList().size(), 1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib DataSyncFinished operationId=7")),
              1);
}

// The end of a synchronisation is logged at once; the domain list, the message list and
// dataSynced follow, each in a turn of the event loop of its own after the turn before, so that
// none of them shares a turn with what ran when the synchronisation ended. A synchronisation that
// ends while one's reload runs has its own reload after it.
TEST_F(VestaBridgeViewTest, SyncEndReloadsTheListsInTurnsOfTheirOwn) {
    FakeReads reads;
    reads.domains << domain(QStringLiteral("D1"));
    reads.messages << MessageInfo{"u-me", "M-1", "hello", 1, 1700000000, 0, 0};
    signedIn(reads);
    vesta::UserAssets* session = FakeCore::session(1);
    ASSERT_NE(session, nullptr);

    recorder_->clear();
    emit session->DataSyncFinished(7);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib DataSyncFinished operationId=7")),
              1);
    EXPECT_EQ(recorder_->names(), QStringList());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder_->names(), QStringList{"domainListLoaded"});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder_->names(), (QStringList{"domainListLoaded", "messageListLoaded"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder_->names(),
              (QStringList{"domainListLoaded", "messageListLoaded", "dataSynced"}));

    recorder_->clear();
    emit session->DataSyncFinished(8);
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder_->names(), QStringList{"domainListLoaded"});
    emit session->DataSyncFinished(9);
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] { return recorder_->count(QStringLiteral("dataSynced")) == 2; }));
    coffrel::test::Settle();
    EXPECT_EQ(recorder_->names(),
              (QStringList{"domainListLoaded", "messageListLoaded", "dataSynced",
                           "domainListLoaded", "messageListLoaded", "dataSynced"}));
    for (const auto& emission : recorder_->emissions()) {
        if (emission.name != QStringLiteral("dataSynced")) {
            EXPECT_EQ(emission.args.value(0).toList().size(), 1) << emission.name.toStdString();
        }
    }
}

// A sign-out, or a sign-in that opens a new session, drops what is left of a synchronisation's
// reload: nothing of it reaches the pages afterwards, and the new session's reloads run.
TEST_F(VestaBridgeViewTest, ASignOutOrANewSessionDropsTheReloadLeft) {
    FakeReads reads;
    reads.domains << domain(QStringLiteral("D1"));
    reads.messages << MessageInfo{"u-me", "M-1", "hello", 1, 1700000000, 0, 0};
    VestaBridge& bridge = signedIn(reads);

    recorder_->clear();
    emit FakeCore::session(1)->DataSyncFinished(7);
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder_->names(), QStringList{"domainListLoaded"});
    bridge.clearCurrentUser();
    ASSERT_EQ(recorder_->names(), (QStringList{"domainListLoaded", "domainListLoaded",
                                               "domainSummaryLoaded", "messageListLoaded"}));
    recorder_->clear();
    coffrel::test::Settle();
    EXPECT_EQ(recorder_->names(), QStringList());

    bridge.setCurrentUser(kMe, kMyName, kToken, QString());
    ASSERT_NE(FakeCore::session(2), nullptr);
    emit FakeCore::session(2)->DataSyncFinished(8);
    bridge.setCurrentUser(kMe, kMyName, kToken, QString());
    ASSERT_NE(FakeCore::session(3), nullptr);
    recorder_->clear();
    coffrel::test::Settle();
    EXPECT_EQ(recorder_->names(), QStringList());

    ASSERT_TRUE(finishSync(9, 3));
    EXPECT_EQ(recorder_->names(),
              (QStringList{"domainListLoaded", "messageListLoaded", "dataSynced"}));
    EXPECT_EQ(recorder_->emissions()[1].args.value(0).toList().size(), 1);
}

// While the reads a list comes from do not change, the end of a synchronisation hands the very
// lists it handed before (the signals still come) without reading them; a change of the message
// read reads the message list again, keeping the maps of the messages that did not change; a
// rewrite that changed no message hands the list before.
TEST_F(VestaBridgeViewTest, UnchangedTablesHandTheSameListsAgain) {
    FakeReads reads;
    reads.domains << domain(QStringLiteral("D1")) << domain(QStringLiteral("D2"), 1700000100);
    reads.messages << MessageInfo{"u-me", "M-1", "first", 1, 1700000000, 0, 0}
                   << MessageInfo{"u-me", "M-2", "second", 1, 1700000100, 1, 0};
    reads.readStamps = {{ReadKind::Domains, 5}, {ReadKind::Messages, 7}};
    signedIn(reads);
    vesta::UserAssets* session = FakeCore::session(1);
    ASSERT_NE(session, nullptr);
    const auto sync = [&](std::uint32_t operation) {
        recorder_->clear();
        EXPECT_TRUE(finishSync(operation));
        EXPECT_EQ(recorder_->names(),
                  (QStringList{"domainListLoaded", "messageListLoaded", "dataSynced"}));
        return std::pair(recorder_->emissions()[0].args.value(0).toList(),
                         recorder_->emissions()[1].args.value(0).toList());
    };
    const auto mapAt = [](const QVariantList& list, int at) { return list.value(at).toMap(); };

    const auto [domains1, messages1] = sync(1);
    ASSERT_EQ(domains1.size(), 2);
    ASSERT_EQ(messages1.size(), 2);
    const auto [domains2, messages2] = sync(2);
    EXPECT_TRUE(domains2.isSharedWith(domains1));
    EXPECT_TRUE(messages2.isSharedWith(messages1));
    EXPECT_EQ(callsOf(QStringLiteral("ListDomains#1")), 1);
    EXPECT_EQ(callsOf(QStringLiteral("ListMessages#1")), 1);

    // A new message.
    reads.messages << MessageInfo{"u-me", "M-3", "third", 1, 1700000200, 0, 0};
    (*reads.readStamps)[ReadKind::Messages] = 8;
    FakeCore::scriptReads(reads);
    const auto [domains3, messages3] = sync(3);
    EXPECT_TRUE(domains3.isSharedWith(domains1));
    EXPECT_EQ(callsOf(QStringLiteral("ListDomains#1")), 1);
    EXPECT_EQ(callsOf(QStringLiteral("ListMessages#1")), 2);
    ASSERT_EQ(messages3.size(), 3);
    EXPECT_EQ(column(messages3, QStringLiteral("messageCode")), (QStringList{"M-3", "M-2", "M-1"}));
    EXPECT_TRUE(mapAt(messages3, 1).isSharedWith(mapAt(messages1, 0)));
    EXPECT_TRUE(mapAt(messages3, 2).isSharedWith(mapAt(messages1, 1)));

    // Written again, unchanged.
    (*reads.readStamps)[ReadKind::Messages] = 9;
    FakeCore::scriptReads(reads);
    const auto [domains4, messages4] = sync(4);
    EXPECT_EQ(callsOf(QStringLiteral("ListMessages#1")), 3);
    EXPECT_TRUE(messages4.isSharedWith(messages3));

    // M-2 read: a new map for it, the others kept.
    reads.messages[1].read_status = 0;
    (*reads.readStamps)[ReadKind::Messages] = 10;
    FakeCore::scriptReads(reads);
    const auto [domains5, messages5] = sync(5);
    EXPECT_FALSE(messages5.isSharedWith(messages3));
    EXPECT_FALSE(mapAt(messages5, 1).isSharedWith(mapAt(messages3, 1)));
    EXPECT_EQ(mapAt(messages5, 1).value(QStringLiteral("isRead")), QVariant(0u));
    EXPECT_TRUE(mapAt(messages5, 0).isSharedWith(mapAt(messages3, 0)));
    EXPECT_TRUE(mapAt(messages5, 2).isSharedWith(mapAt(messages3, 2)));

    // The domain read's stamp moved (a visible user changed, say): the domains are read again;
    // equal, they are the list before.
    (*reads.readStamps)[ReadKind::Domains] = 11;
    FakeCore::scriptReads(reads);
    const auto [domains6, messages6] = sync(6);
    EXPECT_EQ(callsOf(QStringLiteral("ListDomains#1")), 2);
    EXPECT_TRUE(domains6.isSharedWith(domains1));
    EXPECT_TRUE(messages6.isSharedWith(messages5));
}

// A domain's page reloaded while its reads did not change gets what it got before without a
// read (the summary without a second look-up of the creator); a changed read reads its list
// again, and a summary read again reads the instances and requests again too.
TEST_F(VestaBridgeViewTest, UnchangedTablesHandTheDomainsDetailAgain) {
    FakeReads reads;
    reads.details.insert(QStringLiteral("D1"), domain(QStringLiteral("D1")));
    reads.instances << instance(QStringLiteral("I1"), QStringLiteral("D1"), kMe, 1700000000);
    reads.readStamps = {{ReadKind::DomainSummary, 1},
                        {ReadKind::VisibleUser, 2},
                        {ReadKind::Instances, 3},
                        {ReadKind::Audits, 4}};
    VestaBridge& bridge = signedIn(reads);
    const auto reload = [&] {
        bridge.loadDomainSummary(QStringLiteral("D1"));
        bridge.loadInstances(QStringLiteral("D1"));
        bridge.loadAudits(QStringLiteral("D1"), 1);
        bridge.loadAudits(QStringLiteral("D1"), 2);
    };
    const auto reads_of = [&] {
        return QList<int>{callsOf(QStringLiteral("DetailDomainInfo#1")),
                          callsOf(QStringLiteral("ListInstances#1")),
                          callsOf(QStringLiteral("ListAudits#1"))};
    };
    reload();
    const QVariantMap summary = last(QStringLiteral("domainSummaryLoaded")).value(1).toMap();
    const QVariantList instances = last(QStringLiteral("instancesLoaded")).value(1).toList();
    ASSERT_FALSE(summary.isEmpty());
    ASSERT_EQ(instances.size(), 1);
    // The instance names of the requests are read once per list.
    EXPECT_EQ(reads_of(), (QList<int>{1, 3, 2}));
    recorder_->clear();
    reload();
    EXPECT_EQ(recorder_->names(), (QStringList{"domainSummaryLoaded", "instancesLoaded",
                                               "auditsLoaded", "auditsLoaded"}));
    EXPECT_EQ(reads_of(), (QList<int>{1, 3, 2}));
    EXPECT_EQ(last(QStringLiteral("domainSummaryLoaded")).value(1).toMap(), summary);
    EXPECT_TRUE(last(QStringLiteral("instancesLoaded")).value(1).toList().isSharedWith(instances));

    (*reads.readStamps)[ReadKind::Instances] = 5;
    FakeCore::scriptReads(reads);
    reload();
    EXPECT_EQ(reads_of(), (QList<int>{1, 6, 4}));  // the requests name instances
    (*reads.readStamps)[ReadKind::DomainSummary] = 6;
    FakeCore::scriptReads(reads);
    reload();
    EXPECT_EQ(reads_of(), (QList<int>{2, 9, 6}));
}

// The bridge keeps the pages of the last few domains shown, not of every domain visited: after a
// walk through eight domains the last two come back without a read, the first is read again.
TEST_F(VestaBridgeViewTest, OnlyTheLastDomainsShownKeepTheirPages) {
    FakeReads reads;
    QStringList codes;
    for (int i = 1; i <= 8; ++i) {
        const QString code = QStringLiteral("D%1").arg(i);
        codes << code;
        reads.details.insert(code, domain(code));
        reads.instances << instance(QStringLiteral("I%1").arg(i), code, kMe, 1700000000);
    }
    reads.readStamps = {{ReadKind::DomainSummary, 1},
                        {ReadKind::VisibleUser, 2},
                        {ReadKind::Instances, 3},
                        {ReadKind::Audits, 4}};
    VestaBridge& bridge = signedIn(reads);
    const auto show = [&](const QString& code) {
        bridge.loadDomainSummary(code);
        bridge.loadInstances(code);
        bridge.loadAudits(code, 1);
        return last(QStringLiteral("instancesLoaded")).value(1).toList();
    };
    const auto readsOf = [&](const QString& code) {
        int n = 0;
        for (const coffrel::test::FakeCall& call : FakeCore::calls()) {
            n += (call.name == QLatin1String("DetailDomainInfo") ||
                  call.name == QLatin1String("ListInstances")) &&
                 call.args.value(0).toString() == code;
        }
        return n;
    };
    QHash<QString, QVariantList> shown;
    for (const QString& code : codes) {
        shown.insert(code, show(code));
    }
    ASSERT_EQ(readsOf(QStringLiteral("D1")), 3);  // the audits read the instance names too
    for (const QString& code : {QStringLiteral("D8"), QStringLiteral("D7"), QStringLiteral("D8")}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_TRUE(show(code).isSharedWith(shown.value(code)));
        EXPECT_EQ(readsOf(code), 3);
    }
    EXPECT_FALSE(show(QStringLiteral("D1")).isSharedWith(shown.value(QStringLiteral("D1"))));
    EXPECT_EQ(readsOf(QStringLiteral("D1")), 6);
}

// A list or summary handed again writes the info lines its read wrote, and reads nothing.
TEST_F(VestaBridgeViewTest, AValueHandedAgainWritesItsReadsLinesAgain) {
    FakeReads reads;
    reads.details.insert(QStringLiteral("D1"), domain(QStringLiteral("D1")));
    reads.instances << instance(QStringLiteral("I1"), QStringLiteral("D1"), kMe, 1700000000);
    reads.audits.insert(FakeReads::auditKey(QStringLiteral("D1"), 1),
                        {audit(QStringLiteral("A1"), QStringLiteral("F1"), 1700000000, true),
                         audit(QStringLiteral("A1"), QStringLiteral("F2"), 1700000000)});
    reads.messages << MessageInfo{"u-me", "M-1", "hello", 1, 1700000000, 0, 0};
    reads.readStamps = {{ReadKind::Messages, 1}, {ReadKind::DomainSummary, 2}};
    VestaBridge& bridge = signedIn(reads);
    const QStringList lines = {
        "[VestaBridge] loadInstances domainCode=\"D1\" count=1",
        "[VestaBridge] loadAudits domainCode=\"D1\" applyType=1 count=1 rows=2",
        "[VestaBridge] loadMessageList count=1"};
    const auto rawLines = [&] {
        int n = 0;
        for (const QString& text : logs_->texts()) {
            n += text.startsWith(
                QLatin1String("[VestaBridge] loadDomainSummary raw domainCode=\"D1\""));
        }
        return n;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        bridge.loadDomainSummary(QStringLiteral("D1"));
        bridge.loadInstances(QStringLiteral("D1"));
        bridge.loadAudits(QStringLiteral("D1"), 1);
        bridge.loadMessageList();
        for (const QString& line : lines) {
            EXPECT_EQ(logs_->count(line), round) << line.toStdString();
        }
        EXPECT_EQ(rawLines(), round);
    }
    EXPECT_EQ(callsOf(QStringLiteral("DetailDomainInfo#1")), 1);
    EXPECT_EQ(callsOf(QStringLiteral("ListAudits#1")), 1);
    EXPECT_EQ(callsOf(QStringLiteral("ListMessages#1")), 1);
}

// Messages of one time come in the order of their rows. Read again, a message that did not change
// keeps its map also when its row moved among those of its time (written again under a new row)
// or when another message of its time is gone; the list is then a new one.
TEST_F(VestaBridgeViewTest, MessagesOfOneTimeKeepTheirMapsWhenTheirRowsMove) {
    FakeReads reads;
    reads.messages << MessageInfo{"u-me", "M-a", "a", 1, 1700000100, 0, 0}
                   << MessageInfo{"u-me", "M-old", "old", 1, 1700000000, 0, 0}
                   << MessageInfo{"u-me", "M-b", "b", 1, 1700000100, 1, 0}
                   << MessageInfo{"u-me", "M-c", "c", 1, 1700000100, 0, 0};
    reads.readStamps = {{ReadKind::Messages, 1}};
    VestaBridge& bridge = signedIn(reads);
    const auto load = [&] {
        bridge.loadMessageList();
        return last(QStringLiteral("messageListLoaded")).value(0).toList();
    };
    const auto mapOf = [](const QVariantList& list, const QString& code) {
        return byKey(list, QStringLiteral("messageCode"), code);
    };
    const QVariantList first = load();
    EXPECT_EQ(column(first, QStringLiteral("messageCode")),
              (QStringList{"M-a", "M-b", "M-c", "M-old"}));

    // M-a written again: its row now comes after the others.
    reads.messages.move(0, 3);
    (*reads.readStamps)[ReadKind::Messages] = 2;
    FakeCore::scriptReads(reads);
    const QVariantList second = load();
    EXPECT_EQ(column(second, QStringLiteral("messageCode")),
              (QStringList{"M-b", "M-c", "M-a", "M-old"}));
    EXPECT_FALSE(second.isSharedWith(first));
    for (const QString code : {"M-a", "M-b", "M-c", "M-old"}) {
        EXPECT_TRUE(mapOf(second, code).isSharedWith(mapOf(first, code))) << code.toStdString();
    }

    // M-b gone, M-c read.
    reads.messages.removeAt(1);
    reads.messages[1].read_status = 1;
    (*reads.readStamps)[ReadKind::Messages] = 3;
    FakeCore::scriptReads(reads);
    const QVariantList third = load();
    EXPECT_EQ(column(third, QStringLiteral("messageCode")), (QStringList{"M-c", "M-a", "M-old"}));
    EXPECT_FALSE(
        mapOf(third, QStringLiteral("M-c")).isSharedWith(mapOf(second, QStringLiteral("M-c"))));
    EXPECT_EQ(mapOf(third, QStringLiteral("M-c")).value(QStringLiteral("isRead")), QVariant(1u));
    EXPECT_TRUE(
        mapOf(third, QStringLiteral("M-a")).isSharedWith(mapOf(second, QStringLiteral("M-a"))));
    EXPECT_TRUE(
        mapOf(third, QStringLiteral("M-old")).isSharedWith(mapOf(second, QStringLiteral("M-old"))));
}

// With the program's logging rules, a synchronisation and the reads the pages make after it
// leave no line: each synchronisation, every 15 s, would otherwise add ten to a log that is kept
// for days. What a synchronisation brought is in the core's log.
TEST_F(VestaBridgeViewTest, ASynchronisationAndTheReadsAfterItLeaveNoLine) {
    VestaBridge& bridge = signedInForSynchronisations();
    const auto bridgeLines = [this] {
        QStringList out;
        for (const QString& text : logs_->texts()) {
            if (text.startsWith(QLatin1String("[VestaBridge]"))) {
                out << text;
            }
        }
        return out;
    };
    const qsizetype before = bridgeLines().size();

    ASSERT_TRUE(finishSync(7));
    bridge.loadDomainSummary(QStringLiteral("D1"));
    bridge.loadInstances(QStringLiteral("D1"));
    bridge.loadAudits(QStringLiteral("D1"), 1);
    bridge.loadAudits(QStringLiteral("D1"), 2);
    EXPECT_EQ(bridgeLines().mid(before), QStringList());
    // A read that goes wrong still says so.
    bridge.loadDomainSummary(QStringLiteral("D9"));
    EXPECT_EQ(bridgeLines().mid(before),
              QStringList{"[VestaBridge] loadDomainSummary DetailDomainInfo returned empty for "
                          "domainCode=\"D9\""});
}

// The console's log file, rotated at a small bound, over hundreds of synchronisations and the
// page's reads after each, their routine lines asked for: the file and its one previous file stay
// within the bound, no third file appears, and the newest synchronisations' lines run without a
// gap to the last one.
TEST_F(VestaBridgeViewTest, ALongSynchronisationRunKeepsTheLogFileWithinItsBound) {
    VestaBridge& bridge = signedInForSynchronisations();
    QLoggingCategory::setFilterRules(QStringLiteral("coffrel.bridge.sync.debug=true"));

    // Start-up's order: the file, then the handler (which passes messages on to logs_).
    struct LogFile {
        LogFile() { coffrel::applog::testing::reset(); }
        ~LogFile() { coffrel::applog::testing::reset(); }
    } logFile;
    const QString cacheDir = dir_->filePath(QStringLiteral("cache"));
    ASSERT_TRUE(openLogFile(cacheDir));
    installAppMessageHandler();
    constexpr qint64 kBound = 4000;  // some 25 lines
    coffrel::applog::testing::setSizeBound(kBound);

    constexpr int kRuns = 400;
    for (int run = 1; run <= kRuns; ++run) {
        ASSERT_TRUE(finishSync(static_cast<std::uint32_t>(run)));
        bridge.loadDomainSummary(QStringLiteral("D1"));
        bridge.loadInstances(QStringLiteral("D1"));
        bridge.loadAudits(QStringLiteral("D1"), 1);
        bridge.loadAudits(QStringLiteral("D1"), 2);
    }

    const QString logs = cacheDir + QStringLiteral("/logs");
    ASSERT_EQ(QDir(logs).entryList(QDir::Files, QDir::Name),
              (QStringList{"coffrel-client.log", "coffrel-client.log.1"}));
    const QString current = logs + QStringLiteral("/coffrel-client.log");
    const QString previous = current + QStringLiteral(".1");
    EXPECT_EQ(logFilePath(), current);
    // A file is rotated after the line that reaches the bound: the previous one was below it
    // before its last line.
    EXPECT_LT(QFileInfo(current).size(), kBound);
    QFile previousFile(previous);
    ASSERT_TRUE(previousFile.open(QIODevice::ReadOnly));
    const QByteArray previousText = previousFile.readAll();
    ASSERT_TRUE(previousText.endsWith('\n'));
    EXPECT_GE(previousText.size(), kBound);
    EXPECT_LT(previousText.lastIndexOf('\n', previousText.size() - 2) + 1, kBound);

    const auto runsIn = [](const QString& path) {
        static const QRegularExpression line(QStringLiteral(
            R"(\[DEBUG\] .*\[VestaBridge\] corelib DataSyncFinished operationId=(\d+)$)"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QList<int> out;
        for (const QString& text : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QRegularExpressionMatch m = line.match(text);
            if (m.hasMatch()) {
                out << m.captured(1).toInt();
            }
        }
        return out;
    };
    // The last synchronisation's line ends the current file, or ends the previous one when it
    // was the line that reached the bound (the current file is then new and empty): which of
    // the two depends on the lines' lengths, and so on where the sources were built.
    const QList<int> kept = runsIn(previous) + runsIn(current);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.last(), kRuns);
    // A file's worth at least, of lines shorter than 200 bytes.
    ASSERT_GE(kept.size(), int(kBound / 200));
    for (qsizetype i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kRuns - int(kept.size()) + 1 + int(i)) << "at " << i;
    }
}

// A sign-out posted into the summary's wait for the creator's name: the summary is built from
// its own session's record and emitted, then the session is shut down and the three empty
// results follow.
TEST_F(VestaBridgeViewTest, SignOutInsideTheSummaryWaitFollowsTheSummary) {
    FakeReads reads;
    reads.details.insert(QStringLiteral("D1"), domain(QStringLiteral("D1")));
    reads.detailWaitMs = 300;
    VestaBridge& bridge = signedIn(reads);
    QTimer::singleShot(50, &bridge, [&bridge] { bridge.clearCurrentUser(); });
    bridge.loadDomainSummary(QStringLiteral("D1"));

    EXPECT_EQ(callsFrom(QStringLiteral("DetailDomainInfo#1")),
              (QStringList{"DetailDomainInfo#1", "DetailDomainInfo.return#1", "Shutdown#1",
                           "~UserAssets#1"}));
    EXPECT_EQ(FakeCore::aliveSessions(), 0);
    ASSERT_EQ(recorder_->names(), (QStringList{"domainSummaryLoaded", "domainListLoaded",
                                               "domainSummaryLoaded", "messageListLoaded"}));
    const QList<QVariant> summary = recorder_->emissions()[0].args;
    EXPECT_EQ(summary.value(0).toString(), "D1");
    EXPECT_EQ(summary.value(1).toMap().value("domainCode").toString(), "D1");
    EXPECT_EQ(summary.value(1).toMap().value("creator").toString(), kMe);
    EXPECT_EQ(recorder_->emissions()[2].args, (QList<QVariant>{QString(), QVariantMap()}));
    EXPECT_EQ(recorder_->emissions()[3].args, QList<QVariant>{QVariantList()});
}

}  // namespace
