#include "core/runtime/ReplySizeGuard_p.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>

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

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a reply redirects to, resolved against the reply's own; empty when it has none.
QUrl RedirectTarget(const QNetworkReply* reply) {
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return target.isEmpty() ? QUrl() : reply->url().resolved(target);
}

// Whether `request`'s redirect policy lets it go from `from` to `to`. Qt's policies, as the
// request has them: none set is the manager's default, which in Qt 6 is the no-less-safe one.
bool RedirectAllowed(const QNetworkRequest& request, const QUrl& from, const QUrl& to) {
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return false;
    }
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    switch (policy.isValid() ? policy.toInt() : int(QNetworkRequest::NoLessSafeRedirectPolicy)) {
        case QNetworkRequest::NoLessSafeRedirectPolicy:
            return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                     scheme == QLatin1String("http"));
        case QNetworkRequest::SameOriginRedirectPolicy: {
            const int default_port = scheme == QLatin1String("https") ? 443 : 80;
            return from.scheme().compare(scheme, Qt::CaseInsensitive) == 0 &&
                   from.host().compare(to.host(), Qt::CaseInsensitive) == 0 &&
                   from.port(default_port) == to.port(default_port);
        }
        default:
            return false;  // manual, or verified by the user: followed by nobody here
    }
}

// What a guarded request shares across its redirects.
struct Exchange {
    QNetworkAccessManager* network = nullptr;
    qint64 limit = 0;
    QObject* owner = nullptr;
    QObject* context = nullptr;
    std::function<void(QNetworkReply*)> finished;
};

// The request that follows `reply`'s redirect, when it is to be followed. As Qt does: 307 and
// 308 repeat the method and the body, the others go on with a GET.
std::optional<GuardedRequest> FollowingRequest(QNetworkReply* reply, const GuardedRequest& sent,
                                               qint64 limit) {
    if (reply->error() != QNetworkReply::NoError || ReplyTooLarge(reply, limit) ||
        !IsUnfollowedRedirect(reply)) {
        return std::nullopt;
    }
    const int redirects_left = sent.request.maximumRedirectsAllowed();
    const QUrl target = RedirectTarget(reply);
    if (redirects_left <= 0 || !RedirectAllowed(sent.request, reply->url(), target)) {
        return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    GuardedRequest next = sent;
    next.request.setUrl(target);
    next.request.setMaximumRedirectsAllowed(redirects_left - 1);
    if (status != 307 && status != 308) {
        next.body = QByteArray();
    }
    return next;
}

QNetworkReply* Send(const std::shared_ptr<const Exchange>& exchange, const GuardedRequest& sent) {
    QNetworkRequest request = sent.request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = sent.body.isNull() ? exchange->network->get(request)
                                              : exchange->network->post(request, sent.body);
    if (exchange->owner != nullptr) {
        reply->setParent(exchange->owner);
    }
    QObject::connect(reply, &QNetworkReply::finished, exchange->context, [exchange, reply, sent] {
        if (const auto next = FollowingRequest(reply, sent, exchange->limit)) {
            reply->deleteLater();
            Send(exchange, *next);
            return;
        }
        exchange->finished(reply);
    });
    // A request without a body has started by now and is capped at once; one with a body starts
    // from the event loop and is capped from there, before it has sent its body.
    GuardReplySize(reply, exchange->context, exchange->limit);
    return reply;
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

QNetworkReply* SendGuarded(QNetworkAccessManager* network, const GuardedRequest& request,
                           QObject* context, std::function<void(QNetworkReply*)> finished) {
    auto exchange = std::make_shared<Exchange>();
    exchange->network = network;
    exchange->limit = request.limit;
    exchange->owner = request.owner;
    exchange->context = context;
    exchange->finished = std::move(finished);
    return Send(exchange, request);
}

bool IsUnfollowedRedirect(const QNetworkReply* reply) {
    return IsRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) &&
           !RedirectTarget(reply).isEmpty();
}

}  // namespace vesta::detail
