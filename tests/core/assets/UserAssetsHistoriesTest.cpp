// The session's histories over a real user database: ids, replacement and upsert by transfer id,
// list limits, filters and order, the round trip of every field, the failures' log records, and a
// session without a database.

#include <vector>

#include "core/sdk/SdkRecords.h"
#include "tests/core/assets/SessionTestSupport.h"

namespace vesta::test {
namespace {

// Writes encryption and transfer records through a user session and reads them back through its
// list calls, so that what is checked is what the database returns. The fixture opens a session
// for each test, and two static builders derive record fields from one timestamp, which makes rows
// easy to tell apart and to order. The first two tests work on the open session; the last one
// shuts it down, checks the failing calls, then initialises it again to look at the stored rows.
class SessionHistories : public SessionSuite {
protected:
    void SetUp() override {
        SessionSuite::SetUp();
        session_ = MakeSession(QStringLiteral(""));  // an unencrypted database: no key request
        session_->Initialize();
        // A fatal failure in SetUp keeps the test body from running, so the tests use the session
        // without checking the database again.
        ASSERT_NE(session_->GetDomainDb(), nullptr);
    }
    // The fixture's members outlive TearDown, so the session is destroyed here by hand, before the
    // base class tears down what it set up.
    void TearDown() override {
        session_.reset();
        SessionSuite::TearDown();
    }

    // The timestamp also shapes the paths and the size: created_at 10 gives plan-10.odt,
    // plan-10.odt.sealed and size 1010.
    static EncryptRecordInfo Encryption(std::int64_t id, const QString& domain,
                                        std::int64_t created_at) {
        EncryptRecordInfo record;
        record.id = id;
        record.domain_code = domain;
        record.src_path = QStringLiteral("/home/alice/plan-%1.odt").arg(created_at);
        record.dst_path = record.src_path + QStringLiteral(".sealed");
        record.size = 1000 + created_at;
        record.created_at = created_at;
        record.ok = true;
        return record;
    }
    // Fields not set here keep the defaults of TransferRecordInfo; a started_at of 50 gives the
    // file name f50.
    static TransferRecordInfo Transfer(std::int64_t id, const QString& transfer_id,
                                       std::int64_t started_at) {
        TransferRecordInfo record;
        record.id = id;
        record.transfer_id = transfer_id;
        record.started_at = started_at;
        record.file_name = QStringLiteral("f%1").arg(started_at);
        return record;
    }

    std::unique_ptr<TestSession> session_;
};

TEST_F(SessionHistories, EncryptRecordsIdsFiltersLimitsAndOrder) {
    ASSERT_TRUE(session_->AddEncryptRecord(Encryption(-5, QStringLiteral("D1"), 10)));
    ASSERT_TRUE(session_->AddEncryptRecord(Encryption(7, QStringLiteral("D2"), 30)));
    // A filter of blanks counts as no filter, and limit 0 does not mean zero rows: both domains
    // come back.
    auto all = session_->ListEncryptRecords(QStringLiteral("  "), 0);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, 7);  // newest first
    EXPECT_GT(all[1].id, 0);  // -5 asked for a new row
    EXPECT_NE(all[1].id, 7);

    // id 7 again replaces that row with every column.
    EncryptRecordInfo replaced = Encryption(7, QStringLiteral("D1"), 20);
    // These values differ from what the builder gives, so a column left out of the replacement
    // would show. The blanks in src_path must survive, although the domain filter below is
    // trimmed.
    replaced.ok = false;
    replaced.error = QStringLiteral("zu groß: ü");
    replaced.src_path = QStringLiteral("  kept as given  ");
    ASSERT_TRUE(session_->AddEncryptRecord(replaced));
    all = session_->ListEncryptRecords(QString(), 10);
    ASSERT_EQ(all.size(), 2);
    // Row 7 moved from time 30 to 20 and still sorts ahead of the row at 10.
    EXPECT_EQ(all[0].id, 7);
    EXPECT_EQ(all[0].domain_code, QStringLiteral("D1"));
    EXPECT_EQ(all[0].src_path, replaced.src_path);
    EXPECT_EQ(all[0].dst_path, replaced.dst_path);
    EXPECT_EQ(all[0].size, replaced.size);
    EXPECT_EQ(all[0].created_at, 20);
    EXPECT_FALSE(all[0].ok);
    EXPECT_EQ(all[0].error, replaced.error);
    // Row 7 was the one row in D2, and its replacement moved it to D1.
    EXPECT_TRUE(session_->ListEncryptRecords(QStringLiteral("D2"), 10).isEmpty());
    EXPECT_EQ(session_->ListEncryptRecords(QStringLiteral(" D1 "), 10).size(), 2);

    // Limits: 0 or less gives 100, above 1000 gives 1000.
    for (int i = 0; i < 1005; ++i) {
        ASSERT_TRUE(session_->AddEncryptRecord(Encryption(0, QStringLiteral("D3"), 100 + i)));
    }
    struct Case {
        int limit;
        qsizetype expected;
    };
    for (const Case& c : std::vector<Case>{{0, 100}, {-1, 100}, {5, 5}, {5000, 1000}}) {
        SCOPED_TRACE(c.limit);
        const auto rows = session_->ListEncryptRecords(QStringLiteral("D3"), c.limit);
        ASSERT_EQ(rows.size(), c.expected);
        // The last insert has 100 + 1004 = 1104. A limit cuts off the oldest rows: with 1000 rows
        // the list runs from 1104 down to 105.
        EXPECT_EQ(rows.front().created_at, 1104);
        for (qsizetype i = 1; i < rows.size(); ++i) {
            // Strictly greater holds because every D3 row has its own timestamp.
            ASSERT_GT(rows[i - 1].created_at, rows[i].created_at);
        }
    }
}

TEST_F(SessionHistories, TransferRecordsUpsertDeleteAndOrder) {
    TransferRecordInfo first = Transfer(0, QStringLiteral("t-1"), 50);
    ASSERT_TRUE(session_->UpsertTransferRecord(first));
    // Both ids ask for a new row, so the shared transfer id alone makes this call hit the first
    // row.
    TransferRecordInfo second = Transfer(-3, QStringLiteral("t-1"), 60);
    second.direction = 2;
    second.file_path = QStringLiteral("/tmp/ä b.bin");
    second.size = 4096;
    second.bytes = 2048;
    second.room_code = QStringLiteral("R9");
    second.domain_code = QStringLiteral("D1");
    second.instance_code = QStringLiteral("I1");
    second.finished_at = 70;
    second.status = 3;
    second.error = QStringLiteral("peer left");
    ASSERT_TRUE(session_->UpsertTransferRecord(second));
    auto rows = session_->ListTransferRecords(0);
    ASSERT_EQ(rows.size(), 1);  // the same transfer id: one row, with the second call's values
    // A copy, since rows is assigned again below while this id is still needed for the deletion.
    const TransferRecordInfo row = rows[0];
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(row.transfer_id, QStringLiteral("t-1"));
    EXPECT_EQ(row.direction, 2);
    EXPECT_EQ(row.file_path, second.file_path);
    EXPECT_EQ(row.file_name, second.file_name);
    EXPECT_EQ(row.size, 4096);
    EXPECT_EQ(row.bytes, 2048);
    EXPECT_EQ(row.room_code, QStringLiteral("R9"));
    EXPECT_EQ(row.domain_code, QStringLiteral("D1"));
    EXPECT_EQ(row.instance_code, QStringLiteral("I1"));
    EXPECT_EQ(row.started_at, 60);
    EXPECT_EQ(row.finished_at, 70);
    EXPECT_EQ(row.status, 3);
    EXPECT_EQ(row.error, QStringLiteral("peer left"));

    // An empty transfer id always inserts; the order follows started_at, not the ids.
    ASSERT_TRUE(session_->UpsertTransferRecord(Transfer(0, QString(), 90)));
    ASSERT_TRUE(session_->UpsertTransferRecord(Transfer(0, QString(), 10)));
    ASSERT_TRUE(session_->UpsertTransferRecord(Transfer(0, QString(), 80)));
    rows = session_->ListTransferRecords(10);
    ASSERT_EQ(rows.size(), 4);
    std::vector<std::int64_t> started;
    for (const auto& r : rows) {
        started.push_back(r.started_at);
    }
    // 60 is the upserted row, which lies between the three rows added after it.
    EXPECT_EQ(started, (std::vector<std::int64_t>{90, 80, 60, 10}));

    CapturedLog log;
    EXPECT_TRUE(session_->DeleteTransferRecord(row.id));
    // Deleting the same id twice: the second call finds no row, returns false and writes the one
    // failure record expected below.
    EXPECT_FALSE(session_->DeleteTransferRecord(row.id));
    EXPECT_EQ(session_->ListTransferRecords(10).size(), 3);
    const auto failures = log.WithMessage(QStringLiteral("DeleteTransferRecord failed."));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].severity, detail::LogSeverity::kError);
    EXPECT_EQ(failures[0].Field(QStringLiteral("code")).toInt(),
              static_cast<int>(Notification::kTransferRecordNotFound));
    EXPECT_EQ(failures[0].Field(QStringLiteral("id")).toLongLong(), row.id);
}

// Without a database every call fails, changes nothing and logs 71 under its own message.
TEST_F(SessionHistories, EveryCallOnAShutDownSessionFailsAndLogs) {
    ASSERT_TRUE(session_->AddEncryptRecord(Encryption(0, QStringLiteral("D1"), 1)));
    ASSERT_TRUE(session_->UpsertTransferRecord(Transfer(0, QStringLiteral("t"), 1)));
    session_->Shutdown();
    ASSERT_EQ(session_->GetDomainDb(), nullptr);
    // Capturing starts after the shutdown, so each message counted below comes from the calls that
    // follow.
    CapturedLog log;
    EXPECT_FALSE(session_->AddEncryptRecord(Encryption(0, QStringLiteral("D1"), 2)));
    // An empty list is also what an empty history returns; the log record is what tells the
    // failure apart.
    EXPECT_TRUE(session_->ListEncryptRecords(QString(), 10).isEmpty());
    EXPECT_FALSE(session_->UpsertTransferRecord(Transfer(0, QStringLiteral("u"), 2)));
    EXPECT_FALSE(session_->DeleteTransferRecord(1));
    EXPECT_TRUE(session_->ListTransferRecords(10).isEmpty());
    for (const char* message :
         {"AddEncryptRecord failed.", "ListEncryptRecords failed.", "UpsertTransferRecord failed.",
          "DeleteTransferRecord failed.", "ListTransferRecords failed."}) {
        SCOPED_TRACE(message);
        const auto records = log.WithMessage(QString::fromLatin1(message));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Field(QStringLiteral("code")).toInt(),
                  static_cast<int>(Notification::kDbNotInitialized));
    }

    // Nothing changed: the rows of before are still the only ones.
    session_->Initialize();
    ASSERT_NE(session_->GetDomainDb(), nullptr);
    // Had the rejected calls stored their records, each list would now hold two rows.
    EXPECT_EQ(session_->ListEncryptRecords(QString(), 10).size(), 1);
    EXPECT_EQ(session_->ListTransferRecords(10).size(), 1);
}

}  // namespace
}  // namespace vesta::test
