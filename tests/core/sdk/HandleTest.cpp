#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/sdk/Handle.h"

namespace vesta {
namespace {

// A handle whose action counts its runs.
struct Counted {
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    Handle Make(std::uint32_t id) const {
        return Handle(id, [runs = runs] { runs->fetch_add(1); });
    }
    int Runs() const { return runs->load(); }
};

// The way SDK calls hand a handle out: a named local returned by value.
Handle ProduceLikeAnSdkCall(const Counted& counted, std::uint32_t id) {
    Handle h = counted.Make(id);
    return h;
}

TEST(Handle, CopiesShareOneStateAndTheFirstDropStartsTheWork) {
    Counted counted;
    auto first = std::make_unique<Handle>(counted.Make(7));
    auto second = std::make_unique<Handle>(*first);
    EXPECT_EQ(first->OperationId(), 7u);
    EXPECT_EQ(second->OperationId(), 7u);
    EXPECT_EQ(counted.Runs(), 0);

    first.reset();
    EXPECT_EQ(counted.Runs(), 1);  // the first drop, not the last
    second->Start();
    second.reset();
    EXPECT_EQ(counted.Runs(), 1);
}

TEST(Handle, StartThenDropRunsOnce) {
    Counted counted;
    {
        Handle h = counted.Make(3);
        h.Start();
        EXPECT_EQ(counted.Runs(), 1);
        h.Start();
        EXPECT_EQ(counted.Runs(), 1);
    }
    EXPECT_EQ(counted.Runs(), 1);
}

TEST(Handle, WithoutStateOrActionNothingRuns) {
    Handle none;
    EXPECT_EQ(none.OperationId(), 0u);
    none.Start();

    Handle empty_action(9, {});
    EXPECT_EQ(empty_action.OperationId(), 9u);
    empty_action.Start();  // marks it started; nothing to call
}

TEST(Handle, ReturnedByValueStartsNothingOnTheWay) {
    Counted counted;
    Handle h = ProduceLikeAnSdkCall(counted, 11);
    EXPECT_EQ(counted.Runs(), 0);
    EXPECT_EQ(h.OperationId(), 11u);

    Handle moved = std::move(h);
    EXPECT_EQ(h.OperationId(), 0u);  // NOLINT(bugprone-use-after-move): moved-from has no state
    EXPECT_EQ(counted.Runs(), 0);
    h = Handle();  // dropping the moved-from handle starts nothing
    EXPECT_EQ(counted.Runs(), 0);
    EXPECT_EQ(moved.OperationId(), 11u);
}

TEST(Handle, AssigningOverAHandleDropsItsPreviousState) {
    Counted a;
    Counted b;
    Handle h = a.Make(1);
    Handle keep_b = b.Make(2);
    h = keep_b;  // h's copy of a's state was the only one: a's work starts
    EXPECT_EQ(a.Runs(), 1);
    EXPECT_EQ(b.Runs(), 0);
    EXPECT_EQ(h.OperationId(), 2u);
    h = keep_b;  // the same state: nothing starts
    EXPECT_EQ(b.Runs(), 0);
    h = b.Make(5);
    EXPECT_EQ(b.Runs(), 1);  // h dropped its copy of b's first state
}

// 8 threads drop (half of them after an explicit Start) copies of one handle at the same
// moment; the action runs once.
TEST(Handle, ConcurrentDropsRunTheActionOnce) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 200; ++round) {
        Counted counted;
        std::vector<std::unique_ptr<Handle>> copies;
        {
            Handle source = counted.Make(static_cast<std::uint32_t>(round));
            for (int i = 1; i < kThreads; ++i) {
                copies.push_back(std::make_unique<Handle>(source));
            }
            copies.push_back(std::make_unique<Handle>(std::move(source)));
        }
        ASSERT_EQ(counted.Runs(), 0);
        std::barrier sync(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&copies, &sync, i] {
                sync.arrive_and_wait();
                if (i % 2 == 0) {
                    copies[static_cast<std::size_t>(i)]->Start();
                }
                copies[static_cast<std::size_t>(i)].reset();
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        ASSERT_EQ(counted.Runs(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace vesta
