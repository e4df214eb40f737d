#pragma once
// DesktopLinks: the one place the console opens web addresses in the user's browser and local
// folders in the user's file manager, and tells the user when the desktop could not open one.
//
// Qt hands an address to the desktop's opener (xdg-open) as a detached process and counts its
// start as success, so an opener that finds no browser fails unseen. Start-up therefore installs
// this object as Qt's handler of "http" and "https" addresses (installOpener): every
// QDesktopServices::openUrl and Qt.openUrlExternally of such an address then runs the opener as a
// child of ours, and a child that cannot start or ends with a failure status is announced by
// openFailed with the address, which the main window shows in its error notice. Without the
// opener on the search path, Qt's own search for a browser is used, and its refusal announced.
// open() is what the views call (through the QML singleton ExternalLinks): Qt's refusal of the
// address is announced the same way. openFolder() hands a folder to the same opener (as its file
// URL), and announces its failure by folderOpenFailed with the folder's path.
//
// Ownership: one process-wide object, made on first use on the GUI thread and never destroyed,
// so an opener still running when the console ends (xdg-open waits for a browser it starts) is
// left to finish on its own rather than being killed with us. Threading: GUI thread only.
// Errors: every failure ends in openFailed (folderOpenFailed for a folder) and one log line;
// nothing is returned to the caller of Qt.openUrlExternally, whose answer comes before the opener
// has ended.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class DesktopLinks : public QObject {
    Q_OBJECT

public:
    static DesktopLinks& instance();

    // Opens `address` through Qt's URL handling (and so through installOpener's handler for web
    // addresses). False, with nothing opened, for an empty or invalid address; false, announced,
    // when Qt refuses it.
    bool open(const QString& address);

    // Opens the local folder `path` (made absolute) in the desktop's file manager: through the
    // installed opener when there is one, else through Qt's own handling. False, with nothing
    // opened, for an empty path; false, announced, when Qt refuses it at once. True only means
    // the desktop took the folder: the opener may still fail, which folderOpenFailed reports.
    bool openFolder(const QString& path);

    // Makes this object Qt's handler of "http" and "https" addresses, running `program` (looked
    // up on the search path unless it is a path) with the address, or openFolder's file URL, as
    // its one argument.
    void installOpener(const QString& program = QStringLiteral("xdg-open"));
    // Gives the two schemes, and folders, back to Qt's own handling.
    void removeOpener();

signals:
    // The desktop did not open `address` (the address as text, fully encoded).
    void openFailed(const QString& address);
    // The desktop did not open the local folder `path` (absolute, as the user knows it).
    void folderOpenFailed(const QString& path);

public slots:
    // The handler Qt calls for an address of the two schemes.
    void openWithDesktop(const QUrl& url);

private:
    DesktopLinks() = default;
    // The installed opener's program as a path; empty when none is installed or it is not on
    // the search path.
    QString openerProgram() const;
    // Runs the opener with `argument`; a start failure, a crash or a failure status is handed to
    // `onFailure` with its reason.
    void startOpener(const QString& program, const QString& argument,
                     std::function<void(const QString& reason)> onFailure);
    void announceFailure(const QUrl& url, const QString& reason);
    void announceFolderFailure(const QString& path, const QString& reason);

    QString m_program;
};
