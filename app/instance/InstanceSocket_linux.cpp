#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>

#include "app/instance/InstanceSocket.h"

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

// Holds a descriptor for the lifetime of a check.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Empty when `dir` is a real folder (not a symbolic link) owned by this user that no one else
// may enter or write to; else the reason it is not.
QString unsafeFolderReason(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    // O_NOFOLLOW: a symbolic link put in place of the folder is refused, not followed.
    const Descriptor fd(
        ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return QStringLiteral("%1 is not a folder that can be opened (%2)")
            .arg(dir, QString::fromLocal8Bit(::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return QStringLiteral("cannot inspect %1").arg(dir);
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user").arg(dir);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(dir, QString::number(info.st_mode & 07777, 8));
    }
    return {};
}

QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) {
        return {};
    }
    return unsafeFolderReason(runtime).isEmpty() ? QDir::cleanPath(runtime) : QString();
}

}  // namespace

InstanceSocketLocation instanceSocketLocation(const QString& serverName) {
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty()) {
        return {runtime + QLatin1Char('/') + serverName, {}};
    }
    const QString folder =
        QDir::tempPath() + QStringLiteral("/coffrel-") + QString::number(::geteuid());
    // mkdir never follows a symbolic link at the final component: an existing link (or any
    // other entry) gives EEXIST and is judged by the check below.
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), kOwnerOnly) == 0) {
        // The umask may have taken bits away; the folder is ours alone either way.
        ::chmod(native.constData(), kOwnerOnly);
    } else if (errno != EEXIST) {
        return {{},
                QStringLiteral("cannot create %1 (%2)")
                    .arg(folder, QString::fromLocal8Bit(::strerror(errno)))};
    }
    const QString reason = unsafeFolderReason(folder);
    if (!reason.isEmpty()) {
        return {{}, reason};
    }
    return {folder + QLatin1Char('/') + serverName, {}};
}
