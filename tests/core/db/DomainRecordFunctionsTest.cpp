// Domain and visible-user record functions against a real keyed database. Failures are made
// by triggers (or a dropped table) created by the test.

#include <gtest/gtest.h>

#include <functional>

#include "DbTestSupport.h"
#include "core/db/DomainRecordFunctions.h"

namespace vesta::db::testing {
namespace {

using Code = Notification::NotificationCode;

// Checks the domain and visible-user functions by calling them on a fresh database and reading the
// result back through the same functions. SetUp opens the database and creates its tables; the
// helpers then add rows, count them or install triggers that make one kind of statement fail.
// Forbid has to come after the rows a test needs, because a trigger also blocks the helpers' own
// statements. The tests look at three things together: the return value, the code left in the
// Notification, and the rows still stored. Tests that loop over failure cases assign a new
// database to db_, so a trigger from one case can't reach the next.
class DomainFunctionsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db_ = OpenDb("user.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
    }

    // Reads the row back after saving so the caller gets the id the database assigned, which later
    // checks compare against. It returns a value, and gtest's ASSERT macros work only in void
    // functions, so the save is checked with EXPECT_TRUE.
    Domain AddDomain(const std::string& code, const std::string& public_key) {
        Domain d;
        d.domain_code = code;
        d.public_key = public_key;
        d.name = "name of " + code;
        d.updated_at = 1234;
        EXPECT_TRUE(SaveDomain(db_.get(), d, nullptr));
        return *ReadDomainByCode(db_.get(), QString::fromStdString(code), nullptr);
    }

    // The account is derived from the auth id, so "u1" is stored with "acct-u1". A failed
    // ASSERT_TRUE leaves this helper but not the test that called it.
    void AddUser(const std::string& domain, const std::string& auth_id) {
        VisibleUser u;
        u.domain_code = domain;
        u.auth_user_id = auth_id;
        u.account = "acct-" + auth_id;
        ASSERT_TRUE(SaveVisibleUsers(db_.get(), {u}, nullptr));
    }

    // A failed read and a domain without users both come back as an empty list here. Tests that
    // must tell them apart call ReadVisibleUsersByDomain directly.
    std::vector<VisibleUser> Users(const QString& domain) {
        return ReadVisibleUsersByDomain(db_.get(), domain, nullptr)
            .value_or(std::vector<VisibleUser>{});
    }

    // Counts rows whatever their code, so it also shows a row added under an unexpected code.
    std::size_t DomainCount() { return db_->GetAllObjects<Domain>(kDomainTable)->size(); }

    // A trigger that aborts the given statement kind on a table.
    void Forbid(const std::string& what, const std::string& table, const std::string& when = "") {
        // The trigger name joins statement and table, as in forbid_INSERT_domain, so one database
        // can hold several of them, but each pair only once. RAISE(ABORT) undoes just the failing
        // statement and leaves an open transaction open. Undoing earlier statements is therefore
        // up to the function under test, which is what the rollback tests rely on.
        ASSERT_TRUE(db_->Execute("CREATE TRIGGER forbid_" + what + "_" + table + " BEFORE " + what +
                                 " ON " + table + (when.empty() ? "" : " WHEN " + when) +
                                 " BEGIN SELECT RAISE(ABORT, 'forbidden by test'); END"));
    }

    std::unique_ptr<Database> db_;
};

// The functions return either a bool or an optional, and the "!" in each lambda turns both into
// "failed", so one loop can check them. The empty-list case matters because SaveVisibleUsers
// accepts an empty list on a real database; here the null database must be noticed first.
TEST_F(DomainFunctionsTest, NullDatabaseReports71Everywhere) {
    struct Case {
        const char* name;
        std::function<bool(Notification*)> call;  // true when the call reported failure
    } cases[] = {
        {"ReadDomainByCode", [](Notification* n) { return !ReadDomainByCode(nullptr, "D", n); }},
        {"SaveDomain", [](Notification* n) { return !SaveDomain(nullptr, Domain(), n); }},
        {"UpdateDomainStatus",
         [](Notification* n) { return !UpdateDomainStatus(nullptr, "D", 1, n); }},
        {"UpdateDomainSyncStatus",
         [](Notification* n) { return !UpdateDomainSyncStatus(nullptr, "D", 1, n); }},
        {"UpdateDomainArchived",
         [](Notification* n) { return !UpdateDomainArchived(nullptr, "D", 1, n); }},
        {"UpdateDomainDescription",
         [](Notification* n) { return !UpdateDomainDescription(nullptr, "D", "x", n); }},
        {"ReplaceDomainCodeAndMarkSuccess",
         [](Notification* n) { return !ReplaceDomainCodeAndMarkSuccess(nullptr, "a", "b", n); }},
        {"DeleteDomainRecords",
         [](Notification* n) { return !DeleteDomainRecords(nullptr, "D", n); }},
        {"ReadVisibleUsersByDomain",
         [](Notification* n) { return !ReadVisibleUsersByDomain(nullptr, "D", n); }},
        {"ReadVisibleUserByAuthUserId",
         [](Notification* n) { return !ReadVisibleUserByAuthUserId(nullptr, "u", n); }},
        {"SaveVisibleUsers (empty list)",
         [](Notification* n) { return !SaveVisibleUsers(nullptr, {}, n); }},
        {"UpdateVisibleUsersDomainCode",
         [](Notification* n) { return !UpdateVisibleUsersDomainCode(nullptr, "a", "b", n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new notice for each case, so a code left by the previous function can't satisfy the
        // check.
        Notification n;
        EXPECT_TRUE(c.call(&n));
        EXPECT_EQ(n.Code(), Notification::kDbNotInitialized);
        EXPECT_EQ(n.Type(), Notification::kError);
        EXPECT_TRUE(c.call(nullptr));  // a null notice is allowed
    }
}

TEST_F(DomainFunctionsTest, ReadByCodeIsExact) {
    AddDomain("D1", "pk1");
    // The probes differ from the stored "D1" only in case or in one space, so folding or trimming
    // the code during lookup would make them match.
    for (const char* probe : {"d1", " D1", "D1 "}) {
        Notification n;
        EXPECT_FALSE(ReadDomainByCode(db_.get(), probe, &n)) << probe;
        EXPECT_EQ(n.Code(), Notification::kDomainNotFound);
    }
    // Filled with an unrelated code beforehand, so that a successful read which cleared or
    // overwrote the notice would show up below.
    Notification untouched(Notification::kHttpResponseError, Notification::kWarning,
                           {{"status_code", 1}});
    auto d = ReadDomainByCode(db_.get(), "D1", &untouched);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->public_key, "pk1");
    EXPECT_EQ(untouched.Code(), Notification::kHttpResponseError);  // success leaves the notice

    // With the table gone the query itself fails. That has to be reported as a load failure and
    // not as a missing domain, since a caller may react differently to the two.
    ASSERT_TRUE(db_->Execute("DROP TABLE domain"));
    Notification n;
    EXPECT_FALSE(ReadDomainByCode(db_.get(), "D1", &n));
    EXPECT_EQ(n.Code(), Notification::kLoadDomainFailed);
}

TEST_F(DomainFunctionsTest, SaveDomainNewRowOrInPlace) {
    const Domain first = AddDomain("D1", "pk1");
    Domain again;  // id 0 with a stored code: the row is replaced by a new one
    again.domain_code = "D1";
    again.public_key = "pk-again";
    ASSERT_TRUE(SaveDomain(db_.get(), again, nullptr));
    auto d = ReadDomainByCode(db_.get(), "D1", nullptr);
    ASSERT_TRUE(d);
    // The code is the same but the id is new, and the count of 1 shows the old row is gone. An id
    // kept from before such a save no longer finds the domain, so callers that want to keep it
    // must save the record they read.
    EXPECT_GT(d->id, first.id);
    EXPECT_EQ(DomainCount(), 1u);

    d->name = "renamed";  // with its id: rewritten in place
    ASSERT_TRUE(SaveDomain(db_.get(), *d, nullptr));
    auto e = ReadDomainByCode(db_.get(), "D1", nullptr);
    EXPECT_EQ(e->id, d->id);
    EXPECT_EQ(e->name, "renamed");

    // The record saved next carries its stored id, yet a trigger on INSERT is enough to stop it.
    // Rewriting in place therefore also goes through an INSERT statement, and a trigger on UPDATE
    // would not catch it.
    Forbid("INSERT", "domain");
    Notification n;
    EXPECT_FALSE(SaveDomain(db_.get(), *d, &n));
    EXPECT_EQ(n.Code(), Notification::kSaveDomainFailed);
}

// Each case pairs an update with the same change made by hand on the row read earlier. Comparing
// the two copies shows that the chosen column changed and that the other compared columns did not.
TEST_F(DomainFunctionsTest, SingleColumnUpdates) {
    struct Case {
        const char* name;
        std::function<bool(Database*, const QString&, Notification*)> update;
        std::function<void(Domain&)> expect;  // applies the change to the row read before
    } cases[] = {
        {"status",
         [](Database* db, const QString& c, Notification* n) {
             return UpdateDomainStatus(db, c, 7, n);
         },
         [](Domain& d) { d.status = 7; }},
        {"sync_status",
         [](Database* db, const QString& c, Notification* n) {
             return UpdateDomainSyncStatus(db, c, 3, n);
         },
         [](Domain& d) { d.sync_status = 3; }},
        {"is_archived",
         [](Database* db, const QString& c, Notification* n) {
             return UpdateDomainArchived(db, c, 1, n);
         },
         [](Domain& d) { d.is_archived = 1; }},
        {"description",
         [](Database* db, const QString& c, Notification* n) {
             // Two leading spaces, a trailing space and a two-byte UTF-8 letter: the description
             // must be stored as given, neither trimmed nor damaged on the way from QString to
             // std::string.
             return UpdateDomainDescription(db, c, QString::fromUtf8("  d\xC3\xA9sc "), n);
         },
         [](Domain& d) { d.description = "  d\xC3\xA9sc "; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own domain, such as "D-status" with key "pk-status", so the cases
        // can share one database.
        Domain before = AddDomain(std::string("D-") + c.name, std::string("pk-") + c.name);
        const QString code = QString::fromStdString(before.domain_code);
        ASSERT_TRUE(c.update(db_.get(), code, nullptr));
        // Changes only the copy in memory; from here on "before" holds the expected row.
        c.expect(before);
        auto after = ReadDomainByCode(db_.get(), code, nullptr);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->id, before.id);
        EXPECT_EQ(after->status, before.status);
        EXPECT_EQ(after->sync_status, before.sync_status);
        EXPECT_EQ(after->is_archived, before.is_archived);
        EXPECT_EQ(after->description, before.description);
        EXPECT_EQ(after->updated_at, 1234u);  // not touched by an update
        EXPECT_EQ(after->name, before.name);

        // An update for an unknown code must fail without creating a row, so the count is taken
        // first and compared afterwards.
        const std::size_t rows = DomainCount();
        Notification n;
        EXPECT_FALSE(c.update(db_.get(), "unknown", &n));
        EXPECT_EQ(n.Code(), Notification::kDomainNotFound);
        EXPECT_EQ(DomainCount(), rows);
    }
}

// The row keeps its id and key while its code changes and sync_status goes from 0 to 2. Users u1
// and u2 must follow to the new code; u3 belongs to another domain and shows that the user update
// is limited to the old code.
TEST_F(DomainFunctionsTest, ReplaceCodeMovesRowAndVisibleUsers) {
    const Domain tmp = AddDomain("TMP_D1", "pk1");
    AddUser("TMP_D1", "u1");
    AddUser("TMP_D1", "u2");
    AddUser("OTHER", "u3");
    ASSERT_TRUE(ReplaceDomainCodeAndMarkSuccess(db_.get(), "TMP_D1", "D-server", nullptr));
    auto d = ReadDomainByCode(db_.get(), "D-server", nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, tmp.id);
    EXPECT_EQ(d->sync_status, 2u);
    EXPECT_EQ(d->public_key, "pk1");
    EXPECT_FALSE(ReadDomainByCode(db_.get(), "TMP_D1", nullptr));
    EXPECT_EQ(Users("D-server").size(), 2u);
    EXPECT_TRUE(Users("TMP_D1").empty());
    EXPECT_EQ(Users("OTHER").size(), 1u);
}

// One case blocks the domain save and the other the visible users' update. Whichever step fails,
// neither table may keep a change, or users would point at a code that has no domain.
TEST_F(DomainFunctionsTest, ReplaceCodeRollsBackAsAWhole) {
    struct Case {
        const char* name;
        const char* what;
        const char* table;
        Code code;
    } cases[] = {
        {"domain save fails", "INSERT", "domain", Notification::kSaveDomainFailed},
        {"visible user update fails", "UPDATE", "visible_user",
         Notification::kUpdateVisibleUsersDomainCodeFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Triggers stay in the database, so each case works in its own file, "INSERT.db" or
        // "UPDATE.db".
        db_ = OpenDb(std::string(c.what) + ".db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
        const Domain tmp = AddDomain("TMP_D1", "pk1");
        AddUser("TMP_D1", "u1");
        // Installed after the rows are added: a trigger on INSERT into domain would otherwise stop
        // AddDomain itself.
        Forbid(c.what, c.table);
        Notification n;
        EXPECT_FALSE(ReplaceDomainCodeAndMarkSuccess(db_.get(), "TMP_D1", "D2", &n));
        EXPECT_EQ(n.Code(), c.code);
        auto d = ReadDomainByCode(db_.get(), "TMP_D1", nullptr);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->id, tmp.id);
        // Still the default 0 and not 2, so the success mark was rolled back along with the code.
        EXPECT_EQ(d->sync_status, 0u);
        EXPECT_FALSE(ReadDomainByCode(db_.get(), "D2", nullptr));
        EXPECT_EQ(Users("TMP_D1").size(), 1u);
    }
    // Runs in the last case's database, where updates of visible_user are still forbidden. The
    // missing domain is what must be reported.
    Notification n;
    EXPECT_FALSE(ReplaceDomainCodeAndMarkSuccess(db_.get(), "missing", "D3", &n));
    EXPECT_EQ(n.Code(), Notification::kDomainNotFound);
}

TEST_F(DomainFunctionsTest, DeleteDomainRecords) {
    AddDomain("D1", "pk1");
    AddDomain("D2", "pk2");
    AddUser("D1", "u1");
    AddUser("D1", "u2");
    AddUser("D2", "u3");
    // An instance of the same domain, added to show that the delete covers the domain row and its
    // visible users but not its instances.
    Instance inst;
    inst.instance_code = "I1";
    inst.domain_code = "D1";
    ASSERT_TRUE(db_->InsertObject(inst, kInstanceTable, InstanceFieldsWithoutId()));

    ASSERT_TRUE(DeleteDomainRecords(db_.get(), "D1", nullptr));
    EXPECT_FALSE(ReadDomainByCode(db_.get(), "D1", nullptr));
    EXPECT_TRUE(Users("D1").empty());
    EXPECT_EQ(Users("D2").size(), 1u);
    EXPECT_EQ(db_->GetAllObjects<Instance>(kInstanceTable)->size(), 1u);  // left alone

    // Deleting a second time is an error and not a silent success, because the domain row has to
    // exist.
    Notification n;
    EXPECT_FALSE(DeleteDomainRecords(db_.get(), "D1", &n));
    EXPECT_EQ(n.Code(), Notification::kDomainNotFound);

    // Having no visible users to delete doesn't count as a failure; only a missing domain row
    // does.
    AddDomain("D3", "pk3");  // no visible users
    EXPECT_TRUE(DeleteDomainRecords(db_.get(), "D3", nullptr));
}

TEST_F(DomainFunctionsTest, DeleteDomainRecordsRollsBackAsAWhole) {
    struct Case {
        const char* name;
        const char* table;
        Code code;
    } cases[] = {
        {"visible users", "visible_user", Notification::kDeleteVisibleUserFailed},
        {"domain row", "domain", Notification::kDeleteDomainRecordFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_ = OpenDb(std::string(c.table) + ".db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
        AddDomain("D1", "pk1");
        AddUser("D1", "u1");
        // The trigger fires for each row about to be deleted, so both tables need a matching row
        // for their case to fail.
        Forbid("DELETE", c.table);
        Notification n;
        EXPECT_FALSE(DeleteDomainRecords(db_.get(), "D1", &n));
        EXPECT_EQ(n.Code(), c.code);
        EXPECT_TRUE(ReadDomainByCode(db_.get(), "D1", nullptr));
        EXPECT_EQ(Users("D1").size(), 1u);  // the visible users' delete was undone too
    }
}

// The delete runs while a transaction is already open and reports success, but the callback then
// returns false and the outer transaction is rolled back. If the inner call committed on its own,
// the domain and its user would be gone here.
TEST_F(DomainFunctionsTest, DeleteInsideAnOuterTransactionFollowsIt) {
    AddDomain("D1", "pk1");
    AddUser("D1", "u1");
    const bool committed = db_->RunTransaction([&] {
        EXPECT_TRUE(DeleteDomainRecords(db_.get(), "D1", nullptr));
        return false;  // the outer merge fails later
    });
    EXPECT_FALSE(committed);
    EXPECT_TRUE(ReadDomainByCode(db_.get(), "D1", nullptr));
    EXPECT_EQ(Users("D1").size(), 1u);
}

TEST_F(DomainFunctionsTest, VisibleUsers) {
    AddUser("D1", "shared");
    AddUser("D2", "shared");
    AddUser("D1", "solo");

    // Finding nobody is not an error for either read: the list comes back present but empty, the
    // single read comes back empty, and the notice stays as it was.
    Notification untouched(Notification::kNetworkError, Notification::kError,
                           {{"error_string", "x"}});
    auto none = ReadVisibleUsersByDomain(db_.get(), "D-empty", &untouched);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(untouched.Code(), Notification::kNetworkError);
    EXPECT_FALSE(ReadVisibleUserByAuthUserId(db_.get(), "nobody", &untouched));
    EXPECT_EQ(untouched.Code(), Notification::kNetworkError);

    // The list is ordered by id, so the two users come in the order they were added.
    auto d1 = Users("D1");
    ASSERT_EQ(d1.size(), 2u);
    EXPECT_LT(d1[0].id, d1[1].id);
    auto first = ReadVisibleUserByAuthUserId(db_.get(), "shared", nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->domain_code, "D1");  // the smaller id

    // Ids in the records are ignored; the same list twice is stored twice.
    std::vector<VisibleUser> list(2);
    list[0].id = 500;
    list[0].domain_code = "D3";
    list[1].id = 500;
    list[1].domain_code = "D3";
    ASSERT_TRUE(SaveVisibleUsers(db_.get(), list, nullptr));
    ASSERT_TRUE(SaveVisibleUsers(db_.get(), list, nullptr));
    auto d3 = Users("D3");
    // Two saves of two records give four rows, so neither the repeated id 500 nor the repeated
    // content merges them.
    ASSERT_EQ(d3.size(), 4u);
    EXPECT_NE(d3[0].id, 500u);
    EXPECT_TRUE(SaveVisibleUsers(db_.get(), {}, nullptr));

    ASSERT_TRUE(db_->Execute("DROP TABLE visible_user"));
    Notification n;
    EXPECT_FALSE(ReadVisibleUsersByDomain(db_.get(), "D1", &n));
    EXPECT_EQ(n.Code(), Notification::kLoadVisibleUsersFailed);
    // Reset because both reads report the same code; otherwise the second check could pass on what
    // the first one left.
    n = Notification();
    EXPECT_FALSE(ReadVisibleUserByAuthUserId(db_.get(), "shared", &n));
    EXPECT_EQ(n.Code(), Notification::kLoadVisibleUsersFailed);
}

// The first two rows are accepted and only the third meets the trigger's condition. An empty list
// afterwards shows that the rows already inserted were taken back.
TEST_F(DomainFunctionsTest, SaveVisibleUsersAllOrNothing) {
    std::vector<VisibleUser> list(3);
    for (auto& u : list) {
        u.domain_code = "D1";
    }
    list[2].account = "bad";
    Forbid("INSERT", "visible_user", "NEW.account = 'bad'");  // the third row fails
    Notification n;
    EXPECT_FALSE(SaveVisibleUsers(db_.get(), list, &n));
    EXPECT_EQ(n.Code(), Notification::kSaveVisibleUsersFailed);
    EXPECT_TRUE(Users("D1").empty());
}

TEST_F(DomainFunctionsTest, UpdateVisibleUsersDomainCodeTrims) {
    AddUser("D1", "u1");
    // Both codes are trimmed, including the tab and the ideographic space U+3000, so this moves
    // "D1" to "D9". ReadDomainByCode, by contrast, takes its code exactly as given.
    ASSERT_TRUE(UpdateVisibleUsersDomainCode(db_.get(), QString::fromUtf8(" D1\t\u3000"), "  D9 ",
                                             nullptr));
    EXPECT_EQ(Users("D9").size(), 1u);
    // No matching user is a success here, unlike the domain updates, which report a missing
    // domain.
    EXPECT_TRUE(UpdateVisibleUsersDomainCode(db_.get(), "nothing", "D8", nullptr));

    Forbid("UPDATE", "visible_user");
    Notification n;
    // Starts from "D9", where the user now is. SQLite triggers fire per row, so a code without
    // users would not reach the trigger and the call would succeed.
    EXPECT_FALSE(UpdateVisibleUsersDomainCode(db_.get(), "D9", "D7", &n));
    EXPECT_EQ(n.Code(), Notification::kUpdateVisibleUsersDomainCodeFailed);
}

}  // namespace
}  // namespace vesta::db::testing
