#include "core/sdk/FileJobManager.h"

#include <QMetaObject>
#include <QMetaType>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <utility>

#include "core/runtime/ThreadCryptoState.h"

namespace vesta {

FileJobManager::FileJobManager(ActiveNotify* owner)
    : QObject(owner),
      owner_(owner),
      worker_thread_(new QThread(this)),
      drain_timer_(new QTimer(this)) {
    qRegisterMetaType<Notification>("Notification");
    qRegisterMetaType<std::uint64_t>("uint64_t");
    ReleaseCryptoStateWhenFinished(worker_thread_);
    drain_timer_->setSingleShot(true);
    drain_timer_->setInterval(kReportPollMs);
    connect(drain_timer_, &QTimer::timeout, this, &FileJobManager::DrainReports);
    worker_thread_->start();
}

FileJobManager::~FileJobManager() {
    worker_thread_->quit();
    worker_thread_->wait();
    // The thread has ended, so nothing runs in these workers any more: the jobs that never ran
    // and the ended ones whose release had not been handed to the thread go with the manager.
    // (Workers already handed over were deleted as the thread finished.)
    qDeleteAll(workers_);
    workers_.clear();
    qDeleteAll(retired_);
    retired_.clear();
}

uint32_t FileJobManager::AddJob(FileJobWorker* worker) {
    const uint32_t number = next_handle_++;
    workers_.insert(number, worker);
    worker->moveToThread(worker_thread_);
    return number;
}

void FileJobManager::ReportNotices(FileJobWorker* worker) {
    for (const NoticeSignal signal : kNoticeSignals) {
        connect(
            worker, signal, this,
            [this, signal](const Notification& n) {
                Relay({Report::kNotice, 0, nullptr, 0, 0, n, signal});
            },
            Qt::DirectConnection);
    }
}

void FileJobManager::EndJob(uint32_t handle, FileJobWorker* worker, JobEnd end) {
    const auto it = workers_.constFind(handle);
    if (it != workers_.cend() && it.value() == worker) {
        workers_.erase(it);
    }
    // Released only after the erasure, so that Cancel never reaches a released worker. The
    // deletion runs on the worker thread once the worker's current call has returned; a worker
    // that is inside Cancel on this thread right now is released when Cancel returns.
    if (worker == cancelling_) {
        retired_.insert(worker);
    } else {
        DisposeWorker(worker);
    }
    if (end == JobEnd::kFinished) {
        emit Finish(handle);
    } else {
        emit Canceled(handle);
    }
}

void FileJobManager::Relay(Report report) {
    if (QThread::currentThread() == thread()) {
        Deliver(report);
        return;
    }
    bool post = false;
    {
        const QMutexLocker lock(&reports_mutex_);
        const bool progress = report.kind == Report::kProgress;
        reports_.push_back(std::move(report));
        // While reports flow, the poll timer collects progress; anything else goes at once.
        if (drain_ == DrainState::kIdle || (drain_ == DrainState::kPolling && !progress)) {
            drain_ = DrainState::kPosted;
            post = true;
        }
    }
    if (post) {
        QMetaObject::invokeMethod(
            this, [this] { DrainReports(); }, Qt::QueuedConnection);
    }
}

void FileJobManager::DrainReports() {
    // One report at a time: a slot may delete this manager, cancel a job, or run a nested
    // event loop (in which the poll timer goes on draining, in order).
    const QPointer<FileJobManager> self(this);
    bool delivered = false;
    for (;;) {
        Report report{Report::kProgress};
        {
            const QMutexLocker lock(&reports_mutex_);
            if (reports_.empty()) {
                if (!delivered) {
                    drain_ = DrainState::kIdle;  // nothing flowed since the last drain
                }
                return;
            }
            report = std::move(reports_.front());
            reports_.pop_front();
            if (!delivered) {
                drain_ = DrainState::kPolling;
            }
        }
        if (!delivered) {
            delivered = true;
            drain_timer_->start();  // look again shortly: more reports are likely to follow
        }
        Deliver(report);
        if (self.isNull()) {
            return;
        }
    }
}

void FileJobManager::Deliver(const Report& report) {
    switch (report.kind) {
        case Report::kProgress:
            emit Progress(report.handle, report.processed, report.total);
            break;
        case Report::kFinish:
            EndJob(report.handle, report.worker, JobEnd::kFinished);
            break;
        case Report::kCanceled:
            EndJob(report.handle, report.worker, JobEnd::kCanceled);
            break;
        case Report::kMessage:
            emit Message(report.handle, report.notice);
            break;
        case Report::kNotice:
            emit(owner_->*report.notice_signal)(report.notice);
            break;
    }
}

void FileJobManager::ReleaseWorker(FileJobWorker* worker) {
    if (retired_.remove(worker)) {
        DisposeWorker(worker);
    }
}

void FileJobManager::DisposeWorker(FileJobWorker* worker) {
    if (stopped_) {
        delete worker;  // its thread has ended: no call of it runs, and none would delete it
    } else {
        worker->deleteLater();  // on the worker thread, after anything queued to it
    }
}

void FileJobManager::Stop() {
    if (stopped_) {
        return;
    }
    const QPointer<FileJobManager> self(this);
    // A job not yet begun ends inside Cancel (its slots may delete this manager); the running
    // one is asked to stop and ends on the worker thread at its next check.
    for (const uint32_t handle : workers_.keys()) {
        Cancel(handle);
        if (self.isNull()) {
            return;
        }
    }
    worker_thread_->quit();
    worker_thread_->wait();
    stopped_ = true;
    // The running job's end, and what it reported before, wait in the queue: emitted now, in
    // order, instead of by a queued call that would come after the owner has gone.
    DrainReports();
}

void FileJobManager::Cancel(uint32_t handle) {
    FileJobWorker* const worker = workers_.value(handle, nullptr);
    if (worker == nullptr) {
        return;
    }
    // A slot of Canceled may delete this manager; it then deletes the worker too, which Qt
    // allows during the worker's own emission on this thread.
    const QPointer<FileJobManager> self(this);
    FileJobWorker* const outer = std::exchange(cancelling_, worker);
    worker->Cancel();
    if (self.isNull()) {
        return;
    }
    cancelling_ = outer;
    ReleaseWorker(worker);  // only if the job ended inside the call
}

Handle FileJobManager::MakeJobHandle(uint32_t handle, FileJobWorker* worker,
                                     std::function<void()> run) {
    const QPointer<FileJobManager> manager(this);
    return Handle(handle, [manager, handle, worker, run = std::move(run)]() mutable {
        // The manager, and with it the workers, may be gone; a cancelled job is no longer
        // listed. Either way the job is not started.
        FileJobManager* m = manager.data();
        if (m == nullptr || !m->Lists(handle, worker)) {
            return;
        }
        if (m->stopped_) {
            m->Cancel(handle);  // no thread runs it any more: it ends here
            return;
        }
        emit m->Start(handle);
        m = manager.data();  // a slot of Start may have deleted the manager or cancelled the job
        if (m == nullptr || !m->Lists(handle, worker)) {
            return;
        }
        // Dropped with the worker if it is deleted before the call runs.
        QMetaObject::invokeMethod(worker, std::move(run), Qt::QueuedConnection);
    });
}

bool FileJobManager::Lists(uint32_t handle, const FileJobWorker* worker) const {
    return workers_.value(handle, nullptr) == worker;
}

}  // namespace vesta
