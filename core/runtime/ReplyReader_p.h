#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QtGlobal>

class QNetworkReply;

namespace vesta::detail {

// How one client reads its finished replies.
struct ReplyRules {
    // Largest body accepted, in bytes; give the reply's size guard the same limit.
    qint64 max_bytes = 0;
    // The HTTP statuses read on; any other ends the reading with kHttpStatus. A reply without an
    // HTTP status (0) is always read on. Null: every status is read on.
    bool (*status_accepted)(int status) = nullptr;
    // A body of blanks only reads as an empty object instead of as invalid JSON.
    bool blank_body_is_empty_object = false;
};

// A finished reply as the service clients read it, the first failing check deciding:
// too large, an HTTP status not accepted, a network error (also a body shorter than the length
// its head declared), a body that is not a JSON object.
struct ReplyReading {
    enum Outcome { kTooLarge, kHttpStatus, kNetworkError, kInvalidJson, kObject };

    Outcome outcome = kTooLarge;
    int status = 0;                 // the HTTP status, 0 when the reply has none
    QByteArray body;                // the body read; empty when too large or aborted
    QString network_error;          // the reply's error text (kNetworkError)
    QJsonParseError parse_error{};  // the parser's outcome (kInvalidJson)
    QJsonObject object;             // the reply's object (kObject)
};

// Reads the whole of a finished reply once. An aborted reply is not read.
ReplyReading ReadReply(QNetworkReply* reply, const ReplyRules& rules);

}  // namespace vesta::detail
