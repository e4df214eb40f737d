#include "app/startup/ShutdownWatchdog_p.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "app/crash/SentryReporting.h"

namespace {

// A stage of the shutdown (the event loop's end, the teardown) held up this long while the
// display has stopped reading what the console sends it is over; any such stage is over after
// kStageLimitMs whatever the display does. The report flush has its own limit and a margin.
constexpr int kHeldUpMs = 2000;
constexpr int kStageLimitMs = 20000;
constexpr int kCloseMarginMs = 1500;
// The display has stopped reading when requests stay unread this long.
constexpr int kUnreadMs = 2000;
constexpr int kPollMs = 50;

int wakePipe[2] = {-1, -1};
std::atomic<int> armedSignal{0};
std::atomic<int> displayFd{-1};
// Monotonic milliseconds of each stage's end; 0 while it has not ended.
std::atomic<long long> loopEndedAt{0};
std::atomic<long long> reportingClosedAt{0};
std::atomic<bool> reportingClaimed{false};
std::atomic<bool> finished{false};
std::atomic<bool> endClaimed{false};

// Async-signal-safe.
long long monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(long long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 1LL, 1000LL)));
}

// Whether bytes sent to the display are still waiting for it to read them. Over a local socket
// the count drops to zero as soon as the server reads; over TCP the peer's kernel takes them, so
// a stopped remote display is never seen here (the stage limit still applies).
bool displayHasUnread() {
    const int fd = displayFd.load();
    int queued = 0;
    return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

[[noreturn]] void endAfterSignal(int signal, const char* stage, bool displayStopped) {
    qWarning().noquote() << QStringLiteral(
                                "[Startup] shutdown after signal %1 did not finish (%2%3), "
                                "ending the process")
                                .arg(signal)
                                .arg(QLatin1String(stage),
                                     displayStopped
                                         ? QStringLiteral(", the display does not answer")
                                         : QString());
    // The GUI thread is held up before its own flush: what is queued goes now, within the
    // same limit. (When it has begun, it holds the reports, and the process ends without.)
    if (loopEndedAt.load() == 0) {
        closeReportingOnce(kShutdownFlushMs);
    }
    ::_exit(128 + signal);
}

void watch() {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(wakePipe[0], &byte, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
    const long long armedAt = monotonicMs();
    const int signal = armedSignal.load();
    long long unreadSince = 0;
    for (; !finished.load(); sleepMs(kPollMs)) {
        const long long now = monotonicMs();
        if (!displayHasUnread()) {
            unreadSince = 0;
        } else if (unreadSince == 0) {
            unreadSince = now;
        }
        const bool displayStopped = unreadSince != 0 && now - unreadSince >= kUnreadMs;

        const long long ended = loopEndedAt.load();
        const long long closed = reportingClosedAt.load();
        bool over = false;
        const char* stage = "the event loop did not end";
        if (closed != 0) {
            stage = "the teardown did not end";
            over = (displayStopped && now - closed >= kHeldUpMs) || now - closed >= kStageLimitMs;
        } else if (ended != 0) {
            stage = "the crash reports were not closed";
            over = now - ended >= kShutdownFlushMs + kCloseMarginMs;
        } else {
            over = (displayStopped && now - armedAt >= kHeldUpMs) || now - armedAt >= kStageLimitMs;
        }
        if (!over) {
            continue;
        }
        // A stage that ended just now gives the next one its time.
        if (loopEndedAt.load() != ended || reportingClosedAt.load() != closed) {
            continue;
        }
        if (!finished.load() && claimProcessEnd()) {
            endAfterSignal(signal, stage, displayStopped);
        }
        // The shutdown has finished, or the other end (a lost display) is under way.
        return;
    }
}

}  // namespace

bool startShutdownWatchdog() {
    if (wakePipe[0] >= 0) {
        return true;
    }
    if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
        qWarning() << "[Startup] no shutdown watchdog: cannot make its pipe";
        return false;
    }
    // The signal handler never blocks on it.
    ::fcntl(wakePipe[1], F_SETFL, ::fcntl(wakePipe[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
        qWarning() << "[Startup] no shutdown watchdog: cannot start its thread";
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
        return false;
    }
    return true;
}

void armShutdownWatchdog(int signal) {
    int expected = 0;
    if (wakePipe[1] >= 0 && armedSignal.compare_exchange_strong(expected, signal)) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    }
}

void watchDisplayConnection(int fd) {
    displayFd.store(fd);
}

void noteEventLoopEnded() {
    loopEndedAt.store(monotonicMs());
}

ShutdownScope::~ShutdownScope() {
    finished.store(true);
}

bool closeReportingOnce(int limitMs) {
    bool expected = false;
    if (!reportingClaimed.compare_exchange_strong(expected, true)) {
        return false;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    flushSentry(limitMs);
    closeSentry(std::max(0, limitMs - static_cast<int>(elapsed.elapsed())));
    reportingClosedAt.store(monotonicMs());
    return true;
}

bool waitForReportingClosed(int limitMs) {
    const long long deadline = monotonicMs() + limitMs;
    while (reportingClaimed.load() && reportingClosedAt.load() == 0) {
        const long long now = monotonicMs();
        if (now >= deadline) {
            return false;
        }
        sleepMs(std::min<long long>(kPollMs, deadline - now));
    }
    return true;
}

bool claimProcessEnd() {
    bool expected = false;
    return endClaimed.compare_exchange_strong(expected, true);
}
