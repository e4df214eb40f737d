#pragma once
// The machinery the file job managers share, inside the library: it numbers jobs from 0, runs
// them one at a time on a worker thread of its own and reports each by its number. CryptoManager
// and FileCopyManager each own one and declare the five job signals themselves; this object's
// signals of the same names are connected to theirs, and the workers' notices are emitted as the
// owning manager's own (see FileJob.h for ownership and threading).

#include <QHash>
#include <QMutex>
#include <QSet>
#include <cstdint>
#include <deque>
#include <functional>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/FileJob.h"
#include "core/sdk/Handle.h"

class QThread;
class QTimer;

namespace vesta {

// The manager frame: the five job signals, the thread, the job numbers and the job table.
class FileJobManager : public QObject {
    Q_OBJECT
public:
    // Registers "Notification" and "uint64_t", then creates and starts the worker thread. `owner`
    // is the exported manager: this object's Qt parent, on which the workers' notices are emitted.
    explicit FileJobManager(ActiveNotify* owner);
    // Leaves the worker thread's loop and waits for it without a time limit: a running job is
    // not cancelled. Jobs whose call had not begun never run and are not reported.
    ~FileJobManager() override;

    // Connects the five job signals below to the signals of the same names of `manager`
    // (directly: they are emitted where these are), which declares them with the same arguments.
    template <typename Manager>
    void ForwardSignalsTo(Manager* manager);

    // Cancels the job with this number while it has not ended; nothing for any other number.
    void Cancel(uint32_t handle);
    // Ends every job and the worker thread, for an owner that goes: cancels each job not yet
    // ended (one not begun ends at once; the running one at its next check, its partial output
    // removed as a cancel removes it, or with Finish if it completed first), waits for the
    // thread, which is then prompt, and emits what the workers reported meanwhile, so that each
    // job ends with its one Finish or Canceled before this returns. A slot may delete this
    // manager meanwhile. Afterwards a started job ends at once with Canceled. Idempotent.
    void Stop();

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
            kNotice,    // the owner's notice signal `notice_signal` (notice)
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

signals:
    void Start(uint32_t handle);
    void Message(uint32_t handle, Notification msg);
    void Progress(uint32_t handle, uint64_t processed_bytes, uint64_t total_bytes);
    void Finish(uint32_t handle);
    void Canceled(uint32_t handle);

private:
    // The notice part of AddRelayedJob: each of the worker's notices as a kNotice report.
    void ReportNotices(FileJobWorker* worker);
    enum class JobEnd { kFinished, kCanceled };
    // Erases the job's entry, schedules the worker's release and emits Finish or Canceled.
    void EndJob(uint32_t handle, FileJobWorker* worker, JobEnd end);
    void Deliver(const Report& report);
    void DrainReports();
    void ReleaseWorker(FileJobWorker* worker);
    // Deletes the worker on its thread once its current call has returned, or here and now
    // once that thread has ended (Stop), where nothing would delete it later.
    void DisposeWorker(FileJobWorker* worker);
    // Whether the number still maps to this very worker (not ended, not reissued).
    [[nodiscard]] bool Lists(uint32_t handle, const FileJobWorker* worker) const;

    ActiveNotify* owner_;
    QThread* worker_thread_;
    uint32_t next_handle_ = 0;
    QHash<uint32_t, FileJobWorker*> workers_;  // jobs not yet ended
    // Workers of ended jobs not yet handed to their thread for deletion: one that emitted
    // Canceled on this thread (Cancel before it began) is still inside that emission.
    QSet<FileJobWorker*> retired_;
    FileJobWorker* cancelling_ = nullptr;  // the worker inside Cancel right now
    bool stopped_ = false;                 // Stop ran: the worker thread has ended

    // How the next report reaches this thread: kIdle, a queued call is needed; kPosted, one is
    // on its way; kPolling, reports are flowing and the timer will come for progress.
    enum class DrainState { kIdle, kPosted, kPolling };
    QTimer* drain_timer_;
    QMutex reports_mutex_;        // guards the two members below (worker thread and this one)
    std::deque<Report> reports_;  // from the worker thread, not yet emitted
    DrainState drain_ = DrainState::kIdle;
};

template <typename Manager>
void FileJobManager::ForwardSignalsTo(Manager* manager) {
    constexpr auto kDirect = Qt::DirectConnection;
    connect(this, &FileJobManager::Start, manager, &Manager::Start, kDirect);
    connect(this, &FileJobManager::Message, manager, &Manager::Message, kDirect);
    connect(this, &FileJobManager::Progress, manager, &Manager::Progress, kDirect);
    connect(this, &FileJobManager::Finish, manager, &Manager::Finish, kDirect);
    connect(this, &FileJobManager::Canceled, manager, &Manager::Canceled, kDirect);
}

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
