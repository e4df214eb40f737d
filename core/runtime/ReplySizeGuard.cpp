#include "core/runtime/ReplySizeGuard_p.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace vesta::detail {
namespace {

constexpr char kTooLargeProperty[] = "vesta.reply-too-large";

// Headroom of the network thread's read buffer over the limit (well above one socket block).
constexpr qint64 kReadAheadBytes = 1024 * 1024;

bool PastLimit(const QNetworkReply* reply, qint64 limit) {
    bool valid = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&valid);
    return (valid && announced > limit) || reply->bytesAvailable() > limit;
}

void Check(QNetworkReply* reply, qint64 limit) {
    if (reply->property(kTooLargeProperty).toBool() || !PastLimit(reply, limit)) {
        return;
    }
    reply->setProperty(kTooLargeProperty, true);
    // Finishes the reply at once (its finished handlers run inside) and drops the buffer.
    reply->abort();
}

}  // namespace

void GuardReplySize(QNetworkReply* reply, QObject* context, qint64 limit) {
    // Without a cap the network thread reads a fast server's whole body before the abort reaches
    // it; with one it pauses instead. The cap only takes once the operation has started, and
    // again once a followed redirect has restarted it (a cap set earlier is not passed on). A
    // request without a body has started by now: capped at once, since until this thread next
    // gets to its events (late, on a busy machine) the network thread would read on unchecked.
    // One with a body starts from the event loop, and a restart does too: capped once more from
    // there (queued). It has headroom because the thread may pause up to one socket block short
    // of it: it always pauses past the limit, where the check sees the excess.
    const auto cap = [reply, limit] { reply->setReadBufferSize(limit + kReadAheadBytes); };
    const auto cap_once_started = [reply, cap] {
        QMetaObject::invokeMethod(reply, cap, Qt::QueuedConnection);
    };
    cap();
    cap_once_started();
    QObject::connect(reply, &QNetworkReply::redirected, context, cap_once_started);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context,
                     [reply, limit] { Check(reply, limit); });
    QObject::connect(reply, &QNetworkReply::readyRead, context,
                     [reply, limit] { Check(reply, limit); });
    Check(reply, limit);
}

bool ReplyTooLarge(const QNetworkReply* reply, qint64 limit) {
    return reply->property(kTooLargeProperty).toBool() || PastLimit(reply, limit);
}

}  // namespace vesta::detail
