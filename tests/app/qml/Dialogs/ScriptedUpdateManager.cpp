/*
 * Logs what the views ask of an update manager and lets the test play the answers. Apart from
 * startDownload(), the view-facing calls only add to the log; results come when the test calls
 * announce, setProgress, finish or fail. These store the new figures first, then emit
 * figuresChanged so bindings catch up, and last the specific signal, whose handlers therefore read
 * current values.
 */
#include "ScriptedUpdateManager.h"

#include <QQmlEngine>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {

namespace {

const ContextObjectRegistration registration(QStringLiteral("UpdateManager"),
                                             [](QQmlEngine* engine) {
                                                 return new ScriptedUpdateManager(engine);
                                             });

}  // namespace

void ScriptedUpdateManager::note(const QString& call) {
    m_calls << call;
    emit callsChanged();
}

void ScriptedUpdateManager::checkUpdate(bool manual) {
    note(manual ? QStringLiteral("checkUpdate manual") : QStringLiteral("checkUpdate"));
}

void ScriptedUpdateManager::startDownload() {
    note(QStringLiteral("startDownload"));
    // This path leaves isDownloading as it was and emits no downloadingChanged; the failure
    // handler runs inside the view's own startDownload() call.
    if (!m_failStartWith.isEmpty()) {
        emit downloadFailed(m_failStartWith);
        return;
    }
    m_isDownloading = true;
    emit figuresChanged();
    emit downloadingChanged();
}

void ScriptedUpdateManager::pauseDownload() {
    // isDownloading stays true after a pause, since only the call is recorded.
    note(QStringLiteral("pauseDownload"));
}

void ScriptedUpdateManager::setCacheDirectory(const QString& cacheDir) {
    note(QStringLiteral("setCacheDirectory ") + cacheDir);
}

void ScriptedUpdateManager::installUpdate() {
    note(QStringLiteral("installUpdate"));
}

void ScriptedUpdateManager::markPendingInstall() {
    note(QStringLiteral("markPendingInstall"));
}

void ScriptedUpdateManager::clearPendingInstall() {
    note(QStringLiteral("clearPendingInstall"));
}

void ScriptedUpdateManager::announce(const QString& version, const QString& desc, bool force) {
    m_latestVersion = version;
    m_updateDescription = desc;
    emit figuresChanged();
    emit updateAvailable(version, desc, force);
}

void ScriptedUpdateManager::setProgress(double progress, const QString& speed, const QString& eta) {
    m_downloadProgress = progress;
    m_downloadSpeed = speed;
    m_downloadEta = eta;
    emit figuresChanged();
    emit downloadProgressChanged(progress);
}

void ScriptedUpdateManager::finish() {
    m_isDownloading = false;
    // Progress jumps to 1.0 whatever setProgress last gave, for example 0.4, and without
    // downloadProgressChanged; speed and eta keep their last values.
    m_downloadProgress = 1.0;
    emit figuresChanged();
    emit downloadingChanged();
    emit downloadFinished();
}

void ScriptedUpdateManager::fail(const QString& message) {
    // Progress, speed and eta stay where the download stopped.
    m_isDownloading = false;
    emit figuresChanged();
    emit downloadingChanged();
    emit downloadFailed(message);
}

void ScriptedUpdateManager::reset() {
    m_currentVersion = QStringLiteral("1.1.4");
    m_latestVersion.clear();
    m_updateDescription.clear();
    m_isDownloading = false;
    m_downloadProgress = 0.0;
    m_downloadSpeed.clear();
    m_downloadEta.clear();
    m_isChecking = false;
    m_hasPendingInstall = false;
    m_clientSize = 0;
    m_failStartWith.clear();
    m_calls.clear();
    // One signal covers all the figures cleared above; downloadingChanged is not emitted, so
    // handlers of that signal do not run on a reset.
    emit figuresChanged();
    emit callsChanged();
}

}  // namespace coffrel::test
