#pragma once

// The system's sha256sum run on bytes or a file: an independent reference for our hashes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

namespace vesta::testing {

// 64 lowercase hex digits, or an empty text when the tool could not be run.
inline QString Sha256SumOfFile(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return QString();
    }
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

inline QString Sha256SumOfBytes(const QByteArray& bytes) {
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        return QString();
    }
    return Sha256SumOfFile(file.fileName());
}

}  // namespace vesta::testing
