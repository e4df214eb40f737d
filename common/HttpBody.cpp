/*
 * Decides whether a reply's body ended before its declared length, ruling out the cases where the
 * two cannot be compared, and words the error.
 */
#include "common/HttpBody.h"

namespace vesta {

bool BodyCutShort(const DeclaredBody& head, qint64 received) {
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        return false;
    }
    const QByteArray coding = head.content_encoding.trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity") {
        return false;
    }
    if (!head.transfer_encoding.trimmed().isEmpty()) {
        return false;
    }
    bool valid = false;
    const qint64 declared = head.content_length.trimmed().toLongLong(&valid);
    // With 1000 declared, 400 received is cut short, while 1000 or more is not. An absent header
    // fails to parse and gives false.
    return valid && declared >= 0 && received < declared;
}

QString BodyCutShortText(qint64 received, const QByteArray& content_length) {
    return QStringLiteral("Connection closed after %1 of the %2 bytes announced")
        .arg(received)
        .arg(QString::fromLatin1(content_length.trimmed()));
}

}  // namespace vesta
