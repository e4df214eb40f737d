#pragma once
// PathManager: the QML context object "PathManager", owner of the per-server folders at run
// time. It hands out per-feature folders, keeps the (movable) cache directory, measures and
// clears the cache, and opens folders in the desktop's file browser (through DesktopLinks, which
// tells the user when the desktop could not open one).
//
// Every cache directory it uses carries a hidden marker file (kCacheMarkerFileName): a folder
// the user picks that already holds other files gets a "coffrel-cache" subfolder instead, and
// clearCache() deletes only inside a marked folder, so "Clear Cache" never empties a folder
// of the user's own. clearCache() also keeps the open log file and the crash-report database.
//
// Ownership: created once by start-up (parent: the application). Threading: GUI thread only;
// every method completes within the call (the cache walks are synchronous).
// Errors: methods report failure by their result; nothing throws.

#include <QObject>
#include <QString>

class PathManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rootDir READ rootDir CONSTANT)
    Q_PROPERTY(QString dataDir READ dataDir CONSTANT)
    Q_PROPERTY(QString cacheDir READ cacheDir NOTIFY cacheDirChanged)
    Q_PROPERTY(QString defaultTempDir READ defaultTempDir NOTIFY cacheDirChanged)
    Q_PROPERTY(QString tempDir READ tempDir NOTIFY cacheDirChanged)
    Q_PROPERTY(qint64 cacheSizeBytes READ cacheSizeBytes NOTIFY cacheSizeChanged)

public:
    // Hidden file that marks a folder as a cache directory of ours.
    static constexpr char kCacheMarkerFileName[] = ".coffrel-cache";
    // Subfolder made inside a chosen folder that already holds files of its own.
    static constexpr char kCacheSubfolderName[] = "coffrel-cache";

    // rootDir is the standard application-local data location (the program's folder when there
    // is none) joined with the active profile's hash: serverDataRoot() once start-up has set
    // the names. Creates <rootDir>/data and the marked <rootDir>/cache, applies a usable
    // "paths/cacheDir" of <rootDir>/settings.ini (an unusable one is removed), removes
    // "paths/tempDir" from it, creates <cacheDir>/temp and measures the cache.
    explicit PathManager(QObject* parent = nullptr);

    QString rootDir() const { return m_rootDir; }
    QString dataDir() const { return m_dataDir; }
    QString cacheDir() const { return m_cacheDir; }
    QString defaultTempDir() const { return m_defaultTempDir; }
    QString tempDir() const { return m_tempDir; }
    qint64 cacheSizeBytes() const { return m_cacheSizeBytes; }

    // The folder `feature` (trimmed; may hold "/" for nested folders) inside dataDir, cacheDir
    // or tempDir, created with its parents when missing (a failure is ignored) and cleaned;
    // the base folder itself for an empty feature.
    Q_INVOKABLE QString featureDataDir(const QString& feature) const;
    Q_INVOKABLE QString featureCacheDir(const QString& feature) const;
    Q_INVOKABLE QString featureTempDir(const QString& feature) const;

    // Moves the cache directory to `dirPath` (created when missing), or to its "coffrel-cache"
    // subfolder when `dirPath` holds files and no marker. Persists the choice and emits
    // cacheDirChanged() then tempDirChanged(). False, with nothing changed, for an empty path,
    // a folder that cannot be created or marked, or a subfolder "coffrel-cache" that holds
    // files of its own. The old cache's contents stay where they are.
    Q_INVOKABLE bool setTempDir(const QString& dirPath);
    // Returns to <rootDir>/cache; nothing happens when that is already the cache directory.
    Q_INVOKABLE void resetTempDir();
    // Creates the cache directory when missing and opens it through DesktopLinks::openFolder;
    // false when it cannot be created or the desktop refuses at once. A failure of the desktop's
    // opener comes later, as DesktopLinks' folderOpenFailed.
    Q_INVOKABLE bool openTempDir();
    // Cleans `path`, creates it when missing and opens it; false as for openTempDir().
    Q_INVOKABLE bool openPath(const QString& path);
    // Sum of the sizes of the non-hidden files below cacheDir; emits cacheSizeChanged() when
    // it differs from the last value.
    Q_INVOKABLE qint64 refreshCacheSize();
    // Deletes the non-hidden entries of a marked cacheDir (keeping the open log file and the
    // crash-report database); returns the bytes freed. An unmarked cacheDir (a hand-written
    // setting) is left untouched and 0 is returned. Entries that cannot be removed stay.
    Q_INVOKABLE qint64 clearCache();

signals:
    void cacheDirChanged();
    void tempDirChanged();
    void cacheSizeChanged();

private:
    QString settingsPath() const;
    void useCacheDir(const QString& dir);
    bool openFolder(const QString& dir) const;

    QString m_rootDir;
    QString m_dataDir;
    QString m_defaultCacheDir;
    QString m_cacheDir;
    QString m_defaultTempDir;
    QString m_tempDir;
    qint64 m_cacheSizeBytes = 0;
};
