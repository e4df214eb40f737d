#pragma once
// Internal to the reporting layer: the background transport and its outbox.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

class QThread;

namespace coffrel::crash::detail {

// One envelope waiting to be posted. The header line is written when it is sent, so that
// "sent_at" is the time of the post (the collector corrects clocks with it).
struct Envelope {
    QByteArray eventId;
    QByteArray items;    // the items, each with its header line
    QString outboxFile;  // the file it was read from, removed once it has its final answer
};

struct TransportConfig {
    QUrl endpoint;
    QByteArray authHeader;
    QString dsnText;  // for the envelope header's "dsn" field only
    QString outboxDir;
    std::size_t capacity = 100;
    int postTimeoutMs = 30000;
    int tickIntervalMs = 5000;
    std::function<void()> onTick;  // runs on the transport thread every tickIntervalMs
    // Runs once on the transport thread before the outbox is read, with the room left in the
    // queue; its envelopes go first (the crash reports of earlier runs).
    std::function<std::deque<Envelope>(std::size_t room)> loadFirst;
};

// One thread with its own network access manager and event loop, posting one envelope at a
// time in queue order. Answers: 2xx delivered; 429 holds every post until Retry-After has
// passed (default 60 s) and then sends the same envelope again; other 4xx are dropped;
// anything else (no answer, 3xx, 5xx, a time-out) moves the envelope to the outbox, whose
// files are sent again by the next start. Outbox files are the envelope without "dsn" and
// "sent_at"; at most kOutboxLimit are kept (the oldest go first).
// Threading: enqueue and flush from any thread (enqueue never blocks on the network; flush on
// the transport's own thread returns false at once); start and stop from one thread at a
// time, never the transport's own. Log lines carry the HTTP status and Qt's error
// code, never an address or a header.
class Transport {
public:
    static constexpr int kOutboxLimit = 100;

    Transport();
    ~Transport();  // stops
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // False when the outbox folder cannot be created. A running transport is stopped first.
    bool start(TransportConfig config);
    // Drops the envelope when stopped; drops the oldest queued one when the queue is full.
    void enqueue(Envelope envelope);
    // See crash::flush.
    bool flush(int timeoutMs);
    // Abandons a running post; every envelope not delivered goes to the outbox; joins.
    void stop();

    // Writes one envelope file into dir (0600), trimming the folder to kOutboxLimit files.
    static bool writeOutbox(const QString& dir, const Envelope& envelope);

    struct State;

private:
    const std::shared_ptr<State> state_;  // shared with the worker; lives across starts
    std::unique_ptr<QThread> thread_;
};

}  // namespace coffrel::crash::detail
