#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta {

// The core log: one-line structured records (message plus ordered key=value fields) appended to
// "vesta-core.log" and mirrored to an optional sink (the console's own log).
// Line: "<UTC ISO time with ms>Z [LEVEL] [thread=<tid>] <message> key=value ..."; field values
// have \n, \r and \t escaped; message and keys are written as given.
// The file follows the rule of the program's log files (common/LogFile.h), as the console's own
// log does: readable by the user only (0600) from its first line, and once a line brings it to
// 5 MiB or more it is renamed "vesta-core.log.1", replacing the previous one, and the next line
// starts a new file. It is opened for each line and closed after it.
// Threading: every function may be called from any thread at any time. File appends are
// serialised by one mutex, so lines never interleave. Logging never reports an error: a line that
// cannot be appended goes to a per-user fallback file, and is lost if that fails too.

// One key=value field; keys may repeat and keep the caller's order.
using LogField = std::pair<QString, QVariant>;
using LogFields = QList<LogField>;

namespace detail {

enum class LogSeverity : std::int32_t { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Called on the logging thread, outside every logger lock, possibly on several threads at once.
// Records logged from inside the sink on the same thread reach the file but not the sink again.
// Must not throw.
using LogSink = std::function<void(LogSeverity, const QString& message, const LogFields& fields)>;

// The one writer all log functions end in. WARN and ERROR always pass; other severities pass
// when they are at least the minimum severity. Any severity outside 0..3 is written as "INFO".
VESTA_CORE_EXPORT void LogImpl(LogSeverity severity, const QString& message,
                               const LogFields& fields);

// ("code", code), ("text", untranslated text), then one pair per parameter (map order).
VESTA_CORE_EXPORT LogFields NotificationFields(const Notification& notice);

// An empty path restores the default: the per-application data folder + "/vesta-core.log".
VESTA_CORE_EXPORT void SetLoggerFilePath(const QString& path);
// The path in effect now (configured, else the default computed anew).
VESTA_CORE_EXPORT QString GetLoggerFilePath();

// Default kInfo.
VESTA_CORE_EXPORT void SetLoggerMinSeverity(LogSeverity severity);
VESTA_CORE_EXPORT LogSeverity GetLoggerMinSeverity();

// Replaces the sink (the previous one is destroyed); an empty function removes it. A sink call
// already running on another thread finishes with the sink it started with.
VESTA_CORE_EXPORT void SetLoggerSink(LogSink sink);

}  // namespace detail

VESTA_CORE_EXPORT void LogDebug(const QString& message,
                                std::initializer_list<LogField> fields = {});
VESTA_CORE_EXPORT void LogInfo(const QString& message, std::initializer_list<LogField> fields = {});
VESTA_CORE_EXPORT void LogWarning(const QString& message,
                                  std::initializer_list<LogField> fields = {});
VESTA_CORE_EXPORT void LogError(const QString& message,
                                std::initializer_list<LogField> fields = {});

// Severity by the notice's type: kError -> ERROR, kWarning -> WARN, kInfo -> nothing at all,
// any other type -> INFO. Fields: NotificationFields(notice).
VESTA_CORE_EXPORT void LogNotification(const QString& message, const Notification& notice);

// ERROR "operation failure" with operation, operation_id, the extra fields, then the notice's
// code, text and parameters. `operation` is read as Latin-1 text.
VESTA_CORE_EXPORT void LogOperationFailure(const char* operation, std::uint32_t operation_id,
                                           const Notification& notice,
                                           std::initializer_list<LogField> fields = {});
// The same with fields built at run time.
VESTA_CORE_EXPORT void LogOperationFailure(const char* operation, std::uint32_t operation_id,
                                           const Notification& notice, const LogFields& fields);

}  // namespace vesta
