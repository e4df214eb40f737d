#pragma once
// ExternalLinks: the QML singleton "ExternalLinks" of Coffrel.Components, through which every
// view opens a web address in the user's browser (DesktopLinks of the native side).
// openFailed tells that the desktop could not open an address, folderOpenFailed that it could not
// open a folder (PathManager's, through DesktopLinks); the main window shows either in its error
// notice, so a link or a folder that leads nowhere never fails unseen.
//
// Threading: GUI thread (called from QML). Ownership: one instance per engine, owned by it; all
// of them relay the one process-wide DesktopLinks.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class ExternalLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ExternalLinks(QObject* parent = nullptr);

    // Opens `address` in the browser; false for an empty or invalid address (nothing opened)
    // and when the desktop refused it at once (openFailed follows). True only means the
    // desktop took the address: its opener may still fail, which openFailed then reports.
    Q_INVOKABLE bool open(const QString& address);

signals:
    void openFailed(const QString& address);
    void folderOpenFailed(const QString& path);
};
