/*
 * Converts between file URLs and local paths; toUrl refuses a relative path, which names no fixed
 * place.
 */
#include "app/qml/Coffrel/Dialogs/LocalPaths.h"

#include <QDir>

#include "app/config/FolderUrl.h"

QString LocalPaths::fromUrl(const QUrl& url) const {
    return localFolderFromUrl(url);
}

QUrl LocalPaths::toUrl(const QString& path) const {
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        return {};
    }
    return QUrl::fromLocalFile(path);
}
