#pragma once
// LocalPaths: the QML singleton "LocalPaths" of Coffrel.Dialogs, the native side of the dialogs'
// file and folder choosers (FileUtils.urlToLocalPath). Qt Quick has no way of its own to turn a
// chooser's file URL into a local path that keeps the URL's escapes ("%20", "%23", UTF-8) and
// the leading "/". Coffrel.Pages has the same function as FolderPaths; the dialogs do not import
// the pages (the pages host the dialogs), so they get their own.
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
};
