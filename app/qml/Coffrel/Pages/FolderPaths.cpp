/*
 * Converts between folder URLs and local paths; existingFolderUrl asks the file system on each
 * call and tidies the path by text.
 */
#include "app/qml/Coffrel/Pages/FolderPaths.h"

#include <QDir>
#include <QFileInfo>

#include "app/config/FolderUrl.h"

QString FolderPaths::localFolder(const QUrl& folderUrl) const {
    return localFolderFromUrl(folderUrl);
}

QUrl FolderPaths::existingFolderUrl(const QString& path) const {
    if (path.isEmpty() || QDir::isRelativePath(path) || !QFileInfo(path).isDir()) {
        return {};
    }
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}
