#include "app/config/FolderUrl.h"

#include <QDir>

QString localFolderFromUrl(const QUrl& folderUrl) {
    if (!folderUrl.isValid() || !folderUrl.isLocalFile()) {
        return {};
    }
    const QString path = folderUrl.toLocalFile();
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        return {};
    }
    return QDir::cleanPath(path);
}
