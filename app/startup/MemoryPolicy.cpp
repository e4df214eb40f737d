#include "app/startup/MemoryPolicy.h"

#include <malloc.h>

namespace {

// Freed memory stays in the process up to this much above the heap's live top, more than the
// largest lists the console builds at once take; the idle trim returns it.
constexpr int kTrimThreshold = 256 * 1024 * 1024;
// Blocks from this size on are mapped on their own. The allocator's largest: the lists' arrays
// then come from the heap and are reused by the next load instead of being mapped and faulted in
// anew (a fixed threshold also stops the allocator from raising it by itself).
constexpr int kMmapThreshold = 32 * 1024 * 1024;
// Arenas: the GUI thread and the few threads that allocate much (render, QML loader, web engine)
// share these instead of holding one each, each with its own free holes.
constexpr int kArenaMax = 2;

}  // namespace

void applyMemoryPolicy() {
    mallopt(M_ARENA_MAX, kArenaMax);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

bool trimFreeMemory() {
    return malloc_trim(0) != 0;
}

IdleMemoryTrim::IdleMemoryTrim(int delayMs, QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        emit aboutToTrim();
        trimFreeMemory();
        ++trims_;
        emit trimmed();
    });
}

void IdleMemoryTrim::schedule() {
    timer_.start();
}
