#include "core/sdk/FileJob.h"

namespace vesta {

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
