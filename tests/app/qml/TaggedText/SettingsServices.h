#pragma once
// The settings page's context objects for the scene test: a PathManager whose cache folder the
// test sets (the folder the settings file names, which may hold any characters a file name may);
// SettingsServices.cpp registers it with an unlocked FixedLanguageManager. Neither touches a file.
//
// Threading: GUI thread. Ownership: one of each per engine, parented to it.

#include <QObject>
#include <QString>

namespace coffrel::test {

class ScriptedPathManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cacheDir MEMBER m_cacheDir NOTIFY cacheDirChanged)
    Q_PROPERTY(qint64 cacheSizeBytes MEMBER m_cacheSizeBytes NOTIFY cacheSizeChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE void refreshCacheSize() {}
    Q_INVOKABLE bool setTempDir(const QString&) { return false; }
    Q_INVOKABLE bool openTempDir() { return false; }
    Q_INVOKABLE qint64 clearCache() { return 0; }

signals:
    void cacheDirChanged();
    void cacheSizeChanged();

private:
    QString m_cacheDir;
    qint64 m_cacheSizeBytes = 0;
};

}  // namespace coffrel::test
