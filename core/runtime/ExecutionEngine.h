#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "vesta_core_export.h"

class QThread;

namespace vesta {

// One task for the engine thread: an action and the Qt event priority it is posted with.
// Copyable (copies id, action and priority). The id is 0 until the engine assigns one.
class VESTA_CORE_EXPORT TaskEvent : public QEvent {
public:
    enum Priority : std::int32_t { kImmediate = 100 };

    TaskEvent(std::function<void()> action, Priority priority);
    TaskEvent(const TaskEvent& other);
    TaskEvent& operator=(const TaskEvent& other);
    ~TaskEvent() override;
    TaskEvent* clone() const override;

    const std::function<void()>& Action() const { return action_; }
    Priority GetPriority() const { return priority_; }
    std::uint32_t TaskId() const { return task_id_; }

    // The custom event type, registered once per process on first use (thread-safe).
    static QEvent::Type EventType();

private:
    friend class ExecutionEngine;
    void SetTaskId(std::uint32_t id) { task_id_ = id; }

    std::uint32_t task_id_ = 0;
    std::function<void()> action_;
    Priority priority_;
};

// The worker thread ("vesta-engine") of one signed-in session: runs submitted tasks one at a time
// in submission order, and owns the session's repeating timers so they die with it.
// Ownership: owns its QThread (a child) and its worker object. Threading: every public member may
// be called from any thread, except Stop (and so the destructor), which must not be called on the
// engine thread. Errors: work offered while stopped is refused with id 0 and never runs; an
// exception thrown by a task or a timer action is caught on the engine thread and reported by
// TaskException (delivered on the thread the engine lives on); the engine carries on.
class VESTA_CORE_EXPORT ExecutionEngine : public QObject {
    Q_OBJECT
public:
    explicit ExecutionEngine(QObject* parent = nullptr);
    ~ExecutionEngine() override;

    // The engine thread (hides QObject::thread, which gives the thread this object lives on):
    // owners move session objects onto it.
    QThread* thread() const { return thread_; }

    // Accepts work again and starts the thread unless it is running. Tasks submitted before the
    // first Start wait and run once it has started.
    void Start();
    // Refuses new work, drops tasks not yet run, stops every timer and releases the engine
    // thread's network access manager, then ends the thread and waits for it without time
    // limit. When it returns, no task or timer action runs until the next Start.
    void Stop();

    // Returns the task id, or 0 when refused.
    std::uint32_t SubmitImmediateTask(std::function<void()> action);
    std::uint32_t SubmitTask(TaskEvent event);
    // A repeating timer on the engine thread; returns its id at once, or 0 when refused.
    std::uint32_t StartTimer(int interval_ms, std::function<void()> action);
    // Unknown ids are ignored.
    void StopTimer(std::uint32_t timer_id);

signals:
    void TaskException(const QString& error);
    void Finished();
    void Started();

private:
    class EngineWorker;

    std::uint32_t AllocateId();

    std::atomic<std::uint32_t> id_counter_{0};
    std::atomic<bool> accepting_{false};
    QThread* thread_ = nullptr;
    EngineWorker* worker_ = nullptr;
};

}  // namespace vesta
