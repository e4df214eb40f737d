// The volume preparation of instance start and recovery over an encrypted temporary database:
// which stored phases and volume ids a start and a recovery accept, the first-start reservation
// (its UUID, its tries, nothing left of a failed one), the phases the provisioner may record, the
// volume-id look-up, the mount request and the two roll-backs against the storage fakes.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/DomainDb.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/InstanceVolume.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

using storage::InstanceStoragePhase;

// The seeding helpers and Binding() spell the same code as the plain literal "I1", so changing
// this value alone would make the tests prepare one instance and read back another.
const QString kCode = QStringLiteral("I1");
// Both ends are anchored and the letters stop at f in lower case, so an id in braces, with
// upper-case digits or with blanks around it does not match.
const QRegularExpression kLowercaseUuid(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// A binding row as a case gives it.
struct BindingSeed {
    // Text rather than the enum, so that a case can also store phases that do not parse, such as
    // "Ready", "bogus" or the empty string.
    std::string phase;
    std::string volume_id;
    // Seeds with two values get this identity. A case about a missing one has to override it, as
    // the " " in the preparation table does.
    std::string prebind_uuid = "pb-1";
};

// Tests write their starting rows with the Seed helpers, call the function under test, then read
// the stored rows back through Binding() and RowVolume(), so a result that was returned but never
// written is noticed. Table tests that call Reset() get an empty database for each case.
class InstanceVolume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // dir_ lives as long as the test, so each set-up needs a path of its own: the framework's
        // call uses u1, the first Reset() u2, and so on. With a fixed path a later case would open
        // the file that still holds the earlier case's rows.
        ++setups_;
        domain_db_ = std::make_unique<db::DomainDb>(
            dir_.filePath(QStringLiteral("u%1/domain.db").arg(setups_)),
            QStringLiteral("volume-key"));
        // A failed assertion leaves this function only. The framework then skips the test body,
        // but a table loop that came here through Reset() goes on with its case.
        ASSERT_TRUE(domain_db_->Initialize());
        db_ = domain_db_->Database();
    }
    // Runs the next case on a database of its own.
    void Reset() {
        // Closes the old database before the next one opens. From here until SetUp() assigns it
        // again, db_ points at a destroyed object, and a pointer a test copied earlier stays
        // invalid.
        domain_db_.reset();
        SetUp();
    }

    // The volume id is stored exactly as given, blanks included, because several cases depend on
    // untrimmed ids in the row.
    void SeedInstance(const std::string& code, const std::string& volume_id) {
        db::Instance row;
        row.instance_code = code;
        row.domain_code = "D1";
        row.status = 1;
        // The blanks around the path are deliberate: the mount request test expects "/dev/sdb1"
        // from this value.
        row.disk_partition = " /dev/sdb1 ";
        row.volumn_id = volume_id;
        // 1073741824 is 1024 * 1024 * 1024 bytes, or 1 GiB. The mount request test repeats the
        // figure, so both have to change together.
        row.volumn_size = 1073741824;
        ASSERT_TRUE(SaveInstance(db_, row, nullptr));
    }
    void SeedBinding(const std::string& code, const BindingSeed& seed) {
        db::InstanceVolumeBinding binding;
        binding.instance_code = code;
        binding.prebind_uuid = seed.prebind_uuid;
        binding.volume_id = seed.volume_id;
        binding.phase = seed.phase;
        // Phases that parse take the normal save. The others go in by plain SQL below, which skips
        // the check of the save function but still produces a row that the read function returns.
        if (db::ParseInstanceVolumePhase(seed.phase)) {
            ASSERT_TRUE(db::SaveInstanceVolumeBinding(db_, binding));
            return;
        }
        // A phase text the record functions refuse to write, as an older or damaged file has it.
        ASSERT_TRUE(db_->Execute(
            "INSERT INTO instance_volume_binding (instance_code, prebind_uuid, volume_id, phase) "
            "VALUES (?, ?, ?, ?)",
            {code, seed.prebind_uuid, seed.volume_id, seed.phase}));
    }
    // Reads afresh on each call. A missing row is a successful read with an empty result, while a
    // failed read fails the test, so callers can take an empty result as "no binding" but must
    // assert it is filled before dereferencing. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    std::optional<db::InstanceVolumeBinding> Binding(const std::string& code = "I1") {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(db_, code, &binding));
        return binding;
    }
    // Returns the stored text untrimmed. The "(no row)" answer keeps a vanished row apart from a
    // row whose volume id is empty, which many tests expect.
    std::string RowVolume(const QString& code = kCode) {
        const auto row = ReadInstanceByCode(db_, code, nullptr);
        EXPECT_TRUE(row);
        return row ? row->volumn_id : std::string("(no row)");
    }
    // Arms a trigger that makes a write to one table fail while reads still work. `what` is both
    // part of the trigger's name and the SQL event, so it must be a word such as INSERT. ABORT
    // undoes the refused statement but leaves an open transaction open, so earlier writes in it
    // vanish only if the caller rolls back.
    void Refuse(const char* what, const char* table) {
        ASSERT_TRUE(db_->Execute(std::string("CREATE TRIGGER refuse_") + what + "_" + table +
                                 " BEFORE " + what + " ON " + table +
                                 " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }

    // Declared before domain_db_ and therefore destroyed after it: the database file is closed
    // before its directory is removed.
    QTemporaryDir dir_;
    int setups_ = 0;
    std::unique_ptr<db::DomainDb> domain_db_;
    // Borrowed from domain_db_, valid until the next Reset().
    db::Database* db_ = nullptr;
};

// The one acceptance that writes, prebind_ready with both ids empty and a pre-bind identity
// present, has tests of its own, since every case here must leave the rows as seeded.
TEST_F(InstanceVolume, PreparationAcceptsTheMountablePhasesOnly) {
    struct Case {
        const char* name;
        std::optional<BindingSeed> binding;
        std::string row_volume;
        bool allow_first_bind;
        Notification::NotificationCode code;  // kEmptyNotification: accepted
        QString phase_param;                  // of a refusal with 323
        // The phase expected of an accepted case. The default is the answer for an instance
        // without a binding, and refusals do not look at it.
        InstanceStoragePhase phase = InstanceStoragePhase::kRecordedVolumeOnly;
    };
    // An accepted call must also leave the notice empty, so the one value serves as the expected
    // code and as the mark of acceptance.
    const auto ok = Notification::kEmptyNotification;
    const auto invalid = Notification::kInvalidInstanceVolumePhase;
    // Ids are compared after trimming but with case: " vol-1" and "vol-1 " agree, "VOL-1" and
    // "vol-1" do not. With allow_first_bind false, as in a recovery, ready and a recorded volume
    // without binding still pass, while inner_fs_pending and prebind_ready are refused.
    const std::vector<Case> cases = {
        {"no binding, recorded volume", std::nullopt, " vol-1 ", true, ok, {}},
        {"no binding, recorded volume, recovery", std::nullopt, "vol-1", false, ok, {}},
        {"no binding, no volume",
         std::nullopt,
         "  ",
         true,
         Notification::kStorageVolumeIdEmpty,
         {}},
        {"luks_format_pending",
         BindingSeed{"luks_format_pending", "vol-1"},
         "vol-1",
         true,
         ok,
         {},
         InstanceStoragePhase::kLuksFormatPending},
        {"inner_fs_pending, ids trimmed",
         BindingSeed{"inner_fs_pending", " vol-1"},
         "vol-1 ",
         true,
         ok,
         {},
         InstanceStoragePhase::kInnerFsPending},
        {"ready",
         BindingSeed{"ready", "vol-1"},
         "vol-1",
         true,
         ok,
         {},
         InstanceStoragePhase::kReady},
        {"ready, recovery",
         BindingSeed{"ready", "vol-1"},
         "vol-1",
         false,
         ok,
         {},
         InstanceStoragePhase::kReady},
        {"inner_fs_pending, recovery", BindingSeed{"inner_fs_pending", "vol-1"}, "vol-1", false,
         invalid, QStringLiteral("inner_fs_pending")},
        {"ids differ", BindingSeed{"ready", "vol-1"}, "vol-2", true, invalid,
         QStringLiteral("ready")},
        {"ids differ in case", BindingSeed{"ready", "VOL-1"}, "vol-1", true, invalid,
         QStringLiteral("ready")},
        {"binding without id", BindingSeed{"ready", " "}, "vol-1", true, invalid,
         QStringLiteral("ready")},
        {"reclaim_pending", BindingSeed{"reclaim_pending", "vol-1"}, "vol-1", true, invalid,
         QStringLiteral("reclaim_pending")},
        {"empty phase", BindingSeed{"", "vol-1"}, "vol-1", true, invalid,
         QStringLiteral("(empty)")},
        {"unknown phase", BindingSeed{"Ready", "vol-1"}, "vol-1", true, invalid,
         QStringLiteral("Ready")},
        {"prebind_ready without pre-bind identity", BindingSeed{"prebind_ready", "", " "}, "", true,
         invalid, QStringLiteral("prebind_ready")},
        {"prebind_ready, recovery", BindingSeed{"prebind_ready", ""}, "", false, invalid,
         QStringLiteral("prebind_ready")},
        {"prebind_ready with a recorded volume", BindingSeed{"prebind_ready", ""}, "vol-1", true,
         invalid, QStringLiteral("prebind_ready")},
        {"prebind_ready with a bound volume", BindingSeed{"prebind_ready", "vol-1"}, "", true,
         invalid, QStringLiteral("prebind_ready")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in the first round too only for uniformity: it replaces the still empty database
        // from the framework's SetUp().
        Reset();
        SeedInstance("I1", c.row_volume);
        if (c.binding) {
            SeedBinding("I1", *c.binding);
        }
        PreparedInstanceVolume prepared;
        Notification notice;
        const bool accepted =
            PrepareInstanceVolumeForMount(db_, kCode, c.allow_first_bind, &prepared, &notice);
        EXPECT_EQ(accepted, c.code == ok);
        EXPECT_EQ(notice.Code(), c.code) << notice.DefaultText().toStdString();
        if (c.code == invalid) {
            // The parameter carries the stored phase even when that phase is valid and the ids
            // were the reason, as in "ids differ" with "ready". An empty phase appears as
            // "(empty)".
            EXPECT_EQ(notice.Params().value(QStringLiteral("phase")).toString(), c.phase_param);
        }
        if (accepted) {
            EXPECT_EQ(prepared.phase, c.phase);
            EXPECT_EQ(prepared.instance.instance_code, "I1");
            EXPECT_EQ(prepared.binding.has_value(), c.binding.has_value());
        }
        // A refusal or a plain acceptance writes nothing.
        EXPECT_EQ(RowVolume(), c.row_volume);
        // The id check of the row above compares untrimmed text, so trimming done for the
        // comparison must not find its way into storage.
        if (c.binding) {
            ASSERT_TRUE(Binding());
            EXPECT_EQ(Binding()->phase, c.binding->phase);
        }
    }
}

// The steps build on each other: first no instance row, then no database, then a row but no place
// for the result, and last a row whose binding cannot be read.
TEST_F(InstanceVolume, PreparationFailsOnMissingRowsAndDatabase) {
    PreparedInstanceVolume prepared;
    Notification notice;
    EXPECT_FALSE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice));
    EXPECT_EQ(notice.Code(), Notification::kInstanceNotFound);
    EXPECT_FALSE(PrepareInstanceVolumeForMount(nullptr, kCode, true, &prepared, &notice));
    EXPECT_EQ(notice.Code(), Notification::kDbNotInitialized);
    // With the row present, the next refusal can come only from the missing result pointer and not
    // from an unknown instance.
    SeedInstance("I1", "vol-1");
    EXPECT_FALSE(PrepareInstanceVolumeForMount(db_, kCode, true, nullptr, &notice));
    EXPECT_EQ(notice.Code(), Notification::kDbNotInitialized);
    // An absent binding row is acceptable for a recorded volume, so a failed read must be told
    // apart from it; otherwise this instance with "vol-1" would be accepted. Dropping the table
    // spoils the database, which is why it comes last.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance_volume_binding"));
    EXPECT_FALSE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice));
    EXPECT_EQ(notice.Code(), Notification::kLoadInstanceVolumeBindingFailed);
}

TEST_F(InstanceVolume, FirstStartReservesOneLowercaseUuidForRowAndBinding) {
    SeedInstance("I1", "");
    // prebind_ready, both volume ids empty and the default "pb-1" together make up the state in
    // which a start reserves an id.
    SeedBinding("I1", {"prebind_ready", ""});
    PreparedInstanceVolume prepared;
    Notification notice;
    ASSERT_TRUE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice))
        << notice.DefaultText().toStdString();
    // Taken from the stored row, so the comparisons below tie the binding and the returned result
    // to what the database really holds.
    const std::string volume = RowVolume();
    EXPECT_TRUE(kLowercaseUuid.match(QString::fromStdString(volume)).hasMatch()) << volume;
    ASSERT_TRUE(Binding());
    EXPECT_EQ(Binding()->volume_id, volume);
    EXPECT_EQ(Binding()->phase, "luks_format_pending");
    EXPECT_EQ(Binding()->prebind_uuid, "pb-1");
    // The result carries what was written.
    EXPECT_EQ(prepared.phase, InstanceStoragePhase::kLuksFormatPending);
    EXPECT_EQ(prepared.instance.volumn_id, volume);
    ASSERT_TRUE(prepared.binding);
    EXPECT_EQ(prepared.binding->volume_id, volume);

    // A second start continues from the reservation instead of taking another id.
    ASSERT_TRUE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice));
    // The stored phase is now luks_format_pending with equal ids, which the start accepts as it
    // stands. A new reservation here would lose track of a volume already being formatted under
    // the first id.
    EXPECT_EQ(RowVolume(), volume);
    EXPECT_EQ(prepared.phase, InstanceStoragePhase::kLuksFormatPending);
}

TEST_F(InstanceVolume, ReservationSkipsTakenIdsAndGivesUpAfterEightTries) {
    // I2 holds its id in the instance table only and I3 in the binding table only, so each table
    // has to be searched for the reservation to skip both. They stay in place for all cases
    // because this test does not call Reset().
    SeedInstance("I2", "held-by-row");
    SeedBinding("I3", {"ready", "held-by-binding"});
    struct Case {
        const char* name;
        std::vector<std::string> offered;  // answers of the id source, the last one repeated
        int expected_tries;
        std::string reserved;  // empty: the reservation fails
    };
    // "Free on the eighth" and "never free" mark the limit from both sides: the eighth answer is
    // still used, and after eight taken answers no ninth is asked for.
    const std::vector<Case> cases = {
        {"free at once", {"free-1"}, 1, "free-1"},
        {"taken twice, then free", {"held-by-row", "held-by-binding", "free-2"}, 3, "free-2"},
        {"free on the eighth",
         {"held-by-row", "held-by-row", "held-by-row", "held-by-row", "held-by-row", "held-by-row",
          "held-by-binding", "free-8"},
         8,
         "free-8"},
        {"never free", {"held-by-binding"}, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only I1 is put back to its unreserved state. Without this the second case would find the
        // first one's reservation and never ask the id source.
        ASSERT_TRUE(db_->Execute("DELETE FROM instance WHERE instance_code = 'I1'"));
        ASSERT_TRUE(db::DeleteInstanceVolumeBinding(db_, "I1"));
        SeedInstance("I1", "");
        SeedBinding("I1", {"prebind_ready", ""});
        int tries = 0;
        const VolumeIdSource source = [&]() -> std::string {
            // The post-increment makes tries the number of ids asked for, while index is the
            // position of the current one.
            const auto index = static_cast<std::size_t>(tries++);
            // Past the end the last answer repeats: "never free" offers one id, so indexes 0 to 7
            // all give element 0. The list must not be empty, or size() - 1 would wrap around.
            return c.offered[std::min(index, c.offered.size() - 1)];
        };
        PreparedInstanceVolume prepared;
        Notification notice;
        const bool ok = PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice, source);
        EXPECT_EQ(tries, c.expected_tries);
        EXPECT_EQ(ok, !c.reserved.empty());
        // For the failing case the expected id is the empty string, so this line and the binding
        // check below also prove that no rejected id was left behind.
        EXPECT_EQ(RowVolume(), c.reserved);
        ASSERT_TRUE(Binding());
        EXPECT_EQ(Binding()->volume_id, c.reserved);
        if (c.reserved.empty()) {
            EXPECT_EQ(notice.Code(), Notification::kReserveInstanceVolumeUuidFailed);
            EXPECT_EQ(Binding()->phase, "prebind_ready");
        }
    }
}

// The row and the binding are written in one transaction: a refused binding write leaves the
// row's volume id unset too, and a refused row write reports its own notice.
TEST_F(InstanceVolume, FailedReservationWritesNothing) {
    struct Case {
        const char* table;
        Notification::NotificationCode code;
    };
    // Refusing each table in turn covers both writes of the reservation, whichever of them runs
    // first.
    for (const Case& c :
         {Case{"instance_volume_binding", Notification::kReserveInstanceVolumeUuidFailed},
          Case{"instance", Notification::kSaveInstanceFailed}}) {
        SCOPED_TRACE(c.table);
        Reset();
        SeedInstance("I1", "");
        SeedBinding("I1", {"prebind_ready", ""});
        // Must follow the seeding, which inserts into the same tables. The rows already exist, so
        // the trigger is reached because the save is issued as an INSERT even for a present row.
        Refuse("INSERT", c.table);
        PreparedInstanceVolume prepared;
        Notification notice;
        EXPECT_FALSE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice));
        EXPECT_EQ(notice.Code(), c.code);
        EXPECT_EQ(RowVolume(), "");
        ASSERT_TRUE(Binding());
        EXPECT_EQ(Binding()->volume_id, "");
        EXPECT_EQ(Binding()->phase, "prebind_ready");
    }
}

// The phase moves forward one step at a time: inner_fs_pending may follow luks_format_pending, and
// ready may follow inner_fs_pending. Recording the current one of these two again succeeds, so a
// repeated report does no harm.
TEST_F(InstanceVolume, PhasesTheProvisionerMayRecord) {
    struct Case {
        const char* name;
        std::optional<BindingSeed> binding;
        std::string row_volume;
        std::string volume;  // the request's volume id
        InstanceStoragePhase target;
        bool ok;
        std::string phase_after;  // empty: no binding afterwards
    };
    const auto inner = InstanceStoragePhase::kInnerFsPending;
    const auto ready = InstanceStoragePhase::kReady;
    // The request's id, the row's and the binding's must agree after trimming, and an empty id is
    // refused even when all three are empty. Without a binding only ready can be recorded, which
    // creates the binding, and the row's id must still match.
    const std::vector<Case> cases = {
        {"luks -> inner", BindingSeed{"luks_format_pending", "v"}, "v", "v", inner, true,
         "inner_fs_pending"},
        {"inner -> inner again", BindingSeed{"inner_fs_pending", "v"}, "v", "v", inner, true,
         "inner_fs_pending"},
        {"ready -> inner", BindingSeed{"ready", "v"}, "v", "v", inner, false, "ready"},
        {"prebind -> inner", BindingSeed{"prebind_ready", "v"}, "v", "v", inner, false,
         "prebind_ready"},
        {"inner -> ready", BindingSeed{"inner_fs_pending", "v"}, "v", "v", ready, true, "ready"},
        {"ready -> ready again", BindingSeed{"ready", "v"}, "v", "v", ready, true, "ready"},
        {"luks -> ready", BindingSeed{"luks_format_pending", "v"}, "v", "v", ready, false,
         "luks_format_pending"},
        {"reclaim -> ready", BindingSeed{"reclaim_pending", "v"}, "v", "v", ready, false,
         "reclaim_pending"},
        {"unknown phase -> ready", BindingSeed{"bogus", "v"}, "v", "v", ready, false, "bogus"},
        {"ids trimmed", BindingSeed{"inner_fs_pending", " v "}, " v", "v", ready, true, "ready"},
        {"binding id differs", BindingSeed{"inner_fs_pending", "w"}, "v", "v", ready, false,
         "inner_fs_pending"},
        {"row id differs", BindingSeed{"inner_fs_pending", "v"}, "w", "v", ready, false,
         "inner_fs_pending"},
        {"empty request id", BindingSeed{"inner_fs_pending", ""}, "", "", ready, false,
         "inner_fs_pending"},
        {"no binding -> ready creates one", std::nullopt, "v", "v", ready, true, "ready"},
        {"no binding -> inner", std::nullopt, "v", "v", inner, false, ""},
        {"no binding, row id differs", std::nullopt, "w", "v", ready, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        SeedInstance("I1", c.row_volume);
        if (c.binding) {
            SeedBinding("I1", *c.binding);
        }
        EXPECT_EQ(PersistInstanceVolumePhase(db_, kCode, c.volume, c.target), c.ok);
        const auto binding = Binding();
        // A missing binding and an empty phase would both read as "" here. No case seeds an empty
        // phase, so "" means that there is no binding.
        EXPECT_EQ(binding ? binding->phase : std::string(), c.phase_after);
        // A binding created on the way to ready takes the request's volume id and has no pre-bind
        // identity, as none was ever recorded for it.
        if (binding && !c.binding) {
            EXPECT_EQ(binding->volume_id, c.volume);
            EXPECT_EQ(binding->prebind_uuid, "");
        }
        EXPECT_EQ(RowVolume(), c.row_volume);
    }
    Reset();
    // An unknown instance is refused although ready may create a binding, and the next line checks
    // that no binding without an instance was left.
    EXPECT_FALSE(PersistInstanceVolumePhase(db_, QStringLiteral("I-none"), "v", ready));
    EXPECT_FALSE(Binding(std::string("I-none")));
}

// Phases other than 2 and 3 are refused before any statement: with the instance table gone, the
// database reports no error for them, and does for a phase that is looked at.
TEST_F(InstanceVolume, OtherPhasesAreRefusedWithoutTouchingTheDatabase) {
    std::atomic<int> errors{0};
    db_->SetErrorTrace([&](const db::DatabaseError&) { ++errors; });
    // Any later statement on this table now raises an error, which turns a database access into
    // something the counter can see.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance"));
    for (const auto phase :
         {InstanceStoragePhase::kPrebindReady, InstanceStoragePhase::kLuksFormatPending,
          InstanceStoragePhase::kRecordedVolumeOnly, InstanceStoragePhase::kReclaimPending}) {
        SCOPED_TRACE(static_cast<int>(phase));
        EXPECT_FALSE(PersistInstanceVolumePhase(db_, kCode, "v", phase));
    }
    // Has to be checked before the calls below, as the counter is never set back and the last of
    // them is meant to raise it.
    EXPECT_EQ(errors.load(), 0);
    EXPECT_FALSE(PersistInstanceVolumePhase(nullptr, kCode, "v", InstanceStoragePhase::kReady));
    EXPECT_FALSE(PersistInstanceVolumePhase(db_, kCode, "v", InstanceStoragePhase::kReady));
    // The counter-check: a phase that may be recorded does reach the dropped table. Without it, a
    // trace that never fires would let the zero above pass for nothing.
    EXPECT_GT(errors.load(), 0);
    // The trace holds a reference to the local errors, and the database outlives this test body,
    // so it is detached before that variable goes out of scope.
    db_->SetErrorTrace({});
}

TEST_F(InstanceVolume, VolumeIdIsFreeUnlessAnotherInstanceHoldsIt) {
    SeedInstance("I1", "own");
    SeedBinding("I1", {"ready", "own"});
    SeedInstance("I2", "row-of-other");
    // I3 has no instance row, and its binding waits in reclaim_pending. Its id still counts as
    // taken.
    SeedBinding("I3", {"reclaim_pending", "binding-of-other"});
    // An instance's own row and binding do not block it; the same id asked for I2 further down is
    // taken.
    EXPECT_TRUE(IsVolumeIdFree(db_, "I1", "own"));
    EXPECT_TRUE(IsVolumeIdFree(db_, "I1", "unused"));
    EXPECT_FALSE(IsVolumeIdFree(db_, "I1", "row-of-other"));
    EXPECT_FALSE(IsVolumeIdFree(db_, "I1", "binding-of-other"));
    EXPECT_FALSE(IsVolumeIdFree(db_, "I2", "own"));
    EXPECT_TRUE(IsVolumeIdFree(db_, "I2", "row-of-other"));
    // A look-up that fails has to answer "not free". The id "unused" was free a few lines above,
    // so the changed answer comes from the failed read alone.
    ASSERT_TRUE(db_->Execute("DROP TABLE instance"));
    EXPECT_FALSE(IsVolumeIdFree(db_, "I1", "unused"));
}

TEST_F(InstanceVolume, MountRequestFromThePreparedVolume) {
    SeedInstance("I1", " vol-1 ");
    // Blanks and a tab surround the pre-bind identity, and blanks the row's volume id above, to
    // show that the request carries trimmed texts.
    SeedBinding("I1", {"inner_fs_pending", "vol-1", " pb-1\t"});
    PreparedInstanceVolume prepared;
    Notification notice;
    ASSERT_TRUE(PrepareInstanceVolumeForMount(db_, kCode, true, &prepared, &notice));
    // Captured by reference in the callback stored in the request, so it is declared first and
    // outlives it.
    std::vector<InstanceStoragePhase> seen;
    const storage::MountInstanceRequest request = BuildInstanceMountRequest(
        prepared, kCode, QStringLiteral("00ff"), [&](InstanceStoragePhase phase) {
            seen.push_back(phase);
            return true;
        });
    EXPECT_EQ(request.disk_path, "/dev/sdb1");
    EXPECT_EQ(request.prebind_uuid, "pb-1");
    EXPECT_EQ(request.volume_id, "vol-1");
    EXPECT_EQ(request.instance_code, "I1");
    EXPECT_EQ(request.domain_private_key, "00ff");
    EXPECT_EQ(request.phase, InstanceStoragePhase::kInnerFsPending);
    EXPECT_EQ(request.volume_size, 1073741824);
    ASSERT_TRUE(request.persist_phase);
    // Calling the stored function shows that the phase reaches the caller's callback unchanged and
    // that its answer comes back.
    EXPECT_TRUE(request.persist_phase(InstanceStoragePhase::kReady));
    EXPECT_EQ(seen, std::vector<InstanceStoragePhase>{InstanceStoragePhase::kReady});

    // Without a binding there is no pre-bind identity.
    prepared.binding.reset();
    // Comes last because the reset changes prepared. It also shows that a request can be built
    // with an empty key and no callback.
    EXPECT_EQ(BuildInstanceMountRequest(prepared, kCode, QString(), {}).prebind_uuid, "");
}

TEST(InstanceMountRollBack, UndoesExactlyWhatTheStateReports) {
    struct Case {
        const char* name;
        int domain_id;
        // Filled by position: mount point, mapper name, two texts these cases leave empty, then
        // the mounted and the opened flag.
        storage::InstanceMountState state;
        std::vector<std::string> disk_ops;
        std::vector<std::string> kernel_ops;
    };
    // An undo step needs both its flag and its name: names without flags and flags without names
    // each give no call. Unmount has to come before CloseMapper, since a mapper device cannot be
    // closed while a file system on it is mounted.
    const std::vector<Case> cases = {
        {"mounted and opened",
         0,
         {"/mnt/I1", "qx-I1", "", "", true, true},
         {"Unmount", "CloseMapper"},
         {}},
        {"mounted only", 0, {"/mnt/I1", "qx-I1", "", "", true, false}, {"Unmount"}, {}},
        {"opened only", 0, {"/mnt/I1", "qx-I1", "", "", false, true}, {"CloseMapper"}, {}},
        {"neither", 0, {"/mnt/I1", "qx-I1", "", "", false, false}, {}, {}},
        {"flags without names", 0, {"", "", "", "", true, true}, {}, {}},
        {"kernel domain too",
         7,
         {"/mnt/I1", "qx-I1", "", "", true, true},
         {"Unmount", "CloseMapper"},
         {"DestroyDomain"}},
        {"kernel domain alone", 3, {}, {}, {"DestroyDomain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The roll-back functions take no storage object, so the fakes must be in place before the
        // call. A new set for each case also starts with empty call lists.
        fakes::StorageFakes fakes;
        // Failures of the undo steps do not stop the next one.
        fakes.disk.script().Always(
            "Unmount", fakes::Failure(Notification(Notification::kStoragePlatformUnsupported,
                                                   Notification::kError)));
        fakes.kernel.script().Always(
            "DestroyDomain", fakes::Failure(Notification(Notification::kKeelsonPlatformUnsupported,
                                                         Notification::kError)));
        // Id 0 selects the roll-back for a start that had no kernel domain yet; any other id uses
        // the one that also destroys the domain.
        if (c.domain_id != 0) {
            RollBackKernelDomainAndMount(c.domain_id, c.state);
        } else {
            RollBackInstanceMount(c.state);
        }
        // Compares the whole list, so order and extra calls count within the disk steps. The
        // kernel calls are kept in a separate list, so the order between the two is not checked.
        EXPECT_EQ(fakes.disk.Ops(), c.disk_ops);
        EXPECT_EQ(fakes.kernel.Ops(), c.kernel_ops);
        for (const auto& call : fakes.disk.calls()) {
            // Each step must get its own name from the state, which would reveal a swapped mount
            // point and mapper name.
            EXPECT_EQ(call.arg, call.op == "Unmount" ? "/mnt/I1" : "qx-I1");
        }
        for (const auto& call : fakes.kernel.calls()) {
            EXPECT_EQ(call.domain_id, c.domain_id);
        }
    }
    // A domain id of 0 or below is not destroyed.
    fakes::StorageFakes fakes;
    RollBackKernelDomainAndMount(0, {});
    RollBackKernelDomainAndMount(-1, {});
    EXPECT_TRUE(fakes.kernel.Ops().empty());
}

TEST(InstanceVolumeNotice, NamesThePhaseOrEmpty) {
    EXPECT_EQ(InvalidVolumePhaseNotification("ready").Code(),
              Notification::kInvalidInstanceVolumePhase);
    EXPECT_EQ(InvalidVolumePhaseNotification("ready").Type(), Notification::kError);
    // The empty phase is replaced by "(empty)" so that the message does not end in a gap, while
    // other texts, such as "x y" with its blank, pass through unchanged.
    EXPECT_EQ(InvalidVolumePhaseNotification("").DefaultText(),
              QStringLiteral("Instance volume binding contains invalid phase (empty)."));
    EXPECT_EQ(InvalidVolumePhaseNotification("x y").Params().value(QStringLiteral("phase")),
              QStringLiteral("x y"));
}

}  // namespace
}  // namespace vesta::test
