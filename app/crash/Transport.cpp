/*
 * Sends queued envelopes one at a time over HTTP from its own thread and keeps undelivered ones as
 * files in an outbox folder. enqueue adds to the queue under the shared state's mutex and posts a
 * pump to the worker. There pump takes the front envelope, post sends it, finished sorts the
 * answer by status, and settle updates the counts and pumps again. start posts init, which reads
 * the outbox before the first send; stop lets the worker save what is left and then ends the
 * thread. flush waits on the same state until nothing is pending.
 */
#include "app/crash/Transport_p.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include "app/crash/Envelope_p.h"
#include "app/crash/Reporting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace coffrel::crash::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRetryAfterS = 60;
constexpr int kMaxRetryAfterS = 24 * 3600;
const QString kOutboxSuffix = QStringLiteral(".envelope");

// Seconds from a Retry-After value: a number of seconds or an HTTP date.
int retryAfterSeconds(const QByteArray& header) {
    const QByteArray text = header.trimmed();
    bool ok = false;
    // "120" gives 120 seconds. Text that is not a plain number is tried as a date next, and if
    // that fails too the default of 60 stays.
    const qint64 seconds = text.toLongLong(&ok);
    qint64 result = kDefaultRetryAfterS;
    if (ok) {
        result = seconds;
    } else if (!text.isEmpty()) {
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
        if (when.isValid()) {
            // A date already past gives a negative count, which the clamp below raises to 1.
            result = QDateTime::currentDateTimeUtc().secsTo(when);
        }
    }
    // At least a second, so that a collector answering "0" cannot make us spin.
    return static_cast<int>(std::clamp<qint64>(result, 1, kMaxRetryAfterS));
}

// The layer's own lines: guarded, so that a handler forwarding them cannot feed them back.
void logUndelivered(const char* what, int status, int error) {
    ReportingGuard guard;
    qWarning() << "[Config] Sentry envelope" << what << "status:" << status << "error:" << error;
}

class TransportThread : public QThread {
protected:
    void run() override {
        ReportingGuard guard;  // nothing this thread logs becomes a report
        exec();
    }
};

}  // namespace

// Shared by the Transport and its Worker. The mutex guards the counters, flags and queue; config
// is written only in start, before the worker's thread runs, so the worker reads it without the
// lock.
struct Transport::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Envelope> queue;
    bool running = false;
    bool loading = true;  // the outbox has not been read yet
    bool inFlight = false;
    // True while a posted pump has not run yet, so a burst of enqueue calls posts one event
    // instead of one each.
    bool wakePending = false;
    quint64 failures = 0;  // envelopes that ended without delivery
    TransportConfig config;
    QObject* worker = nullptr;
    QThread* thread = nullptr;

    // What flush waits to see at zero. Two queued and one being sent make 3; right after start an
    // empty queue still gives 1, so a flush cannot succeed before the outbox has been read.
    std::size_t pending() const { return queue.size() + (inFlight ? 1 : 0) + (loading ? 1 : 0); }
};

namespace {

// Lives on the transport thread; every member runs there.
class Worker : public QObject {
public:
    explicit Worker(std::shared_ptr<Transport::State> state) : state_(std::move(state)) {}

    void init();
    void pump();
    void shutdown();

private:
    void loadOutbox();
    void post();
    void finished();
    void settle(bool failed, bool requeue);

    std::shared_ptr<Transport::State> state_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    QTimer* tickTimer_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    Envelope current_;
    // The initial value is the clock's epoch, which blocks nothing. A steady clock keeps the pause
    // right when the system time is changed.
    Clock::time_point blockedUntil_{};
};

// Runs on the transport thread, not in the constructor, because the network manager and the timers
// belong to the thread that creates them and must be used there.
void Worker::init() {
    network_ = new QNetworkAccessManager(this);
    // A redirect is not followed: its 3xx status reaches finished and ends in the "not delivered"
    // branch.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &Worker::pump);
    tickTimer_ = new QTimer(this);
    connect(tickTimer_, &QTimer::timeout, this, [this] {
        // Runs on the transport thread, so a slow callback holds up sending for as long as it
        // takes.
        if (state_->config.onTick) {
            state_->config.onTick();
        }
    });
    tickTimer_->start(state_->config.tickIntervalMs);
    loadOutbox();
    pump();
}

void Worker::loadOutbox() {
    std::deque<Envelope> first;
    if (state_->config.loadFirst) {
        std::size_t room = 0;
        {
            std::lock_guard lock(state_->mutex);
            room = state_->config.capacity > state_->queue.size()
                       ? state_->config.capacity - state_->queue.size()
                       : 0;
        }
        // Called without the lock, so enqueue is not held up meanwhile. Because the queue may grow
        // during this time, the room is worked out again further down.
        first = state_->config.loadFirst(room);
    }
    const QDir dir(state_->config.outboxDir);
    // File names begin with a zero-padded time, so sorting by name puts the oldest first.
    const QStringList names =
        dir.entryList({QStringLiteral("*") + kOutboxSuffix}, QDir::Files, QDir::Name);
    std::deque<Envelope> loaded = std::move(first);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        QFile file(path);
        QByteArray content;
        if (file.open(QIODevice::ReadOnly)) {
            content = file.readAll();
        }
        const qsizetype lineEnd = content.indexOf('\n');
        const QJsonObject header = QJsonDocument::fromJson(content.left(lineEnd)).object();
        const QByteArray eventId = header.value(QStringLiteral("event_id")).toString().toLatin1();
        // A usable file has a first line of JSON with a 32-character event_id and at least one
        // byte after the newline.
        if (lineEnd < 0 || eventId.size() != 32 || lineEnd + 1 >= content.size()) {
            QFile::remove(path);  // cannot ever be delivered
            continue;
        }
        // Only the part after the header line is kept, since post writes a new header. The path
        // travels along so that the file can be removed once the collector has answered for good.
        loaded.push_back(Envelope{eventId, content.mid(lineEnd + 1), path});
    }
    std::lock_guard lock(state_->mutex);
    // The outbox goes first; what does not fit stays on disk for a later start.
    const std::size_t room = state_->config.capacity > state_->queue.size()
                                 ? state_->config.capacity - state_->queue.size()
                                 : 0;
    // With a capacity of 10 and 4 events already queued, the room is 6: of 8 loaded entries the
    // last 2 are cut, which keeps the oldest files.
    if (loaded.size() > room) {
        loaded.resize(room);
    }
    state_->queue.insert(state_->queue.begin(), std::make_move_iterator(loaded.begin()),
                         std::make_move_iterator(loaded.end()));
    // Cleared under the same lock that filled the queue, so a waiting flush never sees a moment
    // with nothing pending in between.
    state_->loading = false;
    state_->idle.notify_all();
}

void Worker::pump() {
    {
        std::lock_guard lock(state_->mutex);
        // Reset before anything can return, so that the next enqueue posts a new pump.
        state_->wakePending = false;
        if (!state_->running || reply_ != nullptr || state_->queue.empty()) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now < blockedUntil_) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(blockedUntil_ - now);
            // The cast cuts off the fraction, and the extra millisecond keeps the timer from
            // firing too early: 1500.7 ms left gives 1501. Starting a timer that is already
            // running just restarts it.
            retryTimer_->start(static_cast<int>(wait.count()) + 1);
            return;
        }
        current_ = std::move(state_->queue.front());
        state_->queue.pop_front();
        // Set under the lock that took the envelope off the queue; the pending count stays the
        // same and flush cannot take the gap for idle.
        state_->inFlight = true;
    }
    post();
}

void Worker::post() {
    const TransportConfig& config = state_->config;
    QNetworkRequest request(config.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", config.authHeader);
    request.setRawHeader("User-Agent", QByteArray(kClientName) + '/' + kClientVersion);
    // A request that runs out of time ends through finished like any other; without an HTTP status
    // it counts as not delivered.
    request.setTransferTimeout(config.postTimeoutMs);
    if (config.endpoint.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
    }
    // The header is built at sending time, so an envelope from the outbox also gets the current
    // time and the DSN text of this run.
    QByteArray body = envelopeHeader(current_.eventId, nowMs(), config.dsnText);
    body += current_.items;
    reply_ = network_->post(request, body);
    connect(reply_, &QNetworkReply::finished, this, &Worker::finished);
}

void Worker::finished() {
    QNetworkReply* reply = reply_;
    // Cleared before settle is called, because pump does nothing while a reply is set. The object
    // itself is deleted later, as its own signal is still being handled.
    reply_ = nullptr;
    reply->deleteLater();
    // Without an HTTP answer the attribute is empty and toInt gives 0, which leads to the last
    // branch.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int error = static_cast<int>(reply->error());

    if (status >= 200 && status < 300) {
        if (!current_.outboxFile.isEmpty()) {
            QFile::remove(current_.outboxFile);
        }
        settle(false, false);
    } else if (status == 429) {
        const int seconds = retryAfterSeconds(reply->rawHeader("Retry-After"));
        // Set before settle, whose pump then sees the pause and starts the retry timer instead of
        // sending at once.
        blockedUntil_ = Clock::now() + std::chrono::seconds(seconds);
        {
            ReportingGuard guard;
            qWarning() << "[Config] Sentry rate limited, retry after (s):" << seconds;
        }
        // Back to the front of the queue and not counted as a failure. It stays pending, so a
        // flush goes on waiting during the pause until its own time runs out.
        settle(false, true);
    } else if (status >= 400 && status < 500) {
        // The collector will not take this envelope, now or later.
        logUndelivered("refused,", status, error);
        if (!current_.outboxFile.isEmpty()) {
            QFile::remove(current_.outboxFile);
        }
        settle(true, false);
    } else {
        logUndelivered("not delivered,", status, error);
        // Kept for a later start and not tried again in this run. An envelope that came from the
        // outbox still has its file, so no second copy is written.
        if (current_.outboxFile.isEmpty()) {
            Transport::writeOutbox(state_->config.outboxDir, current_);
        }
        settle(true, false);
    }
}

// Ends one envelope's turn. The counts, the requeue and the wake-up share one lock, so flush sees
// them together; pump follows outside it because it locks the same mutex, which is not recursive.
void Worker::settle(bool failed, bool requeue) {
    {
        std::lock_guard lock(state_->mutex);
        state_->inFlight = false;
        if (failed) {
            ++state_->failures;
        }
        if (requeue) {
            state_->queue.push_front(std::move(current_));
        }
        current_ = Envelope();
        state_->idle.notify_all();
    }
    pump();
}

void Worker::shutdown() {
    quint64 undelivered = 0;
    if (reply_ != nullptr) {
        // abort() emits finished, which would otherwise run Worker::finished and start on the next
        // envelope in the middle of the shutdown.
        reply_->disconnect(this);
        reply_->abort();
        reply_ = nullptr;  // deleted with the network access manager below
        if (current_.outboxFile.isEmpty()) {
            Transport::writeOutbox(state_->config.outboxDir, current_);
        }
        current_ = Envelope();
        ++undelivered;
    }
    std::deque<Envelope> left;
    {
        std::lock_guard lock(state_->mutex);
        // Taken out under the lock and written to disk after it. stop has already cleared running,
        // so enqueue adds nothing more.
        left.swap(state_->queue);
    }
    for (const Envelope& envelope : left) {
        if (envelope.outboxFile.isEmpty()) {
            Transport::writeOutbox(state_->config.outboxDir, envelope);
        }
    }
    undelivered += left.size();
    delete network_;
    network_ = nullptr;
    delete retryTimer_;
    retryTimer_ = nullptr;
    delete tickTimer_;
    tickTimer_ = nullptr;
    std::lock_guard lock(state_->mutex);
    state_->inFlight = false;
    state_->loading = false;
    state_->failures += undelivered;  // a flush still waiting must not report success
    state_->idle.notify_all();
}

}  // namespace

Transport::Transport() : state_(std::make_shared<State>()) {}

Transport::~Transport() {
    stop();
}

bool Transport::start(TransportConfig config) {
    // A second start first stops the running thread and saves its envelopes. If the folder cannot
    // be made, the transport therefore stays stopped.
    stop();
    if (!QDir().mkpath(config.outboxDir)) {
        return false;
    }
    QFile::setPermissions(config.outboxDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    thread_ = std::make_unique<TransportThread>();
    thread_->setObjectName(QStringLiteral("crash-transport"));
    auto* worker = new Worker(state_);
    // Moved before the thread starts; the worker has no parent, which Qt requires for a move, and
    // so stop deletes it by hand.
    worker->moveToThread(thread_.get());
    {
        std::lock_guard lock(state_->mutex);
        state_->config = std::move(config);  // fixed until the next start; the worker reads it
        state_->queue.clear();
        state_->loading = true;
        state_->inFlight = false;
        state_->wakePending = false;
        state_->worker = worker;
        state_->thread = thread_.get();
        state_->running = true;
        // Posted before any enqueue can post a pump, so the worker is set up first. Events
        // posted before the thread runs wait for its event loop.
        QMetaObject::invokeMethod(
            worker, [worker] { worker->init(); }, Qt::QueuedConnection);
    }
    thread_->start();
    return true;
}

void Transport::enqueue(Envelope envelope) {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) {
        return;
    }
    // At the limit the oldest entry makes way for the new one. The count as a failure makes a
    // flush that is waiting return false.
    if (state_->queue.size() >= state_->config.capacity && !state_->queue.empty()) {
        state_->queue.pop_front();  // an outbox entry keeps its file for a later start
        ++state_->failures;
    }
    state_->queue.push_back(std::move(envelope));
    if (!state_->wakePending) {
        state_->wakePending = true;
        // Posted under the lock: stop() clears `running` under the same lock before the
        // worker goes, so the worker is alive here.
        auto* worker = static_cast<Worker*>(state_->worker);
        QMetaObject::invokeMethod(
            worker, [worker] { worker->pump(); }, Qt::QueuedConnection);
    }
}

bool Transport::flush(int timeoutMs) {
    std::unique_lock lock(state_->mutex);
    if (!state_->running) {
        return true;
    }
    if (QThread::currentThread() == state_->thread) {
        return false;  // waiting here would block the very thread that delivers
    }
    const quint64 failuresBefore = state_->failures;
    // A negative timeout counts as 0, which checks the state without waiting. The wait releases
    // the mutex, so the worker can go on.
    const bool idle = state_->idle.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                            [this] { return state_->pending() == 0; });
    // Compares with the count from the beginning, so earlier failures do not matter: 2 before and
    // 3 after gives false, 2 and 2 gives true.
    return idle && state_->failures == failuresBefore;
}

void Transport::stop() {
    if (!thread_) {
        return;
    }
    QObject* worker = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        worker = state_->worker;
        state_->worker = nullptr;
        state_->thread = nullptr;
    }
    auto* w = static_cast<Worker*>(worker);
    // Waits until shutdown has run on the transport thread. The lock above must be released by
    // then, since shutdown takes it; calling stop from the transport thread itself would deadlock.
    // init was posted earlier and so has run first.
    QMetaObject::invokeMethod(
        w, [w] { w->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker;  // its thread has ended: nothing of it runs any more
    thread_.reset();
}

bool Transport::writeOutbox(const QString& dir, const Envelope& envelope) {
    // Separates the names of files written within the same millisecond, from any thread.
    static std::atomic<quint32> counter{0};
    const QDir folder(dir);
    QStringList names =
        folder.entryList({QStringLiteral("*") + kOutboxSuffix}, QDir::Files, QDir::Name);
    // Makes room for the new file by removing the oldest. Were the limit 5 with 6 files present, i
    // = 0 and i = 1 pass, 4 files remain, and the new one makes 5.
    for (qsizetype i = 0; i + kOutboxLimit <= names.size(); ++i) {
        QFile::remove(folder.filePath(names.at(i)));
    }
    // Sortable by time of writing; only the random event id names the envelope.
    const QString name = QStringLiteral("%1-%2-%3%4")
                             .arg(nowMs(), 13, 10, QLatin1Char('0'))
                             .arg(counter.fetch_add(1) % 1000000, 6, 10, QLatin1Char('0'))
                             .arg(QString::fromLatin1(envelope.eventId), kOutboxSuffix);
    // QSaveFile writes to a temporary file and renames it in commit(), so loadOutbox never finds
    // half an envelope. commit() also returns false after a failed write, which is why the writes
    // are not checked one by one.
    QSaveFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The DSN text is left empty on disk; loadOutbox takes only the event id from this line.
    file.write(envelopeHeader(envelope.eventId, nowMs(), QString()));
    file.write(envelope.items);
    return file.commit();
}

}  // namespace coffrel::crash::detail
