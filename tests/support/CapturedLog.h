#pragma once
// The core log of a test: pointed at a file in the guard's own temporary folder, at the INFO
// level, with every record also collected through the log's sink. On destruction the sink is
// removed and the log path restored to the default. One guard at a time; the records may come
// from any thread.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <vector>

#include "core/runtime/Logger.h"

namespace coffrel::test {

class CapturedLog {
public:
    struct Record {
        vesta::detail::LogSeverity severity;
        QString message;
        vesta::LogFields fields;

        // The value of the first field named `key`; invalid when there is none.
        QVariant Field(const QString& key) const;
        // The field names in record order.
        QStringList Keys() const;
    };

    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QString Path() const;
    // The log file as written so far; empty when there is none yet.
    QByteArray FileText() const;
    std::vector<Record> Records();
    std::vector<Record> WithMessage(const QString& message);

private:
    QTemporaryDir dir_;
    QMutex mutex_;
    std::vector<Record> records_;
};

}  // namespace coffrel::test
