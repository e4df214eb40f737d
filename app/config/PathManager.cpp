#include "app/config/PathManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "app/config/AppPaths.h"
#include "app/config/DesktopLinks.h"
#include "app/config/PathManagerTestSeam.h"
#include "app/config/ServerProfile.h"

namespace {

// Paths, relative to a cache directory, that clearCache() keeps: the log file is open for
// appending for the whole run and the crash-report database is in use. On Linux, deleting a
// file that is open for writing silently loses everything written to it afterwards.
constexpr const char* kKeptCacheEntries[] = {"logs/coffrel-client.log", "sentry/db"};

const QString kCacheDirKey = QStringLiteral("paths/cacheDir");
const QString kTempDirKey = QStringLiteral("paths/tempDir");

FolderOpener& folderOpener() {
    static FolderOpener opener;
    return opener;
}

bool hasCacheMarker(const QString& dir) {
    return QFileInfo(dir + QLatin1Char('/') + QLatin1String(PathManager::kCacheMarkerFileName))
        .isFile();
}

bool writeCacheMarker(const QString& dir) {
    if (hasCacheMarker(dir)) {
        return true;
    }
    QFile marker(dir + QLatin1Char('/') + QLatin1String(PathManager::kCacheMarkerFileName));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    const QByteArray note =
        "This folder is a cache of Coffrel. \"Clear Cache\" in Coffrel deletes its contents.\n";
    return marker.write(note) == note.size() && marker.flush();
}

bool isEmptyFolder(const QString& dir) {
    return QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The cache directory to use for a folder the user chose: the folder itself when it is marked
// or empty (it is then marked), else its marked subfolder "coffrel-cache" (made when missing
// or empty). Empty when the folder cannot serve: marking fails, or "coffrel-cache" already
// holds files that are not ours.
QString cacheFolderFor(const QString& chosen) {
    if (hasCacheMarker(chosen)) {
        return chosen;
    }
    if (isEmptyFolder(chosen)) {
        return writeCacheMarker(chosen) ? chosen : QString();
    }
    const QString sub = chosen + QLatin1Char('/') + QLatin1String(PathManager::kCacheSubfolderName);
    if (hasCacheMarker(sub)) {
        return sub;
    }
    const QFileInfo subInfo(sub);
    if (subInfo.exists() && !(subInfo.isDir() && isEmptyFolder(sub))) {
        return {};
    }
    if (!QDir().mkpath(sub)) {
        return {};
    }
    return writeCacheMarker(sub) ? sub : QString();
}

// Removes one entry; a link goes as a link, never through to what it points at.
void removeEntry(const QFileInfo& entry) {
    if (entry.isDir() && !entry.isSymLink()) {
        QDir(entry.filePath()).removeRecursively();
    } else {
        QFile::remove(entry.filePath());
    }
}

// Removes the non-hidden entries of `dir`, except the kept paths; `relative` is dir's path
// relative to the cache directory ("" at its top, else ending in "/").
void removeCacheEntries(const QString& dir, const QString& relative) {
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = relative + entry.fileName();
        bool kept = false;
        bool holdsKept = false;
        for (const char* keep : kKeptCacheEntries) {
            kept = kept || path == QLatin1String(keep);
            holdsKept = holdsKept || QLatin1String(keep).startsWith(path + QLatin1Char('/'));
        }
        if (kept) {
            continue;
        }
        if (holdsKept && entry.isDir() && !entry.isSymLink()) {
            removeCacheEntries(entry.filePath(), path + QLatin1Char('/'));
        } else {
            removeEntry(entry);
        }
    }
}

// Sum of the sizes of the non-hidden regular files below `dir`; links are not followed.
qint64 folderSize(const QString& dir) {
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += it.nextFileInfo().size();
    }
    return total;
}

QString featureDir(const QString& base, const QString& feature) {
    const QString name = feature.trimmed();
    if (name.isEmpty()) {
        return base;
    }
    const QString dir = QDir::cleanPath(base + QLatin1Char('/') + name);
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

FolderOpener setFolderOpenerForTesting(FolderOpener opener) {
    FolderOpener previous = std::move(folderOpener());
    folderOpener() = std::move(opener);
    return previous;
}

PathManager::PathManager(QObject* parent) : QObject(parent) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) {
        base = QCoreApplication::applicationDirPath();
    }
    m_rootDir =
        QDir::cleanPath(base + QLatin1Char('/') + serverProfileHash(currentServerProfile()));
    m_dataDir = m_rootDir + QStringLiteral("/data");
    m_defaultCacheDir = m_rootDir + QStringLiteral("/cache");
    QDir().mkpath(m_dataDir);
    QDir().mkpath(m_defaultCacheDir);
    // <rootDir>/cache is ours whatever it holds, also when an earlier version made it unmarked.
    writeCacheMarker(m_defaultCacheDir);

    QSettings settings(settingsPath(), QSettings::IniFormat);
    const QString configured = settings.value(kCacheDirKey).toString().trimmed();
    bool usable = false;
    if (!configured.isEmpty()) {
        if (QDir(configured).exists()) {
            usable = true;
            // An empty folder has nothing to lose: mark it, as setTempDir() would. A folder
            // that holds files stays unmarked, and clearCache() leaves it alone.
            if (isEmptyFolder(configured)) {
                writeCacheMarker(configured);
            }
        } else if (QDir().mkpath(configured)) {
            usable = true;
            writeCacheMarker(configured);
        }
    }
    if (usable) {
        m_cacheDir = QDir::cleanPath(configured);
    } else {
        m_cacheDir = QDir::cleanPath(m_defaultCacheDir);
        if (!configured.isEmpty()) {
            qWarning().noquote() << "[Config] cache directory" << configured
                                 << "cannot be created; using" << m_cacheDir;
            settings.remove(kCacheDirKey);
        }
    }
    m_defaultTempDir = m_tempDir = m_cacheDir + QStringLiteral("/temp");
    QDir().mkpath(m_cacheDir);
    QDir().mkpath(m_tempDir);
    settings.remove(kTempDirKey);
    settings.sync();

    refreshCacheSize();
}

QString PathManager::featureDataDir(const QString& feature) const {
    return featureDir(m_dataDir, feature);
}

QString PathManager::featureCacheDir(const QString& feature) const {
    return featureDir(m_cacheDir, feature);
}

QString PathManager::featureTempDir(const QString& feature) const {
    return featureDir(m_tempDir, feature);
}

bool PathManager::setTempDir(const QString& dirPath) {
    const QString trimmed = dirPath.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (!QDir(trimmed).exists() && !QDir().mkpath(trimmed)) {
        return false;
    }
    const QString chosen = QDir::cleanPath(trimmed);
    if (chosen == m_cacheDir) {
        return true;
    }
    const QString target = cacheFolderFor(chosen);
    if (target.isEmpty()) {
        qWarning().noquote() << "[Config] folder" << chosen << "cannot hold the cache";
        return false;
    }
    if (target == m_cacheDir) {
        return true;
    }
    useCacheDir(target);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(kCacheDirKey, m_cacheDir);
    settings.remove(kTempDirKey);
    settings.sync();

    emit cacheDirChanged();
    emit tempDirChanged();
    refreshCacheSize();
    return true;
}

void PathManager::resetTempDir() {
    const QString defaultDir = QDir::cleanPath(m_defaultCacheDir);
    if (QDir::cleanPath(m_cacheDir) == defaultDir) {
        return;
    }
    QDir().mkpath(defaultDir);
    writeCacheMarker(defaultDir);
    useCacheDir(defaultDir);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.remove(kCacheDirKey);
    settings.remove(kTempDirKey);
    settings.sync();

    emit cacheDirChanged();
    emit tempDirChanged();
    refreshCacheSize();
}

bool PathManager::openTempDir() {
    if (!QDir(m_cacheDir).exists()) {
        if (!QDir().mkpath(m_cacheDir)) {
            return false;
        }
        writeCacheMarker(m_cacheDir);  // made just now, so it holds nothing of the user's
    }
    return openFolder(m_cacheDir);
}

bool PathManager::openPath(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty()) {
        return false;
    }
    if (!QDir(cleaned).exists() && !QDir().mkpath(cleaned)) {
        return false;
    }
    return openFolder(cleaned);
}

qint64 PathManager::refreshCacheSize() {
    const qint64 size = QDir(m_cacheDir).exists() ? folderSize(m_cacheDir) : 0;
    if (size != m_cacheSizeBytes) {
        m_cacheSizeBytes = size;
        emit cacheSizeChanged();
    }
    return m_cacheSizeBytes;
}

qint64 PathManager::clearCache() {
    const qint64 before = refreshCacheSize();
    if (hasCacheMarker(m_cacheDir)) {
        removeCacheEntries(m_cacheDir, QString());
    }
    const qint64 after = refreshCacheSize();
    return before > after ? before - after : 0;
}

QString PathManager::settingsPath() const {
    return m_rootDir + QLatin1Char('/') + QLatin1String(kServerSettingsFileName);
}

void PathManager::useCacheDir(const QString& dir) {
    m_cacheDir = dir;
    m_defaultTempDir = m_tempDir = m_cacheDir + QStringLiteral("/temp");
    QDir().mkpath(m_tempDir);
}

bool PathManager::openFolder(const QString& dir) const {
    if (folderOpener()) {
        return folderOpener()(QUrl::fromLocalFile(dir));
    }
    return DesktopLinks::instance().openFolder(dir);
}
