// Instance volume bindings against a real keyed database: phase texts, reads and lists,
// deletes that keep a pending reclaim, quarantine and rename.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "DbTestSupport.h"
#include "core/db/InstanceVolumeBindingFunctions.h"

namespace vesta::db::testing {
namespace {

using Phase = InstanceVolumePhase;

// Checks how the binding between an instance and its volume is saved, looked up, deleted,
// quarantined and renamed. Put and Get go through the functions under test, while AllCodes reads
// the table directly, so a test can take a picture of the rows, make a call that must change
// nothing, and compare. The functions return only a bool and fill an output argument; the tests
// therefore also pin down what happens to that argument on bad input, on a missing row and on a
// failed query.
class BindingFunctionsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db_ = OpenDb("user.db");
        ASSERT_TRUE(CreateDomainDbSchema(*db_));
    }

    // Saves through the checked function, so the phase must be one of the known texts. A row with
    // any other phase has to be inserted with plain SQL.
    void Put(const std::string& code, const std::string& uuid, const std::string& volume,
             const std::string& phase) {
        InstanceVolumeBinding b;
        b.instance_code = code;
        b.prebind_uuid = uuid;
        b.volume_id = volume;
        b.phase = phase;
        ASSERT_TRUE(SaveInstanceVolumeBinding(db_.get(), b));
    }

    // A missing binding is a successful read with an empty result, so the EXPECT_TRUE fails only
    // when the read itself does.
    std::optional<InstanceVolumeBinding> Get(const std::string& code) {
        std::optional<InstanceVolumeBinding> out;
        EXPECT_TRUE(ReadInstanceVolumeBinding(db_.get(), code, &out));
        return out;
    }

    // Turns each row into one text, such as "I1|u-1|v-1|ready", ordered by instance code.
    // Comparing these lists catches added and removed rows as well as changes in the four columns.
    std::vector<std::string> AllCodes() {
        std::vector<std::string> out;
        const auto rows = db_->GetAllObjects<InstanceVolumeBinding>(kInstanceVolumeBindingTable, {},
                                                                    {{"instance_code", false}});
        for (const auto& b : rows.value_or(std::vector<InstanceVolumeBinding>{})) {
            out.push_back(b.instance_code + "|" + b.prebind_uuid + "|" + b.volume_id + "|" +
                          b.phase);
        }
        return out;
    }

    std::unique_ptr<Database> db_;
};

// Goes through the phases in both directions without a database. The texts are what the table
// stores, so changing one would make existing rows unreadable as a phase.
TEST(InstanceVolumePhaseText, RoundTripAndExactParsing) {
    const std::pair<Phase, const char*> table[] = {
        {Phase::kPrebindReady, "prebind_ready"},
        {Phase::kLuksFormatPending, "luks_format_pending"},
        {Phase::kInnerFsPending, "inner_fs_pending"},
        {Phase::kReady, "ready"},
        {Phase::kReclaimPending, "reclaim_pending"},
    };
    for (const auto& [phase, text] : table) {
        EXPECT_EQ(InstanceVolumePhaseToString(phase), text);
        EXPECT_EQ(ParseInstanceVolumePhase(text), phase);
    }
    // Case, surrounding spaces and shortened words are all refused, so a damaged phase is never
    // taken for a known one.
    for (const char* bad : {"Ready", " ready", "ready ", "", "reclaim"}) {
        EXPECT_FALSE(ParseInstanceVolumePhase(bad)) << bad;
    }
    // Values outside the enum give an empty text, which the parser refuses and
    // SaveInstanceVolumeBinding won't store.
    EXPECT_EQ(InstanceVolumePhaseToString(static_cast<Phase>(5)), "");
    EXPECT_EQ(InstanceVolumePhaseToString(static_cast<Phase>(-1)), "");
}

TEST_F(BindingFunctionsTest, SaveRefusesBadRows) {
    InstanceVolumeBinding fresh;
    fresh.instance_code = "I1";  // default phase "prebind_ready"
    EXPECT_TRUE(SaveInstanceVolumeBinding(db_.get(), fresh));
    for (const char* phase : {"", "Ready", "redy"}) {
        InstanceVolumeBinding b;
        b.instance_code = "I2";
        b.phase = phase;
        EXPECT_FALSE(SaveInstanceVolumeBinding(db_.get(), b)) << phase;
    }
    InstanceVolumeBinding no_code;
    EXPECT_FALSE(SaveInstanceVolumeBinding(db_.get(), no_code));
    EXPECT_FALSE(SaveInstanceVolumeBinding(nullptr, fresh));
    // The row for "I1" has an empty UUID and volume id, hence the three bars in a row. None of the
    // refused saves left anything behind.
    EXPECT_EQ(AllCodes(), (std::vector<std::string>{"I1|||prebind_ready"}));
}

TEST_F(BindingFunctionsTest, ReadsAndLists) {
    // Inserted out of order, with "u-1" and "v-1" each used by two instances. The lists can thus
    // show that they return every match, sorted by instance code, and that a plain save doesn't
    // insist on a unique volume id.
    Put("I3", "u-1", "v-1", "ready");
    Put("I1", "u-1", "v-2", "reclaim_pending");
    Put("I2", "u-2", "v-1", "reclaim_pending");

    // Holds a value beforehand, to tell an argument that was left alone from one that was cleared.
    std::optional<InstanceVolumeBinding> out = InstanceVolumeBinding();
    out->instance_code = "keep";
    EXPECT_FALSE(ReadInstanceVolumeBinding(db_.get(), "", &out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->instance_code, "keep");  // argument errors leave out as it was
    EXPECT_FALSE(ReadInstanceVolumeBinding(nullptr, "I1", &out));
    EXPECT_FALSE(ReadInstanceVolumeBinding(db_.get(), "I1", nullptr));
    // An unknown code is a success, and the old value in out must be cleared so it isn't mistaken
    // for the binding.
    EXPECT_TRUE(ReadInstanceVolumeBinding(db_.get(), "unknown", &out));
    EXPECT_FALSE(out);
    ASSERT_TRUE(Get("I3"));
    EXPECT_EQ(Get("I3")->volume_id, "v-1");

    auto codes = [](const std::vector<InstanceVolumeBinding>& list) {
        std::vector<std::string> c;
        for (const auto& b : list) {
            c.push_back(b.instance_code);
        }
        return c;
    };
    // Starts with one stale element; the exact comparisons below show that each call replaces the
    // contents instead of appending to them.
    std::vector<InstanceVolumeBinding> list(1);
    EXPECT_TRUE(ReadInstanceVolumeBindingsByVolumeId(db_.get(), "v-1", &list));
    EXPECT_EQ(codes(list), (std::vector<std::string>{"I2", "I3"}));
    EXPECT_TRUE(ReadInstanceVolumeBindingsByPrebindUuid(db_.get(), "u-1", &list));
    EXPECT_EQ(codes(list), (std::vector<std::string>{"I1", "I3"}));
    EXPECT_TRUE(ListReclaimPendingInstanceVolumeBindings(db_.get(), &list));
    EXPECT_EQ(codes(list), (std::vector<std::string>{"I1", "I2"}));

    // An empty key gives an empty list and succeeds, but a null database or a null output is still
    // refused.
    EXPECT_TRUE(ReadInstanceVolumeBindingsByVolumeId(db_.get(), "", &list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(ReadInstanceVolumeBindingsByVolumeId(nullptr, "", &list));
    EXPECT_FALSE(ReadInstanceVolumeBindingsByPrebindUuid(db_.get(), "", nullptr));
    EXPECT_FALSE(ListReclaimPendingInstanceVolumeBindings(db_.get(), nullptr));

    ASSERT_TRUE(db_->Execute("DROP TABLE instance_volume_binding"));
    // Filled again before the query fails. Unlike an argument error, a failed query must clear
    // both the list and the single result, so old data can't pass for a fresh answer.
    list.resize(2);
    EXPECT_FALSE(ReadInstanceVolumeBindingsByVolumeId(db_.get(), "v-1", &list));
    EXPECT_TRUE(list.empty());
    out = InstanceVolumeBinding();
    EXPECT_FALSE(ReadInstanceVolumeBinding(db_.get(), "I1", &out));
    EXPECT_FALSE(out);
}

TEST_F(BindingFunctionsTest, DeleteUnlessReclaimPending) {
    Put("pending", "", "v-1", "reclaim_pending");
    Put("ready", "", "v-2", "ready");
    // An unknown phase text can only come from outside these functions.
    ASSERT_TRUE(db_->Execute(
        "INSERT INTO instance_volume_binding(instance_code, prebind_uuid, volume_id, phase) "
        "VALUES(?, ?, ?, ?)",
        {"odd", "", "v-3", "Ready"}));
    // The return value alone doesn't say whether the row is gone: a pending reclaim is kept and
    // still counts as success. An unknown phase such as "Ready" gives false and the row stays,
    // because it can't be told whether a reclaim is waiting.
    struct Case {
        const char* code;
        bool result;
        bool row_stays;
    } cases[] = {
        {"pending", true, true},
        {"ready", true, false},
        {"odd", false, true},
        {"absent", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DeleteInstanceVolumeBindingUnlessReclaimPending(db_.get(), c.code), c.result);
        EXPECT_EQ(Get(c.code).has_value(), c.row_stays);
    }
    EXPECT_FALSE(DeleteInstanceVolumeBindingUnlessReclaimPending(db_.get(), ""));
    // Deleting a binding that doesn't exist succeeds, so the call can be repeated; an empty code
    // is an error.
    EXPECT_TRUE(DeleteInstanceVolumeBinding(db_.get(), "absent"));
    EXPECT_FALSE(DeleteInstanceVolumeBinding(db_.get(), ""));
}

TEST_F(BindingFunctionsTest, Quarantine) {
    // No binding yet: a new row in reclaim_pending with a fresh lower-case UUID.
    ASSERT_TRUE(QuarantineInstanceVolumeBindingInTransaction(db_.get(), "I1", "v-1"));
    auto b = Get("I1");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->phase, "reclaim_pending");
    EXPECT_EQ(b->volume_id, "v-1");
    // The pattern is that of a random, version 4 UUID: a 4 opens the third group and 8, 9, a or b
    // the fourth. Upper-case digits or surrounding braces, as QUuid prints by default, would not
    // match.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}$")
                    .match(QString::fromStdString(b->prebind_uuid))
                    .hasMatch())
        << b->prebind_uuid;

    // An existing prebind UUID stays; the volume id is replaced.
    Put("I2", "kept-uuid", "old-volume", "ready");
    ASSERT_TRUE(QuarantineInstanceVolumeBindingInTransaction(db_.get(), "I2", "v-2"));
    EXPECT_EQ(Get("I2")->prebind_uuid, "kept-uuid");
    EXPECT_EQ(Get("I2")->volume_id, "v-2");

    // A volume bound to another instance: false, nothing written.
    const auto before = AllCodes();
    // "v-1" has belonged to "I1" since the first quarantine, so "I3" can't take it over. The
    // comparison also shows that no half-made row for "I3" remains.
    EXPECT_FALSE(QuarantineInstanceVolumeBindingInTransaction(db_.get(), "I3", "v-1"));
    EXPECT_EQ(AllCodes(), before);
    for (auto [code, volume] : {std::pair{"", "v"}, std::pair{"I4", ""}}) {
        EXPECT_FALSE(QuarantineInstanceVolumeBindingInTransaction(db_.get(), code, volume));
    }
    EXPECT_FALSE(QuarantineInstanceVolumeBindingInTransaction(nullptr, "I4", "v"));
}

TEST_F(BindingFunctionsTest, Rename) {
    Put("TMP_I1", "u-1", "v-1", "ready");
    Put("taken", "u-2", "v-2", "ready");

    // The first three renames must leave the table as it is. Only the one onto a code that already
    // has a binding is an error; renaming a code to itself, or one without a binding, succeeds
    // with nothing to do.
    const auto before = AllCodes();
    EXPECT_FALSE(RenameInstanceVolumeBinding(db_.get(), "TMP_I1", "taken"));
    EXPECT_EQ(AllCodes(), before);
    EXPECT_TRUE(RenameInstanceVolumeBinding(db_.get(), "TMP_I1", "TMP_I1"));  // writes nothing
    EXPECT_EQ(AllCodes(), before);
    EXPECT_TRUE(RenameInstanceVolumeBinding(db_.get(), "no-binding", "I9"));
    EXPECT_EQ(AllCodes(), before);

    ASSERT_TRUE(RenameInstanceVolumeBinding(db_.get(), "TMP_I1", "I1"));
    // UUID, volume and phase move to the new code unchanged, and the old code is gone.
    EXPECT_EQ(AllCodes(), (std::vector<std::string>{"I1|u-1|v-1|ready", "taken|u-2|v-2|ready"}));

    // An empty code on either side is refused, also by the variant meant to be called inside a
    // transaction.
    for (auto [from, to] : {std::pair{"", "x"}, std::pair{"x", ""}}) {
        EXPECT_FALSE(RenameInstanceVolumeBindingInTransaction(db_.get(), from, to));
    }
    EXPECT_FALSE(RenameInstanceVolumeBinding(nullptr, "a", "b"));
}

TEST_F(BindingFunctionsTest, RenameWhoseDeleteFailsLeavesNothing) {
    Put("TMP_I1", "u-1", "v-1", "ready");
    // A rename inserts the row under the new code and then deletes the old one. Blocking the
    // delete stops it between the two steps, when both codes would hold the same volume.
    ASSERT_TRUE(
        db_->Execute("CREATE TRIGGER no_delete BEFORE DELETE ON instance_volume_binding "
                     "BEGIN SELECT RAISE(ABORT, 'forbidden by test'); END"));
    const auto before = AllCodes();
    EXPECT_FALSE(RenameInstanceVolumeBinding(db_.get(), "TMP_I1", "I1"));
    EXPECT_EQ(AllCodes(), before);  // the insert under the new code was rolled back
}

}  // namespace
}  // namespace vesta::db::testing
