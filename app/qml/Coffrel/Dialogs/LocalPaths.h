#pragma once
// LocalPaths: the QML singleton "LocalPaths" of Coffrel.Dialogs, the native side of the dialogs'
// file and folder choosers (FileUtils.urlToLocalPath and localPathToUrl). Qt Quick has no way of
// its own to turn a chooser's file URL into a local path that keeps the URL's escapes ("%20",
// "%23", UTF-8) and the leading "/", nor a path into the address a chooser starts in. Coffrel.Pages
// has the same function as FolderPaths; the dialogs do not import the pages (the pages host the
// dialogs), so they get their own.
//
// Threading: GUI thread (called from QML). Ownership: one instance per engine, owned by it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

class LocalPaths : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The absolute local path behind the file URL `url` (see localFolderFromUrl); empty when
    // the URL does not name one (another scheme, a relative path, another machine).
    Q_INVOKABLE QString fromUrl(const QUrl& url) const;
    // The "file:" address of the absolute local path `path` (where a chooser starts); an empty
    // address for an empty or relative path.
    Q_INVOKABLE QUrl toUrl(const QString& path) const;
};
