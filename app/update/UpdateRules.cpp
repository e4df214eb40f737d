/*
 * Holds the decisions behind an update as free functions: whether a version is newer, how sizes,
 * speeds and errors read, what an installer is called, and which hosts and stored paths are
 * acceptable. Nothing is carried from one call to the next except two compiled patterns. Text from
 * outside passes through normalising or parsing helpers first, and input that doesn't fit yields a
 * plain value such as 0, false or an empty string. The path rules build on each other:
 * classifyRecordedInstaller applies isPathInsideFolder to the path as written, then again to the
 * path with links resolved.
 */
#include "app/update/UpdateRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <cmath>

#include "app/config/ServerProfile.h"

namespace {

// A missing or non-numeric part counts as 0, so "1.2" equals "1.2.0" and "1.2.beta" compares like
// "1.2.0".
qint64 versionPart(const QStringList& parts, qsizetype i) {
    if (i >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const qint64 value = parts[i].toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// QHostAddress parses only literal addresses and looks nothing up, so a name other than
// "localhost" gives a null address and false, even if it would resolve to 127.0.0.1.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// Strips one leading "v" or "V" after trimming, so " v1.4.0 " becomes "1.4.0".
QString normalizeVersion(const QString& text) {
    QString version = text.trimmed();
    if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V'))) {
        version.remove(0, 1);
    }
    return version;
}

// Compares part by part as numbers, and the first difference decides: "1.10" beats "1.9" because
// 10 > 9, where a text comparison would say the opposite. An empty candidate is never newer.
bool isNewerVersion(const QString& candidate, const QString& current) {
    const QString newer = normalizeVersion(candidate);
    const QString mine = normalizeVersion(current);
    if (newer.isEmpty() || newer == mine) {
        return false;
    }
    const QStringList a = newer.split(QLatin1Char('.'));
    const QStringList b = mine.split(QLatin1Char('.'));
    const qsizetype count = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = versionPart(a, i);
        const qint64 y = versionPart(b, i);
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

bool isNewerVersion(const QString& candidate) {
    return isNewerVersion(candidate, QLatin1String(kClientVersion));
}

// completeBaseName() drops only the last suffix, so "Setup-1.2.3.exe" is searched as "Setup-1.2.3"
// and gives "1.2.3". The first run of two to four dotted numbers wins; without one the result is
// empty.
QString versionFromInstallerName(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral("([0-9]+(?:\\.[0-9]+){1,3})"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(path).completeBaseName());
    return match.hasMatch() ? normalizeVersion(match.captured(1)) : QString();
}

// Takes the first number in the text and the unit right after it, in either case: "1.5 KB" gives
// 1536 and "2" gives 2097152. 0 means that no size could be read.
qint64 parseSizeText(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("([0-9]+(?:\\.[0-9]+)?)\\s*(GB|MB|KB|B)?"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0;
    }
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch()) {
        return 0;
    }
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toUpper();
    double factor = 1048576.0;  // a bare number is in megabytes
    if (unit == QLatin1String("GB")) {
        factor = 1073741824.0;
    } else if (unit == QLatin1String("KB")) {
        factor = 1024.0;
    } else if (unit == QLatin1String("B")) {
        factor = 1.0;
    }
    const double bytes = std::trunc(number * factor);
    // Converting a double outside the 64-bit range is undefined; no installer is that large,
    // so such a text gives no size at all.
    if (!(bytes < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<qint64>(bytes);
}

// The order matters: recognised causes are matched in the lower-cased text first, then an empty
// text gets the general network message, and only then does an HTTP status replace the raw text.
// That raw text is shown only when the status is 0 or less.
QString updateErrorText(const QString& errorString, int httpStatus) {
    const QString lower = errorString.toLower();
    if (lower.contains(QLatin1String("host not found")) ||
        lower.contains(QLatin1String("unable to resolve"))) {
        return QCoreApplication::translate(
            "UpdateManager", "Cannot resolve server address, please check your network");
    }
    if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout"))) {
        return QCoreApplication::translate(
            "UpdateManager", "Connection timed out, please check your network and try again");
    }
    if (lower.contains(QLatin1String("ssl")) || lower.contains(QLatin1String("certificate"))) {
        return QCoreApplication::translate(
            "UpdateManager", "SSL verification failed, please check your network environment");
    }
    if (errorString.trimmed().isEmpty()) {
        return QCoreApplication::translate(
            "UpdateManager", "Network error, please check your network and try again");
    }
    if (httpStatus > 0) {
        return QCoreApplication::translate("UpdateManager", "Server error: HTTP %1")
            .arg(httpStatus);
    }
    return errorString;
}

// The steps are 1024-based: 1536 gives "1.5 KB/s" and 3145728 gives "3.0 MB/s".
QString downloadSpeedText(qint64 bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B/s");
    }
    if (bytes < 1048576) {
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) +
               QStringLiteral(" KB/s");
    }
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) +
           QStringLiteral(" MB/s");
}

QString downloadEtaText(qint64 bytesPerSecond, qint64 totalBytes, double progress) {
    // Guards the division below against a zero speed. The negated comparison also turns away a NaN
    // progress, which "progress >= 1.0" would let through.
    if (bytesPerSecond <= 0 || totalBytes <= 0 || !(progress < 1.0)) {
        return {};
    }
    // With 100000000 bytes in total, progress 0.25 and 1000000 bytes per second, 75000000 bytes
    // are left, which is 75 seconds or "00:01:15".
    const auto left = static_cast<qint64>(std::trunc((1.0 - progress) * totalBytes));
    const qint64 seconds = std::max<qint64>(0, left / bytesPerSecond);
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits(seconds / 3600), twoDigits(seconds % 3600 / 60), twoDigits(seconds % 60));
}

// Accepts a single path component only. Both separators are refused on every platform, so a name
// can't point into another folder.
bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        return false;  // also "." and ".."
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') ||
            c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

QString installerFileName(const QUrl& downloadUrl, const QString& version) {
    // The last segment of the encoded path, decoded only afterwards: QUrl::fileName() decodes
    // first, which would let "%2F" choose the segment.
    const QString encodedPath = downloadUrl.path(QUrl::FullyEncoded);
    // Without a slash lastIndexOf() gives -1, so the whole path is the segment. For
    // "/dl/a%2Fb.exe" the segment is "a%2Fb.exe", which decodes to "a/b.exe", fails
    // isPlainFileName() and leads to the name built from the version.
    const QString segment = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    if (isPlainFileName(name)) {
        return name;
    }
    return QStringLiteral("CoffrelSetup-%1.%2").arg(version, QStringLiteral("exe"));
}

// Works on the text of the paths alone and follows no links. A relative path is taken from the
// folder, so "../x.exe" ends up outside.
bool isPathInsideFolder(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty()) {
        return false;
    }
    const QString cleanFolder = QDir::cleanPath(QDir(folder).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(cleanFolder).absoluteFilePath(path));
    // The closing slash keeps a sibling out: "/c/update2/a.exe" starts with "/c/update" but not
    // with "/c/update/". The length test below matters for a root folder, whose own path equals
    // the prefix.
    const QString prefix =
        cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

RecordedInstaller classifyRecordedInstaller(const QString& path, const QString& updateFolder) {
    // Requiring the path to be in clean form already refuses one with "." or ".." steps, even if
    // it would lead back into the folder.
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path ||
        !isPathInsideFolder(path, updateFolder)) {
        return RecordedInstaller::Foreign;
    }
    const QFileInfo entry(path);
    // Must come before exists(), which follows links and would report a dangling one as Missing.
    if (entry.isSymLink()) {
        return RecordedInstaller::Foreign;  // also a dangling one
    }
    if (!entry.exists()) {
        return RecordedInstaller::Missing;
    }
    if (!entry.isFile()) {
        return RecordedInstaller::Foreign;
    }
    // A folder on the way may be a link that leads elsewhere.
    const QString realFolder = QFileInfo(updateFolder).canonicalFilePath();
    const QString realPath = entry.canonicalFilePath();
    return !realFolder.isEmpty() && isPathInsideFolder(realPath, realFolder)
               ? RecordedInstaller::Usable
               : RecordedInstaller::Foreign;
}

bool isAllowedDownloadUrl(const QUrl& url, const QUrl& apiBaseUrl,
                          const QStringList& allowedHosts) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return false;
    }
    const QString host = url.host();
    bool listed = false;
    for (const QString& allowed : allowedHosts) {
        // Hosts must match in full apart from case: an entry "example.com" doesn't admit
        // "dl.example.com".
        listed = listed || (!allowed.isEmpty() && host.compare(allowed, Qt::CaseInsensitive) == 0);
    }
    if (!listed) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    // Plain http only where the whole build talks plain http to loopback stand-ins.
    return scheme == QLatin1String("http") && isLoopbackHost(host) &&
           apiBaseUrl.scheme().toLower() == QLatin1String("http") &&
           isLoopbackHost(apiBaseUrl.host());
}

// A list set at build time replaces the profile's hosts entirely. Blank entries are skipped, so a
// value of only commas and spaces falls through to the profile.
QStringList allowedDownloadHosts() {
    QStringList hosts;
    for (const QString& host :
         QString::fromLatin1(COFFREL_UPDATE_DOWNLOAD_HOSTS).split(QLatin1Char(','))) {
        if (!host.trimmed().isEmpty()) {
            hosts << host.trimmed();
        }
    }
    if (!hosts.isEmpty()) {
        return hosts;
    }
    const ServerProfile& profile = currentServerProfile();
    for (const char* address : {profile.apiBaseUrl, profile.websiteUrl}) {
        // An address without a scheme parses as a relative URL with no host and adds nothing.
        const QString host = QUrl(QString::fromLatin1(address)).host();
        if (!host.isEmpty() && !hosts.contains(host, Qt::CaseInsensitive)) {
            hosts << host;
        }
    }
    return hosts;
}
