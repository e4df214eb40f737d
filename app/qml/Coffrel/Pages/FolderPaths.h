#pragma once
// FolderPaths: the QML singleton "FolderPaths" of Coffrel.Pages, the native side of the pages'
// folder choosers. Qt Quick has no way of its own to turn a chooser's folder URL into a local
// path that keeps the URL's escapes ("%20", "%23", UTF-8) and the leading "/".
//
// Threading: GUI thread (called from QML). Ownership: one instance per engine, owned by it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

class FolderPaths : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The absolute local folder behind `folderUrl` (see localFolderFromUrl); empty when the URL
    // does not name one.
    Q_INVOKABLE QString localFolder(const QUrl& folderUrl) const;
};
