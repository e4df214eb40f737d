/*
 * Filters log records by severity, passes them to an optional sink and appends them as single
 * UTF-8 lines to a file. The public functions end in LogImpl, which calls the sink first, then
 * formats the line and writes it under file_mutex, turning to a per-user fallback file if the
 * first append fails. Settings, files and sink live in one process-wide LoggerState. The sink has
 * its own mutex and is called with no lock held, so it may itself log or change the logger's
 * settings.
 */
#include "core/runtime/Logger.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "common/LogFile.h"
#include "core/runtime/LoggerTesting.h"

namespace vesta {
namespace detail {
namespace {

const QString kLogFileName = QStringLiteral("vesta-core.log");

// Two separate mutexes let a thread fetch or replace the sink without waiting for another thread's
// file write.
struct LoggerState {
    std::mutex file_mutex;
    QString file_path;  // guarded by file_mutex; empty means the default path
    // The log's file and the fallback's, each opened for a line and closed after it (the path in
    // effect may change between two lines). Guarded by file_mutex.
    LogFile file{LogFile::Handle::kClosedAfterEachLine};
    LogFile fallback{LogFile::Handle::kClosedAfterEachLine};
    std::atomic<std::int32_t> min_severity{static_cast<std::int32_t>(LogSeverity::kInfo)};
    std::mutex sink_mutex;
    LogSink sink;  // guarded by sink_mutex
};

// Built on first use, and C++ makes that initialisation thread-safe, so logging needs no set-up
// call.
LoggerState& State() {
    static LoggerState state;
    return state;
}

// True while this thread is inside the sink. Being per thread, it stops a sink that logs from
// calling itself without end, yet lets other threads' records through to the sink meanwhile.
thread_local bool t_in_sink = false;

// The user's own folder for log lines that have nowhere else to go. The system temporary folder
// is shared by every local user, so it is not used: $XDG_RUNTIME_DIR (user-only by definition),
// else the user's cache folder, with a "vesta" folder of mode 0700 inside. Empty when the user
// has neither.
QString PrivateLogDir() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // A relative value would depend on the working directory, so it is treated like an unset
    // variable.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    }
    if (base.isEmpty()) {
        return {};
    }
    // cleanPath removes doubled separators: a base of "/run/user/1000/" gives
    // "/run/user/1000/vesta". LogImpl compares paths as text, so one spelling matters.
    return QDir::cleanPath(base + QStringLiteral("/vesta"));
}

// Creates `dir` with mode 0700 when missing (its parents with the usual mode).
bool EnsurePrivateDir(const QString& dir) {
    // Only the parents are made here. The last folder is left to mkdir below, so that it has its
    // narrow mode from the moment it exists.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    // EEXIST is also reported when a plain file has that name, hence the check that it is a
    // directory.
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString FallbackPath() {
    const QString dir = PrivateLogDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + kLogFileName;
}

// Caller holds file_mutex.
QString PathInEffectLocked(const LoggerState& state) {
    if (!state.file_path.isEmpty()) {
        return state.file_path;
    }
    // Asked anew on each call, because Qt derives this folder from the application and
    // organisation names; names set later count from the next line on.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) {
        dir = PrivateLogDir();
        if (dir.isEmpty()) {
            return {};
        }
        // Must come before AppendBytes, whose mkpath would create the folder with the usual mode
        // instead of 0700.
        EnsurePrivateDir(dir);
    }
    return dir + QLatin1Char('/') + kLogFileName;
}

// Appends under the rule of the program's log files (common/LogFile.h), making the folder when
// missing. Caller holds file_mutex.
bool AppendBytes(LogFile& file, const QString& path, const QByteArray& bytes) {
    // An empty path means no folder could be found; it counts as a failed append.
    if (path.isEmpty()) {
        return false;
    }
    const QString dir = QFileInfo(path).absolutePath();
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
    }
    file.SetPath(path);
    return file.Append(bytes);
}

const char* SeverityWord(LogSeverity severity) {
    switch (severity) {
        case LogSeverity::kDebug:
            return "DEBUG";
        case LogSeverity::kInfo:
            return "INFO";
        case LogSeverity::kWarning:
            return "WARN";
        case LogSeverity::kError:
            return "ERROR";
    }
    return "INFO";
}

// Keeps a record on one line: a value made of a, a line feed and b comes out as the four
// characters a\nb.
void AppendEscaped(QString& line, const QString& value) {
    for (const QChar c : value) {
        if (c == QLatin1Char('\n')) {
            line += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            line += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            line += QLatin1String("\\t");
        } else {
            line += c;
        }
    }
}

QString FormatLine(LogSeverity severity, const QString& message, const LogFields& fields) {
    QString line;
    line.reserve(message.size() + 128);
    line += QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    line += QLatin1String(" [");
    line += QLatin1String(SeverityWord(severity));
    line += QLatin1String("] [thread=");
    line += QString::number(static_cast<qulonglong>(static_cast<std::uint32_t>(::gettid())));
    line += QLatin1String("] ");
    line += message;
    for (const auto& [key, value] : fields) {
        line += QLatin1Char(' ');
        line += key;
        line += QLatin1Char('=');
        // A value that QVariant cannot turn into text, such as a list of variants, gives an empty
        // string, so the line shows "key=" with nothing after it.
        AppendEscaped(line, value.toString());
    }
    line += QLatin1Char('\n');
    return line;
}

void CallSink(LoggerState& state, LogSeverity severity, const QString& message,
              const LogFields& fields) {
    if (t_in_sink) {
        return;
    }
    // The sink is copied under the lock and called after its release. The sink can then call
    // SetLoggerSink without deadlock, and the copy stays alive if another thread replaces the
    // original meanwhile.
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(state.sink_mutex);
        sink = state.sink;
    }
    if (!sink) {
        return;
    }
    // The destructor clears the flag on every way out of the call; a flag left set would cut this
    // thread off from the sink for good.
    struct InSinkGuard {
        InSinkGuard() { t_in_sink = true; }
        ~InSinkGuard() { t_in_sink = false; }
        InSinkGuard(const InSinkGuard&) = delete;
        InSinkGuard& operator=(const InSinkGuard&) = delete;
    } guard;
    sink(severity, message, fields);
}

}  // namespace

void LogImpl(LogSeverity severity, const QString& message, const LogFields& fields) {
    LoggerState& state = State();
    const auto value = static_cast<std::int32_t>(severity);
    // With the minimum at kError (3), a kInfo record (1) is dropped, while a kWarning record (2)
    // is still written because the first two tests exempt it.
    if (severity != LogSeverity::kWarning && severity != LogSeverity::kError &&
        value < state.min_severity.load()) {
        return;
    }

    // Has to run before file_mutex is taken: a sink that logs re-enters LogImpl, and std::mutex
    // cannot be locked twice by one thread. Such a nested record lands in the file ahead of the
    // one that caused it.
    CallSink(state, severity, message, fields);

    // Formatted before locking to keep the lock short, so lines from different threads may be
    // written slightly out of timestamp order.
    const QByteArray bytes = FormatLine(severity, message, fields).toUtf8();
    std::lock_guard<std::mutex> lock(state.file_mutex);
    const QString path = PathInEffectLocked(state);
    if (AppendBytes(state.file, path, bytes)) {
        return;
    }
    const QString fallback = FallbackPath();
    // When the path in effect already was the fallback, a second attempt at the same file is
    // skipped.
    if (!fallback.isEmpty() && fallback != path &&
        EnsurePrivateDir(QFileInfo(fallback).absolutePath())) {
        static_cast<void>(AppendBytes(state.fallback, fallback, bytes));
    }
}

LogFields NotificationFields(const Notification& notice) {
    LogFields fields;
    fields.reserve(2 + notice.Params().size());
    fields.append({QStringLiteral("code"), static_cast<qint32>(notice.Code())});
    fields.append({QStringLiteral("text"), notice.DefaultText()});
    for (auto it = notice.Params().cbegin(); it != notice.Params().cend(); ++it) {
        fields.append({it.key(), it.value()});
    }
    return fields;
}

void SetLoggerFilePath(const QString& path) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.file_mutex);
    state.file_path = path;
}

// Without a per-application data folder this call can create the private folder, since it resolves
// the path just as a write does.
QString GetLoggerFilePath() {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.file_mutex);
    return PathInEffectLocked(state);
}

void SetLoggerMinSeverity(LogSeverity severity) {
    State().min_severity.exchange(static_cast<std::int32_t>(severity));
}

LogSeverity GetLoggerMinSeverity() {
    return static_cast<LogSeverity>(State().min_severity.load());
}

void SetLoggerSink(LogSink sink) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.sink_mutex);
    state.sink = std::move(sink);
}

namespace testing {

// Both files get the bound, so the fallback is limited like the main log.
void SetLoggerSizeBound(qint64 bytes) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.file_mutex);
    state.file.SetBound(bytes);
    state.fallback.SetBound(bytes);
}

}  // namespace testing

}  // namespace detail

namespace {

void LogList(detail::LogSeverity severity, const QString& message,
             std::initializer_list<LogField> fields) {
    detail::LogImpl(severity, message, LogFields(fields));
}

}  // namespace

void LogDebug(const QString& message, std::initializer_list<LogField> fields) {
    LogList(detail::LogSeverity::kDebug, message, fields);
}

void LogInfo(const QString& message, std::initializer_list<LogField> fields) {
    LogList(detail::LogSeverity::kInfo, message, fields);
}

void LogWarning(const QString& message, std::initializer_list<LogField> fields) {
    LogList(detail::LogSeverity::kWarning, message, fields);
}

void LogError(const QString& message, std::initializer_list<LogField> fields) {
    LogList(detail::LogSeverity::kError, message, fields);
}

void LogNotification(const QString& message, const Notification& notice) {
    detail::LogSeverity severity = detail::LogSeverity::kInfo;
    switch (notice.Type()) {
        case Notification::kError:
            severity = detail::LogSeverity::kError;
            break;
        case Notification::kWarning:
            severity = detail::LogSeverity::kWarning;
            break;
        case Notification::kInfo:
            return;
        // Other types keep INFO and are therefore subject to the minimum severity, unlike errors
        // and warnings.
        default:
            break;
    }
    detail::LogImpl(severity, message, detail::NotificationFields(notice));
}

void LogOperationFailure(const char* operation, std::uint32_t operation_id,
                         const Notification& notice, std::initializer_list<LogField> fields) {
    // The explicit LogFields conversion selects the other overload; passing the initializer list
    // on unchanged would call this function again without end.
    LogOperationFailure(operation, operation_id, notice, LogFields(fields));
}

void LogOperationFailure(const char* operation, std::uint32_t operation_id,
                         const Notification& notice, const LogFields& fields) {
    LogFields all;
    // The 4 stands for operation, operation_id, code and text: two extra fields and three
    // parameters reserve 2 + 4 + 3 = 9 places.
    all.reserve(static_cast<qsizetype>(fields.size()) + 4 + notice.Params().size());
    all.append({QStringLiteral("operation"), QString::fromLatin1(operation)});
    all.append({QStringLiteral("operation_id"), static_cast<quint32>(operation_id)});
    for (const LogField& field : fields) {
        all.append(field);
    }
    all.append(detail::NotificationFields(notice));
    // The severity is fixed, so even a kInfo notice, which LogNotification would skip, is recorded
    // as an error here.
    detail::LogImpl(detail::LogSeverity::kError, QStringLiteral("operation failure"), all);
}

}  // namespace vesta
