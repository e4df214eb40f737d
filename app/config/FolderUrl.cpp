#include "app/config/FolderUrl.h"

#include <QDir>

QString localFolderFromUrl(const QUrl& folderUrl) {
    if (!folderUrl.isValid() || !folderUrl.isLocalFile()) {
        return {};
    }
    QString path = folderUrl.toLocalFile();
#ifndef Q_OS_WIN
    // toLocalFile() turns a host into a UNC prefix ("//host/..."), which names nothing here but
    // collapses to a different folder under "/". "localhost" is this machine.
    const QString host = folderUrl.host();
    if (!host.isEmpty()) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            return {};
        }
        path = folderUrl.path(QUrl::FullyDecoded);
    }
#endif
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        return {};
    }
    return QDir::cleanPath(path);
}
