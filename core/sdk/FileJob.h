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
#include <QSet>
#include <atomic>
#include <cstdint>
#include <functional>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/Handle.h"
#include "vesta_core_export.h"

class QThread;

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
    bool BeginOperation();
    void EmitFinishOnce();
    void EmitCanceledOnce();
    bool CancelRequested() const { return cancel_requested_.load(); }

private:
    virtual void EmitStartSignal() = 0;
    virtual void EmitFinishSignal() = 0;
    virtual void EmitCanceledSignal() = 0;
    // Sets done_ and clears running_; true for the one caller that found done_ clear.
    bool MarkDone();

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
    // For the worker's terminal signals: erases the entry, schedules the worker's release and
    // emits Finish or Canceled for the number.
    enum class JobEnd { kFinished, kCanceled };
    void EndJob(uint32_t handle, FileJobWorker* worker, JobEnd end);
    // The job's handle: its start action emits Start and queues `run` on the worker thread, but
    // only while the number is still listed for this worker and the manager exists.
    Handle MakeJobHandle(uint32_t handle, FileJobWorker* worker, std::function<void()> run);

private:
    void ReleaseWorker(FileJobWorker* worker);

    QThread* worker_thread_;
    uint32_t next_handle_ = 0;
    QHash<uint32_t, FileJobWorker*> workers_;  // jobs not yet ended
    // Ended jobs' workers not yet handed to their thread for deletion: a worker that emitted
    // Canceled on this thread (Cancel before it began) is still inside that emission.
    QSet<FileJobWorker*> retired_;
    FileJobWorker* cancelling_ = nullptr;  // the worker inside Cancel right now
};

}  // namespace vesta
