/*
 * Routes web addresses and folders to one opener program and turns its late failures into signals.
 * A web address reaches openWithDesktop() through Qt's handler table, once installOpener() has
 * registered it; a folder goes from openFolder() straight to startOpener(), where both routes
 * meet. The callback passed along knows which address or folder to announce. While m_program is
 * empty or cannot be found, Qt's own handling is used instead.
 */
#include "app/config/DesktopLinks.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr const char* kWebSchemes[] = {"http", "https"};

QString addressText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

DesktopLinks& DesktopLinks::instance() {
    static DesktopLinks* links = new DesktopLinks;
    return *links;
}

bool DesktopLinks::open(const QString& address) {
    const QUrl url(address.trimmed());
    if (address.trimmed().isEmpty() || !url.isValid()) {
        return false;
    }
    // With the handler installed, true means only that openWithDesktop() was called; it announces
    // its own failures, so none is announced twice.
    if (!QDesktopServices::openUrl(url)) {
        announceFailure(url, QStringLiteral("the desktop refused it"));
        return false;
    }
    return true;
}

void DesktopLinks::installOpener(const QString& program) {
    m_program = program;
    for (const char* scheme : kWebSchemes) {
        // Qt finds the slot by this name at run time, so renaming openWithDesktop() or changing
        // its QUrl parameter still compiles but breaks the handler.
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openWithDesktop");
    }
}

void DesktopLinks::removeOpener() {
    for (const char* scheme : kWebSchemes) {
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Folders have no scheme handler to unset; the empty program is what sends them back to Qt.
    m_program.clear();
}

bool DesktopLinks::openFolder(const QString& path) {
    // Trimming serves this test alone: the path is used as given, since a folder name may begin or
    // end with a space.
    if (path.trimmed().isEmpty()) {
        return false;
    }
    const QString folder = QFileInfo(path).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(folder);
    const QString program = openerProgram();
    if (program.isEmpty()) {
        if (!QDesktopServices::openUrl(url)) {
            announceFolderFailure(folder, QStringLiteral("no opener and no file manager found"));
            return false;
        }
        return true;
    }
    // The file URL, as Qt's own handling would pass it: it never reads as an option.
    startOpener(program, addressText(url),
                [this, folder](const QString& reason) { announceFolderFailure(folder, reason); });
    return true;
}

void DesktopLinks::openWithDesktop(const QUrl& url) {
    const QString program = openerProgram();
    if (program.isEmpty()) {
        // Called from inside Qt's handler, openUrl goes straight to Qt's own handling.
        if (!QDesktopServices::openUrl(url)) {
            announceFailure(url, QStringLiteral("no opener and no browser found"));
        }
        return;
    }
    startOpener(program, addressText(url),
                [this, url](const QString& reason) { announceFailure(url, reason); });
}

QString DesktopLinks::openerProgram() const {
    if (m_program.isEmpty()) {
        return {};
    }
    // A path is taken as it stands, and a wrong one shows up as a failed start; a bare name is
    // looked up at each call.
    return m_program.contains(QLatin1Char('/')) ? m_program
                                                : QStandardPaths::findExecutable(m_program);
}

void DesktopLinks::startOpener(const QString& program, const QString& argument,
                               std::function<void(const QString& reason)> onFailure) {
    auto* opener = new QProcess(this);
    opener->setProgram(program);
    opener->setArguments({argument});
    // Its messages go where ours go; it reads nothing.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this,
            [opener, onFailure](QProcess::ProcessError error) {
                // A crash raises errorOccurred and then finished, so only a failed start, which
                // finished never follows, is handled here; onFailure thus runs at most once.
                if (error == QProcess::FailedToStart) {
                    onFailure(opener->errorString());
                    opener->deleteLater();
                }
            });
    connect(opener, &QProcess::finished, this,
            [opener, onFailure](int exitCode, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit) {
                    onFailure(QStringLiteral("the opener crashed"));
                } else if (exitCode != 0) {
                    onFailure(QStringLiteral("the opener ended with status %1").arg(exitCode));
                }
                opener->deleteLater();
            });
    opener->start();
}

void DesktopLinks::announceFailure(const QUrl& url, const QString& reason) {
    const QString address = addressText(url);
    // Both values go in through one arg() call: with two chained calls, the "%2" inside an address
    // holding "%2F" would be taken for the second placeholder.
    qWarning().noquote()
        << QStringLiteral("[DesktopLinks] cannot open %1: %2").arg(address, reason);
    emit openFailed(address);
}

void DesktopLinks::announceFolderFailure(const QString& path, const QString& reason) {
    qWarning().noquote()
        << QStringLiteral("[DesktopLinks] cannot open folder %1: %2").arg(path, reason);
    emit folderOpenFailed(path);
}

#include "moc_DesktopLinks.cpp"
