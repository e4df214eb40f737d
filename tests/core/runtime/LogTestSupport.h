#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "core/runtime/Logger.h"

namespace vesta::test {

// Points the core log at a fresh file in a temporary folder and restores the logger's defaults
// (path, minimum severity, no sink) afterwards.
class ScopedLogFile {
public:
    ScopedLogFile() : path_(dir_.filePath(QStringLiteral("vesta-core.log"))) {
        detail::SetLoggerFilePath(path_);
        detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
        detail::SetLoggerSink({});
    }
    ~ScopedLogFile() {
        detail::SetLoggerSink({});
        detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
        detail::SetLoggerFilePath(QString());
    }
    ScopedLogFile(const ScopedLogFile&) = delete;
    ScopedLogFile& operator=(const ScopedLogFile&) = delete;

    const QString& path() const { return path_; }
    QString dir() const { return dir_.path(); }

    // The whole file as UTF-8 text; empty when it does not exist.
    QString Text() const { return ReadText(path_); }
    QStringList Lines() const { return SplitLines(Text()); }

    static QString ReadText(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll());
    }
    // Lines without their line feed; a file without records gives no lines.
    static QStringList SplitLines(const QString& text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

}  // namespace vesta::test
