#include "app/qml/Coffrel/Dialogs/LocalPaths.h"

#include "app/config/FolderUrl.h"

QString LocalPaths::fromUrl(const QUrl& url) const {
    return localFolderFromUrl(url);
}
