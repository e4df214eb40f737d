#pragma once
// How the console process uses the C library's allocator.
//
// The console builds large lists at once (ten thousands of message and domain rows for the QML
// views) and frees them at the next load, sign-out or page change. With the allocator's own
// defaults, each such free hands the pages straight back to the system and the next load faults
// them in again, one page at a time, which costs more than reading the rows from the database;
// and what stays allocated is spread over one arena per thread that ever allocated (the QML,
// render and web engine threads), so that the holes between live blocks are never returned.
//
// applyMemoryPolicy keeps freed memory in the process while the console works (a high trim
// threshold, a fixed mapping threshold so that the large lists come from the heap and not from
// fresh mappings) and limits the arenas. IdleMemoryTrim then gives the free pages back, all of
// them, holes included, once the console has finished a large piece of work: a single-shot timer
// that each piece of work restarts, so that the trim runs once after it and an idle console is
// never woken by it.
//
// Threading: applyMemoryPolicy at the start of main, before any other thread exists;
// IdleMemoryTrim on the thread that owns it (the GUI thread).

#include <QObject>
#include <QTimer>

// The allocator settings of the console process. The program and the benchmarks that measure
// its loaders call it first thing.
void applyMemoryPolicy();

// Gives the allocator's free pages back to the system (the whole of each arena, not only its
// top). Returns true when some memory was returned.
bool trimFreeMemory();

class IdleMemoryTrim : public QObject {
    Q_OBJECT
public:
    // The console's delay: long enough that the loads one page change asks for all come first.
    static constexpr int kDefaultDelayMs = 2000;

    explicit IdleMemoryTrim(int delayMs = kDefaultDelayMs, QObject* parent = nullptr);

    // A large piece of work has ended: trims once, `delayMs` after the last call.
    void schedule();

    // Whether a trim is still due (the timer runs); false while the console rests.
    bool pending() const { return timer_.isActive(); }
    int trims() const { return trims_; }

signals:
    // Just before the trim: what a receiver drops now goes back to the system with it.
    void aboutToTrim();
    void trimmed();

private:
    QTimer timer_;
    int trims_ = 0;
};
