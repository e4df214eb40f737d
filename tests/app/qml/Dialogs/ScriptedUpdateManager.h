#pragma once
// A scripted stand-in for the console's UpdateManager, published under that name to the views
// of the Dialogs Quick Tests and of the page gallery. It has the real manager's properties,
// signals and invokables; the test sets the figures, announces updates and ends downloads.
// Like the real manager, a download that cannot start reports downloadFailed before
// startDownload() returns (when failStartWith is set).
//
// Threading: GUI thread. Ownership: one per engine, parented to it.

#include <QObject>
#include <QString>
#include <QStringList>

namespace coffrel::test {

class ScriptedUpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion MEMBER m_currentVersion NOTIFY figuresChanged)
    Q_PROPERTY(QString latestVersion MEMBER m_latestVersion NOTIFY figuresChanged)
    Q_PROPERTY(QString updateDescription MEMBER m_updateDescription NOTIFY figuresChanged)
    Q_PROPERTY(bool isDownloading MEMBER m_isDownloading NOTIFY figuresChanged)
    Q_PROPERTY(double downloadProgress MEMBER m_downloadProgress NOTIFY figuresChanged)
    Q_PROPERTY(QString downloadSpeed MEMBER m_downloadSpeed NOTIFY figuresChanged)
    Q_PROPERTY(QString downloadEta MEMBER m_downloadEta NOTIFY figuresChanged)
    Q_PROPERTY(bool isChecking MEMBER m_isChecking NOTIFY figuresChanged)
    Q_PROPERTY(bool hasPendingInstall MEMBER m_hasPendingInstall NOTIFY figuresChanged)
    // A double, so that QML can set sizes above 2 GiB.
    Q_PROPERTY(double clientSize MEMBER m_clientSize NOTIFY figuresChanged)
    // Non-empty: startDownload() fails at once with this message.
    Q_PROPERTY(QString failStartWith MEMBER m_failStartWith)
    // The invokables the views called, in order ("startDownload", "installUpdate", ...).
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    QStringList calls() const { return m_calls; }

    // The manager's interface.
    Q_INVOKABLE void checkUpdate(bool manual = false);
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void pauseDownload();
    Q_INVOKABLE void setCacheDirectory(const QString& cacheDir);
    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void markPendingInstall();
    Q_INVOKABLE void clearPendingInstall();

    // The script.
    Q_INVOKABLE void announce(const QString& version, const QString& desc, bool force);
    Q_INVOKABLE void setProgress(double progress, const QString& speed, const QString& eta);
    Q_INVOKABLE void finish();
    Q_INVOKABLE void fail(const QString& message);
    // Back to the state of a new manager.
    Q_INVOKABLE void reset();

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
    void figuresChanged();
    void callsChanged();

private:
    void note(const QString& call);

    QString m_currentVersion = QStringLiteral("1.1.4");
    QString m_latestVersion;
    QString m_updateDescription;
    bool m_isDownloading = false;
    double m_downloadProgress = 0.0;
    QString m_downloadSpeed;
    QString m_downloadEta;
    bool m_isChecking = false;
    bool m_hasPendingInstall = false;
    double m_clientSize = 0;
    QString m_failStartWith;
    QStringList m_calls;
};

}  // namespace coffrel::test
