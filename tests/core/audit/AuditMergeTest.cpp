// Merging server applies into the audit table and its stored file list.

#include <QJsonArray>
#include <functional>
#include <utility>

#include "AuditTestSupport.h"
#include "core/audit/AuditMerge.h"

namespace vesta::test {
namespace {

using Check = std::function<void(db::Database*)>;

// A table of server objects is merged one by one, each into a fresh database that may already hold
// the apply A1. A row that expects success hands the database to its check, which reads the stored
// apply back; a row that expects failure compares the notification and makes sure the table is
// unchanged. RowGone and OnA1 build those checks as callbacks, run only after the merge. Two
// further tests cover null arguments and the new position a merged row takes in the table.
struct MergeCase {
    const char* name;
    bool stored;         // A1 is stored before the merge
    const char* object;  // the server object
    audit::AuditMergeOptions options;
    Notification::NotificationCode code;  // kEmptyNotification: the merge succeeds
    const char* field;                    // the "field" parameter of 274
    Check check;                          // what the table holds afterwards (successes)
};

// No fallback domain code, no fallback apply type, and the object is read as a whole apply whose
// files sit in fileList.
const audit::AuditMergeOptions kChanges{};                    // the changes updater's
// With the last member true the object itself is the file: fileCode, isDeleted and the other file
// keys stand beside applyCode, and isDeleted then concerns that file and not the apply.
const audit::AuditMergeOptions kFileRow{QString(), 0, true};  // one file row

// Passes both when the apply was deleted and when it was never written, as with A9. The pointer is
// captured, not the text, so it must outlive the table; string literals do.
Check RowGone(const char* code) {
    return [code](db::Database* db) { EXPECT_FALSE(AuditRow(db, code)) << code; };
}

// Checks on A1 after a successful merge, plus what every merged row shares.
Check OnA1(std::function<void(const db::Audit&)> check) {
    // The inner check is captured by value because the callback runs long after this function has
    // returned.
    return [check](db::Database* db) {
        // Looked up by apply code, since a merge gives the row a new id.
        const std::optional<db::Audit> row = AuditRow(db, "A1");
        // A failed assertion only leaves this callback, which is why the callback has to return
        // void.
        ASSERT_TRUE(row);
        // StoredA1 starts with sync_status 1, so the 2 was written by the merge.
        EXPECT_EQ(row->sync_status, 2u);
        // The stored value 1 survives a merge; an apply that is new to the table gets 0 instead.
        EXPECT_EQ(row->read_status, 1u);
        check(*row);
    };
}

// clang-format off
const MergeCase kMergeCases[] = {
    {"new apply without files writes nothing", false, R"({"applyCode":"A9","applyType":1,"domainCode":"D1","instanceCode":"I1","authUserId":"U1"})", kChanges, Notification::kEmptyNotification, nullptr, RowGone("A9")},
    {"new apply without a type", false, R"({"applyCode":"A9","domainCode":"D1","instanceCode":"I1","authUserId":"U1"})", kChanges, Notification::kUpdaterMissingApplyType, nullptr, {}},
    {"isDeleted 1 deletes the apply", true, R"({"applyCode":"A1","isDeleted":1,"fileList":5})", kChanges, Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"isDeleted as decimal text", true, R"({"applyCode":" A1 ","isDeleted":"1"})", kChanges, Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"isDeleted yes", true, R"({"applyCode":"A1","isDeleted":"yes"})", kChanges, Notification::kUpdaterInvalidIsDeleted, nullptr, {}},
    {"applyCode a number", true, R"({"applyCode":5})", kChanges, Notification::kUpdaterInvalidFieldValue, "applyCode", {}},
    {"applyCode blank", true, R"({"applyCode":"  "})", kChanges, Notification::kUpdaterMissingApplyCode, nullptr, {}},
    {"fileList null", true, R"({"applyCode":"A1","fileList":null})", kChanges, Notification::kUpdaterInvalidFileList, nullptr, {}},
    {"a number inside fileList", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F3"},4]})", kChanges, Notification::kUpdaterInvalidFileObject, nullptr, {}},
    {"a file without fileCode", true, R"({"applyCode":"A1","fileList":[{"fileName":"x"}]})", kChanges, Notification::kUpdaterMissingFileCode, nullptr, {}},
    {"an unreadable file isDeleted", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isDeleted":"no"}]})", kChanges, Notification::kUpdaterInvalidIsDeleted, nullptr, {}},
    {"empty fileList keeps the stored files and columns", true, R"({"applyCode":"A1","fileList":[]})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // Compared as parsed lists, so a rewrite of the text with other spacing or key order does
         // not count as a change.
         EXPECT_EQ(audit::ParseAuditFileList(row.file_paths), audit::ParseAuditFileList(StoredA1().file_paths));
         EXPECT_EQ(row.apply_type, 1u);  // no type anywhere: the stored one
         EXPECT_EQ(row.apply_time, 100u);
         EXPECT_EQ(row.reason, "why");
         EXPECT_EQ(row.file_count, 2u);
         // 10 for F1 plus 5 for F2: the stored total and a fresh sum agree here.
         EXPECT_EQ(row.total_file_size, 15u);
     })},
    {"a removed file leaves the others", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isDeleted":1}]})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // Only the named file goes. A file that the server's list does not mention stays stored,
         // so fileList is a set of changes and not the full list.
         EXPECT_EQ(FileCodes(row), QStringList{"F2"});
         EXPECT_EQ(row.file_count, 1u);
         // Summed again from what is left: 15 without the 10 of F1.
         EXPECT_EQ(row.total_file_size, 5u);
         EXPECT_EQ(row.status, 1u);  // no master left: the first file decides
     })},
    {"removing the last files deletes the apply", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F2","isDeleted":1},{"fileCode":"F1","isDeleted":1}]})", kChanges, Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"an approval keeps the local keys of the file", true, R"({"applyCode":"A1","fileList":[{"fileCode":" F1 ","isApproved":1}]})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The code arrives as " F1 " and is stored without the blanks, in the place F1 already
         // had.
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2"}));
         const QJsonObject f1 = StoredFile(row, "F1");
         // The one server key isApproved is written under two stored keys, is_approved here and
         // status below, so that readers of either see the same decision.
         EXPECT_EQ(f1.value("is_approved"), QJsonValue(1));
         EXPECT_EQ(f1.value("status"), QJsonValue(1));
         // The server object has no such key. Replacing the stored file outright would lose the
         // path, the submission mark and the argv rule, so the new values are laid over the old
         // object.
         EXPECT_EQ(f1.value("file_path"), QJsonValue("/tmp/a.bin"));
         EXPECT_EQ(f1.value("kernel_submitted"), QJsonValue(1));
         EXPECT_EQ(f1.value("argv_spec").toObject().value("argv").toArray().size(), 2);
         // Server fields that are absent from the object keep their stored value too; absent is
         // not the same as null.
         EXPECT_EQ(f1.value("file_name"), QJsonValue("a.bin"));
         EXPECT_EQ(f1.value("file_hash"), QJsonValue("h1"));
         // Even a key that the merge does not know is carried over.
         EXPECT_EQ(f1.value("custom"), QJsonValue("keep"));
         // isMaster was not sent, so F1 is still the master through its stored is_master, and its
         // new status 1 replaces the row's 0.
         EXPECT_EQ(row.status, 1u);  // the master's decision
     })},
    // A code is kept as the service sent it but for ASCII padding: a decision names the file to
    // the service by it, and look-ups still find it trimmed.
    {"a code ending in an ideographic space is kept", true, "{\"applyCode\":\"A1\",\"fileList\":[{\"fileCode\":\" F3\u3000 \",\"fileName\":\"c\"}]}", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2", "F3\u3000"}));
     })},
    {"a code ending in a no-break space replaces the file of its trimmed code", true, "{\"applyCode\":\"A1\",\"fileList\":[{\"fileCode\":\"F2\u00A0\",\"fileName\":\"c\"}]}", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The look-up trims the no-break space as well and so finds F2. The file is replaced in
         // its place, and the code then stored is the one received, with its no-break space.
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2\u00A0"}));
     })},
    {"file values are read leniently and a new file is appended", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F3","fileSize":"1024","expireTime":null,"fileName":null,"approveSign":"ab"}]})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2", "F3"}));
         const QJsonObject f3 = StoredFile(row, "F3");
         // A size sent as decimal text is stored as a number.
         EXPECT_EQ(f3.value("file_size").toDouble(), 1024.0);
         // Null counts as a value here: the time becomes 0 and the name below becomes empty text.
         EXPECT_EQ(f3.value("expire_time").toDouble(), 0.0);
         EXPECT_EQ(f3.value("file_name"), QJsonValue(""));
         EXPECT_EQ(f3.value("approve_sign"), QJsonValue("ab"));
         EXPECT_EQ(row.file_count, 3u);
         // 10 + 5 + 1024, with the size that arrived as text counted in.
         EXPECT_EQ(row.total_file_size, 1039u);
     })},
    {"isMaster true", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isMaster":true}]})", kChanges, Notification::kUpdaterInvalidFieldValue, "isMaster", {}},
    {"fileSize negative", true, R"({"applyCode":"A1","fileList":[{"fileCode":"F1","fileSize":-1}]})", kChanges, Notification::kUpdaterInvalidFieldValue, "fileSize", {}},
    {"apply-level counts, size and decision win", true, R"({"applyCode":"A1","totalFileCount":-5,"totalSize":"77","isApproved":-1,"fileList":[{"fileCode":"F1","isApproved":1}]})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The negative count -5 is stored as 0 instead of being refused, whereas a negative
         // totalSize makes the whole merge fail.
         EXPECT_EQ(row.file_count, 0u);
         // The apply's own total wins over the 15 that the files add up to.
         EXPECT_EQ(row.total_file_size, 77u);
         // The apply's isApproved of -1 is stored as 0 and wins, although the master file F1 is
         // approved with 1 in the same object.
         EXPECT_EQ(row.status, 0u);
     })},
    {"totalSize unusable", true, R"({"applyCode":"A1","totalSize":-3})", kChanges, Notification::kUpdaterInvalidFieldValue, "totalSize", {}},
    {"isApproved unusable", true, R"({"applyCode":"A1","isApproved":"yes"})", kChanges, Notification::kUpdaterInvalidFieldValue, "isApproved", {}},
    {"applyTime text that is no date keeps the time", true, R"({"applyCode":"A1","applyTime":"soon"})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // Text that cannot be read as a date is ignored and the stored 100 stays, while a value
         // that is not text is refused as invalid.
         EXPECT_EQ(row.apply_time, 100u);
     })},
    {"applyTime as a number", true, R"({"applyCode":"A1","applyTime":5})", kChanges, Notification::kUpdaterInvalidFieldValue, "applyTime", {}},
    {"applyTime text is read in UTC", true, R"({"applyCode":"A1","applyTime":"2024-05-06 07:08:09"})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // 19849 days of 86400 seconds, plus 25689 seconds for 07:08:09. A reading in local time
         // would shift this by the zone's offset.
         EXPECT_EQ(row.apply_time, 1714979289u);
     })},
    {"applyReason null clears", true, R"({"applyCode":"A1","applyReason":null})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // Null empties the reason, while leaving the key out keeps the stored "why".
         EXPECT_EQ(row.reason, "");
     })},
    {"applyReason is trimmed", true, R"({"applyCode":"A1","applyReason":"  needed  "})", kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         EXPECT_EQ(row.reason, "needed");
     })},
    {"applyReason a number", true, R"({"applyCode":"A1","applyReason":1})", kChanges, Notification::kUpdaterInvalidFieldValue, "applyReason", {}},
    {"blank domainCode replaces the stored one", true, R"({"applyCode":"A1","domainCode":" "})", kChanges, Notification::kUpdaterMissingDomainCode, nullptr, {}},
    {"blank domainCode takes the fallback", true, R"({"applyCode":"A1","domainCode":""})", {QStringLiteral(" D9 "), 0, false}, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The fallback arrives as " D9 " and is trimmed like a server value. It also wins over
         // the stored D1, because the object did carry the key, only blank.
         EXPECT_EQ(row.domain_code, "D9");
     })},
    {"domainCode a number", true, R"({"applyCode":"A1","domainCode":7})", kChanges, Notification::kUpdaterInvalidDomainCode, nullptr, {}},
    {"instanceCode a number", true, R"({"applyCode":"A1","instanceCode":7})", kChanges, Notification::kUpdaterInvalidInstanceCode, nullptr, {}},
    {"instanceCode null", true, R"({"applyCode":"A1","instanceCode":null})", kChanges, Notification::kUpdaterMissingInstanceCode, nullptr, {}},
    {"authUserId a number", true, R"({"applyCode":"A1","authUserId":7})", kChanges, Notification::kUpdaterInvalidAuthUserId, nullptr, {}},
    {"authUserId blank", true, R"({"applyCode":"A1","authUserId":"  "})", kChanges, Notification::kUpdaterMissingAuthUserId, nullptr, {}},
    {"applyType unreadable", true, R"({"applyCode":"A1","applyType":"x"})", kChanges, Notification::kUpdaterInvalidApplyType, nullptr, {}},
    {"applyType zero", true, R"({"applyCode":"A1","applyType":0})", kChanges, Notification::kUpdaterMissingApplyType, nullptr, {}},
    {"the options' type wins over the stored one", true, R"({"applyCode":"A1"})", {QString(), 2, false}, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The object names no type, so the 2 from the options is taken before the stored 1 is
         // considered.
         EXPECT_EQ(row.apply_type, 2u);
     })},
    {"a file row removes only its file", true, R"({"applyCode":"A1","fileCode":"F2","isDeleted":1})", kFileRow, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The same isDeleted of 1 in a whole-apply object would have deleted A1 altogether.
         EXPECT_EQ(FileCodes(row), QStringList{"F1"});
     })},
    {"a file row updates its file in place", true, R"({"applyCode":"A1","fileCode":"F1","isApproved":2,"rejectReason":"no"})", kFileRow, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2"}));
         EXPECT_EQ(StoredFile(row, "F1").value("reject_reason"), QJsonValue("no"));
         // A file row is laid over the stored file in the same way as an element of fileList, so
         // local keys survive here too.
         EXPECT_EQ(StoredFile(row, "F1").value("kernel_submitted"), QJsonValue(1));
         // F1 is the master, so its decision 2 becomes the status of the row.
         EXPECT_EQ(row.status, 2u);
     })},
    {"a file row of a new apply needs an instance", false, R"({"applyCode":"A9","applyType":1,"domainCode":"D1","authUserId":"U1","fileCode":"F1"})", kFileRow, Notification::kUpdaterMissingInstanceCode, nullptr, {}},
    {"a file row without fileCode", true, R"({"applyCode":"A1","fileName":"x"})", kFileRow, Notification::kUpdaterMissingFileCode, nullptr, {}},
    {"a file row creates a new apply from the options", false, R"({"applyCode":"A9","instanceCode":"I1","authUserId":"U1","fileCode":"F1","isMaster":1,"isApproved":0,"fileSize":4})", {QStringLiteral("D1"), 1, true}, Notification::kEmptyNotification, nullptr, [](db::Database* db) {
         // Written out instead of using OnA1, since the apply is A9 and a new row is expected to
         // have read_status 0, not 1.
         const std::optional<db::Audit> row = AuditRow(db, "A9");
         ASSERT_TRUE(row);
         // Neither the type nor the domain code is in the object; both come from the options.
         EXPECT_EQ(row->apply_type, 1u);
         EXPECT_EQ(row->domain_code, "D1");
         EXPECT_EQ(row->read_status, 0u);
         EXPECT_EQ(row->sync_status, 2u);
         EXPECT_EQ(FileCodes(*row), QStringList{"F1"});
         EXPECT_EQ(row->total_file_size, 4u);
     }},
};
// clang-format on

TEST(AuditMergeTest, MergeCases) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, so no case sees rows left by another.
        TempDomainDatabase db;
        // Assertions directly in this loop end the whole test, so the remaining cases do not run;
        // a failed expectation lets the loop go on.
        ASSERT_TRUE(db.ok());
        if (c.stored) {
            ASSERT_TRUE(InsertAudit(db.get(), StoredA1()));
        }
        // Taken after the optional insert, so it is the exact state that a refused merge has to
        // leave behind.
        const std::vector<db::Audit> before = AuditRows(db.get());

        Notification out;
        const bool ok = audit::MergeAuditObject(db.get(), Json(c.object), c.options, &out);
        // In the table this code stands for success, so the notification itself is not compared
        // here.
        if (c.code == Notification::kEmptyNotification) {
            ASSERT_TRUE(ok) << out.Code();
            if (c.check) {
                c.check(db.get());
            }
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.Code(), c.code);
        EXPECT_EQ(out.Type(), Notification::kError);
        // Only invalid-field cases name a field; there the parameter must hold the server's key,
        // such as isMaster, and not the stored name is_master.
        if (c.field != nullptr) {
            EXPECT_EQ(out.Params().value(QStringLiteral("field")).toString(),
                      QString::fromLatin1(c.field));
        }
        // Nothing was written.
        const std::vector<db::Audit> after = AuditRows(db.get());
        // Must hold before the loop below indexes both vectors with the same position.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // A merge gives a rewritten row a new id, so an equal id shows that the row was not
            // written again, even with the same content.
            EXPECT_EQ(after[i].id, before[i].id);
            EXPECT_EQ(after[i].file_paths, before[i].file_paths);
        }
    }
}

TEST(AuditMergeTest, NullDatabaseAndNullNotice) {
    Notification out;
    EXPECT_FALSE(audit::MergeAuditObject(nullptr, Json(R"({"applyCode":"A1"})"), {}, &out));
    EXPECT_EQ(out.Code(), Notification::kDbNotInitialized);

    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    // The blank code makes the merge fail, so this takes the error path with no notification to
    // fill in.
    EXPECT_FALSE(audit::MergeAuditObject(db.get(), Json(R"({"applyCode":" "})"), {}, nullptr));
}

TEST(AuditMergeTest, MergedRowMovesBehindRowsWrittenBeforeIt) {
    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    // A copy of A1 under another code; the id is not part of the insert, so the database gives
    // each row its own.
    db::Audit b1 = StoredA1();
    b1.apply_code = "B1";
    ASSERT_TRUE(InsertAudit(db.get(), StoredA1()));
    ASSERT_TRUE(InsertAudit(db.get(), b1));
    // The empty fileList changes no file, yet the row is still written again.
    ASSERT_TRUE(audit::MergeAuditObject(db.get(), Json(R"({"applyCode":"A1","fileList":[]})"), {},
                                        nullptr));
    const std::optional<db::Audit> a1 = AuditRow(db.get(), "A1");
    const std::optional<db::Audit> b1_after = AuditRow(db.get(), "B1");
    ASSERT_TRUE(a1 && b1_after);
    // A1 was inserted first and so began with the smaller id. Being behind B1 now shows that the
    // merge gave it a new one.
    EXPECT_GT(a1->id, b1_after->id);
    // The old row of A1 is gone; the merge leaves no second copy next to the new one.
    EXPECT_EQ(AuditRows(db.get()).size(), 2u);
}

}  // namespace
}  // namespace vesta::test
