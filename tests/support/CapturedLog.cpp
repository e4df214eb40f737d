/*
 * Redirects the process-wide vesta logger for the life of one object and answers queries about
 * what was logged. The constructor installs a sink that appends to records_ under mutex_, while
 * the logger's file goes to dir_. Queries work on copies taken under that mutex, so threads may
 * keep logging meanwhile.
 */
#include "tests/support/CapturedLog.h"

#include <QFile>
#include <QMutexLocker>

namespace coffrel::test {

using vesta::LogField;
using vesta::LogFields;
using vesta::detail::LogSeverity;

QVariant CapturedLog::Record::Field(const QString& key) const {
    for (const LogField& field : fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return {};
}

QStringList CapturedLog::Record::Keys() const {
    QStringList keys;
    for (const LogField& field : fields) {
        keys << field.first;
    }
    return keys;
}

CapturedLog::CapturedLog() {
    vesta::detail::SetLoggerFilePath(Path());
    vesta::detail::SetLoggerMinSeverity(LogSeverity::kInfo);
    vesta::detail::SetLoggerSink(
        [this](LogSeverity severity, const QString& message, const LogFields& fields) {
            QMutexLocker lock(&mutex_);
            records_.push_back({severity, message, fields});
        });
}

// The sink holds `this`, so it is removed here, before the members it uses are destroyed.
CapturedLog::~CapturedLog() {
    vesta::detail::SetLoggerSink({});
    vesta::detail::SetLoggerFilePath(QString());
}

QString CapturedLog::Path() const {
    return dir_.filePath(QStringLiteral("vesta-core.log"));
}

QByteArray CapturedLog::FileText() const {
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<CapturedLog::Record> CapturedLog::Records() {
    QMutexLocker lock(&mutex_);
    return records_;
}

// Filters the copy from Records() and takes no lock itself: mutex_ is not recursive, so holding it
// across that call would deadlock.
std::vector<CapturedLog::Record> CapturedLog::WithMessage(const QString& message) {
    std::vector<Record> found;
    for (const Record& record : Records()) {
        if (record.message == message) {
            found.push_back(record);
        }
    }
    return found;
}

}  // namespace coffrel::test
