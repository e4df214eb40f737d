#pragma once

#include <QtGlobal>

class QNetworkReply;
class QObject;

namespace vesta::detail {

// Early size limit for the replies of the request envelope and the secrets-service and
// single-sign-on clients: a reply whose announced length or received bytes pass `limit` is
// aborted as soon as that shows, so a hostile or broken server cannot make the client buffer an
// unbounded body. The network thread's read buffer is capped just past `limit`, also after a
// followed redirect. Call after connecting the reply's finished signal: the abort finishes the
// reply synchronously. The guard's connections use `context`; everything runs on the reply's
// thread.
void GuardReplySize(QNetworkReply* reply, QObject* context, qint64 limit);

// True when the guard aborted the reply, or its announced length or buffered bytes pass `limit`.
bool ReplyTooLarge(const QNetworkReply* reply, qint64 limit);

}  // namespace vesta::detail
