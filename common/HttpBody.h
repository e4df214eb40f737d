#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "vesta_common_export.h"

namespace vesta {

// The check of an HTTP reply's body against the length its head declared, which every HTTP
// client of the program makes on a finished reply it reads whole. Stateless; any thread.

// What a reply's head says of its body: the status and the raw header values (empty when
// absent).
struct DeclaredBody {
    int status = 0;
    QByteArray content_length;
    QByteArray content_encoding;
    QByteArray transfer_encoding;
};

// True when fewer than the declared Content-Length bytes were received: the connection ended
// before the whole body had come. Qt's client does not always report that: the reply to a
// request with a body, when it is in before the body has all been sent, has been finished as
// complete with what came. Not compared: a body under a content coding (it is received decoded,
// to another length), one sent in chunks (its length is the chunks'), one without a valid length
// (it ends with the connection), and the replies of a status that has no body (1xx, 204, 304).
VESTA_COMMON_EXPORT bool BodyCutShort(const DeclaredBody& head, qint64 received);

// BodyCutShort from a reply's head: `Reply` is a QNetworkReply (anything with rawHeader(name)).
template <typename Reply>
bool BodyCutShort(const Reply& reply, int status, qint64 received) {
    return BodyCutShort(
        DeclaredBody{status, reply.rawHeader("Content-Length"), reply.rawHeader("Content-Encoding"),
                     reply.rawHeader("Transfer-Encoding")},
        received);
}

// The error text of a body cut short (Qt's client has none for it), for the logs and notices that
// carry a network error's text.
VESTA_COMMON_EXPORT QString BodyCutShortText(qint64 received, const QByteArray& content_length);

// BodyCutShortText when the body of `reply` was cut short, else an empty text.
template <typename Reply>
QString BodyCutShortError(const Reply& reply, int status, qint64 received) {
    return BodyCutShort(reply, status, received)
               ? BodyCutShortText(received, reply.rawHeader("Content-Length"))
               : QString();
}

}  // namespace vesta
