// Domain sync updaters against the service stand-in and a keyed domain database: every key of a
// server domain object with its accepted forms and its notice, all-or-nothing replies,
// deletions, visible users, and a sync that meets a domain still being created.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>

#include "SyncTestSupport.h"
#include "common/Helpers.h"
#include "core/api/sync/DomainUpdaters.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "tests/support/CapturedLog.h"

namespace vesta::test {
namespace {

const QString kChanges = QStringLiteral("/api/domain/syncChanges");
const QString kList = QStringLiteral("/api/domain/list");

// Gives the expected time stamps as seconds since the epoch. Its arguments are UTC, so a time text
// without a zone has to be read as UTC to match.
std::uint64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<std::uint64_t>(
        QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch());
}

class DomainUpdatersTest : public SyncTest {
protected:
    std::optional<db::Domain> Row(const QString& code) {
        return FirstRow<db::Domain>(db::kDomainTable, "domain_code", code);
    }
    // A read that gives no value counts as no users here.
    std::vector<db::VisibleUser> Users(const QString& code) {
        return db::ReadVisibleUsersByDomain(Db(), code, nullptr)
            .value_or(std::vector<db::VisibleUser>{});
    }
    std::size_t DomainCount() { return RowCount<db::Domain>(db::kDomainTable); }
    // A stored domain with a value of its own in every column the server may leave out.
    void Seed(const QString& code, const QString& public_key = {}) {
        // The values differ from those in Valid() and mostly from the record's defaults, so a
        // check can tell an updated column from a kept one: "Old" becomes "Alpha", status 5
        // becomes 1 and sync_status 1 becomes 2.
        db::Domain row;
        row.domain_code = code.toStdString();
        row.name = "Old";
        row.creator = "c0";
        row.status = 5;
        row.sync_status = 1;
        row.read_status = 1;
        row.payer = 99;
        row.domain_type = 3;
        row.description = "d0";
        // Without an argument the key is the one Valid(code) sends, so the server's object fits
        // the stored row. Tests about creation or collision pass a key of their own, which may
        // then meet a different code.
        row.public_key =
            (public_key.isEmpty() ? QStringLiteral("pk-") + code : public_key).toStdString();
        row.private_key = "k0";
        row.created_at = 11;
        row.updated_at = 22;
        // A fatal assertion leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(db::SaveDomain(Db(), row, nullptr));
    }
    void SeedUsers(const QString& code, const QStringList& ids) {
        std::vector<db::VisibleUser> users;
        for (const QString& id : ids) {
            db::VisibleUser u;
            u.domain_code = code.toStdString();
            u.auth_user_id = id.toStdString();
            u.account = "acc-" + id.toStdString();
            users.push_back(u);
        }
        ASSERT_TRUE(db::SaveVisibleUsers(Db(), users, nullptr));
    }
    // The smallest object the updaters accept. Leaving out one of these four keys gives a notice,
    // while the other keys may be absent.
    static QJsonObject Valid(const QString& code) {
        return QJsonObject{{"domainCode", code},
                           {"domainName", "Alpha"},
                           {"domainPubKey", QStringLiteral("pk-") + code},
                           {"domainStatus", 1}};
    }
    // Keeps the order and the duplicates of the rows read, so a comparison with a list checks both
    // as well.
    static QStringList Ids(const std::vector<db::VisibleUser>& users) {
        QStringList out;
        for (const auto& u : users) {
            out << QString::fromStdString(u.auth_user_id);
        }
        return out;
    }
};

using DomainKeyCase = KeyCase<db::Domain>;

// Each row of the table patches a valid object and is merged over a seeded domain. A row without a
// notice runs its own check on the stored result; a row with one must leave the seeded values in
// place.
TEST_F(DomainUpdatersTest, EveryKeyWithItsAcceptedFormsAndItsNotice) {
    // Columns whose key is missing from the reply must still hold what Seed() stored. Seed() does
    // not set is_archived, so 0 is the record's default there.
    const auto kept = [](const db::Domain& d) {
        EXPECT_EQ(d.private_key, "k0");
        EXPECT_EQ(d.is_archived, 0u);
        EXPECT_EQ(d.description, "d0");
        EXPECT_EQ(d.creator, "c0");
        EXPECT_EQ(d.payer, 99u);
        EXPECT_EQ(d.domain_type, 3u);
        EXPECT_EQ(d.created_at, 11u);
        EXPECT_EQ(d.updated_at, 22u);
        EXPECT_EQ(d.read_status, 1u);
    };
    // clang-format off
    const std::vector<DomainKeyCase> cases = {
        {"required keys only", {}, {}, Notification::kEmptyNotification, nullptr, [&](const db::Domain& d) {
             EXPECT_EQ(d.name, "Alpha");
             EXPECT_EQ(d.status, 1u);
             EXPECT_EQ(d.sync_status, 2u);
             kept(d);
         }},
        {"domainCode absent", {}, {"domainCode"}, Notification::kUpdaterMissingDomainCode, nullptr, {}},
        {"domainCode blank", {{"domainCode", "   "}}, {}, Notification::kUpdaterMissingDomainCode, nullptr, {}},
        {"domainCode null", {{"domainCode", QJsonValue::Null}}, {}, Notification::kUpdaterMissingDomainCode, nullptr, {}},
        {"domainCode number", {{"domainCode", 5}}, {}, Notification::kUpdaterInvalidDomainCode, nullptr, {}},
        {"domainName absent", {}, {"domainName"}, Notification::kUpdaterMissingRequiredField, "domainName", {}},
        {"domainName number", {{"domainName", 3}}, {}, Notification::kUpdaterInvalidFieldValue, "domainName", {}},
        {"domainName trimmed", {{"domainName", "  Beta "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.name, "Beta"); }},
        {"domainPubKey absent", {}, {"domainPubKey"}, Notification::kUpdaterMissingRequiredField, "domainPubKey", {}},
        {"domainPubKey array", {{"domainPubKey", QJsonArray{}}}, {}, Notification::kUpdaterInvalidFieldValue, "domainPubKey", {}},
        {"domainPriKey null empties", {{"domainPriKey", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // Null and absent differ: null replaces the stored "k0" by an empty text, while the
             // first row shows that a missing key keeps it.
             EXPECT_EQ(d.private_key, "");
         }},
        {"domainPriKey as received", {{"domainPriKey", " k1 "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // The private key is stored with its blanks, unlike the name, which is trimmed from "
             // Beta " to "Beta".
             EXPECT_EQ(d.private_key, " k1 ");
         }},
        {"domainPriKey number", {{"domainPriKey", 1}}, {}, Notification::kUpdaterInvalidDomainPriKey, nullptr, {}},
        {"domainStatus absent", {}, {"domainStatus"}, Notification::kUpdaterMissingRequiredField, "domainStatus", {}},
        {"domainStatus null", {{"domainStatus", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidFieldValue, "domainStatus", {}},
        {"domainStatus text", {{"domainStatus", "x"}}, {}, Notification::kUpdaterInvalidFieldValue, "domainStatus", {}},
        {"domainStatus decimal text", {{"domainStatus", " 7 "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // A number sent as text is accepted once its blanks are removed, so " 7 " stores 7,
             // while "x" in the row above is refused.
             EXPECT_EQ(d.status, 7u);
         }},
        {"isArchived 5 stores 1", {{"isArchived", 5}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.is_archived, 1u); }},
        {"isArchived text 0", {{"isArchived", "0"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.is_archived, 0u); }},
        {"isArchived text", {{"isArchived", "yes"}}, {}, Notification::kUpdaterInvalidFieldValue, "isArchived", {}},
        {"isArchived null", {{"isArchived", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidFieldValue, "isArchived", {}},
        {"remarks null empties", {{"remarks", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // As with the private key, null empties the column while a missing key leaves "d0" in
             // place.
             EXPECT_EQ(d.description, "");
         }},
        {"remarks as received", {{"remarks", " r "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.description, " r "); }},
        {"remarks object", {{"remarks", QJsonObject{}}}, {}, Notification::kUpdaterInvalidRemarks, nullptr, {}},
        {"authUserId trimmed", {{"authUserId", " u2 "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.creator, "u2"); }},
        {"authUserId blanks keep", {{"authUserId", "   "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // For the creator a blank text keeps the stored value. It is neither refused nor
             // allowed to empty the column, as null does for "remarks".
             EXPECT_EQ(d.creator, "c0");
         }},
        {"authUserId null keeps", {{"authUserId", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             EXPECT_EQ(d.creator, "c0");
         }},
        {"authUserId number", {{"authUserId", 7}}, {}, Notification::kUpdaterInvalidAuthUserId, nullptr, {}},
        {"payType 0", {{"payType", 0}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.payer, PayerFromPayType(0)); }},
        {"payType decimal text 2", {{"payType", "2"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // The seeded payer is 99, and the expected value comes from PayerFromPayType, the
             // same for the text "2" as for the number. A pay type of 3 is refused with a notice.
             EXPECT_EQ(d.payer, PayerFromPayType(2));
         }},
        {"payType 3 unsupported", {{"payType", 3}}, {}, Notification::kUpdaterInvalidFieldValue, "payType", {}},
        {"payType text", {{"payType", "x"}}, {}, Notification::kUpdaterInvalidFieldValue, "payType", {}},
        {"domainType 4", {{"domainType", 4}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.domain_type, 4u); }},
        {"domainType 0 keeps", {{"domainType", 0}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) { EXPECT_EQ(d.domain_type, 3u); }},
        {"domainType negative keeps", {{"domainType", -2}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // A domain type that is zero, negative or not a number is passed over without a
             // notice and the seeded 3 stays. "domainStatus" and "payType" are stricter: text that
             // is no number is refused there.
             EXPECT_EQ(d.domain_type, 3u);
         }},
        {"domainType text ignored", {{"domainType", "abc"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             EXPECT_EQ(d.domain_type, 3u);
         }},
        {"createTime parsed", {{"createTime", "2024-01-02 03:04:05"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // The text names no zone and is taken as UTC: 03:04:05 is stored as 03:04:05 UTC
             // wherever the test runs.
             EXPECT_EQ(d.created_at, Utc(2024, 1, 2, 3, 4, 5));
         }},
        {"createTime null", {{"createTime", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"createTime garbage", {{"createTime", "yesterday"}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"createTime number", {{"createTime", 1700000000}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"updateTime parsed", {{"updateTime", "2024-05-06T07:08:09Z"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // The ISO form with "T" and "Z" is accepted as well as the form with a blank used for
             // "createTime".
             EXPECT_EQ(d.updated_at, Utc(2024, 5, 6, 7, 8, 9));
         }},
        {"updateTime null", {{"updateTime", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidUpdateTime, nullptr, {}},
        {"updateTime garbage", {{"updateTime", "13/13/13"}}, {}, Notification::kUpdaterInvalidUpdateTime, nullptr, {}},
        {"isDeleted non-numeric is an upsert", {{"isDeleted", "abc"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Domain& d) {
             // "abc" does not count as a deletion flag, so the object is merged like one without
             // the key and the name changes to "Alpha".
             EXPECT_EQ(d.name, "Alpha");
         }},
        {"first failing key is reported", {{"domainName", 1}, {"remarks", 1}}, {"domainStatus"}, Notification::kUpdaterInvalidFieldValue, "domainName", {}},
    };
    // clang-format on

    DomainChangesUpdater updater(Db(), Config(), BaseUrl());
    int index = 0;
    for (const DomainKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new code for each row (D0, D1 and so on) also gives a new public key, "pk-D0",
        // "pk-D1". The key is unique in the table, so rows of earlier cases stay out of the way.
        const QString code = QStringLiteral("D%1").arg(index++);
        Seed(code);
        ASSERT_TRUE(RunKeyCase(&updater, kChanges, c, Valid(code)).finished);
        const auto row = Row(code);
        ASSERT_TRUE(row.has_value());
        // Rows that expect a notice carry an empty check, so the check may be called in this
        // branch only.
        if (c.code == Notification::kEmptyNotification) {
            EXPECT_EQ(row->sync_status, 2u);
            c.check(*row);
        } else {
            // Valid() would have set the name to "Alpha", so "Old" shows that nothing of the
            // refused object was kept.
            EXPECT_EQ(row->name, "Old");  // rolled back
            EXPECT_EQ(row->sync_status, 1u);
        }
    }
}

TEST_F(DomainUpdatersTest, NewDomainGetsRecordDefaults) {
    DomainListUpdater updater(Db(), Config(), BaseUrl());
    // Nothing is stored under "N1" beforehand, so the columns the object leaves out must come from
    // the record's defaults and not from an older row.
    ASSERT_TRUE(SetRecords("domains", QJsonArray{Valid("N1")}));
    const PassResult pass = RunLive(&updater);
    EXPECT_EQ(pass.ErrorCode(), Notification::kEmptyNotification);
    const auto row = Row("N1");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, "Alpha");
    EXPECT_EQ(row->public_key, "pk-N1");
    EXPECT_EQ(row->created_at, 0u);
    EXPECT_EQ(row->updated_at, 0u);
    EXPECT_EQ(row->read_status, 0u);
    EXPECT_EQ(row->sync_status, 2u);
    // Compared with a freshly made record instead of a number, so the test follows a change of the
    // default.
    EXPECT_EQ(row->domain_type, db::Domain{}.domain_type);
}

// A reply that fails anywhere leaves nothing of itself and keeps the last-sync time.
TEST_F(DomainUpdatersTest, BadReplyRollsBackEverythingAndKeepsTheLastSyncTime) {
    // The last-sync time is kept in the user configuration under the endpoint's path with this
    // suffix, which gives each updater a time of its own.
    const QString key = kChanges + QStringLiteral("_last_sync_timestamp");
    struct Case {
        const char* name;
        QJsonValue data;
        Notification::NotificationCode code;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"bad object in the middle", QJsonArray{Valid("A"), Patched(Valid("B"), {}, {"domainName"}), Valid("C")}, Notification::kUpdaterMissingRequiredField},
        {"number in the middle", QJsonArray{Valid("A"), 5, Valid("C")}, Notification::kUpdaterMergeFailed},
        {"data missing", QJsonValue::Undefined, Notification::kUpdaterInvalidDataArray},
        {"data null", QJsonValue::Null, Notification::kUpdaterInvalidDataArray},
        {"data object", QJsonObject{{"domainCode", "A"}}, Notification::kUpdaterInvalidDataArray},
    };
    // clang-format on
    DomainChangesUpdater updater(Db(), Config(), BaseUrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored with the name "Old". The first object of two of the replies would rename it to
        // "Alpha", so a change that was not undone would show.
        Seed("A");
        const PassResult pass = RunReply(&updater, kChanges, c.data);
        EXPECT_EQ(pass.ErrorCode(), c.code);
        // "A" stands before the bad element and "C" after it: the update already made must be
        // undone, and nothing may be added after the failure.
        EXPECT_EQ(Row("A")->name, "Old");
        EXPECT_FALSE(Row("C").has_value());
        // Still empty after a failed reply. Had the time moved on, the service would not send the
        // refused changes again.
        EXPECT_EQ(Config()->GetUserConfig(key), QString());
        // Clears the way for the next case, which seeds the same code and public key, and for the
        // count of 0 at the end.
        ASSERT_TRUE(db::DeleteDomainRecords(Db(), "A", nullptr));
    }
    // The same changes are asked for again, and an empty list commits and moves the time.
    const PassResult empty = RunReply(&updater, kChanges, QJsonArray{});
    EXPECT_EQ(empty.ErrorCode(), Notification::kEmptyNotification);
    EXPECT_EQ(Config()->GetUserConfig(key), QString::number(next_time_ - 1));
    EXPECT_EQ(DomainCount(), 0u);
}

TEST_F(DomainUpdatersTest, DeletionsAndTheLastSyncTimeThroughTheServiceState) {
    // Fixes the service's clock, so the times stored below can be worked out: 1600000000 for the
    // first pass and five seconds more for the second.
    ASSERT_EQ(
        Service()
            .control("POST", "/__control/clock", QJsonObject{{"time", 1600000000}, {"offset", 0}})
            .status,
        200);
    ASSERT_TRUE(SetRecords("domains", QJsonArray{Valid("K1"), Valid("K2")}));
    DomainChangesUpdater updater(Db(), Config(), BaseUrl());
    ASSERT_EQ(RunLive(&updater).ErrorCode(), Notification::kEmptyNotification);
    ASSERT_TRUE(Row("K1").has_value());
    // The users are stored locally after the first pass, since the server's objects name none. K1
    // gets two and K2 one, to show that a deletion takes the users of its own domain only.
    SeedUsers("K1", {"v1", "v2"});
    SeedUsers("K2", {"v3"});

    // Deleted on the server later than the first sync: sent as {"domainCode", "isDeleted": 1}.
    const QJsonObject stamp =
        Service().control("POST", "/__control/clock", QJsonObject{{"offset", 5}}).json().toObject();
    // The base time plus the offset: 1600000000 + 5 = 1600000005. A clock that had not moved would
    // not put the deletion after the first pass.
    ASSERT_EQ(stamp.value("serverTime").toInteger(), 1600000005);
    // The second code was never stored by the client; the pass must still succeed and delete K1.
    ASSERT_EQ(Service()
                  .control("POST", "/__control/records",
                           QJsonObject{{"collection", "domains"},
                                       {"delete", QJsonArray{"K1", "NOT-STORED"}}})
                  .status,
              200);
    ASSERT_EQ(RunLive(&updater).ErrorCode(), Notification::kEmptyNotification);
    const auto payloads = Payloads(kChanges);
    ASSERT_EQ(payloads.size(), 2u);
    // The first request has no earlier time to name and leaves the key out. The second sends the
    // time stored by the first, as text.
    EXPECT_FALSE(payloads[0].contains("lastSyncTime"));
    EXPECT_TRUE(payloads[1].value("lastSyncTime").isString());
    EXPECT_FALSE(Row("K1").has_value());
    EXPECT_TRUE(Users("K1").empty());
    EXPECT_EQ(Ids(Users("K2")), QStringList{"v3"});
    // The time kept for the next request is the one given by the service, not the client's own
    // clock.
    EXPECT_EQ(Config()->GetUserConfig(kChanges + "_last_sync_timestamp"),
              QString::number(stamp.value("serverTime").toInteger()));

    // "isDeleted" as decimal text deletes like the number.
    ASSERT_EQ(RunReply(&updater, kChanges,
                       QJsonArray{QJsonObject{{"domainCode", "K2"}, {"isDeleted", "1"}}})
                  .ErrorCode(),
              0);
    EXPECT_FALSE(Row("K2").has_value());
    EXPECT_TRUE(Users("K2").empty());
}

// Each case starts from a domain with the users v1 and v2. A missing key or null keeps them, a
// valid array replaces them as a whole, and an unusable value refuses the reply and keeps them.
TEST_F(DomainUpdatersTest, VisibleUsersAreReplacedByTheChangesUpdaterOnly) {
    struct Case {
        const char* name;
        QJsonValue users;  // undefined: key absent
        Notification::NotificationCode code;
        QStringList expected;
    };
    const QJsonObject padded{{"authUserId", "  w1 "}, {"authUserName", " Wendy "}};
    // clang-format off
    const std::vector<Case> cases = {
        {"absent keeps", QJsonValue::Undefined, Notification::kEmptyNotification, {"v1", "v2"}},
        {"null keeps", QJsonValue::Null, Notification::kEmptyNotification, {"v1", "v2"}},
        {"empty array removes all", QJsonArray{}, Notification::kEmptyNotification, {}},
        {"replaced in array order, duplicates kept", QJsonArray{QJsonObject{{"authUserId", "x2"}}, QJsonObject{{"authUserId", "x1"}}, QJsonObject{{"authUserId", "x2"}}}, Notification::kEmptyNotification, {"x2", "x1", "x2"}},
        {"trimmed", QJsonArray{padded}, Notification::kEmptyNotification, {"w1"}},
        {"only ASCII padding trimmed", QJsonArray{QJsonObject{{"authUserId", " w1\u3000"}}, QJsonObject{{"authUserId", "w2\uFEFF"}}}, Notification::kEmptyNotification, {"w1\u3000", "w2\uFEFF"}},
        {"not an array", QJsonObject{}, Notification::kUpdaterInvalidFieldValue, {"v1", "v2"}},
        {"element without authUserId", QJsonArray{QJsonObject{{"authUserId", "ok"}}, QJsonObject{{"authUserName", "n"}}}, Notification::kUpdaterInvalidFieldValue, {"v1", "v2"}},
        {"blank authUserId", QJsonArray{QJsonObject{{"authUserId", "  "}}}, Notification::kUpdaterInvalidFieldValue, {"v1", "v2"}},
        {"element not an object", QJsonArray{"v9"}, Notification::kUpdaterInvalidFieldValue, {"v1", "v2"}},
    };
    // clang-format on
    DomainChangesUpdater changes(Db(), Config(), BaseUrl());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("V%1").arg(index++);
        Seed(code);
        SeedUsers(code, {"v1", "v2"});
        QJsonObject object = Valid(code);
        // An undefined value must not be inserted, so that "absent keeps" tests a missing key and
        // "null keeps" tests a JSON null.
        if (!c.users.isUndefined()) {
            object.insert("visibleUsers", c.users);
        }
        const PassResult pass = RunReply(&changes, kChanges, QJsonArray{object});
        EXPECT_EQ(pass.ErrorCode(), c.code);
        // The domain part of the object is valid, yet the name stays "Old": bad users also undo
        // the update of the domain they came with.
        if (c.code == Notification::kUpdaterInvalidFieldValue) {
            EXPECT_EQ(pass.ErrorParam("field"), "visibleUsers");
            EXPECT_EQ(Row(code)->name, "Old");
        }
        EXPECT_EQ(Ids(Users(code)), c.expected);
    }
    // The padded element: name trimmed, account empty without "userDisplayName".
    const auto trimmed = Users("V4");
    // "V4" belongs to the fifth case, "trimmed", because the codes count from 0. A case inserted
    // above it would shift this code.
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].auth_user_name, "Wendy");
    EXPECT_EQ(trimmed[0].account, "");

    // The list updater does not read "visibleUsers" at all, even an unusable value.
    DomainListUpdater list(Db(), Config(), BaseUrl());
    Seed("L1");
    SeedUsers("L1", {"v1"});
    // A text in place of the array would be refused by the changes updater with a notice for
    // "visibleUsers".
    QJsonObject object = Patched(Valid("L1"), {{"visibleUsers", "garbage"}});
    EXPECT_EQ(RunReply(&list, kList, QJsonArray{object}).ErrorCode(),
              Notification::kEmptyNotification);
    EXPECT_EQ(Row("L1")->name, "Alpha");
    EXPECT_EQ(Ids(Users("L1")), QStringList{"v1"});
}

// A deletion for a code that is not stored is no error, and the one stored domain, S1, stays.
TEST_F(DomainUpdatersTest, DeletionOfAnUnknownCodeChangesNothing) {
    Seed("S1");
    DomainListUpdater updater(Db(), Config(), BaseUrl());
    EXPECT_EQ(
        RunReply(&updater, kList, QJsonArray{QJsonObject{{"domainCode", "S2"}, {"isDeleted", 1}}})
            .ErrorCode(),
        0);
    EXPECT_EQ(DomainCount(), 1u);
}

// A domain being created sits under a temporary code with its public key until the creation is
// answered. A sync that already carries the new domain must take that row over: same key, the
// server's code, its visible users kept.
TEST_F(DomainUpdatersTest, SyncDuringCreationAdoptsTheTemporaryRow) {
    // Each pass has its own temporary code, server code and public key, so the two adopted rows
    // can stand side by side until the final count.
    for (const bool with_list : {true, false}) {
        SCOPED_TRACE(with_list ? "list updater" : "changes updater");
        const QString tmp = with_list ? QStringLiteral("TMP_Dlist") : QStringLiteral("TMP_Dchg");
        const QString code = with_list ? QStringLiteral("SRV1") : QStringLiteral("SRV2");
        // This key is the only link between the temporary row and the server's object, since their
        // codes differ.
        const QString key = QStringLiteral("pk-creating-") + code;
        Seed(tmp, key);
        SeedUsers(tmp, {"creator", "friend"});

        // Valid() would send "pk-SRV1"; with that key the object would look like a new domain and
        // the temporary row would stay.
        QJsonObject object = Patched(Valid(code), {{"domainPubKey", key}});
        std::unique_ptr<ApiDataUpdater> updater;
        if (with_list) {
            updater = std::make_unique<DomainListUpdater>(Db(), Config(), BaseUrl());
        } else {
            updater = std::make_unique<DomainChangesUpdater>(Db(), Config(), BaseUrl());
        }
        ASSERT_TRUE(SetRecords("domains", QJsonArray{object}));
        ASSERT_EQ(RunLive(updater.get()).ErrorCode(), Notification::kEmptyNotification);

        // The row changes its code instead of being copied: nothing is left under the temporary
        // code, and read_status and the description, which the server did not send, come along.
        EXPECT_FALSE(Row(tmp).has_value());
        const auto row = Row(code);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->public_key, key.toStdString());
        EXPECT_EQ(row->name, "Alpha");
        EXPECT_EQ(row->sync_status, 2u);
        EXPECT_EQ(row->read_status, 1u);  // local columns of the row carried over
        EXPECT_EQ(row->description, "d0");
        // The object has no "visibleUsers", so these two can only have come from the temporary
        // row.
        EXPECT_EQ(Ids(Users(code)), (QStringList{"creator", "friend"}));
        EXPECT_TRUE(Users(tmp).empty());
    }

    // The changes updater then replaces the adopted users by the server's list.
    DomainChangesUpdater changes(Db(), Config(), BaseUrl());
    const QJsonObject object =
        Patched(Valid("SRV1"), {{"domainPubKey", "pk-creating-SRV1"},
                                {"visibleUsers", QJsonArray{QJsonObject{{"authUserId", "x"}}}}});
    ASSERT_EQ(RunReply(&changes, kChanges, QJsonArray{object}).ErrorCode(),
              Notification::kEmptyNotification);
    EXPECT_EQ(Ids(Users("SRV1")), QStringList{"x"});
    // SRV1 and SRV2, one from each pass; a temporary row left behind would make it more.
    EXPECT_EQ(DomainCount(), 2u);
}

TEST_F(DomainUpdatersTest, AdoptionIsRolledBackWithTheReply) {
    // Shares its public key with the server's object below, so merging that object takes this row
    // over.
    Seed("TMP_Dx", "pk-race");
    SeedUsers("TMP_Dx", {"creator"});
    DomainChangesUpdater updater(Db(), Config(), BaseUrl());
    // The second element is an array instead of an object, so the merge fails after the first
    // element has already adopted the temporary row. The new code and the move of its users must
    // both be undone.
    const PassResult pass =
        RunReply(&updater, kChanges,
                 QJsonArray{Patched(Valid("SRV"), {{"domainPubKey", "pk-race"}}), QJsonArray{}});
    EXPECT_EQ(pass.ErrorCode(), Notification::kUpdaterMergeFailed);
    EXPECT_TRUE(Row("TMP_Dx").has_value());
    EXPECT_FALSE(Row("SRV").has_value());
    EXPECT_EQ(Ids(Users("TMP_Dx")), QStringList{"creator"});
}

// How a domain of another user, in which the user is a visible user, reaches the user with the
// public key of one of the user's own domains.
struct KeyCollisionCase {
    const char* name;
    bool list_updater;       // DomainListUpdater (every domain each time), else the changes one
    bool copy_stored_first;  // the other domain was stored before, under a key of its own
};

// Googletest finds this overload through the type of the row and prints the name instead of the
// raw bytes.
void PrintTo(const KeyCollisionCase& c, std::ostream* os) {
    *os << c.name;
}

// The service's clock and records, and the core log's warnings, for the collision tests.
class DomainCollisionTest : public DomainUpdatersTest {
protected:
    // "time" sets the base and "offset" is added to it. Later calls send the offset alone and so
    // move the clock forward from the same base.
    void SetClock(const QJsonObject& body) {
        ASSERT_EQ(Service().control("POST", "/__control/clock", body).status, 200);
    }
    // The additional keys go beside "collection" and "upsert" in the body, for example "changed",
    // which gives the records a time of change other than the service's current one.
    void Upsert(const QJsonArray& records, const QJsonObject& extra = {}) {
        QJsonObject body{{"collection", "domains"}, {"upsert", records}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            body.insert(it.key(), it.value());
        }
        ASSERT_EQ(Service().control("POST", "/__control/records", body).status, 200);
    }
    void DeleteOnService(const QString& code) {
        ASSERT_EQ(Service()
                      .control("POST", "/__control/records",
                               QJsonObject{{"collection", "domains"}, {"delete", QJsonArray{code}}})
                      .status,
                  200);
    }
    // The log holds one warning, and it names both codes.
    static void ExpectOneWarningNaming(coffrel::test::CapturedLog& log, const QString& a,
                                       const QString& b) {
        const QStringList warnings = Warnings(log);
        // Fatal, because the lines below read the first warning; on failure the warnings are
        // printed.
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings[0].contains(a)) << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(b)) << warnings[0].toStdString();
    }
    // Each warning of the core log as its message followed by its fields as key=value.
    static QStringList Warnings(coffrel::test::CapturedLog& log) {
        // Message and fields are joined into one text, so a search finds a domain code in
        // whichever of the two it was logged.
        QStringList out;
        for (const auto& record : log.Records()) {
            if (record.severity != detail::LogSeverity::kWarning) {
                continue;
            }
            QString text = record.message;
            for (const LogField& field : record.fields) {
                text += QLatin1Char(' ') + field.first + QLatin1Char('=') + field.second.toString();
            }
            out << text;
        }
        return out;
    }
};

// Compares a stored domain before and after a colliding reply by turning its columns into a list
// of texts.
class DomainKeyCollisionTest : public DomainCollisionTest,
                               public ::testing::WithParamInterface<KeyCollisionCase> {
protected:
    // Every column of a domain row but its id.
    static QStringList Columns(const db::Domain& d) {
        // The id is left out because a list pass may write the same record again under a new one.
        // The test compares the id separately for the changes updater.
        return {QString::fromStdString(d.domain_code),
                QString::fromStdString(d.name),
                QString::fromStdString(d.creator),
                QString::number(d.status),
                QString::number(d.sync_status),
                QString::number(d.read_status),
                QString::number(d.payer),
                QString::number(d.is_archived),
                QString::number(d.domain_type),
                QString::fromStdString(d.description),
                QString::fromStdString(d.public_key),
                QString::fromStdString(d.private_key),
                QString::number(d.created_at),
                QString::number(d.updated_at)};
    }
};

// The public key is unique in the domain table, so writing the other domain would delete the
// user's own. It is left out with one warning that names both codes and no key, the rest of the
// reply is merged and committed, and a domain whose creation is pending is still taken over by
// its server record with the same key. Deleting the copy on the server later changes nothing.
TEST_P(DomainKeyCollisionTest, AnotherCodeNeverDisplacesAStoredDomain) {
    const KeyCollisionCase& c = GetParam();
    const QString me = QString::fromLatin1(kUserId);
    const QString own_key = QStringLiteral("04f1a2c3-own-public-key");
    // The key texts are all different, so the search of the log at the end can tell which of them
    // was written out.
    const QString own_private = QStringLiteral("vault:v1:own-wrapped-private-key");
    const QString copy_private = QStringLiteral("vault:v1:copy-wrapped-private-key");
    const QString pending_key = QStringLiteral("04p3nd1ng-public-key");
    // Naming the signed-in user as a visible user is what makes the service send another creator's
    // domain once visibility is set to "members".
    const QJsonArray to_me{QJsonObject{{"authUserId", me}, {"authUserName", "sync"}}};
    const auto domain = [](const char* code, const char* name, const QString& key,
                           const QString& creator, const QJsonArray& users) {
        return QJsonObject{{"domainCode", code},
                           {"domainName", name},
                           {"domainPubKey", key},
                           {"domainStatus", 1},
                           {"authUserId", creator},
                           {"visibleUsers", users},
                           {"createTime", "2024-05-01 10:00:00"}};
    };
    QJsonObject own = domain("D-OWN", "Finance Ledger", own_key, me,
                             QJsonArray{QJsonObject{{"authUserId", "u-friend"}}});
    own.insert("domainPriKey", own_private);
    // Same name and same public key as the user's own domain, but another code, another creator
    // and another private key.
    QJsonObject copy = domain("D-COPY", "Finance Ledger", own_key, "u-other", to_me);
    copy.insert("domainPriKey", copy_private);
    const QJsonObject free_domain =
        domain("D-FREE", "Shared Trials", QStringLiteral("04free-public-key"), "u-other", to_me);
    const QJsonObject created = domain("D-NEW", "Created Here", pending_key, me, {});
    // Neither created by the user nor shown to the user. Its absence at the end proves that the
    // service filters by membership, so the copy really arrives because the user is one of its
    // visible users.
    const QJsonObject hidden =
        domain("D-HIDDEN", "Not Shown", QStringLiteral("04hidden-key"), "u-other", QJsonArray{});

    std::unique_ptr<ApiDataUpdater> updater;
    // Neither updater is given the signed-in user's id here, while DomainOwnKeyTest passes it as a
    // fourth argument.
    if (c.list_updater) {
        updater = std::make_unique<DomainListUpdater>(Db(), Config(), BaseUrl());
    } else {
        updater = std::make_unique<DomainChangesUpdater>(Db(), Config(), BaseUrl());
    }
    ASSERT_EQ(Service()
                  .control("POST", "/__control/visibility", QJsonObject{{"domains", "members"}})
                  .status,
              200);

    // First synchronisation: the user's own domain with its key material.
    SetClock(QJsonObject{{"time", 1600000000}, {"offset", 0}});
    // Dated 10000 seconds before the clock's start (1600000000 - 1599990000), so the second
    // changes request, which asks from the first pass on, does not bring these records again.
    Upsert({own, hidden}, QJsonObject{{"changed", 1599990000}});
    // The key is unique in the table, so an earlier stored copy needs a key of its own. It also
    // lacks a private key, which later shows whether part of the colliding record was written.
    if (c.copy_stored_first) {
        Upsert({Patched(copy, {{"domainPubKey", "04copy-key-of-its-own"}}, {"domainPriKey"})},
               QJsonObject{{"changed", 1599990000}});
    }
    ASSERT_EQ(RunLive(updater.get()).ErrorCode(), 0);
    const auto before = Row("D-OWN");
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->private_key, own_private.toStdString());
    // Confirms the starting point of the case: the copy is stored already or not yet known.
    ASSERT_EQ(Row("D-COPY").has_value(), c.copy_stored_first);
    // Read back instead of written out, because it depends on the updater: the changes updater
    // stores the server's users and the list updater does not read them.
    const QStringList own_users = Ids(Users("D-OWN"));
    // A domain the user is creating meanwhile, under its temporary code.
    Seed(QStringLiteral("TMP_Dpending"), pending_key);
    SeedUsers(QStringLiteral("TMP_Dpending"), {"u-friend"});

    // The next synchronisation brings the other user's domain with the own domain's key.
    SetClock(QJsonObject{{"offset", 5}});
    // The colliding domain stands between two that are fine, so merging has to go on after it has
    // been left out.
    Upsert({free_domain, copy, created});
    // Created after the first pass, so the warnings counted below stem from the collision and what
    // follows.
    coffrel::test::CapturedLog log;
    const PassResult pass = RunLive(updater.get());
    // The pass counts as a plain success. The record left out shows up in the core log alone and
    // not among the notices of the pass.
    EXPECT_TRUE(pass.errors.empty());
    EXPECT_TRUE(pass.warnings.empty());
    const QString path = c.list_updater ? kList : kChanges;
    // The reply is committed although one record was left out, so the time moves to 1600000000 +
    // 5.
    EXPECT_EQ(Config()->GetUserConfig(path + QStringLiteral("_last_sync_timestamp")),
              QStringLiteral("1600000005"));

    const auto after = Row("D-OWN");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(Columns(*after), Columns(*before));
    if (!c.list_updater) {
        EXPECT_EQ(after->id, before->id);  // not even rewritten
    }
    EXPECT_EQ(Ids(Users("D-OWN")), own_users);
    const auto copy_row = Row("D-COPY");
    EXPECT_EQ(copy_row.has_value(), c.copy_stored_first);
    if (copy_row) {
        EXPECT_EQ(copy_row->public_key, "04copy-key-of-its-own");  // the record was not stored
        // The colliding record carried a private key. An empty column shows that none of it
        // reached the stored row.
        EXPECT_EQ(copy_row->private_key, "");
    }
    // Nor were its visible users.
    EXPECT_EQ(Ids(Users("D-COPY")),
              c.copy_stored_first && !c.list_updater ? QStringList{me} : QStringList{});
    const auto free_row = Row("D-FREE");
    ASSERT_TRUE(free_row.has_value());
    EXPECT_EQ(free_row->public_key, "04free-public-key");
    // The users of the shared domain come from the reply's "visibleUsers", which only the changes
    // updater reads.
    EXPECT_EQ(Ids(Users("D-FREE")), c.list_updater ? QStringList{} : QStringList{me});
    EXPECT_FALSE(Row("D-HIDDEN").has_value());
    // The pending creation is replaced by its own server record with the same key.
    EXPECT_FALSE(Row("TMP_Dpending").has_value());
    const auto created_row = Row("D-NEW");
    ASSERT_TRUE(created_row.has_value());
    EXPECT_EQ(created_row->public_key, pending_key.toStdString());
    EXPECT_EQ(created_row->sync_status, 2u);
    // The server's record has an empty user list. The changes updater applies it and removes the
    // friend, while the list updater ignores it and keeps the user taken over from the temporary
    // row.
    EXPECT_EQ(Ids(Users("D-NEW")), c.list_updater ? QStringList{"u-friend"} : QStringList{});

    ExpectOneWarningNaming(log, QStringLiteral("D-COPY"), QStringLiteral("D-OWN"));
    const QString file = QString::fromUtf8(log.FileText());
    // Shows that the warning has reached the file, so the searches below look through real content
    // and do not pass on an empty log.
    EXPECT_TRUE(file.contains(QStringLiteral("D-COPY")));
    for (const QString& secret : {own_key, own_private, copy_private, pending_key}) {
        EXPECT_FALSE(file.contains(secret)) << secret.toStdString();
    }

    // The copy is deleted on the server: the user's domain is still there, as it was.
    SetClock(QJsonObject{{"offset", 10}});
    DeleteOnService(QStringLiteral("D-COPY"));
    EXPECT_TRUE(RunLive(updater.get()).errors.empty());
    const auto last = Row("D-OWN");
    ASSERT_TRUE(last.has_value());
    // Deleting the copy must work by its code. A deletion that went by public key would take the
    // user's own domain, which shares that key with the server's copy.
    EXPECT_EQ(Columns(*last), Columns(*before));
    // (The list updater deletes nothing a list leaves out.)
    EXPECT_EQ(Row("D-COPY").has_value(), c.list_updater && c.copy_stored_first);
    EXPECT_EQ(Warnings(log).size(), 1);  // the one above, no other
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DomainKeyCollisionTest,
    ::testing::Values(KeyCollisionCase{"changes_new_domain", false, false},
                      KeyCollisionCase{"list_new_domain", true, false},
                      KeyCollisionCase{"changes_stored_domain_takes_the_key", false, true},
                      KeyCollisionCase{"list_stored_domain_takes_the_key", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Where another user's domain that carries the public key of one of the user's own domains
// stands against that domain.
enum class CopyOrder {
    kCopyListedFirst,   // both in one reply, the copy before the user's domain
    kOwnListedFirst,    // both in one reply, the user's domain before the copy
    kCopyStoredBefore,  // the copy was stored by an earlier synchronisation
};

struct OwnKeyCase {
    const char* name;
    bool list_updater;
    CopyOrder order;
    bool pending;  // the user's domain is still being created under a temporary code
};

void PrintTo(const OwnKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DomainOwnKeyTest : public DomainCollisionTest,
                         public ::testing::WithParamInterface<OwnKeyCase> {};

// Whatever the order, the domain the signed-in user created is the one stored, with its key
// material; another creator's domain with its key is left out or replaced, with one warning
// naming both codes and no key. A pending creation is taken over by its own server record. The
// user's domain stays when the copy is deleted on the server afterwards.
TEST_P(DomainOwnKeyTest, TheUsersOwnDomainKeepsItsPublicKey) {
    const OwnKeyCase& c = GetParam();
    const QString me = QString::fromLatin1(kUserId);
    const QString own_key = QStringLiteral("04d7145c-own-public-key");
    const QString own_private = QStringLiteral("vault:v1:own-wrapped-private-key");
    const QString copy_private = QStringLiteral("vault:v1:copy-wrapped-private-key");
    const QString tmp = QStringLiteral("TMP_Dpending");
    // Every domain made here carries a private key, so the final check can tell whether the stored
    // one belongs to the user's domain or to the copy.
    const auto domain = [](const char* code, const char* name, const QString& creator,
                           const QString& key, const QString& private_key,
                           const QJsonArray& users) {
        return QJsonObject{{"domainCode", code},    {"domainName", name},
                           {"domainPubKey", key},   {"domainPriKey", private_key},
                           {"domainStatus", 1},     {"authUserId", creator},
                           {"visibleUsers", users}, {"createTime", "2024-05-01 10:00:00"}};
    };
    const QJsonObject own = domain("D-OWN", "Finance Ledger", me, own_key, own_private,
                                   QJsonArray{QJsonObject{{"authUserId", "u-friend"}}});
    const QJsonObject copy = domain("D-COPY", "Bob copy of Finance key", "u-bob", own_key,
                                    copy_private, QJsonArray{QJsonObject{{"authUserId", me}}});

    std::unique_ptr<ApiDataUpdater> updater;
    if (c.list_updater) {
        // The signed-in user's id lets the updater recognise which of two domains with one key the
        // user created, which the order of arrival alone does not tell.
        updater = std::make_unique<DomainListUpdater>(Db(), Config(), BaseUrl(), me);
    } else {
        updater = std::make_unique<DomainChangesUpdater>(Db(), Config(), BaseUrl(), me);
    }
    ASSERT_EQ(Service()
                  .control("POST", "/__control/visibility", QJsonObject{{"domains", "members"}})
                  .status,
              200);
    SetClock(QJsonObject{{"time", 1600000000}, {"offset", 0}});
    // Stands for a creation not yet answered: temporary code, the user's public key, no private
    // key. The private key expected later can therefore only come from the server's record.
    if (c.pending) {
        db::Domain row;
        row.domain_code = tmp.toStdString();
        row.name = "Finance Ledger";
        row.creator = me.toStdString();
        row.sync_status = 1;
        row.read_status = 1;
        row.public_key = own_key.toStdString();
        ASSERT_TRUE(db::SaveDomain(Db(), row, nullptr));
        SeedUsers(tmp, {"u-friend"});
    }
    const QJsonObject changed{{"changed", 1599990000}};
    // With both records in one reply the updater meets the collision within a single pass. In the
    // third order the copy is already stored and has to give way in a later pass.
    switch (c.order) {
        case CopyOrder::kCopyListedFirst:
            Upsert({copy, own}, changed);
            break;
        case CopyOrder::kOwnListedFirst:
            Upsert({own, copy}, changed);
            break;
        case CopyOrder::kCopyStoredBefore:
            Upsert({copy}, changed);
            // Nothing else holds the key yet, so the copy is stored normally; the check below
            // makes sure there is something to displace.
            ASSERT_EQ(RunLive(updater.get()).ErrorCode(), 0);
            ASSERT_TRUE(Row("D-COPY").has_value());
            SetClock(QJsonObject{{"offset", 5}});
            // Sent without a "changed" time and after the clock has moved on by 5, so the second
            // changes request finds it new, while the copy is dated before the first pass.
            Upsert({own});
            break;
    }

    // Created after the preparing pass, so exactly one warning is expected whatever the order.
    coffrel::test::CapturedLog log;
    const PassResult pass = RunLive(updater.get());
    EXPECT_TRUE(pass.errors.empty());
    EXPECT_TRUE(pass.warnings.empty());
    // Run twice, after the colliding pass and again after the copy was deleted on the server,
    // because both must leave the same state.
    const auto check_own = [&] {
        const auto row = Row("D-OWN");
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->name, "Finance Ledger");
        EXPECT_EQ(row->creator, me.toStdString());
        EXPECT_EQ(row->public_key, own_key.toStdString());
        EXPECT_EQ(row->private_key, own_private.toStdString());
        EXPECT_EQ(row->sync_status, 2u);
        // The pending row was seeded with 1 and its local columns are carried over on adoption; a
        // newly stored domain starts at 0.
        EXPECT_EQ(row->read_status, c.pending ? 1u : 0u);
        // The changes updater takes the friend from the server's list in each case. The list
        // updater reads no users, so the friend is there only if a pending row brought the entry
        // along.
        EXPECT_EQ(Ids(Users("D-OWN")),
                  c.list_updater && !c.pending ? QStringList{} : QStringList{"u-friend"});
        EXPECT_FALSE(Row("D-COPY").has_value());
        EXPECT_TRUE(Users("D-COPY").empty());
        EXPECT_FALSE(Row(tmp).has_value());
        EXPECT_TRUE(Users(tmp).empty());
        // Neither the copy nor the temporary row remains beside the user's domain.
        EXPECT_EQ(DomainCount(), 1u);
    };
    check_own();

    // The key was held by the copy, by the user's domain, or by the pending row it took over.
    const QString holder =
        c.pending && c.order == CopyOrder::kCopyListedFirst ? tmp : QStringLiteral("D-OWN");
    // The second code is the one that held or took the key when the copy met it. With a pending
    // creation and the copy listed first, that is still the temporary code; if the user's record
    // comes first, it has already taken the row over and "D-OWN" is named.
    ExpectOneWarningNaming(log, QStringLiteral("D-COPY"), holder);
    const QString file = QString::fromUtf8(log.FileText());
    for (const QString& secret : {own_key, own_private, copy_private}) {
        EXPECT_FALSE(file.contains(secret)) << secret.toStdString();
    }

    // The copy is deleted on the server: nothing changes, nothing more is reported.
    SetClock(QJsonObject{{"offset", 10}});
    DeleteOnService(QStringLiteral("D-COPY"));
    // The client no longer stores the copy, so its deletion finds nothing to remove and must not
    // touch the domain that shares the key.
    EXPECT_EQ(RunLive(updater.get()).ErrorCode(), 0);
    check_own();
    EXPECT_EQ(Warnings(log).size(), 1);
}

// A pending creation is not combined with kCopyStoredBefore: the temporary row would already hold
// the key, so the copy could not be stored by the earlier pass that this order needs.
INSTANTIATE_TEST_SUITE_P(
    Orders, DomainOwnKeyTest,
    ::testing::Values(
        OwnKeyCase{"changes_copy_listed_first", false, CopyOrder::kCopyListedFirst, false},
        OwnKeyCase{"changes_own_listed_first", false, CopyOrder::kOwnListedFirst, false},
        OwnKeyCase{"changes_copy_stored_before", false, CopyOrder::kCopyStoredBefore, false},
        OwnKeyCase{"list_copy_listed_first", true, CopyOrder::kCopyListedFirst, false},
        OwnKeyCase{"list_own_listed_first", true, CopyOrder::kOwnListedFirst, false},
        OwnKeyCase{"list_copy_stored_before", true, CopyOrder::kCopyStoredBefore, false},
        OwnKeyCase{"changes_pending_copy_listed_first", false, CopyOrder::kCopyListedFirst, true},
        OwnKeyCase{"changes_pending_own_listed_first", false, CopyOrder::kOwnListedFirst, true},
        OwnKeyCase{"list_pending_copy_listed_first", true, CopyOrder::kCopyListedFirst, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta::test
