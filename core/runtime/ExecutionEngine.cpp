/*
 * Runs submitted functions and repeating timers on one dedicated thread. SubmitTask posts a
 * TaskEvent to the worker object living on that thread, whose event handler runs the action; timer
 * requests reach the same worker as queued calls. Both sides read one atomic flag, the engine when
 * work is offered and the worker when it is delivered, so work can be refused at either end. Stop
 * relies on a fixed order: lower the flag, purge, clean up on the engine thread, purge again, then
 * end the thread.
 */
#include "core/runtime/ExecutionEngine.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <exception>

#include "core/runtime/ExecutionEngine_p.h"
#include "core/runtime/NetworkManager.h"
#include "core/runtime/ThreadCryptoState.h"

namespace vesta {

// ---- TaskEvent ----

TaskEvent::TaskEvent(std::function<void()> action, Priority priority)
    : QEvent(EventType()), action_(std::move(action)), priority_(priority) {}

TaskEvent::TaskEvent(const TaskEvent& other) = default;
TaskEvent& TaskEvent::operator=(const TaskEvent& other) = default;
TaskEvent::~TaskEvent() = default;

TaskEvent* TaskEvent::clone() const {
    return new TaskEvent(*this);
}

QEvent::Type TaskEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// ---- EngineWorker ----

ExecutionEngine::EngineWorker::EngineWorker(const std::atomic<bool>* accepting)
    : accepting_(accepting) {}

bool ExecutionEngine::EngineWorker::event(QEvent* event) {
    if (event->type() == TaskEvent::EventType()) {
        // The type number is registered for TaskEvent alone, so the check above is what makes this
        // downcast valid.
        HandleTaskEvent(*static_cast<TaskEvent*>(event));
        return true;
    }
    // Queued calls arrive as ordinary QObject events. Without this forwarding, StartTimer,
    // StopTimer and the blocking call in Stop would never run.
    return QObject::event(event);
}

void ExecutionEngine::EngineWorker::HandleTaskEvent(const TaskEvent& task) {
    // A task that slipped in between Stop's refusal and its purge of the queue is dropped too.
    if (!accepting_->load()) {
        return;
    }
    RunGuarded(task.Action());
}

// The engine boundary: nothing thrown by a task or a timer action goes further. Calling an empty
// action throws std::bad_function_call and is reported like any other exception.
void ExecutionEngine::EngineWorker::RunGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        emit TaskException(QString::fromUtf8(e.what()));
    } catch (...) {
        emit TaskException(QStringLiteral("unknown exception"));
    }
}

void ExecutionEngine::EngineWorker::StartTimer(std::uint32_t id, int ms,
                                               const std::function<void()>& action) {
    // Stop purges only TaskEvents, so a queued timer start stays in the queue; this check drops
    // one that is delivered while work is refused.
    if (!accepting_->load()) {
        return;
    }
    auto* timer = new QTimer(this);
    timer->setInterval(ms);
    timer->setSingleShot(false);
    timers_.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, action] { RunGuarded(action); });
    timer->start();
}

void ExecutionEngine::EngineWorker::StopTimer(std::uint32_t id) {
    // For an unknown id, take returns a null pointer, so stopping a timer twice does nothing the
    // second time.
    QTimer* timer = timers_.take(id);
    if (timer != nullptr) {
        timer->stop();
        timer->deleteLater();
    }
}

void ExecutionEngine::EngineWorker::StopAllTimers() {
    for (QTimer* timer : std::as_const(timers_)) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
}

// ---- ExecutionEngine ----

ExecutionEngine::ExecutionEngine(QObject* parent) : QObject(parent) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("vesta-engine"));
    ReleaseCryptoStateWhenFinished(thread_);
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread. The destructor therefore deletes it explicitly.
    worker_ = new EngineWorker(&accepting_);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, this, &ExecutionEngine::Started);
    connect(thread_, &QThread::finished, this, &ExecutionEngine::Finished);
    connect(worker_, &EngineWorker::TaskException, this, &ExecutionEngine::TaskException);
    accepting_.exchange(true);
}

ExecutionEngine::~ExecutionEngine() {
    // Stop waits for the thread to end, so the worker is no longer handling events when it is
    // deleted from this thread.
    Stop();
    delete worker_;
    worker_ = nullptr;
}

std::uint32_t ExecutionEngine::AllocateId() {
    // fetch_add returns the previous value, so the first id is 0 + 1 = 1, which keeps it apart
    // from the 0 that means refused. Tasks and timers share the counter.
    return id_counter_.fetch_add(1) + 1;
}

void ExecutionEngine::Start() {
    // Raised before the thread starts, since the worker would otherwise drop the tasks already
    // waiting in its queue.
    accepting_.exchange(true);
    if (!thread_->isRunning()) {
        thread_->start();
    }
}

void ExecutionEngine::Stop() {
    const bool was_accepting = accepting_.exchange(false);
    const QEvent::Type task_type = TaskEvent::EventType();
    if (thread_->isRunning()) {
        QCoreApplication::removePostedEvents(worker_, task_type);
        EngineWorker* worker = worker_;
        const auto stop_on_engine_thread = [worker] {
            worker->StopAllTimers();
            net::NetworkManager::Instance().ReleaseForCurrentThread();
        };
        if (QThread::currentThread() == thread_) {
            // Not allowed (the wait below would wait for this very thread); do what can be done
            // without waiting instead of deadlocking.
            Q_ASSERT_X(false, "ExecutionEngine::Stop", "called on the engine thread");
            stop_on_engine_thread();
            thread_->quit();
            return;
        }
        // The blocking call waits for a task that is already running to finish. The clean-up has
        // to run over there because a QTimer can only be stopped from its own thread and the
        // network manager is released for the calling thread.
        QMetaObject::invokeMethod(worker_, stop_on_engine_thread, Qt::BlockingQueuedConnection);
        // Catches a task whose submitter read the flag as true just before it was lowered and
        // posted after the first purge.
        QCoreApplication::removePostedEvents(worker_, task_type);
        thread_->quit();
        thread_->wait();
    } else if (was_accepting) {
        // Reached when the thread is not running, for example when tasks were submitted but Start
        // was never called; they are discarded unrun.
        QCoreApplication::removePostedEvents(worker_, task_type);
    }
}

std::uint32_t ExecutionEngine::SubmitImmediateTask(std::function<void()> action) {
    return SubmitTask(TaskEvent(std::move(action), TaskEvent::kImmediate));
}

std::uint32_t ExecutionEngine::SubmitTask(TaskEvent event) {
    if (!accepting_.load()) {
        return 0;  // the action dies with `event`, unrun
    }
    const std::uint32_t id = AllocateId();
    // A task is posted at priority 100, the queued timer calls at Qt's normal priority 0, so a
    // task can overtake a timer request made before it.
    auto* posted = new TaskEvent(event);
    posted->SetTaskId(id);
    // The queue owns the event from here on and deletes it after delivery (or when purged).
    QCoreApplication::postEvent(worker_, posted, posted->GetPriority());
    return id;
}

std::uint32_t ExecutionEngine::StartTimer(int interval_ms, std::function<void()> action) {
    if (!accepting_.load()) {
        return 0;
    }
    // The id is given out before the timer exists. A StopTimer call made after this one returns is
    // queued behind the start, so it still finds the timer.
    const std::uint32_t id = AllocateId();
    EngineWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker_,
        [worker, id, interval_ms, action = std::move(action)] {
            worker->StartTimer(id, interval_ms, action);
        },
        Qt::QueuedConnection);
    return id;
}

void ExecutionEngine::StopTimer(std::uint32_t timer_id) {
    if (worker_ == nullptr) {
        return;
    }
    EngineWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker, timer_id] { worker->StopTimer(timer_id); }, Qt::QueuedConnection);
}

}  // namespace vesta
