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

// The request that follows `reply`'s redirect to `target`, when the policy of the request sent lets
// it go there. As Qt does: 307 and 308 repeat the method and the body, the others go on with a GET.
std::optional<GuardedRequest> FollowingRequest(const QNetworkReply* reply,
                                               const GuardedRequest& sent, const QUrl& target) {
    const int redirects_left = sent.request.maximumRedirectsAllowed();
    if (redirects_left <= 0 || !RedirectAllowed(sent.request, sent.request.url(), target)) {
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
    // Qt waits on each redirect for this thread's word: the guard ends the reply there and
    // follows with a request of its own, or ends it as refused (aborted, with the redirect's
    // status). Qt itself still refuses more than the request's maximum of redirects and an
    // address that is not http or https.
    QNetworkRequest request = sent.request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = sent.body.isNull() ? exchange->network->get(request)
                                              : exchange->network->post(request, sent.body);
    if (exchange->owner != nullptr) {
        reply->setParent(exchange->owner);
    }
    auto followed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::redirected, exchange->context,
                     [exchange, reply, sent, followed](const QUrl& target) {
                         const std::optional<GuardedRequest> next =
                             FollowingRequest(reply, sent, target);
                         *followed = next.has_value();
                         reply->abort();  // finishes it at once
                         if (next) {
                             reply->deleteLater();
                             Send(exchange, *next);
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, exchange->context,
                     [exchange, reply, followed] {
                         if (!*followed) {
                             exchange->finished(reply);
                         }
                     });
    // A request without a body has started by now and is capped at once; one with a body starts
    // from the event loop and is capped from there, before it has sent its body.
    GuardReplySize(reply, exchange->context, exchange->limit);
    return reply;
}

}  // namespace

void GuardReplySize(QNetworkReply* reply, QObject* context, qint64 limit) {
    // Without a cap the network thread reads a fast server's whole body before the abort reaches
    // it; with one it pauses instead. The cap only takes once the operation has started (a cap
    // set earlier is not passed on). A request without a body has started by now: capped at
    // once, since until this thread next gets to its events (late, on a busy machine) the
    // network thread would read on unchecked. One with a body starts from the event loop:
    // capped once more from there (queued). It has headroom because the thread may pause up to
    // one socket block short of it: it always pauses past the limit, where the check sees the
    // excess. Redirects are SendGuarded's: each restarted request is guarded anew.
    const auto cap = [reply, limit] { reply->setReadBufferSize(limit + kReadAheadBytes); };
    const auto cap_once_started = [reply, cap] {
        QMetaObject::invokeMethod(reply, cap, Qt::QueuedConnection);
    };
    cap();
    cap_once_started();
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

}  // namespace vesta::detail
