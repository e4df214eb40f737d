// The sync updater base against the service stand-in: the request payload, the server-time rule,
// what is stored when, and the busy flag.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "HttpTestSupport.h"
#include "core/api/http/ApiDataUpdater.h"

namespace vesta::test {
namespace {

constexpr char kEndpoint[] = "/api/domain/syncChanges";
// The default key is the endpoint path followed by "_last_sync_timestamp".
constexpr char kKey[] = "/api/domain/syncChanges_last_sync_timestamp";

// Records every merge and answers with merge_result.
class TestUpdater : public ApiDataUpdater {
public:
    // The endpoint has a default so that most tests need only a configuration and a URL.
    TestUpdater(UserConfigInterface* config, const QString& server_url,
                const QString& endpoint = QString::fromLatin1(kEndpoint))
        : ApiDataUpdater(config, server_url, endpoint) {}

    // Read at the moment DoUpdate returns, so a test can change it between two passes of one
    // updater.
    bool merge_result = true;
    std::vector<QJsonObject> merged;

protected:
    // The return value decides whether the base stores the reply's server time: false leaves the
    // stored one untouched.
    bool DoUpdate(const QJsonObject& root) override {
        merged.push_back(root);
        return merge_result;
    }
};

// An updater that keeps its time under a key of its own.
class KeyedUpdater : public TestUpdater {
public:
    using TestUpdater::TestUpdater;

protected:
    // The base must use this key both to read the last time and to write the new one.
    QString KeyLastSyncTime() const override { return QStringLiteral("custom_key"); }
};

// Scripted envelopes for the endpoint are used up in order, one for each request, so a test can
// prepare several passes in advance.
class ApiDataUpdaterTest : public ServiceSuite {
protected:
    // Answers the next sync call with {"resultCode": 200, "serverTime": server_time, "data": []};
    // an undefined server_time leaves the member out.
    void ScriptServerTime(const QJsonValue& server_time) {
        QJsonObject envelope{{"resultCode", 200}, {"data", QJsonArray{}}};
        if (server_time.isUndefined()) {
            envelope.insert("omit", QJsonArray{"serverTime"});
        } else {
            envelope.insert("serverTime", server_time);
        }
        ASSERT_TRUE(Service().script(QJsonObject{{"path", kEndpoint}, {"envelope", envelope}}));
    }
    // The payloads the stand-in received on the sync endpoint, in order.
    std::vector<QJsonObject> Payloads() {
        std::vector<QJsonObject> out;
        for (const QJsonValue& entry : Service().requests(QString::fromLatin1(kEndpoint))) {
            // "json" is the parsed body; the raw text is kept apart under "body".
            out.push_back(entry["json"].toObject());
        }
        return out;
    }
    // The record is attached before the request because a call can finish inside RequestUpdate
    // itself, as one with a blank server URL does. It expects a single finish, so each run needs a
    // fresh record; tests that reuse one wait for a count of 2 instead.
    void RunOnce(TestUpdater* updater, CallRecord* record) {
        record->Attach(updater);
        updater->RequestUpdate();
        EXPECT_TRUE(FinishedOnce(*record));
    }

    FakeConfig config_{QStringLiteral("sync-token")};
};

TEST_F(ApiDataUpdaterTest, FirstSyncAsksForEverythingAndStoresTheServerTime) {
    ASSERT_TRUE(AddToken(QStringLiteral("sync-token")));
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/clock"),
                           QJsonObject{{"time", 1700000000}, {"offset", 0}})
                  .status,
              200);
    TestUpdater updater(&config_, BaseUrl());
    CallRecord record;
    RunOnce(&updater, &record);

    const QJsonArray seen = Service().requests(QString::fromLatin1(kEndpoint));
    ASSERT_EQ(seen.size(), 1);
    // Compares the raw text, so the body must be exactly this compact object with no empty or null
    // "lastSyncTime".
    EXPECT_EQ(seen.at(0)["body"].toString(), R"({"pageSize":-1})");
    ASSERT_EQ(updater.merged.size(), 1u);
    // DoUpdate receives the whole reply object, not just its "data".
    EXPECT_EQ(updater.merged.front().value("serverTime").toInteger(), 1700000000);
    EXPECT_EQ(config_.Value(QString::fromLatin1(kKey)), QStringLiteral("1700000000"));
    EXPECT_TRUE(record.errors.empty());
}

// Stored time, server time and merge outcome against payload, merge call and stored value.
struct SyncCase {
    const char* name;
    const char* stored;      // null: no setting
    QJsonValue server_time;  // the reply's "serverTime"
    bool merge_result;
    const char* sent_since;    // "lastSyncTime" expected in the payload; null: absent
    bool merged;               // DoUpdate called
    const char* stored_after;  // null: no setting
};

// A merge happens only when the server time is later than the stored one: 1700000005 against
// 1700000000 merges, while an equal or earlier time neither merges nor writes. Stored text that is
// not a number, like "soon" or "", counts as no time, so everything is asked for. "-5" is a
// number, so it is sent, and a server time of 0 is later than it.
const SyncCase kSyncCases[] = {
    {"first_sync", nullptr, 1700000000, true, nullptr, true, "1700000000"},
    {"later", "1700000000", 1700000005, true, "1700000000", true, "1700000005"},
    {"later_as_text", "1700000000", "1700000005", true, "1700000000", true, "1700000005"},
    {"equal_changes_nothing", "1700000000", 1700000000, true, "1700000000", false, "1700000000"},
    {"earlier_changes_nothing", "1700000000", 1699999999, true, "1700000000", false, "1700000000"},
    {"failed_merge_stores_nothing", "1700000000", 1700000005, false, "1700000000", true,
     "1700000000"},
    {"failed_first_merge_stores_nothing", nullptr, 1700000005, false, nullptr, true, nullptr},
    {"stored_not_a_number", "soon", 5, true, nullptr, true, "5"},
    {"stored_empty", "", 5, true, nullptr, true, "5"},
    {"stored_negative", "-5", 0, true, "-5", true, "0"},
};

TEST_F(ApiDataUpdaterTest, PayloadMergeAndStoredTime) {
    for (const SyncCase& c : kSyncCases) {
        SCOPED_TRACE(c.name);
        // Clears the requests of the row before, so that exactly one payload is expected each
        // time.
        ResetService();
        // A configuration for each row keeps a stored time from leaking into the next one.
        FakeConfig config{QStringLiteral("sync-token")};
        if (c.stored != nullptr) {
            config.SetUserConfig(QString::fromLatin1(kKey), QString::fromLatin1(c.stored));
        }
        // Counted after the setup's own write, so that only writes made by the updater show up as
        // a difference.
        const int writes_before = config.Writes();
        ScriptServerTime(c.server_time);
        TestUpdater updater(&config, BaseUrl());
        updater.merge_result = c.merge_result;
        CallRecord record;
        RunOnce(&updater, &record);

        const auto payloads = Payloads();
        ASSERT_EQ(payloads.size(), 1u);
        // Whole objects are compared, so an unexpected extra member fails the row as well.
        if (c.sent_since == nullptr) {
            EXPECT_EQ(payloads.front(), (QJsonObject{{"pageSize", -1}}));
        } else {
            EXPECT_EQ(payloads.front(),
                      (QJsonObject{{"pageSize", -1},
                                   {"lastSyncTime", QString::fromLatin1(c.sent_since)}}));
        }
        EXPECT_EQ(updater.merged.size(), c.merged ? 1u : 0u);
        if (c.stored_after == nullptr) {
            EXPECT_FALSE(config.Has(QString::fromLatin1(kKey)));
        } else {
            EXPECT_EQ(config.Value(QString::fromLatin1(kKey)), QString::fromLatin1(c.stored_after));
        }
        // Applies to the equal, earlier and failed-merge rows. Comparing values cannot tell an
        // untouched setting from one rewritten with the same text; the write count can.
        if (c.stored != nullptr &&
            QString::fromLatin1(c.stored) == QString::fromLatin1(c.stored_after)) {
            EXPECT_EQ(config.Writes(), writes_before) << "an unchanged time was written again";
        }
        // This holds for the failed merges too: the base raises no error of its own when DoUpdate
        // returns false.
        EXPECT_TRUE(record.errors.empty());
    }
}

// A reply without a usable "serverTime" raises code 14 and changes nothing.
TEST_F(ApiDataUpdaterTest, InvalidServerTimeIsCode14AndStoresNothing) {
    // The four kinds of unusable value: missing, text that is not a number, negative, and a wrong
    // JSON type.
    const QJsonValue rows[] = {QJsonValue(QJsonValue::Undefined), QJsonValue("later"),
                               QJsonValue(-1), QJsonValue(QJsonArray{1})};
    for (const QJsonValue& server_time : rows) {
        // A QJsonDocument holds only an array or an object, so the value is wrapped in an array to
        // be printed.
        SCOPED_TRACE(QJsonDocument(QJsonArray{server_time}).toJson(QJsonDocument::Compact).data());
        ResetService();
        // The stored 100 gives the check at the end something to lose: neither clearing nor
        // overwriting it may go unnoticed.
        config_.SetUserConfig(QString::fromLatin1(kKey), QStringLiteral("100"));
        ScriptServerTime(server_time);
        TestUpdater updater(&config_, BaseUrl());
        CallRecord record;
        RunOnce(&updater, &record);
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_EQ(record.errors.front().Code(), Notification::kInvalidServerTime);
        EXPECT_EQ(record.errors.front().Params().value("api").toString(), kEndpoint);
        // The server time is checked before the merge, so DoUpdate must not have been called.
        EXPECT_TRUE(updater.merged.empty());
        EXPECT_EQ(config_.Value(QString::fromLatin1(kKey)), QStringLiteral("100"));
    }
}

// Covers the failure path in two passes of one updater: the first is refused, the second must be
// sent and must still ask from the time stored before the failure.
TEST_F(ApiDataUpdaterTest, FailedCallStoresNothingAndFreesTheUpdater) {
    config_.SetUserConfig(QString::fromLatin1(kKey), QStringLiteral("100"));
    // A token the stand-in does not know: it answers resultCode 401.
    config_.SetToken(QStringLiteral("unknown-token"));
    TestUpdater updater(&config_, BaseUrl());
    CallRecord record;
    RunOnce(&updater, &record);
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.errors.front().Code(), Notification::kFailedResultCode);
    EXPECT_TRUE(updater.merged.empty());
    EXPECT_EQ(config_.Value(QString::fromLatin1(kKey)), QStringLiteral("100"));

    // Not busy any more: the next pass sends again, from the same time.
    ScriptServerTime(200);
    // The token is still the unknown one; the scripted envelope takes the place of the refusal, so
    // this pass succeeds.
    updater.RequestUpdate();
    // The record already counted the failed pass, hence a total of 2.
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    const auto payloads = Payloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads.back().value("lastSyncTime").toString(), "100");
    EXPECT_EQ(config_.Value(QString::fromLatin1(kKey)), QStringLiteral("200"));
}

// A sync pass is routine: its request and reply lines are DEBUG, so a pass that brings nothing
// writes nothing at INFO; one that brings records writes one line; a failure is logged as ever.
TEST_F(ApiDataUpdaterTest, RoutineLinesAreDebugAndAPassThatBringsRecordsWritesOne) {
    ASSERT_TRUE(AddToken(QStringLiteral("sync-token")));
    CapturedLog log;
    TestUpdater updater(&config_, BaseUrl());
    // Reads the log anew at each call, so the same lambda serves the checks after each pass.
    const auto messages = [&log] {
        QStringList out;
        for (const auto& r : log.Records()) {
            out << r.message;
        }
        return out;
    };

    // No time is stored yet, so 100 leads to a merge. With an empty "data" the merge brings no
    // records and must leave no line.
    ScriptServerTime(100);
    CallRecord empty;
    RunOnce(&updater, &empty);
    ASSERT_EQ(updater.merged.size(), 1u);
    EXPECT_EQ(messages(), QStringList{});
    EXPECT_TRUE(log.FileText().isEmpty());

    // 200 is later than the 100 just stored, so this reply is merged; its two empty objects are
    // enough, as only their number is logged.
    const QJsonObject two{{"resultCode", 200},
                          {"serverTime", 200},
                          {"data", QJsonArray{QJsonObject{}, QJsonObject{}}}};
    ASSERT_TRUE(Service().script(QJsonObject{{"path", kEndpoint}, {"envelope", two}}));
    // Lowered for this pass alone, to make the request and reply lines visible. RunOnce uses only
    // non-fatal checks, so a failed one in it does not skip the line that sets INFO again.
    detail::SetLoggerMinSeverity(detail::LogSeverity::kDebug);
    CallRecord with_records;
    RunOnce(&updater, &with_records);
    detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
    ASSERT_EQ(updater.merged.size(), 2u);
    const std::vector<CapturedLog::Record> records = log.Records();
    ASSERT_EQ(messages(), (QStringList{"http request", "http response success", "sync merged"}));
    EXPECT_EQ(records[0].severity, detail::LogSeverity::kDebug);
    EXPECT_EQ(records[1].severity, detail::LogSeverity::kDebug);
    EXPECT_EQ(records[2].severity, detail::LogSeverity::kInfo);
    // "records" is the length of the reply's "data" array.
    EXPECT_EQ(records[2].fields,
              (LogFields{{QStringLiteral("endpoint"), QString::fromLatin1(kEndpoint)},
                         {QStringLiteral("records"), qint64{2}}}));
    // A merge that fails writes no such line.
    updater.merge_result = false;
    // 300 is later than the stored 200, so DoUpdate is called and its false result is what keeps
    // the line away.
    const QJsonObject later{
        {"resultCode", 200}, {"serverTime", 300}, {"data", QJsonArray{QJsonObject{}}}};
    ASSERT_TRUE(Service().script(QJsonObject{{"path", kEndpoint}, {"envelope", later}}));
    CallRecord failed_merge;
    RunOnce(&updater, &failed_merge);
    // The one line found is that of the pass with two records.
    EXPECT_EQ(log.WithMessage(QStringLiteral("sync merged")).size(), 1u);

    // A failing call still writes its error.
    config_.SetToken(QStringLiteral("unknown-token"));
    CallRecord failed;
    // Nothing is scripted for this pass, so the unknown token gets its refusal.
    RunOnce(&updater, &failed);
    const auto errors = log.WithMessage(QStringLiteral("notify.error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].severity, detail::LogSeverity::kError);
    EXPECT_EQ(errors[0].Field(QStringLiteral("code")).toInt(), Notification::kFailedResultCode);
}

// Replies arrive through the event loop, so the three calls in a row all run before the first can
// finish. The last two must be dropped, not queued for later.
TEST_F(ApiDataUpdaterTest, RequestWhileBusySendsNothing) {
    ScriptServerTime(10);
    // The second reply is for the request made once the updater is free again; that it is still
    // unused by then shows in the stored 20.
    ScriptServerTime(20);
    TestUpdater updater(&config_, BaseUrl());
    CallRecord record;
    record.Attach(&updater);
    updater.RequestUpdate();
    updater.RequestUpdate();
    updater.RequestUpdate();
    ASSERT_TRUE(FinishedOnce(record));
    EXPECT_EQ(Payloads().size(), 1u);

    updater.RequestUpdate();
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    // Reaching 2 does not rule out a further finish still on its way, so the count is checked
    // again after things have settled.
    Settle();
    EXPECT_EQ(record.finished, 2);
    EXPECT_EQ(Payloads().size(), 2u);
    EXPECT_EQ(config_.Value(QString::fromLatin1(kKey)), QStringLiteral("20"));
}

// The busy flag must be cleared before Finished is emitted, so that an owner can start the next
// pass straight from its handler.
TEST_F(ApiDataUpdaterTest, OwnersFinishedHandlerAlreadySeesTheUpdaterFree) {
    ScriptServerTime(10);
    ScriptServerTime(20);
    TestUpdater updater(&config_, BaseUrl());
    CallRecord record;
    record.Attach(&updater);
    int handled = 0;
    QObject::connect(&updater, &HttpApi::Finished, &updater, [&] {
        // Only the first finish asks again; without the counter each pass would start another one.
        if (++handled == 1) {
            updater.RequestUpdate();  // ignored if busy were still set
        }
    });
    updater.RequestUpdate();
    // A second finish can come only from the request made inside the handler.
    ASSERT_TRUE(WaitFor([&] { return record.finished == 2; }));
    EXPECT_EQ(Payloads().size(), 2u);
}

// A blank URL is refused inside RequestUpdate, so both calls have finished by the time they return
// and no waiting is needed. Had the first left the updater busy, the second would be ignored and
// both counts would stay at 1.
TEST_F(ApiDataUpdaterTest, RejectedServerUrlStillFreesTheUpdater) {
    TestUpdater updater(&config_, QStringLiteral("  "));
    CallRecord record;
    record.Attach(&updater);
    updater.RequestUpdate();
    updater.RequestUpdate();
    EXPECT_EQ(record.finished, 2);
    ASSERT_EQ(record.errors.size(), 2u);
    EXPECT_EQ(record.errors.back().Code(), Notification::kNetworkServerUrlEmpty);
}

// The 7 under the custom key must be sent and then replaced by 9, while the default key is never
// created.
TEST_F(ApiDataUpdaterTest, OverriddenKeyIsReadAndWritten) {
    config_.SetUserConfig(QStringLiteral("custom_key"), QStringLiteral("7"));
    ScriptServerTime(9);
    KeyedUpdater updater(&config_, BaseUrl());
    CallRecord record;
    RunOnce(&updater, &record);
    ASSERT_EQ(Payloads().size(), 1u);
    EXPECT_EQ(Payloads().front().value("lastSyncTime").toString(), "7");
    EXPECT_EQ(config_.Value(QStringLiteral("custom_key")), QStringLiteral("9"));
    EXPECT_FALSE(config_.Has(QString::fromLatin1(kKey)));
}

}  // namespace
}  // namespace vesta::test
