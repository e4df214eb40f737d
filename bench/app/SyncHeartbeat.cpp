// The synchronisation benchmark's heartbeat (bench/app/sync_bench.py), loaded into the real
// console with LD_PRELOAD. Nothing of it runs unless COFFREL_SYNC_HEARTBEAT_DIR names a folder.
//
// Once the application object exists, a 5-ms precise timer ticks on the GUI thread and keeps the
// gap between each tick and the one before it: the time the thread was busy with something else.
// Every 20 ms the heartbeat looks for the file "<dir>/command" (written whole by a rename), which
// holds one JSON object {"id": n, "afterMs": ms, "timeoutMs": ms}. It removes the file, holds the
// console's own periodic synchronisation (the bridge's timers of 5 s or more, stopped so that the
// synchronisations measured are the ones asked for), and calls the bridge's refresh(). The window
// of that synchronisation runs from the call to `afterMs` after the bridge's last dataSynced
// (or to `timeoutMs` after the call when none comes); then one JSON line goes to
// "<dir>/syncs.jsonl":
//   {"id", "synced": bool, "dataSynced": count, "syncedAfterMs": call to the last dataSynced,
//    "maxGapMs": the longest gap ending in the window, "maxGapEndMs": its end after the call,
//    "maxGapToSyncedMs" / "maxGapAfterSyncedMs": the longest gap that began before the first
//    dataSynced / after it,
//    "gapsOver50": count, "ticks": count, "idleMaxGapMs": the longest gap of the second before
//    the call, "heldTimers": the periodic timers held}
// and "<dir>/events.jsonl" gets {"event": "started", "pid"} and {"event": "bridge"} lines.
//
// For the sign-in benchmark (bench/app/signin_bench.py), which watches windows it only knows from
// outside, the heartbeat also keeps a log of its own, whether a window is open or not: every gap
// longer than 10 ms as {"endNs": the tick that ended it, "gapMs"} in "<dir>/gaps.jsonl", and
// every dataSynced of the bridge as {"event": "dataSynced", "atNs"} in events.jsonl; the times
// are those of the system's monotonic clock in nanoseconds (CLOCK_MONOTONIC, which a Python
// script reads as time.monotonic_ns()).
// The bridge is the application's child of class VestaBridge. The variables are cleared at
// start, so that the processes the console starts (the web engine's) run without it.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <utility>

namespace {

constexpr int kTickMs = 5;
constexpr int kCommandPollMs = 20;
constexpr qint64 kIdleSpanNs = 1'000'000'000;
constexpr int kLongTimerMs = 5000;
constexpr qint64 kLoggedGapNs = 10'000'000;

// The system's monotonic clock (CLOCK_MONOTONIC), in nanoseconds.
qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class SyncHeartbeat : public QObject {
    Q_OBJECT

public:
    explicit SyncHeartbeat(QString dir)
        : QObject(QCoreApplication::instance()), m_dir(std::move(dir)) {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(kTickMs);
        connect(&m_tick, &QTimer::timeout, this, &SyncHeartbeat::tick);
        m_tick.start();
        m_poll.setInterval(kCommandPollMs);
        connect(&m_poll, &QTimer::timeout, this, &SyncHeartbeat::poll);
        m_poll.start();
        writeLine(QStringLiteral("events.jsonl"),
                  {{QStringLiteral("event"), QStringLiteral("started")},
                   {QStringLiteral("pid"), QCoreApplication::applicationPid()}});
    }

private slots:
    void synced() {
        writeLine(QStringLiteral("events.jsonl"),
                  {{QStringLiteral("event"), QStringLiteral("dataSynced")},
                   {QStringLiteral("atNs"), monotonicNs()}});
        if (m_open) {
            m_syncedAt = m_clock.nsecsElapsed();
            if (m_syncedCount++ == 0) {
                m_firstSyncedAt = m_syncedAt;
            }
        }
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_last;
        m_last = now;
        if (gap > kLoggedGapNs) {
            writeLine(QStringLiteral("gaps.jsonl"),
                      {{QStringLiteral("endNs"), monotonicNs()},
                       {QStringLiteral("gapMs"), static_cast<double>(gap) / 1e6}});
        }
        m_recent.emplace_back(now, gap);
        while (!m_recent.empty() && m_recent.front().first < now - 2 * kIdleSpanNs) {
            m_recent.pop_front();
        }
        if (!m_open) {
            return;
        }
        ++m_ticks;
        if (gap > m_maxGap) {
            m_maxGap = gap;
            m_maxGapEnd = now - m_calledAt;
        }
        // A gap that began before the first dataSynced held work of the synchronisation's own.
        qint64& part = m_syncedCount > 0 && now - gap >= m_firstSyncedAt ? m_maxGapAfterSynced
                                                                         : m_maxGapToSynced;
        part = std::max(part, gap);
        if (gap > 50'000'000) {
            ++m_gapsOver50;
        }
        const qint64 end = m_syncedCount > 0 ? m_syncedAt + m_afterNs : m_calledAt + m_timeoutNs;
        if (now >= end) {
            closeWindow();
        }
    }

    void poll() {
        if (!m_bridge) {
            findBridge();
        }
        if (m_open || !m_bridge) {
            return;
        }
        QFile file(QDir(m_dir).filePath(QStringLiteral("command")));
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QJsonObject command = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        file.remove();
        m_id = command.value(QStringLiteral("id")).toInteger();
        m_afterNs = command.value(QStringLiteral("afterMs")).toInteger(3000) * 1'000'000;
        m_timeoutNs = command.value(QStringLiteral("timeoutMs")).toInteger(20000) * 1'000'000;
        openWindow();
    }

    void findBridge() {
        for (QObject* child : QCoreApplication::instance()->children()) {
            if (qstrcmp(child->metaObject()->className(), "VestaBridge") == 0) {
                m_bridge = child;
                connect(child, SIGNAL(dataSynced()), this, SLOT(synced()));
                writeLine(QStringLiteral("events.jsonl"),
                          {{QStringLiteral("event"), QStringLiteral("bridge")}});
                return;
            }
        }
    }

    void openWindow() {
        // The console's own periodic synchronisation would overlap the ones asked for.
        for (QTimer* timer : m_bridge->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->interval() >= kLongTimerMs) {
                timer->stop();
                ++m_heldTimers;
            }
        }
        const qint64 now = m_clock.nsecsElapsed();
        m_idleMaxGap = 0;
        for (const auto& [at, gap] : m_recent) {
            if (at >= now - kIdleSpanNs) {
                m_idleMaxGap = std::max(m_idleMaxGap, gap);
            }
        }
        m_open = true;
        m_maxGap = 0;
        m_maxGapEnd = 0;
        m_maxGapToSynced = 0;
        m_maxGapAfterSynced = 0;
        m_gapsOver50 = 0;
        m_ticks = 0;
        m_syncedCount = 0;
        m_calledAt = now;
        QMetaObject::invokeMethod(m_bridge, "refresh", Qt::DirectConnection);
    }

    void closeWindow() {
        m_open = false;
        const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
        writeLine(QStringLiteral("syncs.jsonl"),
                  {{QStringLiteral("id"), m_id},
                   {QStringLiteral("synced"), m_syncedCount > 0},
                   {QStringLiteral("dataSynced"), m_syncedCount},
                   {QStringLiteral("syncedAfterMs"),
                    m_syncedCount > 0 ? ms(m_syncedAt - m_calledAt) : -1.0},
                   {QStringLiteral("maxGapMs"), ms(m_maxGap)},
                   {QStringLiteral("maxGapEndMs"), ms(m_maxGapEnd)},
                   {QStringLiteral("maxGapToSyncedMs"), ms(m_maxGapToSynced)},
                   {QStringLiteral("maxGapAfterSyncedMs"), ms(m_maxGapAfterSynced)},
                   {QStringLiteral("gapsOver50"), m_gapsOver50},
                   {QStringLiteral("ticks"), m_ticks},
                   {QStringLiteral("idleMaxGapMs"), ms(m_idleMaxGap)},
                   {QStringLiteral("heldTimers"), m_heldTimers}});
    }

    void writeLine(const QString& name, const QJsonObject& line) {
        QFile file(QDir(m_dir).filePath(name));
        if (file.open(QIODevice::Append)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    QString m_dir;
    QElapsedTimer m_clock;
    QTimer m_tick;
    QTimer m_poll;
    QPointer<QObject> m_bridge;
    qint64 m_last = 0;
    std::deque<std::pair<qint64, qint64>> m_recent;  // (tick, gap) of the last two seconds
    bool m_open = false;
    qint64 m_id = 0;
    qint64 m_afterNs = 0;
    qint64 m_timeoutNs = 0;
    qint64 m_calledAt = 0;
    qint64 m_syncedAt = 0;
    qint64 m_firstSyncedAt = 0;
    int m_syncedCount = 0;
    qint64 m_maxGap = 0;
    qint64 m_maxGapEnd = 0;
    qint64 m_maxGapToSynced = 0;
    qint64 m_maxGapAfterSynced = 0;
    int m_gapsOver50 = 0;
    int m_ticks = 0;
    qint64 m_idleMaxGap = 0;
    int m_heldTimers = 0;
};

void startHeartbeat() {
    const QByteArray dir = qgetenv("COFFREL_SYNC_HEARTBEAT_DIR");
    qunsetenv("COFFREL_SYNC_HEARTBEAT_DIR");
    qunsetenv("LD_PRELOAD");
    if (dir.isEmpty()) {
        return;
    }
    new SyncHeartbeat(QString::fromLocal8Bit(dir));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startHeartbeat)

#include "SyncHeartbeat.moc"
