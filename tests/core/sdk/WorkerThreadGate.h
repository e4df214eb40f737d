#pragma once
// Holds a manager's worker thread busy until opened, so that a started job's queued call
// cannot begin: the "started but not yet running" state made certain instead of timed.

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vesta::test {

class WorkerThreadGate {
public:
    // `manager` keeps its worker thread as its one QThread child.
    explicit WorkerThreadGate(QObject* manager) {
        QThread* thread = manager->findChild<QThread*>();
        auto* blocker = new QObject;
        blocker->moveToThread(thread);
        QMetaObject::invokeMethod(
            blocker,
            [state = state_, blocker] {
                state->entered = true;
                while (!state->open) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                blocker->deleteLater();
            },
            Qt::QueuedConnection);
        while (!state_->entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~WorkerThreadGate() { Open(); }
    WorkerThreadGate(const WorkerThreadGate&) = delete;
    WorkerThreadGate& operator=(const WorkerThreadGate&) = delete;

    void Open() { state_->open = true; }

private:
    struct State {
        std::atomic<bool> entered{false};
        std::atomic<bool> open{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesta::test
