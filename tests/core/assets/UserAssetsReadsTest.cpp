// The session's local reads over a user database that each test fills with plain SQL: every
// column's way into the records, row order, the audit expansion per file (master first, the
// status chain, unreadable lists, unsupported types), the visible users' display names, the
// instances' stored texts, missing codes, a session without a database, and the stamps of the
// kinds of read against what the reads return. DetailDomainInfo's
// creator look-up against the single-sign-on stand-in: answering, silent, and not asked at all.
// No read may send anything anywhere but that look-up (the stand-ins' request logs stay empty).

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sdk/SdkRecords.h"
#include "tests/common/QtPrint.h"
#include "tests/core/assets/SessionTestSupport.h"

namespace vesta::test {
namespace {

// Checks what a session returns from its local tables: each test inserts rows with SQL, calls the
// session's list and detail methods, and compares the records with the values inserted. SetUp
// opens the database first and clears the request logs afterwards, so that ExpectNothingSent sees
// only what the test itself causes. Only the DetailDomainInfo tests with a creator to look up
// expect a request. The stamp test uses ReadText to flatten each kind of read into a text, and
// compares it and the stamp before and after each write.
class SessionReads : public SessionSuite {
protected:
    void SetUp() override {
        SessionSuite::SetUp();
        // A failed ASSERT inside the base SetUp only returns from that function, so its failure
        // has to be asked for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Standins().Sso().reset());
        session_ = MakeSession(QStringLiteral(""));  // an unencrypted database: no key request
        session_->Initialize();
        ASSERT_NE(session_->GetDomainDb(), nullptr);
        // Initialize has already run, so whatever it sent is dropped from the logs here.
        ASSERT_TRUE(Standins().Service().clearRequests());
        ASSERT_TRUE(Standins().Sso().clearRequests());
        ASSERT_TRUE(Standins().Secrets().clearRequests());
    }
    void TearDown() override {
        // The session goes before the base class tears down what it was built on.
        session_.reset();
        SessionSuite::TearDown();
    }

    // A failing statement ends only this helper. The test is marked as failed but runs on, so
    // later mismatches may merely follow from it.
    void Sql(const std::string& statement) {
        ASSERT_TRUE(session_->GetDomainDb()->Database()->Execute(statement)) << statement;
    }
    // Nothing reached any of the three stand-ins.
    void ExpectNothingSent() {
        EXPECT_EQ(Standins().Service().requests().size(), 0);
        EXPECT_EQ(Standins().Sso().requests().size(), 0);
        EXPECT_EQ(Standins().Secrets().requests().size(), 0);
    }

    // Made new in SetUp for each test. After a Shutdown the object still exists and can be read
    // from; only its database is gone.
    std::unique_ptr<TestSession> session_;
};

TEST_F(SessionReads, DomainsCarryEveryColumnTheirVisibleUsersAndTheCreatorIdAsName) {
    // Inserted out of id order: the list follows the ids.
    Sql("INSERT INTO domain(id, domain_code, name, creator, status, sync_status, read_status, "
        "payer, is_archived, domain_type, description, public_key, private_key, created_at, "
        "updated_at) VALUES "
        "(7, 'D2', 'second', '', 0, 3, 1, 1, 1, 2, 'closed one', 'pk2', 'sk2', 30, 40),"
        "(3, 'D1', 'first', 'u1', 1, 2, 0, 2, 0, 1, 'Beschreibung ü', 'pk1', 'vault:v1:x', "
        "1700000000000, 1700000000001)");
    // The ids run against the insertion order: D1's users are inserted as 9, 4, 5 and must come
    // back as 4, 5, 9. Row 6 belongs to a domain that has no row, so it may turn up under neither
    // D1 nor D2.
    Sql("INSERT INTO visible_user(id, domain_code, account, auth_user_id, auth_user_name) VALUES "
        "(9, 'D1', '  acc ', ' u-9 ', ' Nine '),"
        "(4, 'D1', '', 'u-4', ' Ann '),"
        "(5, 'D1', '   ', 'u-5', 'Bo'),"
        "(6, 'D3', 'elsewhere', 'u-6', 'x')");

    const QList<DomainInfo> domains = session_->ListDomains();
    ASSERT_EQ(domains.size(), 2);
    const DomainInfo& first = domains[0];
    EXPECT_EQ(first.domain_code, "D1");
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.public_key, "pk1");
    EXPECT_EQ(first.private_key, "vault:v1:x");
    EXPECT_EQ(first.description, QStringLiteral("Beschreibung ü"));
    // The stored payer and the returned pay_type number the same choice differently: payer 2 gives
    // 0 and payer 1 gives 2 in this test, and payer 0 gives 1 in the detail test.
    EXPECT_EQ(first.pay_type, 0);  // payer 2
    EXPECT_EQ(first.domain_type, 1);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.sync_status, 2);
    EXPECT_EQ(first.is_archived, 0);
    EXPECT_EQ(first.created_at, 1700000000000);
    EXPECT_EQ(first.updated_at, 1700000000001);
    EXPECT_EQ(first.creator, "u1");
    // The list read asks nobody for names, so the creator's id stands in for both of them.
    EXPECT_EQ(first.creator_name, "u1");
    EXPECT_EQ(first.creator_display_name, "u1");

    // Visible users in id order, trimmed, the account shown unless it is blank.
    struct Expected {
        const char* account;
        const char* id;
        const char* name;
        const char* display;
    };
    // The account "   " trims to nothing, so Bo is shown by name, while "  acc " trims to "acc"
    // and wins over the name Nine.
    const std::vector<Expected> users = {
        {"", "u-4", "Ann", "Ann"}, {"", "u-5", "Bo", "Bo"}, {"acc", "u-9", "Nine", "acc"}};
    // Stops the test on a wrong count, since the loop below indexes the returned list by the
    // expected one.
    ASSERT_EQ(first.visible_users.size(), static_cast<qsizetype>(users.size()));
    for (std::size_t i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(i);
        const VisibleUserInfo& user = first.visible_users[static_cast<qsizetype>(i)];
        EXPECT_EQ(user.account, users[i].account);
        EXPECT_EQ(user.auth_user_id, users[i].id);
        EXPECT_EQ(user.auth_user_name, users[i].name);
        EXPECT_EQ(user.display_name, users[i].display);
    }

    const DomainInfo& second = domains[1];
    EXPECT_EQ(second.domain_code, "D2");
    EXPECT_EQ(second.pay_type, 2);  // payer 1
    EXPECT_EQ(second.domain_type, 2);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.sync_status, 3);
    EXPECT_EQ(second.is_archived, 1);
    // With no creator stored, both names stay empty as well; nothing is put in their place.
    EXPECT_TRUE(second.creator.isEmpty());
    EXPECT_TRUE(second.creator_name.isEmpty());
    EXPECT_TRUE(second.creator_display_name.isEmpty());
    EXPECT_TRUE(second.visible_users.isEmpty());
    ExpectNothingSent();
}

TEST_F(SessionReads, DetailDomainInfoFindsTheTrimmedCodeAndAsksNothingForAnUnknownOne) {
    Sql("INSERT INTO domain(domain_code, name, creator, payer) VALUES ('D1', 'one', 'u-alice', 0)");
    Sql("INSERT INTO visible_user(domain_code, account, auth_user_id, auth_user_name) VALUES "
        "('D1', '', 'u-7', 'Ann')");
    // The misses run before the hit, so the empty logs checked next belong to them alone and the
    // single request further down belongs to the hit.
    EXPECT_FALSE(session_->DetailDomainInfo(QStringLiteral("D9")));
    EXPECT_FALSE(session_->DetailDomainInfo(QStringLiteral("  ")));
    ExpectNothingSent();

    const auto found = session_->DetailDomainInfo(QStringLiteral("  D1 "));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->domain_code, "D1");
    EXPECT_EQ(found->pay_type, 1);  // payer 0
    ASSERT_EQ(found->visible_users.size(), 1);
    EXPECT_EQ(found->visible_users[0].display_name, "Ann");
    // One look-up of the creator, with the session's token; the service hears nothing.
    const QJsonArray asked = Standins().Sso().requests(QStringLiteral("/api/get-user"));
    // Exactly one request, for the id stored as the domain's creator. The blanks around the code
    // passed in do not lead to a second attempt.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].toObject().value("args").toObject().value("userId").toString(), "u-alice");
    EXPECT_EQ(Standins().Service().requests().size(), 0);
}

TEST_F(SessionReads, DetailDomainInfoGivesTheLookedUpNames) {
    // Adds a user whose id is the one the domain row stores as creator. Its name and displayName
    // differ, so the checks below notice if the two were swapped.
    ASSERT_EQ(Standins()
                  .Sso()
                  .control("POST", QStringLiteral("/__control/users"),
                           QJsonObject{
                               {"upsert", QJsonArray{QJsonObject{{"owner", "built-in"},
                                                                 {"name", "bob"},
                                                                 {"id", "u-bob"},
                                                                 {"displayName", "Bob Builder"}}}}})
                  .status,
              200);
    Sql("INSERT INTO domain(domain_code, name, creator) VALUES ('D1', 'one', 'u-bob')");
    const auto found = session_->DetailDomainInfo(QStringLiteral("D1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->creator, "u-bob");
    EXPECT_EQ(found->creator_name, "bob");
    EXPECT_EQ(found->creator_display_name, "Bob Builder");
}

TEST_F(SessionReads, DetailDomainInfoFallsBackAfterTheLookUpLimitToTheRightPerson) {
    // The signed-in user's name only for that user's own domain; anyone else's domain shows its
    // creator's id rather than the signed-in user as its creator.
    Sql("INSERT INTO domain(domain_code, name, creator) VALUES ('D-own', 'a', '" +
        User().id.toStdString() + "'), ('D-other', 'b', 'u-carol')");
    struct Case {
        const char* code;
        QString expected_name;
    };
    // D-own stores the signed-in user's id as its creator and so falls back to that user's name.
    // D-other stores "u-carol", which must come back unchanged.
    const std::vector<Case> cases = {{"D-own", User().name},
                                     {"D-other", QStringLiteral("u-carol")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The stalled answer makes the read run into its own time limit, which is the path under
        // test.
        ASSERT_TRUE(
            Standins().Sso().scriptFault(QStringLiteral("/api/get-user"), QStringLiteral("stall")));
        QElapsedTimer timer;
        timer.start();
        const auto found = session_->DetailDomainInfo(QString::fromLatin1(c.code));
        const qint64 waited = timer.elapsed();
        ASSERT_TRUE(found);
        EXPECT_GE(waited, 2850);  // the limit is 3000 ms; Qt's coarse timers may fire 5 % early
        // The upper bound is wide so that a slow machine does not fail the test, yet it still
        // shows that the wait ends by itself.
        EXPECT_LT(waited, 20000);
        EXPECT_EQ(found->creator_name, c.expected_name);
        EXPECT_EQ(found->creator_display_name, c.expected_name);
        // One request in the log also shows that the read does not try again after the limit.
        EXPECT_EQ(Standins().Sso().requests(QStringLiteral("/api/get-user")).size(), 1);
        // Starts the next case with an empty request log, without which its count would be 2
        // instead of 1. The stall is scripted again at the top of the loop.
        ASSERT_TRUE(Standins().Sso().reset());
    }
}

// The look-up's nested event loop runs the thread's other events: a Shutdown among them closes
// the database while the read waits, and the read must not touch it afterwards.
TEST_F(SessionReads, AShutdownDuringTheCreatorLookUpLeavesTheReadWhole) {
    Sql("INSERT INTO domain(domain_code, name, creator) VALUES ('D1', 'one', 'u-carol')");
    Sql("INSERT INTO visible_user(domain_code, account, auth_user_id, auth_user_name) VALUES "
        "('D1', '', 'u-7', 'Ann')");
    // The stall holds the read in its wait, so that the 200 ms timer below fires well within the
    // 3000 ms limit.
    ASSERT_TRUE(
        Standins().Sso().scriptFault(QStringLiteral("/api/get-user"), QStringLiteral("stall")));
    // The session is the timer's context object, so the callback is dropped if the session is
    // destroyed before the timer fires.
    QTimer::singleShot(200, session_.get(), [this] { session_->Shutdown(); });
    const auto found = session_->DetailDomainInfo(QStringLiteral("D1"));
    // Proves that the shutdown really ran during the read. Without this, the checks below could
    // pass with the database open all along.
    EXPECT_EQ(session_->GetDomainDb(), nullptr);
    ASSERT_TRUE(found);
    // The database is closed by the time the read returns, so the users must have been fetched
    // before that and kept across the wait.
    ASSERT_EQ(found->visible_users.size(), 1);
    EXPECT_EQ(found->visible_users[0].display_name, "Ann");
    EXPECT_EQ(found->creator_name, "u-carol");
}

// Rows 8 and 2 both match "u-1", and row 2 wins although it was inserted later and belongs to
// another domain. Its account is a single blank, which trims to nothing, so the display name falls
// back to "One".
TEST_F(SessionReads, DetailVisibleUserInfoTakesTheLowestIdOfAnyDomain) {
    Sql("INSERT INTO visible_user(id, domain_code, account, auth_user_id, auth_user_name) VALUES "
        "(8, 'D1', 'later', 'u-1', 'One'), (2, 'D2', ' ', 'u-1', ' One '), "
        "(5, 'D1', 'x', 'u-2', 'Two')");
    const auto found = session_->DetailVisibleUserInfo(QStringLiteral(" u-1 "));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->account, "");
    EXPECT_EQ(found->auth_user_id, "u-1");
    EXPECT_EQ(found->auth_user_name, "One");
    EXPECT_EQ(found->display_name, "One");
    EXPECT_FALSE(session_->DetailVisibleUserInfo(QStringLiteral("u-3")));
    ExpectNothingSent();
}

TEST_F(SessionReads, InstancesCarryTheirColumnsAndTheStoredTexts) {
    // I2 has readable texts, with one proper file entry and one without a path. I1 has an acl that
    // is not JSON and a keelson_domain_id that is a string. I3 belongs to another domain and must
    // stay out of the list.
    Sql("INSERT INTO instance(id, instance_code, domain_code, status, sync_status, read_status, "
        "name, creator, disk_partition, created_at, volumn_id, volumn_size, auth_file, acl, "
        "extra, expire_at) VALUES "
        "(6, 'I2', 'D1', 5, 2, 1, 'two', 'u-2', 'p2', 20, 'v2', 2048, 'auth', "
        "'[{\"file_path\":\"/opt/app\",\"file_code\":\"F1\",\"file_name\":\"app\","
        "\"file_hash\":\"ab\",\"file_size\":12,\"is_master\":1},{\"file_code\":\"no path\"}]', "
        "'{\"keelson_domain_id\":17,\"forwarded_skey\":\"s\"}', 99),"
        "(2, 'I1', 'D1', 3, 1, 0, 'one', 'u-1', 'p1', 10, 'v1', 1024, '', 'not json', "
        "'{\"keelson_domain_id\":\"x\"}', 0),"
        "(4, 'I3', 'D2', 0, 0, 0, 'other', 'u-3', '', 0, '', 0, '', '', '', 0)");

    const QList<InstanceInfo> instances = session_->ListInstances(QStringLiteral(" D1 "));
    ASSERT_EQ(instances.size(), 2);
    EXPECT_EQ(instances[0].instance_code, "I1");
    // An unreadable acl costs the instance its files but not its place in the list.
    EXPECT_TRUE(instances[0].acl_files.isEmpty());
    // The stored value is the string "x", which gives 0 rather than an error.
    EXPECT_EQ(instances[0].keelson_domain_id, 0);
    const InstanceInfo& two = instances[1];
    EXPECT_EQ(two.instance_code, "I2");
    EXPECT_EQ(two.domain_code, "D1");
    EXPECT_EQ(two.name, "two");
    EXPECT_EQ(two.volumn_id, "v2");
    EXPECT_EQ(two.volumn_size, 2048);
    EXPECT_EQ(two.disk_partition, "p2");
    EXPECT_EQ(two.creator, "u-2");
    EXPECT_EQ(two.status, 5);
    EXPECT_EQ(two.sync_status, 2);
    EXPECT_EQ(two.created_at, 20);
    EXPECT_EQ(two.expire_at, 99);
    // The INSERT sets no run time, so the record must show 0 and not an uninitialised value.
    EXPECT_EQ(two.total_run_time, 0);
    EXPECT_EQ(two.keelson_domain_id, 17);
    ASSERT_EQ(two.acl_files.size(), 1);  // an entry without a path is no file
    EXPECT_EQ(two.acl_files[0].file_path, "/opt/app");
    EXPECT_EQ(two.acl_files[0].file_code, "F1");
    EXPECT_EQ(two.acl_files[0].file_hash, "ab");
    EXPECT_EQ(two.acl_files[0].file_size, 12u);
    EXPECT_EQ(two.acl_files[0].is_master, 1);

    // The detail read must trim the code and interpret the stored texts just as the list does: the
    // same domain id 17 and the same single file.
    const auto detail = session_->DetailInstance(QStringLiteral("  I2 "));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->instance_code, "I2");
    EXPECT_EQ(detail->keelson_domain_id, 17);
    EXPECT_EQ(detail->acl_files.size(), 1);
    EXPECT_FALSE(session_->DetailInstance(QStringLiteral("I9")));
    EXPECT_TRUE(session_->ListInstances(QStringLiteral("D9")).isEmpty());
    ExpectNothingSent();
}

// One audit row holds a JSON list of files and comes back as one record per list element, so a
// single row can yield none or several records.
TEST_F(SessionReads, AuditsAreExpandedPerFile) {
    struct Case {
        const char* name;
        // Decides the order: type 1 moves master files to the front, type 2 leaves the list as
        // stored.
        unsigned apply_type;
        // The text as stored. Broken JSON, a lone object and an empty list give no records, while
        // a non-object element inside a valid list still gives one, with an empty file code.
        const char* file_paths;
        // The last resort for a file's status. With row status 3, "r" has no status of its own and
        // gets 3, "i" takes 2 from is_approved, and "s" has -3, which wins over its is_approved of
        // 1 and is then raised to 0. The string "1" of "t" counts as 1.
        unsigned row_status;
        std::vector<std::pair<const char*, int>> expected;  // file_code and status, in order
    };
    // In the first case "b" has is_master 1 and "d" has the string "1", so both count as masters,
    // while "c" has no such field and does not. Each group keeps its stored order, so a, b, c, d
    // comes back as b, d, a, c.
    const std::vector<Case> cases = {
        {"whitelist: masters first, then list order",
         1,
         R"([{"file_code":"a","is_master":0},{"file_code":"b","is_master":1},)"
         R"({"file_code":"c"},{"file_code":"d","is_master":"1"}])",
         0,
         {{"b", 0}, {"d", 0}, {"a", 0}, {"c", 0}}},
        {"export keeps list order",
         2,
         R"([{"file_code":"a","is_master":0},{"file_code":"b","is_master":1}])",
         0,
         {{"a", 0}, {"b", 0}}},
        {"status, else is_approved, else the row; negative is 0",
         2,
         R"([{"file_code":"s","status":-3,"is_approved":1},{"file_code":"i","is_approved":2},)"
         R"({"file_code":"r"},{"file_code":"t","status":"1"},{"file_code":"n","status":"x",)"
         R"("is_approved":-1}])",
         3,
         {{"s", 0}, {"i", 2}, {"r", 3}, {"t", 1}, {"n", 0}}},
        {"not JSON", 2, "[{\"file_code\":", 0, {}},
        {"not an array", 2, R"({"file_code":"a"})", 0, {}},
        {"empty list", 1, "[]", 0, {}},
        {"an element that is not an object gives empty file fields",
         2,
         R"([7,{"file_code":"x"}])",
         1,
         {{"", 1}, {"x", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table and one apply code, so rows left from an earlier case would be
        // listed along with the new one.
        Sql("DELETE FROM audit");
        // Binds the values instead of joining them into the statement, so the JSON texts need no
        // SQL quoting.
        ASSERT_TRUE(session_->GetDomainDb()->Database()->Execute(
            "INSERT INTO audit(apply_code, apply_type, instance_code, domain_code, applicant, "
            "status, apply_time, file_paths) VALUES ('A1', ?, 'I1', 'D1', 'u-2', ?, 5, ?)",
            {static_cast<std::int64_t>(c.apply_type), static_cast<std::int64_t>(c.row_status),
             std::string(c.file_paths)}));
        const QList<AuditInfo> audits = session_->ListAudits(QStringLiteral("D1"), c.apply_type);
        // Must stop the case on a wrong count, because the loop below indexes the records by the
        // expected list. For the unreadable lists this is the whole check.
        ASSERT_EQ(audits.size(), static_cast<qsizetype>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(audits[static_cast<qsizetype>(i)].file_code, c.expected[i].first);
            EXPECT_EQ(audits[static_cast<qsizetype>(i)].status, c.expected[i].second);
        }
    }
    ExpectNothingSent();
}

TEST_F(SessionReads, AuditRecordsCarryTheRowAndTheFileAndOnlyTheirDomainAndType) {
    // Of the five rows only A1 and A2 match both D1 and type 2. A3 differs in type, A4 in domain,
    // and A5 has the type 3 that is asked for at the end.
    Sql("INSERT INTO audit(id, apply_code, apply_type, instance_code, domain_code, applicant, "
        "status, apply_time, reason, file_paths) VALUES "
        "(9, 'A2', 2, 'I2', 'D1', 'u-3', 0, 77, '', '[{\"file_code\":\"F2\"}]'),"
        "(4, 'A1', 2, 'I1', 'D1', 'u-2', 1, 1700000000, 'Quarterly filing\nfor the auditors', "
        "'[{\"file_code\":\"F1\","
        "\"file_name\":\"report.pdf\",\"file_hash\":\"cafe\",\"file_size\":\"4096\","
        "\"is_master\":1,\"expire_time\":1800000000000,\"status\":1}]'),"
        "(5, 'A3', 1, 'I1', 'D1', 'u-2', 0, 1, NULL, '[{\"file_code\":\"F3\",\"file_name\":5,"
        "\"file_size\":-1,\"expire_time\":\"soon\"}]'),"
        "(6, 'A4', 2, 'I1', 'D2', 'u-2', 0, 1, 'x', '[{\"file_code\":\"F4\"}]'),"
        "(7, 'A5', 3, 'I1', 'D1', 'u-2', 0, 1, 'x', '[{\"file_code\":\"F5\"}]')");
    const QList<AuditInfo> exports = session_->ListAudits(QStringLiteral(" D1 "), 2);
    ASSERT_EQ(exports.size(), 2);
    // A1 comes first because its id is 4 against 9 for A2, although A2 was inserted before it.
    const AuditInfo& first = exports[0];
    EXPECT_EQ(first.apply_code, "A1");
    EXPECT_EQ(first.applicant, "u-2");
    EXPECT_EQ(first.instance_code, "I1");
    EXPECT_EQ(first.apply_time, 1700000000);
    EXPECT_EQ(first.file_code, "F1");
    EXPECT_EQ(first.file_name, "report.pdf");
    EXPECT_EQ(first.file_hash, "cafe");
    // The size is stored as the string "4096" and must still arrive as a number.
    EXPECT_EQ(first.file_size, 4096u);
    EXPECT_TRUE(first.is_master);
    EXPECT_EQ(first.status, 1);
    // This value does not fit into 32 bits, so a narrower step anywhere on the way would change
    // it.
    EXPECT_EQ(first.expire_time, 1800000000000);
    EXPECT_EQ(first.reason, "Quarterly filing\nfor the auditors");
    EXPECT_EQ(exports[1].apply_code, "A2");
    EXPECT_EQ(exports[1].reason, "");

    // Values of the wrong kind give the defaults.
    const QList<AuditInfo> whitelist = session_->ListAudits(QStringLiteral("D1"), 1);
    ASSERT_EQ(whitelist.size(), 1);
    // The stored file_name is the number 5, which is not turned into the text "5" but dropped.
    EXPECT_EQ(whitelist[0].file_name, "");
    EXPECT_EQ(whitelist[0].file_hash, "");
    // The stored size is -1. It has to become 0, since a plain conversion to an unsigned type
    // would give a huge size instead.
    EXPECT_EQ(whitelist[0].file_size, 0u);
    EXPECT_FALSE(whitelist[0].is_master);
    EXPECT_EQ(whitelist[0].expire_time, 0);
    // The reason is NULL in this row and an empty string in A2; both read as empty text.
    EXPECT_EQ(whitelist[0].reason, "");

    // Apply type 3 is never read, even where such rows exist.
    EXPECT_TRUE(session_->ListAudits(QStringLiteral("D1"), 3).isEmpty());
    EXPECT_TRUE(session_->ListAudits(QStringLiteral("D1"), 0).isEmpty());
    ExpectNothingSent();
}

TEST_F(SessionReads, MessagesCarryEveryColumnInIdOrder) {
    Sql("INSERT INTO message(id, recipient, message_code, content, type, time, read_status, "
        "created_at) VALUES (20, 'u-1', 'M2', 'zwei', 3, 200, 1, 201),"
        "(10, '', 'M1', '{\"text\":\"eins\"}', 1, 100, 0, 101)");
    const QList<MessageInfo> messages = session_->ListMessages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].message_code, "M1");
    EXPECT_EQ(messages[0].recipient, "");
    // The content is handed over as stored: JSON text is neither parsed nor reduced to its inner
    // text.
    EXPECT_EQ(messages[0].content, "{\"text\":\"eins\"}");
    const MessageInfo& second = messages[1];
    EXPECT_EQ(second.recipient, "u-1");
    EXPECT_EQ(second.message_code, "M2");
    EXPECT_EQ(second.content, "zwei");
    EXPECT_EQ(second.type, 3);
    EXPECT_EQ(second.time, 200);
    EXPECT_EQ(second.read_status, 1);
    EXPECT_EQ(second.created_at, 201);
    ExpectNothingSent();
}

// What each kind of read returns for the domain "D1" and the user "u-1", as one text.
QString ReadText(UserAssetsImpl& session, ReadKind kind) {
    QStringList out;
    // Adds one "id:display name" entry per user, so both a changed user and a changed number of
    // users alter the text.
    const auto users = [&out](const QList<VisibleUserInfo>& list) {
        for (const VisibleUserInfo& user : list) {
            out << user.auth_user_id + QLatin1Char(':') + user.display_name;
        }
    };
    // There is no default branch: a kind without a case yields an empty text. A new kind therefore
    // needs its read added here, or a change in its results would go unnoticed.
    switch (kind) {
        case ReadKind::Domains:
            for (const DomainInfo& domain : session.ListDomains()) {
                out << domain.domain_code << domain.name << domain.description;
                users(domain.visible_users);
            }
            break;
        case ReadKind::DomainSummary:
            if (const auto domain = session.DetailDomainInfo(QStringLiteral("D1"))) {
                out << domain->domain_code << domain->name << domain->description;
                users(domain->visible_users);
            }
            break;
        case ReadKind::VisibleUser:
            if (const auto user = session.DetailVisibleUserInfo(QStringLiteral("u-1"))) {
                users({*user});
            }
            break;
        case ReadKind::Instances:
            for (const InstanceInfo& instance : session.ListInstances(QStringLiteral("D1"))) {
                out << instance.instance_code << instance.name;
            }
            // The list and the detail read share one kind, so both go into the same text and a
            // change in either shows up.
            if (const auto instance = session.DetailInstance(QStringLiteral("I1"))) {
                out << instance->name;
            }
            break;
        case ReadKind::Audits:
            // Only types 1 and 2 are asked for, because ListAudits returns nothing for type 3 even
            // when such rows exist.
            for (const std::uint32_t type : {1u, 2u}) {
                for (const AuditInfo& audit : session.ListAudits(QStringLiteral("D1"), type)) {
                    out << audit.apply_code << audit.file_code << QString::number(audit.status);
                }
            }
            break;
        case ReadKind::Messages:
            for (const MessageInfo& message : session.ListMessages()) {
                out << message.message_code << QString::number(message.read_status);
            }
            break;
    }
    return out.join(QLatin1Char('|'));
}

// Each write of a row changes what some kinds of read return: the stamps of exactly those kinds
// move, and a read whose result changed never keeps its stamp. A stamp of several kinds moves
// with any of them.
TEST_F(SessionReads, ReadStampsMoveWithWhatTheirReadsReturn) {
    // The loops below check just these kinds, so a new kind must be added here to be covered.
    const std::vector<ReadKind> kinds = {ReadKind::Domains,     ReadKind::DomainSummary,
                                         ReadKind::VisibleUser, ReadKind::Instances,
                                         ReadKind::Audits,      ReadKind::Messages};
    using Kinds = std::set<ReadKind>;
    struct Row {
        const char* name;
        std::string sql;
        // The exact set of kinds whose stamps must move. Those left out must stay put, and an
        // empty set, as for the encryption record, means that none may move.
        Kinds moved;
    };
    // The order matters, as each statement works on what the earlier ones left: the description
    // update needs the domain, and each DELETE needs rows to remove, or the texts would not
    // change. The domain's creator is empty, so reading its summary asks for no name and the final
    // check for requests can hold.
    const std::vector<Row> rows = {
        {"a domain",
         "INSERT INTO domain(domain_code, name, creator, description) VALUES ('D1', 'one', '', "
         "'first')",
         {ReadKind::Domains, ReadKind::DomainSummary}},
        {"its description",
         "UPDATE domain SET description = 'changed' WHERE domain_code = 'D1'",
         {ReadKind::Domains, ReadKind::DomainSummary}},
        {"a visible user",
         "INSERT INTO visible_user(domain_code, account, auth_user_id, auth_user_name) VALUES "
         "('D1', '', 'u-1', 'One')",
         {ReadKind::Domains, ReadKind::DomainSummary, ReadKind::VisibleUser}},
        {"an instance",
         "INSERT INTO instance(instance_code, domain_code, name) VALUES ('I1', 'D1', 'inst')",
         {ReadKind::Instances}},
        {"a request",
         "INSERT INTO audit(apply_code, apply_type, instance_code, domain_code, applicant, "
         "file_paths) VALUES ('A1', 2, 'I1', 'D1', 'u-2', '[{\"file_code\":\"F1\"}]')",
         {ReadKind::Audits}},
        {"a message",
         "INSERT INTO message(message_code, read_status) VALUES ('M1', 0)",
         {ReadKind::Messages}},
        {"the message read", "UPDATE message SET read_status = 1", {ReadKind::Messages}},
        {"an encryption record",
         "INSERT INTO encrypt_record(domain_code, src_path) VALUES ('D1', '/a')",
         {}},
        {"the visible users emptied",
         "DELETE FROM visible_user",
         {ReadKind::Domains, ReadKind::DomainSummary, ReadKind::VisibleUser}},
        {"the requests emptied", "DELETE FROM audit", {ReadKind::Audits}},
        {"the domains emptied", "DELETE FROM domain", {ReadKind::Domains, ReadKind::DomainSummary}},
    };
    UserAssetsImpl& session = *session_;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps each kind's stamp and text from just before the write, taken anew for each row, so
        // that one write's effect is not mixed with the last one's.
        std::map<ReadKind, std::pair<std::uint64_t, QString>> before;
        for (const ReadKind kind : kinds) {
            before[kind] = {session.ReadStamp({kind}), ReadText(session, kind)};
        }
        const std::uint64_t pair_before =
            session.ReadStamp({ReadKind::Instances, ReadKind::VisibleUser});
        Sql(row.sql);
        for (const ReadKind kind : kinds) {
            SCOPED_TRACE(static_cast<int>(kind));
            const bool moved = session.ReadStamp({kind}) != before[kind].first;
            const bool changed = ReadText(session, kind) != before[kind].second;
            // Compares for equality, so a stamp that moves without being listed fails just as one
            // that is listed and stays.
            EXPECT_EQ(moved, row.moved.count(kind) == 1);
            // Ties the stamp to the result in both directions: a moved stamp with an unchanged
            // text fails too, not only a changed text behind an old stamp.
            EXPECT_EQ(changed, moved) << "the row changes what the read returns";
        }
        // The combined stamp must move when at least one of its two kinds does. Adding a visible
        // user gives 0 + 1 > 0, so it moves; adding a message gives 0 + 0, so it stays.
        EXPECT_EQ(
            session.ReadStamp({ReadKind::Instances, ReadKind::VisibleUser}) != pair_before,
            row.moved.count(ReadKind::Instances) + row.moved.count(ReadKind::VisibleUser) > 0);
    }
    ExpectNothingSent();
}

TEST_F(SessionReads, ASessionWithoutADatabaseReadsNothing) {
    // Rows are stored and one is read back before the shutdown, so the empty results below come
    // from the missing database and not from empty tables.
    Sql("INSERT INTO domain(domain_code, name, creator) VALUES ('D1', 'one', 'u-1')");
    Sql("INSERT INTO message(id, message_code) VALUES (1, 'M1')");
    ASSERT_EQ(session_->ListDomains().size(), 1);
    session_->Shutdown();
    // The second way to have no database: Initialize is never called on this session.
    auto never_initialised = MakeSession(QStringLiteral(""));
    // The casts give both pointers the one type that the braced list needs, and the reads then go
    // through the base class.
    for (UserAssetsImpl* session : {static_cast<UserAssetsImpl*>(session_.get()),
                                    static_cast<UserAssetsImpl*>(never_initialised.get())}) {
        EXPECT_TRUE(session->ListDomains().isEmpty());
        EXPECT_FALSE(session->DetailDomainInfo(QStringLiteral("D1")));
        EXPECT_FALSE(session->DetailVisibleUserInfo(QStringLiteral("u-1")));
        EXPECT_TRUE(session->ListInstances(QStringLiteral("D1")).isEmpty());
        EXPECT_FALSE(session->DetailInstance(QStringLiteral("I1")));
        EXPECT_TRUE(session->ListAudits(QStringLiteral("D1"), 1).isEmpty());
        EXPECT_TRUE(session->ListMessages().isEmpty());
        // Without a database the stamp is 0, for several kinds at once as well.
        EXPECT_EQ(session->ReadStamp({ReadKind::Domains, ReadKind::Messages}), 0u);
    }
    ExpectNothingSent();
}

}  // namespace
}  // namespace vesta::test
