#include "common/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace vesta {

namespace {

constexpr mode_t kUserOnly = S_IRUSR | S_IWUSR;

QByteArray PreviousPath(const QByteArray& path) {
    return path + ".1";
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class RotationLock { kHeld, kBusy, kUnavailable };

// The exclusive advisory lock of an open file, taken without waiting: another writer holds it
// only while it looks at that very file and renames it. kUnavailable: the file system has no such
// locks, and the rotation goes on without one.
RotationLock LockForRotation(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        return errno == EWOULDBLOCK ? RotationLock::kBusy : RotationLock::kUnavailable;
    }
    return RotationLock::kHeld;
}

// One append of the whole buffer: O_APPEND puts each write at the end, also against another
// process writing the same file; a short write goes on from where it stopped.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

LogFile::LogFile(Handle handle, qint64 bound) : handle_(handle), bound_(kLogFileBound) {
    SetBound(bound);
}

LogFile::~LogFile() {
    Close();
}

void LogFile::SetPath(const QString& path) {
    if (path == path_) {
        return;
    }
    Close();
    path_ = path;
    native_path_ = QFile::encodeName(path);
}

void LogFile::SetBound(qint64 bytes) {
    bound_ = bytes > 0 ? bytes : kLogFileBound;
}

bool LogFile::Open() {
    if (fd_ >= 0) {
        return true;
    }
    if (native_path_.isEmpty()) {
        return false;
    }
    struct stat existing {};
    if (::stat(native_path_.constData(), &existing) == 0 && existing.st_size >= bound_) {
        // Failing that, the file is appended to and renamed after a later line. Opened without
        // waiting, in case something other than a file is at the path.
        const int measured =
            ::open(native_path_.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (measured >= 0) {
            RotateIfStillAtBound(measured);
            ::close(measured);
        }
    }
    // The mode applies to a file this makes; close-on-exec keeps the log out of every program
    // the process starts.
    fd_ = ::open(native_path_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                 kUserOnly);
    if (fd_ < 0) {
        return false;
    }
    struct stat opened {};
    if (::fstat(fd_, &opened) == 0 && (opened.st_mode & 07777) != kUserOnly) {
        // A file of an earlier version, or one made under a narrower umask. One that is not the
        // user's own cannot be changed, and is written to as it is.
        static_cast<void>(::fchmod(fd_, kUserOnly));
    }
    return true;
}

bool LogFile::Append(const QByteArray& bytes) {
    if (fd_ >= 0 && !HandleStillAtPath()) {
        Close();
    }
    if (!Open()) {
        return false;
    }
    const bool whole = WriteAll(fd_, bytes);
    RotateAfterLine();
    if (handle_ == Handle::kClosedAfterEachLine) {
        Close();
    }
    return whole;
}

void LogFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool LogFile::HandleStillAtPath() const {
    struct stat ours {};
    struct stat named {};
    return ::fstat(fd_, &ours) == 0 && ::stat(native_path_.constData(), &named) == 0 &&
           SameFile(ours, named);
}

void LogFile::RotateAfterLine() {
    struct stat ours {};
    if (::fstat(fd_, &ours) != 0 || ours.st_size < bound_) {
        return;
    }
    RotateIfStillAtBound(fd_);
    // The next line opens whatever file is at the path then.
    Close();
}

void LogFile::RotateIfStillAtBound(int fd) const {
    // Every writer renames a file only while it holds that file's lock, and looks under the lock
    // whether the path still names the file and the file is still at the bound. The path then
    // cannot change before the rename: only a writer holding the same lock would rename it. So a
    // writer that measured a file another one has rotated meanwhile finds the path naming the
    // new file, and does not rename that one over the previous file.
    const RotationLock lock = LockForRotation(fd);
    if (lock == RotationLock::kBusy) {
        return;  // the writer holding the lock is rotating this file now
    }
    struct stat measured {};
    struct stat named {};
    if (::fstat(fd, &measured) == 0 && measured.st_size >= bound_ &&
        ::stat(native_path_.constData(), &named) == 0 && SameFile(measured, named)) {
        static_cast<void>(
            ::rename(native_path_.constData(), PreviousPath(native_path_).constData()));
    }
    if (lock == RotationLock::kHeld) {
        static_cast<void>(::flock(fd, LOCK_UN));
    }
}

}  // namespace vesta
