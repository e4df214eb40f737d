#pragma once
// File copies on a worker thread, in chunks of 8192 bytes with one Progress per chunk written.
// Each job is reported by its number (the Handle's id, from 0 per manager): Start, Progress
// (processed, total bytes of the source), and exactly one Finish or Canceled. A failed copy
// ends with Finish, preceded by Message and then ErrorOccurred with the same notice (codes 60 to
// 67); these notices are not written to the core log.
// On disk: a target that existed before the copy is overwritten and never deleted (after a
// cancel or a failure it keeps what was written into it); a target the copy created is deleted
// on cancel and on a read or write failure. A target that is the source file itself (the same
// path, another spelling, or a hard link) is refused before it is opened.
// Ownership, threading and the Handle's rules: see FileJob.h.

#include <QString>
#include <cstdint>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/FileJob.h"
#include "core/sdk/Handle.h"
#include "vesta_core_export.h"

namespace vesta {

class FileJobManager;

// Carries one copy; created, connected and moved to the worker thread by FileCopyManager.
class VESTA_CORE_EXPORT FileCopyWorker : public FileJobWorker {
    Q_OBJECT
public:
    static constexpr qint64 kChunkSize = 8192;

    FileCopyWorker();

    // Runs the copy to its end, on the worker thread. The texts are used unchanged.
    void StartCopy(const QString& source, const QString& target);

signals:
    void Start();
    void Message(Notification msg);
    void Progress(uint64_t processed_bytes, uint64_t total_bytes);
    void Finish();
    void Canceled();

protected:
    // Message(n), then ErrorOccurred(n): plain emissions, not logged.
    void ReportFailure(const Notification& n);
    // ReportFailure(n), then EmitFinishOnce.
    void FailCopy(const Notification& n);

private:
    void EmitStartSignal() override;
    void EmitFinishSignal() override;
    void EmitCanceledSignal() override;
};

class VESTA_CORE_EXPORT FileCopyManager : public ActiveNotify {
    Q_OBJECT
public:
    // Creates and starts the worker thread.
    FileCopyManager();
    // Leaves the worker thread's loop and waits for it without a time limit: a running copy is
    // not cancelled. Jobs whose call had not begun never run and are not reported.
    ~FileCopyManager() override;

    // Creates a copy job and returns its Handle; nothing runs until the Handle is started or
    // dropped.
    Handle CopyFile(const QString& source, const QString& target);
    // Cancels the job with this number while it has not ended; nothing for any other number.
    void Cancel(uint32_t handle);

signals:
    void Start(uint32_t handle);
    void Message(uint32_t handle, Notification msg);
    void Progress(uint32_t handle, uint64_t processed_bytes, uint64_t total_bytes);
    void Finish(uint32_t handle);
    void Canceled(uint32_t handle);

private:
    FileJobManager* jobs_;  // a Qt child: the worker thread, the job table and the reports
};

}  // namespace vesta
