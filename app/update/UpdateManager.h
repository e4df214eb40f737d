#pragma once
// UpdateManager: the QML context object "UpdateManager". Asks the service's API server for the
// latest client version, downloads the installer into <cache directory>/update with resume and
// live progress, speed and remaining-time figures, remembers a finished download across starts
// in ".pending_install" (JSON, in the per-server data root) and hands the installer to the
// platform's InstallerLauncher.
//
// Only installers from the allowed download hosts (UpdateRules.h) are fetched; only bodies of
// 200 and 206 answers reach the file; a finished download counts only when its size matches the
// size the version reply gave (else the size the server announced), and a mismatching file is
// deleted. Installer names never leave the update folder. A state file whose installer is not
// a regular file named by its absolute path inside that folder is removed at the next start
// (what it names is neither run nor deleted).
//
// Ownership: created once by start-up (parent: the application); owns its network access
// manager, the speed timer, the open download file and its launcher. Threading: GUI thread
// only; every call returns at once and results arrive as signals. Errors: user texts in
// checkUpdateFailed / downloadFailed (context "UpdateManager"); log lines start with
// "[UpdateCheck]", "[UpdateDownload]" or "[PendingInstall]".

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "app/update/InstallerLauncher.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class UpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY updateAvailable)
    Q_PROPERTY(QString updateDescription READ updateDescription NOTIFY updateAvailable)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY downloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString downloadSpeed READ downloadSpeed NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString downloadEta READ downloadEta NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY checkStatusChanged)
    Q_PROPERTY(bool hasPendingInstall READ hasPendingInstall NOTIFY pendingInstallChanged)
    Q_PROPERTY(qint64 clientSize READ clientSize NOTIFY updateAvailable)

public:
    // Name of the pending-install state file in the per-server data root.
    static constexpr char kPendingStateFileName[] = ".pending_install";

    // Reads the pending-install state (restore rules in the .cpp) with this platform's
    // launcher, or with `launcher` (tests).
    explicit UpdateManager(QObject* parent = nullptr);
    explicit UpdateManager(std::unique_ptr<InstallerLauncher> launcher, QObject* parent = nullptr);
    ~UpdateManager() override;  // aborts a running download; the partial file stays

    QString currentVersion() const { return m_currentVersion; }
    QString latestVersion() const { return m_latestVersion; }
    QString updateDescription() const { return m_updateDescription; }
    bool isDownloading() const { return m_isDownloading; }
    double downloadProgress() const { return m_downloadProgress; }
    QString downloadSpeed() const { return m_downloadSpeed; }
    QString downloadEta() const { return m_downloadEta; }
    bool isChecking() const { return m_isChecking; }
    bool hasPendingInstall() const { return m_hasPendingInstall; }
    qint64 clientSize() const { return m_clientSize; }

    // Where the installer is (or will be) stored; empty until a check found one or a pending
    // install was restored.
    QString installerPath() const { return m_installerPath; }
    // Path of the state file; empty when there is no per-server data root.
    QString pendingStateFile() const { return m_pendingStateFile; }

    // Version check (one at a time; a call while one runs is ignored with its flag). A manual
    // check reports "no update" and every failure; an automatic one reports only a non-empty
    // "resultDesc" of a failed reply.
    Q_INVOKABLE void checkUpdate(bool manual = false);
    // Downloads or resumes the installer of the last update found; an existing complete file
    // goes straight to installUpdate().
    Q_INVOKABLE void startDownload();
    // Stops the running download and keeps the partial file for the next startDownload().
    Q_INVOKABLE void pauseDownload();
    Q_INVOKABLE void setCacheDirectory(const QString& cacheDir);
    // Hands the installer to the launcher and quits the application once it started; when the
    // launcher refuses, reports where the file is and opens its folder in the file browser.
    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void markPendingInstall();
    Q_INVOKABLE void clearPendingInstall();

signals:
    void updateAvailable(const QString& version, const QString& desc, bool force);
    void noUpdateAvailable();
    void checkUpdateFailed(const QString& message);
    void downloadingChanged();
    void downloadProgressChanged(double progress);
    void downloadFinished();
    void downloadFailed(const QString& message);
    void checkStatusChanged();
    void pendingInstallChanged();
    void pendingInstallReminder(const QString& filePath);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished();
    void onDownloadReadyRead();
    void updateSpeed();

private:
    void onCheckReply(QNetworkReply* reply, bool manual);
    void onDownloadMetaData();
    void onDownloadError();
    void restorePendingInstall();
    void savePendingInstallState();

    // Stops the running download with `detail` as its failure ("Download error: %1"); with
    // `deleteFile` the installer file is removed as well.
    void failDownload(const QString& detail, bool deleteFile);
    // The size a finished installer must have: clientSize, else the total the server
    // announced; -1 when neither is known.
    qint64 expectedInstallerSize() const;
    void setProgress(double progress);
    void closeDownloadFile();

    QNetworkAccessManager* m_networkManager = nullptr;
    std::unique_ptr<InstallerLauncher> m_launcher;
    QString m_currentVersion;
    QString m_latestVersion;
    QString m_updateDescription;
    bool m_isDownloading = false;
    double m_downloadProgress = 0.0;
    QString m_downloadSpeed;
    QString m_downloadEta;
    bool m_isChecking = false;
    bool m_hasPendingInstall = false;
    qint64 m_clientSize = 0;

    QString m_downloadUrl;
    bool m_forceUpdate = false;
    QString m_installerPath;
    QString m_cacheDirectory;
    QNetworkReply* m_downloadReply = nullptr;
    std::unique_ptr<QFile> m_downloadFile;
    qint64 m_bytesSinceTick = 0;
    QTimer m_speedTimer;
    QString m_pendingInstallerPath;
    QString m_pendingStateFile;

    // The update folder a restored state file may name: the one of the cache directory that
    // start-up resolves, known before setCacheDirectory() is first called.
    QString m_restoreFolder;
    // Of the running download: the size the server announced (-1: none), and a failure found
    // while data flows (the reply is then aborted).
    qint64 m_announcedTotal = -1;
    // Of the running download's answer, taken when its headers arrive (the reply keeps
    // "resumeOffset" and "rangeFallbackApplied" as dynamic properties too), so that the
    // handlers run for every chunk need no header or property look-up.
    struct ReplyFacts {
        int status = 0;
        qint64 resumeOffset = 0;
        bool hasRangeTotal = false;  // a Content-Range that splits at "/" into two parts
        qint64 rangeTotal = 0;
    };
    ReplyFacts m_replyFacts;
    QString m_failureDetail;
    bool m_deleteOnFailure = false;
};
