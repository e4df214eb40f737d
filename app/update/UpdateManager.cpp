/*
 * Asks the server for the latest version, downloads its installer with support for resuming, and
 * hands the finished file to the platform's launcher. A check fills in the version, address, size
 * and target path that startDownload() works from; setCacheDirectory() has to come first, since
 * the check derives the path from it. startDownload() opens the file and leaves the rest to the
 * reply's signals, which end in onDownloadFinished(), where the file's size decides whether it is
 * kept. Failures found midway go through failDownload(), which aborts the reply so that the same
 * handler reports them. A finished installer is also recorded on disk, and the constructor
 * restores that record at the next start.
 */
#include "app/update/UpdateManager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QUrl>

#include <cmath>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "app/update/UpdateRules.h"
#include "common/HttpBody.h"

namespace {

constexpr int kCheckTimeoutMs = 15000;
constexpr int kSpeedTickMs = 1000;
// What the network layer may read ahead of us. Unbounded, a busy GUI thread lets the whole
// installer pile up in memory while the socket keeps being read.
constexpr qint64 kDownloadReadAhead = 2 * 1024 * 1024;
constexpr char kCheckPath[] = "/api/appVersion/latest/info";
// Names of properties set on the download reply, so that these two facts belong to one request and
// end with it.
constexpr char kResumeOffset[] = "resumeOffset";
constexpr char kRangeFallbackApplied[] = "rangeFallbackApplied";

QString apiBaseUrl() {
    return QString::fromLatin1(currentServerProfile().apiBaseUrl);
}

// Gives 0 when no HTTP response arrived, for example after a failed connection.
int httpStatus(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// "bytes a-b/total" or "bytes */total": the total, or -1.
qint64 contentRangeTotal(const QByteArray& header) {
    // "bytes 400-999/1000" gives 1000. A total of "*" is no number and gives -1, as does a header
    // without exactly one slash.
    const QList<QByteArray> parts = header.split('/');
    if (parts.size() != 2) {
        return -1;
    }
    bool ok = false;
    const qint64 total = parts[1].trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

QString sizeMismatchDetail(qint64 size, qint64 expected) {
    // A negative value means that neither the check nor the download's headers named a size.
    if (expected < 0) {
        return QStringLiteral("installer size unknown (the server announced none), got %1 bytes")
            .arg(size);
    }
    return QStringLiteral("installer size mismatch, got %1 of %2 bytes").arg(size).arg(expected);
}

}  // namespace

UpdateManager::UpdateManager(QObject* parent) : UpdateManager(makeInstallerLauncher(), parent) {}

UpdateManager::UpdateManager(std::unique_ptr<InstallerLauncher> launcher, QObject* parent)
    : QObject(parent),
      m_networkManager(new QNetworkAccessManager(this)),
      m_launcher(std::move(launcher)),
      m_currentVersion(normalizeVersion(QLatin1String(kClientVersion))) {
    m_speedTimer.setInterval(kSpeedTickMs);
    connect(&m_speedTimer, &QTimer::timeout, this, &UpdateManager::updateSpeed);

    const QString root = serverDataRoot();
    // Without a data root both paths stay empty, and saving and restoring the pending state then
    // do nothing.
    if (!root.isEmpty()) {
        m_pendingStateFile = root + QLatin1Char('/') + QLatin1String(kPendingStateFileName);
        // Worked out from the data root because setCacheDirectory() cannot have been called yet.
        // restorePendingInstall() holds the recorded path against this folder, so it must be set
        // before that call.
        m_restoreFolder =
            resolveCacheDir(root) + QLatin1Char('/') + QLatin1String(kUpdateFolderName);
    }
    restorePendingInstall();
}

UpdateManager::~UpdateManager() {
    if (m_downloadReply) {
        // No handler may run on a half-destroyed object; the partial file stays for the next run.
        disconnect(m_downloadReply, nullptr, this, nullptr);
        m_downloadReply->abort();
    }
    closeDownloadFile();
}

// Version check --------------------------------------------------------------------------------

void UpdateManager::checkUpdate(bool manual) {
    // Checks do not overlap: a call during a running one is dropped. onCheckReply() clears the
    // flag before anything else, so each of its early returns leaves the next check possible.
    if (m_isChecking) {
        return;
    }
    m_isChecking = true;
    emit checkStatusChanged();

    QNetworkRequest request(QUrl(apiBaseUrl() + QLatin1String(kCheckPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded;charset=utf-8"));
    request.setRawHeader("Accept", "application/json");
    // Ends a request on which no data moves. Without it, a silent server could keep m_isChecking
    // set and block later checks.
    request.setTransferTimeout(kCheckTimeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    QNetworkReply* reply = m_networkManager->post(request, QByteArray());
    // `manual` travels with this one reply, and `this` as context drops the connection when the
    // manager is destroyed.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, manual] { onCheckReply(reply, manual); });
}

// Goes through the possible failures in turn: network error, shortened body, wrong JSON, a result
// code other than 200, no newer version. `manual` decides whether the user hears of them; an
// automatic check stays quiet unless the server sent a text of its own. The member fields are
// written after the last of these tests, so a failed check leaves the previous values in place.
void UpdateManager::onCheckReply(QNetworkReply* reply, bool manual) {
    m_isChecking = false;
    emit checkStatusChanged();

    // A reply that timed out or was aborted is closed and has no body to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const int status = httpStatus(reply);
    qInfo().noquote() << QStringLiteral("[UpdateCheck] HTTP %1, body=%2")
                             .arg(QString::number(status), QString::fromUtf8(body));

    if (reply->error() != QNetworkReply::NoError) {
        if (manual) {
            emit checkUpdateFailed(updateErrorText(reply->errorString(), status));
        }
        reply->deleteLater();
        return;
    }
    // A body short of its declared length is a network failure, which Qt's client does not
    // always report.
    if (const QString cut = vesta::BodyCutShortError(*reply, status, body.size()); !cut.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[UpdateCheck] %1").arg(cut);
        if (manual) {
            emit checkUpdateFailed(updateErrorText(cut, status));
        }
        reply->deleteLater();
        return;
    }

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        if (manual) {
            emit checkUpdateFailed(tr("Invalid server response format"));
        }
        reply->deleteLater();
        return;
    }
    const QJsonObject root = document.object();
    const QJsonValue code = root.value(QLatin1String("resultCode"));
    // The code has to be a JSON number; a missing one or the string "200" counts as a failure.
    if (!code.isDouble() || code.toDouble() != 200) {
        const QJsonValue descValue = root.value(QLatin1String("resultDesc"));
        const QString desc = descValue.isString() ? descValue.toString() : QString();
        // A description from the server is shown even for an automatic check, while the general
        // message is kept for a manual one.
        if (manual || !desc.isEmpty()) {
            emit checkUpdateFailed(desc.isEmpty() ? tr("Failed to check for updates") : desc);
        }
        reply->deleteLater();
        return;
    }

    // A missing "data" becomes an empty object, so the version is then taken from an empty string.
    const QJsonObject data = root.value(QLatin1String("data")).toObject();
    const QString version = normalizeVersion(data.value(QLatin1String("versionNo")).toString());
    // Leaving here keeps m_latestVersion and m_installerPath as they were, which matters when they
    // describe a restored pending installer.
    if (!isNewerVersion(version)) {
        if (manual) {
            emit noUpdateAvailable();
        }
        reply->deleteLater();
        return;
    }

    m_latestVersion = version;
    m_forceUpdate = data.value(QLatin1String("needForceUpdate")).toBool(false);
    m_downloadUrl = data.value(QLatin1String("downloadWin")).toString();
    // A size of 0 or less counts as unknown, and expectedInstallerSize() then falls back to what
    // the download's headers announce.
    m_clientSize = parseSizeText(data.value(QLatin1String("sizeWin")).toString());
    if (!m_downloadUrl.isEmpty() && !m_cacheDirectory.isEmpty()) {
        const QString folder =
            m_cacheDirectory + QLatin1Char('/') + QLatin1String(kUpdateFolderName);
        QDir().mkpath(folder);
        // cleanPath() resolves ".." first, so the folder test sees the real target. In the folder
        // "/c/update", a name of "../../x" becomes "/x", which lies outside; the path is then left
        // empty and startDownload() refuses to create a file.
        const QString path = QDir::cleanPath(
            folder + QLatin1Char('/') + installerFileName(QUrl(m_downloadUrl), m_latestVersion));
        // The default name carries the reply's version text, which may hold "/" or "..".
        m_installerPath = isPathInsideFolder(path, folder) ? path : QString();
    }
    emit updateAvailable(m_latestVersion, m_updateDescription, m_forceUpdate);
    reply->deleteLater();
}

// Download -------------------------------------------------------------------------------------

void UpdateManager::startDownload() {
    // A second call while a download runs is ignored.
    if (m_isDownloading) {
        return;
    }
    const QUrl url(m_downloadUrl);
    if (m_downloadUrl.isEmpty()) {
        emit downloadFailed(tr("Invalid download URL"));
        return;
    }
    // The address comes from the server's reply, so it is held against the API address and the
    // host list before any request goes out.
    if (!isAllowedDownloadUrl(url, QUrl(apiBaseUrl()), allowedDownloadHosts())) {
        qWarning().noquote() << QStringLiteral("[UpdateDownload] refused download address => %1")
                                    .arg(url.toDisplayString());
        emit downloadFailed(tr("Invalid download URL"));
        return;
    }

    // With a known size of 1000, a file of 1000 bytes goes straight to installation without a
    // download, one of 1200 is removed, and one of 400 is left to be continued below.
    if (!m_installerPath.isEmpty() && QFileInfo::exists(m_installerPath) && m_clientSize > 0) {
        const qint64 size = QFileInfo(m_installerPath).size();
        if (size == m_clientSize) {
            m_downloadProgress = 1.0;
            emit downloadProgressChanged(1.0);
            installUpdate();
            return;
        }
        if (size > m_clientSize) {
            QFile::remove(m_installerPath);
        }
    }

    m_downloadFile = std::make_unique<QFile>(m_installerPath);
    qint64 offset = 0;
    bool opened = false;
    if (!m_installerPath.isEmpty() && m_downloadFile->exists()) {
        const qint64 size = m_downloadFile->size();
        if (m_clientSize > 0 && size > m_clientSize) {
            m_downloadFile->remove();
        } else if (size > 0 && m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // What is on disk becomes the starting point. The file is open for appending, so new
            // data lands behind the old bytes.
            offset = size;
            opened = true;
        }
    }
    // Reached with no file, an empty one, one that was too long, or one that could not be opened
    // for appending; in these cases the download begins at byte 0.
    if (!opened) {
        // The update folder may have gone with a cleared cache since the check.
        if (!m_installerPath.isEmpty()) {
            QDir().mkpath(QFileInfo(m_installerPath).absolutePath());
        }
        if (m_installerPath.isEmpty() ||
            !m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            emit downloadFailed(tr("Cannot create download file"));
            return;
        }
    }

    QNetworkRequest request(url);
    if (offset > 0) {
        // The offset is a count and also the index of the first missing byte: with 400 bytes on
        // disk, bytes 0 to 399 are there and "bytes=400-" asks for the rest.
        request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(offset) + '-');
    }
    // What the last run left must go before the new request. An old failure text would make
    // onDownloadReadyRead() discard the data and failDownload() ignore a new failure.
    m_announcedTotal = -1;
    m_failureDetail.clear();
    m_deleteOnFailure = false;
    m_downloadReply = m_networkManager->get(request);
    m_downloadReply->setReadBufferSize(kDownloadReadAhead);
    // The offset is kept twice, here and in m_replyFacts. Both have to change together, as they do
    // in onDownloadMetaData().
    m_downloadReply->setProperty(kResumeOffset, offset);
    m_replyFacts = ReplyFacts{};
    m_replyFacts.resumeOffset = offset;
    m_downloadReply->setProperty(kRangeFallbackApplied, false);
    // The handler for the headers stores the status that onDownloadReadyRead() goes by; until it
    // has run, incoming data is not taken for installer bytes.
    connect(m_downloadReply, &QNetworkReply::metaDataChanged, this,
            &UpdateManager::onDownloadMetaData);
    connect(m_downloadReply, &QNetworkReply::downloadProgress, this,
            &UpdateManager::onDownloadProgress);
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &UpdateManager::onDownloadReadyRead);
    connect(m_downloadReply, &QNetworkReply::finished, this, &UpdateManager::onDownloadFinished);
    connect(m_downloadReply, &QNetworkReply::errorOccurred, this, &UpdateManager::onDownloadError);

    m_isDownloading = true;
    m_bytesSinceTick = 0;
    m_speedTimer.start();
    emit downloadingChanged();
}

// Reports no failure itself: the finished signal follows the error, and onDownloadFinished() tells
// the user.
void UpdateManager::onDownloadError() {
    if (!m_downloadReply || !m_downloadFile) {
        return;
    }
    const QNetworkReply::NetworkError error = m_downloadReply->error();
    if (error != QNetworkReply::ContentAccessDenied &&
        error != QNetworkReply::ContentOperationNotPermittedError &&
        error != QNetworkReply::ProtocolInvalidOperationError) {
        return;
    }
    // 416: the partial file may be complete already; it counts only at the expected size.
    if (httpStatus(m_downloadReply) == 416 && m_downloadFile->size() == expectedInstallerSize()) {
        setProgress(1.0);
    }
}

// Takes the facts from the reply's headers before its data is written, and restarts the file when
// the server did not honour the range.
void UpdateManager::onDownloadMetaData() {
    if (!m_downloadReply || !m_downloadFile) {
        return;
    }
    const int status = httpStatus(m_downloadReply);
    const QByteArray contentRange = m_downloadReply->rawHeader("Content-Range");
    const QList<QByteArray> rangeParts = contentRange.split('/');
    m_replyFacts.status = status;
    m_replyFacts.hasRangeTotal = !contentRange.isEmpty() && rangeParts.size() == 2;
    m_replyFacts.rangeTotal = m_replyFacts.hasRangeTotal ? rangeParts[1].trimmed().toLongLong() : 0;
    if (status == 200) {
        const QVariant length = m_downloadReply->header(QNetworkRequest::ContentLengthHeader);
        m_announcedTotal = length.isValid() ? length.toLongLong() : -1;
    } else if (status == 206 || status == 416) {
        m_announcedTotal = contentRangeTotal(contentRange);
    }

    const qint64 offset = m_downloadReply->property(kResumeOffset).toLongLong();
    const bool fallbackApplied = m_downloadReply->property(kRangeFallbackApplied).toBool();
    // A 200 to a range request carries the file from its first byte. Appended to 400 old bytes, a
    // 1000-byte installer would grow to 1400.
    if (offset > 0 && !fallbackApplied && status == 200 && contentRange.isEmpty()) {
        // The server ignored the range and sends the whole file: start the file over.
        m_downloadFile->close();
        if (!m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failDownload(QStringLiteral("cannot rewrite the installer file: %1")
                             .arg(m_downloadFile->errorString()),
                         false);
            return;
        }
        // With the offset at 0 and the flag set, a further header signal for this reply cannot
        // truncate the file again after data has been written.
        m_downloadReply->setProperty(kResumeOffset, qint64(0));
        m_downloadReply->setProperty(kRangeFallbackApplied, true);
        m_replyFacts.resumeOffset = 0;
        m_bytesSinceTick = 0;
        m_downloadProgress = 0.0;
        // Sent directly, because setProgress() would swallow a step back of 0.001 or less.
        emit downloadProgressChanged(0.0);
    }
}

void UpdateManager::onDownloadReadyRead() {
    if (!m_downloadFile || !m_downloadReply) {
        return;
    }
    // Read even when the data is then thrown away: the read buffer is bounded, and a full one
    // would keep the reply from reaching its end.
    const QByteArray data = m_downloadReply->readAll();
    const int status = m_replyFacts.status;
    // An error page (or the body of a 416) is no part of the installer.
    if (data.isEmpty() || (status != 200 && status != 206) || !m_failureDetail.isEmpty()) {
        return;
    }
    const qint64 expected = expectedInstallerSize();
    // The file is open for writing at its end: its position is its size, without a system call.
    const qint64 total = m_downloadFile->pos() + data.size();
    // With 900 bytes written and 1000 expected, a chunk of 200 would make 1100 and ends the
    // download; the file is deleted, as it cannot be continued. If no size is known, this test is
    // passed over and onDownloadFinished() refuses the file.
    if (expected >= 0 && total > expected) {
        // Longer than the installer can be: no byte more goes to the disk.
        failDownload(sizeMismatchDetail(total, expected), true);
        return;
    }
    // A full disk, for instance, shows up here. The file is not deleted, so a later start can go
    // on from what it holds.
    if (m_downloadFile->write(data) != data.size()) {
        failDownload(QStringLiteral("cannot write the installer file: %1")
                         .arg(m_downloadFile->errorString()),
                     false);
        return;
    }
    m_bytesSinceTick += data.size();
}

void UpdateManager::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    // Called for every chunk: the reply's facts come from the copy taken with its headers.
    const qint64 offset = m_replyFacts.resumeOffset;
    // Qt counts this reply alone. When resuming at 400 of 1000, 300 received bytes are reported as
    // 300 of 600; with the offset and the total from the range header they become 700 of 1000.
    // Without such a total, the other branch adds the offset to both numbers and reaches the same
    // share.
    if (m_replyFacts.hasRangeTotal) {
        bytesTotal = m_replyFacts.rangeTotal;
        bytesReceived += offset;
    } else if (offset > 0 && bytesTotal > 0 && m_replyFacts.status != 200) {
        bytesReceived += offset;
        bytesTotal += offset;
    }
    // Qt passes -1 for an unknown total; raising it to 1 keeps the division away from zero and
    // from negative results.
    if (bytesTotal < 1) {
        bytesTotal = 1;
    }
    setProgress(
        std::min(1.0, static_cast<double>(bytesReceived) / static_cast<double>(bytesTotal)));
}

void UpdateManager::setProgress(double progress) {
    // Compared with the last value sent, so that many small steps still add up to a signal.
    if (std::abs(progress - m_downloadProgress) > 0.001 || progress == 1.0) {
        m_downloadProgress = progress;
        emit downloadProgressChanged(progress);
    }
}

// Runs once per timer tick. As a tick lasts 1000 ms, the bytes counted since the last one are also
// the rate in bytes per second.
void UpdateManager::updateSpeed() {
    const qint64 bytes = m_bytesSinceTick;
    const QString speed = downloadSpeedText(bytes);
    const QString eta = downloadEtaText(bytes, m_clientSize, m_downloadProgress);
    if (speed != m_downloadSpeed || eta != m_downloadEta) {
        m_downloadSpeed = speed;
        m_downloadEta = eta;
        // The progress signal also announces new speed and time texts, so it goes out here with
        // the progress unchanged.
        emit downloadProgressChanged(m_downloadProgress);
    }
    m_bytesSinceTick = 0;
}

// Does nothing without an open file, so the finish, pause and destructor paths can all call it.
void UpdateManager::closeDownloadFile() {
    if (m_downloadFile && m_downloadFile->isOpen()) {
        m_downloadFile->flush();
        m_downloadFile->close();
    }
}

// The size from the version check takes precedence over the one in the download's headers; -1
// means that neither is known.
qint64 UpdateManager::expectedInstallerSize() const {
    return m_clientSize > 0 ? m_clientSize : m_announcedTotal;
}

// The first failure wins, and later ones are ignored. `detail` must not be empty, because an empty
// m_failureDetail means that nothing has failed.
void UpdateManager::failDownload(const QString& detail, bool deleteFile) {
    if (!m_failureDetail.isEmpty() || !m_downloadReply) {
        return;
    }
    // Both fields are set ahead of abort(), since the finished handler can run inside that call
    // and reads them. It also clears m_downloadReply, so callers should return right after this
    // method.
    m_failureDetail = detail;
    m_deleteOnFailure = deleteFile;
    m_downloadReply->abort();  // finishes the download through onDownloadFinished()
}

void UpdateManager::onDownloadFinished() {
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    // Only the current reply may end the download; the signal of any other is ignored.
    if (reply == nullptr || reply != m_downloadReply) {
        return;
    }
    m_speedTimer.stop();
    m_isDownloading = false;
    emit downloadingChanged();
    // Must come before the size is read below: bytes still in the write buffer would be missing
    // from the size on disk.
    closeDownloadFile();

    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    // Tested first because failDownload() aborts the reply, which would otherwise look like a
    // cancellation and go unreported.
    if (!m_failureDetail.isEmpty()) {
        if (m_deleteOnFailure) {
            QFile::remove(m_installerPath);
        }
        qWarning().noquote() << QStringLiteral("[UpdateDownload] failed => %1, file=%2")
                                    .arg(m_failureDetail, m_installerPath);
        emit downloadFailed(tr("Download error: %1").arg(m_failureDetail));
    } else if (error == QNetworkReply::NoError || status == 416) {
        // After a 416 nothing was written in this run, so this is the size of the file left by an
        // earlier one, which may have been complete already.
        const qint64 size = QFileInfo(m_installerPath).size();
        const qint64 expected = expectedInstallerSize();
        // A reply without an error is not enough: 990 bytes where 1000 are expected fail, and so
        // does any file whose expected size is unknown.
        if (expected <= 0 || size != expected) {
            // Never let a truncated, padded or foreign file become the installer to run.
            QFile::remove(m_installerPath);
            const QString detail = sizeMismatchDetail(size, expected);
            qWarning().noquote() << QStringLiteral("[UpdateDownload] failed => %1, file=%2")
                                        .arg(detail, m_installerPath);
            emit downloadFailed(tr("Download error: %1").arg(detail));
        } else {
            m_downloadProgress = 1.0;
            emit downloadProgressChanged(1.0);
            emit downloadFinished();
            // The record is made before the reminder goes out, so receivers of the reminder find
            // the pending state already set.
            markPendingInstall();
            emit pendingInstallReminder(m_installerPath);
            qInfo().noquote() << QStringLiteral("[UpdateDownload] finished%1 => file=%2, size=%3")
                                     .arg(status == 416 ? QStringLiteral(" (already complete)")
                                                        : QString(),
                                          m_installerPath, QString::number(size));
        }
    } else if (error != QNetworkReply::OperationCanceledError) {
        // The partial file stays, and the next startDownload() continues from its size. A plain
        // cancellation falls through without a message.
        emit downloadFailed(tr("Download error: %1").arg(reply->errorString()));
    }
    reply->deleteLater();
    m_downloadReply = nullptr;
    m_replyFacts = ReplyFacts{};
}

// Stops the transfer but keeps the partial file. There is no separate resume call; startDownload()
// picks up from the file's size.
void UpdateManager::pauseDownload() {
    if (!m_isDownloading || !m_downloadReply) {
        return;
    }
    QNetworkReply* reply = m_downloadReply;
    m_downloadReply = nullptr;
    m_replyFacts = ReplyFacts{};
    // A pause is the canceled outcome: nothing to report, so the reply's own finished handling
    // is cut off before the abort triggers it.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    m_isDownloading = false;
    m_speedTimer.stop();
    // Flushes what was received, so the size on disk is the right offset for continuing.
    closeDownloadFile();
    emit downloadingChanged();
}

void UpdateManager::setCacheDirectory(const QString& cacheDir) {
    // Takes effect with the next check that finds a newer version; a path already in
    // m_installerPath is not moved.
    m_cacheDirectory = QDir::cleanPath(cacheDir);
}

// Installation and the pending install --------------------------------------------------------

void UpdateManager::installUpdate() {
    QString path = m_installerPath;
    // The pending installer steps in when the current path is empty or its file is gone, and it
    // then becomes the current path as well.
    if ((path.isEmpty() || !QFileInfo::exists(path)) && !m_pendingInstallerPath.isEmpty() &&
        QFileInfo::exists(m_pendingInstallerPath)) {
        path = m_pendingInstallerPath;
        m_installerPath = path;
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        emit checkUpdateFailed(tr("Installer file not found, please download again"));
        return;
    }

    const QString nativePath = QDir::toNativeSeparators(path);
    // The desktop is asked only after a direct start was refused. When both refuse, the method
    // leaves before the pending record is cleared, so the installer is still offered later.
    if (!m_launcher->startDetached(nativePath) && !m_launcher->openWithDesktop(path)) {
        emit checkUpdateFailed(
            tr("Cannot launch installer, please install manually.\nLocation: %1").arg(nativePath));
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        return;
    }

    // Cleared and saved before quitting, so the next start does not offer an installer that has
    // already been launched.
    m_hasPendingInstall = false;
    m_pendingInstallerPath.clear();
    savePendingInstallState();
    emit pendingInstallChanged();
    qInfo().noquote() << QStringLiteral("[PendingInstall] cleared");
    QCoreApplication::quit();
}

void UpdateManager::markPendingInstall() {
    if (m_installerPath.isEmpty()) {
        return;
    }
    // A record of a missing file would be useless at the next start, so none is made.
    if (!QFileInfo::exists(m_installerPath)) {
        qWarning().noquote() << QStringLiteral(
                                    "[PendingInstall] skip mark: installer not found => %1")
                                    .arg(m_installerPath);
        return;
    }
    m_hasPendingInstall = true;
    m_pendingInstallerPath = m_installerPath;
    // The saved version lets the next start tell whether the installer is still newer, so an empty
    // one is filled from the file name.
    if (m_latestVersion.isEmpty()) {
        m_latestVersion = versionFromInstallerName(m_installerPath);
    }
    savePendingInstallState();
    emit pendingInstallChanged();
    qInfo().noquote() << QStringLiteral("[PendingInstall] marked => file=%1").arg(m_installerPath);
}

// Forgets the record but leaves the installer file and m_installerPath alone.
void UpdateManager::clearPendingInstall() {
    m_hasPendingInstall = false;
    m_pendingInstallerPath.clear();
    savePendingInstallState();
    emit pendingInstallChanged();
    qInfo().noquote() << QStringLiteral("[PendingInstall] cleared");
}

void UpdateManager::savePendingInstallState() {
    if (m_pendingStateFile.isEmpty()) {
        // Without a data root the pending state lives in memory only.
        return;
    }
    QDir().mkpath(QFileInfo(m_pendingStateFile).absolutePath());
    const QJsonObject state{
        {QStringLiteral("hasPending"), m_hasPendingInstall},
        {QStringLiteral("filePath"), m_pendingInstallerPath},
        {QStringLiteral("version"), m_hasPendingInstall ? m_latestVersion : QString()},
    };
    // Written aside and renamed over the old file, so a crash never leaves half a state.
    QSaveFile file(m_pendingStateFile);
    // If the file cannot be opened, the old record stays on disk and the state in memory still
    // holds for this run.
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    // The rename happens here; without the commit, the written data would be discarded.
    file.commit();
}

// Called from the constructor, so it emits no signals. It starts from an empty state and sets the
// pending fields only after every test has passed; each early return therefore means that nothing
// is pending.
void UpdateManager::restorePendingInstall() {
    m_hasPendingInstall = false;
    m_pendingInstallerPath.clear();
    m_latestVersion.clear();
    if (m_pendingStateFile.isEmpty()) {
        return;
    }
    QFile file(m_pendingStateFile);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        qWarning().noquote() << QStringLiteral("[PendingInstall] invalid state json");
        return;
    }
    const QJsonObject state = document.object();
    if (!state.value(QLatin1String("hasPending")).toBool(false)) {
        return;
    }
    const QString filePath = state.value(QLatin1String("filePath")).toString();
    QString version = normalizeVersion(state.value(QLatin1String("version")).toString());

    // An empty path counts as missing and is not classified.
    const RecordedInstaller installer = filePath.isEmpty()
                                            ? RecordedInstaller::Missing
                                            : classifyRecordedInstaller(filePath, m_restoreFolder);
    if (installer == RecordedInstaller::Foreign) {
        // Our own record names a regular file inside the update folder by its absolute path;
        // anything else is void. Nothing it names is run or deleted, only the record goes.
        QFile::remove(m_pendingStateFile);
        qWarning().noquote() << QStringLiteral(
                                    "[PendingInstall] state names no installer inside the update "
                                    "folder, state removed => file=%1")
                                    .arg(filePath);
        return;
    }
    // The state file stays as it is, so the next start looks at the same record again.
    if (installer == RecordedInstaller::Missing) {
        qWarning().noquote() << QStringLiteral(
            "[PendingInstall] state exists but installer missing, cleared in memory");
        return;
    }
    // Lets installUpdate() work without a new check or download.
    m_installerPath = filePath;
    if (version.isEmpty()) {
        version = versionFromInstallerName(filePath);
    }
    // Without a version there is nothing to compare, so the installer is kept. With 2.1.0 running,
    // a record of 2.2.0 is restored, while one of 2.1.0 is stale, as after a finished update.
    if (version.isEmpty() || isNewerVersion(version)) {
        m_hasPendingInstall = true;
        m_pendingInstallerPath = filePath;
        m_latestVersion = version;
        qInfo().noquote() << QStringLiteral("[PendingInstall] restored => file=%1").arg(filePath);
        return;
    }
    qInfo().noquote() << QStringLiteral(
                             "[PendingInstall] installer v%1 not newer than current v%2, clearing "
                             "stale pending state")
                             .arg(version, m_currentVersion);
    // The path comes from a file on disk, so deleting must stay behind the Foreign and Missing
    // tests above, which have already returned for anything outside the update folder.
    QFile::remove(filePath);
    m_installerPath.clear();
    // The pending flag is still false here, so this overwrites the stale record with an empty one.
    savePendingInstallState();
}
