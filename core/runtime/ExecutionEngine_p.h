#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/runtime/ExecutionEngine.h"

class QTimer;

namespace vesta {

// Lives on the engine thread and is called only there: runs task events and owns the timers.
class ExecutionEngine::EngineWorker : public QObject {
    Q_OBJECT
public:
    // `accepting` is the engine's flag; work met while it is false is dropped, so nothing runs
    // once Stop has begun.
    explicit EngineWorker(const std::atomic<bool>* accepting);

    bool event(QEvent* event) override;

    void StartTimer(std::uint32_t id, int ms, const std::function<void()>& action);
    void StopTimer(std::uint32_t id);
    void StopAllTimers();

signals:
    void TaskException(const QString& error);

private:
    void HandleTaskEvent(const TaskEvent& task);
    void RunGuarded(const std::function<void()>& action);

    const std::atomic<bool>* accepting_;
    QHash<std::uint32_t, QTimer*> timers_;
};

}  // namespace vesta
