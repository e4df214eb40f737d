#include "app/crash/CrashHandler_p.h"

#include <QDir>
#include <QFile>

#include "app/crash/CrashReport_p.h"
#include "app/crash/Envelope_p.h"
#include "app/crash/ScopeMirror_p.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

namespace coffrel::crash::detail {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Room for the handler, backtrace's unwinder and the sanitizers' instrumentation.
constexpr std::size_t kAltStackBytes = 256 * 1024;
constexpr int kMaxFrames = 256;
// How long a second crashing thread waits for the first one's report (in 100 ms steps).
constexpr int kWaitForOtherCrashSteps = 100;

// What the handler reads. Written while the handlers are not ours; the fd is cleared first
// when uninstalling (see uninstallLocked).
std::atomic<int> reportFd{-1};
std::atomic<pid_t> installedPid{0};
std::atomic<const ScopeMirror*> installedMirror{nullptr};
std::atomic<const char*> mapsCopy{nullptr};
std::atomic<std::size_t> mapsCopySize{0};
std::atomic<bool> faultInHandler{false};
// The thread writing the report; 0 while no crash is handled.
std::atomic<pid_t> crashingThread{0};
// Only the thread that owns crashingThread touches these.
void* frames[kMaxFrames];
char chunk[4096];

pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// A small line builder on the handler's stack: no allocation, no locale, no stdio.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    LineWriter& text(const char* s) {
        while (*s != '\0') {
            put(*s++);
        }
        return *this;
    }
    LineWriter& dec(long long value) {
        char digits[24];
        int n = 0;
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) {
            put('-');
        }
        while (n > 0) {
            put(digits[--n]);
        }
        return *this;
    }
    LineWriter& hex(unsigned long long value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = kDigits[value & 0xf];
            value >>= 4;
        } while (value != 0);
        text("0x");
        while (n > 0) {
            put(digits[--n]);
        }
        return *this;
    }
    void end() {
        put('\n');
        flush();
    }

private:
    void put(char c) {
        if (size_ == sizeof buffer_) {
            flush();
        }
        buffer_[size_++] = c;
    }
    void flush() {
        writeAll(fd_, buffer_, size_);
        size_ = 0;
    }

    int fd_;
    char buffer_[128];
    std::size_t size_ = 0;
};

unsigned long long interruptedPc(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

// Reached only through the test seam; the target cannot be seen through by the compiler.
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultOnPurpose() {
    static volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void writeReport(int fd, int signal, const siginfo_t* info, const void* context) {
    LineWriter(fd).text(kCrashMagic).end();
    LineWriter(fd).text("signal ").dec(signal).end();
    LineWriter(fd).text("code ").dec(info != nullptr ? info->si_code : 0).end();
    // si_addr means a fault address only when the kernel raised the signal (si_code > 0); for
    // a signal sent by a process (abort, kill) the same bytes hold its pid and uid.
    const bool fault = info != nullptr && info->si_code > 0;
    LineWriter(fd)
        .text("address ")
        .hex(fault ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0)
        .end();
    if (context != nullptr) {
        LineWriter(fd).text("pc ").hex(interruptedPc(context)).end();
    }
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        LineWriter(fd)
            .text("time ")
            .dec(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000)
            .end();
    }
    if (faultInHandler.load()) {
        faultOnPurpose();
    }

    // The maps as they are now (libraries loaded since the start included); the copy from
    // the start when the file cannot be opened (no descriptor left, say).
    writeAll(fd, "maps\n", 5);
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        for (;;) {
            const ssize_t n = ::read(maps, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            writeAll(fd, chunk, static_cast<std::size_t>(n));
        }
        ::close(maps);
    } else if (const char* copy = mapsCopy.load()) {
        writeAll(fd, copy, mapsCopySize.load());
    }
    writeAll(fd, "\n", 1);

    if (const ScopeMirror* mirror = installedMirror.load()) {
        writeAll(fd, "scope ", 6);
        mirror->writeTo(fd);
        writeAll(fd, "\n", 1);
    }

    // Last, as the step most likely to fault on a broken stack: what is above is kept.
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        LineWriter(fd).text("frame ").hex(reinterpret_cast<std::uintptr_t>(frames[i])).end();
    }
    writeAll(fd, "end\n", 4);
}

void endWithDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while the handler runs: delivered, under the default action, when it returns.
    // A fault returns to the faulting instruction, which faults again in any case.
    ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const pid_t self = currentThreadId();
    pid_t expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing its report and then ends the process.
            for (int i = 0; i < kWaitForOtherCrashSteps; ++i) {
                timespec step{0, 100 * 1000 * 1000};
                ::nanosleep(&step, nullptr);
            }
        }
        endWithDefaultAction(signal);
        return;
    }
    const int fd = reportFd.load();
    // A child forked without exec shares the handlers and the file: it reports nothing.
    if (fd >= 0 && ::getpid() == installedPid.load()) {
        beginCrashWriting();
        writeReport(fd, signal, info, context);
    }
    endWithDefaultAction(signal);
}

[[noreturn]] void onTerminate() {
    // Says what was thrown, as the default handler does, and aborts: SIGABRT then reaches
    // onFatalSignal, which writes the report.
    __gnu_cxx::__verbose_terminate_handler();
    std::abort();
}

// The alternate stack: mapped once and never unmapped, so that a thread that still has it
// set can never be left with a dangling stack. A guard page below it turns an overflow of the
// handler itself into a second fault.
void* altStackBase() {
    static void* base = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        void* memory = ::mmap(nullptr, kAltStackBytes + static_cast<std::size_t>(page),
                              PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return static_cast<void*>(nullptr);
        }
        ::mprotect(memory, static_cast<std::size_t>(page), PROT_NONE);
        return static_cast<void*>(static_cast<char*>(memory) + page);
    }();
    return base;
}

struct Control {
    std::mutex mutex;

    int preparedFd = -1;
    QString preparedDatabase;
    QString preparedPath;

    bool installed = false;
    int fd = -1;
    QString path;
    struct sigaction previous[kSignalCount] = {};
    std::terminate_handler previousTerminate = nullptr;
    bool altStackSet = false;
    pid_t altStackThread = 0;
    stack_t previousAltStack{};
    QByteArray maps;
};

Control& control() {
    static Control* instance = new Control;  // handlers may outlive static destructors
    return *instance;
}

int openCrashFile(const QString& databasePath, QString* path) {
    const QString dir = QDir(databasePath).filePath(QLatin1String(kCrashFolder));
    if (databasePath.isEmpty() || !QDir().mkpath(dir)) {
        return -1;
    }
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    *path = QDir(dir).filePath(crashFileName(nowMs(), newEventId()));
    const QByteArray native = QFile::encodeName(*path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return -1;
    }
    // Held until the process ends: a start beside a live run leaves this file alone.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(native.constData());
        return -1;
    }
    return fd;
}

// Closes the file and removes it when nothing was written to it.
void closeCrashFile(int fd, const QString& path) {
    struct stat info {};
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    if (empty) {
        ::unlink(QFile::encodeName(path).constData());
    }
    ::close(fd);
}

void discardPreparedLocked(Control& c) {
    if (c.preparedFd >= 0) {
        closeCrashFile(c.preparedFd, c.preparedPath);
    }
    c.preparedFd = -1;
    c.preparedDatabase.clear();
    c.preparedPath.clear();
}

bool isOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &onFatalSignal;
}

void uninstallLocked(Control& c) {
    if (!c.installed) {
        return;
    }
    // Handlers that someone else installed after us stay: putting ours back would undo theirs.
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && isOurs(current)) {
            ::sigaction(kSignals[i], &c.previous[i], nullptr);
        }
    }
    if (std::get_terminate() == &onTerminate) {
        std::set_terminate(c.previousTerminate);
    }
    if (c.altStackSet && currentThreadId() == c.altStackThread) {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == altStackBase() &&
            (current.ss_flags & SS_ONSTACK) == 0) {
            ::sigaltstack(&c.previousAltStack, nullptr);
        }
    }
    c.altStackSet = false;
    // The fd is taken from the handler first; a handler that already has it (a crash on
    // another thread right now) keeps the file open: the process is ending anyway.
    reportFd.store(-1);
    if (crashingThread.load() == 0) {
        closeCrashFile(c.fd, c.path);
    }
    installedMirror.store(nullptr);
    c.fd = -1;
    c.path.clear();
    c.installed = false;
}

}  // namespace

bool prepareCrashFile(const QString& databasePath) {
    Control& c = control();
    std::lock_guard lock(c.mutex);
    discardPreparedLocked(c);
    QString path;
    const int fd = openCrashFile(databasePath, &path);
    if (fd < 0) {
        return false;
    }
    c.preparedFd = fd;
    c.preparedDatabase = databasePath;
    c.preparedPath = path;
    return true;
}

void discardPreparedCrashFile() {
    Control& c = control();
    std::lock_guard lock(c.mutex);
    discardPreparedLocked(c);
}

bool installCrashHandler(const QString& databasePath, const ScopeMirror* mirror) {
    Control& c = control();
    std::lock_guard lock(c.mutex);
    uninstallLocked(c);

    int fd = -1;
    QString path;
    if (c.preparedFd >= 0 && c.preparedDatabase == databasePath) {
        fd = c.preparedFd;
        path = c.preparedPath;
        c.preparedFd = -1;
        c.preparedDatabase.clear();
        c.preparedPath.clear();
    } else {
        discardPreparedLocked(c);
        fd = openCrashFile(databasePath, &path);
    }
    if (fd < 0) {
        return false;
    }

    // Loads what backtrace needs (the unwinder's library) now, not inside the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);
    QFile maps(QStringLiteral("/proc/self/maps"));
    c.maps = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    mapsCopy.store(c.maps.constData());
    mapsCopySize.store(static_cast<std::size_t>(c.maps.size()));
    installedMirror.store(mirror);
    installedPid.store(::getpid());
    reportFd.store(fd);
    c.fd = fd;
    c.path = path;

    if (void* base = altStackBase()) {
        stack_t stack{};
        stack.ss_sp = base;
        stack.ss_size = kAltStackBytes;
        stack.ss_flags = 0;
        c.altStackSet = ::sigaltstack(&stack, &c.previousAltStack) == 0;
        c.altStackThread = currentThreadId();
    }
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // All five blocked while one is handled: a fault inside the handler then gets the
    // kernel's default action instead of a nested handler.
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &action, &c.previous[i]);
    }
    c.previousTerminate = std::set_terminate(&onTerminate);
    c.installed = true;
    return true;
}

void uninstallCrashHandler() {
    Control& c = control();
    std::lock_guard lock(c.mutex);
    uninstallLocked(c);
}

QString installedCrashFile() {
    Control& c = control();
    std::lock_guard lock(c.mutex);
    return c.installed ? c.path : QString();
}

namespace testing {

void setFaultInHandler(bool fault) {
    faultInHandler.store(fault);
}

}  // namespace testing
}  // namespace coffrel::crash::detail
