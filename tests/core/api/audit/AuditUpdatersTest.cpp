// The three audit updaters' requests and last-sync keys, and replies applied all or nothing.

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <utility>

#include "core/api/audit/AuditUpdaters.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/audit/AuditTestSupport.h"

namespace vesta::test {
namespace {

// Exposes the protected steps of an updater.
template <class Updater>
class Probe : public Updater {
public:
    using Updater::BuildRequestPayload;
    using Updater::HandleValidRoot;
    using Updater::KeyLastSyncTime;
    using Updater::Updater;
};

// Each row checks an updater three ways: its last-sync key, its payload when no sync time is
// known, and its payload when one is. The key is the endpoint path, then a part for each filter in
// use, then "_last_sync_timestamp", so updaters with different filters keep separate times. Type 2
// with " I1 " gives "_applyType_2_instance_I1" in the middle, the code trimmed. A negative type
// means no filter for the changes updater, but the whitelist updater sends it as it is.
TEST(AuditUpdatersTest, RequestPayloadsAndLastSyncKeys) {
    struct Case {
        const char* name;
        std::function<std::pair<QString, QJsonObject>(const QDateTime&)> build;
        const char* key;
        const char* payload;  // without a last-sync time
    };
    // Declared before the cases, so it is destroyed after the updaters that were given its
    // address.
    FakeConfig config;
    const QString url = QStringLiteral("http://127.0.0.1:1");
    // Takes ownership of a raw updater and returns a callable that hides its type, so probes of
    // three different classes fit in one table. The pointer ends up in a shared_ptr because
    // std::function needs a copyable callable, which a lambda holding a unique_ptr is not.
    auto make = [&](auto* updater) {
        std::unique_ptr<std::remove_pointer_t<decltype(updater)>> owned(updater);
        return [shared = std::shared_ptr(std::move(owned))](const QDateTime& time) {
            return std::make_pair(shared->KeyLastSyncTime(), shared->BuildRequestPayload(time));
        };
    };
    using Changes = Probe<AuditChangesUpdater>;
    using Whitelist = Probe<AuditListWhitelistUpdater>;
    using Instances = Probe<AuditListInstanceUpdater>;
    // clang-format off
    const Case cases[] = {
        {"changes, no filter", make(new Changes(nullptr, &config, url)), "/api/instanceApply/syncChanges_last_sync_timestamp", R"({"pageSize":-1})"},
        {"changes, type and instance", make(new Changes(nullptr, &config, url, 2, " I1 ")), "/api/instanceApply/syncChanges_applyType_2_instance_I1_last_sync_timestamp", R"({"pageSize":-1,"applyType":2,"instanceCode":"I1"})"},
        {"changes, negative type is no filter", make(new Changes(nullptr, &config, url, -1, "")), "/api/instanceApply/syncChanges_last_sync_timestamp", R"({"pageSize":-1})"},
        {"whitelist, type 0", make(new Whitelist(nullptr, &config, url, 0, "")), "/api/instanceApply/listAudit_applyType_0_last_sync_timestamp", R"({"pageSize":-1,"applyType":0})"},
        {"whitelist, type and domain", make(new Whitelist(nullptr, &config, url, 1, " D1 ")), "/api/instanceApply/listAudit_applyType_1_domain_D1_last_sync_timestamp", R"({"pageSize":-1,"applyType":1,"domainCode":"D1"})"},
        {"whitelist, negative type keeps its sign", make(new Whitelist(nullptr, &config, url, -3, "")), "/api/instanceApply/listAudit_applyType_-3_last_sync_timestamp", R"({"pageSize":-1,"applyType":-3})"},
        {"instances, no domain", make(new Instances(nullptr, &config, url, "  ")), "/api/instance/listAudit_last_sync_timestamp", R"({"pageSize":-1})"},
        {"instances, domain", make(new Instances(nullptr, &config, url, " D1 ")), "/api/instance/listAudit_D1_last_sync_timestamp", R"({"pageSize":-1,"domainCode":"D1"})"},
    };
    // clang-format on
    const QDateTime known = QDateTime::fromSecsSinceEpoch(1234, QTimeZone::utc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null QDateTime stands for "never synced", and the payload must then carry no
        // "lastSyncTime" at all.
        const auto [key, payload] = c.build(QDateTime());
        EXPECT_EQ(key, QString::fromLatin1(c.key));
        EXPECT_EQ(payload, Json(c.payload));
        // With a time, the only difference allowed is the added member: epoch seconds as decimal
        // text, "1234", not a number. The order of insertion does not matter, as QJsonObject
        // compares by key and value.
        QJsonObject with_time = Json(c.payload);
        with_time.insert("lastSyncTime", "1234");
        EXPECT_EQ(c.build(known).second, with_time);
    }
}

// Replies handed to the updaters as the envelope would, with an in-memory configuration.
class AuditReplyTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a database that did not open.
    void SetUp() override { ASSERT_TRUE(db_.ok()); }

    // Runs one reply through HandleValidRoot and returns the errors it raised. No network or event
    // loop takes part: the lambda is connected without a context object, so it runs directly
    // inside the emit and the vector is complete when the call returns.
    template <class Updater>
    std::vector<Notification> Apply(Updater& updater, const char* root) {
        std::vector<Notification> errors;
        QObject::connect(&updater, &ActiveNotify::ErrorOccurred,
                         [&errors](const Notification& n) { errors.push_back(n); });
        updater.HandleValidRoot(Json(root));
        // The lambda refers to the local vector, so it must be gone before this function returns.
        // Null receiver and slot act as wildcards: every connection to this updater's
        // ErrorOccurred is dropped, including one a test might have made itself.
        QObject::disconnect(&updater, &ActiveNotify::ErrorOccurred, nullptr, nullptr);
        return errors;
    }

    // The updaters in the tests are locals holding pointers to the database and the configuration;
    // as fixture members these outlive them.
    TempDomainDatabase db_;
    FakeConfig config_;
    const QString url_ = QStringLiteral("http://127.0.0.1:1");
};

// Each bad reply holds a valid new apply A2, a valid deletion of A1 and then one object that
// fails. The same updater and database serve all the cases, so each case also relies on the one
// before having left A1 in place and A2 absent.
TEST_F(AuditReplyTest, ALaterBadObjectRollsTheWholeReplyBack) {
    Probe<AuditChangesUpdater> updater(db_.get(), &config_, url_);
    const QString key = QStringLiteral("/api/instanceApply/syncChanges_last_sync_timestamp");
    // A1 has to exist beforehand, or finding it missing or present afterwards would say nothing
    // about the rollback.
    ASSERT_TRUE(InsertAudit(db_.get(), StoredA1()));
    constexpr char kGood[] =
        R"({"applyCode":"A2","applyType":2,"domainCode":"D1","instanceCode":"I1","authUserId":"U1",)"
        R"("fileList":[{"fileCode":"F1","isMaster":1,"isApproved":0}]})";

    struct Case {
        const char* later;  // the object after A2 and the deletion of A1
        Notification::NotificationCode code;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"applyCode":"A3","isDeleted":"yes"})", Notification::kUpdaterInvalidIsDeleted},
        {"5", Notification::kUpdaterMergeFailed},
        {R"({"applyCode":"A3","applyType":1,"domainCode":"D1","instanceCode":"I1","authUserId":"U1","fileList":null})", Notification::kUpdaterInvalidFileList},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        // Puts the failing object last, giving "data":[A2, deletion of A1, later], so that two
        // changes have already been handled when the failure comes.
        const QByteArray root = QByteArray(R"({"serverTime":500,"data":[)") + kGood +
                                R"(,{"applyCode":"A1","isDeleted":1},)" + c.later + "]}";
        const std::vector<Notification> errors = Apply(updater, root.constData());
        // One bad object gives exactly one error for the whole reply, with the code of the member
        // or step that failed.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Code(), c.code);
        EXPECT_FALSE(AuditRow(db_.get(), "A2"));
        EXPECT_TRUE(AuditRow(db_.get(), "A1"));  // its deletion was rolled back too
        // The sync time must stay unset as well. Were 500 stored here, the next request would ask
        // only for changes since then and the rolled-back ones would be lost.
        EXPECT_FALSE(config_.Has(key));
    }

    // The same A2 object on its own is accepted, which shows that the failures above came from the
    // later object.
    const QByteArray root = QByteArray(R"({"serverTime":500,"data":[)") + kGood + "]}";
    EXPECT_TRUE(Apply(updater, root.constData()).empty());
    ASSERT_TRUE(AuditRow(db_.get(), "A2"));
    EXPECT_EQ(AuditRow(db_.get(), "A2")->apply_type, 2u);
    // The server time is stored only with a merge that succeeded, as the text "500".
    EXPECT_EQ(config_.Value(key), QStringLiteral("500"));

    // "data" must be an array; an object in its place has an error code of its own.
    const std::vector<Notification> errors = Apply(updater, R"({"serverTime":501,"data":{}})");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code(), Notification::kUpdaterInvalidDataArray);
}

// The rows carry neither "applyType" nor "domainCode", so the stored apply takes both from the
// updater's filters, here type 1 and the trimmed "D1". Each row brings a single file, and the two
// rows for W1 build up one record with two files.
TEST_F(AuditReplyTest, WhitelistRowsMergeFileByFileUnderTheUpdatersFilters) {
    Probe<AuditListWhitelistUpdater> updater(db_.get(), &config_, url_, 1, " D1 ");
    const std::vector<Notification> errors = Apply(updater, R"({"serverTime":10,"data":[
        {"applyCode":"W1","instanceCode":"I1","authUserId":"U1","fileCode":"F1","isMaster":1,"isApproved":1},
        {"applyCode":"W1","instanceCode":"I1","authUserId":"U1","fileCode":"F2","isMaster":0,"isApproved":0},
        {"applyCode":"W2","instanceCode":"I1","authUserId":"U1","fileCode":"F9","isDeleted":1}]})");
    EXPECT_TRUE(errors.empty());
    const std::optional<db::Audit> w1 = AuditRow(db_.get(), "W1");
    ASSERT_TRUE(w1);
    EXPECT_EQ(w1->apply_type, 1u);
    EXPECT_EQ(w1->domain_code, "D1");
    EXPECT_EQ(FileCodes(*w1), (QStringList{"F1", "F2"}));
    // A file row's "isApproved" stands at the top level, where it is also the apply's decision:
    // the last row merged sets the status.
    EXPECT_EQ(w1->status, 0u);
    // Each file keeps its own decision: F1 stays at 1 although F2, merged after it, set the
    // apply's status to 0.
    EXPECT_EQ(StoredFile(*w1, "F1").value("status"), QJsonValue(1));
    EXPECT_FALSE(AuditRow(db_.get(), "W2"));  // removing a file of an unknown apply stores nothing
    // The key is built from the same filters, with the domain trimmed.
    EXPECT_EQ(config_.Value(QStringLiteral(
                  "/api/instanceApply/listAudit_applyType_1_domain_D1_last_sync_timestamp")),
              QStringLiteral("10"));
}

TEST_F(AuditReplyTest, InstancesAwaitingApprovalAreMergedWithoutTheirExpiry) {
    // This row holds values the reply must replace, such as the domain D0, and values it must
    // leave alone: the expiry, the read status and the volume id.
    db::Instance stored;
    stored.instance_code = "I1";
    stored.domain_code = "D0";
    stored.expire_at = 7;
    stored.read_status = 1;
    stored.volumn_id = "vol-1";
    ASSERT_TRUE(db_.get()->InsertObject(stored, db::kInstanceTable, db::InstanceFieldsWithoutId()));

    Probe<AuditListInstanceUpdater> updater(db_.get(), &config_, url_, " D1 ");
    // I1 updates the stored row and I2 is new. "instanceStatus" and "volumnSize" may arrive as
    // text, and "3" and "10" are read as numbers. I1 names no domain and gets the updater's D1,
    // while I2 keeps the D2 it names.
    EXPECT_TRUE(Apply(updater, R"({"serverTime":10,"data":[
        {"instanceCode":"I1","instanceName":" one ","instanceStatus":"3","expireTime":99,"volumnSize":"10"},
        {"instanceCode":"I2","domainCode":"D2","instanceName":"two","instanceStatus":1,"expireTime":5,
         "createTime":"2024-05-06 07:08:09","extra":"{}","authUserId":" U2 "}]})")
                    .empty());
    const auto rows = db_.get()->GetAllObjects<db::Instance>(db::kInstanceTable).value();
    ASSERT_EQ(rows.size(), 2u);
    for (const db::Instance& row : rows) {
        EXPECT_EQ(row.sync_status, 2u);
        if (row.instance_code == "I1") {
            EXPECT_EQ(row.domain_code, "D1");  // the updater's domain
            EXPECT_EQ(row.name, "one");
            EXPECT_EQ(row.status, 3u);
            // The reply's 99 is ignored and the stored 7 stays; for the new row I2 the reply's 5
            // is ignored too, which leaves 0.
            EXPECT_EQ(row.expire_at, 7u);
            EXPECT_EQ(row.volumn_size, 10u);
            EXPECT_EQ(row.read_status, 1u);
            EXPECT_EQ(row.volumn_id, "vol-1");
        } else {
            EXPECT_EQ(row.domain_code, "D2");
            EXPECT_EQ(row.expire_at, 0u);
            // "createTime" is read as UTC: midnight of that day is 1714953600, and 07:08:09 adds
            // 25689 seconds.
            EXPECT_EQ(row.created_at, 1714979289u);
            EXPECT_EQ(row.creator, "U2");
            EXPECT_EQ(row.extra, "{}");
        }
    }

    // Built without a domain, an object without one cannot be placed.
    Probe<AuditListInstanceUpdater> bare(db_.get(), &config_, url_, QString());
    const std::vector<Notification> errors = Apply(
        bare,
        R"({"serverTime":10,"data":[{"instanceCode":"I3","instanceName":"x","instanceStatus":1}]})");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code(), Notification::kUpdaterMissingDomainCode);

    // A server deletion removes the row and hands its volume to the reclaim pass; later upserts
    // of that instance are skipped while the volume is being reclaimed.
    EXPECT_TRUE(Apply(updater, R"({"serverTime":11,"data":[{"instanceCode":"I1","isDeleted":1}]})")
                    .empty());
    std::optional<db::InstanceVolumeBinding> binding;
    // The call's result and the binding are checked apart, since a read can succeed without
    // finding a binding.
    ASSERT_TRUE(db::ReadInstanceVolumeBinding(db_.get(), "I1", &binding));
    ASSERT_TRUE(binding);
    // The deletion object names no volume, so this id can only have come from the stored row, and
    // it must be picked up before that row is gone.
    EXPECT_EQ(binding->volume_id, "vol-1");
    EXPECT_EQ(binding->phase, "reclaim_pending");
    // Skipping the upsert is not a failure: the reply is still accepted without an error.
    EXPECT_TRUE(Apply(updater, R"({"serverTime":12,"data":[
        {"instanceCode":"I1","instanceName":"again","instanceStatus":1}]})")
                    .empty());
    const auto remaining = db_.get()->GetAllObjects<db::Instance>(db::kInstanceTable).value();
    for (const db::Instance& row : remaining) {
        EXPECT_NE(row.instance_code, "I1");
    }
}

}  // namespace
}  // namespace vesta::test
