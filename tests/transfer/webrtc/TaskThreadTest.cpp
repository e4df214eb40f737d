// The task thread the adapter and the loopback relay run on: order, the final task, and what a
// late post or a wait gets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transfer/webrtc/TaskThread.h"

namespace vesta::transfer::webrtc {
namespace {

using std::chrono::milliseconds;

TEST(TaskThreadTest, RunsTasksInOrderThenTheFinalOneThenNothingMore) {
    auto tasks = TaskThread::Start();
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // The first task holds the thread, so that everything below is queued behind it.
    ASSERT_TRUE(tasks->Post([open] { open.wait(); }));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tasks->Post([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
        }));
    }
    bool finalOnThread = false;
    tasks->Finish([&] {
        std::lock_guard lock(mutex);
        finalOnThread = tasks->OnThread();
        ran.push_back(99);
    });
    EXPECT_FALSE(tasks->Post([&] { ran.push_back(-1); })) << "dropped after Finish";
    tasks->Finish([&] { ran.push_back(-2); });  // only the first Finish counts
    EXPECT_FALSE(tasks->WaitFinished(milliseconds(50))) << "the first task still holds it";

    gate.set_value();
    ASSERT_TRUE(tasks->WaitFinished(milliseconds(60000)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_TRUE(finalOnThread);
    EXPECT_FALSE(tasks->OnThread());
}

TEST(TaskThreadTest, OutlivesItsLastOwnerUntilTheFinalTaskHasRun) {
    std::promise<void> finished;
    auto done = finished.get_future();
    std::weak_ptr<TaskThread> weak;
    {
        auto tasks = TaskThread::Start();
        weak = tasks;
        ASSERT_TRUE(tasks->Post([] { std::this_thread::sleep_for(milliseconds(50)); }));
        tasks->Finish([&finished] { finished.set_value(); });
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The thread lets go of its reference right after its final task.
    for (int i = 0; i < 6000 && !weak.expired(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vesta::transfer::webrtc
