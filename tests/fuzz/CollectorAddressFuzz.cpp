// Reads any bytes (as UTF-8) as the collector address of the crash reports. An address that is
// taken has no empty path segment, names an envelope endpoint without one, and reads back to
// the same address both from its own text and written anew from its parts.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/crash/Envelope_p.h"

namespace {

using coffrel::crash::detail::Dsn;
using coffrel::crash::detail::parseDsn;

[[noreturn]] void fail(const char* what, const QString& text) {
    std::fprintf(stderr, "collector address fuzz: %s: %s\n", what, text.toUtf8().constData());
    std::abort();
}

bool sameAddress(const Dsn& a, const Dsn& b) {
    return a.scheme == b.scheme && a.publicKey == b.publicKey && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.project == b.project &&
           a.envelopeUrl() == b.envelopeUrl() && a.authHeader() == b.authHeader();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Dsn> dsn = parseDsn(text);
    if (!dsn) {
        return 0;
    }
    // "" or "/a/b": every segment after the leading slash holds something; so does the project.
    if ((!dsn->path.isEmpty() && !dsn->path.startsWith(u'/')) ||
        dsn->path.contains(QLatin1String("//")) || dsn->path.endsWith(u'/') ||
        dsn->project.isEmpty()) {
        fail("an empty segment", text);
    }
    const QUrl endpoint = dsn->envelopeUrl();
    const QString endpointPath = endpoint.path(QUrl::FullyEncoded);
    if (!endpoint.isValid() || endpointPath.contains(QLatin1String("//")) ||
        endpointPath !=
            dsn->path + QStringLiteral("/api/") + dsn->project + QStringLiteral("/envelope/")) {
        fail("an envelope address with an empty segment or another path", text);
    }

    const std::optional<Dsn> again = parseDsn(dsn->text);
    if (!again || again->text != dsn->text || !sameAddress(*again, *dsn)) {
        fail("its own text reads as another address", text);
    }
    const QString host =
        dsn->host.contains(u':') ? QLatin1Char('[') + dsn->host + QLatin1Char(']') : dsn->host;
    const QString port = dsn->port >= 0 ? QLatin1Char(':') + QString::number(dsn->port) : QString();
    const QString written = dsn->scheme + QStringLiteral("://") + dsn->publicKey +
                            QLatin1Char('@') + host + port + dsn->path + QLatin1Char('/') +
                            dsn->project;
    const std::optional<Dsn> rebuilt = parseDsn(written);
    if (!rebuilt || !sameAddress(*rebuilt, *dsn)) {
        fail("written anew from its parts it reads as another address", text);
    }
    return 0;
}
