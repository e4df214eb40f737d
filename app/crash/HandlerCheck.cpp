#include "app/crash/HandlerCheck.h"

#include <QDir>
#include <QTemporaryFile>

#include "app/crash/CrashHandler_p.h"

namespace coffrel::crash {

bool crashHandlerReady(const QString& databasePath) {
    if (databasePath.isEmpty() || !QDir().mkpath(databasePath)) {
        return false;
    }
    // Permission bits do not tell the whole story (read-only mounts, quotas, root): write.
    QTemporaryFile probe(QDir(databasePath).filePath(QStringLiteral(".probe-XXXXXX")));
    if (!probe.open() || probe.write("1", 1) != 1 || !probe.flush()) {
        return false;
    }
    return detail::prepareCrashFile(databasePath);
}

}  // namespace coffrel::crash
