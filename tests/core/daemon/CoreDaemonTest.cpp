// The background sync daemon against the service stand-in: on-demand syncs over the four sync
// endpoints, relayed notices, Stop at awkward moments, and real passes on the engine timer.

#include <QJsonArray>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "core/api/audit/AuditUpdaters.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/approval/AuditApprovalSubmitter.h"
#include "core/daemon/CoreDaemon.h"
#include "core/db/DomainDb.h"
#include "core/runtime/ExecutionEngine.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/audit/AuditTestSupport.h"

namespace vesta::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPaths[] = {"/api/domain/syncChanges", "/api/instance/syncChanges",
                                  "/api/instanceApply/syncChanges", "/api/message/list"};
constexpr char kToken[] = "tok-daemon";

class DaemonProbe : public CoreDaemon {
public:
    using CoreDaemon::CoreDaemon;
    using CoreDaemon::Submitter;
    using CoreDaemon::UpdateData;
    using CoreDaemon::Updaters;
};

// What the daemon emitted, in order: "error", "warning", "message", "finished".
struct DaemonRecord {
    QStringList events;
    std::vector<Notification> errors;
    int finished = 0;

    void Attach(CoreDaemon* daemon) {
        QObject::connect(daemon, &ActiveNotify::ErrorOccurred, daemon,
                         [this](const Notification& n) {
                             events << QStringLiteral("error");
                             errors.push_back(n);
                         });
        QObject::connect(daemon, &ActiveNotify::WarningOccurred, daemon,
                         [this](const Notification&) { events << QStringLiteral("warning"); });
        QObject::connect(daemon, &CoreDaemon::SyncFinished, daemon, [this] {
            events << QStringLiteral("finished");
            ++finished;
        });
    }
};

// The routine lines of a sync round are written at DEBUG; the tests that look at them lower the
// core log's minimum severity for their duration (after the CapturedLog, which sets INFO).
class ScopedDebugLog {
public:
    ScopedDebugLog() { detail::SetLoggerMinSeverity(detail::LogSeverity::kDebug); }
    ~ScopedDebugLog() { detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo); }
    ScopedDebugLog(const ScopedDebugLog&) = delete;
    ScopedDebugLog& operator=(const ScopedDebugLog&) = delete;
};

class CoreDaemonTest : public ServiceSuite {
protected:
    void SetUp() override {
        ServiceSuite::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // One item per endpoint, all valid, and a message announcing a whitelist approval.
        const QJsonObject state = Json(R"({
            "tokens": {"tok-daemon": {"authUserId": "u1"}},
            "domains": [{"domainCode": "D1", "domainName": "one", "domainPubKey": "02ab",
                         "domainStatus": 1}],
            "instances": [{"instanceCode": "I1", "domainCode": "D1", "instanceName": "vm",
                           "instanceStatus": 1}],
            "applies": [{"applyCode": "A1", "applyType": 1, "domainCode": "D1",
                         "instanceCode": "I1", "authUserId": "u1",
                         "fileList": [{"fileCode": "F1", "isMaster": 1, "isApproved": 0}]}],
            "instanceAudits": [{"instanceCode": "I7", "domainCode": "D1",
                                "instanceName": "pending", "instanceStatus": 0}],
            "messages": [{"messageCode": "M1", "message": "approved", "isRead": 0,
                          "createTime": "2024-05-06 07:08:09",
                          "extInfo": {"event": "MSG_ADD_PROCESS_WHITELIST_APPROVED",
                                      "applyCode": "A1", "domainCode": "D1",
                                      "instanceCode": "I1"}}]})");
        ASSERT_TRUE(Service().setState(state));
        ASSERT_TRUE(dir_.isValid());
        database_ = std::make_unique<db::DomainDb>(dir_.filePath("domain.db"), QString());
        ASSERT_TRUE(database_->Initialize());
        context_.server_url = BaseUrl();
        context_.user_id = QStringLiteral("u1");
        context_.access_token = QString::fromLatin1(kToken);
    }

    static int Requests(const char* path) {
        return static_cast<int>(Service().requests(QString::fromLatin1(path)).size());
    }
    // The JSON body of the index-th request to path.
    static QJsonObject Payload(const char* path, qsizetype index) {
        return Service()
            .requests(QString::fromLatin1(path))
            .at(index)
            .toObject()
            .value(QStringLiteral("json"))
            .toObject();
    }
    static std::vector<int> RequestCounts() {
        std::vector<int> counts;
        for (const char* path : kPaths) {
            counts.push_back(Requests(path));
        }
        return counts;
    }

    QTemporaryDir dir_;
    std::unique_ptr<db::DomainDb> database_;
    Context context_;
};

// The two list updaters nobody in the system creates, against the service's own replies.
TEST_F(CoreDaemonTest, ListUpdatersMergeTheServicesReplies) {
    FakeConfig config(QString::fromLatin1(kToken));
    db::Database* db = database_->Database();
    AuditListWhitelistUpdater whitelist(db, &config, BaseUrl(), 1, QStringLiteral(" D1 "));
    AuditListInstanceUpdater instances(db, &config, BaseUrl(), QStringLiteral("D1"));
    for (ApiDataUpdater* updater :
         {static_cast<ApiDataUpdater*>(&whitelist), static_cast<ApiDataUpdater*>(&instances)}) {
        CallRecord record;
        record.Attach(updater);
        updater->RequestUpdate();
        ASSERT_TRUE(FinishedOnce(record));
        EXPECT_TRUE(record.errors.empty());
    }
    EXPECT_EQ(Payload("/api/instanceApply/listAudit", 0),
              Json(R"({"pageSize":-1,"applyType":1,"domainCode":"D1"})"));
    const std::optional<db::Audit> a1 = AuditRow(db, "A1");
    ASSERT_TRUE(a1);
    EXPECT_EQ(FileCodes(*a1), QStringList{"F1"});
    EXPECT_EQ(a1->applicant, "u1");
    const auto rows = db->GetAllObjects<db::Instance>(db::kInstanceTable).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].instance_code, "I7");
    EXPECT_EQ(rows[0].domain_code, "D1");
    EXPECT_TRUE(config.Has(
        QStringLiteral("/api/instanceApply/listAudit_applyType_1_domain_D1_last_sync_timestamp")));
    EXPECT_TRUE(config.Has(QStringLiteral("/api/instance/listAudit_D1_last_sync_timestamp")));
}

TEST_F(CoreDaemonTest, SyncNowBeforeStartAndAfterStopAnswersAtOnce) {
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.SyncNow();
    EXPECT_EQ(record.finished, 1);  // synchronously
    daemon.Start();
    daemon.Stop();
    daemon.SyncNow();
    EXPECT_EQ(record.finished, 2);
    Settle();
    EXPECT_EQ(RequestCounts(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(CoreDaemonTest, OnDemandSyncRunsTheFourUpdatersAndAnswersOnce) {
    CapturedLog log;
    ScopedDebugLog debug;
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    ASSERT_EQ(daemon.Updaters().size(), 4);

    daemon.SyncNow();
    daemon.SyncNow();  // joins the running sync
    ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
    Settle();
    EXPECT_EQ(record.finished, 1);
    EXPECT_TRUE(record.errors.empty()) << record.errors.front().Code();
    EXPECT_EQ(RequestCounts(), (std::vector<int>{1, 1, 1, 1}));

    // The replies were merged, and the announced approval reached the submitter.
    db::Database* db = database_->Database();
    const std::optional<db::Audit> a1 = AuditRow(db, "A1");
    ASSERT_TRUE(a1);
    EXPECT_EQ(FileCodes(*a1), QStringList{"F1"});
    EXPECT_EQ(db->GetAllObjects<db::Domain>(db::kDomainTable).value().size(), 1u);
    EXPECT_EQ(db->GetAllObjects<db::Message>(db::kMessageTable).value().size(), 1u);
    ASSERT_NE(daemon.Submitter(), nullptr);
    ASSERT_TRUE(WaitFor([] { return Requests("/api/instanceApply/files") == 1; }));
    EXPECT_EQ(Payload("/api/instanceApply/files", 0),
              Json(R"({"applyCode":"A1","pageNo":1,"pageSize":-1})"));

    // The audit and message updaters send the base payload alone.
    EXPECT_EQ(Payload("/api/instanceApply/syncChanges", 0), Json(R"({"pageSize":-1})"));
    EXPECT_EQ(Payload("/api/message/list", 0), Json(R"({"pageSize":-1})"));

    // The joining call saw the running sync's count.
    std::vector<int> pending_logged;
    for (const auto& r : log.Records()) {
        if (r.message == QStringLiteral("on-demand sync trigger")) {
            ASSERT_EQ(r.fields.size(), 3);
            EXPECT_EQ(r.fields[0].first, QStringLiteral("server_url"));
            EXPECT_EQ(r.fields[1], LogField(QStringLiteral("updater_count"), 4));
            pending_logged.push_back(r.fields[2].second.toInt());
        }
    }
    EXPECT_EQ(pending_logged, (std::vector<int>{0, 4}));

    // A later sync is a new round, asking from the stored server times.
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished > 1; }));
    Settle();
    EXPECT_EQ(record.finished, 2);
    EXPECT_EQ(RequestCounts(), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_TRUE(Payload("/api/instanceApply/syncChanges", 1).contains("lastSyncTime"));
}

// The daemon's domain updater knows the signed-in user: on a first sync, another user's domain
// listed before the user's own with its public key does not take the user's domain's place.
TEST_F(CoreDaemonTest, TheUsersOwnDomainKeepsItsKeyOnAFirstSync) {
    QJsonObject state = Service().state();
    state.insert("domains", Json(R"({"d": [
        {"domainCode": "D-COPY", "domainName": "copy", "domainPubKey": "02ab",
         "domainStatus": 1, "authUserId": "u2", "visibleUsers": [{"authUserId": "u1"}]},
        {"domainCode": "D1", "domainName": "one", "domainPubKey": "02ab", "domainPriKey": "k1",
         "domainStatus": 1, "authUserId": "u1"}]})")
                                .value("d"));
    ASSERT_TRUE(Service().setState(state));
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
    EXPECT_TRUE(record.errors.empty());
    const auto rows = database_->Database()->GetAllObjects<db::Domain>(db::kDomainTable).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].domain_code, "D1");
    EXPECT_EQ(rows[0].private_key, "k1");
}

// A console left open syncs every few seconds. A round that brings nothing new (on demand or in
// the background) writes at most one line to the core log; a round that brings records says so
// in one line per updater that merged some.
TEST_F(CoreDaemonTest, ARoundThatBringsNothingWritesAtMostOneLine) {
    // The stand-in's clock stands still between rounds, later than every record.
    ASSERT_TRUE(Service().setState(Json(R"({
        "clock": {"time": 2000000000, "offset": 0},
        "tokens": {"tok-daemon": {"authUserId": "u1"}},
        "domains": [{"domainCode": "D1", "domainName": "one", "domainPubKey": "02ab",
                     "domainStatus": 1, "_changed": 1999999000}],
        "instances": [{"instanceCode": "I1", "domainCode": "D1", "instanceName": "vm",
                       "instanceStatus": 1, "_changed": 1999999000}],
        "applies": [{"applyCode": "A1", "applyType": 1, "domainCode": "D1",
                     "instanceCode": "I1", "authUserId": "u1", "_changed": 1999999000,
                     "fileList": [{"fileCode": "F1", "isMaster": 1, "isApproved": 0}]}],
        "messages": [{"messageCode": "M1", "message": "hello", "isRead": 0,
                      "createTime": "2024-05-06 07:08:09", "_changed": 1999999000}]})")));
    const auto set_clock = [](int offset) {
        ASSERT_EQ(
            Service().control("POST", "/__control/clock", QJsonObject{{"offset", offset}}).status,
            200);
    };
    CapturedLog log;
    const auto lines = [&log] {
        return QString::fromUtf8(log.FileText()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished == 1; }));
    Settle();
    ASSERT_TRUE(record.errors.empty()) << record.errors.front().Code();
    QStringList merged;
    for (const auto& r : log.WithMessage(QStringLiteral("sync merged"))) {
        EXPECT_EQ(r.severity, detail::LogSeverity::kInfo);
        EXPECT_EQ(r.Field(QStringLiteral("records")).toInt(), 1);
        merged << r.Field(QStringLiteral("endpoint")).toString();
    }
    merged.sort();
    EXPECT_EQ(merged.join(' ').toStdString(),
              "/api/domain/syncChanges /api/instance/syncChanges /api/instanceApply/syncChanges "
              "/api/message/list");

    // On demand, then a background pass; each one asks from the time the one before stored.
    const QStringList after_first = lines();
    set_clock(10);
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    Settle();
    const QStringList after_second = lines();
    EXPECT_LE(after_second.size() - after_first.size(), 1)
        << after_second.mid(after_first.size()).join('\n').toStdString();

    set_clock(20);
    int finished_calls = 0;
    for (ApiDataUpdater* updater : daemon.Updaters()) {
        QObject::connect(updater, &HttpApi::Finished, &daemon, [&] { ++finished_calls; });
    }
    daemon.UpdateData();
    ASSERT_TRUE(WaitFor([&] { return finished_calls == 4; }));
    Settle();
    const QStringList after_third = lines();
    EXPECT_LE(after_third.size() - after_second.size(), 1)
        << after_third.mid(after_second.size()).join('\n').toStdString();

    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(RequestCounts(), (std::vector<int>{3, 3, 3, 3}));
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Payload(path, 1).value("lastSyncTime").toString(), "2000000000");
        EXPECT_EQ(Payload(path, 2).value("lastSyncTime").toString(), "2000000010");
    }
}

// A round that stores instances or applies announces it, from the updater that stored them and
// before the round's end; a round that brings nothing announces nothing; a background pass, which
// ends in no SyncFinished, announces what it stored all the same.
TEST_F(CoreDaemonTest, AChangeOfTheStoredRequestsIsAnnouncedByTheRoundThatStoredIt) {
    ASSERT_TRUE(Service().setState(Json(R"({
        "clock": {"time": 2000000000, "offset": 0},
        "tokens": {"tok-daemon": {"authUserId": "u1"}},
        "instances": [{"instanceCode": "I1", "domainCode": "D1", "instanceName": "vm",
                       "instanceStatus": 1, "_changed": 1999999000}],
        "applies": [{"applyCode": "A1", "applyType": 1, "domainCode": "D1",
                     "instanceCode": "I1", "authUserId": "u1", "_changed": 1999999000,
                     "fileList": [{"fileCode": "F1", "fileName": "quarterly", "isMaster": 1,
                                   "isApproved": 0}]}]})")));
    const auto set_clock = [](int offset) {
        ASSERT_EQ(
            Service().control("POST", "/__control/clock", QJsonObject{{"offset", offset}}).status,
            200);
    };
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    QObject::connect(&daemon, &CoreDaemon::StoredRequestsChanged, &daemon,
                     [&record] { record.events << QStringLiteral("requests"); });
    const auto announced = [&record] {
        return static_cast<int>(record.events.count(QStringLiteral("requests")));
    };
    daemon.Start();
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished == 1; }));
    Settle();
    ASSERT_TRUE(record.errors.empty()) << record.errors.front().Code();
    // Once per updater that stored some: the instances' and the applies'.
    EXPECT_GE(announced(), 1);
    EXPECT_LE(announced(), 2);
    EXPECT_EQ(record.events.last(), QStringLiteral("finished"));

    // Nothing new: nothing announced.
    const int after_first = announced();
    set_clock(10);
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    Settle();
    EXPECT_EQ(announced(), after_first) << record.events.join(' ').toStdString();

    // The apply's file renamed at the service, brought by a background pass.
    set_clock(20);
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/records"),
                           Json(R"({"collection": "applies", "upsert": [
                               {"applyCode": "A1", "applyType": 1, "domainCode": "D1",
                                "instanceCode": "I1", "authUserId": "u1",
                                "fileList": [{"fileCode": "F1", "fileName": "quarterly-CHANGED",
                                              "isMaster": 1, "isApproved": 0}]}]})"))
                  .status,
              200);
    daemon.UpdateData();
    ASSERT_TRUE(WaitFor([&] { return announced() == after_first + 1; }));
    Settle();
    EXPECT_EQ(announced(), after_first + 1);
    EXPECT_EQ(record.finished, 2);
    const std::optional<db::Audit> a1 = AuditRow(database_->Database(), "A1");
    ASSERT_TRUE(a1);
    EXPECT_NE(a1->file_paths.find("quarterly-CHANGED"), std::string::npos);
}

TEST_F(CoreDaemonTest, ABusyUpdatersPendingRequestCountsForTheOnDemandSync) {
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    ASSERT_TRUE(Service().scriptDelay(kPaths[0], 1.5));  // the domain updater stays busy

    int finished_calls = 0;
    for (ApiDataUpdater* updater : daemon.Updaters()) {
        QObject::connect(updater, &HttpApi::Finished, &daemon, [&] { ++finished_calls; });
    }
    daemon.UpdateData();  // background pass
    ASSERT_TRUE(WaitFor([&] { return finished_calls == 3; }));
    EXPECT_EQ(record.finished, 0);  // background passes answer nobody

    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
    Settle();
    EXPECT_EQ(record.finished, 1);
    EXPECT_EQ(finished_calls, 7);  // 3 + the domain's pending one + 3 new ones
    EXPECT_EQ(RequestCounts(), (std::vector<int>{1, 2, 2, 2}));
}

TEST_F(CoreDaemonTest, EveryRequestFailingStillEndsTheSyncAfterTheRelayedErrors) {
    context_.access_token = QStringLiteral("tok-unknown");
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
    Settle();
    EXPECT_EQ(record.events, (QStringList{"error", "error", "error", "error", "finished"}));
    for (const Notification& n : record.errors) {
        EXPECT_EQ(n.Code(), Notification::kFailedResultCode);
    }
    EXPECT_TRUE(AuditRows(database_->Database()).empty());
}

TEST_F(CoreDaemonTest, StopInTheMiddleOfARoundAndStartAgain) {
    DaemonProbe daemon(nullptr, context_, database_.get());
    DaemonRecord record;
    record.Attach(&daemon);
    daemon.Start();
    for (const char* path : kPaths) {
        ASSERT_TRUE(Service().scriptDelay(path, 0.3));
    }
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return Requests(kPaths[3]) == 1; }));
    daemon.Stop();
    EXPECT_TRUE(daemon.Updaters().isEmpty());
    EXPECT_EQ(daemon.Submitter(), nullptr);
    QTest::qWait(600);  // the delayed replies have been sent by now
    Settle();
    EXPECT_EQ(record.finished, 0);
    EXPECT_TRUE(AuditRows(database_->Database()).empty());  // abandoned replies merge nothing

    daemon.Start();
    EXPECT_EQ(daemon.Updaters().size(), 4);
    daemon.SyncNow();
    ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
    Settle();
    EXPECT_EQ(record.finished, 1);
    EXPECT_TRUE(AuditRow(database_->Database(), "A1"));
}

TEST_F(CoreDaemonTest, StopFromInsideTheDaemonsOwnSignals) {
    // From the answer to a sync: the fourth updater is still inside its Finished.
    {
        DaemonProbe daemon(nullptr, context_, database_.get());
        DaemonRecord record;
        record.Attach(&daemon);
        QObject::connect(&daemon, &CoreDaemon::SyncFinished, &daemon, [&] { daemon.Stop(); });
        daemon.Start();
        daemon.SyncNow();
        ASSERT_TRUE(WaitFor([&] { return record.finished > 0; }));
        Settle();
        EXPECT_TRUE(daemon.Updaters().isEmpty());
    }
    // From a relayed error: the updater is inside its error notice; no answer follows.
    {
        context_.access_token = QStringLiteral("tok-unknown");
        auto daemon = std::make_unique<DaemonProbe>(nullptr, context_, database_.get());
        DaemonRecord record;
        record.Attach(daemon.get());
        QObject::connect(daemon.get(), &ActiveNotify::ErrorOccurred, daemon.get(),
                         [&] { daemon.reset(); });
        daemon->Start();
        daemon->SyncNow();
        ASSERT_TRUE(WaitFor([&] { return daemon == nullptr; }));
        QTest::qWait(200);
        Settle();
    }
}

TEST_F(CoreDaemonTest, SecondStartIsRefusedWithAWarning) {
    CapturedLog log;
    DaemonProbe daemon(nullptr, context_, database_.get());
    daemon.Start();
    const QList<ApiDataUpdater*> first = daemon.Updaters();
    AuditApprovalSubmitter* submitter = daemon.Submitter();
    daemon.Start();
    EXPECT_EQ(daemon.Updaters(), first);
    EXPECT_EQ(daemon.Submitter(), submitter);
    int warnings = 0;
    int starts = 0;
    for (const auto& r : log.Records()) {
        if (r.message == QStringLiteral("core_daemon Start called twice, ignoring")) {
            ++warnings;
            EXPECT_EQ(r.severity, detail::LogSeverity::kWarning);
            EXPECT_TRUE(r.fields.isEmpty());
        }
        if (r.message == QStringLiteral("core_daemon start")) {
            ++starts;
            EXPECT_EQ(r.fields, (LogFields{{QStringLiteral("server_url"), BaseUrl()},
                                           {QStringLiteral("user_id"), QStringLiteral("u1")}}));
        }
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(starts, 1);
}

// A stop is logged once: the session's end stops the daemon and then deletes it (whose
// destructor stops it again), a second Stop changes nothing, and a daemon that never ran has
// nothing to stop.
TEST_F(CoreDaemonTest, EachStopOfARunningDaemonWritesOneStopLine) {
    CapturedLog log;
    const auto stops = [&log] {
        int count = 0;
        for (const auto& r : log.Records()) {
            if (r.message == QStringLiteral("core_daemon stop")) {
                ++count;
                EXPECT_EQ(r.severity, detail::LogSeverity::kInfo);
                EXPECT_EQ(r.fields, (LogFields{{QStringLiteral("server_url"), BaseUrl()},
                                               {QStringLiteral("user_id"), QStringLiteral("u1")}}));
            }
        }
        return count;
    };
    auto daemon = std::make_unique<DaemonProbe>(nullptr, context_, database_.get());
    daemon->Start();
    daemon->Stop();
    daemon.reset();
    EXPECT_EQ(stops(), 1);

    daemon = std::make_unique<DaemonProbe>(nullptr, context_, database_.get());
    daemon->Start();
    daemon->Stop();
    daemon->Stop();
    daemon->Start();
    daemon.reset();  // running: the destructor's stop is the one
    EXPECT_EQ(stops(), 3);

    daemon = std::make_unique<DaemonProbe>(nullptr, context_, database_.get());
    daemon.reset();
    EXPECT_EQ(stops(), 3);
}

TEST_F(CoreDaemonTest, BackgroundPassesRunOnTheEngineTimerUntilTheDaemonIsGone) {
    CapturedLog log;
    ScopedDebugLog debug;
    ExecutionEngine engine;
    engine.Start();
    std::atomic<DaemonProbe*> daemon{nullptr};
    db::DomainDb* database = database_.get();
    const Context context = context_;
    engine.SubmitImmediateTask([&engine, &daemon, database, context] {
        auto* d = new DaemonProbe(&engine, context, database);
        d->SetBackgroundInterval(50ms);
        d->Start();
        daemon = d;
    });
    // Two passes: the second one finds every updater idle again. A pass sends its four requests
    // over connections of their own, so they may reach the stand-in in any order.
    ASSERT_TRUE(WaitFor([] {
        const std::vector<int> counts = RequestCounts();
        return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 2; });
    }));

    // Stop, then delete on the engine thread while the timer may still fire. The same task notes
    // how far the log has come: every request and pass of the daemon is logged on this thread.
    std::atomic<bool> gone{false};
    std::size_t records_when_gone = 0;
    engine.SubmitImmediateTask([&] {
        DaemonProbe* d = daemon.load();
        d->Stop();
        delete d;
        records_when_gone = log.Records().size();
        gone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return gone.load(); }));
    const std::vector<CapturedLog::Record> when_gone = log.Records();
    ASSERT_GE(when_gone.size(), records_when_gone);
    // Requests the daemon sent before it went, per path. One still on its way may reach the
    // stand-in at any later time, or never (aborted): the stand-in can have seen no more.
    std::vector<int> sent(std::size(kPaths), 0);
    for (std::size_t i = 0; i < records_when_gone; ++i) {
        const CapturedLog::Record& r = when_gone[i];
        if (r.message != QStringLiteral("http request")) {
            continue;
        }
        const QString endpoint = r.Field(QStringLiteral("endpoint")).toString();
        for (std::size_t p = 0; p < std::size(kPaths); ++p) {
            sent[p] += endpoint == QLatin1String(kPaths[p]) ? 1 : 0;
        }
    }
    // Many intervals: a timer still firing every 50 ms would show in the log and the stand-in.
    QTest::qWait(500);
    const std::vector<CapturedLog::Record> later = log.Records();
    for (std::size_t i = records_when_gone; i < later.size(); ++i) {
        EXPECT_NE(later[i].message, QStringLiteral("http request"));
        EXPECT_NE(later[i].message, QStringLiteral("background sync trigger"));
    }
    const std::vector<int> received = RequestCounts();
    for (std::size_t p = 0; p < std::size(kPaths); ++p) {
        SCOPED_TRACE(kPaths[p]);
        EXPECT_GE(sent[p], 2);
        EXPECT_LE(received[p], sent[p]);
    }
    engine.Stop();

    int passes = 0;
    for (const auto& r : log.Records()) {
        if (r.message == QStringLiteral("background sync trigger")) {
            ++passes;
            EXPECT_EQ(r.fields, (LogFields{{QStringLiteral("server_url"), BaseUrl()},
                                           {QStringLiteral("updater_count"), 4}}));
        }
    }
    EXPECT_GE(passes, 2);
}

}  // namespace
}  // namespace vesta::test
