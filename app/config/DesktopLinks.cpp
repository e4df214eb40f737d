#include "app/config/DesktopLinks.h"

#include <QDebug>
#include <QDesktopServices>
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
    if (!QDesktopServices::openUrl(url)) {
        announceFailure(url, QStringLiteral("the desktop refused it"));
        return false;
    }
    return true;
}

void DesktopLinks::installOpener(const QString& program) {
    m_program = program;
    for (const char* scheme : kWebSchemes) {
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openWithDesktop");
    }
}

void DesktopLinks::removeOpener() {
    for (const char* scheme : kWebSchemes) {
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    m_program.clear();
}

void DesktopLinks::openWithDesktop(const QUrl& url) {
    const QString program = m_program.contains(QLatin1Char('/'))
                                ? m_program
                                : QStandardPaths::findExecutable(m_program);
    if (program.isEmpty()) {
        // Called from inside Qt's handler, openUrl goes straight to Qt's own handling.
        if (!QDesktopServices::openUrl(url)) {
            announceFailure(url, QStringLiteral("no opener and no browser found"));
        }
        return;
    }
    auto* opener = new QProcess(this);
    opener->setProgram(program);
    opener->setArguments({addressText(url)});
    // Its messages go where ours go; it reads nothing.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this,
            [this, opener, url](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart) {
                    announceFailure(url, opener->errorString());
                    opener->deleteLater();
                }
            });
    connect(opener, &QProcess::finished, this,
            [this, opener, url](int exitCode, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit) {
                    announceFailure(url, QStringLiteral("the opener crashed"));
                } else if (exitCode != 0) {
                    announceFailure(
                        url, QStringLiteral("the opener ended with status %1").arg(exitCode));
                }
                opener->deleteLater();
            });
    opener->start();
}

void DesktopLinks::announceFailure(const QUrl& url, const QString& reason) {
    const QString address = addressText(url);
    qWarning().noquote()
        << QStringLiteral("[DesktopLinks] cannot open %1: %2").arg(address, reason);
    emit openFailed(address);
}

#include "moc_DesktopLinks.cpp"
