#include "app/qml/Coffrel/Pages/FolderPaths.h"

#include "app/config/FolderUrl.h"

QString FolderPaths::localFolder(const QUrl& folderUrl) const {
    return localFolderFromUrl(folderUrl);
}
