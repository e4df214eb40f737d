#include "app/config/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QString appBaseDataDir() {
    // XDG_DATA_HOME is what the Windows build reads from LOCALAPPDATA; the organisation and
    // application folders are added here so the result does not depend on whether start-up
    // has set the names yet.
    const QString xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdgDataHome.isEmpty()) {
        return QDir::cleanPath(xdgDataHome + QLatin1Char('/') + QLatin1String(kOrganizationName) +
                               QLatin1Char('/') + QLatin1String(kApplicationName));
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString serverIniPath() {
    return appBaseDataDir() + QStringLiteral("/server.ini");
}

QString resolveCacheDir(const QString& root) {
    const QString fallback =
        root.isEmpty() ? QStringLiteral("cache") : root + QStringLiteral("/cache");
    if (root.isEmpty()) {
        return fallback;
    }
    QSettings settings(root + QLatin1Char('/') + QLatin1String(kServerSettingsFileName),
                       QSettings::IniFormat);
    const QString configured =
        settings.value(QStringLiteral("paths/cacheDir")).toString().trimmed();
    return configured.isEmpty() ? fallback : QDir::cleanPath(configured);
}

void removeLegacyAppDataDirs(const QString& root) {
    const QString roaming = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (roaming.isEmpty() || QDir::cleanPath(roaming) == QDir::cleanPath(root)) {
        return;
    }
    for (const char* legacy : {"QML", "QtWebEngine"}) {
        const QFileInfo folder(roaming + QLatin1Char('/') + QLatin1String(legacy));
        if (folder.isSymLink()) {
            QFile::remove(folder.filePath());  // the link only, never what it points at
        } else if (folder.isDir()) {
            QDir(folder.filePath()).removeRecursively();
        }
    }
}
