#pragma once
// A thread of our own that runs posted tasks one at a time, in the order they were posted: it
// keeps work that takes GStreamer's locks, or waits, away from GStreamer's threads, and it
// carries signalling in order between two peers in tests.
// Ownership: shared; the thread holds a reference of its own until it ends, so the object
// outlives its last owner while tasks are still running. The thread is detached; it ends after
// the final task (Finish). Threading: every operation may be called from any thread, Post and
// Finish also from a task. A task must not wait for a task posted after it.
// Errors: none; a task posted after Finish is dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vesta::transfer::webrtc {

class TaskThread {
public:
    // Starts the thread.
    static std::shared_ptr<TaskThread> Start();

    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Queues task behind the tasks queued before; false (the task dropped) after Finish.
    bool Post(std::function<void()> task);
    // Queues last (may be empty) as the final task: the thread runs the tasks queued before it,
    // then last, and ends. Only the first call counts; later ones and later Posts are dropped.
    void Finish(std::function<void()> last = {});
    // Waits until the final task has run (true) or limit has passed (false).
    bool WaitFinished(std::chrono::milliseconds limit);
    // Waits until the final task has run; Finish must have been called.
    void WaitFinished();
    // True on the thread itself, that is inside one of its tasks.
    bool OnThread() const;

private:
    TaskThread() = default;
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool finishing_ = false;  // the final task is queued
    bool finished_ = false;   // the final task has run
    std::thread::id threadId_;
};

}  // namespace vesta::transfer::webrtc
