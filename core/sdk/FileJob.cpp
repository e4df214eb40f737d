#include "core/sdk/FileJob.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/sdk/FileJobTestSeam.h"

namespace vesta {

namespace {

// The test seam's hold; never set by the program. Never destroyed: a worker may still look at it
// while the process ends.
struct JobHold {
    std::atomic<bool> set{false};  // read without the lock on every check
    std::mutex mutex;
    std::condition_variable lifted;
    std::chrono::milliseconds longest{0};  // guarded by mutex
    int waiting = 0;                       // jobs in the hold's wait; guarded by mutex
};
JobHold& jobHold() {
    static JobHold* const hold = new JobHold;
    return *hold;
}

}  // namespace

void HoldFileJobsForTesting(std::chrono::milliseconds longest) {
    JobHold& hold = jobHold();
    {
        std::lock_guard lock(hold.mutex);
        hold.longest = std::max(longest, std::chrono::milliseconds(0));
        hold.set.store(hold.longest.count() > 0);
    }
    hold.lifted.notify_all();
}

int FileJobsWaitingInHoldForTesting() {
    JobHold& hold = jobHold();
    std::lock_guard lock(hold.mutex);
    return hold.waiting;
}

// While the hold is set: waits until the job is cancelled, the hold is lifted or its time passed.
// A Cancel does not wake the wait; it is seen at the next look, a few milliseconds later.
void FileJobWorker::WaitOnceIfHeldForTesting() {
    JobHold& hold = jobHold();
    if (held_once_ || !hold.set.load()) {
        return;
    }
    held_once_ = true;
    std::unique_lock lock(hold.mutex);
    const auto until = std::chrono::steady_clock::now() + hold.longest;
    ++hold.waiting;
    while (hold.longest.count() > 0 && !CancelRequested() &&
           std::chrono::steady_clock::now() < until) {
        hold.lifted.wait_for(lock, std::chrono::milliseconds(5));
    }
    --hold.waiting;
}

FileJobWorker::FileJobWorker() = default;

bool FileJobWorker::MarkDone() {
    const bool was_done = done_.exchange(true);
    running_.store(false);
    return !was_done;
}

bool FileJobWorker::BeginOperation() {
    if (done_.load()) {
        return false;
    }
    if (cancel_requested_.load()) {
        if (MarkDone()) {
            EmitCanceledSignal();
        }
        return false;
    }
    running_.store(true);
    // A Cancel on another thread may have passed its `running_` check before the store above:
    // it then ended the job itself, or left the request for this check.
    if (done_.load()) {
        running_.store(false);
        return false;
    }
    if (cancel_requested_.load()) {
        if (MarkDone()) {
            EmitCanceledSignal();
        }
        return false;
    }
    EmitStartSignal();
    return true;
}

void FileJobWorker::Cancel() {
    if (done_.load()) {
        return;
    }
    cancel_requested_.store(true);
    if (running_.load()) {
        return;  // the running job sees the request at its next check
    }
    if (MarkDone()) {
        EmitCanceledSignal();
    }
}

void FileJobWorker::EmitFinishOnce() {
    if (MarkDone()) {
        EmitFinishSignal();
    }
}

void FileJobWorker::EmitCanceledOnce() {
    if (MarkDone()) {
        EmitCanceledSignal();
    }
}

}  // namespace vesta
