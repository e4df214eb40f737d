#pragma once
// The ends of the console program besides the normal shutdown, and what they share with it.
//
// A termination signal normally ends the event loop, and the shutdown flushes the crash reports
// and destroys the objects. When the GUI thread cannot get there (a display that answers no
// more keeps it waiting on the render thread, which waits on the display), the watchdog ends the
// process in its place: a thread started with the signal handlers that the first SIGINT or
// SIGTERM wakes. It gives each stage of the shutdown its time: the report flush its limit (plus
// a margin for the close); the event loop's end and the teardown 2 s while the display has
// stopped reading what the console sends it (requests left unread on its connection for 2 s),
// and 20 s whatever the display does, so that a slow but sound shutdown on a busy machine is
// not cut short. When a stage overruns, it logs one line, flushes and closes the crash reports
// when the GUI thread has not begun to, and ends the process with _exit(128 + signal), the
// status of a process ended by that signal.
//
// Only one end happens: claimProcessEnd lets the first of the watchdog and the lost display
// (LostDisplay_p.h) proceed and the other wait for the process to go.
// Threading: start and the shutdown notes on the GUI thread; armShutdownWatchdog from a signal
// handler (async-signal-safe); closeReportingOnce and claimProcessEnd from any thread.
// Errors: a watchdog that cannot start is logged; the signals still end the event loop.

// The limit of the report flush and close at the end of a run, in milliseconds.
inline constexpr int kShutdownFlushMs = 5000;

// Starts the watchdog thread, idle until armed. Once per process; false when it cannot.
bool startShutdownWatchdog();
// Async-signal-safe: the first call starts the watchdog's clock for `signal`; later calls do
// nothing.
void armShutdownWatchdog(int signal);

// The display connection's socket, whose unread requests tell a display that has stopped; -1
// (the default) for none.
void watchDisplayConnection(int fd);

// The shutdown's progress, on the GUI thread: the event loop has returned; and, through the
// destructor of a ShutdownScope declared before the application object, the whole of the
// start-up function has returned (the watchdog stands down, so that nothing ends the process
// while it is on its way out by itself).
void noteEventLoopEnded();
class ShutdownScope {
public:
    ShutdownScope() = default;
    ~ShutdownScope();
    ShutdownScope(const ShutdownScope&) = delete;
    ShutdownScope& operator=(const ShutdownScope&) = delete;
};

// Flushes the crash reports for at most limitMs and closes reporting within the same limit,
// unless another caller has begun to: then returns false at once. True when this call did it.
bool closeReportingOnce(int limitMs);
// Waits until the caller of closeReportingOnce that began has finished, for at most limitMs;
// true when it has (or nobody began).
bool waitForReportingClosed(int limitMs);

// True for the first caller only: that caller ends the process (with _exit); any other end must
// then leave it to that one.
bool claimProcessEnd();
