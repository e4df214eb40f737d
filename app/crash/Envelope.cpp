/*
 * Checks and splits a DSN, derives the collector's address and authorization value from it, and
 * writes the text parts of an envelope: a header line, then items that each have their own header
 * line. Dsn's methods rely on the checks parseDsn made and do not repeat them. JSON is built
 * through Value, times through appendTimestamp; no function here keeps state between calls.
 */
#include "app/crash/Envelope_p.h"

#include <QRandomGenerator>
#include <QStringList>

#include "app/crash/Reporting.h"

#include <algorithm>
#include <chrono>

namespace coffrel::crash::detail {
namespace {

bool isAlphanumeric(const QString& text) {
    for (const QChar c : text) {
        // isLetterOrNumber() alone would also accept letters such as "é", hence the ASCII limit.
        if (c.unicode() > 0x7f || !c.isLetterOrNumber()) {
            return false;
        }
    }
    return !text.isEmpty();
}

bool isDigits(const QString& text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return !text.isEmpty();
}

}  // namespace

std::optional<Dsn> parseDsn(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A query or fragment is refused because envelopeUrl would silently lose it.
    if (!url.isValid() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    Dsn dsn;
    dsn.text = text.trimmed();
    dsn.scheme = url.scheme();
    if (dsn.scheme != QLatin1String("http") && dsn.scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    // The key goes into a header line: only letters and digits can never break it.
    dsn.publicKey = url.userName(QUrl::FullyDecoded);
    if (!isAlphanumeric(dsn.publicKey)) {
        return std::nullopt;
    }
    dsn.host = url.host(QUrl::FullyEncoded);
    if (dsn.host.isEmpty()) {
        return std::nullopt;
    }
    dsn.port = url.port(-1);
    // One slash may end the address ("/19/"); an empty segment anywhere else would give the
    // path a trailing slash and the envelope address a doubled one.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/')) {
        path.chop(1);
    }
    // "/sub/19/" has become "/sub/19" here and splits into path "/sub" and project "19"; "/19"
    // gives an empty path. For "/19//" one slash is left, so the project is empty and isDigits
    // refuses it.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return std::nullopt;
    }
    dsn.project = path.mid(slash + 1);
    dsn.path = path.left(slash);
    if (!isDigits(dsn.project) || dsn.path.contains(QLatin1String("//")) ||
        dsn.path.endsWith(u'/')) {
        return std::nullopt;
    }
    return dsn;
}

// Path "/sub" and project "19" give "/sub/api/19/envelope/". A port of -1 leaves the port out of
// the address.
QUrl Dsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(path + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"),
                QUrl::StrictMode);
    return url;
}

// toLatin1() loses nothing, since parseDsn lets only ASCII letters and digits into the key.
QByteArray Dsn::authHeader() const {
    return "Sentry sentry_version=" + QByteArray::number(kProtocolVersion) +
           ", sentry_key=" + publicKey.toLatin1() + ", sentry_client=" + kClientName + '/' +
           kClientVersion;
}

QByteArray newEventId() {
    // Four 32-bit words are 16 bytes, hence 32 digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return bytes.toHex();
}

qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void appendTimestamp(QByteArray& out, qint64 msecsSinceEpoch) {
    // Days to a civil date (proleptic Gregorian), after H. Hinnant's days_from_civil inverse.
    qint64 ms = msecsSinceEpoch;
    qint64 days = ms / 86400000;
    qint64 inDay = ms % 86400000;
    // Division rounds toward zero, so times before 1970 need a step back: -1 ms gives day -1 and
    // 86399999 ms, which is 1969-12-31T23:59:59.999Z.
    if (inDay < 0) {
        inDay += 86400000;
        --days;
    }
    // Counts days from 0000-03-01. With years starting in March the leap day comes last and does
    // not shift the other months. For time 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and
    // mp 10, which gives day 1, month 1, year 1970.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    // Exactly 24 characters without a terminating zero, so it must be appended with its size.
    char text[24];  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    auto digits = [&text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    // The clamp keeps the year to the four digits the layout has room for.
    digits(0, std::clamp<qint64>(year, 0, 9999), 4);
    text[4] = '-';
    digits(5, month, 2);
    text[7] = '-';
    digits(8, day, 2);
    text[10] = 'T';
    digits(11, inDay / 3600000, 2);
    text[13] = ':';
    digits(14, inDay / 60000 % 60, 2);
    text[16] = ':';
    digits(17, inDay / 1000 % 60, 2);
    text[19] = '.';
    digits(20, inDay % 1000, 3);
    text[23] = 'Z';
    out.append(text, sizeof text);
}

QByteArray formatTimestamp(qint64 msecsSinceEpoch) {
    QByteArray out;
    out.reserve(24);
    appendTimestamp(out, msecsSinceEpoch);
    return out;
}

QByteArray envelopeItem(const QByteArray& type, const QByteArray& payload,
                        const QByteArray& extraHeaderJson) {
    QByteArray out;
    out.reserve(payload.size() + 96);
    out += "{\"type\":";
    Value(QString::fromLatin1(type)).writeJson(out);
    // Counts the payload alone, without the line end added after it.
    out += ",\"length\":" + QByteArray::number(payload.size());
    // "{}" is two characters long and adds nothing, so no comma is left without a member after it.
    if (extraHeaderJson.size() > 2) {  // "{...}": splice its members in
        out += ',';
        out += extraHeaderJson.mid(1, extraHeaderJson.size() - 2);
    }
    out += "}\n";
    out += payload;
    out += '\n';
    return out;
}

QByteArray envelopeHeader(const QByteArray& eventId, qint64 sentAtMs, const QString& dsnText) {
    Value header;
    header.insert(QStringLiteral("event_id"), QString::fromLatin1(eventId));
    header.insert(QStringLiteral("sent_at"), QString::fromLatin1(formatTimestamp(sentAtMs)));
    if (!dsnText.isEmpty()) {
        header.insert(QStringLiteral("dsn"), dsnText);
    }
    Value sdk;
    sdk.insert(QStringLiteral("name"), kClientName);
    sdk.insert(QStringLiteral("version"), kClientVersion);
    header.insert(QStringLiteral("sdk"), sdk);
    QByteArray out = header.toJson();
    out += '\n';
    return out;
}

}  // namespace coffrel::crash::detail
