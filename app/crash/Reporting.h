#pragma once
// Crash and event reporting: our own small client for an event collector that speaks the
// envelope protocol (DSN, envelopes, scope, background transport, structured log lines), with
// an in-process crash handler: while started, a fatal signal or an uncaught exception writes a
// report into this run's crash file, and the next start sends each earlier run's report as a
// "fatal" event.
//
// Process-wide state, like the console's other reporting calls: `start` once, then any thread
// may add breadcrumbs, set the scope, capture events and write log lines; `close` at exit.
// Every call is accepted at any time and does nothing while reporting is not started.
// Ownership: the layer owns its scope, its transport thread (with its own network access
// manager), the files in `<databasePath>/outbox/` and `<databasePath>/crashes/`, and, while
// started, the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, the terminate handler
// and the starting thread's alternate signal stack (the previous ones come back at close).
// Threading: all functions may be called from any thread, except that `start`, `flush` and
// `close` must not be called from the transport thread itself (the layer never does).
// Errors: `start` returns a non-zero code; delivery failures are logged with the HTTP status
// and Qt's error code only: the DSN, its key and request addresses never reach a log line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace coffrel::crash {

// A JSON value that keeps 32-bit integers and doubles apart on the wire: a double is always
// written with a fraction or an exponent ("3000000000.0"), so every reader sees its type.
// Copies are cheap (lists and objects are shared until changed). Not thread-safe to change
// one instance from two threads; distinct copies may be used on different threads.
class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, List, Object };
    using List = std::vector<Value>;
    using Object = std::map<QString, Value>;

    Value() = default;
    Value(bool value) : type_(Type::Bool), number_(value ? 1 : 0) {}
    Value(std::int32_t value) : type_(Type::Int), number_(value) {}
    Value(double value) : type_(Type::Double), number_(value) {}
    Value(QString value) : type_(Type::String), text_(std::move(value)) {}
    Value(const char* utf8) : type_(Type::String), text_(QString::fromUtf8(utf8)) {}
    Value(List list);
    Value(Object object);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool toBool() const { return type_ == Type::Bool && number_ != 0; }
    std::int32_t toInt() const;
    double toDouble() const;  // also for Int
    QString toString() const { return type_ == Type::String ? text_ : QString(); }
    const List& list() const;               // empty unless a List
    const Object& object() const;           // empty unless an Object
    Value value(const QString& key) const;  // Null when absent or not an Object
    qsizetype size() const;                 // entries of a List or Object, else 0

    // A Null value becomes an Object (List) first; a value of another type is left unchanged.
    void insert(const QString& key, Value value);
    void remove(const QString& key);
    void append(Value value);

    void writeJson(QByteArray& out) const;  // compact JSON, UTF-8
    QByteArray toJson() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    List& mutableList();
    Object& mutableObject();

    Type type_ = Type::Null;
    double number_ = 0;  // Bool (0 or 1), Int (exact in a double) and Double
    QString text_;
    std::shared_ptr<List> list_;
    std::shared_ptr<Object> object_;
};

enum class Level { Debug, Info, Warning, Error, Fatal };
QString levelName(Level level);  // "debug", "info", "warning", "error", "fatal"

// Start codes besides 0 (started).
enum StartCode : int {
    kStarted = 0,
    kInvalidDsn = 1,   // the DSN could not be parsed
    kNoDsn = 2,        // an empty DSN: reporting stays off
    kNoDatabase = 3,   // the database folder cannot be created
    kNoCrashFile = 4,  // this run's crash file cannot be opened: nothing is installed
};

struct Options {
    QString dsn;  // "<scheme>://<key>@<host>[:<port>][/<path>]/<project>"
    QString release;
    QString environment;
    QString databasePath;  // folder of the layer's own files; created when missing
    bool enableLogs = true;
    int queueCapacity = 100;  // envelopes waiting for the transport; the oldest goes first
};

struct Breadcrumb {
    QString type = QStringLiteral("default");
    QString category;
    QString level;  // sent as given
    QString message;
    Value data;              // an Object, or Null for none
    qint64 timestampMs = 0;  // milliseconds since the epoch; 0 takes the time of adding
};

struct Event {
    Level level = Level::Error;
    QString logger;
    QString message;  // sent as "message": {"formatted": ...}
    QStringList fingerprint;
    std::map<QString, QString> tags;  // over the scope's tags of the same name
    Value extra;                      // an Object, or Null for none
};

// Returns kStarted or another StartCode. A second start closes the first.
// Starting installs the crash handler (with this run's crash file, opened beforehand by
// crashHandlerReady when it was called for the same folder), then reads the crash reports of
// earlier runs and the outbox of the database folder and sends what they hold, in the
// background. A crash report's file is removed once the collector has answered for it.
int start(const Options& options);
bool isStarted();

// Waits until every envelope queued so far (log lines included) has had its final answer.
// True when all of them were accepted in time; false on timeout or when one was refused or
// moved to the outbox. Nothing pending (or not started) is true.
bool flush(int timeoutMs);
// Flushes for at most flushTimeoutMs, then stops the transport: a post still running is
// abandoned and everything not delivered is written to the outbox. Bounded in time. Then
// puts the previous signal handlers, terminate handler and alternate stack back and removes
// this run's crash file while it is still empty.
void close(int flushTimeoutMs = 2000);

void addBreadcrumb(Breadcrumb breadcrumb);
// Returns the event's id (32 hexadecimal digits), or an empty text when nothing was queued.
QString captureEvent(const Event& event);
void setTag(const QString& key, const QString& value);
void removeTag(const QString& key);
void setContext(const QString& name, Value context);
void setUser(Value user);  // an Object
void removeUser();
// A structured log line; the text is sent literally (no format directives are read in it).
void log(Level level, const QString& text);

// The scope (release, environment, tags, contexts, user, breadcrumbs oldest first) as one
// value, e.g. for writing beside a crash report. Null when not started.
Value scopeSnapshot();

// While an instance lives on a thread, the reporting calls on that thread do nothing. The
// transport thread holds one for its whole life, and the layer takes one around each of its
// own log lines, so that a message handler forwarding log lines as breadcrumbs never feeds
// the layer's own output back into it.
class ReportingGuard {
public:
    ReportingGuard();
    ~ReportingGuard();
    ReportingGuard(const ReportingGuard&) = delete;
    ReportingGuard& operator=(const ReportingGuard&) = delete;
    static bool active();  // on the calling thread
};

}  // namespace coffrel::crash
