// Instance sync updaters against the service stand-in and a keyed domain database: every key of
// a server instance object, the rule that skips server updates while the volume is reclaimed,
// and the quarantine of the volume when the server deletes an instance.

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QTime>
#include <functional>
#include <optional>

#include "SyncTestSupport.h"
#include "core/api/sync/InstanceUpdaters.h"
#include "core/db/DomainRecords.h"
#include "core/db/InstanceVolumeBindingFunctions.h"

namespace vesta::test {
namespace {

// The scripted replies in RunKeyCase and RunReply name one of these two paths. The list path also
// begins the setting key that ListUpdaterWorksPerDomain expects for the last sync time, so
// changing it means changing that key text as well.
const QString kChanges = QStringLiteral("/api/instance/syncChanges");
const QString kList = QStringLiteral("/api/instance/list");

// Exposes the list updater's request pieces.
class ListUpdater : public InstanceListUpdater {
public:
    using InstanceListUpdater::BuildRequestPayload;
    using InstanceListUpdater::InstanceListUpdater;
    using InstanceListUpdater::KeyLastSyncTime;
};

// The helpers write rows and bindings straight through Db(), so a test's starting state does not
// depend on the updaters it is about to check.
class InstanceUpdatersTest : public SyncTest {
protected:
    std::optional<db::Instance> Row(const QString& code) {
        return FirstRow<db::Instance>(db::kInstanceTable, "instance_code", code);
    }
    // A missing binding and a failed read are kept apart: the read has to succeed even when no
    // binding is stored, and the absence shows as an empty optional. Callers that expect none can
    // therefore compare has_value() directly.
    std::optional<db::InstanceVolumeBinding> Binding(const QString& code) {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(Db(), code.toStdString(), &binding));
        return binding;
    }
    // A stored instance with a value of its own in every column.
    void Seed(const QString& code, const std::string& volume_id = "vol-0") {
        // The values differ from those in Valid() and, for the numbers, from zero, so a column
        // that was kept can be told from one that was overwritten or reset. A new test value
        // should stay distinct in the same way.
        db::Instance row;
        row.instance_code = code.toStdString();
        row.domain_code = "D-old";
        row.status = 5;
        // The merge tests expect 2 here after a server object has been stored, so a remaining 1
        // shows that the row was not written by the merge.
        row.sync_status = 1;
        row.read_status = 1;
        row.name = "Old";
        row.creator = "c0";
        row.disk_partition = "part0";
        row.created_at = 11;
        row.volumn_id = volume_id;
        row.volumn_size = 33;
        row.auth_file = "auth0";
        row.acl = "acl0";
        row.extra = "extra0";
        row.expire_at = 44;
        // A failed ASSERT in a void helper returns from the helper alone. The calling test goes
        // on, and its own row checks then fail too.
        ASSERT_TRUE(Db()->InsertObject(row, db::kInstanceTable, db::InstanceFieldsWithoutId()));
    }
    // A binding row as stored, also with a phase text the record functions would refuse.
    void SeedBinding(const QString& code, const std::string& volume_id, const std::string& phase) {
        db::InstanceVolumeBinding binding;
        binding.instance_code = code.toStdString();
        binding.volume_id = volume_id;
        binding.phase = phase;
        // This bypasses the record functions so that phases such as "Reclaim_Pending" or an empty
        // text can be stored for the refusal cases.
        ASSERT_TRUE(Db()->InsertOrReplaceObject(binding, db::kInstanceVolumeBindingTable));
    }
    // These four keys are the required ones: the key cases below remove them one at a time and
    // expect a notice for the absent key. Each call builds a new object, so a patch for one case
    // does not reach the next.
    static QJsonObject Valid(const QString& code) {
        return QJsonObject{{"instanceCode", code},
                           {"domainCode", "D1"},
                           {"instanceName", "Inst"},
                           {"instanceStatus", 2}};
    }
};

using InstanceKeyCase = KeyCase<db::Instance>;

// Each case changes the object from Valid() and applies it over a seeded row. A case with the
// empty notification must end in a stored merge and run its check; one with another code must
// leave the stored row as it was.
TEST_F(InstanceUpdatersTest, EveryKeyWithItsAcceptedFormsAndItsNotice) {
    // The expected value is 1714550400 seconds. It is built in UTC, so the "createTime" text
    // "2024-05-01 08:00:00" has to be read as UTC too; reading it in a local zone two hours ahead
    // would give 1714543200.
    const std::uint64_t may_first =
        QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC).toSecsSinceEpoch();
    // clang-format off
    const std::vector<InstanceKeyCase> cases = {
        {"required keys only keep every other column", {}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             EXPECT_EQ(i.domain_code, "D1");
             EXPECT_EQ(i.name, "Inst");
             EXPECT_EQ(i.status, 2u);
             // From here on the object carries no key for the column, so the seeded value must
             // survive. A merge that wrote defaults for absent keys would turn this 1 into 0.
             EXPECT_EQ(i.read_status, 1u);
             EXPECT_EQ(i.creator, "c0");
             EXPECT_EQ(i.disk_partition, "part0");
             EXPECT_EQ(i.created_at, 11u);
             EXPECT_EQ(i.volumn_id, "vol-0");
             EXPECT_EQ(i.volumn_size, 33u);
             EXPECT_EQ(i.auth_file, "auth0");
             EXPECT_EQ(i.acl, "acl0");
             EXPECT_EQ(i.extra, "extra0");
             EXPECT_EQ(i.expire_at, 44u);
         }},
        {"instanceCode absent", {}, {"instanceCode"}, Notification::kUpdaterMissingInstanceCode, nullptr, {}},
        {"instanceCode blank", {{"instanceCode", " "}}, {}, Notification::kUpdaterMissingInstanceCode, nullptr, {}},
        {"instanceCode number", {{"instanceCode", 4}}, {}, Notification::kUpdaterInvalidInstanceCode, nullptr, {}},
        {"domainCode absent", {}, {"domainCode"}, Notification::kUpdaterMissingDomainCode, nullptr, {}},
        {"domainCode number", {{"domainCode", 4}}, {}, Notification::kUpdaterInvalidDomainCode, nullptr, {}},
        {"domainCode trimmed", {{"domainCode", " D2 "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // Padding is removed before the code is stored, so " D2 " and "D2" name the same
             // domain.
             EXPECT_EQ(i.domain_code, "D2");
         }},
        {"instanceName absent", {}, {"instanceName"}, Notification::kUpdaterMissingRequiredField, "instanceName", {}},
        {"instanceName object", {{"instanceName", QJsonObject{}}}, {}, Notification::kUpdaterInvalidFieldValue, "instanceName", {}},
        {"instanceStatus absent", {}, {"instanceStatus"}, Notification::kUpdaterMissingRequiredField, "instanceStatus", {}},
        {"instanceStatus text", {{"instanceStatus", "up"}}, {}, Notification::kUpdaterInvalidFieldValue, "instanceStatus", {}},
        {"instanceStatus decimal text", {{"instanceStatus", "9"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             EXPECT_EQ(i.status, 9u);
         }},
        {"authUserId trimmed", {{"authUserId", " u7 "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) { EXPECT_EQ(i.creator, "u7"); }},
        // Only ASCII padding goes: an id that ends in another blank or an invisible character is
        // another id, and an approval hands the key to the id as stored.
        {"authUserId ending in U+3000 kept", {{"authUserId", QStringLiteral(" u7\u3000")}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) { EXPECT_EQ(i.creator, "u7\u3000"); }},
        {"authUserId ending in U+00A0 kept", {{"authUserId", QStringLiteral("u7\u00A0 ")}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) { EXPECT_EQ(i.creator, "u7\u00A0"); }},
        {"authUserId ending in U+FEFF kept", {{"authUserId", QStringLiteral("u7\uFEFF")}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) { EXPECT_EQ(i.creator, "u7\uFEFF"); }},
        {"authUserId of U+3000 only keeps", {{"authUserId", QStringLiteral("\u3000")}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) { EXPECT_EQ(i.creator, "c0"); }},
        {"authUserId null keeps", {{"authUserId", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             EXPECT_EQ(i.creator, "c0");
         }},
        {"authUserId number", {{"authUserId", 1}}, {}, Notification::kUpdaterInvalidAuthUserId, nullptr, {}},
        {"volumnSize number", {{"volumnSize", 1024}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             EXPECT_EQ(i.volumn_size, 1024u);
         }},
        {"volumnSize 64-bit text", {{"volumnSize", "18446744073709551615"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // This is 2^64 - 1, the largest unsigned 64-bit value. It is sent as text because a
             // JSON number held as a double is exact for every integer just up to 2^53, and a
             // detour through a double would change the stored size.
             EXPECT_EQ(i.volumn_size, 18446744073709551615ull);
         }},
        {"volumnSize null", {{"volumnSize", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidVolumnSize, nullptr, {}},
        {"volumnSize negative", {{"volumnSize", -1}}, {}, Notification::kUpdaterInvalidVolumnSize, nullptr, {}},
        {"expireTime null stores 0", {{"expireTime", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // Null counts as a value for this key and clears the seeded 44. For "authUserId" and
             // "extra" null keeps the column, and for "volumnSize" and "createTime" it is refused,
             // so null handling cannot be shared between the keys.
             EXPECT_EQ(i.expire_at, 0u);
         }},
        {"expireTime millisecond text", {{"expireTime", "1714550400123"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // The milliseconds are stored as sent, without division, while created_at holds
             // seconds. Code that compares the two columns has to convert one of them.
             EXPECT_EQ(i.expire_at, 1714550400123u);
         }},
        {"expireTime negative", {{"expireTime", -5}}, {}, Notification::kUpdaterInvalidFieldValue, "expireTime", {}},
        {"createTime parsed", {{"createTime", "2024-05-01 08:00:00"}}, {}, Notification::kEmptyNotification, nullptr, [&](const db::Instance& i) {
             EXPECT_EQ(i.created_at, may_first);
         }},
        {"createTime null", {{"createTime", QJsonValue::Null}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"createTime unparsable", {{"createTime", "soon"}}, {}, Notification::kUpdaterInvalidCreateTime, nullptr, {}},
        {"extra as received", {{"extra", " {\"a\":1} "}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // The surrounding blanks stay, unlike those of "domainCode" and "authUserId", since
             // this text is kept as the service sent it.
             EXPECT_EQ(i.extra, " {\"a\":1} ");
         }},
        {"extra null keeps", {{"extra", QJsonValue::Null}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             EXPECT_EQ(i.extra, "extra0");
         }},
        {"extra object", {{"extra", QJsonObject{{"a", 1}}}}, {}, Notification::kUpdaterInvalidExtra, nullptr, {}},
        {"isDeleted non-numeric is an upsert", {{"isDeleted", "x"}}, {}, Notification::kEmptyNotification, nullptr, [](const db::Instance& i) {
             // A deletion would have removed the row, so the new name shows that "x" was not taken
             // as a deletion flag.
             EXPECT_EQ(i.name, "Inst");
         }},
    };
    // clang-format on

    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    // The updater and database are shared by all cases, so the counter gives each case a code of
    // its own (I0, I1 and so on) and a row left by one case cannot affect another.
    int index = 0;
    for (const InstanceKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("I%1").arg(index++);
        Seed(code);
        ASSERT_TRUE(RunKeyCase(&updater, kChanges, c, Valid(code)).finished);
        const auto row = Row(code);
        // The row must exist in the refused cases too, because it was seeded before the reply. The
        // assertion also guards the dereferences that follow.
        ASSERT_TRUE(row.has_value());
        if (c.code == Notification::kEmptyNotification) {
            // The change from 1 to 2 proves that the object was merged. Without it, a case whose
            // check expects a kept column, such as "extra null keeps", would also pass if the
            // object had been ignored.
            EXPECT_EQ(row->sync_status, 2u);
            c.check(*row);
        } else {
            // Valid() carries the name "Inst", so "Old" shows that a refused key stops the whole
            // object and not just its own column.
            EXPECT_EQ(row->name, "Old");
            EXPECT_EQ(row->sync_status, 1u);
        }
    }
}

TEST_F(InstanceUpdatersTest, NewInstanceFromTheServiceState) {
    ASSERT_TRUE(SetRecords("instances", QJsonArray{Valid("NEW")}));
    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    ASSERT_EQ(RunLive(&updater).ErrorCode(), Notification::kEmptyNotification);
    const auto row = Row("NEW");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, 2u);
    // There is no earlier row to keep values from, so columns the object does not mention start at
    // 0.
    EXPECT_EQ(row->created_at, 0u);
    EXPECT_EQ(row->read_status, 0u);
    EXPECT_EQ(row->volumn_size, 0u);
    EXPECT_EQ(row->sync_status, 2u);
}

// Only a binding in "reclaim_pending" makes the merge skip the server object; an unknown phase
// text stops every reply that carries the instance.
TEST_F(InstanceUpdatersTest, ServerUpdatesAreSkippedWhileTheVolumeIsReclaimed) {
    struct Case {
        const char* phase;  // nullptr: no binding
        Notification::NotificationCode code;
        // False covers both a skipped object and a refused reply; the expected code and the second
        // instance tell the two apart.
        bool overwritten;
        const char* shown;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {nullptr, Notification::kEmptyNotification, true, nullptr},
        {"prebind_ready", Notification::kEmptyNotification, true, nullptr},
        {"luks_format_pending", Notification::kEmptyNotification, true, nullptr},
        {"inner_fs_pending", Notification::kEmptyNotification, true, nullptr},
        {"ready", Notification::kEmptyNotification, true, nullptr},
        {"reclaim_pending", Notification::kEmptyNotification, false, nullptr},
        {"Reclaim_Pending", Notification::kInvalidInstanceVolumePhase, false, "Reclaim_Pending"},
        {"", Notification::kInvalidInstanceVolumePhase, false, "(empty)"},
    };
    // clang-format on
    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase == nullptr ? "no binding" : c.phase);
        const QString code = QStringLiteral("R%1").arg(index++);
        Seed(code);
        if (c.phase != nullptr) {
            SeedBinding(code, "vol-0", c.phase);
        }
        // A second instance in the same reply shows whether the reply went on or was dropped.
        const PassResult pass = RunReply(
            &updater, kChanges,
            QJsonArray{Patched(Valid(code), {{"instanceStatus", 7}}), Valid(code + "-other")});
        EXPECT_EQ(pass.ErrorCode(), c.code);
        if (c.shown != nullptr) {
            // The notice repeats the stored phase with its letter case unchanged. An empty phase
            // appears as "(empty)", so the message still shows something in that place.
            EXPECT_EQ(pass.ErrorParam("phase"), QString::fromLatin1(c.shown));
        }
        const auto row = Row(code);
        ASSERT_TRUE(row.has_value());
        // The seeded row has status 5 and the server object 7. With "ready" the row ends at 7 and
        // sync status 2; with "reclaim_pending" it stays at 5 and 1 although the pass reports no
        // error.
        EXPECT_EQ(row->status, c.overwritten ? 7u : 5u);
        EXPECT_EQ(row->sync_status, c.overwritten ? 2u : 1u);
        // A skip ends with its own instance: R5 is in "reclaim_pending" and R5-other is still
        // stored. An unknown phase drops the whole reply, so R6-other is missing.
        EXPECT_EQ(Row(code + "-other").has_value(), c.code == Notification::kEmptyNotification);
    }
}

// A server deletion hands the instance's volume to the reclaim pass before the row goes.
TEST_F(InstanceUpdatersTest, DeletionQuarantinesTheVolume) {
    struct Case {
        const char* name;
        bool row;
        // This is used when a row is seeded. A case without a row leaves it empty.
        std::string row_volume;
        std::optional<std::pair<std::string, std::string>> binding;  // volume, phase
        Notification::NotificationCode code;
        // Also true for the case that starts without a row, since the check after the pass looks
        // at absence and not at who removed it.
        bool row_gone;
        std::optional<std::pair<std::string, std::string>> binding_after;
    };
    using B = std::pair<std::string, std::string>;
    // clang-format off
    const std::vector<Case> cases = {
        {"no row: binding untouched", false, "", B{"vol-9", "ready"}, Notification::kEmptyNotification, true, B{"vol-9", "ready"}},
        {"same volume with blanks", true, "vol-1", B{" vol-1 ", "ready"}, Notification::kEmptyNotification, true, B{"vol-1", "reclaim_pending"}},
        {"row names the volume, no binding", true, "vol-2", std::nullopt, Notification::kEmptyNotification, true, B{"vol-2", "reclaim_pending"}},
        {"binding names the volume", true, "", B{"vol-3", "inner_fs_pending"}, Notification::kEmptyNotification, true, B{"vol-3", "reclaim_pending"}},
        {"no volume anywhere", true, "", std::nullopt, Notification::kEmptyNotification, true, std::nullopt},
        {"binding without a volume is dropped", true, "", B{"", "prebind_ready"}, Notification::kEmptyNotification, true, std::nullopt},
        {"different volumes", true, " vol-4 ", B{"vol-5", "ready"}, Notification::kDeleteInstanceQuarantineFailed, false, B{"vol-5", "ready"}},
    };
    // clang-format on
    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("Q%1").arg(index++);
        if (c.row) {
            Seed(code, c.row_volume);
        }
        if (c.binding) {
            SeedBinding(code, c.binding->first, c.binding->second);
        }
        // An upsert before the deletion is rolled back with it when the deletion fails.
        const PassResult pass =
            RunReply(&updater, kChanges,
                     QJsonArray{Valid(code + "-before"),
                                QJsonObject{{"instanceCode", code}, {"isDeleted", 1}}});
        // Volume names are compared after trimming: "vol-1" and " vol-1 " agree, and the binding
        // is rewritten as "vol-1". If just one side names a volume, that one is quarantined. Two
        // different names make the deletion fail, as neither can be chosen over the other.
        EXPECT_EQ(pass.ErrorCode(), c.code);
        if (c.code == Notification::kDeleteInstanceQuarantineFailed) {
            // The notice names the row's volume, without its blanks, and not the "vol-5" of the
            // binding.
            EXPECT_EQ(pass.ErrorParam("volume_id"), "vol-4");
        }
        EXPECT_EQ(Row(code + "-before").has_value(), c.code == Notification::kEmptyNotification);
        // In the case with two different volumes the row has to stay, because a removed row would
        // leave no record that the instance pointed at "vol-4".
        EXPECT_EQ(!Row(code).has_value(), c.row_gone);
        const auto binding = Binding(code);
        // The presence of both must match before the block below reads them; if they differed,
        // c.binding_after could be empty there.
        ASSERT_EQ(binding.has_value(), c.binding_after.has_value());
        if (binding) {
            EXPECT_EQ(binding->volume_id, c.binding_after->first);
            EXPECT_EQ(binding->phase, c.binding_after->second);
        }
    }
}

// After the deletion the binding is all that is left of the instance. The later update has to be
// judged by that binding, since there is no row to look at; a rule that required a row would
// create the instance again.
TEST_F(InstanceUpdatersTest, QuarantinedInstanceIsNotRecreatedByALaterUpdate) {
    Seed("G1", "vol-g");
    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    // The flag is sent as the text "1" here and as the number 1 in the test above; both have to
    // count as a deletion.
    ASSERT_EQ(RunReply(&updater, kChanges,
                       QJsonArray{QJsonObject{{"instanceCode", "G1"}, {"isDeleted", "1"}}})
                  .ErrorCode(),
              0);
    ASSERT_FALSE(Row("G1").has_value());
    // The skipped update still reports success, so one instance under reclaim does not make the
    // pass fail.
    ASSERT_EQ(RunReply(&updater, kChanges, QJsonArray{Valid("G1")}).ErrorCode(),
              Notification::kEmptyNotification);
    EXPECT_FALSE(Row("G1").has_value());
    EXPECT_EQ(Binding("G1")->phase, "reclaim_pending");
}

TEST_F(InstanceUpdatersTest, FreeFunctionsRefuseMissingArguments) {
    Notification out;
    // Starts as true so that the check after the first call proves the function cleared it, even
    // though the call failed. A caller that reads the flag after a failure is then not told to
    // ignore the update.
    bool ignore = true;
    EXPECT_FALSE(ShouldIgnoreRemoteInstanceUpsert(nullptr, "X", &ignore, &out));
    EXPECT_FALSE(ignore);
    EXPECT_EQ(out.Code(), Notification::kUpdaterDeleteInstanceFailed);
    EXPECT_FALSE(ShouldIgnoreRemoteInstanceUpsert(Db(), "", &ignore, &out));
    EXPECT_FALSE(ShouldIgnoreRemoteInstanceUpsert(Db(), "X", nullptr, &out));
    // Cleared so that the code checked below must come from the delete call and not from the
    // refusals above, which use the same code.
    out = Notification();
    EXPECT_FALSE(DeleteRemoteInstanceWithVolumeQuarantine(Db(), "", &out));
    EXPECT_EQ(out.Code(), Notification::kUpdaterDeleteInstanceFailed);
    // The notification pointer may be null: the refusal then shows in the return value alone.
    EXPECT_FALSE(DeleteRemoteInstanceWithVolumeQuarantine(nullptr, "X", nullptr));
}

TEST_F(InstanceUpdatersTest, ListUpdaterWorksPerDomain) {
    ListUpdater padded(Db(), Config(), BaseUrl(), QStringLiteral("  DL  "));
    // The domain is part of the key, so each domain keeps its own last sync time. The padding is
    // already gone, otherwise "  DL  " and "DL" would be tracked separately.
    EXPECT_EQ(padded.KeyLastSyncTime(), "/api/instance/list_DL_last_sync_timestamp");
    // An invalid QDateTime stands for no earlier sync, and the payload then holds no time key at
    // all.
    EXPECT_EQ(padded.BuildRequestPayload(QDateTime()),
              (QJsonObject{{"pageSize", -1}, {"domainCode", "DL"}}));

    ASSERT_TRUE(
        SetRecords("instances", QJsonArray{Patched(Valid("L1"), {}, {"domainCode"}),
                                           Patched(Valid("L2"), {{"domainCode", "DL"}}),
                                           Patched(Valid("OTHER"), {{"domainCode", "DX"}})}));
    ASSERT_EQ(RunLive(&padded).ErrorCode(), Notification::kEmptyNotification);
    const auto payloads = Payloads(kList);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].value("domainCode").toString(), "DL");
    // The stand-in filters on "domainCode": an object without it is left out of its list, so
    // the object that relies on the updater's domain is sent as a scripted reply.
    EXPECT_TRUE(Row("L2").has_value());
    EXPECT_FALSE(Row("OTHER").has_value());
    // A null QString compares equal to an empty one, so this requires some text to have been
    // stored after the successful pass.
    EXPECT_NE(Config()->GetUserConfig("/api/instance/list_DL_last_sync_timestamp"), QString());

    ASSERT_EQ(
        RunReply(&padded, kList, QJsonArray{Patched(Valid("L1"), {}, {"domainCode"})}).ErrorCode(),
        0);
    // The object names no domain, so the updater's own, already trimmed, is stored with the row.
    EXPECT_EQ(Row("L1")->domain_code, "DL");
    // An object's own blank "domainCode" is refused rather than replaced.
    EXPECT_EQ(RunReply(&padded, kList, QJsonArray{Patched(Valid("L3"), {{"domainCode", " "}})})
                  .ErrorCode(),
              250);

    // Without a domain of its own the updater has nothing to lend to an object that lacks
    // "domainCode". The reply gets the same error code as the blank value above, and no row is
    // stored.
    ListUpdater empty(Db(), Config(), BaseUrl(), QString());
    EXPECT_EQ(empty.BuildRequestPayload(QDateTime()),
              (QJsonObject{{"pageSize", -1}, {"domainCode", ""}}));
    EXPECT_EQ(
        RunReply(&empty, kList, QJsonArray{Patched(Valid("L4"), {}, {"domainCode"})}).ErrorCode(),
        250);
    EXPECT_FALSE(Row("L4").has_value());
}

// A service "extra" replaces the local text, but the kernel whitelist domain and the forwarded
// key that only this client writes are carried over from it, each as stored.
TEST_F(InstanceUpdatersTest, ServiceExtraKeepsTheTwoLocalMembers) {
    struct Case {
        const char* code;
        std::string local;
        QJsonValue remote;               // undefined: the record has no "extra"
        std::string stored_text;         // expected exactly, when not empty
        QJsonObject stored_object = {};  // else the stored text read as an object
    };
    // Holds the two members that must be carried over and "note", which must not be: X1 and X4
    // show it replaced or dropped.
    const std::string both = R"({"forwarded_skey":"sk-1","keelson_domain_id":7,"note":"old"})";
    // clang-format off
    const std::vector<Case> cases = {
        {"X1", both, R"({"note":"new","tag":1,"keelson_domain_id":99})", {},
         QJsonObject{{"note", "new"}, {"tag", 1}, {"keelson_domain_id", 7}, {"forwarded_skey", "sk-1"}}},
        {"X2", R"({"keelson_domain_id":"12"})", "{}", {}, QJsonObject{{"keelson_domain_id", "12"}}},
        {"X3", R"({"forwarded_skey":null,"other":1})", R"({"other":2})", {},
         QJsonObject{{"forwarded_skey", QJsonValue::Null}, {"other", 2}}},
        {"X4", both, "", {}, QJsonObject{{"keelson_domain_id", 7}, {"forwarded_skey", "sk-1"}}},
        {"X5", both, QJsonValue::Undefined, both},
        {"X6", both, QJsonValue::Null, both},
        {"X7", R"({"note":"old"})", R"( {"note": "new"} )", R"( {"note": "new"} )"},
        {"X8", "not json", R"({"keelson_domain_id":3})", R"({"keelson_domain_id":3})"},
    };
    // clang-format on
    QJsonArray records;
    // In X1 the service sends 99 for "keelson_domain_id", but the local 7 wins, "note" becomes
    // "new" and "tag" is added. X2 keeps the text "12" rather than a number, and X3 keeps an
    // explicit null. In X8 the local text is not JSON, so there is nothing to carry over and the
    // service's 3 stands.
    for (const Case& c : cases) {
        db::Instance row;
        row.instance_code = c.code;
        row.domain_code = "D1";
        row.name = "Old";
        row.extra = c.local;
        ASSERT_TRUE(Db()->InsertObject(row, db::kInstanceTable, db::InstanceFieldsWithoutId()));
        QJsonObject record = Valid(QString::fromLatin1(c.code));
        // Leaving the key out (X5) and sending an explicit null (X6) are two different objects,
        // and both must keep the local text.
        if (!c.remote.isUndefined()) {
            record.insert("extra", c.remote);
        }
        records.append(record);
    }
    // All records are added in one control request, so the single pass below merges the eight rows
    // together and a value carried over for one row must not reach the next.
    ASSERT_EQ(Service()
                  .control("POST", QStringLiteral("/__control/records"),
                           QJsonObject{{"collection", "instances"}, {"upsert", records}})
                  .status,
              200);
    InstanceChangesUpdater updater(Db(), Config(), BaseUrl());
    ASSERT_EQ(RunLive(&updater).ErrorCode(), Notification::kEmptyNotification);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto row = Row(QString::fromLatin1(c.code));
        ASSERT_TRUE(row.has_value());
        // The new name proves that the row was merged. X5 and X6 expect an unchanged "extra" and
        // would otherwise also pass if their objects had been skipped.
        EXPECT_EQ(row->name, "Inst");
        if (!c.stored_text.empty()) {
            // With no local member to carry over, the text has to match byte for byte, as with the
            // blanks in X7. Parsing and writing it again would lose them.
            EXPECT_EQ(row->extra, c.stored_text);
        } else {
            // A merged text is written anew, so its spacing and member order are not part of the
            // rule. Comparing parsed objects still checks the type of each value, such as 7
            // against "12".
            const QJsonDocument stored =
                QJsonDocument::fromJson(QByteArray::fromStdString(row->extra));
            ASSERT_TRUE(stored.isObject()) << row->extra;
            EXPECT_EQ(stored.object(), c.stored_object) << row->extra;
        }
    }
}

}  // namespace
}  // namespace vesta::test
