// exec when an exception leaves it while its result grows: the pipe must still be closed and
// the command waited for. This program replaces the global allocator (on top of the
// sanitizer's malloc) so that an allocation can be made to fail on cue; it holds nothing else.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "tessel/core/utils.h"

namespace {

// Allocations left before one fails; negative while disarmed.
std::atomic<long> allocations_left{-1};

void* allocate(std::size_t size) {
    if (allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

// Every form that pairs with malloc: the sanitizer's own forms would report a mismatch for
// memory that came from here.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// True when no child of this process is left unwaited for (pclose reaps the command).
bool no_child_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// 400 000 bytes without a line break: 3150 pieces of 127 bytes, each its own allocation.
constexpr const char* long_output = "head -c 400000 /dev/zero | tr '\\000' x";

TEST(ExecFault, AllocationFailureWhileGrowingClosesThePipe) {
    const std::size_t before = open_descriptors();
    ASSERT_TRUE(no_child_left());

    struct row {
        const char* name;
        long fail_after;  // allocations of exec that succeed first; negative: none fails
    };
    for (const row& r : {row{"first_piece", 0}, row{"mid_output", 1000}, row{"no_failure", -1}}) {
        SCOPED_TRACE(r.name);
        bool threw = false;
        std::size_t pieces = 0;
        allocations_left.store(r.fail_after);
        try {
            pieces = tessel::exec(long_output).size();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocations_left.store(-1);
        EXPECT_EQ(threw, r.fail_after >= 0);
        if (!threw) {
            EXPECT_EQ(pieces, 400000u / 127 + 1);
        }
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_TRUE(no_child_left());
    }
}

}  // namespace
