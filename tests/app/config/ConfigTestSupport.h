#pragma once
// Helpers shared by the config tests: the expected build settings, the Python cross-checks,
// small file fixtures and folder snapshots.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace coffrel::test {

// The API base URL of the "test" record that the test program installs through the seam
// before anything reads the profile (main.cpp); https, as the real test server's.
inline constexpr char kInstalledTestApiBaseUrl[] = "https://localhost:18099";

// The build settings as configured, read from the JSON that CMake wrote for the tests.
inline QJsonObject buildSettings() {
    QFile file(QStringLiteral(COFFREL_BUILD_SETTINGS_JSON));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << COFFREL_BUILD_SETTINGS_JSON;
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Runs config_check.py with `args`; returns its standard output trimmed, or a null string
// after a test failure.
inline QString runConfigCheck(const QStringList& args) {
    QString python = qEnvironmentVariable("COFFREL_PYTHON");
    if (python.isEmpty()) {
        python = QStringLiteral("/usr/bin/python3");
    }
    QProcess process;
    process.start(python, QStringList{QStringLiteral(COFFREL_CONFIG_CHECK_SCRIPT)} + args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "config_check.py " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Profile id -> lower-case hex SHA-256 of its API, realtime and SSO addresses, by hashlib.
inline QMap<QString, QString> pythonProfileDigests() {
    QMap<QString, QString> digests;
    const QString out =
        runConfigCheck({QStringLiteral("digests"), QStringLiteral(COFFREL_BUILD_SETTINGS_JSON)});
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2) {
            digests.insert(parts[0], parts[1]);
        }
    }
    return digests;
}

inline bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything below `dir`, hidden entries included: relative path -> SHA-256 of a file's
// bytes, "dir" for a folder, "link:<target>" for a symbolic link (never followed).
using FolderSnapshot = QMap<QString, QByteArray>;

inline FolderSnapshot snapshot(const QString& dir) {
    FolderSnapshot entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            entries.insert(relative, "link:" + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            entries.insert(relative, "dir");
        } else {
            entries.insert(relative, QCryptographicHash::hash(readFile(info.filePath()),
                                                              QCryptographicHash::Sha256)
                                         .toHex());
        }
    }
    return entries;
}

// The entries of `snap` whose relative path starts with `prefix`.
inline FolderSnapshot under(const FolderSnapshot& snap, const QString& prefix) {
    FolderSnapshot part;
    for (auto it = snap.cbegin(); it != snap.cend(); ++it) {
        if (it.key() == prefix || it.key().startsWith(prefix + QLatin1Char('/'))) {
            part.insert(it.key(), it.value());
        }
    }
    return part;
}

inline FolderSnapshot without(FolderSnapshot snap, const QString& prefix) {
    for (const QString& key : under(snap, prefix).keys()) {
        snap.remove(key);
    }
    return snap;
}

}  // namespace coffrel::test
