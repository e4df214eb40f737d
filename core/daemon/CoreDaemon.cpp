#include "core/daemon/CoreDaemon.h"

#include <QPointer>
#include <algorithm>

#include "core/api/audit/AuditUpdaters.h"
#include "core/api/http/ApiDataUpdater.h"
#include "core/api/sync/DomainUpdaters.h"
#include "core/api/sync/InstanceUpdaters.h"
#include "core/api/sync/MessageListUpdater.h"
#include "core/approval/AuditApprovalSubmitter.h"
#include "core/db/Database.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecords.h"
#include "core/db/UserConfig.h"
#include "core/runtime/ExecutionEngine.h"
#include "core/runtime/Logger.h"

namespace vesta {

CoreDaemon::CoreDaemon(ExecutionEngine* engine, const Context& context, db::DomainDb* database,
                       QObject* parent)
    : ActiveNotify(parent), engine_(engine), database_(database), context_(context) {}

CoreDaemon::~CoreDaemon() {
    Stop();
}

void CoreDaemon::SetBackgroundInterval(std::chrono::milliseconds interval) {
    interval_ = interval.count() < 1 ? kBackgroundInterval : interval;
}

template <class Fn>
void CoreDaemon::RelayFrom(ApiDataUpdater* updater, Fn emit_signal) {
    QPointer<CoreDaemon> self(this);
    relaying_.append(updater);
    emit_signal();
    if (self) {  // a receiver may have destroyed the daemon
        relaying_.removeOne(updater);
    }
}

void CoreDaemon::Start() {
    if (!updaters_.isEmpty() || config_ != nullptr) {
        LogWarning(QStringLiteral("core_daemon Start called twice, ignoring"));
        return;
    }
    LogInfo(QStringLiteral("core_daemon start"),
            {{QStringLiteral("server_url"), context_.server_url},
             {QStringLiteral("user_id"), context_.user_id}});

    db::Database* db = database_ != nullptr ? database_->Database() : nullptr;
    config_ = new UserConfig(context_, db);
    const QString& url = context_.server_url;
    auto* messages = new MessageListUpdater(db, config_, url, context_.user_id, 0, -1);
    updaters_ = {new DomainChangesUpdater(db, config_, url, context_.user_id),
                 new InstanceChangesUpdater(db, config_, url),
                 new AuditChangesUpdater(db, config_, url), messages};

    submitter_ = new AuditApprovalSubmitter(db, config_, context_);
    connect(messages, &MessageListUpdater::AuditResultsReceived, submitter_,
            &AuditApprovalSubmitter::ProcessScopes, Qt::DirectConnection);

    for (ApiDataUpdater* updater : std::as_const(updaters_)) {
        // Relayed unchanged, as signal to signal would; the relay only notes the emitting updater.
        for (const NoticeSignal signal : kNoticeSignals) {
            connect(updater, signal, this, [this, updater, signal](const Notification& notice) {
                RelayFrom(updater, [&] { emit(this->*signal)(notice); });
            });
        }
        connect(updater, &HttpApi::Finished, this, [this, updater] {
            RelayFrom(updater, [this] {
                // A receiver may stop or delete the daemon.
                const QPointer<CoreDaemon> self(this);
                NoteStoredRequests();
                if (self) {
                    OnUpdaterFinished();
                }
            });
        });
    }
    requests_stamp_ = RequestsStamp();

    if (engine_ != nullptr) {
        // The engine stops a timer with a queued call: an action already on its way after Stop
        // (or after the daemon is gone) finds the daemon missing or of another generation.
        const QPointer<CoreDaemon> self(this);
        const std::uint64_t generation = generation_;
        const std::uint32_t id =
            engine_->StartTimer(static_cast<int>(interval_.count()), [self, generation] {
                // One read of the guarded pointer: each `self->` would read it again, and the
                // compiler cannot know that the checked value is the one dereferenced.
                CoreDaemon* daemon = self.data();
                if (daemon != nullptr && daemon->generation_ == generation &&
                    !daemon->updaters_.isEmpty()) {
                    daemon->UpdateData();
                }
            });
        if (id != 0) {
            timer_ids_.append(id);
        }
    }
}

void CoreDaemon::UpdateData() {
    LogDebug(QStringLiteral("background sync trigger"),
             {{QStringLiteral("server_url"), context_.server_url},
              {QStringLiteral("updater_count"), static_cast<int>(updaters_.size())}});
    RequestEachUpdate();
}

void CoreDaemon::SyncNow() {
    LogDebug(QStringLiteral("on-demand sync trigger"),
             {{QStringLiteral("server_url"), context_.server_url},
              {QStringLiteral("updater_count"), static_cast<int>(updaters_.size())},
              {QStringLiteral("sync_pending"), pending_}});
    if (updaters_.isEmpty()) {
        emit SyncFinished();
        return;
    }
    if (pending_ > 0) {
        return;  // the running sync's SyncFinished answers this request too
    }
    pending_ = static_cast<std::int32_t>(updaters_.size());
    RequestEachUpdate();
}

void CoreDaemon::RequestEachUpdate() {
    // A copy: a notice relayed from inside a request may lead its receiver to Stop, and a call
    // rejected at once (bad server URL) finishes inside RequestUpdate, where the SyncFinished of
    // a fast round may do the same.
    const QList<ApiDataUpdater*> updaters = updaters_;
    const QPointer<CoreDaemon> self(this);
    const std::uint64_t generation = generation_;
    for (ApiDataUpdater* updater : updaters) {
        if (!self || generation_ != generation) {
            return;
        }
        updater->RequestUpdate();
    }
}

void CoreDaemon::OnUpdaterFinished() {
    if (pending_ <= 0) {
        return;
    }
    --pending_;
    if (pending_ == 0) {
        emit SyncFinished();
    }
}

std::uint64_t CoreDaemon::RequestsStamp() const {
    db::Database* db = database_ != nullptr ? database_->Database() : nullptr;
    if (db == nullptr) {
        return 0;
    }
    return std::max(db->TableChangeStamp(db::kInstanceTable),
                    db->TableChangeStamp(db::kAuditTable));
}

void CoreDaemon::NoteStoredRequests() {
    const std::uint64_t stamp = RequestsStamp();
    if (stamp == requests_stamp_) {
        return;
    }
    requests_stamp_ = stamp;
    emit StoredRequestsChanged();
}

void CoreDaemon::Stop() {
    // The session's end stops the daemon and then deletes it, whose destructor stops it again:
    // only a stop that ends a running daemon is one to log.
    if (!updaters_.isEmpty() || config_ != nullptr) {
        LogInfo(QStringLiteral("core_daemon stop"),
                {{QStringLiteral("server_url"), context_.server_url},
                 {QStringLiteral("user_id"), context_.user_id}});
    }
    pending_ = 0;
    ++generation_;
    if (engine_ != nullptr) {
        for (std::uint32_t id : std::as_const(timer_ids_)) {
            engine_->StopTimer(id);
        }
    }
    timer_ids_.clear();

    const QList<ApiDataUpdater*> updaters = updaters_;
    updaters_.clear();
    for (ApiDataUpdater* updater : updaters) {
        if (relaying_.contains(updater)) {
            // Stop was reached from inside this updater's own signal: it is deleted once that
            // emission has returned; until then nothing of it reaches the daemon.
            disconnect(updater, nullptr, this, nullptr);
            updater->deleteLater();
        } else {
            delete updater;  // a request in flight is abandoned without Finished
        }
    }
    delete submitter_;
    submitter_ = nullptr;
    delete config_;
    config_ = nullptr;
}

}  // namespace vesta
