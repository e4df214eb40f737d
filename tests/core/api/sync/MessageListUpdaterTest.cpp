// Message list updater against the service stand-in and a keyed domain database: filters, the
// message merge and its ids, and the approval scopes announced after the commit.

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QTime>
#include <functional>
#include <optional>

#include "SyncTestSupport.h"
#include "core/api/sync/MessageListUpdater.h"
#include "core/db/DomainRecords.h"

namespace vesta::test {
namespace {

const QString kPath = QStringLiteral("/api/message/list");

// Exposes the request pieces.
class Updater : public MessageListUpdater {
public:
    using MessageListUpdater::BuildRequestPayload;
    using MessageListUpdater::KeyLastSyncTime;
    using MessageListUpdater::MessageListUpdater;
};

class MessageListUpdaterTest : public SyncTest {
protected:
    // Gives every row of the code, so that a test can tell an update in place from a second row. A
    // failed query comes back as an empty list, just like no match.
    std::vector<db::Message> Rows(const QString& code) {
        return Db()
            ->GetAllObjects<db::Message>(db::kMessageTable,
                                         db::Condition::Equal("message_code", code.toStdString()),
                                         {{"id"}})
            .value_or(std::vector<db::Message>{});
    }
    std::size_t Count() { return RowCount<db::Message>(db::kMessageTable); }
    // Recipient, content and type differ from what merging a Valid object writes, so a row that
    // still reads "old" was not touched. The assertion leaves only this helper, and the calling
    // test goes on.
    void Seed(std::uint64_t id, const QString& code, std::uint32_t read_status = 0) {
        db::Message row;
        row.id = id;
        row.message_code = code.toStdString();
        row.recipient = "someone";
        row.content = "old";
        row.read_status = read_status;
        row.type = 4;
        ASSERT_TRUE(Db()->InsertObject(row, db::kMessageTable));
    }
    // Holds just the four members whose absence is reported as an error; dropping any one of them
    // makes the object invalid. Scopes need "extInfo" on top, so a plain Valid object announces
    // nothing.
    static QJsonObject Valid(const QString& code) {
        return QJsonObject{{"messageCode", code},
                           {"message", "hello"},
                           {"isRead", 0},
                           {"createTime", "2024-03-04 05:06:07"}};
    }
    // A message announcing an approval result in its "extInfo".
    static QJsonObject Announcing(const QString& code, const QJsonValue& ext) {
        return Patched(Valid(code), {{"extInfo", ext}});
    }
    // The user id has blanks around it on purpose: the stored recipient is expected to be
    // "u-sync", so the updater has to trim it. The default arguments stand for no filter.
    std::unique_ptr<Updater> Make(int type = 0, int read = -1) {
        return std::make_unique<Updater>(Db(), Config(), BaseUrl(), QStringLiteral(" u-sync "),
                                         type, read);
    }
};

TEST_F(MessageListUpdaterTest, FiltersShapeThePayloadAndTheKey) {
    struct Case {
        int type;
        int read;
        QJsonObject extra;
        const char* key;
    };
    // A filter that does not apply must vanish from both the payload and the key. Type 0 or -1 and
    // read -1, 2 or 5 add nothing, so {2, 5} keeps the type part alone, while read 0 is a real
    // filter and must not be taken for unset. Separate keys keep the sync time of one filter from
    // hiding messages another has yet to fetch.
    const std::vector<Case> cases = {
        {0, -1, {}, "/api/message/list_last_sync_timestamp"},
        {-1, 2, {}, "/api/message/list_last_sync_timestamp"},
        {3,
         0,
         {{"messageType", 3}, {"isRead", 0}},
         "/api/message/list_messageType_3_isRead_0_last_sync_timestamp"},
        {0, 1, {{"isRead", 1}}, "/api/message/list_isRead_1_last_sync_timestamp"},
        {2, 5, {{"messageType", 2}}, "/api/message/list_messageType_2_last_sync_timestamp"},
    };
    const QDateTime last = QDateTime::fromSecsSinceEpoch(1234567, Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto updater = Make(c.type, c.read);
        EXPECT_EQ(updater->KeyLastSyncTime(), QString::fromLatin1(c.key));
        QJsonObject expected = Patched(QJsonObject{{"pageSize", -1}}, c.extra);
        // A null time leaves "lastSyncTime" out altogether; a valid one is sent as seconds since
        // the epoch, written as text and not as a number.
        EXPECT_EQ(updater->BuildRequestPayload(QDateTime()), expected);
        expected.insert("lastSyncTime", "1234567");
        EXPECT_EQ(updater->BuildRequestPayload(last), expected);
    }
    // What goes over the wire for the daemon's updater, and where its time is kept.
    auto daemon = Make();
    ASSERT_EQ(RunLive(daemon.get()).ErrorCode(), Notification::kEmptyNotification);
    const auto payloads = Payloads(kPath);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], (QJsonObject{{"pageSize", -1}}));
    EXPECT_NE(Config()->GetUserConfig("/api/message/list_last_sync_timestamp"), QString());
}

using MessageKeyCase = KeyCase<db::Message>;

TEST_F(MessageListUpdaterTest, EveryKeyWithItsAcceptedFormsAndItsNotice) {
    // The reply's "createTime" has no zone and is read as UTC: 2024-03-04 05:06:07 becomes
    // 1709528767. Building the expected value in local time would make the test depend on the
    // machine's zone.
    const std::uint64_t created =
        QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
    // clang-format off
    const std::vector<MessageKeyCase> cases = {
        {"valid", {}, {}, Notification::kEmptyNotification, nullptr, [&](const db::Message& m) {
             EXPECT_EQ(m.recipient, "u-sync");
             EXPECT_EQ(m.content, "hello");
             EXPECT_EQ(m.type, 0u);  // the filter, not the object's own type
             EXPECT_EQ(m.time, created);
             EXPECT_EQ(m.created_at, created);
             EXPECT_EQ(m.read_status, 0u);
         }},
        {"messageCode absent", {}, {"messageCode"}, Notification::kUpdaterMissingRequiredField, "messageCode", {}},
        {"messageCode number", {{"messageCode", 8}}, {}, Notification::kUpdaterInvalidFieldValue, "messageCode", {}},
        {"isDeleted text", {{"isDeleted", "gone"}}, {}, Notification::kUpdaterInvalidIsDeleted, nullptr, {}},
        {"isDeleted null", {{"isDeleted", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidIsDeleted, nullptr, {}},
        {"isDeleted 0 is an upsert", {{"isDeleted", 0}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Message& m) {
             EXPECT_EQ(m.content, "hello");
         }},
        {"message absent", {}, {"message"}, Notification::kUpdaterMissingRequiredField, "message", {}},
        {"message trimmed", {{"message", "  hi  "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Message& m) { EXPECT_EQ(m.content, "hi"); }},
        {"isRead absent", {}, {"isRead"}, Notification::kUpdaterMissingRequiredField, "isRead", {}},
        {"isRead text", {{"isRead", "no"}}, {}, Notification::kUpdaterInvalidFieldValue, "isRead", {}},
        {"isRead -2 stores 0", {{"isRead", -2}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Message& m) { EXPECT_EQ(m.read_status, 0u); }},
        {"isRead 2", {{"isRead", "2"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Message& m) { EXPECT_EQ(m.read_status, 2u); }},
        {"createTime absent", {}, {"createTime"}, Notification::kUpdaterMissingRequiredField, "createTime", {}},
        {"createTime blank", {{"createTime", "  "}}, {}, Notification::kUpdaterMissingRequiredField, "createTime", {}},
        {"createTime seconds number", {{"createTime", 1700000000}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"createTime unparsable", {{"createTime", "later"}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
    };
    // clang-format on
    auto updater = Make(0, -1);
    // One updater serves all cases, which works because each scripted reply has a later server
    // time than the one before. Every case also gets its own code and id, so rows left by earlier
    // cases do not matter.
    int index = 0;
    for (const MessageKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("M%1").arg(index);
        // The row starts as read (1), so a stored 0 in the checks can only come from the merge.
        // The index moves on here, hence the "- 1" below: the first case seeds M0 with id 100 and
        // then compares with 100 + 1 - 1.
        Seed(100 + index++, code, 1);
        RunKeyCase(updater.get(), kPath, c, Valid(code));
        const auto rows = Rows(code);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, 100u + index - 1);  // an existing message keeps its id
        // Cases that expect a notice have an empty check function, and calling it would throw.
        if (c.code == Notification::kEmptyNotification) {
            c.check(rows[0]);
        } else {
            // The rejected object must not have changed the row in part, so the seeded content is
            // still there.
            EXPECT_EQ(rows[0].content, "old");
        }
    }
}

TEST_F(MessageListUpdaterTest, NewMessagesTakeTheNextIdWithinTheReply) {
    // An empty table starts at 1, which leaves 0 free as the failure value checked at the end.
    EXPECT_EQ(NextMessageId(Db(), nullptr), 1u);
    auto updater = Make();
    ASSERT_EQ(RunReply(updater.get(), kPath, QJsonArray{Valid("first")}).ErrorCode(),
              Notification::kEmptyNotification);
    EXPECT_EQ(Rows("first").at(0).id, 1u);

    Seed(4, "four");
    Seed(9, "nine");
    // The table holds ids 1, 4 and 9. "a" takes 10, "nine" is found by its code and uses up no id,
    // and "b" takes 11. The gaps between 1 and 9 are not filled.
    ASSERT_EQ(RunReply(updater.get(), kPath, QJsonArray{Valid("a"), Valid("nine"), Valid("b")})
                  .ErrorCode(),
              0);
    EXPECT_EQ(Rows("a").at(0).id, 10u);
    EXPECT_EQ(Rows("nine").at(0).id, 9u);
    EXPECT_EQ(Rows("b").at(0).id, 11u);
    EXPECT_EQ(NextMessageId(Db(), nullptr), 12u);

    // Ids compare unsigned: a stored id above 2^63 stays the largest.
    Seed(0x8000000000000000ull, "huge");
    // Read as a signed number, 2^63 is negative; a signed maximum would still be 11 and give 12
    // again.
    EXPECT_EQ(NextMessageId(Db(), nullptr), 0x8000000000000001ull);

    Notification out;
    // Without a database the result is 0 and the notice tells why. The calls above pass a null
    // notice, so that argument is optional.
    EXPECT_EQ(NextMessageId(nullptr, &out), 0u);
    EXPECT_EQ(out.Code(), Notification::kUpdaterLoadMessageFailed);
}

// Ids counted on within one reply follow the same rule as a fresh look-up before each new
// message: also across ids stored from 2^63 up, and after the largest id was deleted.
TEST_F(MessageListUpdaterTest, IdsCountedWithinAReplyFollowTheLargestStoredId) {
    // The first id with the top bit set, one above the largest signed 64-bit value.
    constexpr std::uint64_t kHigh = 0x8000000000000000ull;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, QString>> seeds;
        QJsonArray data;
        std::vector<std::pair<QString, std::uint64_t>> ids;  // every row after the reply
    };
    // Deletions inside a reply can lower the largest id, and the next new message must follow the
    // lowered value. With 3 and 7 stored, deleting "seven" first gives "a" 4 and "b" 5, not 8 and
    // 9. A message added as 4 and deleted again frees 4 for the next one. Deleting a row that is
    // not the largest changes nothing: "a" is 8 and "b" still 9.
    const QJsonObject del_seven{{"messageCode", "seven"}, {"isDeleted", 1}};
    const QJsonObject del_a{{"messageCode", "a"}, {"isDeleted", 1}};
    const QJsonObject del_low{{"messageCode", "low"}, {"isDeleted", 1}};
    // clang-format off
    const std::vector<Case> cases = {
        {"empty table", {}, QJsonArray{Valid("a"), Valid("b"), Valid("c")}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"largest deleted first", {{3, "low"}, {7, "seven"}}, QJsonArray{del_seven, Valid("a"), Valid("b")}, {{"low", 3}, {"a", 4}, {"b", 5}}},
        {"new one deleted again", {{3, "low"}}, QJsonArray{Valid("a"), del_a, Valid("b")}, {{"low", 3}, {"b", 4}}},
        {"smaller one deleted", {{3, "low"}, {7, "seven"}}, QJsonArray{Valid("a"), del_low, Valid("b")}, {{"seven", 7}, {"a", 8}, {"b", 9}}},
        {"update keeps its id", {{7, "seven"}}, QJsonArray{Valid("a"), Valid("seven"), Valid("a"), Valid("b")}, {{"seven", 7}, {"a", 8}, {"b", 9}}},
        {"signed limit crossed", {{kHigh - 1, "low"}}, QJsonArray{Valid("a"), Valid("b")}, {{"low", kHigh - 1}, {"a", kHigh}, {"b", kHigh + 1}}},
        {"above 2^63 stays largest", {{kHigh + 4, "high"}, {9, "seven"}}, QJsonArray{Valid("a"), Valid("b")}, {{"high", kHigh + 4}, {"seven", 9}, {"a", kHigh + 5}, {"b", kHigh + 6}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a condition this empties the table, so the ids of one case do not raise those of
        // the next.
        ASSERT_TRUE(Db()->DeleteObjects(db::kMessageTable));
        for (const auto& [id, code] : c.seeds) {
            Seed(id, code);
        }
        auto updater = Make();
        // The reply that crosses the signed limit starts from kHigh - 1: "a" gets kHigh, and "b"
        // must count on from there to kHigh + 1 although the stored form of kHigh is negative when
        // read as signed.
        ASSERT_EQ(RunReply(updater.get(), kPath, c.data).ErrorCode(), 0);
        for (const auto& [code, id] : c.ids) {
            const std::vector<db::Message> rows = Rows(code);
            ASSERT_EQ(rows.size(), 1u) << code.toStdString();
            EXPECT_EQ(rows.front().id, id) << code.toStdString();
        }
        // The lookups above find only the expected codes; the count shows that deleted messages
        // are gone and that no extra row was added.
        EXPECT_EQ(Count(), c.ids.size());
    }
}

TEST_F(MessageListUpdaterTest, DeletionsRemoveEveryRowOfTheCode) {
    // The table accepts two rows with the same message code, so a deletion must match by code and
    // not stop at the first row.
    Seed(1, "dup");
    Seed(2, "dup");
    Seed(3, "keep");
    // Through the stand-in: a deleted message is sent as {"messageCode", "isDeleted": 1}.
    ASSERT_TRUE(SetRecords(
        "messages", QJsonArray{QJsonObject{{"messageCode", "dup"}, {"_deleted", true}},
                               QJsonObject{{"messageCode", "never-stored"}, {"_deleted", true}}}));
    auto updater = Make();
    // Deleting a code that has no row is not an error; otherwise "never-stored" would undo the
    // removal of "dup" as well.
    ASSERT_EQ(RunLive(updater.get()).ErrorCode(), Notification::kEmptyNotification);
    EXPECT_TRUE(Rows("dup").empty());
    EXPECT_EQ(Rows("keep").size(), 1u);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(MessageListUpdaterTest, BadObjectRollsBackTheReplyAndEmitsNoScope) {
    auto updater = Make();
    int emissions = 0;
    QObject::connect(updater.get(), &MessageListUpdater::AuditResultsReceived,
                     [&](const QList<AuditApprovalScope>&) { ++emissions; });
    // Complete enough to yield a scope, so a missing emission is due to the failed reply and not
    // to the announcement.
    const QJsonObject ext{{"event", "MSG_EXPORT_FILE"}, {"applyCode", "A1"}, {"domainCode", "D"}};
    struct Case {
        const char* name;
        QJsonValue data;
        Notification::NotificationCode code;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"bad object", QJsonArray{Announcing("x1", ext), Patched(Valid("x2"), {}, {"message"})}, Notification::kUpdaterMissingRequiredField},
        {"number", QJsonArray{Announcing("x1", ext), 3}, Notification::kUpdaterMergeFailed},
        {"data object", QJsonObject{}, Notification::kUpdaterInvalidDataArray},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first two cases "x1" is valid and comes before the bad element. Zero rows
        // therefore shows a rollback, not an early stop.
        EXPECT_EQ(RunReply(updater.get(), kPath, c.data).ErrorCode(), c.code);
        EXPECT_EQ(Count(), 0u);
    }
    EXPECT_EQ(emissions, 0);
    // The time must stay unset after a failed reply, or the next request would skip the messages
    // that were just rolled back.
    EXPECT_EQ(Config()->GetUserConfig("/api/message/list_last_sync_timestamp"), QString());
}

TEST_F(MessageListUpdaterTest, ScopesForBothEventsDeduplicatedAfterTheCommit) {
    // An instance left undefined drops the member from the object, which is different from sending
    // it empty.
    const auto ext = [](const char* event, const QJsonValue& apply, const QJsonValue& domain,
                        const QJsonValue& instance = QJsonValue::Undefined) {
        QJsonObject o{{"event", event}, {"applyCode", apply}, {"domainCode", domain}};
        if (!instance.isUndefined()) {
            o.insert("instanceCode", instance);
        }
        return o;
    };
    const QByteArray as_text =
        QJsonDocument(ext("MSG_ADD_PROCESS_WHITELIST", "A3", "D3", "I3")).toJson();
    // Only m1, m3, m4, m9 and m13 yield scopes. m1 shows that blanks are trimmed and that a longer
    // event name with the same start counts; m4 that "extInfo" may be text holding the object.
    // Unusable announcements are skipped without failing the reply, so their messages are still
    // stored.
    const QJsonArray data{
        Announcing("m1", ext("MSG_EXPORT_FILE_APPROVED", " A1 ", " D1 ", " I1 ")),
        Announcing("m2", ext("MSG_EXPORT_FILE", "A1", "D-other")),         // same kind and apply
        Announcing("m3", ext("  MSG_ADD_PROCESS_WHITELIST", "A1", "D1")),  // other kind
        Announcing("m4", QString::fromUtf8(as_text)),                      // JSON text
        Announcing("m5", QStringLiteral("{not json")),
        Announcing("m6", ext("msg_export_file", "A6", "D6")),  // lower case
        Announcing("m7", ext("MSG_EXPORT_FILE", "A7", "  ")),  // no domain
        Announcing("m8", ext("MSG_EXPORT_FILE", 8, "D8")),     // number as apply code
        Announcing("m9", ext("MSG_EXPORT_FILE", "A9", "D9")),  // no instance code
        Announcing("m10", QJsonObject{{"event", 5}, {"applyCode", "A10"}, {"domainCode", "D"}}),
        Announcing("m11", QJsonArray{}),
        Announcing("m12", ext("MSG_OTHER", "A12", "D12")),
        QJsonObject{{"messageCode", "m13"},
                    {"isDeleted", 1},  // deleted message still counts
                    {"extInfo", ext("MSG_ADD_PROCESS_WHITELIST", "A13", "D13")}},
        Valid("m14"),
    };
    // Scopes keep the order in which they first appear, and the first of two equal ones wins: m2
    // repeats kind 2 with A1, so its "D-other" is lost. m3 has the same apply code but kind 1 and
    // stays.
    const QList<AuditApprovalScope> expected = {
        {2, "A1", "D1", "I1"}, {1, "A1", "D1", ""},   {1, "A3", "D3", "I3"},
        {2, "A9", "D9", ""},   {1, "A13", "D13", ""},
    };

    auto updater = Make();
    QList<QList<AuditApprovalScope>> received;
    // Starting values that would fail the checks below if the slot never ran.
    bool in_transaction = true;
    QString stored_time = QStringLiteral("unset");
    std::size_t rows_seen = 0;
    QObject::connect(updater.get(), &MessageListUpdater::AuditResultsReceived,
                     [&](const QList<AuditApprovalScope>& scopes) {
                         received.append(scopes);
                         // Read inside the slot, which runs directly during the emission; after
                         // RunReply returns, the sync time would already be stored.
                         in_transaction = Db()->IsInTransaction();
                         rows_seen = Count();
                         stored_time =
                             Config()->GetUserConfig("/api/message/list_last_sync_timestamp");
                     });
    ASSERT_EQ(RunReply(updater.get(), kPath, data).ErrorCode(), Notification::kEmptyNotification);
    ASSERT_EQ(received.size(), 1);
    const QList<AuditApprovalScope>& got = received.front();
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].apply_code, expected[i].apply_code);
        EXPECT_EQ(got[i].domain_code, expected[i].domain_code);
        EXPECT_EQ(got[i].instance_code, expected[i].instance_code);
    }
    // Emitted after the commit, before the base stores the new time.
    EXPECT_FALSE(in_transaction);
    // Fourteen objects were sent, and m13 is a deletion without a stored row, so 13 remain.
    EXPECT_EQ(rows_seen, 13u);
    EXPECT_EQ(stored_time, QString());
    EXPECT_NE(Config()->GetUserConfig("/api/message/list_last_sync_timestamp"), QString());

    // A reply that merges but announces nothing emits nothing.
    ASSERT_EQ(RunReply(updater.get(), kPath, QJsonArray{Valid("m15"), Announcing("m16", "x")})
                  .ErrorCode(),
              0);
    // m15 has no "extInfo" and that of m16 is not JSON, so the count stays at the one emission of
    // the first reply.
    EXPECT_EQ(received.size(), 1);
}

TEST(AuditApprovalScopeTest, ValueSemantics) {
    const AuditApprovalScope empty;
    // Kind 0 is neither of the two kinds a message can announce, 1 and 2.
    EXPECT_EQ(empty.kind, 0);
    EXPECT_TRUE(empty.apply_code.isEmpty() && empty.domain_code.isEmpty() &&
                empty.instance_code.isEmpty());
    const AuditApprovalScope a{1, "A", "D", "I"};
    const AuditApprovalScope copy = a;
    // Compared member by member, because equality would not notice a lost domain or instance code.
    EXPECT_EQ(copy.domain_code, "D");
    EXPECT_EQ(copy.instance_code, "I");
    // Equality is by kind and apply code only.
    EXPECT_EQ(a, (AuditApprovalScope{1, "A", "D2", ""}));
    EXPECT_NE(a, (AuditApprovalScope{2, "A", "D", "I"}));
    EXPECT_NE(a, (AuditApprovalScope{1, "B", "D", "I"}));
    // Queued delivery needs the element type known to the meta-type system.
    EXPECT_TRUE(QMetaType::fromType<AuditApprovalScope>().isValid());
}

}  // namespace
}  // namespace vesta::test
