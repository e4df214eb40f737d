#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QtGlobal>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace vesta::detail {

// Early size limit for the replies of the request envelope and the secrets-service and
// single-sign-on clients: a reply whose announced length or received bytes pass `limit` is
// aborted as soon as that shows, so a hostile or broken server cannot make the client buffer an
// unbounded body. The network thread's read buffer is capped just past `limit` (for a request
// that does not follow redirects: see SendGuarded). Call after connecting the reply's finished
// signal: the abort finishes the reply synchronously. The guard's connections use `context`;
// everything runs on the reply's thread.
void GuardReplySize(QNetworkReply* reply, QObject* context, qint64 limit);

// True when the guard aborted the reply, or its announced length or buffered bytes pass `limit`.
bool ReplyTooLarge(const QNetworkReply* reply, qint64 limit);

// One request of a service client, for SendGuarded.
struct GuardedRequest {
    // Sent as it is, but that its redirects are followed by SendGuarded, as its redirect policy
    // attribute says: same-origin, or, without one, Qt's default (to any host, never from https
    // to http); the manual policy follows none. At most its maximum of redirects is followed.
    QNetworkRequest request;
    // Posted when not null; a null body sends a GET.
    QByteArray body;
    // The size guard's limit for every reply of the request.
    qint64 limit = 0;
    // When set, every reply of the request is made its child, so that it goes with `owner`
    // (a request still under way is then abandoned); else the replies stay with the manager.
    QObject* owner = nullptr;
};

// Sends `request` through `network` and follows its redirects itself, each reply under the size
// guard from its start. Qt follows a redirect by restarting the request from this thread's event
// loop, before the guard can reach the restarted request, and until this thread runs again the
// network thread would read the redirect target's reply unchecked; a request restarted here is
// guarded as the first one is. `finished` runs once, on `context`'s thread, with the reply that
// ends the request: the first one, or the last redirect's; a redirect that is not followed
// (another origin, too many, an address that is not http or https) ends it with the redirect's
// reply, aborted, with the redirect's status. Each reply that was followed is deleted later; the
// one given to `finished` is the caller's. Nothing runs once `context` is gone. Returns the
// first reply.
QNetworkReply* SendGuarded(QNetworkAccessManager* network, const GuardedRequest& request,
                           QObject* context, std::function<void(QNetworkReply*)> finished);

}  // namespace vesta::detail
