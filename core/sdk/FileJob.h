#pragma once
// The common frame of the file workers (sealing, unsealing, copying): a manager that numbers
// jobs from 0, runs them one at a time on a worker thread of its own and reports each by its
// number; and the worker base whose three flags make every job that begins, or is cancelled
// before it begins, end with exactly one Finish or Canceled.
// Ownership: a manager owns its thread and every worker it has created (a worker is released
// after its job ended and its entry was erased, or with the manager). Handles returned by a
// manager hold it by a guarded pointer: started or dropped after the manager is gone, they do
// nothing.
// Threading: a manager belongs to the thread that created it, which must run an event loop;
// its job-creating calls, Cancel, and the start actions of its handles must run there, and its
// signals are emitted there. Workers live and run on the worker thread; FileJobWorker::Cancel
// is safe from any thread.

#include <QHash>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/Handle.h"
#include "vesta_core_export.h"

class QThread;
class QTimer;

namespace vesta {

// One job's worker. Subclasses declare their own signals (Start, ... , Finish, Canceled) and
// emit them through the three hooks; the flag protocol lives here.
class VESTA_CORE_EXPORT FileJobWorker : public ActiveNotify {
    Q_OBJECT
public:
    // Asks the job to stop. A running job sees the request at its next check; a job that has
    // not begun ends at once with Canceled, emitted on the calling thread. Nothing once ended.
    void Cancel();

protected:
    FileJobWorker();

    // On the worker thread, before any work: false when the job was cancelled (Canceled is
    // emitted here if nothing was emitted yet) or already ended; otherwise emits Start.
    [[nodiscard]] bool BeginOperation();
    void EmitFinishOnce();
    void EmitCanceledOnce();
    [[nodiscard]] bool CancelRequested() const { return cancel_requested_.load(); }

private:
    virtual void EmitStartSignal() = 0;
    virtual void EmitFinishSignal() = 0;
    virtual void EmitCanceledSignal() = 0;
    // Sets done_ and clears running_; true for the one caller that found done_ clear.
    [[nodiscard]] bool MarkDone();

    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> done_{false};
};

// The manager frame: the five job signals, the thread, the job numbers and the job table.
class VESTA_CORE_EXPORT FileJobManager : public ActiveNotify {
    Q_OBJECT
public:
    // Leaves the worker thread's loop and waits for it without a time limit: a running job is
    // not cancelled. Jobs whose call had not begun never run and are not reported.
    ~FileJobManager() override;

    // Cancels the job with this number while it has not ended; nothing for any other number.
    void Cancel(uint32_t handle);

signals:
    void Start(uint32_t handle);
    void Message(uint32_t handle, Notification msg);
    void Progress(uint32_t handle, uint64_t processed_bytes, uint64_t total_bytes);
    void Finish(uint32_t handle);
    void Canceled(uint32_t handle);

protected:
    // Registers "Notification" and "uint64_t", then creates and starts the worker thread.
    FileJobManager();

    // Takes the next job number, lists the worker under it and moves it to the worker thread.
    uint32_t AddJob(FileJobWorker* worker);
    // AddJob, then the reports every kind of job makes, connected directly to Relay: the
    // worker's Progress, Finish and Canceled under the job's number, and its three notices
    // (MessageReceived, WarningOccurred, ErrorOccurred) as they are. Worker is a FileJobWorker
    // that declares Progress(uint64_t, uint64_t), Finish() and Canceled(). A manager connects
    // what only its worker reports after this call, so that those slots run after these for
    // the same signal.
    template <typename Worker>
    uint32_t AddRelayedJob(Worker* worker);

    // One thing a worker reported, for this manager to emit under the job's number.
    struct Report {
        enum Kind {
            kProgress,  // Progress(handle, processed, total)
            kFinish,    // Finish(handle), after the job's entry is erased
            kCanceled,  // Canceled(handle), likewise
            kMessage,   // Message(handle, notice)
            kNotice,    // the notice signal `notice_signal` (notice)
        };
        Kind kind;
        uint32_t handle = 0;
        FileJobWorker* worker = nullptr;  // for kFinish and kCanceled
        uint64_t processed = 0;
        uint64_t total = 0;
        Notification notice = Notification();
        NoticeSignal notice_signal = nullptr;  // for kNotice
    };
    // Called by direct connections from the worker's signals, on whichever thread emitted them.
    // On this manager's thread (a Canceled from Cancel before the job began) the report is
    // emitted at once. From the worker thread it joins one queue that this thread empties in
    // order, so reports keep the order in which workers made them, across jobs as well.
    // Waking this thread for every report would cost more than the work (a copy reports every
    // 8 KiB): the first report after a quiet spell, and every report other than progress, is
    // sent for at once; while reports flow, progress is collected every kReportPollMs, so it
    // may arrive that much later, several at a time, still in order. A slot that runs a nested
    // event loop goes on receiving the reports that follow.
    static constexpr int kReportPollMs = 10;
    void Relay(Report report);
    // The job's handle: its start action emits Start and queues `run` on the worker thread, but
    // only while the number is still listed for this worker and the manager exists.
    Handle MakeJobHandle(uint32_t handle, FileJobWorker* worker, std::function<void()> run);

private:
    // The notice part of AddRelayedJob: each of the worker's notices as a kNotice report.
    void ReportNotices(FileJobWorker* worker);
    enum class JobEnd { kFinished, kCanceled };
    // Erases the job's entry, schedules the worker's release and emits Finish or Canceled.
    void EndJob(uint32_t handle, FileJobWorker* worker, JobEnd end);
    void Deliver(const Report& report);
    void DrainReports();
    void ReleaseWorker(FileJobWorker* worker);
    // Whether the number still maps to this very worker (not ended, not reissued).
    [[nodiscard]] bool Lists(uint32_t handle, const FileJobWorker* worker) const;

    QThread* worker_thread_;
    uint32_t next_handle_ = 0;
    QHash<uint32_t, FileJobWorker*> workers_;  // jobs not yet ended
    // Workers of ended jobs not yet handed to their thread for deletion: one that emitted
    // Canceled on this thread (Cancel before it began) is still inside that emission.
    QSet<FileJobWorker*> retired_;
    FileJobWorker* cancelling_ = nullptr;  // the worker inside Cancel right now

    // How the next report reaches this thread: kIdle, a queued call is needed; kPosted, one is
    // on its way; kPolling, reports are flowing and the timer will come for progress.
    enum class DrainState { kIdle, kPosted, kPolling };
    QTimer* drain_timer_;
    QMutex reports_mutex_;        // guards the two members below (worker thread and this one)
    std::deque<Report> reports_;  // from the worker thread, not yet emitted
    DrainState drain_ = DrainState::kIdle;
};

template <typename Worker>
uint32_t FileJobManager::AddRelayedJob(Worker* worker) {
    const uint32_t number = AddJob(worker);
    // Direct connections: Relay puts the reports in order and emits them on this thread.
    constexpr auto kDirect = Qt::DirectConnection;
    connect(
        worker, &Worker::Progress, this,
        [this, number](uint64_t processed, uint64_t total) {
            Relay({Report::kProgress, number, nullptr, processed, total});
        },
        kDirect);
    connect(
        worker, &Worker::Finish, this,
        [this, number, worker] {
            Relay({Report::kFinish, number, worker});
        },
        kDirect);
    connect(
        worker, &Worker::Canceled, this,
        [this, number, worker] {
            Relay({Report::kCanceled, number, worker});
        },
        kDirect);
    ReportNotices(worker);
    return number;
}

}  // namespace vesta
