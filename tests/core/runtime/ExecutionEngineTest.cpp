/*
 * Exercises an engine that runs submitted tasks and repeating timers on its own thread. The tests
 * run on the main thread, hand closures to the engine and learn the outcome through atomics,
 * futures, signal spies and the returned ids, where 0 means the work was refused. They cover order
 * and ids, stopping and restarting, exceptions thrown by actions, and timers. Since tasks run in
 * submission order, many tests submit an empty task and wait for it, which proves that everything
 * queued earlier has finished.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime/ExecutionEngine.h"
#include "core/runtime/NetworkManager.h"

namespace vesta {
namespace {

// Upper bound for a failing wait; the waits return as soon as their condition holds, so a passing
// test does not spend it.
constexpr int kWaitMs = 10000;

// Processes the main thread's events until `done` holds or the bound passes.
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling events. Handling events between checks matters because a plain sleep would leave
    // calls queued to this thread undelivered.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Submits a task and waits until it has run on the engine thread.
bool RunOnEngine(ExecutionEngine& engine, std::function<void()> body) {
    // The promise is shared because it cannot be copied, while a closure stored in a std::function
    // must be copyable. Sharing also keeps it alive for the task if this function gives up waiting
    // first.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Id 0 means the engine refused the task, so return at once instead of waiting for a promise
    // nobody will fulfil.
    if (engine.SubmitImmediateTask([body = std::move(body), done] {
            body();
            done->set_value();
        }) == 0) {
        return false;
    }
    return finished.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
}

TEST(ExecutionEngine, RunsTasksOnItsThreadInSubmissionOrderWithSharedIds) {
    ExecutionEngine engine;
    EXPECT_EQ(engine.thread()->objectName(), QStringLiteral("vesta-engine"));
    QSignalSpy started(&engine, &ExecutionEngine::Started);

    // Submitted before Start: they wait and then run in order.
    std::vector<int> order;  // touched on the engine thread only
    std::atomic<bool> all_on_engine{true};
    std::vector<std::uint32_t> ids;
    // The interval is far longer than the test, so this timer serves only to take the first id.
    const std::uint32_t timer = engine.StartTimer(100000, [] {});
    EXPECT_EQ(timer, 1u);  // ids start at 1 and are shared by tasks and timers
    for (int i = 0; i < 200; ++i) {
        ids.push_back(engine.SubmitImmediateTask([&, i] {
            if (QThread::currentThread() != engine.thread()) {
                all_on_engine = false;
            }
            order.push_back(i);
        }));
    }
    engine.Start();
    // Waits for the 200 earlier tasks. The completed future also orders their writes to the plain
    // vector before the reads below, and no task is left holding references to these locals.
    ASSERT_TRUE(RunOnEngine(engine, [] {}));

    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
        // The timer took id 1, so task 0 has id 2 and task 199 has id 201.
        EXPECT_EQ(ids[i], static_cast<std::uint32_t>(i + 2));
    }
    EXPECT_TRUE(all_on_engine);
    EXPECT_TRUE(WaitUntil([&] { return started.size() == 1; }));
}

TEST(ExecutionEngine, SubmitTaskCopiesTheEventAndAssignsTheId) {
    ExecutionEngine engine;
    engine.Start();
    std::atomic<int> runs{0};
    // One event on the stack is submitted twice, so the engine has to queue copies; the ids go to
    // those copies and the caller's event keeps id 0.
    TaskEvent event([&] { ++runs; }, TaskEvent::kImmediate);
    EXPECT_EQ(event.TaskId(), 0u);
    EXPECT_EQ(event.GetPriority(), TaskEvent::kImmediate);
    EXPECT_EQ(event.type(), TaskEvent::EventType());

    EXPECT_EQ(engine.SubmitTask(event), 1u);
    EXPECT_EQ(engine.SubmitTask(event), 2u);  // the caller's event stays usable
    EXPECT_EQ(event.TaskId(), 0u);
    ASSERT_TRUE(RunOnEngine(engine, [] {}));
    EXPECT_EQ(runs.load(), 2);
}

TEST(ExecutionEngine, StopDropsPendingTasksAndRefusesWorkUntilStartedAgain) {
    ExecutionEngine engine;
    QSignalSpy finished(&engine, &ExecutionEngine::Finished);
    engine.Start();

    std::promise<void> release;
    // A shared_future can be copied into the closure, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    engine.SubmitImmediateTask([&entered, released] {
        entered.set_value();
        released.wait();
    });
    // The blocking task must already be running, or Stop could drop it along with the others.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::milliseconds(kWaitMs)),
              std::future_status::ready);

    // Queued behind the running task when Stop comes.
    auto witness = std::make_shared<int>(0);
    std::atomic<int> ran_after{0};
    for (int i = 0; i < 10; ++i) {
        // Each queued closure holds a copy of the witness, so the count falls back to 1 only when
        // all ten closures have been destroyed.
        ASSERT_NE(engine.SubmitImmediateTask([&ran_after, witness] { ++ran_after; }), 0u);
    }
    // Stop waits for the running task, and that task waits for the release given further down by
    // this thread. Calling Stop here directly would deadlock.
    std::thread stopper([&] { engine.Stop(); });
    // Once Stop refuses new work, let the running task finish.
    ASSERT_TRUE(WaitUntil([&] { return engine.SubmitImmediateTask([] {}) == 0; }));
    // Releasing earlier could let the engine run some of the ten queued tasks before Stop took
    // hold, and the zero count below would fail by chance.
    release.set_value();
    stopper.join();

    EXPECT_EQ(ran_after.load(), 0);
    EXPECT_EQ(witness.use_count(), 1);  // dropped tasks released their actions
    EXPECT_FALSE(engine.thread()->isRunning());
    EXPECT_EQ(engine.StartTimer(10, [] {}), 0u);
    EXPECT_TRUE(WaitUntil([&] { return finished.size() == 1; }));

    engine.Start();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(RunOnEngine(engine, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// Stop takes effect even on an engine that was never started: it drops the queue and refuses work
// until Start. The final count of 0 covers both the dropped task and the refused one.
TEST(ExecutionEngine, StopBeforeStartDropsQueuedTasks) {
    auto witness = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    ExecutionEngine engine;
    ASSERT_NE(engine.SubmitImmediateTask([&runs, witness] { ++runs; }), 0u);
    engine.Stop();
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_EQ(engine.SubmitImmediateTask([&runs] { ++runs; }), 0u);
    engine.Start();
    ASSERT_TRUE(RunOnEngine(engine, [] {}));
    EXPECT_EQ(runs.load(), 0);
}

// The inner scope ends the engine's life without Start or Stop, so the destructor alone must free
// the queued closure.
TEST(ExecutionEngine, DestroyingAnUnstartedEngineReleasesItsTasksUnrun) {
    auto witness = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    {
        ExecutionEngine engine;
        engine.SubmitImmediateTask([&runs, witness] { ++runs; });
    }
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_EQ(runs.load(), 0);
}

struct ThrowCase {
    const char* name;
    std::function<void()> action;
    QString message;
};

class EngineTaskException : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(EngineTaskException, IsReportedAndTheNextTaskStillRuns) {
    const ThrowCase& c = GetParam();
    ExecutionEngine engine;
    QSignalSpy exceptions(&engine, &ExecutionEngine::TaskException);
    engine.Start();

    // An empty action is accepted like any other; its failure appears only when the engine runs
    // it.
    EXPECT_NE(engine.SubmitImmediateTask(c.action), 0u);
    std::atomic<bool> next_ran{false};
    ASSERT_TRUE(RunOnEngine(engine, [&] { next_ran = true; }));

    EXPECT_TRUE(next_ran);
    ASSERT_TRUE(WaitUntil([&] { return exceptions.size() >= 1; }));
    // The wait above accepts one or more reports, so this line is what catches an exception
    // reported twice.
    ASSERT_EQ(exceptions.size(), 1);
    EXPECT_EQ(exceptions.at(0).at(0).toString(), c.message);
}

// The rows cover what() text read as UTF-8, a thrown int that has no text and gets a fixed
// message, and an empty std::function. The last throws bad_function_call, whose wording depends on
// the standard library, so the expected text is taken from what() itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineTaskException,
    ::testing::Values(ThrowCase{"standard_exception", [] { throw std::runtime_error("boom"); },
                                QStringLiteral("boom")},
                      ThrowCase{"utf8_message",
                                [] { throw std::logic_error("\xe5\xa4\xb1\xe8\xb4\xa5 é"); },
                                QStringLiteral("失败 é")},
                      ThrowCase{"not_a_standard_exception", [] { throw 42; },
                                QStringLiteral("unknown exception")},
                      ThrowCase{"empty_action", std::function<void()>(),
                                QString::fromUtf8(std::bad_function_call().what())}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ExecutionEngineTimers, RepeatOnTheEngineThreadAndStopTimerStopsOnlyThatOne) {
    ExecutionEngine engine;
    engine.Start();
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> off_thread{false};
    const std::uint32_t a = engine.StartTimer(2, [&] {
        if (QThread::currentThread() != engine.thread()) {
            off_thread = true;
        }
        ++first;
    });
    engine.StartTimer(2, [&] { ++second; });
    ASSERT_TRUE(WaitUntil([&] { return first >= 3 && second >= 3; }));

    engine.StopTimer(9999);  // unknown: no effect
    engine.StopTimer(a);
    // Timer starts and stops are handled in call order, so once this marker fires, `a` is gone.
    std::atomic<int> first_at_marker{-1};
    engine.StartTimer(1, [&] {
        // The marker timer repeats too, so only its first run may store the count; -1 means it has
        // not fired yet.
        if (first_at_marker < 0) {
            first_at_marker = first.load();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return first_at_marker >= 0; }));
    const int second_at_marker = second;
    // Three more ticks of the second timer, which has the same 2 ms interval, show that enough
    // time passed for the stopped one to fire had it still been active.
    ASSERT_TRUE(WaitUntil([&] { return second >= second_at_marker + 3; }));
    EXPECT_EQ(first.load(), first_at_marker.load());
    EXPECT_FALSE(off_thread);
}

TEST(ExecutionEngineTimers, NoTimerActionRunsAfterStopReturns) {
    ExecutionEngine engine;
    engine.Start();
    std::atomic<bool> stopped{false};
    std::atomic<int> ticks{0};
    std::atomic<int> ticks_after_stop{0};
    for (int i = 0; i < 4; ++i) {
        engine.StartTimer(1, [&] {
            ++ticks;
            if (stopped) {
                ++ticks_after_stop;
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 20; }));
    engine.Stop();
    // Set only after Stop has returned, so a tick that ran while Stop was still working is not
    // counted as late.
    stopped = true;
    // Thirty times the 1 ms interval, which gives a surviving timer ample chance to show itself.
    QThread::msleep(30);
    EXPECT_EQ(ticks_after_stop.load(), 0);

    // After a restart the table is empty: old timers stay dead, new ones run.
    engine.Start();
    const int before = ticks;
    std::atomic<int> fresh{0};
    EXPECT_NE(engine.StartTimer(1, [&] { ++fresh; }), 0u);
    ASSERT_TRUE(WaitUntil([&] { return fresh >= 3; }));
    // The fresh timer ran three times at the interval the old ones used, so an old timer revived
    // by the restart would have raised this count.
    EXPECT_EQ(ticks.load(), before);
    EXPECT_EQ(ticks_after_stop.load(), 0);
}

TEST(ExecutionEngineTimers, ThrowingTimerActionIsReportedAndTheEngineCarriesOn) {
    ExecutionEngine engine;
    QSignalSpy exceptions(&engine, &ExecutionEngine::TaskException);
    engine.Start();
    std::atomic<int> ticks{0};
    engine.StartTimer(2, [&] {
        ++ticks;
        throw std::runtime_error("tick failed");
    });
    // A second tick and a second report show that a throwing timer keeps repeating and is not
    // cancelled by its first exception.
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2 && exceptions.size() >= 2; }));
    EXPECT_EQ(exceptions.at(0).at(0).toString(), QStringLiteral("tick failed"));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(RunOnEngine(engine, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(ExecutionEngine, StopReleasesTheEngineThreadsNetworkManager) {
    ExecutionEngine engine;
    engine.Start();
    QPointer<QNetworkAccessManager> manager;
    // The manager is fetched inside a task so that the request comes from the engine thread, whose
    // manager Stop is expected to release.
    ASSERT_TRUE(RunOnEngine(engine, [&] { manager = net::NetworkManager::Instance().Network(); }));
    ASSERT_FALSE(manager.isNull());
    engine.Stop();
    // A QPointer becomes null when its object is destroyed, so this observes the deletion without
    // touching a dangling pointer.
    EXPECT_TRUE(manager.isNull());
}

}  // namespace
}  // namespace vesta
