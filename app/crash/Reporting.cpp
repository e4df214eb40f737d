/*
 * Turns reporting calls into envelopes for a background transport, through one hub shared by the
 * whole process. A start builds the session, resets the scope, attaches the mirror, installs the
 * crash handler and then starts the transport; closing flushes and undoes this in reverse. An
 * event is merged with the scope and queued at once, while log lines gather in a batch that leaves
 * when it is full, on the transport's tick or on a flush. Outside the hub, breadcrumbs, events and
 * log lines are dropped while reporting is off or the calling thread holds a guard.
 */
#include "app/crash/Reporting.h"

#include <QDir>

#include "app/crash/CrashHandler_p.h"
#include "app/crash/CrashReport_p.h"
#include "app/crash/Envelope_p.h"
#include "app/crash/ScopeMirror_p.h"
#include "app/crash/Scope_p.h"
#include "app/crash/Transport_p.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace coffrel::crash {
namespace {

// A depth rather than a flag, so that guards may nest: with two of them the count goes 1, 2, 1, 0
// and the thread stays muted until the outer one ends.
thread_local int guardDepth = 0;

constexpr std::size_t kLogBatchLines = 100;
constexpr int kLogBatchIntervalMs = 5000;

// What one start fixed; replaced as a whole by the next start.
struct Session {
    bool logs = true;
    // ,"trace_id":...,"attributes":{...}} closing every log line. The trace id is one per
    // run: the collector groups the run's log lines by it.
    QByteArray logLineTail;
};

struct LogLine {
    qint64 timestampUs;
    Level level;
    QString body;
};

// The log protocol spells the warning level "warn".
QString logLevelName(Level level) {
    return level == Level::Warning ? QStringLiteral("warn") : levelName(level);
}

Value stringAttribute(const QString& value) {
    Value out;
    out.insert(QStringLiteral("value"), value);
    out.insert(QStringLiteral("type"), QStringLiteral("string"));
    return out;
}

// The lifecycle lock is the outer one and is held through a whole start or close. The session and
// log locks are held for a few statements only and never across a call to the transport.
class Hub {
public:
    int start(const Options& options);
    void close(int flushTimeoutMs);
    bool flush(int timeoutMs);
    bool started() const { return started_.load(std::memory_order_acquire); }

    detail::Scope& scope() { return scope_; }
    QString capture(const Event& event);
    void log(Level level, const QString& text);
    void flushLogs();

private:
    // Hands out shared ownership, so a batch being serialised keeps its session alive while
    // another thread's start replaces it.
    std::shared_ptr<const Session> session() const {
        std::lock_guard lock(sessionMutex_);
        return session_;
    }
    // The caller holds lifecycleMutex_. As that mutex is not recursive, start calls this and not
    // close, which would lock it again.
    void closeLocked(int flushTimeoutMs);
    void sendLogs(std::vector<LogLine> lines);

    std::mutex lifecycleMutex_;  // start and close
    std::atomic<bool> started_{false};
    std::atomic<bool> logs_{false};
    mutable std::mutex sessionMutex_;
    std::shared_ptr<const Session> session_;
    detail::Scope scope_;
    detail::ScopeMirror mirror_;  // what the crash handler writes of the scope
    detail::Transport transport_;
    std::mutex logMutex_;
    std::vector<LogLine> logLines_;
};

// Never destroyed: reporting calls may come from threads that outlive static destructors.
Hub& hub() {
    static Hub* instance = new Hub;
    return *instance;
}

// A running session is closed before the options are looked at, so a second start with a bad DSN
// also ends the first run. Each failing return leaves started_ false.
int Hub::start(const Options& options) {
    std::lock_guard lifecycle(lifecycleMutex_);
    closeLocked(0);
    // A crash file opened ahead for this start and not taken over is removed on every return.
    struct DiscardPrepared {
        ~DiscardPrepared() { detail::discardPreparedCrashFile(); }
    } discardPrepared;
    if (options.dsn.trimmed().isEmpty()) {
        return kNoDsn;
    }
    const std::optional<detail::Dsn> dsn = detail::parseDsn(options.dsn);
    if (!dsn) {
        return kInvalidDsn;
    }
    if (!QDir().mkpath(options.databasePath)) {
        return kNoDatabase;
    }
    auto session = std::make_shared<Session>();
    session->logs = options.enableLogs;
    Value attributes;
    attributes.insert(QStringLiteral("sentry.release"), stringAttribute(options.release));
    attributes.insert(QStringLiteral("sentry.environment"), stringAttribute(options.environment));
    attributes.insert(QStringLiteral("sentry.sdk.name"), stringAttribute(detail::kClientName));
    attributes.insert(QStringLiteral("sentry.sdk.version"),
                      stringAttribute(detail::kClientVersion));
    const QString traceId = QString::fromLatin1(detail::newEventId());
    session->logLineTail =
        ",\"trace_id\":" + Value(traceId).toJson() + ",\"attributes\":" + attributes.toJson() + '}';

    detail::TransportConfig config;
    config.endpoint = dsn->envelopeUrl();
    config.authHeader = dsn->authHeader();
    config.dsnText = dsn->text;
    config.outboxDir = QDir(options.databasePath).filePath(QStringLiteral("outbox"));
    // At least 1: cast to the unsigned type, a capacity of -1 would become a huge number, and 0
    // would leave no room.
    config.capacity = static_cast<std::size_t>(std::max(1, options.queueCapacity));
    config.tickIntervalMs = kLogBatchIntervalMs;
    config.onTick = [this] { flushLogs(); };
    const QString crashDir =
        QDir(options.databasePath).filePath(QLatin1String(detail::kCrashFolder));
    config.loadFirst = [crashDir](std::size_t room) {
        return detail::loadCrashReports(crashDir, room);
    };

    scope_.reset(options.release, options.environment);
    {
        // A call that passed its started check just before the last close may have left lines
        // here; they belong to that run and are dropped.
        std::lock_guard lock(logMutex_);
        logLines_.clear();
    }
    {
        std::lock_guard lock(sessionMutex_);
        // In place before the transport starts, since a tick may send logs and sendLogs takes its
        // settings from here.
        session_ = std::move(session);
    }
    // Attached after the reset and before the handler is installed, so a crash right after that
    // already finds the new release and environment, and nothing of the previous run.
    scope_.setMirror(&mirror_);
    if (!detail::installCrashHandler(options.databasePath, &mirror_)) {
        scope_.setMirror(nullptr);
        return kNoCrashFile;
    }
    if (!transport_.start(std::move(config))) {
        detail::uninstallCrashHandler();
        scope_.setMirror(nullptr);
        return kNoDatabase;
    }
    // Relaxed is enough, because the release store to started_ below publishes this value to any
    // thread that then reads started_ as true.
    logs_.store(options.enableLogs, std::memory_order_relaxed);
    started_.store(true, std::memory_order_release);
    return kStarted;
}

void Hub::close(int flushTimeoutMs) {
    std::lock_guard lifecycle(lifecycleMutex_);
    closeLocked(flushTimeoutMs);
}

void Hub::closeLocked(int flushTimeoutMs) {
    if (!started()) {
        return;
    }
    flushLogs();
    transport_.flush(flushTimeoutMs);
    // Comes before the second flushLogs: the other way round, a line accepted between the two
    // would stay in the batch until the next start clears it.
    started_.store(false, std::memory_order_release);
    flushLogs();  // lines written while the flush ran: they go to the outbox
    transport_.stop();
    // Goes before the mirror is detached, because detaching empties it and a crash in between
    // would be written without its scope.
    detail::uninstallCrashHandler();
    scope_.setMirror(nullptr);
}

bool Hub::flush(int timeoutMs) {
    if (!started()) {
        return true;
    }
    flushLogs();
    return transport_.flush(timeoutMs);
}

// Merges and serialises on the calling thread, so later scope changes do not touch the event.
// Empty optional members are left out; an extra that is not an Object counts as empty.
QString Hub::capture(const Event& event) {
    const QByteArray id = detail::newEventId();
    Value payload;
    payload.insert(QStringLiteral("event_id"), QString::fromLatin1(id));
    payload.insert(QStringLiteral("timestamp"),
                   QString::fromLatin1(detail::formatTimestamp(detail::nowMs())));
    payload.insert(QStringLiteral("platform"), QStringLiteral("native"));
    payload.insert(QStringLiteral("level"), levelName(event.level));
    if (!event.logger.isEmpty()) {
        payload.insert(QStringLiteral("logger"), event.logger);
    }
    Value message;
    message.insert(QStringLiteral("formatted"), event.message);
    payload.insert(QStringLiteral("message"), message);
    if (!event.fingerprint.isEmpty()) {
        Value::List fingerprint(event.fingerprint.cbegin(), event.fingerprint.cend());
        payload.insert(QStringLiteral("fingerprint"), Value(std::move(fingerprint)));
    }
    if (!event.tags.empty()) {
        Value tags;
        for (const auto& [key, value] : event.tags) {
            tags.insert(key, value);
        }
        payload.insert(QStringLiteral("tags"), tags);
    }
    if (event.extra.type() == Value::Type::Object && event.extra.size() > 0) {
        payload.insert(QStringLiteral("extra"), event.extra);
    }
    Value sdk;
    sdk.insert(QStringLiteral("name"), detail::kClientName);
    sdk.insert(QStringLiteral("version"), detail::kClientVersion);
    payload.insert(QStringLiteral("sdk"), sdk);
    // Has to follow the event's own tags, which it reads back and lays over the scope's.
    scope_.applyTo(payload);

    transport_.enqueue(detail::Envelope{id, detail::envelopeItem("event", payload.toJson()), {}});
    return QString::fromLatin1(id);
}

void Hub::log(Level level, const QString& text) {
    if (!logs_.load(std::memory_order_relaxed)) {
        return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    LogLine line{std::chrono::duration_cast<std::chrono::microseconds>(now).count(), level, text};
    std::vector<LogLine> batch;
    {
        std::lock_guard lock(logMutex_);
        logLines_.push_back(std::move(line));
        if (logLines_.size() >= kLogBatchLines) {
            batch.swap(logLines_);
        }
    }
    if (!batch.empty()) {
        sendLogs(std::move(batch));
    }
}

void Hub::flushLogs() {
    std::vector<LogLine> batch;
    {
        std::lock_guard lock(logMutex_);
        batch.swap(logLines_);
    }
    if (!batch.empty()) {
        sendLogs(std::move(batch));
    }
}

void Hub::sendLogs(std::vector<LogLine> lines) {
    const std::shared_ptr<const Session> s = session();
    if (!s || !s->logs) {
        return;
    }
    // Written by hand: the members every line shares were serialised once at start.
    QByteArray payload;
    // An estimate that saves reallocations, not a limit: 100 lines with a tail of 300 bytes
    // reserve 100 * 460 = 46000 bytes.
    payload.reserve(static_cast<qsizetype>(lines.size()) * (s->logLineTail.size() + 160));
    payload += "{\"items\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LogLine& line = lines[i];
        payload += i == 0 ? "{\"timestamp\":" : ",{\"timestamp\":";
        // Seconds with a fraction: 1700000000123456 microseconds become 1700000000.123456. At that
        // size neighbouring doubles lie about 0.24 microseconds apart, so the double still tells
        // single microseconds apart.
        Value(static_cast<double>(line.timestampUs) / 1e6).writeJson(payload);
        payload += ",\"level\":";
        Value(logLevelName(line.level)).writeJson(payload);
        payload += ",\"body\":";
        Value(line.body).writeJson(payload);
        payload += s->logLineTail;
    }
    payload += "]}";
    const QByteArray header = "{\"item_count\":" + QByteArray::number(qsizetype(lines.size())) +
                              ",\"content_type\":\"application/vnd.sentry.items.log+json\"}";
    transport_.enqueue(
        detail::Envelope{detail::newEventId(), detail::envelopeItem("log", payload, header), {}});
}

}  // namespace

int start(const Options& options) {
    return hub().start(options);
}

bool isStarted() {
    return hub().started();
}

bool flush(int timeoutMs) {
    return hub().flush(timeoutMs);
}

void close(int flushTimeoutMs) {
    hub().close(flushTimeoutMs);
}

void addBreadcrumb(Breadcrumb breadcrumb) {
    if (!hub().started() || ReportingGuard::active()) {
        return;
    }
    hub().scope().addBreadcrumb(std::move(breadcrumb));
}

QString captureEvent(const Event& event) {
    if (!hub().started() || ReportingGuard::active()) {
        return {};
    }
    return hub().capture(event);
}

void setTag(const QString& key, const QString& value) {
    if (hub().started()) {
        hub().scope().setTag(key, value);
    }
}

void removeTag(const QString& key) {
    if (hub().started()) {
        hub().scope().removeTag(key);
    }
}

void setContext(const QString& name, Value context) {
    if (hub().started()) {
        hub().scope().setContext(name, std::move(context));
    }
}

void setUser(Value user) {
    if (hub().started()) {
        hub().scope().setUser(std::move(user));
    }
}

void removeUser() {
    if (hub().started()) {
        hub().scope().removeUser();
    }
}

void log(Level level, const QString& text) {
    if (!hub().started() || ReportingGuard::active()) {
        return;
    }
    hub().log(level, text);
}

Value scopeSnapshot() {
    return hub().started() ? hub().scope().toValue() : Value();
}

// The count is per thread, so a guard has to be destroyed on the thread that created it.
ReportingGuard::ReportingGuard() {
    ++guardDepth;
}

ReportingGuard::~ReportingGuard() {
    --guardDepth;
}

bool ReportingGuard::active() {
    return guardDepth > 0;
}

}  // namespace coffrel::crash
