// Merging server applies into the audit table and its stored file list, the three audit
// updaters' requests and last-sync keys, and replies applied all or nothing.

#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimeZone>
#include <functional>
#include <utility>

#include "AuditTestSupport.h"
#include "core/api/AuditUpdaters.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "tests/core/api/http/HttpTestSupport.h"

namespace vesta::test {
namespace {

// A stored apply of domain D1 with a master file F1 that carries local keys (path, kernel
// submission mark, argv specification, a key no writer knows) and a second file F2.
db::Audit StoredA1() {
    // The columns agree with the file list below: two files, 10 + 5 = 15 bytes, and a status of 0
    // taken from the master F1 although F2 is approved. Cases that remove or add files count from
    // these numbers, so change both together.
    db::Audit a;
    a.apply_code = "A1";
    a.apply_type = 1;
    a.instance_code = "I1";
    a.domain_code = "D1";
    a.applicant = "U1";
    a.file_count = 2;
    a.total_file_size = 15;
    a.status = 0;
    // Differs from the 2 that a merge writes, so a row left untouched fails the check in OnA1. The
    // read_status of 1 has the opposite role: it must survive the merge.
    a.sync_status = 1;
    a.read_status = 1;
    a.apply_time = 100;
    a.reason = "why";
    a.file_paths =
        R"([{"file_code":"F1","file_name":"a.bin","file_path":"/tmp/a.bin","file_hash":"h1",)"
        R"("file_size":10,"is_master":1,"is_approved":0,"status":0,"kernel_submitted":1,)"
        R"("argv_spec":{"argv":["/bin/a","-x"],"match_mode":0},"custom":"keep"},)"
        R"({"file_code":"F2","file_size":5,"is_master":0,"is_approved":1,"status":1}])";
    return a;
}

using Check = std::function<void(db::Database*)>;

// One merge and its expected outcome. A success runs the check on the table, while a failure
// compares the notice and requires the stored rows to be unchanged, so failing cases leave the
// check empty.
struct MergeCase {
    const char* name;
    bool stored;         // A1 is stored before the merge
    const char* object;  // the server object
    // Given in the order fallback domain, apply type, file row flag. An empty domain and a type of
    // 0 supply nothing, so the object or the stored row has to provide them.
    audit::AuditMergeOptions options;
    Notification::NotificationCode code;  // kEmptyNotification: the merge succeeds
    // Null where the notice's parameters are not looked at.
    const char* field;                    // the "field" parameter of 274
    Check check;                          // what the table holds afterwards (successes)
};

const audit::AuditMergeOptions kChanges{};                    // the changes updater's
const audit::AuditMergeOptions kFileRow{QString(), 0, true};  // one file row

// Fits both an apply that was deleted and one that was never stored. The lambda keeps the bare
// pointer, so pass a string literal or other text that outlives the table.
Check RowGone(const char* code) {
    return [code](db::Database* db) { EXPECT_FALSE(AuditRow(db, code)) << code; };
}

// Checks on A1 after a successful merge, plus what every merged row shares.
Check OnA1(std::function<void(const db::Audit&)> check) {
    // The inner check is captured by value because the returned function runs long after this call
    // has ended. The ASSERT leaves just this lambda, which keeps the optional from being read when
    // the row is missing.
    return [check](db::Database* db) {
        const std::optional<db::Audit> row = AuditRow(db, "A1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->sync_status, 2u);
        EXPECT_EQ(row->read_status, 1u);
        check(*row);
    };
}

// Built during static initialization, before main runs. The two option constants are copied into
// it, so they have to stay defined above it in this file.
const MergeCase kMergeCases[] = {
    {"new apply without files writes nothing", false,
     R"({"applyCode":"A9","applyType":1,"domainCode":"D1","instanceCode":"I1","authUserId":"U1"})",
     kChanges, Notification::kEmptyNotification, nullptr, RowGone("A9")},
    {"new apply without a type",
     false,
     R"({"applyCode":"A9","domainCode":"D1","instanceCode":"I1","authUserId":"U1"})",
     kChanges,
     Notification::kUpdaterMissingApplyType,
     nullptr,
     {}},
    {"isDeleted 1 deletes the apply", true, R"({"applyCode":"A1","isDeleted":1,"fileList":5})",
     kChanges, Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"isDeleted as decimal text", true, R"({"applyCode":" A1 ","isDeleted":"1"})", kChanges,
     Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"isDeleted yes",
     true,
     R"({"applyCode":"A1","isDeleted":"yes"})",
     kChanges,
     Notification::kUpdaterInvalidIsDeleted,
     nullptr,
     {}},
    {"applyCode a number",
     true,
     R"({"applyCode":5})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "applyCode",
     {}},
    {"applyCode blank",
     true,
     R"({"applyCode":"  "})",
     kChanges,
     Notification::kUpdaterMissingApplyCode,
     nullptr,
     {}},
    {"fileList null",
     true,
     R"({"applyCode":"A1","fileList":null})",
     kChanges,
     Notification::kUpdaterInvalidFileList,
     nullptr,
     {}},
    {"a number inside fileList",
     true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F3"},4]})",
     kChanges,
     Notification::kUpdaterInvalidFileObject,
     nullptr,
     {}},
    {"a file without fileCode",
     true,
     R"({"applyCode":"A1","fileList":[{"fileName":"x"}]})",
     kChanges,
     Notification::kUpdaterMissingFileCode,
     nullptr,
     {}},
    {"an unreadable file isDeleted",
     true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isDeleted":"no"}]})",
     kChanges,
     Notification::kUpdaterInvalidIsDeleted,
     nullptr,
     {}},
    {"empty fileList keeps the stored files and columns", true,
     R"({"applyCode":"A1","fileList":[]})", kChanges, Notification::kEmptyNotification, nullptr,
     OnA1([](const db::Audit& row) {
         // Compares the parsed lists, not the stored text, so a merge may write the same files
         // with other spacing or key order.
         EXPECT_EQ(audit::ParseAuditFileList(row.file_paths),
                   audit::ParseAuditFileList(StoredA1().file_paths));
         EXPECT_EQ(row.apply_type, 1u);  // no type anywhere: the stored one
         EXPECT_EQ(row.apply_time, 100u);
         EXPECT_EQ(row.reason, "why");
         // The object brings no totals, so the count and size still match the two stored files.
         EXPECT_EQ(row.file_count, 2u);
         EXPECT_EQ(row.total_file_size, 15u);
     })},
    {"a removed file leaves the others", true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isDeleted":1}]})", kChanges,
     Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // Taking F1 out leaves one file of 5 bytes, 15 - 10.
         EXPECT_EQ(FileCodes(row), QStringList{"F2"});
         EXPECT_EQ(row.file_count, 1u);
         EXPECT_EQ(row.total_file_size, 5u);
         EXPECT_EQ(row.status, 1u);  // no master left: the first file decides
     })},
    {"removing the last files deletes the apply", true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F2","isDeleted":1},{"fileCode":"F1","isDeleted":1}]})",
     kChanges, Notification::kEmptyNotification, nullptr, RowGone("A1")},
    {"an approval keeps the local keys of the file", true,
     R"({"applyCode":"A1","fileList":[{"fileCode":" F1 ","isApproved":1}]})", kChanges,
     Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // The padded " F1 " has to be trimmed before the lookup. Compared as it stands, it would
         // match no stored file and a third entry would appear.
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2"}));
         const QJsonObject f1 = StoredFile(row, "F1");
         EXPECT_EQ(f1.value("is_approved"), QJsonValue(1));
         // The file's own status follows its isApproved value, so both move from 0 to 1 together.
         EXPECT_EQ(f1.value("status"), QJsonValue(1));
         // From here on the keys are ones the server object did not send. They must come through
         // the merge unchanged, including "custom", so an entry has to be updated key by key and
         // not rebuilt from known fields.
         EXPECT_EQ(f1.value("file_path"), QJsonValue("/tmp/a.bin"));
         EXPECT_EQ(f1.value("kernel_submitted"), QJsonValue(1));
         EXPECT_EQ(f1.value("argv_spec").toObject().value("argv").toArray().size(), 2);
         EXPECT_EQ(f1.value("file_name"), QJsonValue("a.bin"));
         EXPECT_EQ(f1.value("file_hash"), QJsonValue("h1"));
         EXPECT_EQ(f1.value("custom"), QJsonValue("keep"));
         EXPECT_EQ(row.status, 1u);  // the master's decision
     })},
    {"file values are read leniently and a new file is appended", true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F3","fileSize":"1024","expireTime":null,"fileName":null,"approveSign":"ab"}]})",
     kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // An unknown file code goes to the end and the stored files keep their order.
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2", "F3"}));
         const QJsonObject f3 = StoredFile(row, "F3");
         // The size came as the text "1024" and is stored as a number. The two nulls that follow
         // become 0 and an empty string, not an error.
         EXPECT_EQ(f3.value("file_size").toDouble(), 1024.0);
         EXPECT_EQ(f3.value("expire_time").toDouble(), 0.0);
         EXPECT_EQ(f3.value("file_name"), QJsonValue(""));
         EXPECT_EQ(f3.value("approve_sign"), QJsonValue("ab"));
         EXPECT_EQ(row.file_count, 3u);
         // 10 + 5 from the stored files plus 1024 from the new one.
         EXPECT_EQ(row.total_file_size, 1039u);
     })},
    {"isMaster true",
     true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F1","isMaster":true}]})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "isMaster",
     {}},
    {"fileSize negative",
     true,
     R"({"applyCode":"A1","fileList":[{"fileCode":"F1","fileSize":-1}]})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "fileSize",
     {}},
    {"apply-level counts, size and decision win", true,
     R"({"applyCode":"A1","totalFileCount":-5,"totalSize":"77","isApproved":-1,"fileList":[{"fileCode":"F1","isApproved":1}]})",
     kChanges, Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // A negative total is clamped to 0 and still wins over the two files in the list. A
         // negative totalSize is treated differently: the next case expects an error for it.
         EXPECT_EQ(row.file_count, 0u);
         EXPECT_EQ(row.total_file_size, 77u);
         // The apply-level isApproved of -1 gives 0, although the same object approves the master
         // file F1, which would otherwise set 1.
         EXPECT_EQ(row.status, 0u);
     })},
    {"totalSize unusable",
     true,
     R"({"applyCode":"A1","totalSize":-3})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "totalSize",
     {}},
    {"isApproved unusable",
     true,
     R"({"applyCode":"A1","isApproved":"yes"})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "isApproved",
     {}},
    {"applyTime text that is no date keeps the time", true,
     R"({"applyCode":"A1","applyTime":"soon"})", kChanges, Notification::kEmptyNotification,
     nullptr, OnA1([](const db::Audit& row) { EXPECT_EQ(row.apply_time, 100u); })},
    {"applyTime as a number",
     true,
     R"({"applyCode":"A1","applyTime":5})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "applyTime",
     {}},
    {"applyTime text is read in UTC", true,
     R"({"applyCode":"A1","applyTime":"2024-05-06 07:08:09"})", kChanges,
     Notification::kEmptyNotification, nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(row.apply_time, 1714979289u); })},
    {"applyReason null clears", true, R"({"applyCode":"A1","applyReason":null})", kChanges,
     Notification::kEmptyNotification, nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(row.reason, ""); })},
    {"applyReason is trimmed", true, R"({"applyCode":"A1","applyReason":"  needed  "})", kChanges,
     Notification::kEmptyNotification, nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(row.reason, "needed"); })},
    {"applyReason a number",
     true,
     R"({"applyCode":"A1","applyReason":1})",
     kChanges,
     Notification::kUpdaterInvalidFieldValue,
     "applyReason",
     {}},
    {"blank domainCode replaces the stored one",
     true,
     R"({"applyCode":"A1","domainCode":" "})",
     kChanges,
     Notification::kUpdaterMissingDomainCode,
     nullptr,
     {}},
    {"blank domainCode takes the fallback",
     true,
     R"({"applyCode":"A1","domainCode":""})",
     {QStringLiteral(" D9 "), 0, false},
     Notification::kEmptyNotification,
     nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(row.domain_code, "D9"); })},
    {"domainCode a number",
     true,
     R"({"applyCode":"A1","domainCode":7})",
     kChanges,
     Notification::kUpdaterInvalidDomainCode,
     nullptr,
     {}},
    {"instanceCode a number",
     true,
     R"({"applyCode":"A1","instanceCode":7})",
     kChanges,
     Notification::kUpdaterInvalidInstanceCode,
     nullptr,
     {}},
    {"instanceCode null",
     true,
     R"({"applyCode":"A1","instanceCode":null})",
     kChanges,
     Notification::kUpdaterMissingInstanceCode,
     nullptr,
     {}},
    {"authUserId a number",
     true,
     R"({"applyCode":"A1","authUserId":7})",
     kChanges,
     Notification::kUpdaterInvalidAuthUserId,
     nullptr,
     {}},
    {"authUserId blank",
     true,
     R"({"applyCode":"A1","authUserId":"  "})",
     kChanges,
     Notification::kUpdaterMissingAuthUserId,
     nullptr,
     {}},
    {"applyType unreadable",
     true,
     R"({"applyCode":"A1","applyType":"x"})",
     kChanges,
     Notification::kUpdaterInvalidApplyType,
     nullptr,
     {}},
    {"applyType zero",
     true,
     R"({"applyCode":"A1","applyType":0})",
     kChanges,
     Notification::kUpdaterMissingApplyType,
     nullptr,
     {}},
    {"the options' type wins over the stored one",
     true,
     R"({"applyCode":"A1"})",
     {QString(), 2, false},
     Notification::kEmptyNotification,
     nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(row.apply_type, 2u); })},
    {"a file row removes only its file", true,
     R"({"applyCode":"A1","fileCode":"F2","isDeleted":1})", kFileRow,
     Notification::kEmptyNotification, nullptr,
     OnA1([](const db::Audit& row) { EXPECT_EQ(FileCodes(row), QStringList{"F1"}); })},
    {"a file row updates its file in place", true,
     R"({"applyCode":"A1","fileCode":"F1","isApproved":2,"rejectReason":"no"})", kFileRow,
     Notification::kEmptyNotification, nullptr, OnA1([](const db::Audit& row) {
         // F1 stays in first place, so the entry is changed where it stands and not removed and
         // appended again.
         EXPECT_EQ(FileCodes(row), (QStringList{"F1", "F2"}));
         EXPECT_EQ(StoredFile(row, "F1").value("reject_reason"), QJsonValue("no"));
         // A file row keeps the local keys just as an entry of a fileList does.
         EXPECT_EQ(StoredFile(row, "F1").value("kernel_submitted"), QJsonValue(1));
         EXPECT_EQ(row.status, 2u);
     })},
    {"a file row of a new apply needs an instance",
     false,
     R"({"applyCode":"A9","applyType":1,"domainCode":"D1","authUserId":"U1","fileCode":"F1"})",
     kFileRow,
     Notification::kUpdaterMissingInstanceCode,
     nullptr,
     {}},
    {"a file row without fileCode",
     true,
     R"({"applyCode":"A1","fileName":"x"})",
     kFileRow,
     Notification::kUpdaterMissingFileCode,
     nullptr,
     {}},
    {"a file row creates a new apply from the options",
     false,
     R"({"applyCode":"A9","instanceCode":"I1","authUserId":"U1","fileCode":"F1","isMaster":1,"isApproved":0,"fileSize":4})",
     {QStringLiteral("D1"), 1, true},
     Notification::kEmptyNotification,
     nullptr,
     [](db::Database* db) {
         // OnA1 does not fit here: it looks up A1 and expects a read mark of 1, while a newly
         // created apply starts unread at 0.
         const std::optional<db::Audit> row = AuditRow(db, "A9");
         ASSERT_TRUE(row);
         // The object carries neither a type nor a domain. Both values come from the options, 1
         // and D1.
         EXPECT_EQ(row->apply_type, 1u);
         EXPECT_EQ(row->domain_code, "D1");
         EXPECT_EQ(row->read_status, 0u);
         EXPECT_EQ(row->sync_status, 2u);
         EXPECT_EQ(FileCodes(*row), QStringList{"F1"});
         // No total was sent, so the size is the 4 bytes of the single file.
         EXPECT_EQ(row->total_file_size, 4u);
     }},
};

// Runs the table above. A failed ASSERT in this body ends the whole loop, while a failed EXPECT
// lets the later cases run.
TEST(AuditMergeTest, MergeCases) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        // A new database for each case keeps one merge from changing the starting rows of the
        // next.
        TempDomainDatabase db;
        ASSERT_TRUE(db.ok());
        if (c.stored) {
            ASSERT_TRUE(InsertAudit(db.get(), StoredA1()));
        }
        // Taken after the optional insert, so a failing merge is compared with exactly what it
        // found. Without a stored apply this list is empty.
        const std::vector<db::Audit> before = AuditRows(db.get());

        Notification out;
        const bool ok = audit::MergeAuditObject(db.get(), Json(c.object), c.options, &out);
        if (c.code == Notification::kEmptyNotification) {
            // Prints the notice's code, which tells why a merge that should succeed was refused.
            ASSERT_TRUE(ok) << out.Code();
            // Calling an empty std::function throws, so a success without a check has to be
            // skipped.
            if (c.check) {
                c.check(db.get());
            }
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.Code(), c.code);
        EXPECT_EQ(out.Type(), Notification::kError);
        if (c.field != nullptr) {
            // The notice names the server's key, such as "totalSize", and not the column it would
            // have filled.
            EXPECT_EQ(out.Params().value(QStringLiteral("field")).toString(),
                      QString::fromLatin1(c.field));
        }
        // Nothing was written.
        const std::vector<db::Audit> after = AuditRows(db.get());
        // Has to be an ASSERT, because the loop below indexes both lists with the same number.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Comparing the id as well catches a row that was deleted and written again with the
            // same content, since a rewrite gives it a new id.
            EXPECT_EQ(after[i].id, before[i].id);
            EXPECT_EQ(after[i].file_paths, before[i].file_paths);
        }
    }
}

TEST(AuditMergeTest, NullDatabaseAndNullNotice) {
    Notification out;
    // The object also lacks a type, a domain and an instance, yet the absent database is what must
    // be reported.
    EXPECT_FALSE(audit::MergeAuditObject(nullptr, Json(R"({"applyCode":"A1"})"), {}, &out));
    EXPECT_EQ(out.Code(), Notification::kDbNotInitialized);

    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    // A blank code forces the error path while there is no notice to fill, so the caller learns of
    // the failure through the return value alone.
    EXPECT_FALSE(audit::MergeAuditObject(db.get(), Json(R"({"applyCode":" "})"), {}, nullptr));
}

TEST(AuditMergeTest, MergedRowMovesBehindRowsWrittenBeforeIt) {
    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    // B1 is a copy of A1 under another code and is inserted second, so A1 begins with the smaller
    // id.
    db::Audit b1 = StoredA1();
    b1.apply_code = "B1";
    ASSERT_TRUE(InsertAudit(db.get(), StoredA1()));
    ASSERT_TRUE(InsertAudit(db.get(), b1));
    // Even an empty fileList, which changes no file, writes the row again.
    ASSERT_TRUE(audit::MergeAuditObject(db.get(), Json(R"({"applyCode":"A1","fileList":[]})"), {},
                                        nullptr));
    const std::optional<db::Audit> a1 = AuditRow(db.get(), "A1");
    const std::optional<db::Audit> b1_after = AuditRow(db.get(), "B1");
    ASSERT_TRUE(a1 && b1_after);
    // A1 has overtaken B1, so the merge replaces the row instead of updating it in place. Code
    // that orders by id therefore sees merged applies last, and nothing should hold on to an id
    // across a merge.
    EXPECT_GT(a1->id, b1_after->id);
    // Still two rows: the earlier A1 is gone and not left beside the new one.
    EXPECT_EQ(AuditRows(db.get()).size(), 2u);
}

// Exposes the protected steps of an updater.
template <class Updater>
class Probe : public Updater {
public:
    using Updater::BuildRequestPayload;
    using Updater::HandleValidRoot;
    using Updater::KeyLastSyncTime;
    using Updater::Updater;
};

// Builds each updater with its filters and asks for its last-sync key and request payload, first
// without and then with a known time. The filters are part of the key, so differently filtered
// updaters keep separate sync times and one cannot move another's starting point.
TEST(AuditUpdatersTest, RequestPayloadsAndLastSyncKeys) {
    struct Case {
        const char* name;
        // Returns the key first and the payload second, for the given last-sync time.
        std::function<std::pair<QString, QJsonObject>(const QDateTime&)> build;
        const char* key;
        const char* payload;  // without a last-sync time
    };
    FakeConfig config;
    const QString url = QStringLiteral("http://127.0.0.1:1");
    // Takes ownership of the new updater and hides its class behind one callable, so three
    // unrelated updater types fit in the same table.
    auto make = [&](auto* updater) {
        std::unique_ptr<std::remove_pointer_t<decltype(updater)>> owned(updater);
        // A std::function needs a copyable callable, which a captured unique_ptr would prevent.
        // Ownership therefore moves to a shared_ptr, and the updater lives as long as its table
        // row.
        return [shared = std::shared_ptr(std::move(owned))](const QDateTime& time) {
            return std::make_pair(shared->KeyLastSyncTime(), shared->BuildRequestPayload(time));
        };
    };
    using Changes = Probe<AuditChangesUpdater>;
    using Whitelist = Probe<AuditListWhitelistUpdater>;
    using Instances = Probe<AuditListInstanceUpdater>;
    // Padded codes are trimmed in both places: " I1 " gives "_instance_I1" in the key and "I1" in
    // the payload. A negative type means no filter to the changes updater, whereas the whitelist
    // updater passes on 0 and -3 as they are.
    const Case cases[] = {
        {"changes, no filter", make(new Changes(nullptr, &config, url)),
         "/api/instanceApply/syncChanges_last_sync_timestamp", R"({"pageSize":-1})"},
        {"changes, type and instance", make(new Changes(nullptr, &config, url, 2, " I1 ")),
         "/api/instanceApply/syncChanges_applyType_2_instance_I1_last_sync_timestamp",
         R"({"pageSize":-1,"applyType":2,"instanceCode":"I1"})"},
        {"changes, negative type is no filter", make(new Changes(nullptr, &config, url, -1, "")),
         "/api/instanceApply/syncChanges_last_sync_timestamp", R"({"pageSize":-1})"},
        {"whitelist, type 0", make(new Whitelist(nullptr, &config, url, 0, "")),
         "/api/instanceApply/listAudit_applyType_0_last_sync_timestamp",
         R"({"pageSize":-1,"applyType":0})"},
        {"whitelist, type and domain", make(new Whitelist(nullptr, &config, url, 1, " D1 ")),
         "/api/instanceApply/listAudit_applyType_1_domain_D1_last_sync_timestamp",
         R"({"pageSize":-1,"applyType":1,"domainCode":"D1"})"},
        {"whitelist, negative type keeps its sign",
         make(new Whitelist(nullptr, &config, url, -3, "")),
         "/api/instanceApply/listAudit_applyType_-3_last_sync_timestamp",
         R"({"pageSize":-1,"applyType":-3})"},
        {"instances, no domain", make(new Instances(nullptr, &config, url, "  ")),
         "/api/instance/listAudit_last_sync_timestamp", R"({"pageSize":-1})"},
        {"instances, domain", make(new Instances(nullptr, &config, url, " D1 ")),
         "/api/instance/listAudit_D1_last_sync_timestamp", R"({"pageSize":-1,"domainCode":"D1"})"},
    };
    const QDateTime known = QDateTime::fromSecsSinceEpoch(1234, QTimeZone::utc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default QDateTime is invalid and stands for no earlier sync, so the payload must carry
        // no lastSyncTime at all.
        const auto [key, payload] = c.build(QDateTime());
        EXPECT_EQ(key, QString::fromLatin1(c.key));
        // Objects compare as a whole, so an extra key fails too, while the order of the keys does
        // not matter.
        EXPECT_EQ(payload, Json(c.payload));
        QJsonObject with_time = Json(c.payload);
        // The time goes out as text holding whole seconds since the epoch, so 1234 becomes "1234"
        // and not a JSON number.
        with_time.insert("lastSyncTime", "1234");
        EXPECT_EQ(c.build(known).second, with_time);
    }
}

// Replies handed to the updaters as the envelope would, with an in-memory configuration.
class AuditReplyTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a database that did not open.
    void SetUp() override { ASSERT_TRUE(db_.ok()); }

    // Feeds one reply to the updater and returns the errors it signalled, in order. An empty
    // result means that no error was reported.
    template <class Updater>
    std::vector<Notification> Apply(Updater& updater, const char* root) {
        std::vector<Notification> errors;
        // There is no receiver object, so the lambda runs directly inside the emit and the list is
        // complete once HandleValidRoot returns.
        QObject::connect(&updater, &ActiveNotify::ErrorOccurred,
                         [&errors](const Notification& n) { errors.push_back(n); });
        updater.HandleValidRoot(Json(root));
        // The lambda refers to the local list. Left connected, it would write to a destroyed
        // vector when the same updater handles another reply, which the tests below do.
        QObject::disconnect(&updater, &ActiveNotify::ErrorOccurred, nullptr, nullptr);
        return errors;
    }

    // Built anew for each test. The updaters keep pointers to the database and the configuration,
    // so create them as locals of the test body, which are destroyed before these members.
    TempDomainDatabase db_;
    FakeConfig config_;
    const QString url_ = QStringLiteral("http://127.0.0.1:1");
};

// Puts a valid new apply and a valid deletion in front of one bad object, and expects neither of
// them to last. The same valid apply sent alone then goes through, which shows that the later
// object caused the failure.
TEST_F(AuditReplyTest, ALaterBadObjectRollsTheWholeReplyBack) {
    Probe<AuditChangesUpdater> updater(db_.get(), &config_, url_);
    const QString key = QStringLiteral("/api/instanceApply/syncChanges_last_sync_timestamp");
    // Inserted once for all rounds, so each round also relies on the one before it having restored
    // A1.
    ASSERT_TRUE(InsertAudit(db_.get(), StoredA1()));
    constexpr char kGood[] =
        R"({"applyCode":"A2","applyType":2,"domainCode":"D1","instanceCode":"I1","authUserId":"U1",)"
        R"("fileList":[{"fileCode":"F1","isMaster":1,"isApproved":0}]})";

    struct Case {
        const char* later;  // the object after A2 and the deletion of A1
        Notification::NotificationCode code;
    };
    // The later element fails in three ways: an unreadable deletion flag, a value that is no
    // object, and a null file list found after the apply's own fields were given properly.
    const Case cases[] = {
        {R"({"applyCode":"A3","isDeleted":"yes"})", Notification::kUpdaterInvalidIsDeleted},
        {"5", Notification::kUpdaterMergeFailed},
        {R"({"applyCode":"A3","applyType":1,"domainCode":"D1","instanceCode":"I1","authUserId":"U1","fileList":null})",
         Notification::kUpdaterInvalidFileList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        const QByteArray root = QByteArray(R"({"serverTime":500,"data":[)") + kGood +
                                R"(,{"applyCode":"A1","isDeleted":1},)" + c.later + "]}";
        const std::vector<Notification> errors = Apply(updater, root.constData());
        // One error for the whole reply, not one for each object. The ASSERT also protects the
        // index below.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Code(), c.code);
        EXPECT_FALSE(AuditRow(db_.get(), "A2"));
        EXPECT_TRUE(AuditRow(db_.get(), "A1"));  // its deletion was rolled back too
        // The sync time must stay unset along with the rows. Storing 500 here would let the next
        // request start after changes that were never written.
        EXPECT_FALSE(config_.Has(key));
    }

    const QByteArray root = QByteArray(R"({"serverTime":500,"data":[)") + kGood + "]}";
    EXPECT_TRUE(Apply(updater, root.constData()).empty());
    // Must hold before the next line dereferences the lookup.
    ASSERT_TRUE(AuditRow(db_.get(), "A2"));
    EXPECT_EQ(AuditRow(db_.get(), "A2")->apply_type, 2u);
    // The reply's serverTime of 500 is kept as text, and only now that the rows are written.
    EXPECT_EQ(config_.Value(key), QStringLiteral("500"));

    // An object in place of the array is refused, even though it is empty.
    const std::vector<Notification> errors = Apply(updater, R"({"serverTime":501,"data":{}})");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code(), Notification::kUpdaterInvalidDataArray);
}

TEST_F(AuditReplyTest, WhitelistRowsMergeFileByFileUnderTheUpdatersFilters) {
    // The rows below name no type and no domain, so both come from the updater's filters, with the
    // domain trimmed to D1.
    Probe<AuditListWhitelistUpdater> updater(db_.get(), &config_, url_, 1, " D1 ");
    // Each row describes one file, so W1 appears twice and has to end up as a single apply with
    // two files.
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
    // F1 keeps its own approval even though the later row for F2 set the apply's status to 0.
    EXPECT_EQ(StoredFile(*w1, "F1").value("status"), QJsonValue(1));
    EXPECT_FALSE(AuditRow(db_.get(), "W2"));  // removing a file of an unknown apply stores nothing
    EXPECT_EQ(config_.Value(QStringLiteral(
                  "/api/instanceApply/listAudit_applyType_1_domain_D1_last_sync_timestamp")),
              QStringLiteral("10"));
}

TEST_F(AuditReplyTest, InstancesAwaitingApprovalAreMergedWithoutTheirExpiry) {
    db::Instance stored;
    // D0 is there to be replaced by the updater's domain. The expiry, read mark and volume id set
    // below are to survive the merge.
    stored.instance_code = "I1";
    stored.domain_code = "D0";
    stored.expire_at = 7;
    stored.read_status = 1;
    stored.volumn_id = "vol-1";
    ASSERT_TRUE(db_.get()->InsertObject(stored, db::kInstanceTable, db::InstanceFieldsWithoutId()));

    Probe<AuditListInstanceUpdater> updater(db_.get(), &config_, url_, " D1 ");
    // I1 updates the stored row and names no domain, while I2 is new and brings its own. Both send
    // an expiry, which must not be stored.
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
            // The status and the size came as the texts "3" and "10" and are stored as numbers.
            EXPECT_EQ(row.status, 3u);
            // The stored 7 stays and the 99 that was sent is ignored.
            EXPECT_EQ(row.expire_at, 7u);
            EXPECT_EQ(row.volumn_size, 10u);
            EXPECT_EQ(row.read_status, 1u);
            EXPECT_EQ(row.volumn_id, "vol-1");
        } else {
            // The object's own domain wins over the updater's D1.
            EXPECT_EQ(row.domain_code, "D2");
            // A new row has no earlier expiry to keep, so it gets 0 and not the 5 that was sent.
            EXPECT_EQ(row.expire_at, 0u);
            // The text 2024-05-06 07:08:09 read as UTC. Reading it in local time would make the
            // result depend on the machine's time zone.
            EXPECT_EQ(row.created_at, 1714979289u);
            EXPECT_EQ(row.creator, "U2");
            EXPECT_EQ(row.extra, "{}");
        }
    }

    // Built without a domain, an object without one cannot be placed.
    Probe<AuditListInstanceUpdater> bare(db_.get(), &config_, url_, QString());
    // The object is the same shape as those accepted above, so the absent domain is the one reason
    // for refusing it.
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
    // Reading and finding are separate results: the call can succeed and leave the optional empty,
    // so both are asserted before the binding is used.
    ASSERT_TRUE(db::ReadInstanceVolumeBinding(db_.get(), "I1", &binding));
    ASSERT_TRUE(binding);
    // The deletion named no volume, so the id was taken from the instance row before that row was
    // removed.
    EXPECT_EQ(binding->volume_id, "vol-1");
    EXPECT_EQ(binding->phase, "reclaim_pending");
    // With the updater's domain this object is complete, so the pending reclaim is what keeps it
    // out. Skipping it counts as success and reports no error.
    EXPECT_TRUE(Apply(updater, R"({"serverTime":12,"data":[
        {"instanceCode":"I1","instanceName":"again","instanceStatus":1}]})")
                    .empty());
    const auto remaining = db_.get()->GetAllObjects<db::Instance>(db::kInstanceTable).value();
    // I2 is still stored, so the check looks for I1 by its code and does not expect an empty
    // table.
    for (const db::Instance& row : remaining) {
        EXPECT_NE(row.instance_code, "I1");
    }
}

}  // namespace
}  // namespace vesta::test
