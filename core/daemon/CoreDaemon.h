#pragma once
// The background sync of one signed-in session: owns the four sync updaters (domain changes,
// instance changes, audit changes, message list), runs all four every 10 seconds on the engine
// timer and on demand (SyncNow, answered by one SyncFinished), relays the updaters' notices
// unchanged, and hands the approval results of newly synced messages to the approval submitter.
// Ownership: borrows the engine and the domain database; owns its configuration, updaters and
//   submitter from Start to Stop. Threading: create, call and destroy on the engine thread; the
//   timer action runs there and never reaches a stopped or destroyed daemon.
// Errors: none of its own; the updaters' notices (the request envelope's, kInvalidServerTime and
//   the merges' kUpdater... and record notices) are relayed unchanged.

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>

#include "core/runtime/ActiveNotify.h"
#include "core/runtime/Context.h"

namespace vesta {

class ApiDataUpdater;
class AuditApprovalSubmitter;
class ExecutionEngine;
class UserConfig;

namespace db {
class DomainDb;
}

class CoreDaemon : public ActiveNotify {
    Q_OBJECT
public:
    // Interval of the background pass.
    static constexpr std::chrono::milliseconds kBackgroundInterval{10000};

    // Stores the engine (may be null: no background timer) and the database, copies the context.
    CoreDaemon(ExecutionEngine* engine, const Context& context, db::DomainDb* database,
               QObject* parent = nullptr);
    ~CoreDaemon() override;

    // Creates the configuration, the four updaters, the submitter and the background timer.
    // A second Start before Stop only logs a warning.
    void Start();
    // Stops the timer and deletes what Start created, without SyncFinished; Start may follow.
    void Stop();
    // Runs the four updaters once and emits SyncFinished after four of their Finished signals
    // (at once when not started). While such a sync runs, another call adds nothing: the running
    // sync's SyncFinished answers it too.
    void SyncNow();

    // The background interval used by the next Start (values below 1 ms restore the default).
    void SetBackgroundInterval(std::chrono::milliseconds interval);

signals:
    void SyncFinished();
    // An updater finished (in a background pass or in SyncNow) after the stored requests, the
    // instance and audit rows, changed since the last such signal (or since Start): a request
    // that a person has open may no longer be what is shown. Writes of the operations count too.
    void StoredRequestsChanged();

protected:
    // The background pass: every updater's RequestUpdate; busy ones ignore it.
    void UpdateData();

    const QList<ApiDataUpdater*>& Updaters() const { return updaters_; }
    AuditApprovalSubmitter* Submitter() const { return submitter_; }

private:
    void OnUpdaterFinished();
    // The change stamp of the instance and audit tables (0 without a database).
    std::uint64_t RequestsStamp() const;
    // StoredRequestsChanged when that stamp moved since it was last noted.
    void NoteStoredRequests();
    // Calls RequestUpdate on a copy of the updater list, stopping when a call led (through a
    // relayed notice or a fast SyncFinished) to Stop or to the daemon's deletion.
    void RequestEachUpdate();
    // Runs `emit_signal` noting that `updater` is inside one of its own emissions, so that a Stop
    // reached from a receiver does not delete it under its own feet.
    template <class Fn>
    void RelayFrom(ApiDataUpdater* updater, Fn emit_signal);

    ExecutionEngine* engine_;
    UserConfig* config_ = nullptr;
    db::DomainDb* database_;
    AuditApprovalSubmitter* submitter_ = nullptr;
    Context context_;
    QList<ApiDataUpdater*> updaters_;
    QList<std::uint32_t> timer_ids_;
    std::int32_t pending_ = 0;
    std::uint64_t requests_stamp_ = 0;  // RequestsStamp when last noted

    std::chrono::milliseconds interval_ = kBackgroundInterval;
    std::uint64_t generation_ = 0;     // changes with every Stop; stale timer actions see it
    QList<ApiDataUpdater*> relaying_;  // updaters inside one of their own emissions
};

}  // namespace vesta
