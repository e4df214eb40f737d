/*
 * Sorts a finished reply into one ReplyReading, leaving at the first check that decides. The size
 * is tested before and after the body is read, then the status, the transport and finally the
 * JSON.
 */
#include "core/runtime/ReplyReader_p.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "common/HttpBody.h"
#include "core/runtime/ReplySizeGuard_p.h"

namespace vesta::detail {

ReplyReading ReadReply(QNetworkReply* reply, const ReplyRules& rules) {
    ReplyReading reading;
    reading.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Must come before readAll(), which drains the buffered bytes this check counts.
    if (ReplyTooLarge(reply, rules.max_bytes)) {
        reading.outcome = ReplyReading::kTooLarge;
        return reading;
    }
    // An aborted reply is closed already; reading it would only print a warning.
    reading.body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (reading.body.size() > rules.max_bytes) {
        reading.body.clear();
        reading.outcome = ReplyReading::kTooLarge;
        return reading;
    }
    // Tested before reply->error(), since Qt also reports statuses such as 404 as errors; the body
    // is kept for the caller.
    if (reading.status >= 1 && rules.status_accepted != nullptr &&
        !rules.status_accepted(reading.status)) {
        reading.outcome = ReplyReading::kHttpStatus;
        return reading;
    }
    if (reply->error() != QNetworkReply::NoError) {
        reading.outcome = ReplyReading::kNetworkError;
        reading.network_error = reply->errorString();
        return reading;
    }
    if (const QString cut = BodyCutShortError(*reply, reading.status, reading.body.size());
        !cut.isEmpty()) {
        reading.network_error = cut;
        reading.body.clear();
        reading.outcome = ReplyReading::kNetworkError;
        return reading;
    }
    // With the flag set, a body of "\r\n" gives kObject with an empty object.
    if (rules.blank_body_is_empty_object && reading.body.trimmed().isEmpty()) {
        reading.outcome = ReplyReading::kObject;
        return reading;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reading.body, &reading.parse_error);
    // A body of [1] parses without error yet is no object, so kInvalidJson can come with
    // parse_error at NoError.
    if (reading.parse_error.error != QJsonParseError::NoError || !document.isObject()) {
        reading.outcome = ReplyReading::kInvalidJson;
        return reading;
    }
    reading.outcome = ReplyReading::kObject;
    reading.object = document.object();
    return reading;
}

}  // namespace vesta::detail
