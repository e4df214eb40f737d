// The message operations of OpTask on a real engine thread over an encrypted temporary database,
// against the service stand-in: what each sends, the local change after acceptance, and the
// failures (blank codes, a refused request, a refused local change), as one table.

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/DomainRecords.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/OperationFixture.h"

namespace vesta::test {
namespace {

// Marking one message read and deleting one both post here. Only the body key, isRead or
// isDeleted, tells them apart, so the cases check the path and the body together.
const QString kUpdatePath = QStringLiteral("/api/message/update");
const QString kReadAllPath = QStringLiteral("/api/message/readAll");

// Both tests call TearDown() and SetUp() themselves for each table row, so whatever this class
// prepares must stand being built many times within one test.
class MessageOpsTest : public OperationFixture {
protected:
    // The fixture calls this after the task has moved to the engine thread and before the engine
    // starts. The receiver lives on the main thread, so the recorders run there and fill
    // `outcomes_` without a lock. A result signal left out here would make Run() wait until its
    // time limit.
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::MessageRead, &receiver_, Record<QString>("MessageRead"));
        // The template arguments name only the texts between the operation id and the notice;
        // RecordFailure adds the notice parameter itself.
        QObject::connect(task_, &OpTask::MessageReadFailed, &receiver_,
                         RecordFailure<QString>("MessageReadFailed"));
        QObject::connect(task_, &OpTask::AllMessagesRead, &receiver_, Record<>("AllMessagesRead"));
        QObject::connect(task_, &OpTask::AllMessagesReadFailed, &receiver_,
                         RecordFailure<>("AllMessagesReadFailed"));
        QObject::connect(task_, &OpTask::MessageDeleted, &receiver_,
                         Record<QString>("MessageDeleted"));
        QObject::connect(task_, &OpTask::MessageDeleteFailed, &receiver_,
                         RecordFailure<QString>("MessageDeleteFailed"));
    }

    void SetUp() override {
        OperationFixture::SetUp();
        // An ASSERT in the base SetUp() leaves only that function. Without this check the code
        // below would go on and could use a database that was never created.
        ASSERT_FALSE(HasFatalFailure());
        // Local rows only: the service keeps no messages, so the background sync changes none.
        std::vector<db::Message> rows;
        // The rows cover an unread and a read message of the user and an unread one of somebody
        // else. M3 shows that "read all" does not filter by recipient: it ends up read as well.
        for (const auto& [code, recipient, read] :
             std::vector<std::tuple<const char*, std::string, int>>{
                 {"M1", user_->id.toStdString(), 0},
                 {"M2", user_->id.toStdString(), 1},
                 {"M3", "u-other", 0}}) {
            db::Message row;
            // The id comes from the rows already collected, so M1 gets 1, M2 gets 2 and M3 gets 3.
            // Local() sorts by it, which fixes the order of the expected lists.
            row.id = rows.size() + 1;
            row.recipient = recipient;
            row.message_code = code;
            row.content = "text";
            row.type = 1;
            row.read_status = static_cast<std::uint32_t>(read);
            rows.push_back(row);
        }
        // This goes through the same DomainDb that the fixture handed to OpTask, so the operations
        // see these rows.
        ASSERT_TRUE(Db()->InsertObjects(rows, db::kMessageTable));
    }

    // message_code -> read_status of every local row, in id order.
    std::vector<std::pair<std::string, std::uint32_t>> Local() {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        const auto rows =
            Db()->GetAllObjects<db::Message>(db::kMessageTable, {}, {{db::column::kId, false}});
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
        // failed read the loop below gets an empty list, and the caller's comparison fails as well
        // instead of crashing.
        EXPECT_TRUE(rows);
        for (const db::Message& row : rows.value_or(std::vector<db::Message>{})) {
            out.emplace_back(row.message_code, row.read_status);
        }
        return out;
    }
};

using Rows = std::vector<std::pair<std::string, std::uint32_t>>;

// Each case pairs one call with its signal, its request and the whole table afterwards, so a
// change to a row that was not meant is noticed too.
TEST_F(MessageOpsTest, EachOperationAsksTheServiceThenChangesTheLocalTable) {
    struct Case {
        const char* name;
        std::function<void(OpTask*)> run;
        const char* signal;
        QStringList texts;
        QString path;
        QJsonObject body;
        Rows after;
    };
    // The codes " M1 " and "\tM2" carry white space on purpose: the signal and the body must hold
    // them trimmed. M9 has no local row, and the operation still succeeds and leaves the table
    // alone, because the service accepted it.
    const std::vector<Case> cases = {
        {"read",
         [](OpTask* t) { t->ReadMessage(QStringLiteral(" M1 "), 3); },
         "MessageRead",
         {"M1"},
         kUpdatePath,
         JsonObject(R"({"messageCode":"M1","isRead":1})"),
         {{"M1", 1}, {"M2", 1}, {"M3", 0}}},
        {"read unknown here",
         [](OpTask* t) { t->ReadMessage(QStringLiteral("M9"), 3); },
         "MessageRead",
         {"M9"},
         kUpdatePath,
         JsonObject(R"({"messageCode":"M9","isRead":1})"),
         {{"M1", 0}, {"M2", 1}, {"M3", 0}}},
        {"delete",
         [](OpTask* t) { t->DeleteMessage(QStringLiteral("\tM2"), 3); },
         "MessageDeleted",
         {"M2"},
         kUpdatePath,
         JsonObject(R"({"messageCode":"M2","isDeleted":1})"),
         {{"M1", 0}, {"M3", 0}}},
        {"delete unknown here",
         [](OpTask* t) { t->DeleteMessage(QStringLiteral("M9"), 3); },
         "MessageDeleted",
         {"M9"},
         kUpdatePath,
         JsonObject(R"({"messageCode":"M9","isDeleted":1})"),
         {{"M1", 0}, {"M2", 1}, {"M3", 0}}},
        {"read all",
         [](OpTask* t) { t->ReadAllMessages(3); },
         "AllMessagesRead",
         {},
         kReadAllPath,
         QJsonObject{},
         {{"M1", 1}, {"M2", 1}, {"M3", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp() once, so each case first takes down the
        // previous state. The new SetUp() resets the service and opens a new database, so requests
        // and rows of one case never reach the next.
        TearDown();
        SetUp();
        const OperationOutcome outcome = Run(c.run);
        EXPECT_EQ(outcome.signal, c.signal) << outcome.notice.DefaultText().toStdString();
        // The calls above all pass 3, so this shows that the result carries the id of its own
        // call.
        EXPECT_EQ(outcome.operation_id, 3u);
        EXPECT_EQ(outcome.texts, c.texts);
        // Comparing with an array of one element also fixes the number of requests: a second post
        // to the same path would fail here.
        EXPECT_EQ(SentBodies(c.path), QJsonArray{c.body});
        EXPECT_EQ(Local(), c.after);
        // The captured log lives as long as the fixture object, so this covers the earlier cases
        // of the loop as well.
        EXPECT_TRUE(Failures().empty());
    }
}

// The cases fail at three stages: before the request, in the service's answer, and in the local
// write. The notice code and the request count together show which stage was reached.
TEST_F(MessageOpsTest, FailuresLeaveTheLocalTableAsItWas) {
    const Rows unchanged = {{"M1", 0}, {"M2", 1}, {"M3", 0}};
    struct Case {
        const char* name;
        std::function<void(OpTask*)> run;
        const char* signal;
        QString refused_path;  // answered with resultCode 500; empty: none
        const char* refused;   // "<event> WHEN <condition>" of a refusing trigger; null: none
        Notification::NotificationCode expected;
        // Zero proves that a blank code is stopped before anything is sent. One, in the "not
        // written" cases, proves that the local write is tried only after the service has
        // accepted.
        int requests;  // requests the service received
    };
    // The "read" triggers refuse INSERT and not UPDATE: these cases depend on the read mark being
    // stored by inserting the row again. A trigger on another event would not fire and the
    // operation would succeed.
    const std::vector<Case> cases = {
        {"blank read",
         [](OpTask* t) { t->ReadMessage(QStringLiteral("  "), 4); },
         "MessageReadFailed",
         {},
         nullptr,
         Notification::kReadMessageEmptyMessageCode,
         0},
        {"blank delete",
         [](OpTask* t) { t->DeleteMessage(QString(), 4); },
         "MessageDeleteFailed",
         {},
         nullptr,
         Notification::kDeleteMessageEmptyMessageCode,
         0},
        {"read refused", [](OpTask* t) { t->ReadMessage(QStringLiteral("M1"), 4); },
         "MessageReadFailed", kUpdatePath, nullptr, Notification::kFailedResultCode, 1},
        {"read all refused", [](OpTask* t) { t->ReadAllMessages(4); }, "AllMessagesReadFailed",
         kReadAllPath, nullptr, Notification::kFailedResultCode, 1},
        {"delete refused", [](OpTask* t) { t->DeleteMessage(QStringLiteral("M1"), 4); },
         "MessageDeleteFailed", kUpdatePath, nullptr, Notification::kFailedResultCode, 1},
        {"read not written",
         [](OpTask* t) { t->ReadMessage(QStringLiteral("M1"), 4); },
         "MessageReadFailed",
         {},
         "INSERT ON message WHEN NEW.message_code = 'M1'",
         Notification::kReadMessageUpdateLocalFailed,
         1},
        // M1 and M2 are written, M3 refused: the transaction takes them all back.
        {"read all not written",
         [](OpTask* t) { t->ReadAllMessages(4); },
         "AllMessagesReadFailed",
         {},
         "INSERT ON message WHEN NEW.message_code = 'M3'",
         Notification::kReadAllMessagesUpdateLocalFailed,
         1},
        {"delete not written",
         [](OpTask* t) { t->DeleteMessage(QStringLiteral("M1"), 4); },
         "MessageDeleteFailed",
         {},
         "DELETE ON message",
         Notification::kDeleteMessageLocalFailed,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.refused_path.isEmpty()) {
            ASSERT_TRUE(Service().script(QJsonObject{
                {QStringLiteral("path"), c.refused_path},
                {QStringLiteral("times"), 1},
                {QStringLiteral("envelope"),
                 QJsonObject{{QStringLiteral("resultCode"), 500},
                             {QStringLiteral("resultDesc"), QStringLiteral("refused")}}}}));
        }
        if (c.refused != nullptr) {
            // The trigger must come after SetUp(), or it would refuse the starting rows too. Its
            // name can stay the same because each case has its own database. ABORT undoes only the
            // failing statement, so in the M3 case the changes to M1 and M2 disappear only if the
            // whole transaction is rolled back.
            ASSERT_TRUE(Db()->Execute(std::string("CREATE TRIGGER refuse BEFORE ") + c.refused +
                                      " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        }
        // Records of earlier cases stay in the log, so only the growth counts. At "read not
        // written", for example, the three refused cases before it have already left three
        // records.
        const std::size_t logged = Failures().size();
        const OperationOutcome outcome = Run(c.run);
        EXPECT_EQ(outcome.signal, c.signal);
        EXPECT_EQ(outcome.notice.Code(), c.expected) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, 4u);
        // Both paths are added up, so a request sent to the wrong one of the two is counted as
        // well.
        EXPECT_EQ(static_cast<int>(Service().requests(kUpdatePath).size() +
                                   Service().requests(kReadAllPath).size()),
                  c.requests);
        EXPECT_EQ(Local(), unchanged);
        // Only a refused request is logged, once.
        EXPECT_EQ(Failures().size() - logged, c.refused_path.isEmpty() ? 0u : 1u);
    }
}

}  // namespace
}  // namespace vesta::test
