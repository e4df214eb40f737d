// A program for the crash-capture tests: starts reporting like the console does, fills the
// scope, then crashes the way it is asked to.
//
//   app_crash_child <dsn> <sentry cache folder> <kind>
//
// kind: null-write, abort, throw, overflow, divide, illegal, bus, handler-fault (abort with a
// second fault inside the crash handler), busy-null-write (a null write while four threads
// keep adding breadcrumbs).
// Exit status 3: reporting did not start; 2: bad arguments; anything else but the crash
// signal means the crash did not happen.
// The crash functions carry no_sanitize: the sanitizers would otherwise catch the fault
// first and end the process with their own status. Run with ASAN_OPTIONS that leave the
// signals to the program (handle_segv=0 and the like, use_sigaltstack=0).

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include "app/crash/Reporting.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#define CRASH_FUNCTION __attribute__((noinline, no_sanitize("address", "undefined")))

// Global, unmangled-looking names: the tests look them up with addr2line.
volatile int* volatile nowhere = nullptr;
volatile int one = 1;
volatile int zero = 0;
volatile bool deeper = true;

CRASH_FUNCTION void crashByNullWrite() {
    *nowhere = 42;
}

CRASH_FUNCTION void crashByAbort() {
    std::abort();
}

CRASH_FUNCTION void crashByThrow() {
    throw std::runtime_error("thrown on purpose, caught by nobody");
}

CRASH_FUNCTION int crashByOverflow(int depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    if (deeper) {
        return crashByOverflow(depth + 1) + pad[0];
    }
    return pad[0];
}

CRASH_FUNCTION int crashByDivision() {
    return one / zero;  // both unknown: the compiler must divide
}

CRASH_FUNCTION void crashByIllegalInstruction() {
    __builtin_trap();
}

// A shared mapping past the end of its (empty) file.
CRASH_FUNCTION void crashByBusError(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page != MAP_FAILED) {
        *static_cast<volatile int*>(page) = 1;
    }
}

int main(int argc, char** argv) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    app.setApplicationName("coffrel-client");
    if (argc != 4) {
        std::fprintf(stderr, "usage: app_crash_child <dsn> <sentry cache folder> <kind>\n");
        return 2;
    }
    const QString kind = QString::fromUtf8(argv[3]);
    coffrel::crash::testing::setDsn(QString::fromUtf8(argv[1]));
    coffrel::crash::testing::setFaultInCrashHandler(kind == "handler-fault");
    initSentry("1.1.4", true, QString::fromUtf8(argv[2]));
    if (!coffrel::crash::isStarted()) {
        return 3;
    }
    setSentryUser("u-crash", "carol", "carol@example.invalid");
    setSentryTag("language", "de_DE");
    setSentryTag("crash_kind", kind);
    for (int i = 0; i < 105; ++i) {
        addSentryBreadcrumb("child", "info", QStringLiteral("step %1").arg(i), {{"i", i}});
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    if (kind == "busy-null-write") {
        std::atomic<int> started{0};
        for (int t = 0; t < 4; ++t) {
            busy.emplace_back([&stop, &started, t] {
                started.fetch_add(1);
                for (int i = 0; !stop.load(); ++i) {
                    addSentryBreadcrumb("busy", "info", QStringLiteral("%1:%2").arg(t).arg(i));
                }
            });
        }
        while (started.load() < 4) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    if (kind == "null-write" || kind == "busy-null-write") {
        crashByNullWrite();
    } else if (kind == "abort" || kind == "handler-fault") {
        crashByAbort();
    } else if (kind == "throw") {
        crashByThrow();
    } else if (kind == "overflow") {
        crashByOverflow(0);
    } else if (kind == "divide") {
        crashByDivision();
    } else if (kind == "illegal") {
        crashByIllegalInstruction();
    } else if (kind == "bus") {
        crashByBusError(QDir(QString::fromUtf8(argv[2])).filePath("bus-file").toUtf8().constData());
    } else {
        std::fprintf(stderr, "unknown kind\n");
        return 2;
    }
    stop = true;
    for (std::thread& thread : busy) {
        thread.join();
    }
    std::fprintf(stderr, "no crash\n");
    return 4;
}
