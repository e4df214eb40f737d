// Instance deletion on a real engine against the service stand-in, over the storage fakes or the
// built-in storage layer: the local removal of a failed registration, the service deletion with
// its quarantine transaction, the kernel domain and the reclaim whose failures are only logged,
// and a reply that finds the row gone (held back by the stand-in while the test removes it).

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/InstanceDeletion.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

using coffrel::test::Settle;
using coffrel::test::WaitFor;

// Drives DeleteInstance through the engine and compares what comes out on each side: the signal
// and its notice, the bodies sent to the service, the local row and binding, the calls on the
// storage fakes, and the failure log. A test seeds state with Seed and Bind, arms refusals or
// scripted failures, starts the deletion, then reads the results back through the fixture's
// helpers. SetUp and TearDown also serve inside the tables, where each case gets a new engine and
// new fakes, so no state may be carried over in members. The signals collect in outcomes_, while
// failures_before_ marks where a test's own log records begin.
const QString kDeleted = QStringLiteral("InstanceDeleted");
const QString kFailed = QStringLiteral("InstanceDeleteFailed");
const QString kDeletePath = QStringLiteral("/api/instance/delete");

// A local instance row.
struct Row {
    std::uint32_t sync_status = db::kSyncConfirmed;
    std::string volume;
    // JSON text. Its keelson_domain_id names the kernel domain to destroy; 0 or an absent id leads
    // to no kernel call, and the tests write it both as a number and as a string.
    std::string extra;
};

// A volume binding as stored; the phase text goes in unchecked.
struct Binding {
    std::string volume;
    std::string phase;
    std::string prebind = "pb-1";
};

// The failure put into the fakes' scripts. It has the same code that the built-in storage layer
// gives, so the fakes and that layer exercise the same kind of error.
Notification Unsupported() {
    return Notification(Notification::kStoragePlatformUnsupported, Notification::kError);
}

class InstanceDeletionBase : public OperationFixture {
protected:
    void SetUp() override {
        // The fakes are built before the base set-up and dropped after the base tear-down, so they
        // outlive whatever the base starts and stops in between.
        if (UseFakes()) {
            fakes_.emplace();
        }
        // The tables call SetUp repeatedly on one object. Without this reset the flag would still
        // be true from the previous case and the wait below would end before the new engine had
        // synced.
        synced_ = false;
        OperationFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before task_ is used.
        ASSERT_FALSE(HasFatalFailure());
        // One whole sync round before anything is seeded: later rounds ask only for changes,
        // and the seeded service records are stamped older than that.
        OnEngine([this] { task_->SyncData(1); });
        ASSERT_TRUE(WaitFor([this] { return synced_; }, kWaitMs));
        // Taken after the sync round, so records logged while starting up are not counted as the
        // deletion's.
        failures_before_ = Failures().size();
    }
    void TearDown() override {
        OperationFixture::TearDown();
        fakes_.reset();
    }
    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::InstanceDeleted, &receiver_,
                         Record<QString>("InstanceDeleted"));
        QObject::connect(task_, &OpTask::InstanceDeleteFailed, &receiver_,
                         RecordFailure<QString>("InstanceDeleteFailed"));
        // Passing receiver_ as the context object makes Qt run the lambda in that object's thread
        // and cut the connection when the object is destroyed.
        QObject::connect(task_, &OpTask::DataSynced, &receiver_, [this] { synced_ = true; });
        // No retry pass between Initialize's and the end of a test unless the test wants one.
        task_->SetVolumeReclaimInterval(ReclaimInterval());
    }
    virtual bool UseFakes() const { return true; }
    // With the next pass an hour away, a ReclaimVolume call counted by a test comes from the
    // deletion itself, and a binding left pending is still pending when it is checked.
    virtual std::chrono::milliseconds ReclaimInterval() const { return std::chrono::hours(1); }

    // Valid only between SetUp and TearDown, and only where UseFakes is true; otherwise the
    // optional is empty and must not be dereferenced.
    fakes::StorageFakes& Fakes() { return *fakes_; }

    // The row locally and, when `at_service`, the instance at the service.
    void Seed(const QString& code, const Row& row, bool at_service) {
        db::Instance instance;
        instance.instance_code = code.toStdString();
        instance.domain_code = "D1";
        instance.name = "instance";
        instance.status = 3;
        instance.sync_status = row.sync_status;
        instance.volumn_id = row.volume;
        instance.extra = row.extra;
        ASSERT_TRUE(SaveInstance(Db(), instance, nullptr));
        if (at_service) {
            const QJsonObject record{{QStringLiteral("instanceCode"), code},
                                     {QStringLiteral("domainCode"), QStringLiteral("D1")},
                                     {QStringLiteral("status"), 3}};
            // The stamp 1 lies before the sync round made in SetUp. Later rounds ask for newer
            // changes, so they do not bring this record in while a test is checking that its row
            // has gone.
            ASSERT_EQ(Service()
                          .control("POST", QStringLiteral("/__control/records"),
                                   QJsonObject{
                                       {QStringLiteral("collection"), QStringLiteral("instances")},
                                       {QStringLiteral("upsert"), QJsonArray{record}},
                                       {QStringLiteral("changed"), 1}})
                          .status,
                      200);
        }
    }
    void Bind(const QString& code, const Binding& binding) {
        // Plain SQL lets a test store phases that are not valid, such as "Reclaim_Pending" or an
        // empty text. The values follow the column list, which is not the order of Binding's
        // fields.
        ASSERT_TRUE(Db()->Execute(
            "INSERT OR REPLACE INTO instance_volume_binding(instance_code, prebind_uuid, "
            "volume_id, phase) VALUES(?, ?, ?, ?)",
            {code.toStdString(), binding.prebind, binding.volume, binding.phase}));
    }
    // A missing row must come with kInstanceNotFound. Any other read error fails the expectation,
    // so a broken read cannot pass for a deleted row.
    bool HasRow(const QString& code) {
        Notification error;
        const bool found = ReadInstanceByCode(Db(), code, &error).has_value();
        EXPECT_TRUE(found || error.Code() == Notification::kInstanceNotFound);
        return found;
    }
    // "" when there is no binding, else "phase:volume".
    std::string StoredBinding(const QString& code) {
        std::optional<db::InstanceVolumeBinding> binding;
        EXPECT_TRUE(db::ReadInstanceVolumeBinding(Db(), code.toStdString(), &binding));
        // Both parts are kept even when empty: a binding without a volume gives "prebind_ready:",
        // and one with an empty phase gives ":vol-1", which stays distinct from the "" of no
        // binding.
        return binding ? binding->phase + ":" + binding->volume_id : std::string();
    }
    // The "operation failure" records of `operation` since SetUp.
    std::vector<coffrel::test::CapturedLog::Record> FailuresOf(const char* operation) {
        std::vector<coffrel::test::CapturedLog::Record> out;
        const auto all = Failures();
        // Starts at the count taken in SetUp and keeps log order, which FailurePhases relies on.
        for (std::size_t i = failures_before_; i < all.size(); ++i) {
            if (all[i].Field(QStringLiteral("operation")).toString() == QLatin1String(operation)) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    // The phases of DeleteInstance's failure records, in order ("" for one without).
    QStringList FailurePhases() {
        QStringList phases;
        for (const auto& record : FailuresOf("DeleteInstance")) {
            // Checked here for each record, so a test that compares phases also requires that the
            // log names the instance.
            EXPECT_FALSE(record.Field(QStringLiteral("instance_code")).toString().isEmpty());
            phases << record.Field(QStringLiteral("phase")).toString();
        }
        return phases;
    }
    // The default id 7 is what the table expects back as the outcome's operation_id.
    OperationOutcome Delete(const QString& code, uint32_t id = 7) {
        return Run([&](OpTask* task) { task->DeleteInstance(code, id); });
    }
    bool HeldByService() {
        for (const QJsonValue& entry : Service().requests()) {
            if (entry.toObject().value(QStringLiteral("kind")).toString() ==
                QStringLiteral("instance-delete-held")) {
                return true;
            }
        }
        return false;
    }

    // Optional so that each SetUp can build new fakes, without calls or scripts from the case
    // before, and so that it can stay empty for the built-in layer.
    std::optional<fakes::StorageFakes> fakes_;
    bool synced_ = false;
    std::size_t failures_before_ = 0;
};

using InstanceDeletion = InstanceDeletionBase;

// One deletion. Unnamed members keep their defaults: a registered instance with a volume, known
// to the service, deleted and reclaimed without failures.
struct DeletionCase {
    const char* name;
    QString code = QStringLiteral("I-reg-1");
    std::optional<Row> row = Row{db::kSyncConfirmed, "vol-1", R"({"keelson_domain_id":7})"};
    std::optional<Binding> binding = Binding{"vol-1", "ready"};
    bool at_service = true;
    bool refuse_row_delete = false;  // a trigger refuses deleting "instance" rows
    // Run after seeding and just before the deletion.
    std::function<void(fakes::StorageFakes&)> script{};
    // Expected:
    QString signal = kDeleted;
    // Together with kFailed, the empty code has a special meaning: the failure is the request's
    // own, and the table then asks for some non-empty notice without fixing which.
    Notification::NotificationCode notice = Notification::kEmptyNotification;
    QString notice_volume{};  // the notice's volume_id when given
    // Whether exactly one body reaches the delete path. It stays true when the service refuses the
    // request, since the body was sent all the same.
    bool requested = true;
    bool row_kept = false;
    std::string binding_after{};                           // StoredBinding afterwards
    std::vector<std::string> kernel_ops{"DestroyDomain"};  // of the kernel fake
    bool reclaimed = true;                                 // ReclaimVolume reached the disk fake
    QStringList phases{};                                  // FailurePhases afterwards
};

TEST_F(InstanceDeletion, Table) {
    // A deletion stays local when the code has this uppercase prefix and the row's status is
    // kSyncFailed. The cases vary one condition at a time: the same code at 0, 1 or 2, and
    // "tmp_i-lower" at the failed status, all go to the service.
    const QString temporary = QStringLiteral("TMP_I2b4d3c1e-0f6a-4e2b-9d8c-7a6b5c4d3e2f");
    const Row unregistered{db::kSyncFailed, "", ""};
    const Row bare{db::kSyncConfirmed, "", ""};
    // Prebound but without a volume, so StoredBinding reads "prebind_ready:" when a refused delete
    // leaves it in place.
    const Binding prebound{"", "prebind_ready"};
    const auto kernel_fails = [](fakes::StorageFakes& f) {
        f.kernel.script().Once("DestroyDomain", fakes::Failure(Unsupported()));
    };
    const auto wipe_fails = [](fakes::StorageFakes& f) {
        // Once fails a single call. The disk fake still records it, so the case that uses this
        // keeps reclaimed true although the wipe did not succeed.
        f.disk.script().Once("ReclaimVolume", fakes::Failure(Unsupported()));
    };
    // Designated initializers must follow the member order of DeletionCase. Two cases show how the
    // volume is chosen: a row volume of " " counts as none, so the binding's vol-1 is reclaimed; a
    // row naming vol-1 beside a binding naming vol-2 is refused with vol-1 in the notice, and row,
    // binding, kernel and disk are left untouched.
    const std::vector<DeletionCase> cases = {
        {.name = "blank code",
         .code = QStringLiteral(" \t "),
         .row = std::nullopt,
         .binding = std::nullopt,
         .signal = kFailed,
         .notice = Notification::kDeleteInstanceEmptyInstanceCode,
         .requested = false,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "failed registration: local, with its prebound binding",
         .code = temporary,
         .row = unregistered,
         .binding = prebound,
         .at_service = false,
         .requested = false,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "failed registration: a quarantined binding is kept",
         .code = temporary,
         .row = unregistered,
         .binding = Binding{"vol-9", "reclaim_pending"},
         .at_service = false,
         .requested = false,
         .binding_after = "reclaim_pending:vol-9",
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "failed registration: a refused delete keeps row and binding",
         .code = temporary,
         .row = unregistered,
         .binding = prebound,
         .at_service = false,
         .refuse_row_delete = true,
         .signal = kFailed,
         .notice = Notification::kDeleteInstanceRecordFailed,
         .requested = false,
         .row_kept = true,
         .binding_after = "prebind_ready:",
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "temporary code saved (0) goes to the service",
         .code = temporary,
         .row = Row{0, "", ""},
         .binding = std::nullopt,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "temporary code registering (1) goes to the service",
         .code = temporary,
         .row = Row{1, "", ""},
         .binding = std::nullopt,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "temporary code registered (2) goes to the service",
         .code = temporary,
         .row = Row{2, "", ""},
         .binding = std::nullopt,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "lowercase tmp_i at 3 goes to the service",
         .code = QStringLiteral("tmp_i-lower"),
         .row = unregistered,
         .binding = std::nullopt,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "registered: quarantined, domain destroyed, volume reclaimed"},
        {.name = "registered: the binding's volume when the row names none",
         .row = Row{db::kSyncConfirmed, " ", ""},
         .kernel_ops = {}},
        {.name = "registered: a failed kernel call is logged only",
         .script = kernel_fails,
         .phases = {QStringLiteral("remove-domain")}},
        {.name = "registered: kernel id 0 makes no kernel call",
         .row = Row{db::kSyncConfirmed, "vol-1", R"({"keelson_domain_id":0})"},
         .kernel_ops = {}},
        {.name = "registered: no volume and no binding",
         .row = bare,
         .binding = std::nullopt,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "registered: a failed wipe leaves the binding pending",
         .script = wipe_fails,
         .binding_after = "reclaim_pending:vol-1",
         .phases = {QStringLiteral("local-reclaim-deferred")}},
        {.name = "registered: row and binding name different volumes",
         .binding = Binding{"vol-2", "ready"},
         .signal = kFailed,
         .notice = Notification::kDeleteInstanceQuarantineFailed,
         .notice_volume = QStringLiteral("vol-1"),
         .row_kept = true,
         .binding_after = "ready:vol-2",
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "registered: a refused row delete undoes the quarantine",
         .refuse_row_delete = true,
         .signal = kFailed,
         .notice = Notification::kDeleteInstanceQuarantineFailed,
         .notice_volume = QStringLiteral("vol-1"),
         .row_kept = true,
         .binding_after = "ready:vol-1",
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "registered: a refused delete without any volume names none",
         .row = bare,
         .binding = std::nullopt,
         .refuse_row_delete = true,
         .signal = kFailed,
         .notice = Notification::kDeleteInstanceQuarantineFailed,
         .notice_volume = QStringLiteral("(none)"),
         .row_kept = true,
         .kernel_ops = {},
         .reclaimed = false},
        {.name = "row already gone",
         .row = std::nullopt,
         .signal = kFailed,
         .notice = Notification::kInstanceNotFound,
         .requested = false,
         .binding_after = "ready:vol-1",
         .kernel_ops = {},
         .reclaimed = false},
        // The request's own failure: logged, nothing local changes.
        {.name = "the service does not know the instance",
         .code = QStringLiteral("I-unknown"),
         .at_service = false,
         .signal = kFailed,
         .row_kept = true,
         .binding_after = "ready:vol-1",
         .kernel_ops = {},
         .reclaimed = false,
         .phases = {QString()}},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own engine, database state and fakes. The first pass discards the
        // set-up that the test framework has just made, which keeps all cases alike.
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        fakes::StorageFakes& fakes = Fakes();
        if (c.row) {
            Seed(c.code, *c.row, c.at_service);
        }
        if (c.binding) {
            Bind(c.code.trimmed(), *c.binding);
        }
        // Armed after Seed and Bind, so that the refusal meets the deletion and not the
        // preparation.
        if (c.refuse_row_delete) {
            Refuse("DELETE", "instance");
        }
        if (c.script) {
            c.script(fakes);
        }
        const OperationOutcome outcome = Delete(c.code);

        EXPECT_EQ(outcome.signal, c.signal) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, 7u);
        // The signal carries the trimmed code: for " \t " that is an empty text, still present as
        // one entry.
        EXPECT_EQ(outcome.texts, QStringList{c.code.trimmed()});
        if (c.signal == kFailed && c.notice == Notification::kEmptyNotification) {
            // The request's own failure.
            EXPECT_NE(outcome.notice.Code(), Notification::kEmptyNotification);
        } else {
            EXPECT_EQ(outcome.notice.Code(), c.notice);
        }
        // Checked only where a case names a volume. The notice says "(none)" when neither the row
        // nor a binding supplies one.
        if (!c.notice_volume.isEmpty()) {
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("volume_id")).toString(),
                      c.notice_volume);
        }
        const QJsonArray sent = SentBodies(kDeletePath);
        EXPECT_EQ(sent.size(), c.requested ? 1 : 0);
        if (c.requested && !sent.isEmpty()) {
            // Compares the whole object, so an additional key in the request fails as well as a
            // wrong code.
            EXPECT_EQ(sent.first().toObject(),
                      (QJsonObject{{QStringLiteral("instanceCode"), c.code.trimmed()}}));
        }
        if (!c.code.trimmed().isEmpty()) {
            EXPECT_EQ(HasRow(c.code), c.row_kept);
            // After a full success this is "": the binding goes from ready to reclaim_pending
            // together with the row's removal, and disappears once the wipe succeeds. A failed
            // wipe stops it at "reclaim_pending:vol-1".
            EXPECT_EQ(StoredBinding(c.code), c.binding_after);
        }
        // Compares the full list of operations, so an unexpected kernel call fails too.
        EXPECT_EQ(fakes.kernel.Ops(), c.kernel_ops);
        for (const auto& call : fakes.kernel.CallsTo("DestroyDomain")) {
            // The id from the default row's extra.
            EXPECT_EQ(call.domain_id, 7);
        }
        if (c.reclaimed) {
            EXPECT_EQ(fakes.disk.CallsTo("ReclaimVolume").size(), 1u);
            const auto verify = fakes.disk.CallsTo("VerifyInstanceStorage");
            // Guards the front() calls below; being fatal, it ends the remaining cases too.
            ASSERT_FALSE(verify.empty());
            EXPECT_EQ(verify.front().instance_code, c.code.toStdString());
            EXPECT_EQ(verify.front().volume_id, "vol-1");
        } else {
            // No disk call of any kind is allowed here, not merely no ReclaimVolume.
            EXPECT_TRUE(fakes.disk.calls().empty());
        }
        // One record without a phase gives a list holding one empty string, which differs from the
        // empty list expected when nothing was logged.
        EXPECT_EQ(FailurePhases(), c.phases);
    }
}

// The service holds its reply back while the test removes the row (a sync or a second deletion
// would): the reply is answered from the binding alone.
TEST_F(InstanceDeletion, RowGoneWhileTheRequestRuns) {
    struct Case {
        const char* name;
        std::optional<Binding> binding_then;  // the binding when the reply arrives
        QString signal;
        Notification::NotificationCode notice;
        QString phase;  // the notice's phase
        bool reclaimed;
        std::string binding_after;
    };
    // The phase must match exactly, including case: "Reclaim_Pending" is refused although
    // "reclaim_pending" is accepted. The volume is trimmed instead, so " vol-1 " reaches the disk
    // fake as "vol-1".
    const std::vector<Case> cases = {
        {"a quarantined binding is reclaimed again",
         Binding{" vol-1 ", "reclaim_pending"},
         kDeleted,
         Notification::kEmptyNotification,
         {},
         true,
         ""},
        {"no binding: nothing to reclaim",
         std::nullopt,
         kDeleted,
         Notification::kEmptyNotification,
         {},
         false,
         ""},
        {"a binding in use is refused", Binding{"vol-1", "ready"}, kFailed,
         Notification::kInvalidInstanceVolumePhase, QStringLiteral("ready"), false, "ready:vol-1"},
        {"an unknown phase is refused", Binding{"vol-1", "Reclaim_Pending"}, kFailed,
         Notification::kInvalidInstanceVolumePhase, QStringLiteral("Reclaim_Pending"), false,
         "Reclaim_Pending:vol-1"},
        {"an empty phase is refused", Binding{"vol-1", ""}, kFailed,
         Notification::kInvalidInstanceVolumePhase, QStringLiteral("(empty)"), false, ":vol-1"},
    };
    const QString code = QStringLiteral("I-vanishing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Seed(code, Row{db::kSyncConfirmed, "vol-1", R"({"keelson_domain_id":5})"}, true);
        Bind(code, Binding{"vol-1", "ready"});
        ASSERT_EQ(Service()
                      .control("POST", QStringLiteral("/__control/instanceDelete/hold"),
                               QJsonObject{{QStringLiteral("seconds"), 60}})
                      .status,
                  200);
        outcomes_.clear();
        // Started directly and not through Delete, because the test has to act between the request
        // and its outcome.
        OnEngine([&] { task_->DeleteInstance(code, 9); });
        // The row may go only after the request has reached the service. Removed sooner, it could
        // be missed before sending, and the deletion would end in kInstanceNotFound as in the
        // table's "row already gone" case.
        ASSERT_TRUE(WaitFor([&] { return HeldByService(); }, kWaitMs));
        // The removal and the new binding are made in one engine call. The assertions inside end
        // the lambda only, not the test.
        OnEngine([&] {
            ASSERT_TRUE(Db()->Execute("DELETE FROM instance WHERE instance_code = ?",
                                      {code.toStdString()}));
            ASSERT_TRUE(Db()->Execute("DELETE FROM instance_volume_binding"));
            if (c.binding_then) {
                Bind(code, *c.binding_then);
            }
        });
        // Shows that the reply was still held while the row was being removed; an earlier outcome
        // would have tested the ordinary path.
        EXPECT_TRUE(outcomes_.empty());
        ASSERT_EQ(
            Service()
                .control("POST", QStringLiteral("/__control/instanceDelete/release"), QJsonObject{})
                .status,
            200);
        ASSERT_TRUE(WaitFor([&] { return !outcomes_.empty(); }, kWaitMs));
        // Leaves time for a wrongly sent second signal to arrive before the count is checked.
        Settle();
        ASSERT_EQ(outcomes_.size(), 1u);
        const OperationOutcome& outcome = outcomes_.front();
        EXPECT_EQ(outcome.signal, c.signal) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, 9u);
        EXPECT_EQ(outcome.notice.Code(), c.notice);
        if (!c.phase.isEmpty()) {
            EXPECT_EQ(outcome.notice.Params().value(QStringLiteral("phase")).toString(), c.phase);
        }
        // The row was gone: nothing tells the kernel domain any more.
        EXPECT_TRUE(Fakes().kernel.calls().empty());
        EXPECT_EQ(Fakes().disk.CallsTo("ReclaimVolume").size(), c.reclaimed ? 1u : 0u);
        if (c.reclaimed) {
            EXPECT_EQ(Fakes().disk.CallsTo("VerifyInstanceStorage").front().volume_id, "vol-1");
        }
        EXPECT_EQ(StoredBinding(code), c.binding_after);
        // Refusing a phase is reported through the signal and its notice and leaves no
        // DeleteInstance record in the log.
        EXPECT_TRUE(FailurePhases().isEmpty());
    }
}

// Two deletions of one instance started back to back both reach the service, which accepts both.
// The first reply quarantines and fails to wipe; the second finds no row and the binding pending,
// and wipes it.
TEST_F(InstanceDeletion, TwoDeletionsBackToBack) {
    const QString code = QStringLiteral("I-twice");
    // The domain id is given as text here and still has to arrive at the kernel fake as the number
    // 3.
    Seed(code, Row{db::kSyncConfirmed, "vol-1", R"({"keelson_domain_id":"3"})"}, true);
    Bind(code, Binding{"vol-1", "ready"});
    // Fails the first wipe only, so that the second deletion can complete it.
    Fakes().disk.script().Once("ReclaimVolume", fakes::Failure(Unsupported()));
    outcomes_.clear();
    // Both calls are made in one engine call, so the second still finds the row and sends its own
    // request.
    OnEngine([&] {
        task_->DeleteInstance(code, 1);
        task_->DeleteInstance(code, 2);
    });
    ASSERT_TRUE(WaitFor([&] { return outcomes_.size() >= 2; }, kWaitMs));
    Settle();
    ASSERT_EQ(outcomes_.size(), 2u);
    std::vector<uint32_t> ids;
    for (const OperationOutcome& outcome : outcomes_) {
        EXPECT_EQ(outcome.signal, kDeleted);
        ids.push_back(outcome.operation_id);
    }
    // The order of the two replies is not part of the expectation, so the ids are compared sorted.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(SentBodies(kDeletePath).size(), 2);
    // Only the reply that finds the row can read the domain id, hence one kernel call against two
    // wipe attempts.
    EXPECT_EQ(Fakes().kernel.Ops(), std::vector<std::string>{"DestroyDomain"});
    EXPECT_EQ(Fakes().kernel.calls().front().domain_id, 3);
    EXPECT_EQ(Fakes().disk.CallsTo("ReclaimVolume").size(), 2u);
    EXPECT_FALSE(HasRow(code));
    EXPECT_EQ(StoredBinding(code), "");
    // The one record is from the failed first wipe; the second deletion adds none.
    EXPECT_EQ(FailurePhases(), QStringList{QStringLiteral("local-reclaim-deferred")});
}

// The built-in storage layer (every disk call fails with kStoragePlatformUnsupported): the wipe
// is deferred, the binding stays pending, and the runner's next retry pass takes it up.
class InstanceDeletionBuiltIn : public InstanceDeletionBase {
protected:
    bool UseFakes() const override { return false; }
    std::chrono::milliseconds ReclaimInterval() const override {
        // Short enough for a retry pass to fall within the test's wait.
        return std::chrono::milliseconds(50);
    }
};

TEST_F(InstanceDeletionBuiltIn, DeferredWipeIsRetriedByTheRunner) {
    const QString code = QStringLiteral("I-builtin");
    // With no domain id in extra there is no kernel call, which leaves the deferred wipe as the
    // single expected failure.
    Seed(code, Row{db::kSyncConfirmed, "vol-1", "{}"}, true);
    Bind(code, Binding{"vol-1", "ready"});
    const OperationOutcome outcome = Delete(code);
    EXPECT_EQ(outcome.signal, kDeleted);
    EXPECT_FALSE(HasRow(code));
    // Retry passes log under ReclaimInstanceVolume, so however many have run by now, they do not
    // change this count.
    const auto deferred = FailuresOf("DeleteInstance");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].Field(QStringLiteral("phase")).toString(),
              QStringLiteral("local-reclaim-deferred"));
    EXPECT_EQ(deferred[0].Field(QStringLiteral("instance_code")).toString(), code);
    EXPECT_EQ(deferred[0].Field(QStringLiteral("code")).toInt(),
              static_cast<int>(Notification::kStoragePlatformUnsupported));
    EXPECT_EQ(StoredBinding(code), "reclaim_pending:vol-1");

    // Looks for the runner's own record, matched by both instance and phase, as proof that a pass
    // picked up the pending binding without another deletion being started.
    const auto retried = [&] {
        for (const auto& record : FailuresOf("ReclaimInstanceVolume")) {
            if (record.Field(QStringLiteral("instance_code")).toString() == code &&
                record.Field(QStringLiteral("phase")).toString() ==
                    QStringLiteral("automatic-retry")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitFor(retried, kWaitMs));
    // The retry fails as well in this layer, and a failed retry must leave the binding pending for
    // a later pass.
    EXPECT_EQ(StoredBinding(code), "reclaim_pending:vol-1");
}

}  // namespace
}  // namespace vesta::test
