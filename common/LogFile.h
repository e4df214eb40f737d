#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "vesta_common_export.h"

namespace vesta {

// The rule every log file of the program follows (the core's "vesta-core.log" and the console's
// own "coffrel-client.log"), written once here:
// - Bound: the line that brings a file to kLogFileBound bytes or more is the last of that file.
//   The file is then renamed "<name>.1" at once, replacing the previous one in the same step
//   (rename(2)), and the next line starts a new file. A file found at the bound or beyond when it
//   is opened (left so by an earlier run) is renamed before the line goes in. So a log holds its
//   current file and one previous file, never much more than twice the bound.
// - Mode: a file is created readable and writable by the user only (0600), whatever the umask,
//   and a file of an earlier version that others could read is narrowed to that when it is
//   opened. The renamed file keeps its mode.
// - No line lost: a line is written whole with one append, or the call says it was not. A
//   handle kept open whose file was renamed or removed meanwhile (by another process of the
//   user writing the same log, such as the console that restarts itself) is left, and the line
//   goes to the file now at the path, so that no line lands in a previous file that a later
//   rotation drops. A rename that fails leaves the file to grow; it is tried again at the next
//   line.
// - One rotation per file: a writer renames a file only under an exclusive advisory lock of that
//   file (flock(2)), after checking under it that the path still names the file and that it is
//   still at the bound. Of two writers that measured one full file, the second finds the path
//   naming the first one's new file and leaves it, so a new file never replaces the previous
//   one. A writer that finds the lock taken leaves the rotation to its holder.
//
// Threading: one object is used by one thread at a time (the callers serialise their lines with
// their own lock). Several objects, in this process or others, may write the same path.
// Errors: Append returns false when the bytes did not all reach the file; nothing else is
// reported, and nothing throws.

inline constexpr qint64 kLogFileBound = 5 * 1024 * 1024;

class VESTA_COMMON_EXPORT LogFile {
public:
    // Whether the file stays open between lines. The console's log keeps it open for its run;
    // the core's log opens and closes it for each line, so that its path may change, or the file
    // be removed, at any moment.
    enum class Handle { kKeptOpen, kClosedAfterEachLine };

    explicit LogFile(Handle handle, qint64 bound = kLogFileBound);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Closes the file open under another path; the next line goes to `path`. An empty path
    // writes nothing.
    void SetPath(const QString& path);
    const QString& Path() const { return path_; }

    // The bound in bytes from the next line on; 0 or less restores kLogFileBound.
    void SetBound(qint64 bytes);

    // Opens the file now (rotating it first when it is at the bound): for a caller that wants to
    // know at once whether it can write. Append opens it by itself.
    [[nodiscard]] bool Open();

    // Appends `bytes` (whole lines, each ending with a line feed) under the rule above.
    [[nodiscard]] bool Append(const QByteArray& bytes);

    void Close();

private:
    [[nodiscard]] bool HandleStillAtPath() const;
    void RotateAfterLine();
    void RotateIfStillAtBound(int fd) const;

    Handle handle_;
    qint64 bound_;
    QString path_;
    QByteArray native_path_;
    int fd_ = -1;
};

}  // namespace vesta
