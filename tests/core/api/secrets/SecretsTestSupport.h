#pragma once
// Shared fixtures of the secrets-service and user look-up tests: bounded waits, the core log in a
// temporary file with a capturing sink, and scoped environment variables.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <vector>

#include "core/runtime/Logger.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FloodReply.h"

namespace vesta::test {

using coffrel::test::ScriptFloodReply;
using coffrel::test::Settle;
using coffrel::test::WaitFor;
using coffrel::test::WaitForFloodRecord;

// The core log in a temporary file; records are also collected through the sink.
class CapturedLog {
public:
    struct Record {
        detail::LogSeverity severity;
        QString message;
        LogFields fields;

        QVariant Field(const QString& key) const {
            for (const LogField& field : fields) {
                if (field.first == key) {
                    return field.second;
                }
            }
            return {};
        }
        QStringList Keys() const {
            QStringList keys;
            for (const LogField& field : fields) {
                keys << field.first;
            }
            return keys;
        }
    };

    CapturedLog() {
        detail::SetLoggerFilePath(Path());
        detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
        detail::SetLoggerSink([this](detail::LogSeverity s, const QString& m, const LogFields& f) {
            QMutexLocker lock(&mutex_);
            records_.push_back({s, m, f});
        });
    }
    ~CapturedLog() {
        detail::SetLoggerSink({});
        detail::SetLoggerFilePath(QString());
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QString Path() const { return dir_.filePath(QStringLiteral("vesta-core.log")); }
    QByteArray FileText() const {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::vector<Record> Records() {
        QMutexLocker lock(&mutex_);
        return records_;
    }
    std::vector<Record> WithMessage(const QString& message) {
        std::vector<Record> found;
        for (const Record& record : Records()) {
            if (record.message == message) {
                found.push_back(record);
            }
        }
        return found;
    }

private:
    QTemporaryDir dir_;
    QMutex mutex_;
    std::vector<Record> records_;
};

// Sets (or, with nullopt, unsets) an environment variable for the guard's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        Apply(value);
    }
    ~ScopedEnv() { Apply(had_ ? std::optional<QByteArray>(old_) : std::nullopt); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace vesta::test
