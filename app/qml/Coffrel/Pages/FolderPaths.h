#pragma once
// FolderPaths: the QML singleton "FolderPaths" of Coffrel.Pages, the native side of the pages'
// folder choosers. Qt Quick has no way of its own to turn a chooser's folder URL into a local
// path that keeps the URL's escapes ("%20", "%23", UTF-8) and the leading "/", nor to tell
// whether a folder a chooser is to start in exists.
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
    // The "file:" address of `path` when it is the absolute path of an existing folder (where a
    // chooser starts), else an empty address: a chooser given a missing folder starts in the
    // program's working folder instead.
    Q_INVOKABLE QUrl existingFolderUrl(const QString& path) const;
};
