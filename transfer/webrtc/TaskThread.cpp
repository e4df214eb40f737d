/*
 * Runs queued functions one after another on a detached thread. Post and Finish append to a deque
 * under the mutex; Run takes from its front and calls each function with the mutex released, so a
 * task can itself post. One condition variable carries both signals, new work for Run and the end
 * for WaitFinished.
 */
#include "transfer/webrtc/TaskThread.h"

#include <utility>

namespace vesta::transfer::webrtc {

std::shared_ptr<TaskThread> TaskThread::Start() {
    std::shared_ptr<TaskThread> tasks(new TaskThread());
    std::thread thread([tasks] { tasks->Run(); });
    // Read by OnThread only from tasks or from threads that got the object after this return.
    tasks->threadId_ = thread.get_id();
    thread.detach();
    return tasks;
}

bool TaskThread::Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (finishing_) {
        return false;
    }
    tasks_.push_back(std::move(task));
    // WaitFinished callers sleep on the same condition variable, so notify_one could wake one of
    // them and leave Run asleep.
    wake_.notify_all();
    return true;
}

void TaskThread::Finish(std::function<void()> last) {
    std::lock_guard lock(mutex_);
    if (finishing_) {
        return;
    }
    finishing_ = true;
    tasks_.push_back(std::move(last));
    wake_.notify_all();
}

bool TaskThread::WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, limit, [this] { return finished_; });
}

void TaskThread::WaitFinished() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return finished_; });
}

bool TaskThread::OnThread() const {
    return std::this_thread::get_id() == threadId_;
}

void TaskThread::Run() {
    for (;;) {
        std::function<void()> task;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // With A queued before Finish(B), taking A leaves B behind and gives false; taking B
            // gives true.
            last = finishing_ && tasks_.empty();
        }
        // Finish without an argument queues an empty function, and calling that would throw.
        if (task) {
            task();
        }
        // What the task captured goes before anyone hears that the thread has finished.
        task = nullptr;
        if (last) {
            std::lock_guard lock(mutex_);
            finished_ = true;
            wake_.notify_all();
            return;
        }
    }
}

}  // namespace vesta::transfer::webrtc
