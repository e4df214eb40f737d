#pragma once
// Internal to the reporting layer: the DSN and the envelope wire format.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace coffrel::crash::detail {

inline constexpr char kClientName[] = "coffrel-crash";
inline constexpr char kClientVersion[] = "1.0.0";
inline constexpr int kProtocolVersion = 7;

// "<scheme>://<key>[:<secret>]@<host>[:<port>][/<path>]/<project>[/]", scheme http or https;
// no segment of the path may be empty.
struct Dsn {
    QString text;  // as configured; goes only into the envelope header's "dsn" field
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;  // -1: the scheme's default
    QString path;   // without the project, no trailing slash ("" or "/sub")
    QString project;

    // <scheme>://<host>[:<port>]<path>/api/<project>/envelope/
    QUrl envelopeUrl() const;
    // The X-Sentry-Auth value: protocol version, key, our client name and version.
    QByteArray authHeader() const;
};

// nullopt for anything that is not a complete DSN of the form above.
std::optional<Dsn> parseDsn(const QString& text);

// 32 lower-case hexadecimal digits from the system's random source.
QByteArray newEventId();
// RFC 3339 in UTC with milliseconds: "2024-05-01T10:00:00.123Z". Pure arithmetic: no time
// zone lock, so that many threads stamping breadcrumbs do not queue on it.
QByteArray formatTimestamp(qint64 msecsSinceEpoch);
void appendTimestamp(QByteArray& out, qint64 msecsSinceEpoch);
// Appends text as a JSON string (quotes, escapes, UTF-8).
void appendJsonString(QByteArray& out, QStringView text);
// The bytes text takes as a JSON string, quotes included; -1 unless it is plain ASCII.
qsizetype asciiJsonStringSize(QStringView text);
// Writes plain-ASCII text as a JSON string at out; jsonSize is what asciiJsonStringSize gave
// for it, and the bytes written. Returns the end.
char* writeAsciiJsonString(char* out, QStringView text, qsizetype jsonSize);
qint64 nowMs();

// One item: its header line ({"type", "length"} plus extraHeaderJson's members, a JSON
// object text or empty), a line end, the payload and a line end. "length" counts the
// payload's bytes, so payloads may hold line ends.
QByteArray envelopeItem(const QByteArray& type, const QByteArray& payload,
                        const QByteArray& extraHeaderJson = {});
// The envelope header line, line end included. dsnText may be empty (then left out).
QByteArray envelopeHeader(const QByteArray& eventId, qint64 sentAtMs, const QString& dsnText);

}  // namespace coffrel::crash::detail
