// A process writing numbered lines to a log shared with another process, for the log file test
// of two processes (LogFileTest.cpp). Two of them are run at once, each in one of these parts:
//
//   common_log_file_writer <log> <bound> <kept-open|each-line> <name> <lines> <sync folder> <part>
//   holds-rename  The first rename of <log> this process makes is held before it takes place:
//                 the process makes "<sync folder>/held" and waits there until "<sync
//                 folder>/done" appears. So it has measured the file it rotates, and the other
//                 writer runs in full before the rename.
//   holds-lock    The same, with the first exclusive flock(2) of the file at <log> instead.
//   waits         Waits for "<sync folder>/held", writes its lines, then makes "<sync
//                 folder>/done".
//
// Each line is "<n> <name> " and dots up to kLineBytes bytes with the line feed, n from 0 to
// <lines> - 1. Exit status: 0 when every line was appended and the hold took place, 2 bad
// arguments, 3 a line not appended, 4 no hold came in time.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/LogFile.h"

namespace {

constexpr int kLineBytes = 64;
// Only a bound on a fault: the other process is expected within a second.
constexpr auto kSyncLimit = std::chrono::seconds(60);

enum class Hold { kNone, kRename, kLock };

QByteArray logPath;
QByteArray syncFolder;
Hold hold = Hold::kNone;
bool held = false;

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0;
}

bool make(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

bool waitFor(const QByteArray& path) {
    const auto end = std::chrono::steady_clock::now() + kSyncLimit;
    while (!exists(path)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QByteArray line(int n, const QByteArray& name) {
    QByteArray text = QByteArray::number(n) + ' ' + name + ' ';
    text += QByteArray(kLineBytes - 1 - text.size(), '.');
    return text + '\n';
}

// The hold, made once, by the first call of the kind the part names.
void holdOnce() {
    held = true;
    if (make(syncFolder + "/held")) {
        static_cast<void>(waitFor(syncFolder + "/done"));
    }
}

bool isTheLog(int fd) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(logPath.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

// Every rename and flock this program makes comes here first (the log's own among them).
extern "C" int rename(const char* from, const char* to) noexcept {
    if (hold == Hold::kRename && !held && logPath == from) {
        holdOnce();
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int flock(int fd, int operation) noexcept {
    if (hold == Hold::kLock && !held && (operation & LOCK_EX) != 0 && isTheLog(fd)) {
        holdOnce();
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

int main(int argc, char** argv) {
    if (argc != 8) {
        return 2;
    }
    logPath = argv[1];
    const qint64 bound = QByteArray(argv[2]).toLongLong();
    const bool keptOpen = std::strcmp(argv[3], "kept-open") == 0;
    const QByteArray name = argv[4];
    const int lines = QByteArray(argv[5]).toInt();
    syncFolder = argv[6];
    const QByteArray part = argv[7];
    hold = part == "holds-rename" ? Hold::kRename
           : part == "holds-lock" ? Hold::kLock
                                  : Hold::kNone;
    if (bound <= 0 || lines <= 0 || (hold == Hold::kNone && part != "waits") ||
        (!keptOpen && std::strcmp(argv[3], "each-line") != 0)) {
        return 2;
    }

    if (hold == Hold::kNone && !waitFor(syncFolder + "/held")) {
        return 4;
    }
    vesta::LogFile log(
        keptOpen ? vesta::LogFile::Handle::kKeptOpen : vesta::LogFile::Handle::kClosedAfterEachLine,
        bound);
    log.SetPath(QFile::decodeName(logPath));
    for (int n = 0; n < lines; ++n) {
        if (!log.Append(line(n, name))) {
            return 3;
        }
    }
    log.Close();
    if (hold == Hold::kNone) {
        return make(syncFolder + "/done") ? 0 : 3;
    }
    return held ? 0 : 4;
}
