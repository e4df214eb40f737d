// The visible-user operations of OpTask on a real engine thread over an encrypted temporary
// database, against the three stand-ins: the list sent to the service, the stored rows, the
// cases that end at once, and the lookup failures (scripted single-sign-on answers).

#include <chrono>

#include "tests/common/QtPrint.h"
#include "tests/core/ops/OperationFixture.h"

namespace vesta::test {
namespace {

const QString kDomain = QStringLiteral("D-visible");
const QString kLookupPath = QStringLiteral("/api/get-user");
const QString kUpdatePath = QStringLiteral("/api/domain/update");

QJsonObject Json(const char* text) {
    return JsonObject(text);
}

class VisibleUserOpsTest : public OperationFixture {
protected:
    // A static function hides the base version instead of overriding it, so the base has to be
    // called by name. Problems are put in error_ instead of being asserted, and SetUp then fails
    // each test with that text.
    static void SetUpTestSuite() {
        OperationFixture::SetUpTestSuite();
        if (standins_ == nullptr || !error_.isEmpty()) {
            return;
        }
        // A user with a display name of its own, so the stored account shows where it came from.
        const QJsonObject dave{{QStringLiteral("owner"), QStringLiteral("built-in")},
                               {QStringLiteral("name"), QStringLiteral("dave")},
                               {QStringLiteral("id"), QStringLiteral("u-dave")},
                               {QStringLiteral("displayName"), QStringLiteral("Dave D.")}};
        if (standins_->Sso()
                .control("POST", QStringLiteral("/__control/users"),
                         QJsonObject{{QStringLiteral("upsert"), QJsonArray{dave}}})
                .status != 200) {
            error_ = QStringLiteral("sso users");
        }
    }

    // Each signal's texts are recorded in the order domain code, user id, and Of relies on those
    // positions. A new outcome signal has to be connected here, or no test will see it.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::AddUserToDomainSuccess, &receiver_,
                         Record<QString, QString>("AddUserToDomainSuccess"));
        QObject::connect(task_, &OpTask::RemoveUserFromDomainSuccess, &receiver_,
                         Record<QString, QString>("RemoveUserFromDomainSuccess"));
        QObject::connect(task_, &OpTask::AddUserToDomainFailed, &receiver_,
                         RecordFailure<QString, QString>("AddUserToDomainFailed"));
        QObject::connect(task_, &OpTask::RemoveUserFromDomainFailed, &receiver_,
                         RecordFailure<QString, QString>("RemoveUserFromDomainFailed"));
    }

    void SetUp() override {
        OperationFixture::SetUp();
        // An assertion that fails in the base SetUp only returns from that function, so it has to
        // be checked here before the setup goes on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(error_.isEmpty()) << error_.toStdString();
        // Seeded at the service too, so that a background sync keeps the domain.
        const QJsonObject record{{QStringLiteral("domainCode"), kDomain},
                                 {QStringLiteral("domainName"), QStringLiteral("seeded")},
                                 {QStringLiteral("domainPubKey"), QStringLiteral("pk")},
                                 {QStringLiteral("domainStatus"), 1},
                                 {QStringLiteral("isArchived"), 0}};
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/records"),
                         QJsonObject{{QStringLiteral("collection"), QStringLiteral("domains")},
                                     {QStringLiteral("upsert"), QJsonArray{record}}})
                .status,
            200);
        // The local copy has the same code, name, status and key as the record at the service.
        // Without this row the operations would end with kDomainNotFound.
        db::Domain row;
        row.domain_code = kDomain.toStdString();
        row.name = "seeded";
        row.status = 1;
        row.sync_status = db::kSyncConfirmed;
        row.public_key = "pk";
        ASSERT_TRUE(db::SaveDomain(Db(), row, nullptr));
    }

    // The outcome with its texts as domain code and user id.
    struct Outcome {
        QString signal;
        uint32_t operation_id = 0;
        QString domain_code;
        QString user_id;
        Notification notice;
    };
    // value() gives an empty string for a text that is absent, so an outcome with too few texts
    // shows up as a failed comparison and not as an access out of range.
    Outcome Of(const OperationOutcome& o) {
        return {o.signal, o.operation_id, o.texts.value(0), o.texts.value(1), o.notice};
    }
    Outcome Add(const QString& code, const QString& user, uint32_t id = 5) {
        return Of(Run([&](OpTask* task) { task->AddUserToDomain(code, user, id); }));
    }
    Outcome Remove(const QString& code, const QString& user, uint32_t id = 6) {
        return Of(Run([&](OpTask* task) { task->RemoveUserFromDomain(code, user, id); }));
    }

    // Writes the row without going through the operation, so a test can hand in ids with spaces
    // around them or an empty name. The helper returns void because ASSERT needs that.
    void Store(const char* account, const char* id, const char* name) {
        db::VisibleUser row;
        row.domain_code = kDomain.toStdString();
        row.account = account;
        row.auth_user_id = id;
        row.auth_user_name = name;
        ASSERT_TRUE(db::SaveVisibleUsers(Db(), {row}, nullptr));
    }
    // A read that fails counts as no rows here.
    std::vector<db::VisibleUser> Rows() {
        return db::ReadVisibleUsersByDomain(Db(), kDomain, nullptr)
            .value_or(std::vector<db::VisibleUser>{});
    }
    // Tests compare the whole array, so an extra or repeated update request fails them as well.
    QJsonArray Sent() { return SentBodies(kUpdatePath); }
};

TEST_F(VisibleUserOpsTest, AddingSendsTheStoredEntriesThenTheLookedUpUser) {
    Store("acc-bob", " u-bob ", "");  // an empty name is sent as the account
    Store("acc-carol", "u-carol", "carol");
    // The code and the user id are given with spaces around them. The outcome, the lookup and the
    // update request must all carry the trimmed forms.
    const Outcome outcome = Add(QStringLiteral(" D-visible "), QStringLiteral(" u-dave "), 9);
    ASSERT_EQ(outcome.signal, "AddUserToDomainSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.operation_id, 9u);
    EXPECT_EQ(outcome.domain_code, kDomain);
    EXPECT_EQ(outcome.user_id, "u-dave");

    const QJsonArray lookups = Sso().requests(kLookupPath);
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(lookups.at(0).toObject().value(QStringLiteral("args")).toObject().value("userId"),
              "u-dave");
    // The update replaces the whole list, so the stored users have to be sent along with the new
    // one. The order of the array counts: stored entries first, the new user last. The order of
    // keys inside an object does not matter to the comparison. The stored " u-bob " goes out
    // trimmed.
    EXPECT_EQ(Sent(), (QJsonArray{Json(R"({"domainCode":"D-visible","visibleNames":[
        {"authUserId":"u-bob","authUserName":"acc-bob"},
        {"authUserId":"u-carol","authUserName":"carol"},
        {"authUserId":"u-dave","authUserName":"dave"}]})")}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // The account comes from the displayName of the single sign-on and auth_user_name from its
    // name. Dave has different values for the two, so a mix-up would show.
    EXPECT_EQ(rows[2].account, "Dave D.");
    EXPECT_EQ(rows[2].auth_user_id, "u-dave");
    EXPECT_EQ(rows[2].auth_user_name, "dave");
    EXPECT_TRUE(Failures().empty());
}

TEST_F(VisibleUserOpsTest, AddingToADomainWithoutUsersSendsOnlyTheNewOne) {
    const Outcome outcome = Add(kDomain, QStringLiteral("u-dave"));
    ASSERT_EQ(outcome.signal, "AddUserToDomainSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(Sent(), (QJsonArray{Json(R"({"domainCode":"D-visible","visibleNames":[
        {"authUserId":"u-dave","authUserName":"dave"}]})")}));
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(VisibleUserOpsTest, AListedOrUnlistedUserEndsAtOnceWithNothingSent) {
    // The spaces in the stored id must not hide the match with "u-bob". Otherwise the user would
    // be looked up and added a second time.
    Store("acc-bob", " u-bob ", "bob");
    // Asking for a state that already holds is a success, so repeating an add or a remove does no
    // harm and costs no request.
    EXPECT_EQ(Add(kDomain, QStringLiteral("u-bob")).signal, "AddUserToDomainSuccess");
    EXPECT_EQ(Remove(kDomain, QStringLiteral("u-nobody")).signal, "RemoveUserFromDomainSuccess");
    EXPECT_TRUE(Sso().requests(kLookupPath).isEmpty());
    EXPECT_TRUE(Sent().isEmpty());
    EXPECT_EQ(Rows().size(), 1u);
    // A domain without visible users: nothing to remove either.
    ASSERT_TRUE(Db()->Execute("DELETE FROM visible_user"));
    EXPECT_EQ(Remove(kDomain, QStringLiteral("u-bob")).signal, "RemoveUserFromDomainSuccess");
    EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(VisibleUserOpsTest, RemovingSendsTheRestAndDeletesTheRowsOfTheUser) {
    Store("acc-bob", "u-bob", "bob");
    // Stored with spaces to show that the local delete finds the row by its trimmed id too. A
    // delete by the exact text "u-carol" would leave this row behind after the service had dropped
    // the user.
    Store("acc-carol", " u-carol ", "carol");
    Outcome outcome = Remove(kDomain, QStringLiteral(" u-carol "), 4);
    ASSERT_EQ(outcome.signal, "RemoveUserFromDomainSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.user_id, "u-carol");
    EXPECT_EQ(Sent(), (QJsonArray{Json(R"({"domainCode":"D-visible","visibleNames":[
        {"authUserId":"u-bob","authUserName":"bob"}]})")}));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].auth_user_id, "u-bob");

    // The only user left: an empty list, and no row.
    ASSERT_TRUE(Service().clearRequests());
    outcome = Remove(kDomain, QStringLiteral("u-bob"));
    ASSERT_EQ(outcome.signal, "RemoveUserFromDomainSuccess")
        << outcome.notice.DefaultText().toStdString();
    // Removing the last user still sends a request, with an empty list. That differs from removing
    // a user who is not listed, where nothing is sent.
    EXPECT_EQ(Sent(), (QJsonArray{Json(R"({"domainCode":"D-visible","visibleNames":[]})")}));
    EXPECT_TRUE(Rows().empty());
}

TEST_F(VisibleUserOpsTest, InputAndReadFailuresEndBeforeAnyRequest) {
    struct Case {
        bool adding;
        QString code;
        QString user;
        Notification::NotificationCode expected;
    };
    // A code or user id that is blank after trimming is reported with a notice of its own for each
    // operation, while an unknown domain gives both the same one. The last case also shows an
    // order: the domain is checked before the shortcut for a user who is not listed, or removing
    // from "D-unknown" would count as a success.
    const std::vector<Case> cases = {
        {true, QStringLiteral("  "), QStringLiteral("u-dave"),
         Notification::kAddUserToDomainEmptyDomainCode},
        {true, kDomain, QStringLiteral(" \t"), Notification::kAddUserToDomainEmptyUserId},
        {false, QString(), QStringLiteral("u-dave"),
         Notification::kRemoveUserFromDomainEmptyDomainCode},
        {false, kDomain, QStringLiteral("  "), Notification::kRemoveUserFromDomainEmptyUserId},
        {true, QStringLiteral("D-unknown"), QStringLiteral("u-dave"),
         Notification::kDomainNotFound},
        {false, QStringLiteral("D-unknown"), QStringLiteral("u-dave"),
         Notification::kDomainNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString() + "/" + c.user.toStdString());
        const Outcome outcome = c.adding ? Add(c.code, c.user) : Remove(c.code, c.user);
        EXPECT_EQ(outcome.signal,
                  c.adding ? "AddUserToDomainFailed" : "RemoveUserFromDomainFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected);
        // A failure also carries the trimmed texts, even when trimming leaves nothing.
        EXPECT_EQ(outcome.domain_code, c.code.trimmed());
        EXPECT_EQ(outcome.user_id, c.user.trimmed());
    }
    EXPECT_TRUE(Sso().requests(kLookupPath).isEmpty());
    EXPECT_TRUE(Sent().isEmpty());
    // Refusals of this kind reach the caller but not the failure log, unlike the lookup failures
    // in the next test.
    EXPECT_TRUE(Failures().empty());
}

TEST_F(VisibleUserOpsTest, LookupFailuresAreLoggedAndSendNothing) {
    struct Case {
        const char* name;
        QJsonObject rule;  // one scripted answer of the single sign-on
        Notification::NotificationCode expected;
        QString param;  // a parameter the notice must hold
        QVariant value;
    };
    // Wraps a body in an HTTP 200 answer, so that only the content of the body can be the reason
    // for the failure.
    const auto reply = [](const char* json) {
        return QJsonObject{
            {QStringLiteral("reply"),
             QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("json"), Json(json)}}}};
    };
    // The cases go from a bad HTTP status, through bodies that parse but cannot be used, to broken
    // transfers. An answer about another id than the one asked for is refused, or the wrong person
    // would be added. The oversize body comes in two framings because a declared length gives the
    // size away at the start, while chunked data shows it only as it arrives.
    const std::vector<Case> cases = {
        {"404",
         {{QStringLiteral("status"), 404}},
         Notification::kHttpResponseError,
         QStringLiteral("status_code"),
         404},
        {"not ok",
         reply(R"({"status":"error","data":null})"),
         Notification::kAddUserToDomainInvalidUserInfo,
         {},
         {}},
        {"blank name",
         reply(R"({"status":"ok","data":{"id":"u-dave","name":"  ","displayName":"D"}})"),
         Notification::kAddUserToDomainInvalidUserInfo,
         {},
         {}},
        {"another user",
         reply(R"({"status":"ok","data":{"id":"u-mallory","name":"m","displayName":"M"}})"),
         Notification::kAddUserToDomainInvalidUserInfo,
         {},
         {}},
        {"non json",
         {{QStringLiteral("fault"), QStringLiteral("non_json")}},
         Notification::kInvalidJson,
         {},
         {}},
        {"oversize with length",
         {{QStringLiteral("fault"), QStringLiteral("oversize")}},
         Notification::kNetworkResponseTooLarge,
         {},
         {}},
        {"oversize chunked",
         {{QStringLiteral("fault"), QStringLiteral("oversize")},
          {QStringLiteral("framing"), QStringLiteral("chunked")}},
         Notification::kNetworkResponseTooLarge,
         {},
         {}},
        {"silence",
         {{QStringLiteral("fault"), QStringLiteral("stall")}, {QStringLiteral("seconds"), 20}},
         Notification::kNetworkError,
         {},
         {}},
    };
    // Set before the first case and far below the 20 seconds of silence, so the last case ends
    // through the time limit and not through a late answer.
    HttpApi::SetTransferTimeout(std::chrono::milliseconds(1500));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failures add up over the loop, so each round compares with the count it started from.
        const std::size_t logged = Failures().size();
        QJsonObject rule = c.rule;
        rule.insert(QStringLiteral("path"), kLookupPath);
        rule.insert(QStringLiteral("times"), 1);
        ASSERT_TRUE(Sso().script(rule));
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = Add(kDomain, QStringLiteral("u-dave"), 12);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome.signal, "AddUserToDomainFailed");
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.user_id, "u-dave");
        // Only the 404 case names a parameter, the status code. The others leave the name empty
        // and skip this check.
        if (!c.param.isEmpty()) {
            EXPECT_EQ(outcome.notice.Params().value(c.param), c.value);
        }
        if (c.expected == Notification::kNetworkError) {
            // Ended by the idle limit, long before the stand-in's 20 s of silence.
            EXPECT_LT(took, std::chrono::seconds(15));
        }
        const auto failures = Failures();
        // Exactly one new entry, neither none nor a duplicate. ASSERT is needed because back()
        // must not be called on an empty list.
        ASSERT_EQ(failures.size(), logged + 1);
        EXPECT_EQ(failures.back().Field("operation").toString(), "AddUserToDomain");
        EXPECT_EQ(failures.back().Field("domain_code").toString(), kDomain);
        EXPECT_EQ(failures.back().Field("user_id").toString(), "u-dave");
        // Holds over all rounds so far, since neither the requests nor the rows are cleared in the
        // loop.
        EXPECT_TRUE(Sent().isEmpty());
        EXPECT_TRUE(Rows().empty());
        // Removes a rule that was not used up, which would otherwise answer the lookup of the next
        // case.
        ASSERT_TRUE(Sso().clearScript());
    }
}

TEST_F(VisibleUserOpsTest, ARefusedListIsLoggedAndARefusedRowIsReported) {
    // Gives the removal a listed user to work on, since without one it would end at once and never
    // reach the service. It is also the row that has to survive all four failures.
    Store("acc-bob", "u-bob", "bob");
    // Two uses cover the add and the remove that follow. The second pair of calls then gets the
    // normal answer of the service and can go on to the local write.
    ASSERT_TRUE(Service().script(
        QJsonObject{{QStringLiteral("path"), kUpdatePath},
                    {QStringLiteral("times"), 2},
                    {QStringLiteral("envelope"),
                     QJsonObject{{QStringLiteral("resultCode"), 500},
                                 {QStringLiteral("resultDesc"), QStringLiteral("refused")}}}}));
    Outcome outcome = Add(kDomain, QStringLiteral("u-dave"));
    EXPECT_EQ(outcome.signal, "AddUserToDomainFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
    outcome = Remove(kDomain, QStringLiteral("u-bob"));
    EXPECT_EQ(outcome.signal, "RemoveUserFromDomainFailed");
    EXPECT_EQ(outcome.notice.Code(), Notification::kFailedResultCode);
    EXPECT_EQ(Failures().size(), 2u);
    // The rows are changed only after the service has accepted the list, so its refusal leaves
    // them as they were.
    EXPECT_EQ(Rows().size(), 1u);

    // Accepted by the service, refused locally: reported, not logged, rows unchanged.
    Refuse("INSERT", "visible_user");
    Refuse("DELETE", "visible_user");
    outcome = Add(kDomain, QStringLiteral("u-dave"));
    // The local write comes last, so the service has already taken the new list when this notice
    // is sent. Saving and deleting have separate codes, which tell the caller which write failed.
    EXPECT_EQ(outcome.notice.Code(), Notification::kSaveVisibleUsersFailed);
    outcome = Remove(kDomain, QStringLiteral("u-bob"));
    EXPECT_EQ(outcome.notice.Code(), Notification::kDeleteVisibleUserFailed);
    // Still the two entries from the refusals by the service: a failed local write adds none.
    EXPECT_EQ(Failures().size(), 2u);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].auth_user_id, "u-bob");
}

}  // namespace
}  // namespace vesta::test
