#pragma once
// The common frame of the file workers (sealing, unsealing, copying): the worker base whose three
// flags make every job that begins, or is cancelled before it begins, end with exactly one Finish
// or Canceled. The managers' shared machinery (job numbers, worker thread, reports) is inside the
// library, in FileJobManager.h.
// Ownership: a manager owns its thread and every worker it has created (a worker is released
// after its job ended and its entry was erased, or with the manager). Handles returned by a
// manager hold it by a guarded pointer: started or dropped after the manager is gone, they do
// nothing.
// Threading: a manager belongs to the thread that created it, which must run an event loop;
// its job-creating calls, Cancel, and the start actions of its handles must run there, and its
// signals are emitted there. Workers live and run on the worker thread; FileJobWorker::Cancel
// is safe from any thread.

#include <atomic>

#include "core/runtime/ActiveNotify.h"
#include "vesta_core_export.h"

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
    // On the worker thread, at a cancellation check after the job's first processed bytes: the
    // test seam's hold (FileJobTestSeam.h), once per job; returns at once when no hold is set.
    // Not exported: only the library's own workers call it.
    VESTA_CORE_NO_EXPORT void WaitOnceIfHeldForTesting();

private:
    virtual void EmitStartSignal() = 0;
    virtual void EmitFinishSignal() = 0;
    virtual void EmitCanceledSignal() = 0;
    // Sets done_ and clears running_; true for the one caller that found done_ clear.
    [[nodiscard]] bool MarkDone();

    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> done_{false};
    bool held_once_ = false;  // worker thread only
};

}  // namespace vesta
