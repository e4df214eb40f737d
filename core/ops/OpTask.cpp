/*
 * Sets up and tears down a session's background work and holds helpers its operations share.
 * Initialize opens or borrows the database, builds the user configuration and the daemon on it,
 * and starts the reclaim timer last. Shutdown releases the users of the database before the
 * database itself. Sync ids wait in one list between SyncData and the daemon's end-of-round
 * signal.
 */
#include "core/ops/OpTask.h"

#include <QDateTime>
#include <QPointer>

#include "core/daemon/CoreDaemon.h"
#include "core/db/DomainDb.h"
#include "core/runtime/ExecutionEngine.h"

namespace vesta {

namespace {

std::int64_t SystemClockMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

OpTask::OpTask(ExecutionEngine* engine, const Context& context, db::DomainDb* database,
               QObject* parent)
    : SessionSignals(parent),
      engine_(engine),
      context_(context),
      domain_db_(database),
      clock_(&SystemClockMs) {}

OpTask::~OpTask() = default;

void OpTask::Initialize() {
    LogInfo(QStringLiteral("op_task initialize"),
            {{QStringLiteral("server_url"), context_.server_url},
             {QStringLiteral("user_id"), context_.user_id}});

    if (domain_db_ == nullptr) {
        domain_db_ = new db::DomainDb(context_.domain_db_path, context_.domain_db_credential, this);
        owns_domain_db_ = true;
        RelayNotices(domain_db_, this);
        // On failure the object is kept and stays marked as owned, so Shutdown deletes it; with no
        // daemon, SyncData then answers at once.
        if (!domain_db_->Initialize()) {
            EmitError(Notification::kDbNotInitialized);
            return;
        }
    }
    db::Database* handle = domain_db_->Database();
    if (handle == nullptr) {
        EmitError(Notification::kDbNotInitialized);
        return;
    }

    user_config_ = std::make_unique<UserConfig>(context_, handle);

    daemon_ = new CoreDaemon(engine_, context_, domain_db_, this);
    RelayNotices(daemon_, this);
    connect(daemon_, &CoreDaemon::SyncFinished, this, [this] { ReleaseSyncIds(); });
    connect(daemon_, &CoreDaemon::StoredRequestsChanged, this, &OpTask::StoredRequestsChanged);
    daemon_->Start();

    RetryPendingVolumeReclaims();

    if (engine_ != nullptr) {
        // The engine holds this callback, and deleting OpTask does not withdraw it; the guard
        // turns null then, so a late tick does nothing.
        QPointer<OpTask> guard(this);
        volume_reclaim_timer_id_ =
            engine_->StartTimer(static_cast<int>(volume_reclaim_interval_.count()), [guard] {
                if (guard) {
                    guard->RetryPendingVolumeReclaims();
                }
            });
    }
}

void OpTask::Shutdown() {
    // Emptied before the daemon stops, so a round ending during Stop finds no ids to answer.
    pending_sync_ids_.clear();
    if (engine_ != nullptr && volume_reclaim_timer_id_ != 0) {
        engine_->StopTimer(volume_reclaim_timer_id_);
        volume_reclaim_timer_id_ = 0;
    }
    if (daemon_ != nullptr) {
        daemon_->Stop();
        delete daemon_;
        daemon_ = nullptr;
    }
    user_config_.reset();
    // A borrowed database keeps its pointer, so SessionDatabase can still return a handle after
    // Shutdown.
    if (owns_domain_db_) {
        delete domain_db_;
        domain_db_ = nullptr;
        owns_domain_db_ = false;
    }
    // No import reports after Shutdown: their managers and threads go now.
    file_imports_.CancelAll();
}

void OpTask::SyncData(uint32_t operation_id) {
    if (daemon_ == nullptr) {
        emit DataSynced(operation_id);
        return;
    }
    // Queued before the request, so that a round ending inside SyncNow still answers this id.
    pending_sync_ids_.append(operation_id);
    daemon_->SyncNow();
}

void OpTask::SetClock(Clock clock) {
    // An empty function would throw when the next reclaim pass calls it.
    clock_ = clock ? std::move(clock) : Clock(&SystemClockMs);
}

void OpTask::SetVolumeReclaimInterval(std::chrono::milliseconds interval) {
    // A count of 0 or -5 gives 30000 ms, while 1 is kept.
    volume_reclaim_interval_ = interval.count() < 1 ? kVolumeReclaimInterval : interval;
}

void OpTask::LogOperationSubmitted(const char* operation, uint32_t operation_id,
                                   const LogFields& inputs) {
    LogFields fields;
    fields.reserve(inputs.size() + 2);
    fields.append({QStringLiteral("operation"), QString::fromLatin1(operation)});
    fields.append({QStringLiteral("operation_id"), static_cast<quint32>(operation_id)});
    fields.append(inputs);
    detail::LogImpl(detail::LogSeverity::kInfo, QStringLiteral("operation submitted"), fields);
}

db::Database* OpTask::SessionDatabase() const {
    return domain_db_ != nullptr ? domain_db_->Database() : nullptr;
}

void OpTask::RetryPendingVolumeReclaims() {
    RunVolumeReclaimPass(SessionDatabase(), volume_reclaim_retries, clock_());
}

void OpTask::ReleaseSyncIds() {
    // Emits from a local list because a slot may call SyncData again: with 7 and 9 waiting, an id
    // 12 added during the loop goes into the emptied member and waits there.
    const QList<uint32_t> ids = std::move(pending_sync_ids_);
    pending_sync_ids_.clear();
    for (const uint32_t id : ids) {
        emit DataSynced(id);
    }
}

}  // namespace vesta
