#include "app/crash/Envelope_p.h"

#include <QRandomGenerator>
#include <QStringList>

#include "app/crash/Reporting.h"

#include <chrono>
#include <ctime>

namespace coffrel::crash::detail {
namespace {

bool isAlphanumeric(const QString& text) {
    for (const QChar c : text) {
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
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return std::nullopt;
    }
    dsn.project = path.mid(slash + 1);
    dsn.path = path.left(slash);
    if (!isDigits(dsn.project)) {
        return std::nullopt;
    }
    return dsn;
}

QUrl Dsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(path + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"),
                QUrl::StrictMode);
    return url;
}

QByteArray Dsn::authHeader() const {
    return "Sentry sentry_version=" + QByteArray::number(kProtocolVersion) +
           ", sentry_key=" + publicKey.toLatin1() + ", sentry_client=" + kClientName + '/' +
           kClientVersion;
}

QByteArray newEventId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return bytes.toHex();
}

qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray formatTimestamp(qint64 msecsSinceEpoch) {
    const std::time_t seconds = static_cast<std::time_t>(msecsSinceEpoch / 1000);
    const int millis = static_cast<int>(msecsSinceEpoch % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                utc.tm_min, utc.tm_sec, millis < 0 ? 0 : millis);
    return QByteArray(buffer, n);
}

QByteArray envelopeItem(const QByteArray& type, const QByteArray& payload,
                        const QByteArray& extraHeaderJson) {
    QByteArray out;
    out.reserve(payload.size() + 96);
    out += "{\"type\":";
    Value(QString::fromLatin1(type)).writeJson(out);
    out += ",\"length\":" + QByteArray::number(payload.size());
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
